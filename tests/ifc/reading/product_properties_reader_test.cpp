/*
 * Checks what is read for a product: its property and quantity sets, the name of its type object
 * and the type's own sets. Results are held against literal tables for fixture files and samples,
 * and against a slower reference reader built here on the library's text functions. A further test
 * compares the two ways of finding a type object, through an index or by walking the
 * relationships. asSets turns results into nested pairs, so one comparison covers names, texts and
 * order. The type index and the read context are built from an open handle and reused for the
 * products of that file.
 */
#include "ifc/reading/product_properties_reader.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ifclib/model/attributes.h"
#include "ifclib/model/property_text.h"
#include "support/log_capture.h"
#include "ifc/reading/product_listing.h"
#include "support/samples.h"
#include "tests/ifc/reading/reading_fixtures.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using Sets = std::vector<std::pair<std::string, Items>>;

using readingtest::fixture;

// Keeps sets and items in the order of the result, so that comparing with a literal checks the
// order as well as the contents.
Sets asSets(const std::vector<records::PropertySet>& sets) {
  Sets out;
  for (const records::PropertySet& s : sets) out.emplace_back(s.name, s.items);
  return out;
}

// Starts from an empty result on each call. A null index makes the reader walk the relationships
// to find the type object, which gives the parameterised tests their two variants.
ifc::ProductPropertyResult gather(const ifc::IfcFileHandle& handle, int id, const ifc::TypeObjectIndex* index) {
  ifc::ProductPropertyResult result;
  ifc::gatherProductProperties(handle, id, result, index);
  return result;
}

// Both ways of finding type objects: the per-load index and the walk over every relationship.
class PropertiesFixture : public ::testing::TestWithParam<bool> {
protected:
  // Gives null for the false parameter and otherwise rebuilds the index from the handle. The
  // pointer refers to the member below, so it stays usable as long as the fixture object, but its
  // contents are replaced by the next call.
  const ifc::TypeObjectIndex* typeIndexFor(const ifc::IfcFileHandle& handle) {
    if (!GetParam()) return nullptr;
    typeIndex_ = ifc::buildTypeObjectIndex(handle);
    return &typeIndex_;
  }

private:
  // Kept in the fixture because gather takes just a pointer; an index local to typeIndexFor would
  // be gone before it was used.
  ifc::TypeObjectIndex typeIndex_;
};

