// Restarts as the programs do, then prints GLIBC_TUNABLES (or "(unset)") and each argument on a
// line of its own, bracketed.
#include <cstdio>
#include <cstdlib>

#include "platform/huge_page_heap.h"

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("%s\n", tunables ? tunables : "(unset)");
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}
