/*
 * Cuts one convex polygon by a plane: it classifies the corners first, hands an uncut polygon over
 * whole, and otherwise walks the edges once to build both parts in corner order.
 */
#include "ifclib/geom/kernel/internal/convex_polygon.h"

namespace ifclib::geom::kernel::detail {

void split(const Polygon& poly, const Vec3& n, double d, double tol, Polygon& front, Polygon& back) {
  front.clear();
  back.clear();
  const std::size_t count = poly.size();
  // The distances on the stack for the polygons of a cut, which have a handful of corners.
  constexpr std::size_t kOnStack = 32;
  double onStack[kOnStack];
  std::vector<double> onHeap;
  if (count > kOnStack)
    onHeap.resize(count);
  double* s = count > kOnStack ? onHeap.data() : onStack;
  int all = kOn;
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = dot(n, poly[i]) - d;
    all |= sideOf(s[i], tol);
  }
  // A polygon lying wholly on the plane goes to the back alone.
  if (all == kOn || all == kBack) {
    back = poly;
    return;
  }
  if (all == kFront) {
    front = poly;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = (i + 1) % count;
    const Side si = sideOf(s[i], tol), sj = sideOf(s[j], tol);
    if (si != kBack)
      front.push_back(poly[i]);
    if (si != kFront)
      back.push_back(poly[i]);
    if ((si | sj) == kSpanning) {
      // The distances have opposite signs here, so the divisor is not zero and t lies between 0
      // and 1: 3 and -1 give 0.75.
      const double t = s[i] / (s[i] - s[j]);
      const Vec3 p = poly[i] + (poly[j] - poly[i]) * t;
      front.push_back(p);
      back.push_back(p);
    }
  }
  if (front.size() < 3)
    front.clear();
  if (back.size() < 3)
    back.clear();
}

} // namespace ifclib::geom::kernel::detail
