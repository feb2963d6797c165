#pragma once
// Tessellated items straight to meshes, without OpenCASCADE: IFC's triangulated and polygonal
// face sets (the bulk of modern files) and, through the same path, faceted boundary
// representations that need no boolean.

#include <cstdint>
#include <optional>
#include <vector>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

struct FaceSetOptions {
  bool weld = true;
  double weldTolerance = 1e-9;
};

// IfcTriangulatedFaceSet. Indices are 1-based. With pnIndex, coordIndex values index pnIndex,
// whose values index coordinates. Normals, when given, are indexed like the points the
// triangles reference (one per coordinate, or one per pnIndex entry when they match that
// list's length).
struct TriangulatedFaceSet {
  std::vector<Vec3> coordinates;
  std::vector<std::array<std::int64_t, 3>> coordIndex;
  std::vector<Vec3> normals;
  std::vector<std::int64_t> pnIndex;
  std::optional<bool> closed;
};

// One polygon of a polygonal face set: an outer loop and optional inner loops (voids), 1-based.
struct IndexedPolygonalFace {
  std::vector<std::int64_t> coordIndex;
  std::vector<std::vector<std::int64_t>> innerCoordIndices;
};

struct PolygonalFaceSet {
  std::vector<Vec3> coordinates;
  std::vector<IndexedPolygonalFace> faces;
  std::vector<std::int64_t> pnIndex;
  std::optional<bool> closed;
};

// A faceted boundary representation given by its loops' points (outer first per face).
struct PolygonFace {
  std::vector<Vec3> outer;
  std::vector<std::vector<Vec3>> inner;
};

// The mesh of a face set. Triangles or polygons with an index out of range (0, negative, past
// the end) or fewer than three distinct points are skipped and counted in `rejectedFaces`.
// A set flagged closed whose triangles enclose a negative volume was written inside out and is
// turned outward. Normals: the given ones (averaged where welding merges vertices), else the
// area-weighted face normals.
[[nodiscard]] Mesh meshTriangulatedFaceSet(const TriangulatedFaceSet& set, const FaceSetOptions& options = {},
                                           std::size_t* rejectedFaces = nullptr);
[[nodiscard]] Mesh meshPolygonalFaceSet(const PolygonalFaceSet& set, const FaceSetOptions& options = {},
                                        std::size_t* rejectedFaces = nullptr);
// Polygons with voids, triangulated in their planes; `closed` as for the face sets.
[[nodiscard]] Mesh meshPolygonFaces(const std::vector<PolygonFace>& faces, bool closed,
                                    const FaceSetOptions& options = {}, std::size_t* rejectedFaces = nullptr);

} // namespace ifclib::geom::kernel
