// Swept disks (reinforcing bars) must lie around their directrix; profile sweeps keep their
// reference direction.

#include <chrono>
#include <cmath>
#include <numbers>

#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"
#include "ifclib/geom/kernel/sweep.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

MeshOptions barOptions() {
  MeshOptions options;
  options.linearDeflection = 0.001;
  options.angularDeflection = 0.5;
  return options;
}

Mesh barMesh(const TopoDS_Shape& s) { return triangulate(s, barOptions()); }

// The loader's check on reinforcement: the mean vertex distance from the directrix is the radius
// within 5 %, and no vertex strays outside the bar (arcs are followed to 1 % of the radius).
void expectAroundDirectrix(const Mesh& mesh, const std::vector<Vec3>& directrix, double radius) {
  expectWellFormed(mesh);
  EXPECT_NEAR(meanDistanceToPolyline(mesh, directrix), radius, radius * 0.05);
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i)
    ASSERT_LE(distanceToPolyline(mesh.vertex(i), directrix), radius * 1.01) << "vertex " << i;
}

// Every vertex exactly at the radius: the direct tube mesher's stronger promise.
void expectOnTheSurface(const Mesh& mesh, const std::vector<Vec3>& directrix, double radius) {
  expectWellFormed(mesh);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_GT(meshVolume(mesh), 0.0);
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i)
    ASSERT_NEAR(distanceToPolyline(mesh.vertex(i), directrix), radius, radius * 1e-6) << "vertex " << i;
}

// A stirrup-like bar: right angles, a 170 degree hook, a segment shorter than the radius and an
// oblique end.
const std::vector<Vec3> kStirrup{{0, 0, 0},        {0.5, 0, 0},       {0.5, 0.4, 0},      {0.5, 0.4, 0.3},
                                 {0.5, 0.45, 0.0}, {0.0, 0.45, 0.0}, {0.0, 0.1, 0.0},    {0.0, 0.1, 0.004},
                                 {0.1, 0.2, 0.05}};

TEST(SweptDisk, StraightBarIsACylinderOfTheRadius) {
  const std::vector<Vec3> line{{0, 0, 0}, {0, 0, 2}};
  const TopoDS_Shape bar = makeSweptDisk(polylineCurve(line), 0.01);
  EXPECT_NEAR(shapeVolume(bar), kPi * 1e-4 * 2, 1e-12);
  expectAroundDirectrix(barMesh(bar), line, 0.01);
  const Mesh direct = meshSweptDisk(polylineCurve(line), 0.01, 0.0, barOptions());
  expectOnTheSurface(direct, line, 0.01);
  // An inscribed polygon of the mesh's side count, times the length.
  const double sides = static_cast<double>(direct.vertexCount() / 2);
  EXPECT_NEAR(meshVolume(direct), 0.5 * sides * std::sin(2 * kPi / sides) * 1e-4 * 2, 1e-12);
}

TEST(SweptDisk, SharpBendsStayAroundThePolyline) {
  const auto start = std::chrono::steady_clock::now();
  const Mesh direct = meshSweptDisk(polylineCurve(kStirrup), 0.006, 0.0, barOptions());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  expectAroundDirectrix(direct, kStirrup, 0.006);
  EXPECT_TRUE(isClosedOriented(direct));
  // The solid for booleans: pieces and joint balls, all within the bar.
  const Mesh pieces = barMesh(makeSweptDisk(polylineCurve(kStirrup), 0.006));
  expectWellFormed(pieces);
  for (std::size_t i = 0; i < pieces.vertexCount(); ++i)
    ASSERT_LE(distanceToPolyline(pieces.vertex(i), kStirrup), 0.006 * 1.001);
}

TEST(SweptDisk, RightAngleBendPutsEveryVertexOnTheSurface) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0.2, 0.3, 1.4}};
  expectOnTheSurface(meshSweptDisk(polylineCurve(pts), 0.02, 0.0, barOptions()), pts, 0.02);
}

