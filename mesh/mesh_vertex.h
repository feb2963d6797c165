#pragma once
// The interleaved vertex of every mesh and GPU vertex buffer, and the CPU-side triangle or line
// mesh built from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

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
// block while it has room (buffer_block.h). A buffer moved or swapped takes its allocator along;
// a copy goes to the heap.
template <typename T>
class BufferAllocator {
public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  BufferAllocator() noexcept = default;
  explicit BufferAllocator(std::shared_ptr<BufferBlock> block) noexcept : block_(std::move(block)) {}
  template <typename U>
  BufferAllocator(const BufferAllocator<U>& other) noexcept : block_(other.block()) {}

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (block_) {
      if (void* p = block_->take(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (block_ && block_->holds(p)) {
      block_->giveBack(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  BufferAllocator select_on_container_copy_construction() const noexcept { return {}; }

  const std::shared_ptr<BufferBlock>& block() const noexcept { return block_; }
  template <typename U>
  bool operator==(const BufferAllocator<U>& other) const noexcept {
    return block_ == other.block();
  }

private:
  std::shared_ptr<BufferBlock> block_;
};

// BufferAllocator, but a vertex made without a value is left as the allocation leaves it: a
// buffer sized for vertices that are then each written once is not zeroed first. MeshVertex is
// an aggregate, whose objects the allocation itself brings into being; `resize(n)` and
// `emplace_back()` give vertices to be written before they are read.
template <typename T>
class UnzeroedAllocator : public BufferAllocator<T> {
public:
  using BufferAllocator<T>::BufferAllocator;
  UnzeroedAllocator() noexcept = default;
  template <typename U>
  UnzeroedAllocator(const UnzeroedAllocator<U>& other) noexcept : BufferAllocator<T>(other.block()) {}
  template <typename U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator select_on_container_copy_construction() const noexcept { return {}; }

  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
static_assert(std::is_aggregate_v<MeshVertex> && std::is_trivially_copyable_v<MeshVertex>);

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
