// fresh-memory-bench [--mb N] [--threads T] [--rest S]: how fast this machine makes new memory
// resident. Every large load pays it for its draw groups and parse arenas, so on a machine where
// it is slow it, not the program, sets the floor of the load's time. One line per round:
//   round=cold|warm pages=huge|small threads=T populate_gb_per_s=... first_write_gb_per_s=...
//   second_write_gb_per_s=...
// cold: N MiB mapped after S seconds idle, by which time a virtual machine's host may have taken
// back the pages the system had free; warm: the same again right after the cold round unmapped
// its memory (the kernel mostly hands the same pages out again). populate = MADV_POPULATE_WRITE on T
// threads (the kernel allocating and zeroing), first write = the program's first write to the
// populated pages (a hypervisor may map them only now), second write = a write to resident pages.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
  double populate = 0, firstWrite = 0, secondWrite = 0; // GB/s
};

Rates measure(std::size_t bytes, bool huge, unsigned threads) {
  Rates rates;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  auto* base = static_cast<char*>(mapped);
  (void)madvise(base, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  const double gb = static_cast<double>(bytes) / 1e9;
  const std::size_t share = bytes / threads / 4096 * 4096;

  Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    const std::size_t length = t + 1 == threads ? bytes - share * t : share;
    workers.emplace_back([p = base + share * t, length] { (void)madvise(p, length, MADV_POPULATE_WRITE); });
  }
  for (std::thread& worker : workers) worker.join();
  rates.populate = gb / secondsSince(start);

  start = Clock::now();
  std::memset(base, 1, bytes);
  rates.firstWrite = gb / secondsSince(start);
  start = Clock::now();
  std::memset(base, 2, bytes);
  rates.secondWrite = gb / secondsSince(start);
  munmap(base, bytes);
  return rates;
}

int usage() {
  std::fputs("usage: fresh-memory-bench [--mb N] [--threads T] [--rest S]\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::size_t mb = 1024;
  unsigned threads = 1;
  unsigned rest = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value <= 0) return usage();
    if (arg == "--mb") mb = static_cast<std::size_t>(value);
    else if (arg == "--threads") threads = static_cast<unsigned>(value);
    else if (arg == "--rest") rest = static_cast<unsigned>(value);
    else return usage();
  }
  const std::size_t bytes = mb << 20;
  for (const bool huge : {true, false}) {
    for (const char* round : {"cold", "warm"}) {
      if (std::strcmp(round, "cold") == 0) std::this_thread::sleep_for(std::chrono::seconds(rest));
      const Rates r = measure(bytes, huge, threads);
      std::printf("round=%s pages=%s threads=%u populate_gb_per_s=%.2f first_write_gb_per_s=%.2f "
                  "second_write_gb_per_s=%.2f\n",
                  round, huge ? "huge" : "small", threads, r.populate, r.firstWrite, r.secondWrite);
      std::fflush(stdout);
    }
  }
  return 0;
}
