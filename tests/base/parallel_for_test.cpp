#include "base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kNever = static_cast<std::size_t>(-1);
const char* const kRefusal = "could not start a worker thread: Resource temporarily unavailable";

// Starts threads as usual, but refuses the `refuseAt`-th start (0-based) and any after it.
base::ThreadStarter refusingFrom(std::size_t refuseAt, std::atomic<std::size_t>& attempts) {
  return [refuseAt, &attempts](base::JoiningThreads& group, std::function<void()> body, std::string* error) {
    if (attempts.fetch_add(1) >= refuseAt) {
      *error = kRefusal;
      return false;
    }
    return group.start(std::move(body), error);
  };
}

struct Case {
  std::size_t count;
  std::size_t threads;
  std::size_t refuseAt;  // kNever: every thread starts
  std::size_t started;   // threads of its own the loop reports
  std::size_t attempts;  // starts it asks for: none after the first refusal
};

} // namespace

TEST(ParallelFor, RunsEveryIndexOnceWhetherOrNotItsThreadsStart) {
  const Case cases[] = {
      {0, 4, kNever, 0, 0},   {1, 4, kNever, 0, 0},  {5, 1, kNever, 0, 0},  {7, 3, kNever, 2, 2},
      {3, 16, kNever, 2, 2},  {8, 4, 0, 0, 1},       {8, 4, 1, 1, 2},       {100, 8, 3, 3, 4},
      {2, 2, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads) + ", refused from start " +
                 (c.refuseAt == kNever ? std::string("never") : std::to_string(c.refuseAt)));
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    std::atomic<std::size_t> attempts{0};
    const base::ParallelRun run = base::parallelFor(
        c.count, c.threads,
        [&](std::size_t i) {
          ++runs[i];
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::lock_guard<std::mutex> lock(mutex);
          seen.insert(std::this_thread::get_id());
        },
        refusingFrom(c.refuseAt, attempts));
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(attempts.load(), c.attempts);
    EXPECT_LE(seen.size(), c.started + 1);
    if (c.refuseAt == kNever || c.attempts == 0) {
      EXPECT_TRUE(run.allStarted());
      EXPECT_EQ(run.refusal, "");
    } else {
      EXPECT_FALSE(run.allStarted());
      EXPECT_EQ(run.refusal, kRefusal);
    }
    // With no thread of its own, all of it ran on the caller.
    if (c.started == 0 && c.count > 0) {
      EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(ParallelFor, AFailingIndexLeavesTheOthersToRunAndIsRethrownOnceEveryThreadHasEnded) {
  std::atomic<int> finished{0};
  try {
    (void)base::parallelFor(8, 4, [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 2) throw std::runtime_error("index 2");
      ++finished;
    });
    FAIL() << "expected the failing index's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 2");
  }
  EXPECT_EQ(finished.load(), 7);
  // On one thread the first failure ends the loop on the spot.
  int ran = 0;
  EXPECT_THROW((void)base::parallelFor(5, 1,
                                       [&](std::size_t i) {
                                         ++ran;
                                         if (i == 1) throw std::logic_error("index 1");
                                       }),
               std::logic_error);
  EXPECT_EQ(ran, 2);
}

TEST(ParallelForAlongside, TheCallerRunsAlongsideFirstAndThenTakesWhatNoThreadTook) {
  // The bodies wait for what the caller prepares alongside: with every thread refused this
  // finishes only because the caller takes the indices after it.
  for (const std::size_t refuseAt : {kNever, std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(refuseAt == kNever ? std::string("every thread starts") : "refused from start " + std::to_string(refuseAt));
    std::atomic<bool> prepared{false};
    std::vector<std::atomic<int>> runs(6);
    std::atomic<std::size_t> attempts{0};
    const base::ParallelRun run = base::parallelForAlongside(
        runs.size(), 4,
        [&](std::size_t i) {
          while (!prepared.load()) std::this_thread::yield();
          ++runs[i];
        },
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          prepared = true;
        },
        refusingFrom(refuseAt, attempts));
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    EXPECT_EQ(run.started, refuseAt == kNever ? 4u : refuseAt);
    EXPECT_EQ(run.allStarted(), refuseAt == kNever);
  }
}

TEST(ParallelForAlongside, RethrowsTheCallersExceptionBeforeAThreadsOnceAllHaveEnded) {
  std::atomic<int> finished{0};
  try {
    (void)base::parallelForAlongside(
        4, 2,
        [&](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (i == 0) throw std::runtime_error("body");
          ++finished;
        },
        [] { throw std::logic_error("alongside"); });
    FAIL() << "expected the caller's exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "alongside");
  }
  // The caller took no index after its own failure; the threads ran every other one.
  EXPECT_EQ(finished.load(), 3);
}
