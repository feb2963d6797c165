#pragma once
// One mapping of memory shared by the large vertex and index buffers of many draw groups.
//
// Such a buffer is written once, front to back, and read whole by the upload. In the heap it
// shares its large pages with free blocks, which a release of the free heap breaks up; on some
// virtual machines (whose host keeps the guest's page tables) every first touch of a 4 KiB page
// afterwards costs some microseconds. A block is a mapping of its own in huge pages
// (platform::PageMapping), so that its buffers lie in nothing else's pages. One block serves many
// buffers: a mapping each would leave each buffer's last part of a huge page in small pages.

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/memory_pages.h"

namespace mesh {

// Handed out front to back and given back by any thread: a buffer given back returns its whole
// pages to the system at once, and the mapping goes with the last owner of the block.
class BufferBlock {
public:
  // Throws std::bad_alloc when the mapping cannot be made.
  static std::shared_ptr<BufferBlock> make(std::size_t bytes);
  ~BufferBlock() = default;
  BufferBlock(const BufferBlock&) = delete;
  BufferBlock& operator=(const BufferBlock&) = delete;

  // `bytes` aligned to 64 from the part not handed out yet, or null when it does not fit.
  [[nodiscard]] void* take(std::size_t bytes) noexcept;
  // Whether `p` lies in the block.
  [[nodiscard]] bool holds(const void* p) const noexcept;
  // For a buffer `take` handed out, the pages that lie wholly in its `bytes` at `p` back to the
  // system (the addresses stay the block's), and true; false for memory outside the block.
  bool giveBack(void* p, std::size_t bytes) const noexcept;
  // The bytes `take` can hand out in all.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // What `take` sets aside for `bytes`.
  [[nodiscard]] static constexpr std::size_t rounded(std::size_t bytes) noexcept { return (bytes + 63) / 64 * 64; }

private:
  explicit BufferBlock(std::size_t size) : mapping_(size), base_(mapping_.data()), size_(mapping_.size()) {}
  platform::PageMapping mapping_;
  char* base_;
  std::size_t size_;
  std::atomic<std::size_t> next_{0};
};

} // namespace mesh
