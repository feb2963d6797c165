// Infrastructure geometry: alignment curves, linear placements and the solids along them, on the
// hand-written tests/fixtures/geom/alignment.ifc, sectioned-solids.ifc and linear-placement.ifc
// (values worked by hand in the comments) and on the Civil 3D alignment sample.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/warnings.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;
using ifclib::geom::detail::readAlignmentCurve;

double distanceBetween(const ifclib::geom::kernel::Vec3& a, const ifclib::geom::kernel::Vec3& b) {
  return ifclib::geom::kernel::length(a - b);
}

// The clothoid x = int cos(t^2 / 2A^2), y = sign(A) int sin(t^2 / 2A^2) from 0 to s by its
// power series (independent of the quadrature the library integrates the heading with).
struct PlanarFrame {
  double x = 0.0, y = 0.0, heading = 0.0;
};
PlanarFrame clothoidSeries(double a, double s) {
  const double c = 1.0 / (2.0 * a * a);
  double x = 0.0, y = 0.0, fact = 1.0;  // fact = m!
  for (int m = 0; m < 30; ++m) {
    if (m > 0)
      fact *= m;
    const double term = std::pow(c, m) * std::pow(s, 2 * m + 1) / ((2 * m + 1) * fact);
    const int phase = m % 4;  // i^m: 1, i, -1, -i
    if (phase == 0) x += term;
    if (phase == 1) y += term;
    if (phase == 2) x -= term;
    if (phase == 3) y -= term;
  }
  return {x, std::copysign(1.0, a) * y, std::copysign(1.0, a) * c * s * s};
}
// b expressed in the frame of a (both planar frames in the same coordinates).
PlanarFrame relative(const PlanarFrame& a, const PlanarFrame& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, c = std::cos(a.heading), s = std::sin(a.heading);
  return {c * dx + s * dy, -s * dx + c * dy, b.heading - a.heading};
}
PlanarFrame turned(PlanarFrame f) {
  f.heading += kPi;
  return f;
}

TEST(AlignmentCurves, ClothoidSegmentsEndWhereTheSeriesSays) {
  const auto file = openFixture("alignment.ifc");
  struct Case {
    std::int32_t curve;
    double a, start, length;
  };
  const Case cases[] = {
      {146, 100.0, 0.0, 50.0},   // heading 50^2 / (2 * 100^2) = 0.125 rad at the end
      {148, -100.0, 0.0, 50.0},  // the mirror image
      {150, 100.0, 20.0, 30.0},  // from s = 20 to s = 50, moved to start at the placement
      {152, 100.0, 50.0, -50.0}, // from s = 50 back to s = 0
  };
  const PlanarFrame placement{10.0, 5.0, 0.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    const auto curve = readAlignmentCurve(file->byId(c.curve), 1.0);
    ASSERT_NEAR(curve->length(), std::abs(c.length), 1e-12);
    PlanarFrame from = clothoidSeries(c.a, c.start), to = clothoidSeries(c.a, c.start + c.length);
    if (c.length < 0.0) {
      from = turned(from);
      to = turned(to);
    }
    const PlanarFrame local = relative(from, to);
    const double cp = std::cos(placement.heading), sp = std::sin(placement.heading);
    const double ex = placement.x + cp * local.x - sp * local.y;
    const double ey = placement.y + sp * local.x + cp * local.y;
    const double eh = placement.heading + local.heading;
    const auto end = curve->frameAt(curve->length());
    EXPECT_NEAR(end.point.x, ex, 1e-7);
    EXPECT_NEAR(end.point.y, ey, 1e-7);
    EXPECT_NEAR(std::atan2(end.tangent.y, end.tangent.x), eh, 1e-9);
    const auto start = curve->frameAt(0.0);
    EXPECT_NEAR(start.point.x, 10.0, 1e-9);
    EXPECT_NEAR(start.point.y, 5.0, 1e-9);
    EXPECT_NEAR(std::atan2(start.tangent.y, start.tangent.x), 0.5, 1e-12);
  }
  // The first case by hand: x = L - L^5/(40 A^4) + ..., y = L^3/(6 A^2) - L^7/(336 A^6) + ...
  const PlanarFrame hand = clothoidSeries(100.0, 50.0);
  EXPECT_NEAR(hand.x, 50.0 - 0.078125 + 5.6514e-5, 1e-7);
  EXPECT_NEAR(hand.y, 2.0833333 - 0.0023251 + 1.156e-6, 1e-6);
}

