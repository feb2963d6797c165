// Every profile type against areas and bounds worked out by hand, as a face and extruded.

#include <cmath>
#include <numbers>
#include <string>

#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

struct ProfileCase {
  std::string name;
  Profile profile;
  double area;  // by hand
  Vec2 min;
  Vec2 max;
  bool curved;  // meshing approximates arcs, so volumes from triangles only come close
};

Profile make(ProfileShape shape, Matrix4 position = Matrix4::identity()) { return Profile{std::move(shape), position}; }

std::vector<ProfileCase> cases() {
  const double cornerLoss = 4.0 - kPi;   // square minus inscribed quarter circles, per r^2
  const double filletGain = 1.0 - kPi / 4;  // one concave fillet adds this times r^2
  std::vector<ProfileCase> c;
  c.push_back({"Rectangle", make(RectangleProfile{0.3, 0.2}), 0.06, {-0.15, -0.1}, {0.15, 0.1}, false});
  c.push_back({"RoundedRectangle", make(RoundedRectangleProfile{0.4, 0.2, 0.05}), 0.08 - cornerLoss * 0.0025,
               {-0.2, -0.1}, {0.2, 0.1}, true});
  c.push_back({"RectangleHollow", make(RectangleHollowProfile{0.2, 0.1, 0.01}), 0.02 - 0.18 * 0.08, {-0.1, -0.05},
               {0.1, 0.05}, false});
  c.push_back({"RectangleHollowFilleted", make(RectangleHollowProfile{0.2, 0.1, 0.01, 0.01, 0.02}),
               0.0056 - cornerLoss * (0.0004 - 0.0001), {-0.1, -0.05}, {0.1, 0.05}, true});
  c.push_back({"Circle", make(CircleProfile{0.1}), kPi * 0.01, {-0.1, -0.1}, {0.1, 0.1}, true});
  c.push_back({"CircleHollow", make(CircleHollowProfile{0.1, 0.02}), kPi * (0.01 - 0.0064), {-0.1, -0.1}, {0.1, 0.1},
               true});
  c.push_back({"Ellipse", make(EllipseProfile{0.2, 0.1}), kPi * 0.02, {-0.2, -0.1}, {0.2, 0.1}, true});
  // IPE 200 dimensions: 28.48 cm2 with its 12 mm root fillets.
  c.push_back({"IShape", make(IShapeProfile{0.1, 0.2, 0.0056, 0.0085}), 2 * 0.1 * 0.0085 + 0.183 * 0.0056,
               {-0.05, -0.1}, {0.05, 0.1}, false});
  c.push_back({"IShapeFilleted", make(IShapeProfile{0.1, 0.2, 0.0056, 0.0085, 0.012}),
               2 * 0.1 * 0.0085 + 0.183 * 0.0056 + 4 * filletGain * 0.000144, {-0.05, -0.1}, {0.05, 0.1}, true});
  // Tapered flanges (IPN/UPN style, 8 % slope): the thickness is the mean one, so the area is
  // that of the parallel-flange section.
  IShapeProfile tapered{0.1, 0.2, 0.0056, 0.0085};
  tapered.flangeSlope = std::atan(0.08);
  c.push_back({"IShapeTapered", make(tapered), 2 * 0.1 * 0.0085 + 0.183 * 0.0056, {-0.05, -0.1}, {0.05, 0.1}, false});
  UShapeProfile taperedU{0.2, 0.075, 0.0085, 0.0115};
  taperedU.flangeSlope = std::atan(0.08);
  c.push_back({"UShapeTapered", make(taperedU), 2 * 0.075 * 0.0115 + 0.177 * 0.0085, {-0.0375, -0.1},
               {0.0375, 0.1}, false});
  c.push_back({"AsymmetricIShape", make(AsymmetricIShapeProfile{0.3, 0.5, 0.01, 0.02, 0.2, 0.015}),
               0.3 * 0.02 + 0.2 * 0.015 + 0.465 * 0.01, {-0.15, -0.25}, {0.15, 0.25}, false});
  c.push_back({"LShape", make(LShapeProfile{0.1, 0.08, 0.01}), 0.08 * 0.01 + 0.09 * 0.01, {-0.04, -0.05},
               {0.04, 0.05}, false});
  c.push_back({"LShapeEqualFilleted", make(LShapeProfile{0.1, 0.0, 0.01, 0.01}), 0.1 * 0.01 + 0.09 * 0.01 +
               filletGain * 0.0001, {-0.05, -0.05}, {0.05, 0.05}, true});
  c.push_back({"TShape", make(TShapeProfile{0.2, 0.15, 0.01, 0.02}), 0.15 * 0.02 + 0.18 * 0.01, {-0.075, -0.1},
               {0.075, 0.1}, false});
  c.push_back({"UShape", make(UShapeProfile{0.2, 0.075, 0.0085, 0.0115}), 2 * 0.075 * 0.0115 + 0.177 * 0.0085,
               {-0.0375, -0.1}, {0.0375, 0.1}, false});
  // Lipped channel by its centre-line strips: web 0.2 x t, flanges 2 x 0.072 x t, lips 2 x 0.017 x t.
  c.push_back({"CShape", make(CShapeProfile{0.2, 0.075, 0.003, 0.02}), 0.003 * (0.2 + 2 * 0.072 + 2 * 0.017),
               {-0.0375, -0.1}, {0.0375, 0.1}, false});
  c.push_back({"ZShape", make(ZShapeProfile{0.2, 0.08, 0.006, 0.01}), 2 * 0.08 * 0.01 + 0.18 * 0.006, {-0.077, -0.1},
               {0.077, 0.1}, false});
  c.push_back({"Trapezium", make(TrapeziumProfile{0.4, 0.2, 0.3, 0.05}), 0.09, {-0.2, -0.15}, {0.2, 0.15}, false});

  // A unit square with a round void.
  ArbitraryProfile withVoid;
  withVoid.outer = polylineCurve(std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true);
  withVoid.inner.push_back(Curve{{CircularArc{Matrix4::translation({0.5, 0.5, 0}), 0.2, 0.0, 2 * kPi, true}}});
  c.push_back({"ArbitraryWithVoid", make(withVoid), 1.0 - kPi * 0.04, {0, 0}, {1, 1}, true});

  // Half disk: a diameter and a trimmed circle.
  ArbitraryProfile halfDisk;
  halfDisk.outer.segments = {LineSegment{{-1, 0, 0}, {1, 0, 0}}, CircularArc{Matrix4::identity(), 1.0, 0.0, kPi, true}};
  c.push_back({"CompositeLineAndArc", make(halfDisk), kPi / 2, {-1, 0}, {1, 1}, true});

  // Indexed poly curve: lines and a three-point arc over the top (centre (1, 1), radius 1).
  ArbitraryProfile indexed;
  indexed.outer.segments = {LineSegment{{0, 0, 0}, {2, 0, 0}}, LineSegment{{2, 0, 0}, {2, 1, 0}},
                            ArcThroughPoints{{2, 1, 0}, {1, 2, 0}, {0, 1, 0}}, LineSegment{{0, 1, 0}, {0, 0, 0}}};
  c.push_back({"IndexedPolyCurveArc", make(indexed), 2.0 + kPi / 2, {0, 0}, {2, 2}, true});

  // Clockwise clockwise trimmed circle: the same half disk drawn the other way round.
  ArbitraryProfile clockwise;
  clockwise.outer.segments = {CircularArc{Matrix4::identity(), 1.0, kPi, 0.0, false}, LineSegment{{1, 0, 0}, {-1, 0, 0}}};
  c.push_back({"ClockwiseTrimmedCircle", make(clockwise), kPi / 2, {-1, 0}, {1, 1}, true});

  // Half ellipses, with the longer semi-axis first and second.
  ArbitraryProfile ellipseA;
  ellipseA.outer.segments = {EllipticalArc{Matrix4::identity(), 2.0, 1.0, 0.0, kPi, true}};
  c.push_back({"TrimmedEllipseWide", make(ellipseA), kPi, {-2, 0}, {2, 1}, true});
  ArbitraryProfile ellipseB;
  ellipseB.outer.segments = {EllipticalArc{Matrix4::identity(), 1.0, 2.0, 0.0, kPi, true}};
  c.push_back({"TrimmedEllipseTall", make(ellipseB), kPi, {-1, 0}, {1, 2}, true});

  // A clockwise polyline with a small gap before its end; the profile still closes.
  ArbitraryProfile gap;
  gap.outer = polylineCurve(std::vector<Vec2>{{0, 0}, {0, 2}, {3, 2}, {3, 0}, {1e-8, 0}}, false);
  c.push_back({"ClockwisePolylineWithGap", make(gap), 6.0, {0, 0}, {3, 2}, false});

  // Placement: a quarter turn and a shift.
  c.push_back({"PositionedRectangle", make(RectangleProfile{0.3, 0.2}, Matrix4::placement2d({1, 2}, {0, 1})), 0.06,
               {0.9, 1.85}, {1.1, 2.15}, false});
  return c;
}

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, FaceHasTheHandComputedArea) {
  const ProfileCase& c = GetParam();
  const TopoDS_Face face = makeProfileFace(c.profile);
  EXPECT_NEAR(shapeArea(face), c.area, c.area * 1e-7);
}

