// Restarts as the programs do, then prints GLIBC_TUNABLES (or "(unset)"), the name the kernel
// gives the process (what ps, top and pgrep show) and each argument, argv[0] too, on a line of
// its own, bracketed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/huge_page_heap.h"

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("%s\n", tunables ? tunables : "(unset)");
  char name[64] = {};
  if (std::FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
    std::fclose(f);
  }
  name[std::strcspn(name, "\n")] = '\0';
  std::printf("name %s\n", name);
  for (int i = 0; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}