TEST(AlignmentCurves, CompositeAndGradientCurvesAreContinuousAtTheirJoints) {
  const auto file = openFixture("alignment.ifc");
  for (const std::int32_t id : {30, 91}) {
    SCOPED_TRACE(id);
    const auto curve = readAlignmentCurve(file->byId(id), 1.0);
    ASSERT_FALSE(curve->joints().empty());
    for (double d : curve->joints()) {
      const auto before = curve->frameAt(d - 1e-7), after = curve->frameAt(d + 1e-7);
      EXPECT_LT(distanceBetween(before.point, after.point), 1e-6);
      EXPECT_LT(distanceBetween(before.tangent, after.tangent), 1e-6);
    }
  }
  // The gradient curve's crest: z = 0.8 + 0.02 t - t^2 / 3000 at t = 30, 70 m along.
  const auto gradient = readAlignmentCurve(file->byId(91), 1.0);
  EXPECT_NEAR(gradient->frameAt(70.0).point.z, 1.1, 1e-9);
  EXPECT_NEAR(gradient->frameAt(100.0).point.z, 0.8, 1e-9);
  EXPECT_NEAR(gradient->frameAt(20.0).point.z, 0.4, 1e-9);
}

TEST(AlignmentCurves, AnArcLongerThanItsSampleCapGetsTheCap) {
  const auto file = openFixture("alignment.ifc");
  const auto curve = readAlignmentCurve(file->byId(162), 1.0);
  ASSERT_NEAR(curve->length(), 1e10, 1.0);
  const std::vector<double> samples = curve->sampleDistances(0.01, 0.1);
  EXPECT_EQ(samples.size(), 100001u);
  EXPECT_EQ(samples.front(), 0.0);
  EXPECT_NEAR(samples.back(), 1e10, 1.0);
}

TEST(AlignmentSolids, LinearPlacementSitsOnTheCurveWithItsOffsets) {
  const auto file = openFixture("alignment.ifc");
  const RunResult r = run(*file, {productNamed(*file, "marker")});
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_FALSE(r.errors);
  const Element& e = r.elements.front();
  // 25 m into the arc of radius 100: heading 0.25, centre line at (20 + 100 sin, 100 - 100 cos);
  // 2 m to the left, 1 m up.
  const double phi = 0.25;
  EXPECT_NEAR(e.placement[12], 20.0 + 100.0 * std::sin(phi) - 2.0 * std::sin(phi), 1e-9);
  EXPECT_NEAR(e.placement[13], 100.0 - 100.0 * std::cos(phi) + 2.0 * std::cos(phi), 1e-9);
  EXPECT_NEAR(e.placement[14], 1.0, 1e-12);
  EXPECT_NEAR(e.placement[0], std::cos(phi), 1e-12);
  EXPECT_NEAR(e.placement[1], std::sin(phi), 1e-12);
  EXPECT_NEAR(volume(e), 1.0, 1e-12);
}

TEST(AlignmentSolids, SolidsAlongAlignmentsHaveTheirHandWorkedVolumesAndBoxes) {
  const auto file = openFixture("alignment.ifc");
  // Rail length: 40 m at 2 % plus the parabola's arc, with z' = 0.02 - t / 1500:
  // 1500 * (p sqrt(1 + p^2) + asinh p) at p = 0.02.
  const double railLength = 40.0 * std::sqrt(1.0004) + 1500.0 * (0.02 * std::sqrt(1.0004) + std::asinh(0.02));
  struct Case {
    const char* name;
    double volume;  // m3
    double tolerance;
    Box box;        // world box
    double boxTolerance;
  };
  const Case cases[] = {
      // Width 10 -> 6 over 70 m, 1 m deep, centred on the curve (Pappus: volume = mean area x length).
      // Its far right corner at 20 + 103 sin 0.5, its far left one at 100 - 97 cos 0.5.
      {"deck", 0.5 * (10.0 + 6.0) * 70.0, 1e-4,
       Box{{0.0, -5.0, -0.5}, {20.0 + 103.0 * std::sin(0.5), 100.0 - 97.0 * std::cos(0.5), 0.5}}, 1e-6},
      // 0.02 m2 along the gradient curve; the profile's 0.1 m upright, 0.2 m across, crest z = 1.1.
      {"rail", 0.02 * railLength, 1e-4, Box{{-0.001, -0.1, -0.05}, {100.001, 0.1, 1.15}}, 2e-3},
      {"rail-derived", 0.02 * railLength, 1e-4, Box{{-0.001, -0.1, -0.05}, {100.001, 0.1, 1.15}}, 2e-3},
  };
  std::vector<std::int32_t> ids;
  for (const Case& c : cases)
    ids.push_back(productNamed(*file, c.name));
  const RunResult r = run(*file, ids, 1, meshSettings(1e-3, true));
  EXPECT_FALSE(r.errors);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, ids[i]);
    if (e == nullptr) {
      ADD_FAILURE() << "no geometry";
      continue;
    }
    EXPECT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), c.volume, c.tolerance * c.volume);
    const Box b = worldBox(*e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], c.boxTolerance) << "min " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], c.boxTolerance) << "max " << k;
    }
  }
}

