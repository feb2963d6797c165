/*
 * Checks the rules by which a property filter selects products, from single text comparisons up to
 * whole models. A rule names a group, a property, a value kind, an operator and a value. The lower
 * tests call matchesPropertyFilter and lookupFilterAttribute directly, and the upper ones run
 * core::productsMatchingFilter over a model snapshot. ModelFilterIndex answers the same rules from
 * prepared rows, so its results are compared both with lists of ids written by hand and with the
 * plain walk over the table.
 */
#include "records/property_filter.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/model_filter.h"

namespace {

using records::PropertyFilterOperator;
using records::PropertyFilterRule;
using records::PropertyFilterValueKind;

// The parameters are ordered for short calls, not as the fields of the rule are: the value comes
// before property and group, which default to "P" and to the empty group. The braces put them back
// into field order, group first and value last.
PropertyFilterRule rule(PropertyFilterValueKind kind, PropertyFilterOperator op, std::string value,
                        std::string property = "P", std::string group = "") {
  return {std::move(group), std::move(property), static_cast<int>(kind), static_cast<int>(op), std::move(value)};
}

// One comparison: attribute is the text found on the product, value the text in the rule. Which
// side is which matters for EndsWith and for the ordering operators.
struct MatchCase {
  const char* attribute;
  PropertyFilterValueKind kind;
  PropertyFilterOperator op;
  const char* value;
  bool expected;
};

TEST(PropertyFilter, MatchesByKindAndOperator) {
  using K = PropertyFilterValueKind;
  using O = PropertyFilterOperator;
  // Text that is no number can match only through Equals and NotEquals as text. "2 " has a
  // trailing blank and so is compared as text with "2" and fails, while the leading blank of " 2"
  // is skipped as in strtod. "nan" does parse, so it follows floating-point rules and is unequal
  // even to itself. An attribute that is no Boolean, such as "maybe", fails a Boolean rule even
  // with NotEquals.
  const std::vector<MatchCase> cases = {
      // Boolean: words and digits without case; other operators never match.
      {"true", K::Boolean, O::Equals, "YES", true},
      {"1", K::Boolean, O::Equals, "YES", true},
      {"Yes", K::Boolean, O::Equals, "YES", true},
      {"y", K::Boolean, O::Equals, "YES", false},
      {" true", K::Boolean, O::Equals, "YES", false},
      {"no", K::Boolean, O::NotEquals, "true", true},
      {"false", K::Boolean, O::LessThan, "true", false},
      {"maybe", K::Boolean, O::NotEquals, "true", false},
      // Numbers: Integer accepts fractions; non-numbers fall back to text equality only.
      {"2.0", K::Integer, O::Equals, "2", true},
      {"2 ", K::Integer, O::Equals, "2", false},
      {" 2", K::Integer, O::Equals, "2", true},
      {"abc", K::Integer, O::Equals, "ABC", true},
      {"abc", K::Integer, O::NotEquals, "ABC", false},
      {"abc", K::Number, O::LessThan, "b", false},
      {"1.5", K::Number, O::LessThan, "2", true},
      {"2", K::Number, O::LessThanOrEqual, "2", true},
      {"3", K::Number, O::GreaterThan, "2.5", true},
      {"2.5", K::Number, O::GreaterThanOrEqual, "2.5", true},
      {"1e3", K::Number, O::Equals, "1000", true},
      {"0x10", K::Number, O::Equals, "16", true},
      {"1,5", K::Number, O::Equals, "1.5", false},
      {"--5", K::Number, O::Equals, "5", false},   // one sign only, as strtod reads it
      {"+-5", K::Number, O::LessThan, "0", false},
      {"12", K::Number, O::Contains, "1", false},
      {"3.25", K::Number, O::NotEquals, "nan", true},
      {"nan", K::Number, O::Equals, "nan", false},
      {"nan", K::Number, O::GreaterThanOrEqual, "0", false},
      {"inf", K::Number, O::GreaterThan, "1e300", true},
      // Strings without case.
      {"IfcWall", K::String, O::StartsWith, "ifc", true},
      {"IfcWall", K::String, O::EndsWith, "WALL", true},
      {"Wall", K::String, O::EndsWith, "IfcWall", false},
      {"IfcWall", K::String, O::Contains, "cwa", true},
      {"IfcWall", K::String, O::Contains, "", true},
      {"IfcWall", K::String, O::Equals, "IFCWALL", true},
      {"IfcWall", K::String, O::NotEquals, "IFCWALL", false},
      {"b", K::String, O::GreaterThan, "a", false},
      {"\xC3\x84", K::String, O::Equals, "\xC3\xA4", false}, // no Unicode folding
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " op " + std::to_string(static_cast<int>(c.op)) + " " + c.value);
    EXPECT_EQ(records::matchesPropertyFilter(c.attribute, rule(c.kind, c.op, c.value)), c.expected);
  }
  // A kind outside the table is evaluated like String.
  PropertyFilterRule odd = rule(K::String, O::StartsWith, "IF");
  // valueKind is a plain int in the rule, so a code without an enumerator can be stored.
  // StartsWith shows that String is used, since it can match there.
  odd.valueKind = 17;
  EXPECT_TRUE(records::matchesPropertyFilter("IfcSlab", odd));
}

