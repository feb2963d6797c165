#pragma once
// The iterator's thread budget (internal): at most `threads` threads convert at once, each while
// it holds a turn. A worker takes a turn for each task and gives it back after; a task with
// several items (or host shapes to cut) shares them through share(), whose extra threads convert
// only on turns that no worker holds: a worker's that has run out of tasks, or waits for the
// delivery to catch up. So a product much larger than the rest ends on several threads, and the
// iterator never converts on more threads than it was given.
//
// Shared threads take turns before workers do: what a started task still holds comes before a
// new task, which bounds the results held and ends the largest products first.
//
// The shared threads are the budget's own, at most threads - 1, started as a share first needs
// them and kept until the budget goes. Each thread's heap keeps what it freed, and nothing of the
// program's reaches the top of a thread's heap once the thread is gone: threads started anew for
// every share left tens of heaps under the draw groups' peak, a few long-lived ones leave few.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ifclib::geom::detail {

class ThreadTurns {
public:
  // How long the items of one share run on the caller alone: short tasks, nearly all of them,
  // never start a thread.
  static constexpr std::chrono::milliseconds kAlone{4};

  // All `threads` turns free (threads < 1 counts as 1); `alone` as kAlone (tests pass zero).
  explicit ThreadTurns(int threads, std::chrono::nanoseconds alone = kAlone);
  // Ends the shared threads; no share may be running.
  ~ThreadTurns();
  ThreadTurns(const ThreadTurns&) = delete;
  ThreadTurns& operator=(const ThreadTurns&) = delete;

  // A worker's turn: take() waits until one is free and no shared thread waits for it; give()
  // hands it back. Any thread.
  void take();
  void give();

  // body(i) for every i in [0, count), each once, by the time it returns, on the calling thread
  // (which holds a turn) and, once the items have run on it alone for `alone` with at least two
  // left, on up to threads - 1 of the budget's shared threads, each converting on a free turn
  // only (a thread the system refuses to start leaves the items to the others and the caller). The body must be safe on several threads at once; every thread starts on the caller's
  // nesting path (nesting_path.h). What a body throws is rethrown here once all have ended.
  void share(std::size_t count, const std::function<void(std::size_t)>& body);

private:
  struct Share;

  // Whether an open share has items that no thread has taken yet. Under the mutex.
  [[nodiscard]] bool openItems() const;
  // Starts shared threads until there are threads - 1 or the system refuses one. Under the mutex.
  void startSharedThreads();
  void sharedThread();

  const std::size_t threads_;
  const std::chrono::nanoseconds alone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t free_;
  std::size_t sharedIdle_ = 0; // shared threads waiting for items and a turn
  bool stopping_ = false;
  bool refused_ = false;       // the system refused a thread: no more are asked for
  std::vector<Share*> open_;   // the shares running now, oldest first
  std::vector<std::thread> shared_;
};

// share() on `turns`, or body(i) for each i in order on the calling thread when there are none.
void shareOrRun(ThreadTurns* turns, std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace ifclib::geom::detail
