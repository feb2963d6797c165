/*
 * Checks which colour and name a product gets from its IFC data. buildStyledItemIndex lists the
 * styled items and maps representation items to them; resolveProductAppearance uses that index to
 * try styled items first, then the material, then a default colour. Some tests read a fixture file
 * with one product id per situation, others real samples with known values. The last one compares
 * the lookup through the index with a plain walk over its entries. An index holds ids of one file,
 * so it is built anew for each handle.
 */
#include "ifc/reading/product_appearance.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "ifc/reading/product_listing.h"
#include "support/samples.h"
#include "tests/ifc/reading/reading_fixtures.h"

namespace {

using readingtest::fixture;

// One row of an expected table. name and isDefault are separate because a default colour can still
// come with a material name, as product 1080 shows. why goes only into the trace of a failing
// check.
struct ExpectedAppearance {
  int id;
  float r, g, b;
  const char* name;
  bool isDefault;
  const char* why;
};

// Uses checks that let the loop go on, so one run reports every wrong row. Channels are compared
// with EXPECT_FLOAT_EQ, which allows 4 units in the last place, since a decimal in the table need
// not round to exactly the float that was computed.
void expectAppearances(const ifc::IfcFileHandle& handle, const ifc::StyledItemIndex& index,
                       const std::vector<ExpectedAppearance>& cases) {
  for (const ExpectedAppearance& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + ": " + c.why);
    const ifc::ProductAppearance a = ifc::resolveProductAppearance(handle, c.id, index);
    EXPECT_FLOAT_EQ(a.r, c.r);
    EXPECT_FLOAT_EQ(a.g, c.g);
    EXPECT_FLOAT_EQ(a.b, c.b);
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.isDefault, c.isDefault);
  }
}

class ProductAppearanceFixture : public ::testing::Test {
protected:
  // GoogleTest skips the test body after a fatal failure here, so the tests can use handle.file()
  // without checking it again.
  void SetUp() override { ASSERT_NE(handle.file(), nullptr) << handle.error; }
  // Opened anew for each test, because GoogleTest makes one fixture object per test.
  ifc::IfcFileHandle handle{fixture("appearance.ifc")};
};

TEST_F(ProductAppearanceFixture, StyledItemIndexKeepsOnlyItemsThatNameSomething) {
  const ifc::StyledItemIndex index = ifc::buildStyledItemIndex(handle);
  std::vector<int> ids;
  for (const ifc::StyledItemEntry& e : index.entries) ids.push_back(e.styledItemId);
  // Material styles (Item unset), #1125 (Item unset) and #1155 (Item a text) are not indexed.
  EXPECT_EQ(ids, (std::vector<int>{1015, 1025, 1035, 1036, 1045, 1055, 1065, 1115, 1135, 1145, 1156, 1157, 1158}));
  // Position 11, counted from 0 in the list above, is styled item 1157.
  EXPECT_EQ(index.entries[11].itemIds, (std::vector<int>{1151}));
  // The map gives positions in entries, not ids: 10, 11 and 12 are the styled items 1156, 1157 and
  // 1158, and the 9 below is 1145. Reordering entries once the map is built would make these
  // positions point at other items.
  EXPECT_EQ(index.entriesByItemId.at(1151), (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(index.entriesByItemId.at(1141), (std::vector<std::uint32_t>{9})) << "Item written as an aggregate";
}

TEST_F(ProductAppearanceFixture, StyledPresentationWinsOverMaterialWhichWinsOverDefault) {
  // Set up before the index is built, so that a line written while the malformed styled items are
  // indexed would show up too.
  ifctest::LogCapture log;
  const ifc::StyledItemIndex index = ifc::buildStyledItemIndex(handle);
  const float d[3] = {0.75f, 0.72f, 0.68f};
  expectAppearances(handle, index, {
      {1000, d[0], d[1], d[2], "", true, "neither styles nor material"},
      {1010, 1.0f, 0.0f, 0.5f, "Clamped", false, "components 1.5 and -0.2 clamp"},
      {1020, 0.1f, 0.2f, 0.3f, "", false, "assignment chain; the assignment has no name"},
      {1030, 0.0f, 1.0f, 0.0f, "Green", false, "a first styled item without colour is passed over"},
      {1040, 0.5f, 0.5f, 0.5f, "Concrete", false, "styled colour, named material"},
      {1050, 0.5f, 0.5f, 0.5f, "Brick", false, "styled colour wins over a different material colour"},
      {1060, 0.5f, 0.5f, 0.5f, "Grey", false, "unnamed material (colour 0.3): the style name"},
      {1070, 1.0f, 0.0f, 0.0f, "Red", false, "list: the first coloured material"},
      {1080, d[0], d[1], d[2], "Named", true, "list of one uncoloured material"},
      {1090, d[0], d[1], d[2], "", true, "empty list"},
      {1100, 0.2f, 0.2f, 0.8f, "Steel", false, "layer set usage passed over for a later material"},
      {1110, d[0], d[1], d[2], "", true, "a style inside the mapping source does not count"},
      {1120, d[0], d[1], d[2], "", true, "a styled item without item colours nothing"},
      {1130, d[0], d[1], d[2], "", true, "a style assignment that contains itself"},
      {1140, 0.0f, 1.0f, 0.0f, "Green", false, "Item written as an aggregate"},
      {1150, 1.0f, 0.0f, 0.5f, "Clamped", false, "malformed styled items are skipped"},
      {4242, d[0], d[1], d[2], "", true, "no such instance"},
      {3, d[0], d[1], d[2], "", true, "not a product"},
  });
  std::vector<std::string> warnings;
  for (const ifctest::LoggedLine& l : log.lines()) {
    EXPECT_EQ(l.level, base::IfcLogLevel::Warning);
    warnings.push_back(l.line);
  }
  // Exactly three lines, in the order of the table. 1050 and 1060 are reported because style and
  // material both give a colour and the two differ, for 1060 0.5 against 0.3. 1070 is reported
  // because two of its materials have a colour, and red comes from the first.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[ifc] Product #1050 styled presentation and material association yield different "
                          "IfcColourRgb values; styled presentation wins\n",
                          "[ifc] Product #1060 styled presentation and material association yield different "
                          "IfcColourRgb values; styled presentation wins\n",
                          "[ifc] Product #1070 has 2 material candidates yielding IfcColourRgb; using first in "
                          "deterministic load order\n",
                      }));
}

