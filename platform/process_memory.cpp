#include "platform/process_memory.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Reads one "Key:   1234 kB" line of /proc/self/status.
std::uint64_t statusKilobytes(const char* key) noexcept {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::uint64_t kb = 0;
  const std::size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
      for (const char* p = line + keyLen + 1; *p; ++p) {
        if (*p >= '0' && *p <= '9') kb = kb * 10 + static_cast<std::uint64_t>(*p - '0');
        else if (kb != 0) break;
      }
      break;
    }
  }
  std::fclose(f);
  return kb;
}

} // namespace

std::uint64_t peakResidentBytes() noexcept {
  if (std::uint64_t kb = statusKilobytes("VmHWM")) return kb * 1024;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return 0;
}

std::uint64_t currentResidentBytes() noexcept { return statusKilobytes("VmRSS") * 1024; }

void releaseFreeHeap() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void makeRoomFor(std::uint64_t bytes) noexcept {
  // The current size first: read after the peak, it could exceed it.
  const std::uint64_t current = currentResidentBytes();
  const std::uint64_t peak = peakResidentBytes();
#if defined(__GLIBC__)
  // A release cannot give back the free top of a thread's heap: such a heap gives it back as it frees.
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
  if (current != 0 && peak != 0 && bytes <= peak && current <= peak - bytes) return;
  releaseFreeHeap();
}

void keepFreedHeapForReuse() noexcept {
#if defined(__GLIBC__)
  // Up to 256 MiB of free heap top is kept, the heap grows 16 MiB at a time, and blocks below
  // 64 MiB come from the heap: a block in a mapping of its own would be unmapped on free and
  // faulted in anew just the same.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace platform