TEST_P(PropertiesFixture, Ifc4SetsAsThePanelShowsThem) {
  // Alive during all the reads below, so that the last check can prove that none of them logged
  // anything.
  ifctest::LogCapture log;
  const ifc::IfcFileHandle handle(fixture("properties.ifc"));
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifc::ProductPropertyResult wall = gather(handle, 100, typeIndexFor(handle));

  // Expected under three names, B, a and b. B stands at the top of the list and the other two at
  // the end, because names are ordered by bytes and capitals come before small letters.
  const Items shared = {{"Shared", "s"}};
  // Reals are written with six decimals and integers without any. A unit follows after a space
  // even when the value is unset, which leaves a text that starts with that space. A missing lower
  // bound likewise leaves its side of the two dots empty. A set without a name appears as
  // PropertySet.
  EXPECT_EQ(asSets(wall.propertySets),
            (Sets{
                {"B", shared},
                {"Dup", {{"First", "1"}}}, // the second set named Dup is dropped, not merged
                {"PropertySet", {{"A", "x"}}},
                {"Values",
                 {{"Label", "Steel"},
                  {"Length", "250.000000"},
                  {"Bool", "true"},
                  {"Int", "4"},
                  {"Logical", "IFCLOGICAL(.U.)"},
                  {"WithUnit", "250.000000 MILLIMETRE"},
                  {"UnsetWithUnit", " MILLIMETRE"},
                  {"Empty", ""},
                  {"Enum", "A, B"},
                  {"Bounds", "1.000000 .. 5.000000"},
                  {"BoundsAndSetPoint", "1.000000 .. 5.000000; 3.000000"},
                  {"SetPointOnly", "3.000000"},
                  {"UpperOnly", " .. 5.000000"},
                  {"List", "1, 2"},
                  {"Ratio", "0.500000"},
                  {"Text", "Long text"},
                  {"Inch", "12.500000 inch"},
                  {"Derived", "2.000000"},
                  {"Big", "2500000.000000"},
                  {"W\xC3\xA4rme", "\xC3\x9C"},
                  {"Unset", ""},
                  {"NoValues", ""},
                  {"Untyped", "bare text"},
                  {"EntityValue", "IfcSIUnit"}}}, // an entity as value: its class name
                {"a", shared},
                {"b", shared},
            }));
  // Quantities use another number format than properties: six significant digits, an exponent for
  // very large or small values, and the name in front. A value of 2500000 reads 2500000.000000 as
  // a property but 2.5e+06 here. Where there is no text, as for Time, the name prefix is missing
  // too. Quantities is the fallback for an unnamed set and sorts after Qto, since u follows t.
  EXPECT_EQ(asSets(wall.quantitySets), (Sets{
                                           {"Qto",
                                            {{"Big", "Big: 2.5e+06"},
                                             {"Precise", "Precise: 12.3457"},
                                             {"Count", "Count: 3"},
                                             {"CountReal", "CountReal: 3"}, // counts are NUMBERs: a real one is shown, not lost
                                             {"Time", ""},
                                             {"Area", "Area: 4 SQUARE_METRE"},
                                             {"Mass", "Mass: 1.5e-05"},
                                             {"Volume", "Volume: 1e+06"},
                                             {"Thick", "Thick: 300 MILLIMETRE"}}},
                                           {"Quantities", {{"Width", "Width: 0.2"}}},
                                       }));
  EXPECT_EQ(wall.typeName, "WT-1");
  // The type's sets are kept apart from the product's own and not merged into them, so the same
  // set name could occur on both sides.
  EXPECT_EQ(asSets(wall.typePropertySets), (Sets{{"TypeProps", {{"Fire", "REI60"}}}}));
  EXPECT_EQ(asSets(wall.typeQuantitySets), (Sets{{"TypeQto", {{"Thickness", "Thickness: 0.3"}}}}));

  const ifc::ProductPropertyResult slab = gather(handle, 101, typeIndexFor(handle));
  EXPECT_EQ(slab.typeName, "IfcSlabType") << "an unnamed type object is named by its class";
  EXPECT_TRUE(slab.propertySets.empty() && slab.typePropertySets.empty());

  const ifc::ProductPropertyResult beam = gather(handle, 102, typeIndexFor(handle));
  EXPECT_EQ(beam.typeName, "");
  EXPECT_TRUE(beam.propertySets.empty() && beam.quantitySets.empty() && beam.typeQuantitySets.empty());

  EXPECT_EQ(gather(handle, 103, typeIndexFor(handle)).typeName, "Second") << "an unset RelatingType is passed over";

  // An id without an instance gives empty sets and an empty type name, just like a product that
  // has none, so a caller cannot tell the two apart by these fields.
  const ifc::ProductPropertyResult missing = gather(handle, 4242, typeIndexFor(handle));
  EXPECT_TRUE(missing.propertySets.empty() && missing.typeName.empty());
  EXPECT_TRUE(log.lines().empty()) << "reading properties writes nothing";
}

TEST_P(PropertiesFixture, Ifc2x3TypesComeFromTheRelationships) {
  // IFC2X3 has no IsTypedBy inverse. An object reaches its type through IfcRelDefinesByType, so
  // the lookup has to take another path here than for the IFC4 fixture.
  const ifc::IfcFileHandle handle(fixture("properties-ifc2x3.ifc"));
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifc::ProductPropertyResult wall = gather(handle, 100, typeIndexFor(handle));
  EXPECT_EQ(asSets(wall.propertySets),
            (Sets{{"Pset_WallCommon", {{"IsExternal", "false"}, {"Bounds", "1.000000 .. 5.000000"}}}}))
      << "a bounded value of a schema without set points";
  EXPECT_EQ(asSets(wall.quantitySets), (Sets{{"BaseQuantities", {{"Length", "Length: 4.25"}}}}));
  EXPECT_EQ(wall.typeName, "WT-2x3") << "the first relationship in instance order wins";
  EXPECT_EQ(asSets(wall.typePropertySets), (Sets{{"TypeProps", {{"Fire", "REI90"}}}}));
  EXPECT_EQ(gather(handle, 101, typeIndexFor(handle)).typeName, "Second");
  EXPECT_EQ(gather(handle, 102, typeIndexFor(handle)).typeName, "");
}