TEST_F(ProductAppearanceFixture, MaterialAndStyleStepsOnTheirOwn) {
  const ifclib::File& file = *handle.file();
  ifc::RgbColour colour;
  // This text and the flag below start with values that the first call has to replace, so a call
  // that leaves them alone is noticed.
  std::string name = "unchanged";
  bool hasColour = true;
  // True means that a material was found, not that it has a colour; hasColour carries that. This
  // is how 1080 ends up with the default colour and yet the name Named.
  EXPECT_TRUE(ifc::resolveMaterialColour(file, 1080, colour, name, hasColour));
  EXPECT_EQ(name, "Named");
  EXPECT_FALSE(hasColour);
  EXPECT_FALSE(ifc::resolveMaterialColour(file, 1010, colour, name, hasColour)) << "no association";
  EXPECT_FALSE(ifc::materialColour(ifclib::Entity(), colour, name, hasColour));
  EXPECT_EQ(ifc::styledItemStyleName(file.byId(1025)), "") << "assignments have no Name";
  EXPECT_EQ(ifc::styledItemStyleName(file.byId(1036)), "Green");
  // Just one id comes back for the product with the mapped item. What lies inside the mapping
  // source is not collected, which keeps its style from colouring 1110.
  EXPECT_EQ(ifc::collectRepresentationItemIds(file.byId(1110)), (std::vector<std::int32_t>{1114}));
  EXPECT_FALSE(ifc::readColourRgb(file.byId(82), colour)) << "a surface style is no colour";
}

// After a failed open the handle can still be passed to both calls: the index is empty and the
// product gets the default colour, so a caller needs no branch of its own.
TEST(ProductAppearance, HandleWithoutFileGivesTheDefault) {
  const ifc::IfcFileHandle handle(fixture("no-such-file.ifc"));
  const ifc::StyledItemIndex index = ifc::buildStyledItemIndex(handle);
  EXPECT_TRUE(index.entries.empty());
  const ifc::ProductAppearance a = ifc::resolveProductAppearance(handle, 1, index);
  EXPECT_TRUE(a.isDefault);
  EXPECT_FLOAT_EQ(a.r, 0.75f);
}

