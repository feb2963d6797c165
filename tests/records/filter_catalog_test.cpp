/*
 * Checks how a table of products becomes a catalogue of filterable properties. Small hand-made
 * tables go through buildFilterCatalog, and the groups, names, samples and kinds that come back
 * are compared with written expectations. One test hands the offered values back to
 * core::productsMatchingFilter, which ties the catalogue to what the filter reads. Another
 * compares a large generated table with plainCatalog, a simpler second implementation of the same
 * rules. The tables are unordered maps, so where two spellings compete, the expected one follows
 * the iteration order of the same table object.
 */
#include "records/filter_catalog.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/model_filter.h"
#include "records/property_filter.h"

namespace {

// The catalogue stores a PropertyFilterValueKind as int.
constexpr int kindCode(records::PropertyFilterValueKind kind) { return static_cast<int>(kind); }
constexpr int kBoolean = kindCode(records::PropertyFilterValueKind::Boolean);
constexpr int kInteger = kindCode(records::PropertyFilterValueKind::Integer);
constexpr int kNumber = kindCode(records::PropertyFilterValueKind::Number);
constexpr int kString = kindCode(records::PropertyFilterValueKind::String);

// Surrounding blanks are ignored, so " no " is Boolean and "\t-3\n" is Integer. Boolean is decided
// before Integer: "0" and "1" count as Boolean, while "2" and "007" are Integer. A Number needs a
// digit and at most one point, so "5." and "-.5" qualify; exponents, a leading plus and a decimal
// comma leave the value a String.
TEST(FilterCatalog, ClassifiesValues) {
  struct Case {
    const char* text;
    int kind;
  };
  const std::vector<Case> cases = {
      {"", kString},       {"   ", kString},   {"TRUE", kBoolean}, {" no ", kBoolean}, {"1", kBoolean},
      {"0", kBoolean},     {"2", kInteger},    {"-12", kInteger},  {"007", kInteger},  {"2.5", kNumber},
      {"-.5", kNumber},    {"5.", kNumber},    {"1e3", kString},   {"+1", kString},    {"1,5", kString},
      {"-", kString},      {".", kString},     {"1.2.3", kString}, {"--1", kString},   {"\t-3\n", kInteger},
  };
  for (const Case& c : cases) {
    // The quotes make the empty and the all-blank case visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(records::classifyFilterCatalogValue(c.text), c.kind);
  }
}

using Table = std::unordered_map<int, records::ProductProperties>;

// Builds a wall on storey S1 with a single property set, so the items appear in the catalogue
// under the group key "pset:Pset_Test". Callers store the product under the same id that is passed
// here.
records::ProductProperties product(int id, std::vector<std::pair<std::string, std::string>> items,
                               std::string appearance = "Concrete") {
  records::ProductProperties p;
  p.expressId = id;
  p.ifcType = "IfcWall";
  p.storeyKey = "S1";
  p.appearanceName = std::move(appearance);
  p.propertySets = {{"Pset_Test", std::move(items)}};
  return p;
}

// Compares key and name exactly, letter case included, so a lookup also checks which spelling the
// catalogue kept. The pointer refers into the catalogue passed in and is valid only while that
// lives unchanged; nullptr means that the group or the property is absent.
const records::FilterCatalogProperty* findProperty(const std::vector<records::FilterCatalogGroup>& catalog,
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
  // Integer and Number together give Number; other mixtures give String. "1" with "2.5" is
  // therefore String, because "1" alone classifies as Boolean and not as Integer. Samples come
  // back in text order, which puts "2.5" before "3" although "3" was entered first.
  const std::vector<Case> cases = {
      {{"0", "1"}, kBoolean, {"0", "1"}},
      {{"1", "2"}, kString, {"1", "2"}},   // Boolean plus Integer
      {{"1", "2.5"}, kString, {"1", "2.5"}},
      {{"3", "2.5"}, kNumber, {"2.5", "3"}},
      {{"12", ""}, kString, {"12"}},       // the empty value records String but is not listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    // One product per value.
    Table table;
    // The values must sit in separate products: within one product only the first item called "P"
    // would be read, and the kinds would not be merged.
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      table[id] = product(id, {{"P", c.values[i]}});
    }
    const auto catalog = records::buildFilterCatalog(table, {});
    const auto* property = findProperty(catalog, "pset:Pset_Test", "P");
    // An ASSERT and not an EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->valueKind, c.kind);
    EXPECT_EQ(property->sampleValues, c.samples);
  }

