/*
 * Evaluates one filter rule against one product's text and guesses the value kind a text suggests.
 * A caller first gets the text through findFilterAttribute, or its copying form
 * lookupFilterAttribute, then hands it with the rule to matchesPropertyFilter, which picks a
 * boolean, numeric or text comparison by the rule's kind. The case folding underneath is shared
 * with the catalogue build, whose maps are ordered by lessIgnoreCase. No state is kept between
 * calls.
 */
#include "records/property_filter.h"

#include <algorithm>
#include <string_view>

#include "base/numtext.h"

namespace records {
namespace {

using Kind = PropertyFilterValueKind;
using Op = PropertyFilterOperator;

// Bytes outside A to Z pass unchanged, so folding never alters a text's length or its multi-byte
// characters.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isFilterSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isFilterSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isFilterSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The ordering operators fall to the default and match nothing. An empty value is contained in
// every text, so Contains, StartsWith and EndsWith then hold.
bool matchesText(const std::string& text, const std::string& value, int op) {
  const std::string t = toLowerAscii(text);
  const std::string v = toLowerAscii(value);
  switch (static_cast<Op>(op)) {
    case Op::Equals: return t == v;
    case Op::NotEquals: return t != v;
    case Op::Contains: return t.find(v) != std::string::npos;
    case Op::StartsWith: return t.starts_with(v);
    case Op::EndsWith: return t.ends_with(v);
    default: return false;
  }
}

// With a NaN on either side only NotEquals holds. The text operators, such as Contains, match no
// number.
bool matchesNumber(double a, double b, int op) {
  switch (static_cast<Op>(op)) {
    case Op::Equals: return a == b;
    case Op::NotEquals: return !(a == b);
    case Op::LessThan: return a < b;
    case Op::LessThanOrEqual: return a <= b;
    case Op::GreaterThan: return a > b;
    case Op::GreaterThanOrEqual: return a >= b;
    default: return false;
  }
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

const std::string* findInSets(const std::vector<records::PropertySet>& sets, std::string_view setName,
                              const std::string& property) {
  // A set of the right name that lacks the property does not end the search, so a later set of the
  // same name can still supply it.
  for (const records::PropertySet& set : sets) {
    if (!sameIgnoringCase(set.name, setName)) continue;
    for (const auto& [name, value] : set.items) {
      if (sameIgnoringCase(name, property)) return &value;
    }
  }
  return nullptr;
}

} // namespace

std::string toLowerAscii(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return sameIgnoringCase(a, b);
}

bool lessIgnoreCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Plain char may be signed; the casts make bytes from 0x80 up sort after ASCII on every
    // platform.
    return static_cast<unsigned char>(lowerAscii(x)) < static_cast<unsigned char>(lowerAscii(y));
  });
}

std::optional<bool> parseFilterBool(const std::string& text) {
  const std::string t = toLowerAscii(text);
  if (t == "true" || t == "yes" || t == "1") return true;
  if (t == "false" || t == "no" || t == "0") return false;
  return std::nullopt;
}

bool matchesPropertyFilter(const std::string& attributeText, const PropertyFilterRule& rule) {
  switch (static_cast<Kind>(rule.valueKind)) {
    case Kind::Boolean: {
      const auto a = parseFilterBool(attributeText);
      const auto b = parseFilterBool(rule.value);
      // An unreadable side fails NotEquals too: "maybe" does not satisfy NotEquals "true".
      if (!a || !b) return false;
      if (rule.op == static_cast<int>(Op::Equals)) return *a == *b;
      if (rule.op == static_cast<int>(Op::NotEquals)) return *a != *b;
      return false;
    }
    case Kind::Integer:
    case Kind::Number: {
      // Whole-text strtod rules in the classic locale: inf and nan read as numbers.
      const auto a = base::parseReal(attributeText);
      const auto b = base::parseReal(rule.value);
      // Numbers compare by value, so "2.0" equals "2" here although the texts differ.
      if (a && b) return matchesNumber(*a, *b, rule.op);
      // When either side is no number, equality falls back to text: "n/a" satisfies NotEquals "5"
      // but not LessThan "5".
      if (rule.op == static_cast<int>(Op::Equals) || rule.op == static_cast<int>(Op::NotEquals))
        return matchesText(attributeText, rule.value, rule.op);
      return false;
    }
    default:
      return matchesText(attributeText, rule.value, rule.op);
  }
}

std::optional<std::string> lookupFilterAttribute(const records::ProductProperties& product, const std::string& group,
                                                 const std::string& property) {
  const std::string* text = findFilterAttribute(product, group, property);
  if (!text) return std::nullopt;
  return *text;
}

const std::string* findFilterAttribute(const records::ProductProperties& product, const std::string& group,
                                       const std::string& property) {
  if (group.empty()) {
    if (sameIgnoringCase(property, "Type") || sameIgnoringCase(property, "ProductType")) return &product.ifcType;
    if (sameIgnoringCase(property, "Storey")) return &product.storeyKey;
    if (sameIgnoringCase(property, "Appearance")) return &product.appearanceName;
    return nullptr;
  }
  const std::string_view key(group);
  // The prefix is matched with case, unlike the set name after it: "PSET:" finds nothing.
  if (key.starts_with("pset:")) return findInSets(product.propertySets, key.substr(5), property);
  if (key.starts_with("qty:")) return findInSets(product.quantitySets, key.substr(4), property);
  return nullptr;
}

int classifyFilterCatalogValue(const std::string& text) {
  const std::string lowered = toLowerAscii(text);
  const std::string_view t = trimSpace(lowered);
  if (t.empty()) return static_cast<int>(Kind::String);
  // Tested before the digits are counted, otherwise "1" and "0" would come out as Integer.
  if (t == "true" || t == "false" || t == "yes" || t == "no" || t == "1" || t == "0")
    return static_cast<int>(Kind::Boolean);
  std::string_view body = t;
  if (body.front() == '-') body.remove_prefix(1);
  std::size_t digits = 0;
  std::size_t dots = 0;
  for (char c : body) {
    if (isDigit(c)) ++digits;
    else if (c == '.') ++dots;
    else return static_cast<int>(Kind::String);
  }
  // A lone "-" or "." has no digit and "1.2.3" has two dots, so they stay String; "5." and ".5"
  // pass as Number.
  if (digits == 0 || dots > 1) return static_cast<int>(Kind::String);
  return static_cast<int>(dots == 0 ? Kind::Integer : Kind::Number);
}

} // namespace records