// Golden values read off the sample files by hand.
TEST(ProductAppearance, SampleColoursFromStyledItemsAndMaterials) {
  STELVANE_REQUIRE_SAMPLES();
  // Groups the products of one sample, so that each file is opened and indexed once for all its
  // rows.
  struct SampleCase {
    const char* file;
    std::vector<ExpectedAppearance> products;
  };
  const float concrete = 0.9411764705882353f;
  const std::vector<SampleCase> samples = {
      // IFC2X3: styled item -> style assignment (a curve style, then a surface style) -> rendering.
      // The column's IfcMaterial 'Beton' carries the same colour; the slab's material is a layer
      // set usage, so its appearance is named by the style list (an assignment: no name).
      {"ifc2x3-allplan2014-slab-on-columns.ifc",
       {{130, concrete, 1.0f, concrete, "Beton", false, "styled column with a named material"},
        {508, concrete, 1.0f, concrete, "", false, "styled slab with a layer set usage"}}},
      // IFC2X3: the stair's body is a mapped item whose source item is styled; that style does not
      // count, so the colour comes from its IfcMaterial's styled representation.
      {"ifc2x3-archicad18-schependomlaan-prefab-stairs.ifc",
       {{3747, 0.556862745098f, 0.560784313725f, 0.505882352941f, "02 Beton gewapend - prefab", false,
         "material colour under a mapped item"}}},
      // IFC4: styled item naming an IfcSurfaceStyle directly; the material is a layer set usage.
      {"ifc4-bonsai-domestic-hot-water.ifc",
       {{104, 1.0f, 1.0f, 1.0f, "transparent", false, "IFC4 styled wall"},
        {130, 1.0f, 1.0f, 1.0f, "transparent", false, "IFC4 styled wall"}}},
      // IFC4: no styled item on the fixture's items; the IfcMaterial's styled representation.
      {"ifc4-revit2018-tessellation.ifc",
       {{5950, 0.752941176470588f, 0.752941176470588f, 0.752941176470588f, "Plastique gris claire", false,
         "IFC4 material colour"}}},
  };
  for (const SampleCase& sample : samples) {
    SCOPED_TRACE(sample.file);
    const ifc::IfcFileHandle handle((testsupport::samplesDir() / sample.file).string());
    ASSERT_NE(handle.file(), nullptr) << handle.error;
    expectAppearances(handle, ifc::buildStyledItemIndex(handle), sample.products);
  }
}

// The index's item map finds, for every product of real files, the styled colour and style name
// that walking every indexed styled item in order finds.
TEST(ProductAppearance, ItemMapAgreesWithTheWalkOverAllStyledItems) {
  STELVANE_REQUIRE_SAMPLES();
  for (const char* file : {"ifc2x3-revit2013-jesse.ifc", "ifc4-archicad20-fzk-haus.ifc",
                           "ifc2x3-acad2010-architecture-objects.ifc"}) {
    SCOPED_TRACE(file);
    const ifc::IfcFileHandle handle((testsupport::samplesDir() / file).string());
    ASSERT_NE(handle.file(), nullptr) << handle.error;
    const ifclib::File& model = *handle.file();
    const ifc::StyledItemIndex index = ifc::buildStyledItemIndex(handle);
    // Counts the products for which a styled colour was found. The check after the loop keeps a
    // file from passing merely because neither way found anything.
    std::size_t styled = 0;
    for (const ifc::ListedProduct& p : ifc::listIfcProducts(handle)) {
      // Has to be in ascending order: the search below is a binary search and could miss ids in an
      // unsorted list.
      const std::vector<std::int32_t> items = ifc::collectRepresentationItemIds(model.byId(p.expressId));
      bool walked = false;
      ifc::RgbColour walkedColour;
      std::string walkedName;
      // The slow reference: take the entries in index order, pass over those that name none of the
      // product's items or have no colour, and stop at the first that yields one. The lookup
      // through the item map must keep the same order to arrive at the same winner.
      for (const ifc::StyledItemEntry& entry : index.entries) {
        const bool named = std::any_of(entry.itemIds.begin(), entry.itemIds.end(), [&](std::int32_t id) {
          return std::binary_search(items.begin(), items.end(), id);
        });
        if (!named) continue;
        if (ifc::styledItemColour(model.byId(entry.styledItemId), walkedColour)) {
          walked = true;
          walkedName = ifc::styledItemStyleName(model.byId(entry.styledItemId));
          break;
        }
      }
      ifc::RgbColour colour;
      std::string name;
      const bool found = ifc::resolveStyledColour(model, p.expressId, index, colour, name);
      ASSERT_EQ(found, walked) << p.expressId;
      if (!found) continue;
      ++styled;
      // Exact equality without a tolerance, since both ways should read the same numbers from the
      // same styled item.
      EXPECT_EQ(colour.r, walkedColour.r) << p.expressId;
      EXPECT_EQ(colour.g, walkedColour.g) << p.expressId;
      EXPECT_EQ(colour.b, walkedColour.b) << p.expressId;
      EXPECT_EQ(name, walkedName) << p.expressId;
    }
    EXPECT_GT(styled, 10u);
  }
}

} // namespace