TEST(SweptDisk, BendsWrittenAsPolylinesTakeOneMitredRingPerJoint) {
  // Legs and a quarter bend of radius 0.05 written as 8 degree chords, as exporters write bends.
  std::vector<Vec3> pts{{-1, 0, 0}};
  for (int k = 0; k <= 11; ++k) {
    const double t = kPi / 2 * k / 11.0;
    pts.push_back({0.05 * std::sin(t), 0.05 - 0.05 * std::cos(t), 0});
  }
  pts.push_back({0.05, 1, 0});
  const double r = 0.008;
  const Mesh mesh = meshSweptDisk(polylineCurve(pts), r, 0.0, barOptions());
  const Mesh straight = meshSweptDisk(polylineCurve(std::vector<Vec3>{{0, 0, 0}, {0, 0, 1}}), r, 0.0, barOptions());
  const std::size_t sides = straight.vertexCount() / 2;
  EXPECT_EQ(mesh.vertexCount(), sides * pts.size());
  expectWellFormed(mesh);
  EXPECT_TRUE(isClosedOriented(mesh));
  // Inside the bend on the segments' cylinders, outside it at most 1 % beyond.
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    const double d = distanceToPolyline(mesh.vertex(i), pts);
    ASSERT_GE(d, r * (1 - 1e-9)) << "vertex " << i;
    ASSERT_LE(d, r * 1.01) << "vertex " << i;
  }
  // Joints closer together than their mitres reach are turned about instead, and stay closed.
  std::vector<Vec3> tight{{-1, 0, 0}};
  for (int k = 0; k <= 11; ++k) {
    const double t = kPi / 2 * k / 11.0;
    tight.push_back({0.004 * std::sin(t), 0.004 - 0.004 * std::cos(t), 0});
  }
  tight.push_back({0.004, 1, 0});
  const Mesh folded = meshSweptDisk(polylineCurve(tight), r, 0.0, barOptions());
  EXPECT_GT(folded.vertexCount(), sides * tight.size());
  EXPECT_TRUE(isClosedOriented(folded));
}

TEST(SweptDisk, BentBarWithArcsFollowsTheArcs) {
  // Leg, 90 degree bend of radius 0.05 about +Z, leg: the usual composite rebar directrix.
  Curve directrix;
  directrix.segments.push_back(LineSegment{{0, 0, 0}, {1, 0, 0}});
  directrix.segments.push_back(
      CircularArc{Matrix4::translation({1, 0.05, 0}), 0.05, -kPi / 2, 0.0, true});
  directrix.segments.push_back(LineSegment{{1.05, 0.05, 0}, {1.05, 1, 0}});
  const std::vector<Vec3> centreline = sampleCurve(directrix, 1e-7, 1e-3);
  const TopoDS_Shape bar = makeSweptDisk(directrix, 0.008);
  // Pappus for the bend: the union of the three pieces is exact.
  const double area = kPi * 0.008 * 0.008;
  EXPECT_NEAR(shapeVolume(bar), area * (1.0 + 0.95 + kPi / 2 * 0.05), area * 1e-6);
  expectAroundDirectrix(barMesh(bar), centreline, 0.008);
  const Mesh direct = meshSweptDisk(directrix, 0.008, 0.0, barOptions());
  expectAroundDirectrix(direct, centreline, 0.008);
  EXPECT_TRUE(isClosedOriented(direct));
}

// A file whose length unit is wrong gives bars metres or kilometres wide. The mesher's deflection
// cannot be kept around such a disk with the most sides it takes, so it is not kept along it
// either: the bar takes as many triangles at any scale beyond that, not millions more.
TEST(SweptDisk, BarsTooWideForTheDeflectionTakeTheSameTrianglesAtAnyScale) {
  const auto bentBar = [](double scale) {
    Curve directrix;
    directrix.segments.push_back(LineSegment{{0, 0, 0}, {scale, 0, 0}});
    directrix.segments.push_back(
        CircularArc{Matrix4::translation({scale, 0.05 * scale, 0}), 0.05 * scale, -kPi / 2, 0.0, true});
    directrix.segments.push_back(LineSegment{{1.05 * scale, 0.05 * scale, 0}, {1.05 * scale, scale, 0}});
    return directrix;
  };
  const Mesh metres = meshSweptDisk(bentBar(1e3), 8.0, 0.0, barOptions());
  const Mesh kilometres = meshSweptDisk(bentBar(1e6), 8000.0, 0.0, barOptions());
  EXPECT_EQ(kilometres.faces.size(), metres.faces.size());
  EXPECT_LT(metres.faces.size() / 3, std::size_t{20000});
  expectAroundDirectrix(kilometres, sampleCurve(bentBar(1e6), 1e-3, 1e-3), 8000.0);
  // A true bar keeps the accuracy it had: its bend followed to 1 % of its radius.
  const Mesh bar = meshSweptDisk(bentBar(1.0), 0.008, 0.0, barOptions());
  expectAroundDirectrix(bar, sampleCurve(bentBar(1.0), 1e-7, 1e-3), 0.008);
}