  // Spellings equal without case: the one of the product met first in table order.
  Table table;
  table[1] = product(1, {{"P", "Yes"}});
  table[2] = product(2, {{"P", "yes"}});
  const auto catalog = records::buildFilterCatalog(table, {});
  const auto* property = findProperty(catalog, "pset:Pset_Test", "P");
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->valueKind, kBoolean);
  // The iteration order of an unordered map is unspecified, so the expected spelling is read from
  // the first product of this same table instead of being written as "Yes" or "yes".
  EXPECT_EQ(property->sampleValues, (std::vector<std::string>{table.begin()->second.propertySets[0].items[0].second}));
}

// ArchiCAD writes quantities whose names differ only in letter case ("Breite links" = 0.08,
// "Breite Links" = 0) into one set. The filter compares names without case and reads a product's
// first such item, so the catalogue offers only the values of those items: each offered value
// then picks out at least one product.
TEST(FilterCatalog, OffersOnlyTheItemsTheFilterReads) {
  Table table;
  for (int id = 1; id <= 3; ++id) {
    records::ProductProperties p = product(id, {{"Mark", "M" + std::to_string(id)}});
    // Three spellings of one quantity name, spread over two sets whose names also differ in case
    // only. The first item, 0.08, hides both the 0 beside it and the 7 in the later set. Depth has
    // no earlier namesake, so it is still offered from the second set.
    p.quantitySets = {{"Qto_Window", {{"Breite links", "Breite links: 0.08"}, {"Breite Links", "Breite Links: 0"}}},
                      {"QTO_WINDOW", {{"breite LINKS", "breite LINKS: 7"}, {"Depth", "Depth: 0.3"}}}};
    // MARK repeats the Mark of the first set and is hidden by it, so "late" must not show up among
    // the samples; Note is new and must be offered.
    p.propertySets.push_back({"PSET_TEST", {{"MARK", "late"}, {"Note", "n"}}});
    table[id] = std::move(p);
  }
  const auto catalog = records::buildFilterCatalog(table, {});
  const auto* width = findProperty(catalog, "qty:Qto_Window", "Breite links");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->sampleValues, (std::vector<std::string>{"Breite links: 0.08"}));
  const auto* depth = findProperty(catalog, "qty:Qto_Window", "Depth");
  ASSERT_NE(depth, nullptr) << "a later set of the same name still offers its other items";
  EXPECT_EQ(depth->sampleValues, (std::vector<std::string>{"Depth: 0.3"}));
  const auto* mark = findProperty(catalog, "pset:Pset_Test", "Mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->sampleValues, (std::vector<std::string>{"M1", "M2", "M3"}));
  EXPECT_NE(findProperty(catalog, "pset:Pset_Test", "Note"), nullptr);

  // The round trip: each sample is turned into a rule with the group, name and kind the catalogue
  // gave it, and must select at least one product. A sample taken from a hidden item, such as 7,
  // would select none.
  ifc::LoadModelSnapshot model;
  model.productsById = table;
  for (const auto& group : catalog) {
    for (const auto& offered : group.properties) {
      for (const std::string& value : offered.sampleValues) {
        SCOPED_TRACE(group.key + " / " + offered.name + " = " + value);
        const records::PropertyFilterRule rule{group.key, offered.name, offered.valueKind, 0, value};
        EXPECT_FALSE(core::productsMatchingFilter(model, rule).empty());
      }
    }
  }
}

