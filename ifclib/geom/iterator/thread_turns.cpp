#include "ifclib/geom/iterator/internal/thread_turns.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "ifclib/geom/iterator/internal/nesting_path.h"

namespace ifclib::geom::detail {

// One running share: its items, taken from one counter by the caller and the shared threads.
struct ThreadTurns::Share {
  std::size_t count;
  const std::function<void(std::size_t)>& body;
  NestingPath path;
  std::atomic<std::size_t> next;
  std::size_t joined = 0;     // shared threads draining it now; under the mutex
  std::exception_ptr error;   // the first a shared thread threw; under the mutex

  void drain() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      body(i);
  }
};

ThreadTurns::ThreadTurns(int threads, std::chrono::nanoseconds alone)
    : threads_(static_cast<std::size_t>(std::max(threads, 1))), alone_(alone), free_(threads_) {}

ThreadTurns::~ThreadTurns() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : shared_)
    t.join();
}

bool ThreadTurns::openItems() const {
  return std::any_of(open_.begin(), open_.end(), [](const Share* s) { return s->next.load() < s->count; });
}

void ThreadTurns::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return free_ > (openItems() ? sharedIdle_ : 0); });
  --free_;
}

void ThreadTurns::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

void ThreadTurns::startSharedThreads() {
  while (!refused_ && shared_.size() + 1 < threads_) {
    try {
      shared_.emplace_back([this] { sharedThread(); });
    } catch (const std::system_error&) {
      refused_ = true;
    }
  }
}

void ThreadTurns::sharedThread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++sharedIdle_;
    changed_.wait(lock, [&] { return stopping_ || (free_ > 0 && openItems()); });
    --sharedIdle_;
    if (stopping_)
      return;
    // The oldest share first: it has run longest and holds the most.
    Share* share = *std::find_if(open_.begin(), open_.end(), [](const Share* s) { return s->next.load() < s->count; });
    --free_;
    ++share->joined;
    lock.unlock();
    NestingPath::current() = share->path;
    std::exception_ptr error;
    try {
      share->drain();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !share->error)
      share->error = error;
    --share->joined;
    ++free_;
    // The caller may wait for this thread, a worker for the turn.
    changed_.notify_all();
  }
}

void ThreadTurns::share(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::size_t first = 0;
  const auto start = std::chrono::steady_clock::now();
  while (first < count && (threads_ < 2 || count - first < 2 || std::chrono::steady_clock::now() - start < alone_))
    body(first++);
  if (first >= count)
    return;

  Share share{count, body, NestingPath::current(), {first}, 0, nullptr};
  {
    std::lock_guard lock(mutex_);
    open_.push_back(&share);
    startSharedThreads();
  }
  changed_.notify_all();
  // Should an item throw on the caller, the rest are dropped, so that no thread waits for them.
  std::exception_ptr error;
  try {
    share.drain();
  } catch (...) {
    error = std::current_exception();
    share.next.store(count);
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return share.joined == 0; });
    open_.erase(std::find(open_.begin(), open_.end(), &share));
    if (!error)
      error = share.error;
  }
  // A worker may wait for a turn that the shared threads no longer wait for.
  changed_.notify_all();
  if (error)
    std::rethrow_exception(error);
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
