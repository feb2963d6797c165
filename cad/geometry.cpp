/*
 * Supplies the vector arithmetic and the contour transformations. The functions share no state:
 * snapNearZero and scalePoints change their argument in place, the others return new values. The
 * orientation test and the reversal that keeps the first point belong together, since a caller can
 * test a contour and turn it without moving its start.
 */
#include "cad/geometry.h"

#include <cmath>
#include <stdexcept>

namespace cad {

double vectorLength(const Point& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Point normalizeOrUp(const Point& v) {
  const double length = vectorLength(v);
  if (length < 1e-12) return {0.0, 0.0, 1.0};
  return {v.x / length, v.y / length, v.z / length};
}

Point crossProduct(const Point& a, const Point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dotProduct(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool isCounterClockwiseXY(const Contour& contour) {
  const std::size_t n = contour.size();
  double sum = 0.0;
  // The wrapping index pairs the last corner with the first. The square (0,0), (1,0), (1,1), (0,1)
  // sums to 2, twice its area; in reverse it sums to -2.
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = contour[i];
    const Point& b = contour[(i + 1) % n];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum > 0.0;
}

Contour reverseContourKeepFirst(const Contour& contour) {
  if (contour.size() < 2) return contour;
  const std::size_t n = contour.size();
  Contour out(n);
  out[0] = contour[0];
  // A, B, C, D becomes A, D, C, B.
  for (std::size_t k = 1; k < n; ++k) out[k] = contour[n - k];
  return out;
}

Contour reversePoints(const Contour& contour) { return Contour(contour.rbegin(), contour.rend()); }

void snapNearZero(Point& v) {
  for (double* c : {&v.x, &v.y, &v.z}) {
    if (std::fabs(*c) <= 0.001) *c = 0.0;
  }
}

void scalePoints(Contour& contour, double factor) {
  for (Point& p : contour) {
    p.x *= factor;
    p.y *= factor;
    p.z *= factor;
  }
}

Contour copyContour(const Contour& contour) { return contour; }

Contour projectPointsOntoPlane(const CadPlane& plane, const Contour& points) {
  Contour out;
  out.reserve(points.size());
  for (const Point& p : points) {
    if (std::fabs(plane.normal.z) < 1e-6)
      throw std::runtime_error("The line is parallel to the plane and does not intersect.");
    // Solves the plane equation for z. With normal (0, 0, 1) and offset 3, a point at z 1 moves to
    // 1 - (1 - 3) / 1 = 3.
    out.push_back({p.x, p.y, p.z - (dotProduct(plane.normal, p) - plane.offset) / plane.normal.z});
  }
  return out;
}

Point arbitraryAxisX(const Point& direction) {
  constexpr double kLimit = 1.0 / 64.0;
  Point axis;
  // Close to the Z axis a cross product with Z would nearly vanish, so Y is used there: (0, 0, 1)
  // gives (1, 0, 0).
  if (std::fabs(direction.x) < kLimit && std::fabs(direction.y) < kLimit)
    axis = crossProduct({0.0, 1.0, 0.0}, direction);
  else
    axis = crossProduct({0.0, 0.0, 1.0}, direction);
  return normalizeOrUp(axis);
}

} // namespace cad
