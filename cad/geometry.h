#pragma once
// Points, planes and the small vector and contour functions of the CAD conversion.
//
// A contour is a list of points in order whose closing point is not repeated. Directions use the
// same three-double record as points.

#include <vector>

#include "base/point.h"

namespace cad {

using Point = base::Point;

using Contour = std::vector<Point>;

// The oriented plane of the points p with normal . p == offset. `normal` has unit length.
struct CadPlane {
  Point normal{0.0, 0.0, 1.0};
  double offset = 0.0;
};

[[nodiscard]] double vectorLength(const Point& v);
// v divided by its length; (0, 0, 1) when the length is below 1e-12.
[[nodiscard]] Point normalizeOrUp(const Point& v);
[[nodiscard]] Point crossProduct(const Point& a, const Point& b);
[[nodiscard]] double dotProduct(const Point& a, const Point& b);

// True when the closed polygon runs counter-clockwise seen from +Z (its doubled signed XY area is
// greater than 0); an empty contour gives false.
[[nodiscard]] bool isCounterClockwiseXY(const Contour& contour);
// p0, p(n-1), ..., p1: the same polygon the other way round, still starting at p0.
[[nodiscard]] Contour reverseContourKeepFirst(const Contour& contour);
// p(n-1), ..., p0.
[[nodiscard]] Contour reversePoints(const Contour& contour);
// Components of magnitude 0.001 or less become 0 (DXF writers leave such noise in directions).
void snapNearZero(Point& v);
void scalePoints(Contour& contour, double factor);
[[nodiscard]] Contour copyContour(const Contour& contour);

// Moves each point along the vertical through it onto the plane; x and y stay.
// Throws std::runtime_error "The line is parallel to the plane and does not intersect." for the
// first point when |normal.z| < 1e-6 (an empty list never fails).
[[nodiscard]] Contour projectPointsOntoPlane(const CadPlane& plane, const Contour& points);

// The X axis of the object coordinate system of a DXF entity with extrusion direction `direction`
// (the DXF arbitrary axis algorithm), normalised; `direction` need not have unit length.
[[nodiscard]] Point arbitraryAxisX(const Point& direction);

} // namespace cad
