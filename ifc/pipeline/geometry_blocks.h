#pragma once
// Memory of its own for the products' positions and index lists, from the extraction's merge
// (when it runs on one thread, on a large model) until the draw-group assembly has written each
// list's member. The lists are written once, in large blocks that hold nothing else: the free heap
// the earlier stages leave is handed back before the draw groups are made, and a list lying among
// freed blocks of the heap would have the large pages it shares with them broken up, every later
// first read of each of its pages then costing more on some virtual machines. A block is a mapping
// of its own, so that it goes back to the system as soon as its last list goes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/pool_allocator.h"
#include "mesh/mesh_vertex.h"
#include "platform/memory_pages.h"

namespace ifc {

// Blocks handed out front to back, each given back to the system when the last list in it goes:
// a stage that lets the lists go in about the order they were written (the draw-group assembly,
// which takes its members in that order) hands their memory back as it goes. Any number of
// threads may allocate and give back at once.
class GeometryBlocks {
public:
  GeometryBlocks() = default;
  ~GeometryBlocks() = default;
  GeometryBlocks(const GeometryBlocks&) = delete;
  GeometryBlocks& operator=(const GeometryBlocks&) = delete;

  // `bytes` aligned to 16; throws std::bad_alloc.
  [[nodiscard]] void* allocate(std::size_t bytes);
  // The `bytes` at `p` that allocate handed out are no longer used: the block they lie in goes
  // back to the system once nothing it handed out is in use, and true. False, changing nothing,
  // for memory that is not the blocks'.
  bool release(void* p, std::size_t bytes) noexcept;
  // The pool of GeometryAllocator.
  [[nodiscard]] void* take(std::size_t bytes) { return allocate(bytes); }
  bool giveBack(void* p, std::size_t bytes) noexcept { return release(p, bytes); }
  // The bytes of the blocks held now.
  [[nodiscard]] std::size_t heldBytes();

private:
  struct Block {
    std::unique_ptr<platform::PageMapping> memory;
    std::size_t bytes = 0;
    std::size_t inUse = 0; // handed out and not released
  };
  std::mutex mutex_;
  std::map<std::uintptr_t, Block> blocks_; // by address
  std::map<std::uintptr_t, Block>::iterator open_ = blocks_.end();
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
