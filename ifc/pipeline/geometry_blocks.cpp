#include "ifc/pipeline/geometry_blocks.h"

#include <algorithm>

#include "platform/memory_pages.h"

namespace ifc {
namespace {

// Blocks of 2 MiB and more are whole huge pages, which the large allocation aligns and marks: such
// a block shares none with the heap around it. The first blocks are small, so that a small model
// takes no more memory than its lists; each new one is as large as all handed out before it, up to
// the largest, so the blocks hold at most about twice what they hand out.
constexpr std::size_t kHugePage = platform::kHugePageBytes;
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = 4 * kHugePage;
constexpr std::size_t kAlign = 16;

} // namespace

GeometryBlocks::~GeometryBlocks() {
  for (const auto& [block, bytes] : blocks_) platform::freeLarge(block, bytes);
}

void* GeometryBlocks::allocate(std::size_t bytes) {
  bytes = bytes == 0 ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
  const std::lock_guard<std::mutex> lock(mutex_);
  handedOut_ += bytes;
  if (bytes <= left_) {
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }
  std::size_t blockBytes = std::max(std::clamp(handedOut_, kFirstBlockBytes, kLargestBlockBytes), bytes);
  if (blockBytes >= kHugePage) blockBytes = (blockBytes + kHugePage - 1) / kHugePage * kHugePage;
  blocks_.reserve(blocks_.size() + 1);
  void* p = platform::allocateLarge(blockBytes);
  blocks_.emplace_back(p, blockBytes);
  // A list that takes most of its block keeps it to itself, and the open block stays open.
  if (bytes > blockBytes / 2) return p;
  next_ = static_cast<char*>(p) + bytes;
  left_ = blockBytes - bytes;
  return p;
}

std::size_t GeometryBlocks::heldBytes() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t held = 0;
  for (const auto& block : blocks_) held += block.second;
  return held;
}

} // namespace ifc
