#pragma once
// IFC points and axis placements read with a given length unit, without an interpreter
// (internal): for the object placement chain and the curves that linear placements refer to.

#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

// An IfcCartesianPoint times `lengthUnit` (missing coordinates 0; the origin for null). Throws
// UnsupportedItem for another point type and ifclib::Error for a non-finite coordinate.
[[nodiscard]] kernel::Vec3 pointAt(const Entity& point, double lengthUnit);

// IfcDirection ratios as written (not normalised); the zero vector for null.
[[nodiscard]] kernel::Vec3 directionOf(const Entity& direction);

// IfcAxis2Placement2D/3D and IfcAxis1Placement as a matrix; the identity for null. Throws as
// pointAt does, and UnsupportedItem for another placement type.
[[nodiscard]] kernel::Matrix4 axesOf(const Entity& placement, double lengthUnit);

} // namespace ifclib::geom::detail