// Sampling to a deviation: an arc kilometres wide asked to a micrometre takes a bounded number
// of points, all on the arc; a bar's bend is followed to its deviation as before.
TEST(SampleCurve, ArcsTakeAtMostAPointPerMilliradian) {
  const Curve wide{{CircularArc{Matrix4::translation({0, 0, 0}), 1e6, 0.0, 2 * kPi, true}}};
  const std::vector<Vec3> points = sampleCurve(wide, 1e-6, 0.5);
  EXPECT_LE(points.size(), std::size_t{6285});
  for (const Vec3& p : points) ASSERT_NEAR(length(p), 1e6, 1e-3);
  const Curve bend{{CircularArc{Matrix4::translation({0, 0, 0}), 0.05, 0.0, kPi / 2, true}}};
  const double step = 2.0 * std::acos(1.0 - 5e-4 / 0.05);
  EXPECT_EQ(sampleCurve(bend, 5e-4, 0.5).size(), static_cast<std::size_t>(std::ceil(kPi / 2 / step)) + 1);
}

TEST(SweptDisk, ThreePointArcsAndClockwiseArcs) {
  Curve directrix;
  directrix.segments.push_back(ArcThroughPoints{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  directrix.segments.push_back(CircularArc{Matrix4::translation({3, 0, 0}), 1.0, kPi, 0.0, false});
  const std::vector<Vec3> centreline = sampleCurve(directrix, 1e-7, 1e-3);
  expectAroundDirectrix(barMesh(makeSweptDisk(directrix, 0.02)), centreline, 0.02);
  expectAroundDirectrix(meshSweptDisk(directrix, 0.02, 0.0, barOptions()), centreline, 0.02);
  const Bounds b = meshBounds(meshSweptDisk(directrix, 0.02, 0.0, barOptions()));
  EXPECT_NEAR(b.max.y, 1.02, 1e-3);
  EXPECT_NEAR(b.min.x, -0.02, 1e-3);
  EXPECT_NEAR(b.max.x, 4.02, 1e-3);
}

TEST(SweptDisk, ExactReversalStaysWithinTheBar) {
  // Back along the same line: degenerate, but still a bounded mesh around the directrix.
  const std::vector<Vec3> pts{{0, 0, 0}, {0, 0, 1}, {0, 0, 0.5}};
  const Mesh mesh = meshSweptDisk(polylineCurve(pts), 0.01, 0.0, barOptions());
  expectWellFormed(mesh);
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i)
    ASSERT_LE(distanceToPolyline(mesh.vertex(i), pts), 0.01 * 1.001);
}

TEST(SweptDisk, HollowTubeHasTheRingVolume) {
  const std::vector<Vec3> line{{0, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const TopoDS_Shape pipe = makeSweptDisk(polylineCurve(line), 0.05, 0.04);
  // Two tube pieces and a hollow ball at the joint; the tubes alone are the lower bound.
  const double ring = kPi * (0.05 * 0.05 - 0.04 * 0.04);
  const double tubes = ring * (std::sqrt(2.0) + 1.0);
  const double v = shapeVolume(pipe);
  EXPECT_GT(v, tubes * (1 - 1e-9));
  EXPECT_LT(v, tubes + 4.0 / 3.0 * kPi * (0.05 * 0.05 * 0.05 - 0.04 * 0.04 * 0.04) + 1e-12);
  expectWellFormed(barMesh(pipe));
  const Mesh direct = meshSweptDisk(polylineCurve(line), 0.05, 0.04, barOptions());
  expectWellFormed(direct);
  EXPECT_TRUE(isClosedOriented(direct));
  EXPECT_NEAR(meshVolume(direct), tubes, tubes * 0.05);
  for (std::size_t i = 0; i < direct.vertexCount(); ++i) {
    const double d = distanceToPolyline(direct.vertex(i), line);
    ASSERT_TRUE(std::abs(d - 0.05) < 1e-7 || std::abs(d - 0.04) < 1e-7) << "vertex " << i << " at " << d;
  }
}

TEST(SweptDisk, LongBarsWithManyBendsAreFast) {
  // A spiral of 2000 short segments with 3 degree bends: no hang, linear cost.
  std::vector<Vec3> helix;
  for (int i = 0; i <= 2000; ++i) {
    const double t = i * 0.05;
    helix.push_back({std::cos(t), std::sin(t), 0.01 * t});
  }
  const auto start = std::chrono::steady_clock::now();
  const Mesh mesh = meshSweptDisk(polylineCurve(helix), 0.01, 0.0, barOptions());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meanDistanceToPolyline(mesh, helix), 0.01, 0.0005);
}

TEST(SweptDisk, DegenerateInputIsAGeometryError) {
  EXPECT_THROW((void)makeSweptDisk(polylineCurve(std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}}), 0.01), GeometryError);
  EXPECT_THROW((void)makeSweptDisk(polylineCurve(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}), 0.0), GeometryError);
  EXPECT_THROW((void)meshSweptDisk(Curve{}, 0.01, 0.0, MeshOptions{}), GeometryError);
  EXPECT_THROW((void)meshSweptDisk(polylineCurve(std::vector<Vec3>{{0, 0, 0}, {1e-9, 0, 0}}), 0.01, 0.0, MeshOptions{}),
               GeometryError);
}

