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

// The file this process runs, as a path. The kernel names a process after the last part of the
// path it was started from, so starting again from "/proc/self/exe" would call it "exe" in ps,
// top and pgrep; the link's target keeps the program's own name. Falls back to the link itself
// when the target cannot be read or is gone (the program replaced while it runs).
std::string programPath() {
  char target[4096];
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return "/proc/self/exe";
  std::string path(target, static_cast<std::size_t>(length));
  if (::access(path.c_str(), X_OK) != 0) return "/proc/self/exe";
  return path;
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
    const std::string program = programPath();
    if (::setenv(kTunables, tunables.c_str(), 1) != 0) return;
    // argv[0] stays as the user gave it.
    ::execv(program.c_str(), argv);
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
