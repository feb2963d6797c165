#pragma once
// OpenCASCADE shapes to triangle meshes through the incremental mesher.

#include <vector>

#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

struct MeshOptions {
  // Absolute chordal deflection in metres and angular deflection in radians. An item's chordal
  // deflection is raised to 1e-5 of its size where that is coarser (beyond 100 m at 1 mm), so no
  // item takes more triangles, time or memory than its size warrants, whatever its coordinates.
  double linearDeflection = 0.001;
  double angularDeflection = 0.5;
  // Share vertices of equal position across faces (the consumer finds neighbouring triangles by
  // vertex index); without it each face keeps its own vertices.
  bool weld = true;
  // Positions closer than this count as equal when welding.
  double weldTolerance = 1e-9;
  // Planar faces with straight edges are triangulated by ear clipping instead of the
  // incremental mesher (same result at straight edges, much cheaper); false meshes every face
  // with OpenCASCADE.
  bool planarFastPath = true;
};

// Meshes every face of `shape` (solids, shells, faces, compounds of them) and returns the
// triangles wound by the faces' orientation (outward for solids), with per-vertex normals.
// A face shared by two solids of the shape lies inside it and is left out.
// The triangulation is stored on the shape's faces: two threads must not mesh shapes that share
// faces at the same time. Throws GeometryError when meshing fails; faces the mesher leaves
// untriangulated are skipped and, where `untriangulatedFaces` is given, put there as they lie in
// `shape`, in the order met (it is cleared first), so that the caller can name them.
[[nodiscard]] Mesh triangulate(const TopoDS_Shape& shape, const MeshOptions& options,
                               std::vector<TopoDS_Face>* untriangulatedFaces = nullptr);

} // namespace ifclib::geom::kernel
