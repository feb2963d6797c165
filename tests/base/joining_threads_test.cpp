/*
 * Checks that a thread group reports a worker's exception from joinAll only once the other workers
 * have ended, can then be started again, and drops an exception when it is destroyed without a
 * join.
 */
#include "base/joining_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

TEST(JoiningThreads, RethrowsTheFirstExceptionOnlyAfterEveryWorkerHasEnded) {
  std::atomic<int> finished{0};
  base::JoiningThreads group;
  ASSERT_TRUE(group.start([] { throw std::runtime_error("shard failed"); }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.start([&finished] {
      // Keeps these workers busy after the first has thrown, so a rethrow without waiting would
      // leave the count below 3.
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
    // The inner scope destroys the group while its worker still sleeps, before ran is read.
    base::JoiningThreads group;
    ASSERT_TRUE(group.start([&ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran = true;
      throw std::logic_error("ignored");
    }));
  }
  EXPECT_TRUE(ran.load());
}
