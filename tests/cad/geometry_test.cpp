/*
 * Checks the vector, axis, contour and projection helpers against values worked out by hand.
 * Results that go through division or square roots are compared within a tolerance, while
 * reordered, copied or scaled points must match exactly. Empty and very short inputs are included
 * because the helpers answer them with a defined result instead of an error.
 */
#include "cad/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using cad::Contour;
using cad::Point;

void expectNear(const Point& actual, const Point& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(CadGeometry, VectorFunctions) {
  expectNear(cad::normalizeOrUp({0, 0, 0}), {0, 0, 1});
  // A vector this short counts as zero and gives the up direction, since dividing by its length
  // would only magnify noise.
  expectNear(cad::normalizeOrUp({1e-13, 0, 0}), {0, 0, 1});
  expectNear(cad::normalizeOrUp({3, 0, 4}), {0.6, 0, 0.8});
  EXPECT_EQ(cad::vectorLength({2, 3, 6}), 7.0);
  expectNear(cad::crossProduct({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
  expectNear(cad::crossProduct({1, 2, 3}, {4, 5, 6}), {-3, 6, -3});
  // Works in place: 0.001 still snaps to 0, while -0.0011 is just large enough to stay.
  Point v{0.001, -0.0011, 1};
  cad::snapNearZero(v);
  EXPECT_EQ(v, (Point{0, -0.0011, 1}));
}

TEST(CadGeometry, ArbitraryAxis) {
  struct Case {
    Point direction;
    Point axis;
  };
  // The direction (0.01, 0, 1) still counts as close to Z, so the axis is Y × direction, which is
  // (k, 0, -0.01k) after scaling to unit length. A direction further from Z, such as (1, 0, 0), is
  // crossed with Z instead and gives (0, 1, 0).
  const double k = 1.0 / std::sqrt(1.0 + 0.01 * 0.01);
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}},   {{0, 0, -1}, {-1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {-1, 0, 0}},  {{0.01, 0, 1}, {k, 0, -0.01 * k}}, {{0, 0, 5}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction.x << "," << c.direction.y << "," << c.direction.z);
    expectNear(cad::arbitraryAxisX(c.direction), c.axis);
  }
}

TEST(CadGeometry, ContourOrderAndOrientation) {
  const Contour square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_TRUE(cad::isCounterClockwiseXY(square));
  EXPECT_FALSE(cad::isCounterClockwiseXY(cad::reversePoints(square)));
  // Fewer than three points enclose no area, which does not count as counter-clockwise.
  EXPECT_FALSE(cad::isCounterClockwiseXY({}));
  EXPECT_FALSE(cad::isCounterClockwiseXY({{1, 1, 0}}));
  EXPECT_FALSE(cad::isCounterClockwiseXY({{0, 0, 0}, {1, 1, 0}}));

  const Contour p{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(cad::reverseContourKeepFirst(p), (Contour{p[0], p[3], p[2], p[1]}));
  EXPECT_EQ(cad::reversePoints(p), (Contour{p[3], p[2], p[1], p[0]}));
  EXPECT_EQ(cad::reverseContourKeepFirst({p[0]}), (Contour{p[0]}));
  EXPECT_TRUE(cad::reverseContourKeepFirst({}).empty());

  Contour scaled = cad::copyContour(square);
  cad::scalePoints(scaled, 2.0);
  EXPECT_EQ(scaled[2], (Point{2, 2, 0}));
  EXPECT_EQ(square[2], (Point{1, 1, 0}));
}

TEST(CadGeometry, VerticalProjection) {
  expectNear(cad::projectPointsOntoPlane({{0, 0, 1}, 3}, {{1, 2, 5}})[0], {1, 2, 3});
  // At y = 5 the plane gives z = (4 - 0.6 · 5) / 0.8 = 1.25.
  expectNear(cad::projectPointsOntoPlane({{0, 0.6, 0.8}, 4}, {{0, 5, 0}})[0], {0, 5, 1.25});
  expectNear(cad::projectPointsOntoPlane({{0, 0, -1}, -3}, {{7, 8, 0}})[0], {7, 8, 3});
  // A vertical plane raises the error only once there is a point to project, so an empty contour
  // passes.
  EXPECT_TRUE(cad::projectPointsOntoPlane({{1, 0, 0}, 0}, {}).empty());
  try {
    (void)cad::projectPointsOntoPlane({{1, 0, 0}, 0}, {{0, 0, 0}});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The line is parallel to the plane and does not intersect.");
  }
}

} // namespace