// Runs each test of the fixture twice, without and with an index, against the same expected
// values. The lambda supplies readable suffixes, which GoogleTest requires to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(TypeLookup, PropertiesFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& testInfo) {
                           return testInfo.param ? "WithTypeIndex" : "WalkingRelationships";
                         });

TEST(PropertySets, DedupKeepsTheFirstAndSortsByBytes) {
  // Two sets are named b but hold different items, so the result shows which of them was kept.
  std::vector<records::PropertySet> sets = {
      {"b", {{"1", "b1"}}}, {"B", {{"2", "B2"}}}, {"a", {{"3", "a3"}}}, {"b", {{"4", "b4"}}},
      {"ab", {{"5", ""}}},  {"\xC3\x84", {{"6", ""}}}, {"Z", {{"7", ""}}},
  };
  // Works in place: seven sets go in and six remain.
  ifc::dedupAndSortPropertySets(sets);
  std::vector<std::string> names;
  for (const records::PropertySet& s : sets) names.push_back(s.name);
  // Bytes are compared as unsigned values: B (hex 42) and Z (5A) come before the small letters, a
  // comes before ab as its prefix, and the name that starts with C3 comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Z", "a", "ab", "b", "\xC3\x84"}));
  // Position 4 is the surviving b, and its item is that of the first one, b1 and not b4.
  EXPECT_EQ(sets[4].items, (Items{{"1", "b1"}}));
}

// For samples where the names and their order are checked in full, but the items only for selected
// sets.
std::vector<std::string> namesOf(const std::vector<records::PropertySet>& sets) {
  std::vector<std::string> names;
  for (const records::PropertySet& s : sets) names.push_back(s.name);
  return names;
}

// Points into the given vector, so the result is good only while that vector lives unchanged. It
// is null if no set has the name.
const records::PropertySet* findSet(const std::vector<records::PropertySet>& sets, const std::string& name) {
  for (const records::PropertySet& s : sets)
    if (s.name == name) return &s;
  return nullptr;
}

