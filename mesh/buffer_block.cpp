/*
 * Hands out pieces of one mapping by advancing an atomic offset that never moves back, so a
 * returned piece gives up its pages but its addresses are not handed out again.
 */
#include "mesh/buffer_block.h"

#include <cstdint>
#include <new>

namespace mesh {

std::shared_ptr<BufferBlock> BufferBlock::make(std::size_t bytes) {
  const std::size_t size = rounded(bytes == 0 ? 1 : bytes);
  if (size < bytes) throw std::bad_alloc();
  return std::shared_ptr<BufferBlock>(new BufferBlock(size));
}

void* BufferBlock::take(std::size_t bytes) noexcept {
  const std::size_t need = rounded(bytes == 0 ? 1 : bytes);
  // Near the top of size_t the rounding wraps to a smaller number.
  if (need < bytes) return nullptr;
  std::size_t at = next_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads `at`, so the fit is tested afresh; with 128 of 192 bytes taken, 65
    // more need 128 and get null.
    if (need > size_ - at) return nullptr;
  } while (!next_.compare_exchange_weak(at, at + need, std::memory_order_relaxed));
  return base_ + at;
}

bool BufferBlock::holds(const void* p) const noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto base = reinterpret_cast<std::uintptr_t>(base_);
  return at >= base && at < base + size_;
}

bool BufferBlock::giveBack(void* p, std::size_t bytes) const noexcept {
  if (!holds(p)) return false;
  // Memory of this block's own mapping; the pages read as zero if touched again.
  platform::releasePages(p, bytes);
  return true;
}

} // namespace mesh
