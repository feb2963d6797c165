/*
 * Checks the step from a raw mesh group to a product mesh: invalid triangles are cut, an inward
 * winding is turned outwards, and normals, colour and bounds are filled in. An inward unit cube
 * serves as the common input, since its correct result is known exactly. The group can be copied
 * from or given up with std::move, which releases its buffers but keeps its placement. The
 * positions-only path is held to the same results as the full mesh, so a change to the trimming or
 * turning of one has to be made in both.
 */
#include "ifc/pipeline/product_meshes.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/crease_split.h"

namespace {

using mesh::Vec3;

// A unit cube with every triangle wound inwards (clockwise seen from outside).
ifc::MeshGroup inwardCube() {
  ifc::MeshGroup g;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Twelve triangles, two to a face. The first, 0 2 1, lies in the plane z = 0 and its normal
  // points to -z, away from the cube.
  const std::uint32_t outward[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  for (std::size_t t = 0; t < 36; t += 3) {
    // Swapping the last two corners reverses a triangle while its first corner stays: 0 2 1 is
    // stored as 0 1 2.
    g.indices.push_back(outward[t]);
    g.indices.push_back(outward[t + 2]);
    g.indices.push_back(outward[t + 1]);
  }
  return g;
}

TEST(BuildProductMesh, TurnsAnInwardCubeOutwards) {
  const ifc::MeshGroup cube = inwardCube();
  ifc::ProductAppearance red;
  red.r = 1.0f, red.g = 0.0f, red.b = 0.0f;
  // Starts at -1, which no measured time can be, so the checks for at least 0 prove that both
  // entries were written.
  double times[2] = {-1, -1};
  const mesh::ProductMesh mesh = ifc::buildProductMesh(cube, red, times);

  ASSERT_EQ(mesh.indices.size(), 36u);
  for (std::size_t k = 0; k < 36; k += 3) {
    // Turning keeps the first corner and swaps the other two, and the triangles stay in their
    // order.
    EXPECT_EQ(mesh.indices[k], cube.indices[k]);
    EXPECT_EQ(mesh.indices[k + 1], cube.indices[k + 2]);
    EXPECT_EQ(mesh.indices[k + 2], cube.indices[k + 1]);
  }
  EXPECT_GT(ifc::signedMeshVolume(mesh), 0.0);
  // Six times the volume of the unit cube.
  EXPECT_NEAR(ifc::signedMeshVolume(mesh), 6.0, 1e-9);
  // Corner normals point away from the centre.
  for (const mesh::MeshVertex& v : mesh.vertices) {
    // Each corner lies half a unit from the centre along every axis, so a positive dot product
    // means that the normal leans outwards there.
    const Vec3 out = v.position - Vec3{0.5f, 0.5f, 0.5f};
    EXPECT_GT(mesh::dot(v.normal, out), 0.0f);
    EXPECT_NEAR(mesh::length(v.normal), 1.0f, 1e-5);
    EXPECT_EQ(v.colour, (Vec3{1, 0, 0}));
    EXPECT_EQ(v.productId, 0);
    EXPECT_EQ(v.faceGroup, 0);
  }
  EXPECT_EQ(mesh.bounds.minX, 0.0f);
  EXPECT_EQ(mesh.bounds.maxZ, 1.0f);
  EXPECT_GE(times[0], 0.0);
  EXPECT_GE(times[1], 0.0);
}

TEST(BuildProductMesh, AGroupGivenUpGivesTheSameMeshAndKeepsOnlyItsPlacement) {
  ifc::MeshGroup group = inwardCube();
  // The cube has 8 positions, so 0 1 99 names a missing vertex, and the 2 after it starts a
  // triangle that never gets its other corners.
  group.indices.insert(group.indices.end(), {0, 1, 99, 2}); // a bad and a partial triangle
  group.transform.m[12] = 5.0;
  group.dedupKey = "rep:7";
  // Built from the group as an lvalue, which leaves it whole for the call below; the order of the
  // two calls cannot be swapped.
  const mesh::ProductMesh copied = ifc::buildProductMesh(group, {}, nullptr, ifc::MeshNormals::kLeftZero);
  const mesh::ProductMesh taken = ifc::buildProductMesh(std::move(group), {}, nullptr, ifc::MeshNormals::kLeftZero);
  EXPECT_EQ(taken.indices, copied.indices);
  ASSERT_EQ(taken.vertices.size(), copied.vertices.size());
  for (std::size_t i = 0; i < copied.vertices.size(); ++i) EXPECT_EQ(taken.vertices[i].position, copied.vertices[i].position);
  EXPECT_EQ(taken.bounds, copied.bounds);
  // Reading the group after the move is intended here: what is left in it is part of the contract
  // being tested.
  EXPECT_TRUE(group.positions.empty() && group.indices.empty() && group.normals.empty());
  EXPECT_EQ(group.positions.capacity(), 0u) << "released, not just cleared";
  EXPECT_EQ(group.transform.m[12], 5.0);
  EXPECT_EQ(group.dedupKey, "rep:7");

  // One position and two indices cannot form a triangle. The result is empty, yet the buffers must
  // be released on this early way out too.
  ifc::MeshGroup tooSmall;
  tooSmall.positions = {{0, 0, 0}};
  tooSmall.indices = {0, 0};
  EXPECT_TRUE(ifc::buildProductMesh(std::move(tooSmall), {}, nullptr).vertices.empty());
  EXPECT_EQ(tooSmall.positions.capacity(), 0u);
}

TEST(BuildProductMesh, NormalsLeftZeroChangeNothingTheCreaseSplitGives) {
  const ifc::MeshGroup cube = inwardCube();
  const mesh::ProductMesh computed = ifc::buildProductMesh(cube, {}, nullptr);
  // The crease split works out its own normals, so a caller that goes on to it can skip computing
  // them here. Winding still matters, because it decides which way the split's normals point.
  const mesh::ProductMesh left = ifc::buildProductMesh(cube, {}, nullptr, ifc::MeshNormals::kLeftZero);
  EXPECT_EQ(left.indices, computed.indices) << "turned outwards all the same";
  ASSERT_EQ(left.vertices.size(), computed.vertices.size());
  for (const mesh::MeshVertex& v : left.vertices) EXPECT_EQ(v.normal, (Vec3{0, 0, 0}));
  const mesh::ProductMesh a = mesh::buildCreaseSplitMesh(computed);
  const mesh::ProductMesh b = mesh::buildCreaseSplitMesh(left);
  ASSERT_EQ(b.vertices.size(), a.vertices.size());
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.vertices[i].position, a.vertices[i].position);
    EXPECT_EQ(b.vertices[i].normal, a.vertices[i].normal);
    EXPECT_EQ(b.vertices[i].faceGroup, a.vertices[i].faceGroup);
  }
}