TEST(TrimPolyline, ParametersCountSegments) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const Curve middle = trimPolyline(pts, 0.5, 2.5);
  ASSERT_EQ(middle.segments.size(), 3u);
  EXPECT_EQ(segmentStart(middle.segments.front()), (Vec3{0.5, 0, 0}));
  EXPECT_EQ(segmentEnd(middle.segments.back()), (Vec3{1, 1, 0.5}));
  // End parameter 1 on a multi-segment polyline: the exporter meant the whole bar.
  const Curve whole = trimPolyline(pts, 0.0, 1.0);
  ASSERT_EQ(whole.segments.size(), 3u);
  EXPECT_EQ(segmentEnd(whole.segments.back()), (Vec3{1, 1, 1}));
  // On a single segment, 1 is its end.
  const Curve single = trimPolyline({{0, 0, 0}, {4, 0, 0}}, 0.0, 1.0);
  ASSERT_EQ(single.segments.size(), 1u);
  EXPECT_EQ(segmentEnd(single.segments.back()), (Vec3{4, 0, 0}));
}

// A bar's directrix as a composite curve writes it: a polyline segment (range 1), a quarter
// circle in degrees (range 90) and a trimmed line of direction magnitude 1 (range 2, its length).
std::vector<ParameterisedSegment> compositeBar() {
  Matrix4 centre = Matrix4::identity();
  centre.m[12] = 2.0;
  centre.m[13] = 1.0;
  return {{LineSegment{{0, 0, 0}, {2, 0, 0}}, 1.0},
          {CircularArc{centre, 1.0, -kPi / 2, 0.0, true}, 90.0},
          {LineSegment{{3, 1, 0}, {3, 3, 0}}, 2.0}};
}

struct ParameterTrimCase {
  const char* name;
  double start, end;
  Vec3 first, last;
  std::size_t segments;
};

TEST(TrimByParameter, ConcatenatesTheSegmentsRanges) {
  const double h = std::sqrt(0.5);
  const ParameterTrimCase cases[] = {
      {"the sum of the ranges is the whole bar", 0.0, 93.0, {0, 0, 0}, {3, 3, 0}, 3},
      {"inside a polyline segment and an arc", 0.5, 46.0, {1, 0, 0}, {2 + h, 1 - h, 0}, 2},
      {"bounds in reverse order", 92.0, 0.5, {1, 0, 0}, {3, 2, 0}, 3},
      {"beyond the end is clamped", 0.0, 200.0, {0, 0, 0}, {3, 3, 0}, 3},
      {"an empty range keeps the whole bar", 5.0, 5.0, {0, 0, 0}, {3, 3, 0}, 3},
      {"the arc alone", 1.0, 91.0, {2, 0, 0}, {3, 1, 0}, 1},
  };
  for (const ParameterTrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Curve t = trimByParameter(compositeBar(), c.start, c.end);
    ASSERT_EQ(t.segments.size(), c.segments);
    EXPECT_LT(length(segmentStart(t.segments.front()) - c.first), 1e-12);
    EXPECT_LT(length(segmentEnd(t.segments.back()) - c.last), 1e-12);
  }
}

TEST(TrimByParameter, ClockwiseArcsAndRepeatedPoints) {
  // A clockwise quarter from (1, 0) to (0, -1); its second half starts at -45 degrees.
  const std::vector<ParameterisedSegment> cw{{LineSegment{{1, 1, 0}, {1, 1, 0}}, 1.0},
                                             {CircularArc{Matrix4::identity(), 1.0, 0.0, -kPi / 2, false}, 90.0}};
  const Curve t = trimByParameter(cw, 46.0, 91.0);
  ASSERT_EQ(t.segments.size(), 1u);
  const double h = std::sqrt(0.5);
  EXPECT_LT(length(segmentStart(t.segments.front()) - Vec3{h, -h, 0}), 1e-12);
  EXPECT_LT(length(segmentEnd(t.segments.front()) - Vec3{0, -1, 0}), 1e-12);
  // The repeated point spans a parameter unit but yields no segment.
  EXPECT_EQ(trimByParameter(cw, 0.0, 91.0).segments.size(), 1u);
}

