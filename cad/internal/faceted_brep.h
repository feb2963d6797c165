#pragma once
// The closed triangle shell between a bottom contour on a bottom plane and a top contour of the
// same vertex count on a top plane: both contours moved vertically onto their planes, both caps
// triangulated by ear clipping, every side quadrilateral split into two triangles.
//
// This is the geometry alone, as plain data. The IFC layer maps it one to one: one
// IfcCartesianPoint per entry of `points` in order, then per face in order an IfcPolyLoop over
// its three points, an IfcFaceBound and an IfcFace, then the IfcClosedShell of all faces and the
// IfcFacetedBrep. Every check runs before the mesh exists, so a failure leaves nothing to undo.

#include <cstddef>
#include <string_view>
#include <vector>

#include "cad/geometry.h"

namespace cad {

struct BrepTriangle {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t c = 0;

  friend bool operator==(const BrepTriangle&, const BrepTriangle&) = default;
};

struct FacetedBrepMesh {
  // B0 ... B(n-1), then T0 ... T(n-1): the contours after projection onto their planes.
  std::vector<Point> points;
  // In creation order: the bottom cap, the sides (two per edge), the top cap. With both contours
  // clockwise seen from +Z and the top above the bottom, every loop runs counter-clockwise seen
  // from outside the solid.
  std::vector<BrepTriangle> faces;
};

// Throws std::runtime_error with: "Faceted Brep contours mismatch <n>/<m>" (counts differ or are
// below 3), the projection message of projectPointsOntoPlane, "Faceted Brep top and bottom planes
// are coincident", "Faceted Brep side contains a degenerate triangle", or a cap message of
// validateCapContour (label "bottom" or "top").
[[nodiscard]] FacetedBrepMesh buildFacetedBrepMesh(const CadPlane& bottomPlane, const CadPlane& topPlane,
                                                   const Contour& bottomContour, const Contour& topContour);

// Ear clipping in XY (z ignored); triangles index the contour, in the order they were found.
// Flat corners are dropped without a triangle. Throws what validateCapContour throws.
[[nodiscard]] std::vector<BrepTriangle> triangulateCapContour(const Contour& contour, std::string_view label);

// "Faceted Brep <label> contour has fewer than 3 vertices", "... contains a non-finite vertex",
// "... has zero projected area". Throws std::runtime_error.
void validateCapContour(const Contour& contour, std::string_view label);

// Whether the corner at `position` of the index list is a convex corner (for the given winding)
// whose triangle holds no other listed point inside or on its border (points that repeat one of
// its three corners excepted).
[[nodiscard]] bool isEar(const Contour& contour, const std::vector<std::size_t>& indices, std::size_t position,
                         bool counterClockwise);

// Twice the signed XY area of the polygon through the listed points, positive counter-clockwise.
[[nodiscard]] double signedAreaXY(const Contour& contour, const std::vector<std::size_t>& indices);

// Throws "Faceted Brep side contains a degenerate triangle" when a side triangle's doubled area
// (in 3D) is 1e-14 or less. The contours have the same size.
void checkSideTriangles(const Contour& projectedBottom, const Contour& projectedTop);

} // namespace cad
