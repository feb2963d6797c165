#pragma once
// Memory of its own for the products' positions and index lists, from the extraction's merge
// (when it runs on one thread, on a large model) to the end of the draw-group assembly. The lists
// are written once, in large blocks that hold nothing else: the free heap the earlier stages leave
// is handed back before the draw groups are made, and a list lying among freed blocks of the heap
// would have the large pages it shares with them broken up, every later first read of each of its
// pages then costing more on some virtual machines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "mesh/mesh_vertex.h"
#include "base/pool_allocator.h"

namespace ifc {

// Blocks handed out front to back and given back all at once, when the last list in them goes.
// Any number of threads may allocate at once.
class GeometryBlocks {
public:
  GeometryBlocks() = default;
  ~GeometryBlocks();
  GeometryBlocks(const GeometryBlocks&) = delete;
  GeometryBlocks& operator=(const GeometryBlocks&) = delete;

  // `bytes` aligned to 16, never given back on its own; throws std::bad_alloc.
  [[nodiscard]] void* allocate(std::size_t bytes);
  // The pool of GeometryAllocator: every list in it lies in the blocks, and stays until they go.
  [[nodiscard]] void* take(std::size_t bytes) { return allocate(bytes); }
  bool giveBack(void*, std::size_t) noexcept { return true; }
  // The bytes of all blocks taken so far.
  [[nodiscard]] std::size_t heldBytes();

private:
  std::mutex mutex_;
  std::vector<std::pair<void*, std::size_t>> blocks_;
  char* next_ = nullptr; // in the open block
  std::size_t left_ = 0;
  std::size_t handedOut_ = 0;
};

// The allocator of the lists: in the blocks it is made with, else the heap's, as std::allocator.
// A copied list goes to the heap: only the merge writes into blocks.
template <typename T>
using GeometryAllocator = base::PoolAllocator<T, GeometryBlocks>;

using PositionList = std::vector<mesh::Vec3, GeometryAllocator<mesh::Vec3>>;
using IndexList = std::vector<std::uint32_t, GeometryAllocator<std::uint32_t>>;

} // namespace ifc
