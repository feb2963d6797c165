// The bounds on trims, knots and weights: what real files write passes, numbers too large to follow fail
// with a reason that names them.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ifclib/geom/kernel/parameter_bounds.h"
#include "kernel_test_util.h"

namespace {

using namespace kerneltest;

struct KnotCase {
  const char* name;
  std::vector<double> knots;
  double size;         // of the control points, metres
  const char* reason;  // empty: accepted
};

const KnotCase kKnotCases[] = {
    // As written by exporters: a bicubic basin surface, knots as lengths in millimetres on a
    // curve in metres, 0 to 1 over a road, chainage far from zero.
    {"basin surface", {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3}, 1.06, ""},
    {"millimetre knots", {0, 250, 500, 1000}, 1.0, ""},
    {"road from 0 to 1", {0, 0.5, 1}, 12000.0, ""},
    {"chainage", {12345.6, 12350.2, 12355.0}, 9.4, ""},
    {"control points coincide", {0, 1}, 0.0, ""},
    {"first knot -1E308", {-1e308, 14.711}, 1.06, "knot range of 1e+308"},
    {"range of 1E300", {0, 1e300}, 1.41, "knot range of 1e+300"},
    {"range of 1E-300", {0, 1e-300}, 1.41, "knot range of 1e-300"},
    {"range overflows", {-1e308, 1e308}, 1.0, "span no range"},
    {"far from zero", {1e15, 1e15 + 1, 1e15 + 2}, 1.0, "from zero"},
    {"not a number", {0, std::numeric_limits<double>::quiet_NaN(), 1}, 1.0, "knot 2 is not a finite number"},
    {"descending", {0, 2, 1}, 1.0, "do not ascend"},
    {"one knot", {3}, 1.0, "span no range"},
};

TEST(ParameterBounds, KnotVectorsOfRealFilesPassAndHostileOnesFailWithTheirReason) {
  for (const KnotCase& c : kKnotCases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    try {
      checkKnotVector(c.knots, c.size, "U knots");
    } catch (const GeometryError& e) {
      reason = e.what();
    }
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(reason.empty()) << reason;
    } else {
      EXPECT_EQ(reason.rfind("U knots: ", 0), 0u) << reason;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

struct WeightCase {
  const char* name;
  std::vector<double> weights;
  const char* reason;  // empty: accepted
};

const WeightCase kWeightCases[] = {
    // A quarter circle's middle pole weighs cos 45 degrees; a 120 degree arc's, one half.
    {"quarter circle", {1, 0.7071067811865476, 1}, ""},
    {"third of a circle", {1, 0.5, 1, 0.5, 1}, ""},
    {"all ones", {1, 1, 1, 1}, ""},
    {"scaled alike", {1e200, 1e200, 1e200}, ""},
    {"a million apart", {1, 1e6}, ""},
    {"weight 1E308", {1, 1, 1e308, 1}, "weights range from 1 to 1e+308"},
    {"weight 1E-300", {1, 1e-300, 1}, "weights range from 1e-300 to 1"},
    {"just beyond a million", {2e-6, 2.0000001}, "weights range from"},
    {"zero", {1, 0, 1}, "weight 2 is 0, not above zero"},
    {"negative", {1, 1, -1.5}, "weight 3 is -1.5, not above zero"},
    {"not a number", {std::numeric_limits<double>::quiet_NaN(), 1}, "weight 1 is not a finite number"},
    {"infinite", {1, std::numeric_limits<double>::infinity()}, "weight 2 is not a finite number"},
};

TEST(ParameterBounds, WeightsOfRealShapesPassAndHostileOnesFailWithTheirReason) {
  for (const WeightCase& c : kWeightCases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    try {
      checkWeights(c.weights, "surface weights");
    } catch (const GeometryError& e) {
      reason = e.what();
    }
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(reason.empty()) << reason;
    } else {
      EXPECT_EQ(reason.rfind("surface weights: ", 0), 0u) << reason;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

TEST(ParameterBounds, ConicTrimsUpToABillionRadians) {
  for (const double angle : {0.0, -1.5 * kPi, 720.0 * kPi / 180.0, 1e6 * 2.0 * kPi, -1e9})
    EXPECT_NO_THROW(checkConicAngle(angle, "trim")) << angle;
  for (const double angle : {1e308 * kPi / 180.0, -1.0000001e9, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(checkConicAngle(angle, "trim"), GeometryError) << angle;
}

TEST(ParameterBounds, ExtentOfPointsStaysFiniteForFarPoints) {
  EXPECT_EQ(pointsExtent({}), 0.0);
  EXPECT_EQ(pointsExtent({{1, 2, 3}}), 0.0);
  EXPECT_DOUBLE_EQ(pointsExtent({{0, 0, 0}, {3, 4, 0}, {1, 1, 0}}), 5.0);
  // Beyond the square root of the largest double the squares overflow; the extent does not.
  EXPECT_DOUBLE_EQ(pointsExtent({{0, 0, 0}, {3e200, 4e200, 0}}), 5e200);
}

} // namespace
