#include "platform/huge_page_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/process_environment.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace platform {

#if defined(__linux__) && defined(__GLIBC__)
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugeHeap = "glibc.malloc.hugetlb";

// Whether the kernel gives huge pages to regions marked for them: "always" or "madvise" is the
// one in brackets in this file, "never" the only other.
bool transparentHugePagesOffered() noexcept {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return false;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  return read && std::strstr(line, "[never]") == nullptr && std::strchr(line, '[') != nullptr;
}

} // namespace
#endif

void restartWithHugePageHeap(char** argv) noexcept {
#if defined(__linux__) && defined(__GLIBC__)
  if (!argv || !argv[0]) return;
  try {
    // The restart is of this process with its own environment, so that is where the tunables are
    // read as well.
    const std::optional<std::string> current = ProcessEnvironment().get(kTunables);
    // Also what ends the restart: the new process finds the tunable set.
    if (current && current->find(kHugeHeap) != std::string::npos) return;
    if (!transparentHugePagesOffered()) return;
    const std::string before = current.value_or("");
    std::string tunables = before;
    if (!tunables.empty()) tunables += ':';
    tunables += kHugeHeap;
    tunables += "=1";
    if (::setenv(kTunables, tunables.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not restarted: go on as before, with the environment as it was.
    if (current) ::setenv(kTunables, before.c_str(), 1);
    else ::unsetenv(kTunables);
  } catch (...) {
    // Out of memory for the string: go on without.
  }
#else
  (void)argv;
#endif
}

} // namespace platform