TEST(AlignmentSolids, SectionedSurfaceIsItsCrossSectionTimesItsLength) {
  const auto file = openFixture("alignment.ifc");
  const RunResult r = run(*file, {productNamed(*file, "surface")}, 1, meshSettings(1e-3, true));
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_FALSE(r.errors);
  const Element& e = r.elements.front();
  // 3 m level plus 3 m across at 0.1 rad (3 / cos 0.1 long), over the straight 20 m.
  EXPECT_NEAR(surfaceArea(e), 20.0 * (3.0 + 3.0 / std::cos(0.1)), 1e-9);
  const Box b = worldBox(e);
  EXPECT_NEAR(b.min[2], -3.0 * std::tan(0.1), 1e-12);
  EXPECT_NEAR(b.max[1], 6.0, 1e-12);
  EXPECT_NEAR(b.max[0], 20.0, 1e-12);
}

struct SolidCase {
  const char* name;
  double volume;  // m3
  double tolerance;  // relative, of the volume
  Box box;        // world box
  double boxTolerance;
};

void expectSolids(const char* fixture, const std::vector<SolidCase>& cases) {
  const auto file = openFixture(fixture);
  std::vector<std::int32_t> ids;
  for (const SolidCase& c : cases)
    ids.push_back(productNamed(*file, c.name));
  const RunResult r = run(*file, ids, 1, meshSettings(1e-3, true));
  EXPECT_FALSE(r.errors);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SolidCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, ids[i]);
    if (e == nullptr) {
      ADD_FAILURE() << "no geometry";
      continue;
    }
    EXPECT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), c.volume, c.tolerance * c.volume);
    const Box b = worldBox(*e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], c.boxTolerance) << "min " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], c.boxTolerance) << "max " << k;
    }
  }
}

// Sectioned solids along a polyline and an indexed poly curve's arc, with oriented, mirrored and
// tagged sections, and with eleven sections on a straight alignment. Their faces are planar
// except the curved girder's, so volumes and boxes are exact but for rounding; the curved
// girder's rings stand 0.028 rad apart (1 mm chord deviation on 10 m), and a loft between rings
// so far apart holds sin(a) / a of the true volume, 1.3e-4 less; its box is that of its end rings.
TEST(SectionedSolids, HaveTheirHandWorkedVolumesAndBoxes) {
  expectSolids("sectioned-solids.ifc",
               {
                   // 2 m x 1 m over 20 m of the polyline: from (5, 0) to the corner at (20, 0), where the
                   // mitre puts the outer edge at (21, -1), then up to (20, 5).
                   {"girder", 2.0 * 20.0, 1e-12, Box{{5.0, -1.0, -0.5}, {21.0, 5.0, 0.5}}, 1e-9},
                   // 1 m2 over the quarter circle of 5 pi m (Pappus); inner and outer radius 9.5 and
                   // 10.5 about (0, 10).
                   {"curved-girder", 5.0 * kPi, 2e-4, Box{{0.0, -0.5, -0.5}, {10.5, 10.0, 0.5}}, 1e-9},
                   // 4 m x 0.5 m turned by asin 0.6: corners at (+-2, +-0.25) go to
                   // (0.8 x - 0.6 y, 0.6 x + 0.8 y), out to 1.75 across and 1.4 up.
                   {"banked", 4.0 * 0.5 * 10.0, 1e-12, Box{{0.0, -1.75, -1.4}, {10.0, 1.75, 1.4}}, 1e-9},
                   // 0.4 m x 0.2 m, 0.4 m to 0.8 m to the right of the curve.
                   {"guardrail", 0.08 * 10.0, 1e-12, Box{{0.0, -0.8, 0.0}, {10.0, -0.4, 0.2}}, 1e-9},
                   // Width 4 to 6 m, 1 m deep, over 10 m: a prismatoid of (4 + 4 * 5 + 6) / 6 m2 mean area.
                   {"tagged", 5.0 * 10.0, 1e-12, Box{{0.0, -3.0, -0.5}, {10.0, 3.0, 0.5}}, 1e-9},
                   // 10 m wide, its depth linear between sections: spans of mean depth 1.1, 1.3, 1.5, 1.7,
                   // 1.9 and back, 10 m each: 10 x 10 x 15; 2 m deep at the middle.
                   {"deck", 10.0 * 10.0 * 15.0, 1e-12, Box{{0.0, -5.0, -1.0}, {100.0, 5.0, 1.0}}, 1e-9},
               });
}