// Real IFC2X3 files, read by hand: a Revit door (sets through IsDefinedBy, an IfcDoorStyle found
// through the relationships, whose only HasPropertySets entry is no property set) and a space's
// quantity set.
TEST(PropertySets, SampleIfc2x3DoorAndSpaceAsThePanelShowsThem) {
  STELVANE_REQUIRE_SAMPLES();
  const ifc::IfcFileHandle handle((testsupport::samplesDir() / "ifc2x3-revit2008-quantities.ifc").string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  // One index serves both the door and the space, as it depends on the file and not on a product.
  const ifc::TypeObjectIndex index = ifc::buildTypeObjectIndex(handle);
  const ifc::ProductPropertyResult door = gather(handle, 1312, &index);
  // The sets are sorted, with PSet_ before Pset_ because S is a smaller byte than s, but the items
  // are not: Thickness comes before Height. Properties without a value, such as FireRating, stay
  // in the list with an empty text.
  EXPECT_EQ(asSets(door.propertySets),
            (Sets{
                {"PSet_Revit_Constraints", {{"Sill Height", "0.000000"}}},
                {"PSet_Revit_Identity Data", {{"Mark", "1"}}},
                {"PSet_Revit_Other", {{"Head Height", "2.134000"}}},
                {"PSet_Revit_Type_Construction", {{"Wall Closure", "0"}}},
                {"PSet_Revit_Type_Dimensions",
                 {{"Thickness", "0.051000"},
                  {"Height", "2.134000"},
                  {"Trim Projection Ext", "0.025000"},
                  {"Trim Projection Int", "0.025000"},
                  {"Trim Width", "0.076000"},
                  {"Width", "0.915000"}}},
                {"PSet_Revit_Type_Identity Data", {{"Assembly Description", ""}, {"Assembly Code", ""}}},
                {"Pset_DoorCommon",
                 {{"Reference", "M_Single-Flush:0915 x 2134mm"}, {"IsExternal", "true"}, {"FireRating", ""}}},
            }));
  EXPECT_TRUE(door.quantitySets.empty());
  EXPECT_EQ(door.typeName, "0915 x 2134mm");
  EXPECT_TRUE(door.typePropertySets.empty());
  EXPECT_TRUE(door.typeQuantitySets.empty());

  const ifc::ProductPropertyResult space = gather(handle, 390, &index);
  EXPECT_EQ(asSets(space.quantitySets), (Sets{{"GSA Space Areas", {{"GSA BIM Area", "GSA BIM Area: 19.6"}}}}));
}

// A real IFC4 file, read by hand: a Revit wall typed through IsTypedBy, with its quantities, its
// sets and its type's sets (names decoded from \X2\ escapes).
TEST(PropertySets, SampleIfc4WallAsThePanelShowsIt) {
  STELVANE_REQUIRE_SAMPLES();
  const ifc::IfcFileHandle handle((testsupport::samplesDir() / "ifc4-revit2019-wall-instance.ifc").string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  // The null index makes this read find the type by walking from the wall.
  const ifc::ProductPropertyResult wall = gather(handle, 315, nullptr);
  // Two characters of three UTF-8 bytes each, which occur in the type name and in two of the
  // property texts.
  const std::string chinese = "\xE5\xB8\xB8\xE8\xA7\x84";
  EXPECT_EQ(namesOf(wall.propertySets), (std::vector<std::string>{"Constraints", "Dimensions", "Other", "Phasing",
                                                                  "Pset_WallCommon", "Structural"}));
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(findSet(wall.propertySets, "Dimensions"), nullptr);
  EXPECT_EQ(findSet(wall.propertySets, "Dimensions")->items,
            (Items{{"Area", "91.151100"}, {"Length", "12000.000000"}, {"Volume", "18.230220"}}));
  EXPECT_EQ(findSet(wall.propertySets, "Pset_WallCommon")->items,
            (Items{{"Reference", "Basic Wall:" + chinese + " - 200mm"},
                   {"LoadBearing", "false"},
                   {"ExtendToStructure", "false"},
                   {"IsExternal", "true"}}));
  // The property Volume above reads 18.230220 and GrossVolume here 18.2302: the same figure with
  // six decimals and with six significant digits.
  EXPECT_EQ(asSets(wall.quantitySets), (Sets{{"Qto_WallBaseQuantities",
                                              {{"Height", "Height: 8000"},
                                               {"Length", "Length: 12000"},
                                               {"Width", "Width: 200"},
                                               {"GrossFootprintArea", "GrossFootprintArea: 2.4"},
                                               {"GrossSideArea", "GrossSideArea: 91.1511"},
                                               {"GrossVolume", "GrossVolume: 18.2302"}}}}));
  EXPECT_EQ(wall.typeName, "Basic Wall:" + chinese + " - 200mm");
  EXPECT_EQ(namesOf(wall.typePropertySets), (std::vector<std::string>{"Analytical Properties", "Construction",
                                                                      "Graphics", "Identity Data", "Other"}));
  EXPECT_EQ(findSet(wall.typePropertySets, "Analytical Properties")->items,
            (Items{{"Absorptance", "0.700000"}, {"Roughness", "3"}}));
  EXPECT_EQ(findSet(wall.typePropertySets, "Identity Data")->items,
            (Items{{"Assembly Code", ""}, {"Assembly Description", ""}, {"Type Name", chinese + " - 200mm"}}));
  EXPECT_TRUE(wall.typeQuantitySets.empty());
}

// A definition's set as the library's text functions give it, every attribute looked up by
// name: the reference for the reader, which reads the attributes from their positions.
void referenceDefinition(const ifclib::Entity& definition, Sets& propertySets, Sets& quantitySets) {
  // Only these two exact classes count, and the one that matches decides which attribute is read,
  // which text function is used and which list grows. Any other definition leaves both lists as
  // they are.
  const bool isPropertySet = ifclib::isExactly(definition, "IfcPropertySet");
  if (!isPropertySet && !ifclib::isExactly(definition, "IfcElementQuantity")) return;
  Items items;
  for (const ifclib::Entity& item :
       ifclib::entityListAttribute(definition, isPropertySet ? "HasProperties" : "Quantities")) {
    // Property kinds other than these four are left out, whereas the items of a quantity set are
    // not filtered by class.
    const std::string_view kind = item.typeName();
    if (isPropertySet && kind != "IfcPropertySingleValue" && kind != "IfcPropertyEnumeratedValue" &&
        kind != "IfcPropertyBoundedValue" && kind != "IfcPropertyListValue")
      continue;
    const std::string name = ifclib::textAttribute(item, "Name");
    // An item without a name is dropped, but one with a name and no value stays, with an empty
    // text.
    if (name.empty()) continue;
    items.emplace_back(name, isPropertySet ? ifclib::propertyValueText(item) : ifclib::quantityValueText(item));
  }
  // A set left without items is not added at all. It therefore cannot take a name in the later
  // deduplication and push out a filled set of the same name.
  if (items.empty()) return;
  // Unnamed sets get a fixed name, so two unnamed property sets of one entity count as duplicates,
  // and only the first is kept.
  std::string name = ifclib::textAttribute(definition, "Name");
  if (name.empty()) name = isPropertySet ? "PropertySet" : "Quantities";
  (isPropertySet ? propertySets : quantitySets).emplace_back(name, items);
}

// Counterpart of dedupAndSortPropertySets for the reference. Duplicates are removed while the sets
// are still in reading order, so the first one read wins. As the names are unique afterwards, the
// unstable std::sort has no ties to shuffle.
void firstOfEachNameSorted(Sets& sets) {
  std::set<std::string> seen;
  Sets kept;
  // insert reports true only for a name not seen before, and it copies the name before the set is
  // moved from.
  for (auto& set : sets)
    if (seen.insert(set.first).second) kept.push_back(std::move(set));
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sets = std::move(kept);
}

// Serves products and type objects alike: products have their sets behind IsDefinedBy, type
// objects in HasPropertySets, and whichever the entity lacks adds nothing. The relationships are
// read first, so on equal names their set is the one kept.
std::pair<Sets, Sets> referenceSets(const ifclib::Entity& entity) {
  Sets propertySets, quantitySets;
  if (const auto definedBy = entity.findInverse("IsDefinedBy")) {
    for (const ifclib::Entity& relationship : *definedBy) {
      // In IFC2X3 this inverse also holds the relationships to type objects, which are passed over
      // here.
      if (!ifclib::isExactly(relationship, "IfcRelDefinesByProperties")) continue;
      if (const ifclib::Entity definition = ifclib::entityAttribute(relationship, "RelatingPropertyDefinition"))
        referenceDefinition(definition, propertySets, quantitySets);
    }
  }
  for (const ifclib::Entity& definition : ifclib::entityListAttribute(entity, "HasPropertySets"))
    referenceDefinition(definition, propertySets, quantitySets);
  firstOfEachNameSorted(propertySets);
  firstOfEachNameSorted(quantitySets);
  return {propertySets, quantitySets};
}

// Every product of real files (single, enumerated, bounded and list values, every quantity
// class, units, type objects' sets, sets shared by several objects) gets the texts the library
// gives, through the shared per-load context as well as alone.
TEST(PropertySets, SamplesReadAsTheLibraryTextsGiveThem) {
  STELVANE_REQUIRE_SAMPLES();
  for (const char* file :
       {"ifc2x3-revit2008-quantities.ifc", "ifc2x3-acad2010-architecture-objects.ifc",
        "ifc2x3-revit2014-japanese-unicode.ifc", "ifc2x3-archicad18-schependomlaan-window-frames.ifc",
        "ifc2x3-tekla20-rebar.ifc", "ifc4-revit2019-test-model.ifc", "ifc4-archicad20-fzk-haus.ifc",
        "ifc4x3-revit2026-wall-door-column.ifc"}) {
    SCOPED_TRACE(file);
    const ifc::IfcFileHandle handle((testsupport::samplesDir() / file).string());
    ASSERT_NE(handle.file(), nullptr) << handle.error;
    const ifc::TypeObjectIndex index = ifc::buildTypeObjectIndex(handle);
    // One context lives for all products of the file, so a result that depended on products read
    // earlier would differ from the reference.
    ifc::PropertyReadContext context(handle);
    std::size_t items = 0;
    for (const ifc::ListedProduct& p : ifc::listIfcProducts(handle)) {
      SCOPED_TRACE(p.expressId);
      const ifc::TypeObjectResult type = ifc::findTypeObject(handle, p.expressId, &index);
      const auto [propertySets, quantitySets] = referenceSets(type.product);
      // Without a type object two empty lists are expected, so the reader must give no type sets
      // either.
      const auto [typePropertySets, typeQuantitySets] =
          type.typeObject ? referenceSets(type.typeObject) : std::pair<Sets, Sets>{};
      ifc::ProductPropertyResult shared;
      ifc::gatherProductProperties(handle, p.expressId, shared, context);
      // Both ways of calling get the same checks: a separate read with the type index, and the
      // read through the shared context.
      for (const ifc::ProductPropertyResult& read : {gather(handle, p.expressId, &index), shared}) {
        EXPECT_EQ(asSets(read.propertySets), propertySets);
        EXPECT_EQ(asSets(read.quantitySets), quantitySets);
        EXPECT_EQ(read.typeName, type.typeName);
        EXPECT_EQ(asSets(read.typePropertySets), typePropertySets);
        EXPECT_EQ(asSets(read.typeQuantitySets), typeQuantitySets);
      }
      // Counts the expected items, so that a file in which both sides found nothing cannot pass as
      // agreement.
      for (const Sets* sets : {&propertySets, &quantitySets, &typePropertySets, &typeQuantitySets})
        for (const auto& set : *sets) items += set.second.size();
    }
    EXPECT_GT(items, 0u);
  }
}

// The per-load type index gives every product of real files the type object that walking all
// relationships gives.
TEST(PropertySets, TypeIndexAgreesWithTheWalkOnSamples) {
  STELVANE_REQUIRE_SAMPLES();
  for (const char* file : {"ifc2x3-revit2014-japanese-unicode.ifc", "ifc4-revit2019-test-model.ifc",
                           "ifc2x3-archicad18-schependomlaan-prefab-stairs.ifc"}) {
    SCOPED_TRACE(file);
    const ifc::IfcFileHandle handle((testsupport::samplesDir() / file).string());
    ASSERT_NE(handle.file(), nullptr) << handle.error;
    const ifc::TypeObjectIndex index = ifc::buildTypeObjectIndex(handle);
    std::size_t typed = 0;
    for (const ifc::ListedProduct& p : ifc::listIfcProducts(handle)) {
      const ifc::TypeObjectResult walked = ifc::findTypeObject(handle, p.expressId, nullptr);
      const ifc::TypeObjectResult indexed = ifc::findTypeObject(handle, p.expressId, &index);
      // Compares the entities as well as the names, so that two different types of the same name
      // are not taken for each other.
      EXPECT_EQ(walked.typeObject, indexed.typeObject) << p.expressId;
      EXPECT_EQ(walked.typeName, indexed.typeName) << p.expressId;
      // At least one product in each file must have a type; otherwise the comparison would only
      // have matched empty results.
      if (walked.typeObject) ++typed;
    }
    EXPECT_GT(typed, 0u);
  }
}

} // namespace
