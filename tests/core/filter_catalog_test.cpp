/*
 * Checks how the filter catalog sorts property texts into kinds and how it gathers the values of a
 * product table into groups of properties. The first test covers single texts; the others build
 * small tables, run buildFilterCatalog and compare group keys, property order, merged kinds and
 * sample values. The last one also counts how often the build calls its notifier.
 */
#include "core/filter_catalog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/property_filter.h"

namespace {

constexpr int kBoolean = 0, kInteger = 1, kNumber = 2, kString = 3;

TEST(FilterCatalog, ClassifiesValues) {
  struct Case {
    const char* text;
    int kind;
  };
  // Surrounding blanks are ignored, and Boolean wins over Integer: "1" is Boolean, "2" is Integer.
  // A number may lack digits on one side of the point, as in "-.5" and "5.", but an exponent, a
  // plus sign or a decimal comma leaves the text a String.
  const std::vector<Case> cases = {
      {"", kString},       {"   ", kString},   {"TRUE", kBoolean}, {" no ", kBoolean}, {"1", kBoolean},
      {"0", kBoolean},     {"2", kInteger},    {"-12", kInteger},  {"007", kInteger},  {"2.5", kNumber},
      {"-.5", kNumber},    {"5.", kNumber},    {"1e3", kString},   {"+1", kString},    {"1,5", kString},
      {"-", kString},      {".", kString},     {"1.2.3", kString}, {"--1", kString},   {"\t-3\n", kInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(core::classifyFilterCatalogValue(c.text), c.kind);
  }
}

using Table = std::unordered_map<int, ifc::ProductProperties>;

ifc::ProductProperties product(int id, std::vector<std::pair<std::string, std::string>> items,
                               std::string appearance = "Concrete") {
  ifc::ProductProperties p;
  p.expressId = id;
  p.ifcType = "IfcWall";
  p.storeyKey = "S1";
  p.appearanceName = std::move(appearance);
  p.propertySets = {{"Pset_Test", std::move(items)}};
  return p;
}

// The result points into catalog, so the catalog must outlive it; null means that no group with
// this key holds the name.
const core::FilterCatalogProperty* findProperty(const std::vector<core::FilterCatalogGroup>& catalog,
                                                const std::string& key, const std::string& name) {
  for (const auto& group : catalog) {
    if (group.key != key) continue;
    for (const auto& property : group.properties) {
      if (property.name == name) return &property;
    }
  }
  return nullptr;
}

TEST(FilterCatalog, MergesKindsPerProperty) {
  struct Case {
    std::vector<std::string> values;
    int kind;
    std::vector<std::string> samples;
  };
  // Integer with Number widens to Number, while Boolean with either of them falls back to String.
  // Samples come out sorted, so "3" and "2.5" swap places, and spellings that differ only in case
  // leave one sample, the first met.
  const std::vector<Case> cases = {
      {{"0", "1"}, kBoolean, {"0", "1"}},
      {{"1", "2"}, kString, {"1", "2"}},   // Boolean plus Integer
      {{"1", "2.5"}, kString, {"1", "2.5"}},
      {{"3", "2.5"}, kNumber, {"2.5", "3"}},
      {{"12", ""}, kString, {"12"}},       // the empty value records String but is not listed
      {{"Yes", "yes"}, kBoolean, {"Yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    // One product per value, inserted so that the first value is met first in table order.
    Table table;
    // The values become several items named "P" of a single product, so they are met in the
    // vector's order and not in the hash order of the table.
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& v : c.values) items.push_back({"P", v});
    table[1] = product(1, items);
    const auto catalog = core::buildFilterCatalog(table, {});
    const auto* property = findProperty(catalog, "pset:Pset_Test", "P");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->valueKind, c.kind);
    EXPECT_EQ(property->sampleValues, c.samples);
  }
}

TEST(FilterCatalog, GroupsAndPropertiesAreOrderedWithoutCase) {
  Table table;
  ifc::ProductProperties p = product(1, {{"b", "x"}, {"A", "y"}, {"Blank", "  "}});
  p.propertySets.push_back({"pset_test", {{"C", "z"}}}); // same group, other spelling
  p.propertySets.push_back({"Empty", {}});
  p.quantitySets = {{"Qto_Base", {{"Width", "0.2"}}}};
  p.appearanceName = "";
  table[1] = p;
  const auto catalog = core::buildFilterCatalog(table, {});

  // The two spellings of Pset_Test merge under the one met first, and the set without items makes
  // no group.
  std::vector<std::string> keys;
  for (const auto& g : catalog) keys.push_back(g.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "pset:Pset_Test", "qty:Qto_Base"}));

  // The own attributes without empty Appearance; every own property is String.
  ASSERT_EQ(catalog[0].properties.size(), 2u);
  EXPECT_EQ(catalog[0].properties[0].name, "ProductType");
  EXPECT_EQ(catalog[0].properties[0].sampleValues, (std::vector<std::string>{"IfcWall"}));
  EXPECT_EQ(catalog[0].properties[0].valueKind, kString);
  EXPECT_EQ(catalog[0].properties[1].name, "Storey");

  // The order ignores case; byte order would put "C" before "b".
  std::vector<std::string> names;
  for (const auto& prop : catalog[1].properties) names.push_back(prop.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C"})); // "Blank" holds only blanks
}

TEST(FilterCatalog, OwnAttributesAndNotifierCadence) {
  const std::string kWall = "IfcWall", kSlab = "IfcSlab", kStorey = "S", kSteel = "Steel";
  // The notifier is expected once per full 256 products and once more for a remainder: 255 and 256
  // give 1 call, 512 gives 2 and 513 gives 3.
  for (int count : {0, 255, 256, 512, 513}) {
    SCOPED_TRACE(count);
    Table table;
    for (int id = 1; id <= count; ++id) {
      // Positional values follow the field order of ProductProperties, so a field added or moved
      // there can shift them. Odd ids are walls and even ids slabs.
      table[id] = ifc::ProductProperties{id, "", id % 2 ? kWall : kSlab, kStorey, "", {}, {}, "", {}, {}, kSteel};
    }
    int calls = 0;
    const auto catalog = core::buildFilterCatalog(table, [&] { ++calls; });
    const int expected = count / 256 + (count % 256 != 0 ? 1 : 0);
    EXPECT_EQ(calls, expected);
    if (count == 0) {
      EXPECT_TRUE(catalog.empty());
      continue;
    }
    ASSERT_EQ(catalog.size(), 1u);
    ASSERT_EQ(catalog[0].properties.size(), 3u);
    EXPECT_EQ(catalog[0].properties[0].name, "Appearance");
    EXPECT_EQ(catalog[0].properties[1].name, "ProductType");
    EXPECT_EQ(catalog[0].properties[1].sampleValues, (std::vector<std::string>{"IfcSlab", "IfcWall"}));
    EXPECT_EQ(catalog[0].properties[2].name, "Storey");
  }
}

} // namespace