TEST(FilterCatalog, GroupsAndPropertiesAreOrderedWithoutCase) {
  Table table;
  // The items are entered out of order, and "Blank" has a value but no visible character, so it
  // must not become a property.
  records::ProductProperties p = product(1, {{"b", "x"}, {"A", "y"}, {"Blank", "  "}});
  p.propertySets.push_back({"pset_test", {{"C", "z"}}}); // same group, other spelling
  p.propertySets.push_back({"Empty", {}});
  p.quantitySets = {{"Qto_Base", {{"Width", "0.2"}}}};
  p.appearanceName = "";
  table[1] = p;
  const auto catalog = records::buildFilterCatalog(table, {});

  std::vector<std::string> keys;
  for (const auto& g : catalog) keys.push_back(g.key);
  // The own attributes have the empty key, which sorts before the others. "pset_test" was merged
  // into the group under the spelling met first, and the set without items made no group.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "pset:Pset_Test", "qty:Qto_Base"}));

  // The own attributes without empty Appearance; every own property is String.
  ASSERT_EQ(catalog[0].properties.size(), 2u);
  EXPECT_EQ(catalog[0].properties[0].name, "ProductType");
  EXPECT_EQ(catalog[0].properties[0].sampleValues, (std::vector<std::string>{"IfcWall"}));
  EXPECT_EQ(catalog[0].properties[0].valueKind, kString);
  EXPECT_EQ(catalog[0].properties[1].name, "Storey");

  std::vector<std::string> names;
  for (const auto& prop : catalog[1].properties) names.push_back(prop.name);
  // A byte-wise order would give "A", "C", "b", since capitals come before small letters in ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C"})); // "Blank" holds only blanks
}

