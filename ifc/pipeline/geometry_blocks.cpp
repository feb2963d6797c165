#include "ifc/pipeline/geometry_blocks.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ifc {
namespace {

// Whole huge pages: a block shares none with the heap around it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBlockBytes = 4 * kHugePage;
constexpr std::size_t kAlign = 16;

void* allocateBlock(std::size_t bytes) {
  void* p = std::aligned_alloc(kHugePage, bytes);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

} // namespace

GeometryBlocks::~GeometryBlocks() {
  for (void* block : blocks_) std::free(block);
}

void* GeometryBlocks::allocate(std::size_t bytes) {
  bytes = bytes == 0 ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bytes <= left_) {
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }
  blocks_.reserve(blocks_.size() + 1);
  // A list of more than a quarter block has a block of its own; the open block stays open.
  if (bytes > kBlockBytes / 4) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = allocateBlock(rounded);
    blocks_.push_back(p);
    return p;
  }
  void* p = allocateBlock(kBlockBytes);
  blocks_.push_back(p);
  next_ = static_cast<char*>(p) + bytes;
  left_ = kBlockBytes - bytes;
  return p;
}

} // namespace ifc
