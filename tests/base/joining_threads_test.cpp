#include "base/joining_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

TEST(JoiningThreads, RethrowsTheFirstExceptionOnlyAfterEveryWorkerHasEnded) {
  std::atomic<int> finished{0};
  base::JoiningThreads group;
  ASSERT_TRUE(group.start([] { throw std::runtime_error("shard failed"); }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.start([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++finished;
    }));
  }
  try {
    group.joinAll();
    FAIL() << "expected the worker's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "shard failed");
  }
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(group.size(), 0u);
  // The group is reusable and a clean round throws nothing.
  ASSERT_TRUE(group.start([&finished] { ++finished; }));
  EXPECT_NO_THROW(group.joinAll());
  EXPECT_EQ(finished.load(), 4);
}

TEST(JoiningThreads, DestructorJoinsAndSwallowsUnreportedExceptions) {
  std::atomic<bool> ran{false};
  {
    base::JoiningThreads group;
    ASSERT_TRUE(group.start([&ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran = true;
      throw std::logic_error("ignored");
    }));
  }
  EXPECT_TRUE(ran.load());
}

TEST(ForEachIndex, RunsEveryIndexOnceOnAsManyThreadsAsAskedAndRethrowsAfterAllEnded) {
  for (const auto& [count, threads] : {std::pair<std::size_t, std::size_t>{0, 4}, {1, 4}, {5, 1}, {7, 3}, {3, 16}}) {
    SCOPED_TRACE(std::to_string(count) + " on " + std::to_string(threads));
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    base::forEachIndex(count, threads, [&](std::size_t i) {
      ++runs[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(seen.size(), std::max<std::size_t>(1, std::min(count, threads)));
  }
  // A failing index leaves the others to run; the error comes once every thread has ended.
  std::atomic<int> finished{0};
  try {
    base::forEachIndex(8, 4, [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 2) throw std::runtime_error("index 2");
      ++finished;
    });
    FAIL() << "expected the failing index's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 2");
  }
  EXPECT_EQ(finished.load(), 7);
}
