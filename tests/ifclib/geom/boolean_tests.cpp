// Booleans, clipping and opening cuts against volumes worked out by hand.

#include <chrono>
#include <cmath>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/solid.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

TopoDS_Shape box(Vec3 min, Vec3 max) {
  return makeBlock(max.x - min.x, max.y - min.y, max.z - min.z, Matrix4::translation(min));
}

TEST(Boolean, CutWallHasWallMinusOpeningVolume) {
  const TopoDS_Shape wall = box({0, 0, 0}, {5, 0.2, 3});
  // The opening passes through, overhanging both faces.
  const TopoDS_Shape opening = box({1, -0.1, 0.5}, {2, 0.3, 2.5});
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, wall, opening), MeshOptions{});
  expectWellFormed(mesh);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 3.0 - 1.0 * 0.2 * 2.0, 1e-9);
  expectBounds(mesh, {0, 0, 0}, {5, 0.2, 3}, 1e-9);
}

TEST(Boolean, FlushOpeningLeavesNoSkin) {
  // The opening's faces coincide with the wall's: the fuzzy value must still cut through.
  const TopoDS_Shape wall = box({0, 0, 0}, {5, 0.2, 3});
  const TopoDS_Shape opening = box({1, 0, 0.5}, {2, 0.2 + 1e-7, 2.5});
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, wall, opening), MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 2.6, 1e-6);
  EXPECT_TRUE(isClosedOriented(mesh));
}

TEST(Boolean, UnionAndIntersectionOfOverlappingBoxes) {
  const TopoDS_Shape a = box({0, 0, 0}, {1, 1, 1});
  const TopoDS_Shape b = box({0.5, 0, 0}, {1.5, 1, 1});
  const Mesh u = triangulate(booleanOp(BooleanOperation::Union, a, b), MeshOptions{});
  EXPECT_NEAR(meshVolume(u), 1.5, 1e-9);
  EXPECT_TRUE(isClosedOriented(u));
  const Mesh i = triangulate(booleanOp(BooleanOperation::Intersection, a, b), MeshOptions{});
  EXPECT_NEAR(meshVolume(i), 0.5, 1e-9);
  expectBounds(i, {0.5, 0, 0}, {1, 1, 1}, 1e-9);
}

TEST(Boolean, CutterEnclosingTheHostLeavesNothing) {
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, box({0, 0, 0}, {1, 1, 1}),
                                          box({-1, -1, -1}, {2, 2, 2})),
                                MeshOptions{});
  EXPECT_TRUE(mesh.empty());
}

TEST(CutAll, ThousandOpeningsInOneCut) {
  // 1000 openings 0.05 wide, 1 high, at 0.1 spacing through a 100 m wall; 20 more miss it.
  const TopoDS_Shape wall = box({0, 0, 0}, {100, 0.2, 3});
  std::vector<TopoDS_Shape> cutters;
  for (int i = 0; i < 1000; ++i) {
    const double x = 0.025 + 0.1 * i;
    cutters.push_back(box({x, -0.1, 1}, {x + 0.05, 0.3, 2}));
  }
  for (int i = 0; i < 20; ++i)
    cutters.push_back(box({200.0 + i, 0, 0}, {200.5 + i, 1, 1}));
  BooleanOptions options;
  options.maxThreads = 4;
  const auto start = std::chrono::steady_clock::now();
  const CutResult cut = cutAll(wall, cutters, options);
  const Mesh mesh = triangulate(cut.shape, MeshOptions{});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_EQ(cut.failedCutters, 0u);
  EXPECT_EQ(cut.skippedCutters, 20u);
  EXPECT_NEAR(meshVolume(mesh), 60.0 - 1000 * 0.05 * 0.2 * 1.0, 1e-6);
  EXPECT_TRUE(isClosedOriented(mesh));
}

TEST(CutAll, SlabsGiveTheSameShapeOnAnyThreadCount) {
  // 130 openings split the wall into three slabs; the slabs may be cut on several threads,
  // and the shape, down to its mesh's bytes, must not show how many.
  const TopoDS_Shape wall = box({0, 0, 0}, {13, 0.2, 3});
  std::vector<TopoDS_Shape> cutters;
  for (int i = 0; i < 130; ++i) {
    const double x = 0.025 + 0.1 * i;
    cutters.push_back(box({x, -0.1, 1}, {x + 0.05, 0.3, 2}));
  }
  BooleanOptions one;
  one.maxThreads = 1;
  const CutResult reference = cutAll(wall, cutters, one);
  const Mesh referenceMesh = triangulate(reference.shape, MeshOptions{});
  EXPECT_EQ(reference.failedCutters, 0u);
  EXPECT_NEAR(meshVolume(referenceMesh), 7.8 - 130 * 0.05 * 0.2 * 1.0, 1e-6);
  for (int threads : {3, 64}) {
    SCOPED_TRACE("maxThreads " + std::to_string(threads));
    BooleanOptions options;
    options.maxThreads = threads;
    const CutResult cut = cutAll(wall, cutters, options);
    EXPECT_EQ(cut.failedCutters, reference.failedCutters);
    EXPECT_EQ(cut.skippedCutters, reference.skippedCutters);
    const Mesh mesh = triangulate(cut.shape, MeshOptions{});
    EXPECT_EQ(mesh.vertices, referenceMesh.vertices);
    EXPECT_EQ(mesh.faces, referenceMesh.faces);
  }
}