// The callback is expected once per 256 products and once more for a remainder: 0 products give 0
// calls, 255 and 256 give 1, 512 give 2 and 513 give 3.
TEST(FilterCatalog, OwnAttributesAndNotifierCadence) {
  const std::string kWall = "IfcWall", kSlab = "IfcSlab", kStorey = "S", kSteel = "Steel";
  for (int count : {0, 255, 256, 512, 513}) {
    SCOPED_TRACE(count);
    Table table;
    for (int id = 1; id <= count; ++id) {
      // The initialiser is positional, so a field added to or moved within ProductProperties
      // shifts the values after it. Odd ids become walls and even ids slabs, so each non-empty
      // table here holds both types.
      table[id] = records::ProductProperties{id, "", id % 2 ? kWall : kSlab, kStorey, "", {}, {}, "", {}, {}, kSteel};
    }
    int calls = 0;
    const auto catalog = records::buildFilterCatalog(table, [&] { ++calls; });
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

// The catalogue as one product after another would give it, item by item, without memory of
// what was met: the oracle for the build, which skips spellings met before.
std::vector<records::FilterCatalogGroup> plainCatalog(const Table& table) {
  // Keys that differ only in letter case are equal under this order. A std::map or std::set keeps
  // the key inserted first, and this is what preserves the first spelling met.
  struct Less {
    bool operator()(const std::string& a, const std::string& b) const { return records::lessIgnoreCase(a, b); }
  };
  struct Values {
    std::set<std::string, Less> values;
    std::set<int> kinds;
  };
  std::map<std::string, std::map<std::string, Values, Less>, Less> groups;
  // The kind is recorded before the blank test. An empty value is thus not listed but still counts
  // as String: "12" and "" give String with "12" as the sole sample.
  const auto add = [](Values& v, const std::string& value, int kind) {
    v.kinds.insert(kind);
    if (value.find_first_not_of(" \t\n\v\f\r") != std::string::npos) v.values.insert(value);
  };
  for (const auto& [id, p] : table) {
    auto& own = groups[""];
    add(own["Appearance"], p.appearanceName, kString);
    add(own["ProductType"], p.ifcType, kString);
    add(own["Storey"], p.storeyKey, kString);
    // Only the first item of a name (without case) among a product's sets of one name (without
    // case) is what the filter reads.
    std::set<std::pair<std::string, std::string>> taken;
    // The prefix is part of the key in taken, so a property set and a quantity set of the same
    // name do not hide each other's items.
    for (const auto& [prefix, sets] : {std::pair{"pset:", &p.propertySets}, {"qty:", &p.quantitySets}})
      for (const records::PropertySet& set : *sets)
        for (const auto& [name, value] : set.items)
          if (taken.insert({records::toLowerAscii(prefix + set.name), records::toLowerAscii(name)}).second)
            add(groups[prefix + set.name][name], value, records::classifyFilterCatalogValue(value));
  }
  std::vector<records::FilterCatalogGroup> out;
  for (const auto& [key, properties] : groups) {
    records::FilterCatalogGroup group{key, {}};
    for (const auto& [name, v] : properties) {
      // A property with nothing but blank values is dropped here, whatever kinds it recorded.
      if (v.values.empty()) continue;
      // One recorded kind stands as it is, and exactly Integer plus Number becomes Number. Any
      // other mixture keeps String.
      int kind = v.kinds.size() == 1 ? *v.kinds.begin() : kString;
      if (v.kinds == std::set<int>{kInteger, kNumber}) kind = kNumber;
      group.properties.push_back({name, {v.values.begin(), v.values.end()}, kind});
    }
    if (!group.properties.empty()) out.push_back(std::move(group));
  }
  return out;
}

TEST(FilterCatalog, SetsMetAgainInOtherOrdersSpellingsAndProductsGiveThePlainCatalogue) {
  // Many products whose sets reuse names in other letter cases, list their items in other
  // orders and lengths, and repeat values in one property and across properties.
  const std::vector<std::string> setNames = {"Pset_A", "pset_a", "Pset_B", "PSET_B", "Pset_C"};
  const std::vector<std::string> itemNames = {"Width", "width", "Code", "Flag", "Mark", "WIDTH"};
  const std::vector<std::string> values = {"1", "2", "2.5", "x", "X", " ", "", "true", "No", "-3", "x "};
  Table table;
  unsigned seed = 7;
  // A small generator with a fixed seed, so runs of one build draw the same numbers. Unsigned
  // overflow wraps by definition. The shift discards the low bits, which repeat after few steps in
  // a generator of this form. The bound n must not be zero.
  const auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (int id = 1; id <= 400; ++id) {
    records::ProductProperties p;
    p.expressId = id;
    p.ifcType = next(3) ? "IfcWall" : "IFCWALL";
    p.storeyKey = next(2) ? "S1" : "s1";
    p.appearanceName = values[next(values.size())];
    // Zero to three sets per product, each with one to six items, so names repeat within a set,
    // between sets and between products.
    for (std::size_t s = next(4); s > 0; --s) {
      records::PropertySet set{setNames[next(setNames.size())], {}};
      for (std::size_t i = next(6) + 1; i > 0; --i)
        set.items.emplace_back(itemNames[next(itemNames.size())], values[next(values.size())]);
      (next(3) ? p.propertySets : p.quantitySets).push_back(std::move(set));
    }
    table[id] = std::move(p);
  }
  const auto built = records::buildFilterCatalog(table, {});
  const auto plain = plainCatalog(table);
  // The sizes are asserted before the loops because both catalogues are indexed with the positions
  // of the plain one.
  ASSERT_EQ(built.size(), plain.size());
  for (std::size_t g = 0; g < plain.size(); ++g) {
    SCOPED_TRACE(plain[g].key);
    EXPECT_EQ(built[g].key, plain[g].key);
    ASSERT_EQ(built[g].properties.size(), plain[g].properties.size());
    for (std::size_t i = 0; i < plain[g].properties.size(); ++i) {
      SCOPED_TRACE(plain[g].properties[i].name);
      EXPECT_EQ(built[g].properties[i].name, plain[g].properties[i].name);
      EXPECT_EQ(built[g].properties[i].sampleValues, plain[g].properties[i].sampleValues);
      EXPECT_EQ(built[g].properties[i].valueKind, plain[g].properties[i].valueKind);
    }
  }
}

} // namespace
