/*
 * Rejects curve parameters that are not finite, badly ordered or out of proportion, by throwing
 * GeometryError with the caller's name for the value in the message. The checks return nothing on
 * success and change no input. The extent function supplies a box diagonal of the kind the knot
 * check compares the knot range with.
 */
#include "ifclib/geom/kernel/parameter_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace ifclib::geom::kernel {
namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

} // namespace

void checkConicAngle(double angle, std::string_view what) {
  // The finite test is needed on its own because a NaN compares false with the limit and would
  // pass.
  if (!std::isfinite(angle) || std::abs(angle) > kMaxConicAngle)
    throw GeometryError(std::string(what) + " " + number(angle) + " is beyond the " + number(kMaxConicAngle) +
                        " radians a conic may be trimmed by");
}

void checkKnotVector(const std::vector<double>& knots, double size, std::string_view what) {
  const std::string name(what);
  if (knots.empty())
    throw GeometryError(name + ": no knots");
  double magnitude = 0.0;
  for (std::size_t i = 0; i < knots.size(); ++i) {
    // Comes before the order test, which a NaN would slip through. Messages count knots from 1.
    if (!std::isfinite(knots[i]))
      throw GeometryError(name + ": knot " + std::to_string(i + 1) + " is not a finite number");
    // Equal neighbours are allowed, as repeated knots are normal in B-splines.
    if (i > 0 && knots[i] < knots[i - 1])
      throw GeometryError(name + ": knots do not ascend");
    magnitude = std::max(magnitude, std::abs(knots[i]));
  }
  // Differences of finite knots may still overflow.
  const double range = knots.back() - knots.front();
  // Catches knots that are all equal, and ranges such as -1e308 to 1e308, whose difference is
  // infinite.
  if (!(range > 0.0) || !std::isfinite(range))
    throw GeometryError(name + ": knots span no range");
  if (magnitude > kMaxParameterOffset * range)
    throw GeometryError(name + ": knots lie " + number(magnitude) + " from zero, beyond " +
                        number(kMaxParameterOffset) + " times their range of " + number(range));
  // A size of zero, as pointsExtent gives for fewer than two points, skips this comparison.
  if (size > 0.0 && (!(range <= kMaxParameterScale * size) || !(range * kMaxParameterScale >= size)))
    throw GeometryError(name + ": a knot range of " + number(range) + " on control points " + number(size) +
                        " m across is beyond " + number(kMaxParameterScale) + " times their size either way");
}

void checkWeights(const std::vector<double>& weights, std::string_view what) {
  const std::string name(what);
  double least = 0.0, most = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double w = weights[i];
    if (!std::isfinite(w))
      throw GeometryError(name + ": weight " + std::to_string(i + 1) + " is not a finite number");
    if (!(w > 0.0))
      throw GeometryError(name + ": weight " + std::to_string(i + 1) + " is " + number(w) + ", not above zero");
    // The first weight seeds both extremes; starting from zero would hold the least at zero. An
    // empty list leaves both at zero and passes.
    least = i == 0 ? w : std::min(least, w);
    most = i == 0 ? w : std::max(most, w);
  }
  // Both are finite and positive: a ratio beyond the largest double is infinite and still fails.
  if (most > kMaxWeightRatio * least)
    throw GeometryError(name + ": weights range from " + number(least) + " to " + number(most) + ", beyond " +
                        number(kMaxWeightRatio) + " times the smallest");
}

double pointsExtent(const std::vector<Vec3>& points) {
  // A single point has no extent, and an empty list has no front() to start from.
  if (points.size() < 2)
    return 0.0;
  Vec3 lo = points.front(), hi = points.front();
  for (const Vec3& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // hypot keeps boxes beyond the square root of the largest double finite.
  return std::hypot(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
}

} // namespace ifclib::geom::kernel
