#include "ifclib/geom/process_setup.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ifclib/geom/kernel/shared_allocator.h"

namespace ifclib::geom {

void setUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__GLIBC__)
    // Up to 256 MiB of free heap top is kept, the heap grows 16 MiB at a time, and blocks below
    // 64 MiB come from the heap: a block in a mapping of its own would be unmapped on free and
    // faulted in anew just the same.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
#endif
    kernel::leaveSharedAllocatorUncounted();
  });
}

} // namespace ifclib::geom
