/*
 * Opens IFC files, builds a storey index from each and asks it which storey a product belongs to,
 * by instance id. A product gets a storey's key only when it is directly contained in a storey
 * that has a GlobalId; any other id gets the sentinel key. Each handle is checked before its index
 * is used, because a handle without a file still yields an index, only an empty one. The fixture
 * covers the edge cases and the sample house a real model.
 */
#include "ifc/reading/storey_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/samples.h"
#include "tests/ifc/reading/reading_fixtures.h"

namespace {

using readingtest::fixture;

TEST(StoreyIndex, AssignsDirectlyContainedProductsAndOthersToTheSentinel) {
  const ifc::IfcFileHandle handle(fixture("storeys.ifc"));
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifc::StoreyIndex index = ifc::buildStoreyIndex(handle);

  // The reason is passed to SCOPED_TRACE, so a failing row names the rule it stands for.
  struct Case {
    int id;
    const char* key;
    const char* why;
  };
  const std::vector<Case> cases = {
      {100, "storeyA", "the first of two containing relationships wins"},
      {101, records::kUnassignedStoreyKey, "contained in a space that is aggregated into a storey"},
      {102, records::kUnassignedStoreyKey, "contained in a storey without a GlobalId"},
      {103, records::kUnassignedStoreyKey, "not contained at all"},
      {104, "storeyC", "contained in a storey without name and elevation"},
      {105, records::kUnassignedStoreyKey, "its relationship has no relating structure"},
      {106, records::kUnassignedStoreyKey, "contained in the building"},
      {107, "storeyE", "a dangling member does not spoil the relationship"},
      {30, records::kUnassignedStoreyKey, "a space only aggregated into a storey"},
      {10, records::kUnassignedStoreyKey, "a storey itself"},
      {4242, records::kUnassignedStoreyKey, "no such instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ifc::storeyKeyForProduct(c.id, index), c.key);
  }
  // Structure 20 is the building: the containment is kept, but no storey key belongs to it, so the
  // lookup for 106 above ends at the sentinel.
  EXPECT_EQ(index.productToStructure.at(106), 20) << "any relating structure is recorded";
  EXPECT_EQ(index.productToStructure.count(105), 0u);

  // Instance order, the storey without GlobalId left out, unset name and elevation read as ""/0.
  ASSERT_EQ(index.storeys.size(), 4u);
  EXPECT_EQ(index.storeys[0].key, "storeyA");
  EXPECT_EQ(index.storeys[0].name, "Level A");
  EXPECT_EQ(index.storeys[0].elevation, 3.0);
  EXPECT_EQ(index.storeys[2].key, "storeyC");
  EXPECT_EQ(index.storeys[2].name, "");
  EXPECT_EQ(index.storeys[2].elevation, 0.0);
  // Without a GlobalId there is no key to map to, so storey 13 is missing here too and its product
  // 102 gets the sentinel.
  EXPECT_EQ(index.storeyKeyById.count(13), 0u);

  std::vector<records::StoreyEntry> sorted = index.storeys;
  sorted.push_back({records::kUnassignedStoreyKey, records::kUnassignedStoreyName, records::kUnassignedStoreyElevation});
  ifc::sortStoreysByElevation(sorted);
  ASSERT_EQ(sorted.size(), 5u);
  // Three storeys share elevation 0 and the sort promises no order among them, so their keys are
  // sorted before comparing. Level A at 3.0 must then come fourth.
  std::vector<std::string> atZero = {sorted[0].key, sorted[1].key, sorted[2].key};
  std::sort(atZero.begin(), atZero.end());
  EXPECT_EQ(atZero, (std::vector<std::string>{"storeyB", "storeyC", "storeyE"})) << "equal elevations in any order";
  EXPECT_EQ(sorted[3].key, "storeyA");
  EXPECT_EQ(sorted[4].key, records::kUnassignedStoreyKey) << "the sentinel sorts after every storey";
}

TEST(StoreyIndex, HandleWithoutFileGivesAnEmptyIndex) {
  const ifc::IfcFileHandle handle(fixture("no-such-file.ifc"));
  const ifc::StoreyIndex index = ifc::buildStoreyIndex(handle);
  EXPECT_TRUE(index.storeys.empty());
  EXPECT_TRUE(index.productToStructure.empty());
  EXPECT_EQ(ifc::storeyKeyForProduct(1, index), records::kUnassignedStoreyKey);
}

// Read off the file text: the two storeys of the house, a stair on the ground floor, a rafter in
// the roof storey, and a room that is only aggregated into the ground floor.
TEST(StoreyIndex, SampleHouseStoreys) {
  STELVANE_REQUIRE_SAMPLES();
  const ifc::IfcFileHandle handle((testsupport::samplesDir() / "ifc4-archicad20-fzk-haus.ifc").string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifc::StoreyIndex index = ifc::buildStoreyIndex(handle);
  ASSERT_EQ(index.storeys.size(), 2u);
  EXPECT_EQ(index.storeys[0].key, "2eyxpyOx95m90jmsXLOuR0");
  EXPECT_EQ(index.storeys[0].name, "Erdgeschoss");
  EXPECT_EQ(index.storeys[0].elevation, 0.0);
  EXPECT_EQ(index.storeys[1].key, "273g3wqLzDtfYIl7qqkgcO");
  EXPECT_EQ(index.storeys[1].name, "Dachgeschoss");
  EXPECT_EQ(index.storeys[1].elevation, 2.7);
  EXPECT_EQ(ifc::storeyKeyForProduct(14502, index), "2eyxpyOx95m90jmsXLOuR0");
  EXPECT_EQ(ifc::storeyKeyForProduct(35169, index), "273g3wqLzDtfYIl7qqkgcO");
  // The room hangs on the ground floor by aggregation alone, and the index follows containment
  // only.
  EXPECT_EQ(ifc::storeyKeyForProduct(20909, index), records::kUnassignedStoreyKey);
}

} // namespace
