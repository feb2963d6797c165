/*
 * Checks the string-pair hash, the set built from such pairs and the empty state of a default
 * snapshot. The tests share no state, so their order doesn't matter.
 */
#include "ifc/common/load_model_snapshot.h"

#include <gtest/gtest.h>

namespace {

// The expected hash is h(first) ^ (h(second) * 2). Doubling the second half makes order count, so
// {"a", ""} and {"", "a"} differ. An empty string hashes to kBasis.
TEST(LoadModelSnapshot, HashOfAStringPairMixesBothHalvesAsDocumented) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull;
  EXPECT_EQ(ifc::hashStringPair({"", ""}), kBasis ^ (kBasis * 2u));
  // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c (published test vector).
  EXPECT_EQ(ifc::hashStringPair({"a", ""}), 0xaf63dc4c8601ec8cull ^ (kBasis * 2u));
  EXPECT_EQ(ifc::hashStringPair({"", "a"}), kBasis ^ (0xaf63dc4c8601ec8cull * 2u));
}

TEST(LoadModelSnapshot, StringPairSetCollapsesDuplicates) {
  // ("S1", "IfcWall") occurs twice, so four keys leave three entries.
  const std::vector<ifc::StringPair> keys = {{"S1", "IfcWall"}, {"S2", "IfcWall"}, {"S1", "IfcWall"}, {"S1", "IfcSlab"}};
  const ifc::StringPairSet set = ifc::buildStringPairSet(keys.begin(), keys.end());
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count({"S2", "IfcWall"}), 1u);
  EXPECT_EQ(set.count({"IfcWall", "S2"}), 0u);
}

TEST(LoadModelSnapshot, DefaultSnapshotIsEmpty) {
  const ifc::LoadModelSnapshot snapshot;
  EXPECT_TRUE(snapshot.storeys.empty() && snapshot.ifcTypes.empty() && snapshot.drawGroupKeys.empty() &&
              snapshot.productsById.empty() && snapshot.filterCatalog.empty() && snapshot.sourcePath.empty());
  const records::ProductProperties product;
  EXPECT_EQ(product.expressId, 0);
}

} // namespace
