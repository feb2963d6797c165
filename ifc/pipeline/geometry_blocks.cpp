#include "ifc/pipeline/geometry_blocks.h"

#include <algorithm>

#include "platform/memory_pages.h"

namespace ifc {
namespace {

// Each block is a mapping of its own, aligned to and marked for huge pages: it shares none with the
// heap around it, and given back it returns its pages to the system at once, where the heap would
// keep them for its own reuse. The first blocks are small, so that a small model
// takes no more memory than its lists; each new one is as large as all handed out before it, up to
// the largest, so the blocks hold at most about twice what they hand out.
constexpr std::size_t kHugePage = platform::kHugePageBytes;
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = 4 * kHugePage;
constexpr std::size_t kAlign = 16;

} // namespace

void* GeometryBlocks::allocate(std::size_t bytes) {
  bytes = bytes == 0 ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
  const std::lock_guard<std::mutex> lock(mutex_);
  handedOut_ += bytes;
  if (bytes <= left_) {
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    open_->second.inUse += bytes;
    return p;
  }
  std::size_t blockBytes = std::max(std::clamp(handedOut_, kFirstBlockBytes, kLargestBlockBytes), bytes);
  if (blockBytes >= kHugePage) blockBytes = (blockBytes + kHugePage - 1) / kHugePage * kHugePage;
  auto memory = std::make_unique<platform::PageMapping>(blockBytes);
  void* p = memory->data();
  const auto block =
      blocks_.emplace(reinterpret_cast<std::uintptr_t>(p), Block{std::move(memory), blockBytes, bytes}).first;
  // A list that takes most of its block keeps it to itself, and the open block stays open.
  if (bytes > blockBytes / 2) return p;
  open_ = block;
  next_ = static_cast<char*>(p) + bytes;
  left_ = blockBytes - bytes;
  return p;
}

bool GeometryBlocks::release(void* p, std::size_t bytes) noexcept {
  bytes = bytes == 0 ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::unique_ptr<platform::PageMapping> freed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto block = blocks_.upper_bound(at);
    if (block == blocks_.begin()) return false;
    --block;
    if (at >= block->first + block->second.bytes) return false;
    block->second.inUse -= bytes;
    if (block->second.inUse != 0) return true;
    if (block == open_) {
      open_ = blocks_.end();
      next_ = nullptr;
      left_ = 0;
    }
    freed = std::move(block->second.memory);
    blocks_.erase(block);
  }
  // Unmapped outside the lock: the others need not wait for the system.
  freed.reset();
  return true;
}

std::size_t GeometryBlocks::heldBytes() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t held = 0;
  for (const auto& [at, block] : blocks_) held += block.bytes;
  return held;
}

} // namespace ifc
