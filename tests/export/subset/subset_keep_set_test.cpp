// The keep set of an extract: the type-name tests, and the closure, storey pruning and
// relationship drops on a hand-written building (tests/fixtures/export_subset/building.ifc).

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "export/subset/ifc_subset_keep_set.h"
#include "ifclib/model/file.h"
#include "ifclib/schema/schema.h"
#include "support/samples.h"

namespace {

using exports::computeSubsetKeepSet;
using exports::SubsetKeepSet;

struct NameCase {
  const char* name;
  bool element;
  bool nonTraversed;
};

TEST(SubsetTypeNames, ElementLikeAndNonTraversedNames) {
  const NameCase cases[] = {
      {"IfcWall", true, false},
      {"IfcWallType", true, false}, // "IfcWallType" does not start with "IfcType"
      {"IfcReinforcingBar", true, false},
      {"IfcCircle", false, false},
      {"IfcPlane", false, false},
      {"IfcOpenShell", false, false},
      {"IfcIndexedPolyCurve", false, false},
      {"IfcTask", true, false},
      {"IfcGroup", false, false},
      {"IfcElementQuantity", true, false},
      {"IfcShapeAspect", false, false},
      {"IfcStyledRepresentation", false, false},
      {"IfcMaterialLayerSetUsage", false, false},
      {"IfcRelConnectsElements", false, false},
      {"IfcPropertySet", false, true},
      {"IfcTypeObject", false, true},
      {"IfcTypeProduct", false, true},
      {"IfcOpeningElement", false, true},
      {"IfcSpace", false, false},
      {"IfcLocalPlacement", false, false},
      {"IfcCartesianTransformationOperator3DnonUniform", false, false},
      {"IfcVertexPoint", false, false},
      {"IfcPropertySingleValue", false, true},
      {"IfcQuantityLength", false, true},
      {"IfcRelVoidsElement", false, true},
      {"IFCWALL", false, false},
      {"Wall", false, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exports::isSubsetElementType(ifclib::schema::ifc4(), c.name), c.element);
    EXPECT_EQ(exports::isNonTraversedType(c.name), c.nonTraversed);
  }
  for (const char* name : {"IfcBuildingStorey", "IfcBuilding", "IfcSite", "IfcProject", "IfcSpatialZone", "IfcSpace"})
    EXPECT_TRUE(exports::isSpatialType(name)) << name;
  for (const char* name : {"IfcBuildingStoreys", "IFCSPACE", "IfcSpatialStructureElement", "IfcFacility"})
    EXPECT_FALSE(exports::isSpatialType(name)) << name;
  EXPECT_TRUE(exports::isFilteredRelationshipType("IfcRelContainedInSpatialStructure"));
  EXPECT_TRUE(exports::isFilteredRelationshipType("IfcRelDecomposes"));
  EXPECT_FALSE(exports::isFilteredRelationshipType("IfcRelReferencedInSpatialStructure"));
  EXPECT_FALSE(exports::isFilteredRelationshipType("IfcRelAssociatesClassification"));
}

// tests/fixtures/export_subset/resource_entities.ifc: resource entities below id 100 (an open
// shell, a circle, an indexed poly curve, a plane and what they stand on), the spatial structure
// and its relationships from 100 to 105, and from 200 three products whose bodies use them.
std::unique_ptr<ifclib::File> openResourceFixture() {
  return ifclib::File::open(testsupport::fixturesDir() / "export_subset" / "resource_entities.ifc");
}

// Golden keep sets of the three products: each body's resources, the shared placements, context
// and units, and the spatial chain; the containment lists the other two products, not followed.
struct ResourceKeepCase {
  std::int32_t product;
  SubsetKeepSet keep;
};
const ResourceKeepCase kResourceKeepCases[] = {
    {200, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 50, 53, 56, 57, 100, 101, 102, 103, 104, 105, 200}},
    {201, {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 23, 24, 51, 54, 56, 58, 100, 101, 102, 103, 104, 105, 201}},
    {202, {1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 32, 33, 40, 41, 42, 52, 55, 56, 59, 100, 101, 102, 103, 104, 105, 202}},
};

TEST(SubsetResourceEntities, OnlyTheProductsAreElements) {
  const std::unique_ptr<ifclib::File> file = openResourceFixture();
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->untypedCount(), 0u);
  for (std::size_t i = 0; i < file->size(); ++i) {
    const ifclib::Entity entity = file->at(i);
    SCOPED_TRACE(entity.label());
    EXPECT_EQ(exports::isSubsetElementType(*file->schema(), entity.typeName()), entity.id() >= 200);
  }
}

TEST(SubsetResourceEntities, EachProductKeepsTheResourcesOfItsBody) {
  const std::unique_ptr<ifclib::File> file = openResourceFixture();
  ASSERT_TRUE(file->good()) << file->error().message;
  for (const ResourceKeepCase& c : kResourceKeepCases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(computeSubsetKeepSet(*file, {c.product}), c.keep);
  }
}

class SubsetKeepSetTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    file_ = ifclib::File::open(testsupport::fixturesDir() / "export_subset" / "building.ifc").release();
    ASSERT_TRUE(file_->good()) << file_->error().message;
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static SubsetKeepSet keep(const std::vector<std::int32_t>& ids) { return computeSubsetKeepSet(*file_, ids); }
  static ifclib::File* file_;
};
ifclib::File* SubsetKeepSetTest::file_ = nullptr;

