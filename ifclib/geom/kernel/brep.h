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
// are dropped and counted in `rejectedFaces`; for a solid, pairs of back-to-back faces are left
// out first (dropBackToBackFaces) and not counted. The result is a solid, a compound of solids and
// shells, or a shell. Throws GeometryError when no face can be built.
[[nodiscard]] TopoDS_Shape makeFacetedBrep(const std::vector<PolygonFace>& faces, const BrepOptions& options = {},
                                           std::size_t* rejectedFaces = nullptr);

// Removes the pairs of a face and its reverse (the same corners, exactly, the other way round;
// faces with holes are kept) and returns how many faces went. Exporters write such pairs where
// two parts of one solid touch along a fin of no thickness (a tessellated wall layer whose posts
// meet its lintel through a slot); they bound no material, and kept in a solid they make it
// non-manifold, which OpenCASCADE's booleans cut into results of less volume than the host.
std::size_t dropBackToBackFaces(std::vector<PolygonFace>& faces);

// Whether makeFacetedBrep leaves the face out for having no width: fewer than three distinct
// outer points, or all of them within a thousandth of a micrometre of one line. A cut made from
// the same faces without a solid leaves out the same ones.
[[nodiscard]] bool faceWithoutWidth(const PolygonFace& face);

} // namespace ifclib::geom::kernel
