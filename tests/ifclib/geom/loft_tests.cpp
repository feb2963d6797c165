// Tapered sweeps against OpenCASCADE's exact volumes of untapered sweeps and of hand-computed
// frustums.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ifclib/geom/kernel/loft.h"
#include "ifclib/geom/kernel/solid.h"
#include "kernel_test_util.h"

namespace {

using namespace kerneltest;

Profile rectangleSection(double x, double y, const Vec2& at = {0, 0}) {
  return Profile{RectangleProfile{x, y}, Matrix4::placement2d(at, {1, 0})};
}

// With equal start and end sections the revolution is the plain one, up to the chords between
// its intermediate sections; either turning sense gives the same solid's volume.
TEST(TaperedSweeps, RevolutionWithEqualSectionsIsThePlainRevolution) {
  for (const double angle : {kPi / 3, -kPi / 3, 2 * kPi}) {
    SCOPED_TRACE(angle);
    const Profile p = rectangleSection(1, 0.5, {2, 0.25});
    const double exact = shapeVolume(revolve(makeProfileFace(p), {0, 0, 0}, {0, 1, 0}, angle));
    const TopoDS_Shape s = revolveTapered({p}, {p}, {0, 0, 0}, {0, 1, 0}, angle);
    EXPECT_NEAR(shapeVolume(s), exact, 1e-3 * exact);
    const Mesh m = fineMesh(s, 1e-3, 0.2);
    expectWellFormed(m);
    EXPECT_NEAR(meshVolume(m), exact, 1e-3 * exact);
  }
}

// An end square whose boundary has an extra corner halfway along its bottom edge: the sections
// are matched by boundary length, so the solid is that of the plain square's.
TEST(TaperedSweeps, RevolutionPairsBoundariesWithDifferentCornerCounts) {
  const Profile start = rectangleSection(1, 1, {2, 0});
  ArbitraryProfile five;
  five.outer = polylineCurve(std::vector<Vec2>{{1.75, -0.25}, {2, -0.25}, {2.25, -0.25}, {2.25, 0.25}, {1.75, 0.25}},
                             true);
  const double plain =
      shapeVolume(revolveTapered({start}, {rectangleSection(0.5, 0.5, {2, 0})}, {0, 0, 0}, {0, 1, 0}, kPi / 2));
  const double matched = shapeVolume(revolveTapered({start}, {Profile{five, Matrix4::identity()}}, {0, 0, 0},
                                                    {0, 1, 0}, kPi / 2));
  // Slices of area s(t)^2, s = 1 - t / 2, at 2 m from the axis over a quarter turn.
  EXPECT_NEAR(plain, 7 * kPi / 12, 1e-3 * plain);
  EXPECT_NEAR(matched, plain, 1e-6 * plain);
}

// A rectangle with a centred void, both shrinking to half: each boundary is a frustum.
TEST(TaperedSweeps, VoidsAreLoftedAndCut) {
  const Profile start{RectangleHollowProfile{2, 2, 0.2, 0, 0}, Matrix4::identity()};
  const Profile end{RectangleHollowProfile{1, 1, 0.1, 0, 0}, Matrix4::identity()};
  const TopoDS_Shape s = extrudeTapered({start}, {end}, {0, 0, 1}, 3);
  EXPECT_NEAR(shapeVolume(s), (4 + 1 + 2) - (2.56 + 0.64 + 1.28), 1e-9);
}

TEST(TaperedSweeps, SectionsThatDoNotPairUpAreErrors) {
  const Profile hollow{RectangleHollowProfile{2, 2, 0.2, 0, 0}, Matrix4::identity()};
  EXPECT_THROW((void)extrudeTapered({hollow}, {rectangleSection(1, 1)}, {0, 0, 1}, 1), GeometryError);
  EXPECT_THROW((void)extrudeTapered({rectangleSection(1, 1)}, {rectangleSection(1, 1), rectangleSection(1, 1, {3, 0})}, {0, 0, 1}, 1),
               GeometryError);
  EXPECT_THROW((void)revolveTapered({hollow}, {rectangleSection(1, 1)}, {0, 0, 0}, {0, 1, 0}, 1), GeometryError);
  EXPECT_THROW((void)extrudeTapered({rectangleSection(1, 1)}, {rectangleSection(1, 1)}, {1, 0, 0}, 1), GeometryError);
}

} // namespace
