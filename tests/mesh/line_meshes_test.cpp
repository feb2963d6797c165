/*
 * Pins the segment meshes and the box scaling by exact values. In a mesh each consecutive pair of
 * vertices is one segment, so the tests fix vertex order as well as counts and bounds. Degenerate
 * input has a defined result too: collapsed lines, an empty mesh or an invalid box.
 */
#include "mesh/line_meshes.h"

#include <gtest/gtest.h>

namespace {

using mesh::Aabb;
using mesh::Vec3;

TEST(LineMeshes, AxisTriadIsThreeColouredSegments) {
  const mesh::ProductMesh triad = mesh::buildAxisTriadMesh(2.0f);
  ASSERT_EQ(triad.vertices.size(), 6u);
  EXPECT_EQ(triad.indices, (mesh::IndexBuffer{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(triad.vertices[1].position, (Vec3{2, 0, 0}));
  EXPECT_EQ(triad.vertices[3].colour, (Vec3{0, 1, 0}));
  EXPECT_EQ(triad.vertices[5].position, (Vec3{0, 0, 2}));
  EXPECT_EQ(triad.vertices[5].colour, (Vec3{0, 0, 1}));
  EXPECT_EQ(triad.bounds, (Aabb{0, 0, 0, 2, 2, 2}));
}

TEST(LineMeshes, GridHasTwoNPlusOneLinesEachWay) {
  const mesh::ProductMesh grid = mesh::buildGridMesh(10, 1.0f);
  // Ten steps to either side of zero make 21 lines each way, and 42 lines of two vertices make 84.
  EXPECT_EQ(grid.vertices.size(), 84u);
  EXPECT_EQ(grid.indices.size(), 84u);
  EXPECT_EQ(grid.vertices[0].position, (Vec3{-10, -10, 0}));
  EXPECT_EQ(grid.vertices[3].position, (Vec3{-10, 10, 0}));
  EXPECT_EQ(grid.bounds, (Aabb{-10, -10, 0, 10, 10, 0}));

  const mesh::ProductMesh dot = mesh::buildGridMesh(0, 1.0f);
  ASSERT_EQ(dot.vertices.size(), 4u);
  for (const auto& v : dot.vertices) EXPECT_EQ(v.position, (Vec3{0, 0, 0}));
}

TEST(LineMeshes, FittedGridSnapsToTheSpacingBelowTheBox) {
  const mesh::ProductMesh grid = mesh::buildGridMeshForBounds(Aabb{0.2f, 0.2f, 3, 2.7f, 1.1f, 5}, 1.0f);
  // 3 rows (y = 0, 1, 2) and 4 columns (x = 0 .. 3), one unit below the box.
  ASSERT_EQ(grid.vertices.size(), 2u * (3 + 4));
  EXPECT_EQ(grid.bounds, (Aabb{0, 0, 2, 3, 2, 2}));
  // All rows come before the columns: 3 rows take vertices 0 to 5, so 4 starts row y = 2 and 6
  // starts column x = 0.
  EXPECT_EQ(grid.vertices[4].position, (Vec3{0, 2, 2}));
  EXPECT_EQ(grid.vertices[6].position, (Vec3{0, 0, 2}));
  EXPECT_EQ(grid.vertices[7].position, (Vec3{0, 2, 2}));

  EXPECT_TRUE(mesh::buildGridMeshForBounds(Aabb{}, 1.0f).vertices.empty());
  EXPECT_TRUE(mesh::buildGridMeshForBounds(Aabb{0, 0, 0, 1, 1, 1}, 0.0f).vertices.empty());
}

TEST(LineMeshes, ScaleBoundsAboutCentreKeepsZ) {
  // In x the centre is 5 and the half-width 5 × 1.1 = 5.5, giving -0.5 to 10.5.
  EXPECT_EQ(mesh::scaleBoundsAboutCentre(Aabb{0, 0, 1, 10, 20, 2}, 1.1f), (Aabb{-0.5f, -1, 1, 10.5f, 21, 2}));
  EXPECT_FALSE(mesh::scaleBoundsAboutCentre(Aabb{0, 0, 0, 1, 1, 1}, 0.0f).isValid());
  EXPECT_FALSE(mesh::scaleBoundsAboutCentre(Aabb{}, 2.0f).isValid());
}

} // namespace
