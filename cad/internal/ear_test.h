#pragma once
// The ear test of one corner, split in two so that the plain scan (isEar) and the clipping loop,
// which asks a point index for candidates, decide every point with the same arithmetic: the
// corner's own test once, then whether a given point blocks it.

#include <cmath>

#include "cad/geometry.h"

namespace cad::ear {

inline double cross2(double x1, double y1, double x2, double y2) { return x1 * y2 - y1 * x2; }

inline bool sameXY(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= 1e-12 && std::fabs(a.y - b.y) <= 1e-12;
}

// The corner a (prev), q (the corner itself), w (next) of the outline.
struct Corner {
  Point a;
  Point q;
  Point w;
  double d = 0.0;   // (Q - A) x (W - A), positive for a counter-clockwise turn
  double eps = 0.0; // the tolerance of the containment test, grown with the triangle
  bool convex = false;
};

inline Corner makeCorner(const Point& a, const Point& q, const Point& w, bool counterClockwise) {
  Corner k{a, q, w};
  k.d = cross2(q.x - a.x, q.y - a.y, w.x - a.x, w.y - a.y);
  const double lengths = std::hypot(w.x - a.x, w.y - a.y) * std::hypot(q.x - a.x, q.y - a.y);
  // The sine of the corner's angle: scale-free, so a nearly straight corner is never an ear.
  const double s = lengths > 1e-18 ? k.d / lengths : 0.0;
  k.convex = !(counterClockwise ? s <= 1e-9 : s >= -1e-9);
  k.eps = (std::fabs(k.d) + 1.0) * 1e-14;
  return k;
}

// Whether `r`, a listed point other than the corner's three, keeps the convex corner `k` from
// being an ear: inside its triangle or on its border, and no repeat of one of its corners.
inline bool blocks(const Corner& k, const Point& r) {
  // A repeated vertex of the outline touches the corner without entering it.
  if (sameXY(r, k.a) || sameXY(r, k.q) || sameXY(r, k.w)) return false;
  const double f = cross2(k.q.x - k.a.x, k.q.y - k.a.y, r.x - k.a.x, r.y - k.a.y);
  const double g = cross2(k.w.x - k.q.x, k.w.y - k.q.y, r.x - k.q.x, r.y - k.q.y);
  const double h = cross2(k.a.x - k.w.x, k.a.y - k.w.y, r.x - k.w.x, r.y - k.w.y);
  // A point on the triangle's border blocks it too: a reflex vertex lying exactly on the
  // diagonal (the inner corner of an L with equal arms) would otherwise let the triangle
  // reach across the outline and leave a folded one behind.
  return (k.d > 0.0 && f >= -k.eps && g >= -k.eps && h >= -k.eps) ||
         (k.d < 0.0 && f <= k.eps && g <= k.eps && h <= k.eps);
}

// |(W - A) x (Q - A)|: twice the corner triangle's area, NaN when a coordinate is not a number.
inline double cornerArea(const Point& a, const Point& q, const Point& w) {
  return std::fabs(cross2(w.x - a.x, w.y - a.y, q.x - a.x, q.y - a.y));
}

inline bool isFlat(double area) { return area <= 1e-14 || std::isnan(area); }

} // namespace cad::ear
