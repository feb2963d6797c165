#pragma once
// Faceted boundary representations as OpenCASCADE shapes (for items that take part in booleans;
// display-only ones are cheaper through meshPolygonFaces).

#include <vector>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/face_set.h"

namespace ifclib::geom::kernel {

struct BrepOptions {
  // Edges closer than this are sewn together.
  double sewingTolerance = 1e-6;
  // Closed shells become solids, oriented outward.
  bool makeSolid = true;
};

// Planar faces from polygon loops (outer boundary and voids), sewn into shells; a face whose
// loop is not planar is split into triangles first. Faces with fewer than three distinct points
// are dropped and counted in `rejectedFaces`. The result is a solid, a compound of solids and
// shells, or a shell. Throws GeometryError when no face can be built.
[[nodiscard]] TopoDS_Shape makeFacetedBrep(const std::vector<PolygonFace>& faces, const BrepOptions& options = {},
                                           std::size_t* rejectedFaces = nullptr);

} // namespace ifclib::geom::kernel
