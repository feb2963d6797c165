#pragma once
// The interleaved vertex of every mesh and GPU vertex buffer, and the CPU-side triangle or line
// mesh built from it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pool_allocator.h"
#include "base/unzeroed_allocator.h"
#include "mesh/buffer_block.h"
#include "mesh/view_geometry.h"

namespace mesh {

// Stride 44, no gaps; the offsets are the vertex-buffer layout of the viewport pipelines.
struct MeshVertex {
  Vec3 position;
  Vec3 normal;          // unit length from the builders, then scaled by a placement's 3x3 part
  Vec3 colour;          // red, green, blue in 0..1
  std::int32_t productId = 0; // express id, stamped when the mesh is placed; read by the pick pass
  std::int32_t faceGroup = 0; // smoothing group of the face, written by the crease split
};
static_assert(sizeof(MeshVertex) == 44, "MeshVertex is the 44-byte GPU vertex");
static_assert(offsetof(MeshVertex, position) == 0);
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, colour) == 24);
static_assert(offsetof(MeshVertex, productId) == 36);
static_assert(offsetof(MeshVertex, faceGroup) == 40);

// The allocator of vertex and index buffers: std::allocator's, or, made with a block, in that
// block while it has room (buffer_block.h).
template <typename T>
using BufferAllocator = base::PoolAllocator<T, BufferBlock>;

// BufferAllocator, but a vertex made without a value is left as the allocation leaves it: a
// buffer sized for vertices that are then each written once is not zeroed first. `resize(n)` and
// `emplace_back()` give vertices to be written before they are read.
template <typename T>
using UnzeroedAllocator = base::UnzeroedAllocator<BufferAllocator<T>>;
static_assert(base::kLeftAsAllocated<MeshVertex>, "a vertex buffer grown by resize() is not zeroed before its vertices are written");

// The vertices and indices of meshes and draw groups.
using VertexBuffer = std::vector<MeshVertex, UnzeroedAllocator<MeshVertex>>;
using IndexBuffer = std::vector<std::uint32_t, BufferAllocator<std::uint32_t>>;

// Triangle meshes use `indices` as triples, line meshes as pairs.
struct ProductMesh {
  VertexBuffer vertices;
  IndexBuffer indices;
  Aabb bounds; // of the vertex positions; empty for an empty mesh
};

} // namespace mesh