// The fixture's ids, by what they are (see building.ifc):
//  1-5 owner history, 6-9 placement axes, 10 context, 11-12 units, 13 project, 14/16/18 the
//  site, building and storey placements, 15 site, 17 building, 19 and 20 storeys, 21-23 their
//  aggregations; 30-37 wall 1 with placement, profile, solid and representation, 38 wall 2, 39
//  containment in storey 19, 40-42 material, its association (walls and a group) and the group,
//  43-45 property set, 46-47 type, 48-49 opening, 50-53 styled item of the solid, 54-58 a space
//  on storey 20 holding a chair, 60-68 a slab with a B-spline surface.
const SubsetKeepSet kWallKeepSet = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                    18, 19, 21, 22, 23, 30, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42};

TEST_F(SubsetKeepSetTest, AWallKeepsItsResourcesSpatialChainAndMaterialsButNoDefinitions) {
  EXPECT_EQ(keep({37}), kWallKeepSet);
  // Selecting it twice changes nothing.
  EXPECT_EQ(keep({37, 37}), kWallKeepSet);
}

TEST_F(SubsetKeepSetTest, AProductInASpaceKeepsTheStoreyTheSpaceBelongsTo) {
  // No selected product sits directly in storey 20, but the space's aggregation still relates the
  // kept space to it: pruning the storey would cut the space off from the project.
  const SubsetKeepSet kept = keep({57});
  for (const std::int32_t id : {57, 58, 55, 56, 20, 23, 17, 22, 15, 21, 13}) EXPECT_TRUE(kept.contains(id)) << id;
  for (const std::int32_t id : {19, 37, 38, 39}) EXPECT_FALSE(kept.contains(id)) << id;
}

TEST_F(SubsetKeepSetTest, AStoreyNothingNeedsIsPrunedWithTheRelationshipsThatWouldNameIt) {
  // The space aggregation alone reaches storey 20 as its relating side, but relates nothing kept
  // (the space is a list member, not followed): the storey goes, then the aggregation without its
  // relating side, then the building's aggregation, whose list held only storeys.
  const SubsetKeepSet kept = keep({56});
  for (const std::int32_t id : {56, 20, 23, 19, 55}) EXPECT_FALSE(kept.contains(id)) << id;
  // What the storey referred to stays (its placement), and so does the chain above it.
  for (const std::int32_t id : {18, 17, 22, 15, 21, 13, 5}) EXPECT_TRUE(kept.contains(id)) << id;
}

TEST_F(SubsetKeepSetTest, ListsOfListsOfReferencesAreFollowed) {
  const SubsetKeepSet kept = keep({67});
  for (const std::int32_t id : {67, 66, 65, 64, 60, 61, 62, 63, 68, 19}) EXPECT_TRUE(kept.contains(id)) << id;
}

TEST_F(SubsetKeepSetTest, ASelectedNonTraversedEntityIsKeptWithoutItsInverseRelationships) {
  // The opening keeps its own references (placement, owner history) but not the voids
  // relationship or the wall.
  const SubsetKeepSet kept = keep({48});
  EXPECT_TRUE(kept.contains(48));
  EXPECT_TRUE(kept.contains(30));
  EXPECT_FALSE(kept.contains(49));
  EXPECT_FALSE(kept.contains(37));
}

TEST_F(SubsetKeepSetTest, AProductOutsideTheSpatialStructureStillBringsTheProjectWithItsUnits) {
  // The opening is contained nowhere: no site, building or storey, but the project, its units and
  // its context stay, since lengths mean nothing without them.
  const SubsetKeepSet kept = keep({48});
  for (const std::int32_t id : {13, 12, 11, 10}) EXPECT_TRUE(kept.contains(id)) << id;
  for (const std::int32_t id : {15, 17, 19, 21, 22, 23}) EXPECT_FALSE(kept.contains(id)) << id;
}

TEST_F(SubsetKeepSetTest, TwoProductsGiveTheUnionOfTheirClosures) {
  SubsetKeepSet expected = kWallKeepSet;
  const SubsetKeepSet slab = keep({67});
  expected.insert(slab.begin(), slab.end());
  EXPECT_EQ(keep({67, 37}), expected);
}

TEST_F(SubsetKeepSetTest, AnEmptySelectionKeepsNothing) { EXPECT_TRUE(keep({}).empty()); }

} // namespace

namespace {

// grid.ifc: 1 project, 10-14 context and units, 20 and 25 storeys with placements 21 and 26, 22
// their aggregation, 30 a grid in storey 20 (placement 31, representation 32-36, axes 40-43 on
// polylines 50-53), 70-71 the grid placement of column 80 in storey 25 (representation 81-88),
// 90 and 91 the containments.
TEST(SubsetKeepSetGrid, AKeptGridAxisBringsItsGridWithWhatTheGridRefersToButNotItsStorey) {
  const std::unique_ptr<ifclib::File> file =
      ifclib::File::open(testsupport::fixturesDir() / "export_subset" / "grid.ifc");
  ASSERT_TRUE(file->good()) << file->error().message;
  const SubsetKeepSet kept = computeSubsetKeepSet(*file, {80});
  // The column's own closure: its placement names axes 41 and 43 and the grid's placement.
  for (const std::int32_t id : {80, 81, 82, 83, 71, 70, 41, 43, 31, 21, 25, 91, 22, 1}) EXPECT_TRUE(kept.contains(id)) << id;
  // The grid that lists those axes, with every axis and its representation.
  for (const std::int32_t id : {30, 32, 35, 36, 40, 42, 50, 51, 52, 53, 54, 60}) EXPECT_TRUE(kept.contains(id)) << id;
  // Neither the grid's containment nor its storey: the grid is there for the column's placement.
  for (const std::int32_t id : {90, 20}) EXPECT_FALSE(kept.contains(id)) << id;
}

} // namespace
