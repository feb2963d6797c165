#include "mesh/buffer_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "mesh/mesh_vertex.h"

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

// Buffers made with a block lie in it one after the other, on huge-page and 64-byte boundaries, and
// keep it alive; a move or swap takes the block along, a copy goes to the heap, and a buffer the
// block has no more room for goes to the heap as well.
TEST(BufferBlock, BuffersLieInTheirBlockAndKeepItUntilTheLastGoes) {
  constexpr std::size_t kVertices = 50000; // 2.1 MiB
  constexpr std::size_t kIndices = 1001;
  std::weak_ptr<mesh::BufferBlock> watched;
  mesh::VertexBuffer vertices;
  mesh::IndexBuffer indices;
  {
    const auto block = mesh::BufferBlock::make(kVertices * sizeof(mesh::MeshVertex) + kIndices * sizeof(std::uint32_t));
    watched = block;
    vertices = mesh::VertexBuffer(mesh::UnzeroedAllocator<mesh::MeshVertex>(block));
    indices = mesh::IndexBuffer(mesh::BufferAllocator<std::uint32_t>(block));
  }
  vertices.resize(kVertices);
  indices.assign(kIndices, 7u);
  ASSERT_FALSE(watched.expired());
  const mesh::BufferBlock& block = *watched.lock();
  EXPECT_TRUE(block.holds(vertices.data()));
  EXPECT_TRUE(block.holds(indices.data()));
  EXPECT_EQ(address(vertices.data()) % (std::size_t{2} << 20), 0u);
  EXPECT_EQ(address(indices.data()) % 64, 0u);
  EXPECT_GE(address(indices.data()), address(vertices.data() + kVertices));
  for (std::size_t i = 0; i < kVertices; ++i) vertices[i].productId = static_cast<std::int32_t>(i);

  // No room left: the heap's, under the same allocator.
  mesh::IndexBuffer more(indices.get_allocator());
  more.assign(16, 3u);
  EXPECT_FALSE(block.holds(more.data()));

  const mesh::VertexBuffer copy = vertices;
  EXPECT_EQ(copy.get_allocator().pool(), nullptr);
  EXPECT_EQ(copy[kVertices - 1].productId, static_cast<std::int32_t>(kVertices - 1));

  mesh::VertexBuffer moved = std::move(vertices);
  EXPECT_TRUE(block.holds(moved.data()));
  EXPECT_EQ(moved[12345].productId, 12345);
  mesh::IndexBuffer swapped;
  swapped.swap(indices);
  EXPECT_TRUE(block.holds(swapped.data()));
  EXPECT_EQ(swapped.back(), 7u);

  mesh::VertexBuffer().swap(moved);
  EXPECT_FALSE(watched.expired());
  swapped = mesh::IndexBuffer();
  more = mesh::IndexBuffer();
  vertices = mesh::VertexBuffer();
  indices = mesh::IndexBuffer();
  EXPECT_TRUE(watched.expired());
}

// An index buffer is zeroed by resize, as std::vector's; a vertex buffer is not, its vertices being
// written once each.
TEST(BufferBlock, OnlyIndexBuffersAreZeroedOnResize) {
  const auto block = mesh::BufferBlock::make(std::size_t{1} << 16);
  mesh::IndexBuffer indices{mesh::BufferAllocator<std::uint32_t>(block)};
  indices.resize(100);
  for (std::uint32_t index : indices) EXPECT_EQ(index, 0u);
  EXPECT_TRUE(block->holds(indices.data()));
}
