#pragma once
// Triangulation of one planar (or nearly planar) polygon with holes by ear clipping.

#include <cstdint>
#include <vector>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// Triangles over the points of `outer` followed by those of each hole, in that order (index i
// of the concatenation). The polygon is projected onto the plane of its Newell normal; triangles
// wind like `outer` (counter-clockwise seen from the side its Newell normal points to), whatever
// way the holes run. Holes are joined to the outer boundary by bridges (Eberly's method); a
// polygon the clipper cannot finish is completed by a fan, so the result is never empty for a
// polygon of three or more distinct points. Returns an empty list for fewer points or zero area.
[[nodiscard]] std::vector<std::uint32_t> triangulatePolygon(const std::vector<Vec3>& outer,
                                                            const std::vector<std::vector<Vec3>>& holes = {});

// The Newell normal (not normalised; its length is twice the polygon's area).
[[nodiscard]] Vec3 newellNormal(const std::vector<Vec3>& loop);

// The signed area of the loop's projection on the XY plane (shoelace formula): positive when it
// runs counter-clockwise seen from +Z.
[[nodiscard]] double signedAreaXY(const std::vector<Vec3>& loop);

} // namespace ifclib::geom::kernel