TEST(PropertyFilter, TextRules) {
  // The bytes 0xC3 0x84 are one UTF-8 letter and must pass through untouched; lower-casing reaches
  // only A to Z.
  EXPECT_EQ(records::toLowerAscii("AbC-\xC3\x84Z"), "abc-\xC3\x84z");
  EXPECT_TRUE(records::lessIgnoreCase("abc", "ABCD"));
  // Texts equal without case are not less than each other in either direction. Ordered containers
  // that use this function depend on it to treat them as one key.
  EXPECT_FALSE(records::lessIgnoreCase("ABC", "abc"));
  // Ordered after lower-casing: 'Z' (0x5A) sorts before '_' (0x5F) as a byte, 'z' (0x7A) after it.
  EXPECT_FALSE(records::lessIgnoreCase("Z", "_"));
  EXPECT_TRUE(records::lessIgnoreCase("_", "Z"));
  // Bytes must compare as unsigned. As signed characters 0xC3 would be negative and sort before
  // 'a'.
  EXPECT_TRUE(records::lessIgnoreCase("a", "\xC3\x84"));
  // Comparing the optional with false also demands that it holds a value; an unparsed text would
  // be nullopt, which is not equal to false.
  EXPECT_EQ(records::parseFilterBool("NO"), false);
  EXPECT_EQ(records::parseFilterBool("0"), false);
  EXPECT_EQ(records::parseFilterBool("TRUE"), true);
  EXPECT_EQ(records::parseFilterBool("true "), std::nullopt);
}

records::ProductProperties sampleProduct() {
  records::ProductProperties p;
  p.expressId = 7;
  p.ifcType = "IfcWall";
  p.storeyKey = "2O2Fr$t4X7Zf8NOew3FLOH";
  p.appearanceName = "Concrete";
  // Two sets share a name apart from letter case, and FireRating exists only in the second. The
  // quantity set below has Width twice in different case, so lookups show which item wins.
  // Reference sits in a type set only.
  p.propertySets = {{"Pset_WallCommon", {{"LoadBearing", "TRUE"}}},
                    {"PSET_WALLCOMMON", {{"FireRating", "REI60"}}}};
  p.quantitySets = {{"Qto_WallBaseQuantities", {{"Width", "0.2"}, {"width", "0.3"}}}};
  p.typePropertySets = {{"Pset_WallType", {{"Reference", "W1"}}}};
  return p;
}

// The empty group addresses the product's own attributes, where "type" and "ProductType" mean the
// same one. Other groups are a prefix, "pset:" or "qty:", followed by the set name. An unknown
// name gives nullopt, which is distinct from an attribute that is present but empty.
TEST(PropertyFilter, LooksAttributesUpByGroupWithoutCase) {
  const records::ProductProperties p = sampleProduct();
  EXPECT_EQ(records::lookupFilterAttribute(p, "", "type"), "IfcWall");
  EXPECT_EQ(records::lookupFilterAttribute(p, "", "PRODUCTTYPE"), "IfcWall");
  EXPECT_EQ(records::lookupFilterAttribute(p, "", "storey"), p.storeyKey);
  EXPECT_EQ(records::lookupFilterAttribute(p, "", "Appearance"), "Concrete");
  EXPECT_EQ(records::lookupFilterAttribute(p, "", "Name"), std::nullopt);
  EXPECT_EQ(records::lookupFilterAttribute(p, "pset:pset_wallcommon", "loadbearing"), "TRUE");
  // The first set of that name lacks the item, so a later set of the same name is searched.
  EXPECT_EQ(records::lookupFilterAttribute(p, "pset:Pset_WallCommon", "FireRating"), "REI60");
  // Width and width both match the name; the first item in the set is the one returned.
  EXPECT_EQ(records::lookupFilterAttribute(p, "qty:Qto_WallBaseQuantities", "WIDTH"), "0.2");
  // The prefix is compared with letter case, unlike the set name after it.
  EXPECT_EQ(records::lookupFilterAttribute(p, "PSET:Pset_WallCommon", "LoadBearing"), std::nullopt);
  EXPECT_EQ(records::lookupFilterAttribute(p, "pset:Pset_WallType", "Reference"), std::nullopt); // type sets not searched
  EXPECT_EQ(records::lookupFilterAttribute(p, "pset:", "LoadBearing"), std::nullopt);
  EXPECT_EQ(records::lookupFilterAttribute(p, "qty", "Width"), std::nullopt);
}

