#include "ifclib/geom/iterator/internal/thread_turns.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/parallel_for.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"

namespace ifclib::geom::detail {

ThreadTurns::ThreadTurns(int threads, std::chrono::nanoseconds alone)
    : threads_(static_cast<std::size_t>(std::max(threads, 1))), alone_(alone), free_(threads_) {}

void ThreadTurns::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return free_ > sharedWaiting_; });
  --free_;
}

void ThreadTurns::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

void ThreadTurns::share(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::size_t first = 0;
  const auto start = std::chrono::steady_clock::now();
  while (first < count && (threads_ < 2 || count - first < 2 || std::chrono::steady_clock::now() - start < alone_))
    body(first++);
  if (first >= count)
    return;

  std::atomic<std::size_t> next{first};
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      body(i);
  };
  // The caller's part: the shared threads that still wait for a turn learn here that nothing is
  // left (the lock orders this after a waiter's look at `next`). Should an item throw on the
  // caller, the rest are dropped, so that no thread waits for them.
  const auto callerPart = [&] {
    try {
      drain();
    } catch (...) {
      next.store(count);
      { std::lock_guard lock(mutex_); }
      changed_.notify_all();
      throw;
    }
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  };
  const NestingPath path = NestingPath::current();
  const std::thread::id caller = std::this_thread::get_id();
  // One lane per thread, the caller's among them. A started thread keeps its lane while it waits
  // for a turn, so the caller always finds a lane of its own before the items run out.
  const std::size_t lanes = std::min(count - first, threads_);
  const auto lane = [&](std::size_t) {
    if (std::this_thread::get_id() == caller) {
      callerPart();
      return;
    }
    NestingPath::current() = path;
    bool took = false;
    {
      std::unique_lock lock(mutex_);
      ++sharedWaiting_;
      changed_.wait(lock, [&] { return free_ > 0 || next.load() >= count; });
      --sharedWaiting_;
      took = next.load() < count;
      if (took)
        --free_;
    }
    if (!took) {
      // A worker may wait for the turn this thread no longer waits for.
      changed_.notify_all();
      return;
    }
    struct Give {
      ThreadTurns& turns;
      ~Give() { turns.give(); }
    } give{*this};
    drain();
  };
  // A thread that cannot start leaves its lane to the others and the caller; nothing is lost.
  (void)base::parallelFor(lanes, lanes, lane);
}

void shareOrRun(ThreadTurns* turns, std::size_t count, const std::function<void(std::size_t)>& body) {
  if (turns) {
    turns->share(count, body);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    body(i);
}

} // namespace ifclib::geom::detail
