#pragma once
// The viewport's reference line meshes: the axis triad and the grids, drawn as line lists.

#include <cstdint>

#include "mesh/mesh_vertex.h"

namespace mesh {

// Appends two vertices {position, normal 0, colour, product 0, group 0} and the indices n, n + 1
// (n the vertex count before). The box is not updated.
void appendLineSegment(ProductMesh& mesh, Vec3 start, Vec3 end, Vec3 colour);

// Per-axis minimum and maximum of the positions; the empty box for no vertices.
[[nodiscard]] Aabb boundsOfVertices(const ProductMesh& mesh);

// x and y extents scaled by `factor` about the centre, z kept; empty for an invalid box or a
// factor not above 0.
[[nodiscard]] Aabb scaleBoundsAboutCentre(const Aabb& box, float factor);

// Red, green and blue segments of `length` from the origin along +X, +Y and +Z.
[[nodiscard]] ProductMesh buildAxisTriadMesh(float length);

// 2N + 1 black lines each way at z = 0, from −N·s to N·s.
[[nodiscard]] ProductMesh buildGridMesh(std::int32_t halfCount, float spacing);

// Black lines on multiples of `spacing` covering the box's x and y, one unit below its bottom;
// empty for an invalid box or a spacing not above 0.
[[nodiscard]] ProductMesh buildGridMeshForBounds(const Aabb& box, float spacing);

} // namespace mesh