// Puts results into a fixed order before they are compared, as the products live in an unordered
// map. The list is taken by value, so the caller's copy stays as it was.
std::vector<int> sorted(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(PropertyFilter, ProductsMatchingFilter) {
  ifc::LoadModelSnapshot model;
  for (int id : {1, 2, 3}) {
    records::ProductProperties p = sampleProduct();
    p.expressId = id;
    model.productsById[id] = p;
  }
  // Products 2 and 3 each deviate in one point, another storey and no property sets, so a result
  // shows which of the two made the difference.
  model.productsById[2].storeyKey = "OtherStorey";
  model.productsById[3].propertySets.clear();
  using K = PropertyFilterValueKind;
  using O = PropertyFilterOperator;

  // An empty value switches the comparison off: all three products match although none has an
  // empty storey. The next check shows the same for an empty property name, even with the value
  // "x".
  EXPECT_EQ(sorted(core::productsMatchingFilter(model, rule(K::String, O::Equals, "", "Storey"))),
            (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sorted(core::productsMatchingFilter(model, rule(K::String, O::Equals, "x", ""))), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sorted(core::productsMatchingFilter(model, rule(K::String, O::Equals, "otherstorey", "STOREY"))),
            (std::vector<int>{2}));
  // A product without the attribute never matches, whatever the operator.
  EXPECT_EQ(sorted(core::productsMatchingFilter(
                model, rule(K::Boolean, O::NotEquals, "false", "LoadBearing", "pset:Pset_WallCommon"))),
            (std::vector<int>{1, 2}));
  EXPECT_TRUE(core::productsMatchingFilter(model, rule(K::Boolean, O::LessThan, "true", "LoadBearing",
                                                       "pset:Pset_WallCommon"))
                  .empty());
}

// Products whose attributes exercise every lookup rule: set names that differ in case only, an
// item found in a later set of that name, quantity and type sets, blank and missing values.
ifc::LoadModelSnapshot indexedModel() {
  ifc::LoadModelSnapshot model;
  auto add = [&](int id, std::string type, std::vector<records::PropertySet> psets, std::vector<records::PropertySet> qtys) {
    records::ProductProperties p;
    p.expressId = id;
    p.globalId = "G" + std::to_string(id);
    p.ifcType = std::move(type);
    // Odd ids lie on S1 and even ids on S2. Product 5 has an empty Appearance, which counts as
    // present and therefore can satisfy NotEquals.
    p.storeyKey = id % 2 ? "S1" : "S2";
    p.appearanceName = id == 5 ? "" : "Concrete";
    p.propertySets = std::move(psets);
    p.quantitySets = std::move(qtys);
    // REI90 exists only in these type sets, so a rule for it that finds a product would prove that
    // type sets are being searched.
    p.typePropertySets = {{"Common", {{"Rating", "REI90"}}}};
    model.productsById[id] = std::move(p);
  };
  add(1, "IfcWall", {{"Common", {{"Rating", "REI60"}, {"Load", "TRUE"}}}}, {{"Q", {{"Width", "0.2"}}}});
  // Product 2 has its rating in the second of two sets named alike, and two widths of which 0.25
  // comes first and must hide 9.
  add(2, "IfcWallStandardCase", {{"COMMON", {{"Load", "no"}}}, {"common", {{"RATING", "rei120"}}}},
      {{"Q", {{"Width", "0.25"}, {"width", "9"}}}});
  add(3, "IfcSlab", {{"Common", {{"Rating", ""}, {"Load", "maybe"}}}}, {{"q", {{"Width", "abc"}}}});
  add(4, "IfcSlab", {{"Other", {{"Rating", "REI60"}}}}, {});
  // The second Rating, REI30, is hidden by REI60, so an Equals rule for REI30 must find nothing.
  add(5, "IfcColumn", {{"Common", {{"Rating", "REI60"}, {"Rating", "REI30"}}}}, {{"Q", {{"Width", "-1"}}}});
  return model;
}

TEST(ModelFilterIndex, RulesThroughTheIndexMatchAWalkOverTheTable) {
  using K = PropertyFilterValueKind;
  using O = PropertyFilterOperator;
  struct Case {
    PropertyFilterRule rule;
    std::vector<int> expected;
  };
  // The ids follow from indexedModel. For Width below 0.25, product 1 (0.2) and product 5 (-1)
  // match; product 2 has exactly 0.25, product 3 has "abc", which is no number, and product 4 has
  // no quantities. With NotEquals "-1" product 3 does match, because "abc" is compared as text,
  // while product 4 still lacks the attribute.
  const std::vector<Case> cases = {
      {rule(K::String, O::Contains, "wall", "type"), {1, 2}},
      {rule(K::String, O::EndsWith, "CASE", "ProductType"), {2}},
      {rule(K::String, O::NotEquals, "IFCSLAB", "Type"), {1, 2, 5}},
      {rule(K::String, O::StartsWith, "ifcs", "Type"), {3, 4}},
      {rule(K::String, O::Equals, "s2", "STOREY"), {2, 4}},
      {rule(K::String, O::Equals, "concrete", "Appearance"), {1, 2, 3, 4}},
      {rule(K::String, O::NotEquals, "concrete", "Appearance"), {5}},
      {rule(K::String, O::Equals, "x", "Name"), {}},
      {rule(K::String, O::StartsWith, "rei", "rating", "pset:common"), {1, 2, 5}},
      {rule(K::String, O::Equals, "REI120", "Rating", "pset:Common"), {2}},
      {rule(K::String, O::Equals, "REI30", "Rating", "pset:Common"), {}},
      {rule(K::String, O::Equals, "REI90", "Rating", "pset:Common"), {}},
      {rule(K::String, O::Equals, "REI60", "Rating", "PSET:Common"), {}},
      {rule(K::String, O::Equals, "REI60", "Rating", "other:Common"), {}},
      {rule(K::Boolean, O::Equals, "yes", "Load", "pset:Common"), {1}},
      {rule(K::Boolean, O::NotEquals, "yes", "Load", "pset:Common"), {2}},
      {rule(K::Number, O::LessThan, "0.25", "width", "qty:Q"), {1, 5}},
      {rule(K::Number, O::GreaterThanOrEqual, "0.25", "Width", "qty:q"), {2}},
      {rule(K::Integer, O::Equals, "ABC", "Width", "qty:Q"), {3}},
      {rule(K::Integer, O::NotEquals, "-1", "Width", "qty:Q"), {1, 2, 3}},
      {rule(K::String, O::Equals, "", "Type"), {1, 2, 3, 4, 5}},
  };
  // Declared before the index, so it is destroyed after it.
  const ifc::LoadModelSnapshot model = indexedModel();
  core::ModelFilterIndex index(model);
  index.buildRowsInBackground();
  // Twice over one index: the first waits for the worker's rows, the second reads every column
  // the first made.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ": " << c.rule.group << "/" << c.rule.property << " "
                                      << c.rule.op << " '" << c.rule.value << "'");
      const std::vector<char> matching = index.rowsMatching(c.rule);
      // The result holds one flag per row in the order of rows(), which is why the sizes must
      // agree before a position is used to find the expressId.
      ASSERT_EQ(matching.size(), index.rows().size());
      std::vector<int> ids;
      for (std::size_t r = 0; r < matching.size(); ++r) {
        if (matching[r]) ids.push_back(index.rows()[r].expressId);
      }
      EXPECT_EQ(sorted(ids), c.expected);
      // The written ids catch a mistake shared by the index and the walk; this comparison catches
      // the two drifting apart.
      EXPECT_EQ(sorted(ids), sorted(core::productsMatchingFilter(model, c.rule)));
    }
  }
}

TEST(ModelFilterIndex, ProductsSharingAGlobalIdShareAClass) {
  ifc::LoadModelSnapshot model = indexedModel();
  model.productsById[4].globalId = "G1";
  model.productsById[5].globalId = "";
  core::ModelFilterIndex index(model);
  // Five products but three classes: products 1 and 4 share "G1", products 2 and 3 have their own,
  // and product 5 has none.
  EXPECT_EQ(index.globalIdClassCount(), 3u);
  std::unordered_map<int, int> classOf;
  for (const core::ModelFilterIndex::Row& row : index.rows()) classOf[row.expressId] = row.globalIdClass;
  EXPECT_EQ(classOf.at(4), classOf.at(1));
  EXPECT_NE(classOf.at(2), classOf.at(1));
  EXPECT_EQ(classOf.at(5), -1) << "an empty GlobalId has no class";
  EXPECT_EQ(index.globalIdClassOf("G1"), classOf.at(1));
  // "G5" was the id of product 5 until it was emptied above, so it must be as unknown as an id
  // that was never in the model.
  EXPECT_EQ(index.globalIdClassOf("G5"), -1);
  EXPECT_EQ(index.globalIdClassOf(""), -1);
}

} // namespace
