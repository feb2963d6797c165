#pragma once
// Convex polygons against planes (internal to the kernel): the clipping that the convex cut, its
// plane tree and its convex decomposition share. A polygon is its corners in order; a plane is
// its unit normal n and offset d (points p on it satisfy dot(n, p) == d), its front the side the
// normal points to.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel::detail {

using Polygon = std::vector<Vec3>;

// Grows `b` to hold `p`.
inline void include(Bounds& b, const Vec3& p) {
  if (!b.valid) {
    b.min = b.max = p;
    b.valid = true;
    return;
  }
  b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
  b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
}

[[nodiscard]] inline Bounds boundsOf(const Polygon& poly) {
  Bounds b;
  for (const Vec3& p : poly)
    include(b, p);
  return b;
}

// Whether the boxes meet when grown by `slack` (shrunk where it is negative); never for an
// invalid box.
[[nodiscard]] inline bool overlaps(const Bounds& a, const Bounds& b, double slack) {
  return a.valid && b.valid && a.min.x <= b.max.x + slack && b.min.x <= a.max.x + slack &&
         a.min.y <= b.max.y + slack && b.min.y <= a.max.y + slack && a.min.z <= b.max.z + slack &&
         b.min.z <= a.max.z + slack;
}

// Signed distances of a polygon's corners to a plane, classified against `tol`; a polygon's side
// is the bitwise or of its corners'.
enum Side { kOn = 0, kFront = 1, kBack = 2, kSpanning = 3 };

[[nodiscard]] inline Side sideOf(double s, double tol) { return s > tol ? kFront : (s < -tol ? kBack : kOn); }

// Splits a convex polygon by a plane into the parts in front of it (on the normal's side) and
// behind it; corners within `tol` of the plane go to both. Either part may come back empty.
void split(const Polygon& poly, const Vec3& n, double d, double tol, Polygon& front, Polygon& back);

// Whether every corner lies within `tol` of the plane.
[[nodiscard]] inline bool onPlane(const Polygon& poly, const Vec3& n, double d, double tol) {
  return std::all_of(poly.begin(), poly.end(), [&](const Vec3& p) { return std::abs(dot(n, p) - d) <= tol; });
}

} // namespace ifclib::geom::kernel::detail