TEST(TakeProductPositions, GivesBuildProductMeshPositionsTrianglesAndBoundsAndReleasesTheGroup) {
  ifc::MeshGroup outward = inwardCube();
  // Swapping the same two corners again undoes the inward winding, which gives a group that needs
  // no turning.
  for (std::size_t t = 0; t < outward.indices.size(); t += 3) std::swap(outward.indices[t + 1], outward.indices[t + 2]);
  ifc::MeshGroup broken = inwardCube();
  broken.indices.insert(broken.indices.end(), {0, 1, 99, 2}); // a bad and a partial triangle
  // Has enough positions and indices to pass a check on size alone, but its only triangle names
  // vertex 7 of 3.
  ifc::MeshGroup noneValid;
  noneValid.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  noneValid.indices = {0, 1, 7};
  ifc::MeshGroup tooSmall;
  tooSmall.positions = {{0, 0, 0}};
  tooSmall.indices = {0, 0};
  const struct {
    const char* name;
    ifc::MeshGroup group;
  } cases[] = {{"inward", inwardCube()}, {"outward", outward}, {"broken", broken},
               {"no valid triangle", noneValid}, {"too small", tooSmall}, {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh::ProductMesh mesh = ifc::buildProductMesh(c.group, {}, nullptr, ifc::MeshNormals::kLeftZero);
    // The cases are const and the call empties its argument, so each one works on a copy.
    ifc::MeshGroup given = c.group;
    // Fills the normals so that there is a third buffer to release; the values themselves play no
    // part in the comparison.
    given.normals.assign(given.positions.begin(), given.positions.end());
    given.transform.m[12] = 5.0;
    double times[2] = {-1, -1};
    const ifc::ProductPositions taken = ifc::takeProductPositions(std::move(given), times);
    // The two index containers differ in type, so the taken one is copied into an IndexBuffer to
    // be compared.
    EXPECT_EQ(mesh::IndexBuffer(taken.indices.begin(), taken.indices.end()), mesh.indices);
    ASSERT_EQ(taken.positions.size(), mesh.vertices.size());
    for (std::size_t i = 0; i < taken.positions.size(); ++i) EXPECT_EQ(taken.positions[i], mesh.vertices[i].position);
    EXPECT_EQ(taken.bounds, mesh.bounds);
    EXPECT_EQ(times[0] >= 0, !mesh.vertices.empty()) << "timed only when a mesh is built";
    // The sum is zero only if all three buffers gave back their memory, which clear() alone would
    // not do.
    EXPECT_EQ(given.positions.capacity() + given.normals.capacity() + given.indices.capacity(), 0u);
    EXPECT_EQ(given.transform.m[12], 5.0);
  }
}

TEST(BuildProductMesh, TooLittleGeometryGivesAnEmptyMeshAndNoTimes) {
  // There are enough positions here, but two indices make no triangle. The times keep their -1 and
  // the bounds stay invalid, so callers must check isValid() before using them.
  ifc::MeshGroup twoIndices;
  twoIndices.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  twoIndices.indices = {0, 1};
  double times[2] = {-1, -1};
  const mesh::ProductMesh mesh = ifc::buildProductMesh(twoIndices, {}, times);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_FALSE(mesh.bounds.isValid());
  EXPECT_EQ(times[0], -1);
  EXPECT_TRUE(ifc::buildProductMesh(ifc::MeshGroup{}, {}, nullptr).vertices.empty());
}

TEST(BuildProductMesh, CutsTheIndexListToValidTriangles) {
  ifc::MeshGroup g;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  g.indices = {0, 2, 1, 0, 1, 9, 0, 1, 3}; // the middle triangle names a missing vertex
  g.indices.push_back(2);                  // and a dangling seventh-style index
  const mesh::ProductMesh mesh = ifc::buildProductMesh(g, {}, nullptr);
  // Ten indices go in. The triangle with vertex 9 and the single index at the end are dropped,
  // which leaves two triangles.
  EXPECT_EQ(mesh.indices.size(), 6u);
  for (std::uint32_t i : mesh.indices) EXPECT_LT(i, mesh.vertices.size());
}

TEST(RecomputeMeshNormals, DegenerateTrianglesGiveUpNormals) {
  mesh::ProductMesh mesh;
  mesh.vertices.resize(3, mesh::MeshVertex{});
  // The three points lie on one line, so the cross product is zero and has no direction to
  // normalise. The vertices then fall back to +z instead of getting NaN.
  mesh.vertices[0].position = {0, 0, 0};
  mesh.vertices[1].position = {1, 1, 1};
  mesh.vertices[2].position = {2, 2, 2};
  mesh.indices = {0, 1, 2};
  ifc::recomputeMeshNormals(mesh);
  for (const mesh::MeshVertex& v : mesh.vertices) EXPECT_EQ(v.normal, (Vec3{0, 0, 1}));
}

TEST(SignedMeshVolume, SkipsOutOfRangeAndIncompleteTriangles) {
  ifc::MeshGroup cube = inwardCube();
  const mesh::ProductMesh base = ifc::buildProductMesh(cube, {}, nullptr);
  // The bad indices are added to a finished mesh, since buildProductMesh would cut them. Of 0 99 1
  // 2, the first three name a missing vertex and the 2 is left over, so the volume must not
  // change.
  mesh::ProductMesh broken = base;
  broken.indices.push_back(0);
  broken.indices.push_back(99);
  broken.indices.push_back(1);
  broken.indices.push_back(2);
  EXPECT_DOUBLE_EQ(ifc::signedMeshVolume(broken), ifc::signedMeshVolume(base));
}

} // namespace
