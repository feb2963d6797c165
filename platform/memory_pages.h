#pragma once
// Memory by the page: the large allocations of the reader and the load, mappings of their own,
// and giving pages back or faulting them in ahead of their writes.
//
// Touching fresh memory page by page can cost more than filling it: on some virtual machines
// (whose host keeps the guest's page tables) each first touch of a 4 KiB page costs some
// microseconds. Large blocks are therefore aligned to huge pages and marked for transparent huge
// pages where the system offers them (Linux madvise), one fault per 2 MiB. The marks and the
// page calls are hints: where the system has none, memory behaves as ordinary memory. Any thread
// may call any of these.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace platform {

// The transparent huge page of x86-64 Linux, the alignment of large blocks and mappings.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// The system's page size, asked once.
[[nodiscard]] std::size_t pageSize() noexcept;

// The whole pages lying in the `bytes` at `p`, as [first, last): `first` the first page boundary at
// or after `p`, `last` the last at or before its end; first >= last when no whole page lies there.
struct PageSpan {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
};
[[nodiscard]] PageSpan wholePagesIn(const void* p, std::size_t bytes) noexcept;

// Heap memory for a large buffer, not initialised: below kHugePageBytes the heap's own block; from
// there on rounded up to whole huge pages, aligned to one and marked for huge pages. Throws
// std::bad_alloc. Given back with freeLarge, with the same `bytes`.
[[nodiscard]] void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes) noexcept;

// A std::allocator replacement on allocateLarge, for std::vector of large tables. Its elements
// are made as std::allocator's are; base::UnzeroedAllocator over it skips zeroing them.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// Gives the whole pages lying in the `bytes` at `p` back to the system; the addresses stay valid.
// Anonymous private memory (the heap's, a PageMapping's) reads as zero when touched again, a
// private mapping of a file reads the file again. Only for memory whose every byte in those pages
// the caller owns and will not read for what it held.
void releasePages(const void* p, std::size_t bytes) noexcept;

// Whether prefaultPages does anything on this system.
[[nodiscard]] bool canPrefaultPages() noexcept;
// Faults in, for writing, the pages of the `bytes` at `p` (page boundaries expected), so that the
// writes that follow take no faults; memory this process owns. A failure (an old kernel) leaves
// the memory as it was.
void prefaultPages(void* p, std::size_t bytes) noexcept;

// An anonymous mapping of its own: `size()` bytes at `data()`, which starts on a huge-page boundary
// and is marked for huge pages, in nothing else's pages. Pages never touched never become
// resident. Unmapped when it goes. Where the system has no such mappings, a heap block aligned
// to 64.
class PageMapping {
public:
  // Throws std::bad_alloc when the mapping cannot be made.
  explicit PageMapping(std::size_t bytes);
  ~PageMapping();
  PageMapping(const PageMapping&) = delete;
  PageMapping& operator=(const PageMapping&) = delete;

  [[nodiscard]] char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mappedBytes_ = 0;
};

} // namespace platform
