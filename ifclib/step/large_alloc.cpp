/*
 * Serves small requests from malloc and larger ones from blocks aligned to 2 MiB, all released
 * through std::free.
 */
#include "ifclib/step/large_alloc.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ifclib::step {
namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
}

void* allocateLarge(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kHuge) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Rounded up to a multiple of the alignment, as aligned_alloc expects: 3 MiB becomes 4 MiB.
  const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void freeLarge(void* p, std::size_t) noexcept { std::free(p); }

} // namespace ifclib::step
