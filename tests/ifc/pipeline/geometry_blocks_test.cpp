#include "ifc/pipeline/geometry_blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

// Lists in blocks keep them alive, stay apart from each other, and give a list too large to share
// a block whole huge pages of its own; a copy goes to the heap and a move takes the blocks along.
TEST(GeometryBlocks, ListsKeepTheirBlocksAndOnlyTheMergeWritesIntoThem) {
  ifc::IndexList small, large;
  {
    const auto blocks = std::make_shared<ifc::GeometryBlocks>();
    small = ifc::IndexList(ifc::GeometryAllocator<std::uint32_t>(blocks));
    large = ifc::IndexList(ifc::GeometryAllocator<std::uint32_t>(blocks));
  }
  small.assign({1, 2, 3});
  large.resize(std::size_t{3} << 20, 7); // 12 MiB
  ifc::PositionList other(ifc::GeometryAllocator<mesh::Vec3>(small.get_allocator().pool()));
  other.assign(5, mesh::Vec3{1, 2, 3});

  EXPECT_EQ(address(small.data()) % 16, 0u);
  EXPECT_EQ(address(other.data()) % 16, 0u);
  EXPECT_TRUE(address(other.data()) >= address(small.data() + small.size()) ||
              address(other.data() + other.size()) <= address(small.data()));
  EXPECT_EQ(address(large.data()) % (std::size_t{2} << 20), 0u);
  EXPECT_EQ(small, (ifc::IndexList{1, 2, 3}));
  EXPECT_EQ(large.back(), 7u);

  const ifc::IndexList copy = small;
  EXPECT_EQ(copy.get_allocator().pool(), nullptr);
  EXPECT_EQ(copy, small);
  ifc::IndexList moved;
  moved = std::move(small);
  EXPECT_NE(moved.get_allocator().pool(), nullptr);
  EXPECT_EQ(moved, (ifc::IndexList{1, 2, 3}));
}

// A model's few small lists take a small block, and lists of any sizes hold at most about twice
// what they hand out: a small model pays no large block for its lists.
TEST(GeometryBlocks, BlocksGrowWithWhatTheyHandOut) {
  struct Case {
    std::size_t lists, bytes;
  };
  const Case cases[] = {{1, 48}, {100, 600}, {3000, 4000}, {40, 300u << 10}, {5, 20u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lists << " lists of " << c.bytes);
    ifc::GeometryBlocks blocks;
    for (std::size_t i = 0; i < c.lists; ++i) {
      static_cast<void>(blocks.allocate(c.bytes));
    }
    const std::size_t handedOut = c.lists * c.bytes;
    EXPECT_GE(blocks.heldBytes(), handedOut);
    // Beside the first block, large blocks are rounded up to whole huge pages.
    const std::size_t slack = handedOut < (1u << 20) ? 64u << 10 : 2u << 20;
    EXPECT_LE(blocks.heldBytes(), 2 * handedOut + slack);
  }
}

// A block goes back to the system with the last list in it, whichever list that is, and not
// before; a list that keeps a block to itself takes it along. Memory that is not the blocks'
// is left to its owner.
TEST(GeometryBlocks, ABlockGoesBackWithTheLastListInIt) {
  ifc::GeometryBlocks blocks;
  // Three lists share the first, small block; the fourth takes a block of its own.
  void* a = blocks.allocate(1000);
  void* b = blocks.allocate(2000);
  void* c = blocks.allocate(3000);
  const std::size_t shared = blocks.heldBytes();
  void* own = blocks.allocate(std::size_t{12} << 20);
  const std::size_t both = blocks.heldBytes();
  ASSERT_GT(both, shared);

  EXPECT_TRUE(blocks.release(b, 2000));
  EXPECT_TRUE(blocks.release(a, 1000));
  EXPECT_EQ(blocks.heldBytes(), both) << "a block goes only with its last list";
  EXPECT_TRUE(blocks.release(own, std::size_t{12} << 20));
  EXPECT_EQ(blocks.heldBytes(), shared);
  int onTheStack = 0;
  EXPECT_FALSE(blocks.release(&onTheStack, sizeof onTheStack));
  EXPECT_TRUE(blocks.release(c, 3000));
  EXPECT_EQ(blocks.heldBytes(), 0u);

  // A list freed through its allocator gives its bytes back the same way; the blocks serve on.
  const auto pool = std::make_shared<ifc::GeometryBlocks>();
  {
    ifc::IndexList list{ifc::GeometryAllocator<std::uint32_t>(pool)};
    list.assign(300, 1);
    EXPECT_GT(pool->heldBytes(), 0u);
  }
  EXPECT_EQ(pool->heldBytes(), 0u);
  ifc::PositionList again{ifc::GeometryAllocator<mesh::Vec3>(pool)};
  again.assign(10, mesh::Vec3{1, 2, 3});
  EXPECT_EQ(again.back().z, 3.0f);
}
