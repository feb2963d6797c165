#include "mesh/buffer_block.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace mesh {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

std::shared_ptr<BufferBlock> BufferBlock::make(std::size_t bytes) {
  const std::size_t size = rounded(bytes == 0 ? 1 : bytes);
  if (size < bytes || size > static_cast<std::size_t>(-1) - 2 * kHugePage) throw std::bad_alloc();
#if defined(__linux__)
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages, a huge page more than needed to start on a huge-page boundary.
  const std::size_t length = (size + page - 1) / page * page + kHugePage;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(mapping);
  char* base = reinterpret_cast<char*>((at + kHugePage - 1) / kHugePage * kHugePage);
#if defined(MADV_HUGEPAGE)
  // Only a hint: without it the pages are small.
  (void)::madvise(base, size, MADV_HUGEPAGE);
#endif
  // Untouched, the pages before `base` and after the last buffer never become resident.
  return std::shared_ptr<BufferBlock>(new BufferBlock(base, size, mapping, length));
#else
  void* mapping = std::aligned_alloc(64, size);
  if (!mapping) throw std::bad_alloc();
  return std::shared_ptr<BufferBlock>(new BufferBlock(static_cast<char*>(mapping), size, mapping, size));
#endif
}

BufferBlock::BufferBlock(char* base, std::size_t size, void* mapping, std::size_t mappedBytes) noexcept
    : base_(base), size_(size), mapping_(mapping), mappedBytes_(mappedBytes) {}

BufferBlock::~BufferBlock() {
#if defined(__linux__)
  (void)::munmap(mapping_, mappedBytes_);
#else
  std::free(mapping_);
#endif
}

void* BufferBlock::take(std::size_t bytes) noexcept {
  const std::size_t need = rounded(bytes == 0 ? 1 : bytes);
  if (need < bytes) return nullptr;
  std::size_t at = next_.load(std::memory_order_relaxed);
  do {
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
#if defined(__linux__)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (at + page - 1) / page * page, last = (at + bytes) / page * page;
  // Memory of this block's own mapping; the pages read as zero if touched again.
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)bytes;
#endif
  return true;
}

} // namespace mesh
