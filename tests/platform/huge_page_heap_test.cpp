#include "platform/huge_page_heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/samples.h"

namespace {

bool hugePagesOffered() {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return false;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  return read && std::strstr(line, "[never]") == nullptr;
}

} // namespace

// The restart adds the tunable to what the user set, keeps a choice the user made, passes the
// arguments on as they were (the program's name among them), happens once, and leaves the process
// its name ("exe" when restarted through /proc/self/exe).
TEST(HugePageHeap, RestartAddsTheTunableOnceAndKeepsTheUsersSettingsAndArguments) {
  if (!hugePagesOffered()) GTEST_SKIP() << "this system offers no transparent huge pages";
  // A folder of this run's own: other checkouts on the machine run this test at the same time.
  const testsupport::TempDir logs;
  const struct {
    const char* environment;
    const char* expected;
  } cases[] = {
      {"env -u GLIBC_TUNABLES ", "glibc.malloc.hugetlb=1"},
      {"env GLIBC_TUNABLES=glibc.malloc.arena_max=4 ", "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1"},
      {"env GLIBC_TUNABLES=glibc.malloc.hugetlb=0 ", "glibc.malloc.hugetlb=0"},
  };
  // The kernel keeps the first 15 bytes of the file name.
  const std::string name = std::filesystem::path(HUGE_PAGE_HEAP_PROBE).filename().string().substr(0, 15);
  ASSERT_EQ(name, "huge_page_heap_");
  for (const auto& c : cases) {
    const testsupport::ProgramRun run =
        testsupport::runProgram({HUGE_PAGE_HEAP_PROBE, "two words", "", "--x=1"}, logs.path(), c.environment);
    EXPECT_EQ(run.exitCode, 0) << c.environment << run.err;
    EXPECT_EQ(run.out, std::string(c.expected) + "\nname " + name + "\n[" + HUGE_PAGE_HEAP_PROBE +
                           "]\n[two words]\n[]\n[--x=1]\n")
        << c.environment;
  }
}