// Products placed 45 m along a curve whose heading there is 0.25 rad, their 10 m x 1 m x 1 m body
// running along their placement's X axis: given directions are the model's, omitted ones the
// curve's. A CartesianPosition that disagrees is a fallback only: the products stay on the curve,
// and the placement is reported once, though two products and an opening are placed by it.
TEST(AlignmentSolids, LinearPlacementAxesAreModelDirections) {
  const double c = std::cos(0.25), s = std::sin(0.25);
  const double px = 20.0 + 100.0 * s, py = 100.0 - 100.0 * c;
  const Box track{{px, py - 0.5, 0.0}, {px + 10.0, py + 0.5, 1.0}};
  std::vector<std::string> warnings;
  ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
  expectSolids("linear-placement.ifc",
               {
                   // RefDirection (1, 0, 0), Axis up.
                   {"track", 10.0, 1e-12, track, 1e-9},
                   // The same, its CartesianPosition agreeing.
                   {"track-stored", 10.0, 1e-12, track, 1e-9},
                   // The same, its CartesianPosition at (0, 50, 0) with X along +Y.
                   {"track-moved", 10.0, 1e-12, track, 1e-9},
                   // On that placement too, less a slot of 2 m3 placed relative to it.
                   {"cut-track", 8.0, 1e-12, track, 1e-9},
                   // RefDirection (0, 1, 0) alone.
                   {"sign", 10.0, 1e-12, Box{{px - 0.5, py, 0.0}, {px + 0.5, py + 10.0, 1.0}}, 1e-9},
                   // Neither: the body turned by the heading.
                   {"along", 10.0, 1e-12,
                    Box{{px - 0.5 * s, py - 0.5 * c, 0.0}, {px + 10.0 * c + 0.5 * s, py + 10.0 * s + 0.5 * c, 1.0}}, 1e-9},
               });
  ifclib::setWarningSink({});
  ASSERT_EQ(warnings.size(), 1u);
  const std::string& w = warnings.front();
  // Both positions and the gap: (44.7404, 3.10876, 0) on the curve, the stored (0, 50, 0), and
  // hypot(44.7404, 46.8912) = 64.8112 between them.
  for (const char* part : {"#69=IFCLINEARPLACEMENT", "(44.7404, 3.10876, 0)", "(0, 50, 0)", "64.8112",
                           "the placement along the curve is used"})
    EXPECT_NE(w.find(part), std::string::npos) << part << " in " << w;
}

// The Civil 3D alignment is written as layout only (horizontal and vertical design parameters)
// plus a 3D polyline of the same axis: each segment evaluated from its own start must reach the
// next one's start, and the polyline's points must lie on the evaluated curve.
TEST(AlignmentSamples, Civil3dLayoutJointsAreContinuousAndMatchItsAxisPolyline) {
  STELVANE_REQUIRE_SAMPLES();
  const auto file = ifclib::File::open(testsupport::samplesDir() / "ifc4x3-civil3d2023-alignment.ifc");
  ASSERT_TRUE(file->good());
  const std::vector<ifclib::Entity> alignments = file->instancesOfType("IfcAlignment");
  ASSERT_EQ(alignments.size(), 1u);
  const double foot = 0.3048;
  const auto joints = ifclib::geom::detail::layoutJoints(alignments.front(), foot);
  ASSERT_EQ(joints.size(), 5u + 8u);
  for (const auto& j : joints) {
    SCOPED_TRACE(j.segment);
    EXPECT_LT(j.positionGap, 1e-3);
    EXPECT_LT(j.headingGap, j.vertical ? 1e-9 : 1e-6);
  }
  const auto curve = ifclib::geom::detail::readAlignmentLayout(alignments.front(), foot);
  EXPECT_NEAR(curve->length(), 3691.6886429778 * foot, 1e-3);
  const std::vector<ifclib::geom::kernel::Vec3> samples = curve->samplePoints(1e-4, 0.05);
  const ifclib::Entity axis = file->byId(133700);
  ASSERT_TRUE(axis.isA("IfcPolyline"));
  double worst = 0.0;
  for (const ifclib::Entity& p : ifclib::entityListAttribute(axis, "Points")) {
    const std::vector<double> c = ifclib::realMembers(p.get("Coordinates"));
    const ifclib::geom::kernel::Vec3 q{c[0] * foot, c[1] * foot, c[2] * foot};
    double best = 1e300;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      const auto a = samples[i - 1], d = samples[i] - samples[i - 1];
      const double len2 = ifclib::geom::kernel::dot(d, d);
      const double t = len2 > 0.0 ? std::clamp(ifclib::geom::kernel::dot(q - a, d) / len2, 0.0, 1.0) : 0.0;
      best = std::min(best, ifclib::geom::kernel::length(a + d * t - q));
    }
    worst = std::max(worst, best);
  }
  EXPECT_LT(worst, 1e-3) << "farthest polyline point from the evaluated alignment, m";
}

} // namespace