TEST(CutAll, OverlappingChainOfCuttersWithoutGaps) {
  // 80 cutters 0.15 wide at 0.1 spacing overlap their neighbours: no gap to split at.
  const TopoDS_Shape wall = box({0, 0, 0}, {20, 0.2, 3});
  std::vector<TopoDS_Shape> cutters;
  for (int i = 0; i < 80; ++i) {
    const double x = 0.025 + 0.1 * i;
    cutters.push_back(box({x, -0.1, 1}, {x + 0.15, 0.3, 2}));
  }
  const CutResult cut = cutAll(wall, cutters);
  EXPECT_EQ(cut.failedCutters, 0u);
  const Mesh mesh = triangulate(cut.shape, MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 12.0 - (7.9 + 0.15) * 0.2, 1e-6);
  EXPECT_TRUE(isClosedOriented(mesh));
}

TEST(CutAll, NoOverlappingCutterReturnsTheHostItself) {
  const TopoDS_Shape wall = box({0, 0, 0}, {1, 1, 1});
  const CutResult cut = cutAll(wall, {box({5, 5, 5}, {6, 6, 6})});
  EXPECT_TRUE(cut.shape.IsSame(wall));
  EXPECT_EQ(cut.skippedCutters, 1u);
}

TEST(HalfSpace, AgreementFlagChoosesTheMaterialSide) {
  const TopoDS_Shape cube = box({0, 0, 0}, {1, 1, 1});
  const Bounds extent = shapeBounds(cube);
  const Plane plane{{0, 0, 0.5}, {0, 0, 1}};
  // Agreement: the normal points away from the half space's material, which lies below.
  const Mesh clippedBelow =
      triangulate(booleanOp(BooleanOperation::Difference, cube, halfSpaceSolid(plane, true, extent)), MeshOptions{});
  EXPECT_NEAR(meshVolume(clippedBelow), 0.5, 1e-9);
  expectBounds(clippedBelow, {0, 0, 0.5}, {1, 1, 1}, 1e-9);
  const Mesh clippedAbove =
      triangulate(booleanOp(BooleanOperation::Difference, cube, halfSpaceSolid(plane, false, extent)), MeshOptions{});
  expectBounds(clippedAbove, {0, 0, 0}, {1, 1, 0.5}, 1e-9);
}

TEST(HalfSpace, ObliquePlaneThroughTheCentreHalvesTheCube) {
  const TopoDS_Shape cube = box({0, 0, 0}, {1, 1, 1});
  const TopoDS_Shape cutter = halfSpaceSolid(Plane{{0.5, 0.5, 0.5}, {1, 0, 1}}, false, shapeBounds(cube));
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, cube, cutter), MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 0.5, 1e-9);
  EXPECT_TRUE(isClosedOriented(mesh));
}

TEST(HalfSpace, FarFromTheOriginKeepsPrecision) {
  const Vec3 o{2.5e6, 1.2e6, 300};
  const TopoDS_Shape cube = box(o, o + Vec3{1, 1, 1});
  const TopoDS_Shape cutter = halfSpaceSolid(Plane{o + Vec3{0, 0, 0.25}, {0, 0, 1}}, false, shapeBounds(cube));
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, cube, cutter), MeshOptions{});
  expectBounds(mesh, o, o + Vec3{1, 1, 0.25}, 1e-6);
}

TEST(HalfSpace, PolygonalBoundaryLimitsTheCut) {
  // Material above z = 0.5 inside the unit square of the boundary: one quarter of the top layer.
  const TopoDS_Shape slab = box({0, 0, 0}, {2, 2, 1});
  const Curve boundary = polylineCurve(std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true);
  const TopoDS_Shape cutter =
      polygonalBoundedHalfSpace(Plane{{0, 0, 0.5}, {0, 0, 1}}, false, Matrix4::identity(), boundary, shapeBounds(slab));
  const Mesh mesh = triangulate(booleanOp(BooleanOperation::Difference, slab, cutter), MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 4.0 - 0.5, 1e-9);
  EXPECT_TRUE(isClosedOriented(mesh));
}

} // namespace
