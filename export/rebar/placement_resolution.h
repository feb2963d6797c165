#pragma once
// A product's object placement as one 4x4 matrix, in the model units of the source file: the
// geometry library's object placement resolution (IfcLocalPlacement chains through
// PlacementRelTo, IfcGridPlacement at its grid intersection, the depth limit and the cycle
// check) with this export's rule for the axes: every IfcLocalPlacement's RelativePlacement must
// be an IfcAxis2Placement3D and becomes axis2Placement3DMatrix of it, multiplied parent first.
//
// 2D relative placements, linear placements and grid intersections that cannot be found are
// reported as unresolvable; why a chain failed is not said.
// Pure functions of their arguments; safe from any thread while the file lives.

#include "base/matrix4.h"
#include "base/point.h"
#include "ifclib/model/entity.h"

namespace exports {

// Column-major: the element of row r and column c at index 4c + r. Columns 0 to 2 hold the unit
// axes of the local system in its parent's coordinates, column 3 the local origin; the fourth row
// is (0, 0, 0, 1).
using Matrix4 = base::Matrix4;

struct ResolvedPlacement {
  Matrix4 matrix = Matrix4::identity(); // meaningless when ok is false
  bool ok = false;
};

// The product's ObjectPlacement resolved; an unset placement is the identity (ok). A null
// product, an ObjectPlacement that is not a reference and any unresolvable chain give ok false;
// so do a chain of more than ifclib::geom::kMaxPlacementDepth + 1 placements and a chain that
// leads back to a placement already on it. Throws ifclib::Error when the product has no
// ObjectPlacement attribute.
[[nodiscard]] ResolvedPlacement resolveObjectPlacement(const ifclib::Entity& product);

// The matrix of an IfcAxis2Placement3D; the identity for anything else and for one without
// Location. The axes are always finite and orthonormal. The X axis is RefDirection (default
// (1, 0, 0)) made orthogonal to Axis; when the two are parallel, (0, 0, 1) made orthogonal to
// Axis, and when that is parallel too, (1, 0, 0).
[[nodiscard]] Matrix4 axis2Placement3DMatrix(const ifclib::Entity& placement);

// An IfcCartesianPoint's first three coordinates (two give z = 0); the origin for anything else,
// for fewer than two coordinates and for Coordinates that are not a list of plain numbers.
[[nodiscard]] base::Point placementPointCoordinates(const ifclib::Entity& point);

// An IfcDirection's ratios normalised (two give z = 0); `fallback` for anything else, for
// fewer than two ratios, for a length of at most 1e-9 and for DirectionRatios that are not a
// list of plain numbers.
[[nodiscard]] base::Point placementDirectionRatios(const ifclib::Entity& direction, const base::Point& fallback);

// (m0 x + m4 y + m8 z + m12, m1 x + m5 y + m9 z + m13, m2 x + m6 y + m10 z + m14).
[[nodiscard]] inline base::Point transformPoint(const Matrix4& m, const base::Point& p) { return m.transformPoint(p); }

} // namespace exports
