#pragma once
// Operations on finished triangle meshes: welding, normals, transforms, and the measures the
// tests and the iterator's sanity checks use (volume, bounds, closedness).

#include <cstddef>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// Vertices closer than `tolerance` (per coordinate) become one, keeping the first one's
// coordinates, so that equal positions share one index (VertexWeld's rule; coordinates too large
// for the tolerance weld exactly); triangles that collapse are removed. Existing normals of merged
// vertices are averaged.
void weldVertices(Mesh& mesh, double tolerance = 1e-9);

// Per-vertex normals as the area-weighted mean of the incident triangles' normals (so shared
// corners of flat faces get the mean of their faces); replaces any existing normals.
void computeNormals(Mesh& mesh);

// Maps vertices by `m` and normals by its inverse transpose; a mirroring `m` (negative
// determinant) reverses every triangle so that faces stay outward.
void transformMesh(Mesh& mesh, const Matrix4& m);

// Appends `src` after `dst`'s vertices (no welding across the two). Normals are kept only when
// both have them (or `dst` is empty).
void appendMesh(Mesh& dst, const Mesh& src);

// Reverses every triangle and negates normals.
void flipWinding(Mesh& mesh);

// Enclosed volume by the divergence theorem; positive for a closed mesh wound outward.
[[nodiscard]] double meshVolume(const Mesh& mesh);
[[nodiscard]] Bounds meshBounds(const Mesh& mesh);
// Number of distinct vertex positions (exact comparison after welding within `tolerance`).
[[nodiscard]] std::size_t countWeldedVertices(const Mesh& mesh, double tolerance = 1e-9);
// Every edge is shared by exactly two triangles that traverse it in opposite directions.
[[nodiscard]] bool isClosedOriented(const Mesh& mesh);

} // namespace ifclib::geom::kernel
