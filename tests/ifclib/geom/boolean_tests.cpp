// Booleans, clipping and opening cuts against volumes worked out by hand.

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/profile.h"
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
  // What this pins is the slabs' result, not the processor's speed: the cut runs unbounded.
  options.workBound = 0.0;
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

// A bound far below what the cut costs (a billionth of the usual one) breaks every boolean off:
// the operation fails with the bound's reason, and a cut keeps its host whole, counts every
// overlapping cutter as failed and makes no further attempt; with many cutters the split into
// slabs is bounded the same way. Without a bound the same cut goes through.
TEST(WorkBound, AnOperationPastItsBoundFailsAndLeavesTheHostUncut) {
  const TopoDS_Shape wall = box({0, 0, 0}, {5, 0.2, 3});
  const TopoDS_Shape opening = box({1, -0.1, 0.5}, {2, 0.3, 2.5});
  BooleanOptions tight;
  tight.workBound = 1e-9;
  try {
    (void)booleanOp(BooleanOperation::Difference, wall, opening, tight);
    ADD_FAILURE() << "no WorkBoundExceeded";
  } catch (const WorkBoundExceeded& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(kWorkBoundReason)) << e.what();
  }
  struct Case {
    const char* name;
    std::vector<TopoDS_Shape> cutters;
  };
  std::vector<TopoDS_Shape> many;
  for (int i = 0; i < 130; ++i)
    many.push_back(box({0.02 + 0.035 * i, -0.1, 1}, {0.04 + 0.035 * i, 0.3, 2}));
  for (const Case& c : {Case{"one opening", {opening}}, Case{"slabs", many}}) {
    SCOPED_TRACE(c.name);
    const CutResult cut = cutAll(wall, c.cutters, tight);
    EXPECT_TRUE(cut.workBoundReached);
    EXPECT_EQ(cut.failedCutters, c.cutters.size());
    EXPECT_TRUE(cut.firstFailure.starts_with(kWorkBoundReason)) << cut.firstFailure;
    EXPECT_NEAR(shapeVolume(cut.shape), 5 * 0.2 * 3, 1e-9);
    BooleanOptions unbounded;
    unbounded.workBound = 0.0;
    const CutResult whole = cutAll(wall, c.cutters, unbounded);
    EXPECT_FALSE(whole.workBoundReached);
    EXPECT_EQ(whole.failedCutters, 0u);
  }
  // A spent budget fails the next boolean at once, whatever its own size.
  WorkBudget spent(10);
  spent.exhaust();
  BooleanOptions drawing;
  drawing.budget = &spent;
  EXPECT_THROW((void)booleanOp(BooleanOperation::Union, wall, opening, drawing), WorkBoundExceeded);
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
  one.workBound = 0.0; // the shape on any thread count, whatever the processor's speed
  const CutResult reference = cutAll(wall, cutters, one);
  const Mesh referenceMesh = triangulate(reference.shape, MeshOptions{});
  EXPECT_EQ(reference.failedCutters, 0u);
  EXPECT_NEAR(meshVolume(referenceMesh), 7.8 - 130 * 0.05 * 0.2 * 1.0, 1e-6);
  for (int threads : {3, 64}) {
    SCOPED_TRACE("maxThreads " + std::to_string(threads));
    BooleanOptions options;
    options.maxThreads = threads;
    options.workBound = 0.0;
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
  // One boolean of 80 overlapping cutters costs about 2.7 ms of CPU time a face, near its work
  // bound on a loaded machine: what this pins is the result, so it runs unbounded.
  BooleanOptions unbounded;
  unbounded.workBound = 0.0;
  const CutResult cut = cutAll(wall, cutters, unbounded);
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

// A 9.87 m wall layer (0.16 x 0.55 m section, run along X) whose inner face leans by 2.5
// micrometres over its height, as exporters write it, crossing y = 0 just below its top, and a
// window's reveal pieces: one through the layer with its face on y = 0, one that only touches the
// layer from outside. At the default fuzzy value the two faces count as coincident in places only,
// and OpenCASCADE returned the layer with tolerances of metres and the wrong volume.
TEST(CutAll, CutterFaceNearlyOnALeaningHostFaceCutsOnlyTheOpening) {
  Profile section;
  const std::vector<Vec2> corners{{1.8e-8, 0.55}, {-2.5e-6, 0}, {0.16, 0}, {0.16, 0.55}};
  section.shape = ArbitraryProfile{polylineCurve(corners, true), {}};
  const TopoDS_Shape layer =
      extrude(makeProfileFace(section), {0, 0, 1}, 9.87, Matrix4::placement({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  const TopoDS_Shape through = box({6.59, 0, 0.03}, {9.01, 0.58, 2.52});
  const TopoDS_Shape outside = box({6.55, -0.66, 0}, {9.05, 0, 2.52});
  const double layerVolume = 9.87 * (0.16 * 0.55 + 0.55 * (2.5e-6 - 1.8e-8) / 2);
  const double removed = 2.42 * 0.16 * 0.52;
  struct Case {
    const char* name;
    std::vector<TopoDS_Shape> cutters;
  };
  for (const Case& c : {Case{"through piece", {through}}, Case{"both pieces", {outside, through}}}) {
    SCOPED_TRACE(c.name);
    const CutResult cut = cutAll(layer, c.cutters);
    EXPECT_EQ(cut.failedCutters, 0u);
    const Mesh mesh = triangulate(cut.shape, MeshOptions{});
    EXPECT_NEAR(meshVolume(mesh), layerVolume - removed, 1e-5);
    EXPECT_TRUE(isClosedOriented(mesh));
    expectBounds(mesh, {0, -2.5e-6, 0}, {9.87, 0.16, 0.55}, 1e-5);
  }
}

TEST(PlausibleCut, RejectsWhatNoCutOfTheseCuttersLeaves) {
  const TopoDS_Shape wall = box({0, 0, 0}, {4, 0.2, 3});
  const TopoDS_Shape opening = box({1, -0.1, 0.5}, {2, 0.3, 2.5});
  const TopoDS_Shape cut = booleanOp(BooleanOperation::Difference, wall, opening);
  BRepAlgoAPI_Fuse fuse(wall, opening);
  // The right result with one vertex made 0.5 m tolerant, as a boolean gone wrong leaves it.
  const TopoDS_Shape tolerant = BRepBuilderAPI_Copy(cut).Shape();
  BRep_Builder().UpdateVertex(TopoDS::Vertex(TopExp_Explorer(tolerant, TopAbs_VERTEX).Current()), 0.5);
  TopoDS_Compound empty;
  BRep_Builder().MakeCompound(empty);
  struct Case {
    const char* name;
    TopoDS_Shape result;
    std::vector<TopoDS_Shape> cutters;
    bool plausible;
  };
  const Case cases[] = {
      {"the cut", cut, {opening}, true},
      {"empty inside an enclosing cutter", empty, {box({-1, -1, -1}, {5, 1, 4})}, true},
      {"a sliver inside the opening", box({1.5, 0, 0.5}, {1.6, 0.2, 0.6}), {opening}, false},
      {"a sliver elsewhere", box({0, 0, 0}, {4, 0.2, 1e-3}), {opening}, false},
      {"grown past the host", fuse.Shape(), {opening}, false},
      {"more removed than the opening holds",
       booleanOp(BooleanOperation::Difference, wall, box({1, -0.1, 0.2}, {3, 0.3, 2.8})), {opening}, false},
      {"empty", empty, {opening}, false},
      {"tolerances of half a metre", tolerant, {opening}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plausibleCut(wall, c.cutters, c.result), c.plausible);
  }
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
