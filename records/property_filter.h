#pragma once
// The property filter's rule and its evaluation against one product's attribute text.
//
// All comparisons without case lower-case the ASCII letters A to Z only (no locale, no Unicode
// folding). Pure functions; the core calls them on the GUI thread.

#include <optional>
#include <string>

#include "records/product_properties.h"

namespace records {

// Stored as int in the rule: a value outside the table is evaluated like String.
enum class PropertyFilterValueKind : int {
  Boolean = 0,
  Integer = 1,
  Number = 2,
  String = 3,
};

// Stored as int in the rule.
enum class PropertyFilterOperator : int {
  Equals = 0,
  NotEquals = 1,
  LessThan = 2,
  LessThanOrEqual = 3,
  GreaterThan = 4,
  GreaterThanOrEqual = 5,
  Contains = 6,
  StartsWith = 7,
  EndsWith = 8,
};

struct PropertyFilterRule {
  std::string group;    // empty: the product's own attributes; "pset:<set>"; "qty:<set>"
  std::string property; // the attribute or property name
  int valueKind = static_cast<int>(PropertyFilterValueKind::String);
  int op = static_cast<int>(PropertyFilterOperator::Equals);
  std::string value;    // the value compared with

  friend bool operator==(const PropertyFilterRule&, const PropertyFilterRule&) = default;
};

// A rule hides something only when both its property and its value are non-empty.
[[nodiscard]] inline bool isPropertyFilterActive(const PropertyFilterRule& rule) {
  return !rule.property.empty() && !rule.value.empty();
}

[[nodiscard]] std::string toLowerAscii(std::string text);
[[nodiscard]] bool equalsIgnoreCase(const std::string& a, const std::string& b);
// Lexicographic byte order of the lower-cased texts; a proper prefix orders first.
[[nodiscard]] bool lessIgnoreCase(const std::string& a, const std::string& b);

// "true"/"yes"/"1" and "false"/"no"/"0" without case; anything else (blanks included) nothing.
[[nodiscard]] std::optional<bool> parseFilterBool(const std::string& text);

// Whether `attributeText` satisfies the rule's operator and value read as the rule's kind.
[[nodiscard]] bool matchesPropertyFilter(const std::string& attributeText, const PropertyFilterRule& rule);

// The product's text for (group, property): the own attributes "Type"/"ProductType", "Storey"
// (the storey key) and "Appearance" under the empty group, else the first matching item of the
// occurrence property sets ("pset:") or quantity sets ("qty:"). Names compare without case;
// type-object sets are not searched.
[[nodiscard]] std::optional<std::string> lookupFilterAttribute(const records::ProductProperties& product,
                                                               const std::string& group,
                                                               const std::string& property);
// The same text in place: a pointer into `product`, null where lookupFilterAttribute gives nothing.
[[nodiscard]] const std::string* findFilterAttribute(const records::ProductProperties& product, const std::string& group,
                                                     const std::string& property);

// The value kind (a PropertyFilterValueKind) that a catalogue value suggests: "true", "no", "1"
// and the like are Boolean, "-12" Integer, "-1.5" Number, anything else (an exponent, a leading
// "+", a comma) String.
[[nodiscard]] int classifyFilterCatalogValue(const std::string& text);

} // namespace records
