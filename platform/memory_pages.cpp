/*
 * Rounds addresses and sizes to page boundaries, then hands them to the allocator, mmap or
 * madvise. Small and large blocks from allocateLarge both belong to the C heap, which is why
 * freeLarge needs no size to tell them apart. PageMapping keeps the raw mapping beside the aligned
 * start, because unmapping needs the raw one. Results of madvise are dropped, so a refused hint
 * goes unreported.
 */
#include "platform/memory_pages.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

std::size_t pageSize() noexcept {
#if defined(__linux__)
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#else
  static const std::size_t page = 4096;
#endif
  return page;
}

PageSpan wholePagesIn(const void* p, std::size_t bytes) noexcept {
  const auto page = static_cast<std::uintptr_t>(pageSize());
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  // With 4096-byte pages, 10000 bytes at 5000 give [8192, 12288), one page; 100 bytes there give
  // first 8192 and last 4096, so no page.
  return {(at + page - 1) / page * page, (at + bytes) / page * page};
}

void* allocateLarge(std::size_t bytes) {
  // malloc(0) may return null, which would be taken below for running out of memory.
  if (bytes == 0) bytes = 1;
  if (bytes < kHugePageBytes) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Rounding up adds almost a huge page, and a wrapped sum would yield a block far too small.
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageBytes) throw std::bad_alloc();
  const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* p = std::aligned_alloc(kHugePageBytes, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void freeLarge(void* p, std::size_t) noexcept { std::free(p); }

void releasePages(const void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
  const PageSpan span = wholePagesIn(p, bytes);
  // The comparison also keeps the unsigned length from wrapping when no whole page lies inside.
  if (span.first < span.last) (void)::madvise(reinterpret_cast<void*>(span.first), span.last - span.first, MADV_DONTNEED);
#else
  (void)p;
  (void)bytes;
#endif
}

bool canPrefaultPages() noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  return true;
#else
  return false;
#endif
}

void prefaultPages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  (void)::madvise(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

PageMapping::PageMapping(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  // One huge page of headroom covers the alignment slack, the other the rounding to whole pages.
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) throw std::bad_alloc();
#if defined(__linux__)
  const std::size_t page = pageSize();
  // Whole pages, a huge page more than needed to start on a huge-page boundary; untouched, the
  // pages before the start and after the last one written never become resident.
  const std::size_t length = (bytes + page - 1) / page * page + kHugePageBytes;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(mapping);
  // mmap aligns only to ordinary pages: a mapping at 5 MiB gets its data at 6 MiB. The skip is
  // always under one huge page, so the extra length absorbs it.
  data_ = reinterpret_cast<char*>((at + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
#if defined(MADV_HUGEPAGE)
  (void)::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
  mapping_ = mapping;
  mappedBytes_ = length;
#else
  const std::size_t length = (bytes + 63) / 64 * 64;
  mapping_ = std::aligned_alloc(64, length);
  if (!mapping_) throw std::bad_alloc();
  data_ = static_cast<char*>(mapping_);
  mappedBytes_ = length;
#endif
  size_ = bytes;
}

PageMapping::~PageMapping() {
#if defined(__linux__)
  (void)::munmap(mapping_, mappedBytes_);
#else
  std::free(mapping_);
#endif
}

} // namespace platform
