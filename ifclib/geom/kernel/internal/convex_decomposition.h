#pragma once
// The convex decomposition of the convex cut (internal to the kernel): planar polygons as convex
// polygons that tile them. Its public forms, convexParts and convexExtrusionPieces, are declared
// in convex_cut.h; all are defined in convex_decomposition.cpp.

#include <vector>

#include "ifclib/geom/kernel/internal/convex_polygon.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel::detail {

// A face's loop (wound counter-clockwise about its unit `normal`) as convex pieces, appended to
// `out`: itself when convex (corners within `tol` of an edge's line count as on it), else its
// triangles; false when the triangles do not tile it.
[[nodiscard]] bool convexPieces(const Polygon& loop, const Vec3& normal, double tol, std::vector<Polygon>& out);

} // namespace ifclib::geom::kernel::detail