TEST_P(ProfileTest, ExtrusionHasAreaTimesDepthAndTheProfileBounds) {
  const ProfileCase& c = GetParam();
  const double depth = 2.0;
  const TopoDS_Shape solid = extrude(makeProfileFace(c.profile), {0, 0, 1}, depth);
  EXPECT_NEAR(shapeVolume(solid), c.area * depth, c.area * depth * 1e-7);
  const Mesh mesh = fineMesh(solid);
  expectWellFormed(mesh);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), c.area * depth, c.area * depth * (c.curved ? 2e-3 : 1e-9));
  // Chords stay inside arcs, so curved bounds may fall short by the deflection.
  expectBounds(mesh, {c.min.x, c.min.y, 0.0}, {c.max.x, c.max.y, depth}, c.curved ? 2e-4 : 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, ProfileTest, ::testing::ValuesIn(cases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ProfileErrors, ImpossibleDimensionsAreGeometryErrors) {
  EXPECT_THROW((void)makeProfileFace(make(RectangleProfile{0.0, 1.0})), GeometryError);
  EXPECT_THROW((void)makeProfileFace(make(CircleHollowProfile{0.1, 0.1})), GeometryError);
  EXPECT_THROW((void)makeProfileFace(make(RectangleHollowProfile{0.2, 0.1, 0.05})), GeometryError);
  EXPECT_THROW((void)makeProfileFace(make(IShapeProfile{0.1, 0.2, 0.2, 0.01})), GeometryError);
  EXPECT_THROW((void)makeProfileFace(make(ArbitraryProfile{})), GeometryError);
  EXPECT_THROW((void)makeProfileFace(make(CircleProfile{std::nan("")})), GeometryError);
}

TEST(ProfileShapes, TaperedFlangeIsThinnerAtTheTip) {
  IShapeProfile p{0.1, 0.2, 0.0056, 0.0085};
  p.flangeSlope = std::atan(0.08);
  const Curve outline = profileBoundaries(make(p)).front();
  // Half the outstand is (0.05 - 0.0028) / 2; the tip's inner corner lies 8 % of it lower.
  const Vec3 tip{0.05, -0.1 + 0.0085 - 0.08 * 0.0236, 0};
  bool found = false;
  for (const CurveSegment& s : outline.segments)
    found = found || length(segmentStart(s) - tip) < 1e-12;
  EXPECT_TRUE(found);
}

TEST(ProfileErrors, OversizedFilletsShrinkToFit) {
  // Radius larger than half the side: the corners meet and the shape becomes a stadium.
  const TopoDS_Face face = makeProfileFace(make(RoundedRectangleProfile{0.4, 0.2, 0.5}));
  EXPECT_NEAR(shapeArea(face), 0.2 * 0.2 + kPi * 0.01, 1e-9);
}

} // namespace