TEST(ProfileSweep, FixedReferenceKeepsTheProfileXAxis) {
  // The profile's X axis (0.2 wide) follows the reference (world Z) along a line in X.
  const TopoDS_Face profile = makeProfileFace(Profile{RectangleProfile{0.2, 0.1}, Matrix4::identity()});
  const TopoDS_Shape solid =
      sweepProfile(profile, polylineCurve(std::vector<Vec3>{{0, 0, 0}, {5, 0, 0}}), {0, 0, 1});
  EXPECT_NEAR(shapeVolume(solid), 0.02 * 5, 1e-9);
  const Mesh mesh = triangulate(solid, MeshOptions{});
  EXPECT_TRUE(isClosedOriented(mesh));
  expectBounds(mesh, {0, -0.05, -0.1}, {5, 0.05, 0.1}, 1e-7);
}

TEST(ProfileSweep, MitredCornerKeepsAreaTimesCentreline) {
  const TopoDS_Face profile = makeProfileFace(Profile{CircleProfile{0.05}, Matrix4::identity()});
  const TopoDS_Shape solid =
      sweepProfile(profile, polylineCurve(std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}), {0, 0, 1},
                   Matrix4::translation({0, 0, 10}));
  EXPECT_NEAR(shapeVolume(solid), kPi * 0.0025 * 4, kPi * 0.0025 * 4 * 1e-3);
  const Mesh mesh = fineMesh(solid);
  expectBounds(mesh, {-1e-9, -0.05, 9.95}, {2.05, 2.0, 10.05}, 1e-3);
}

} // namespace

namespace {

// Filleting a polyline: each corner becomes an arc tangent to both lines, corners that cannot
// turn are passed through, and lines too short for the radius bend tighter.
TEST(FilletCorners, RoundsEveryCornerThatTurns) {
  struct Case {
    const char* what;
    std::vector<Vec3> points;
    double radius;
    std::size_t arcs;
    Vec3 end;  // the curve still ends at the polyline's last point
  };
  const Case cases[] = {
      {"right angle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.2, 1, {1, 1, 0}},
      {"two corners out of plane", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, 0.2, 2, {1, 1, 1}},
      {"a point on a straight line", {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.2, 1, {1, 1, 0}},
      {"a reversal", {{0, 0, 0}, {1, 0, 0}, {0.5, 0, 0}}, 0.2, 0, {0.5, 0, 0}},
      {"no radius", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.0, 0, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Curve out = filletCorners(polylineCurve(c.points), c.radius);
    std::size_t arcs = 0;
    for (std::size_t i = 0; i < out.segments.size(); ++i) {
      arcs += std::holds_alternative<ArcThroughPoints>(out.segments[i]) ? 1 : 0;
      if (i > 0) {
        EXPECT_LT(length(segmentStart(out.segments[i]) - segmentEnd(out.segments[i - 1])), 1e-12)
            << "gap before " << i;
      }
    }
    EXPECT_EQ(arcs, c.arcs);
    EXPECT_LT(length(segmentStart(out.segments.front()) - c.points.front()), 1e-12);
    EXPECT_LT(length(segmentEnd(out.segments.back()) - c.end), 1e-12);
  }
  // A repeated corner point keeps its corner (it is not cut across to the next point).
  const Curve repeated = filletCorners(
      Curve{{LineSegment{{0, 0, 0}, {1, 0, 0}}, LineSegment{{1, 0, 0}, {1, 0, 0}}, LineSegment{{1, 0, 0}, {1, 1, 0}}}},
      0.2);
  const std::vector<Vec3> samples = sampleCurve(repeated, 1e-4);
  double nearest = 1e300;
  for (const Vec3& p : samples)
    nearest = std::min(nearest, length(p - Vec3{1, 0, 0}));
  EXPECT_LT(nearest, 1e-12);
  // Lines of 0.1 m cannot hold a 1 m fillet: the arc takes half of each, 0.05 m from the corner.
  const Curve tight = filletCorners(polylineCurve({{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}}), 1.0);
  ASSERT_EQ(tight.segments.size(), 3u);
  EXPECT_LT(length(segmentStart(tight.segments[1]) - Vec3{0.05, 0, 0}), 1e-12);
  EXPECT_LT(length(segmentEnd(tight.segments[1]) - Vec3{0.1, 0.05, 0}), 1e-12);
}

} // namespace
