#pragma once
// A group of worker threads that is always joined, whose workers' exceptions never reach
// std::terminate: each worker body runs inside a catch-all, the first exception is kept, and
// joinAll() rethrows it once every started worker has been joined.
//
// Not thread safe: one owning thread starts, joins and destroys the group.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {

class JoiningThreads {
public:
  JoiningThreads() = default;
  JoiningThreads(const JoiningThreads&) = delete;
  JoiningThreads& operator=(const JoiningThreads&) = delete;
  // Joins whatever still runs; a kept exception is dropped here (call joinAll to see it).
  ~JoiningThreads();

  // Starts one worker. Returns false with `error` set when the system refuses a new thread; the
  // workers started so far keep running and are joined as usual.
  [[nodiscard]] bool start(std::function<void()> body, std::string* error = nullptr);

  // Joins every started worker, then rethrows the first exception a worker threw, if any.
  void joinAll();

  // Joins every started worker and returns the first exception (null when none), without throwing.
  [[nodiscard]] std::exception_ptr joinAllNoThrow();

  [[nodiscard]] std::size_t size() const noexcept { return threads_.size(); }

private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Runs body(i) for every i in [0, count) on the calling thread and up to `threads` - 1 workers,
// each taking the next i as it finishes; a worker the system refuses leaves its share to the
// others. Once every worker is joined, rethrows the first exception of the caller's bodies, else
// the first of the workers'. `body` must be safe to run on several threads at once.
template <typename Body>
void forEachIndex(std::size_t count, std::size_t threads, const Body& body) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  const std::size_t workers = std::min(count, std::max<std::size_t>(threads, 1));
  if (workers <= 1) {
    drain();
    return;
  }
  JoiningThreads helpers;
  for (std::size_t w = 1; w < workers; ++w) {
    if (!helpers.start(drain)) break;
  }
  std::exception_ptr error;
  try {
    drain();
  } catch (...) {
    error = std::current_exception();
  }
  const std::exception_ptr workerError = helpers.joinAllNoThrow();
  if (error) std::rethrow_exception(error);
  if (workerError) std::rethrow_exception(workerError);
}

} // namespace base
