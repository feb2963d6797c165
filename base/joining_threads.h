#pragma once
// A group of worker threads that is always joined, whose workers' exceptions never reach
// std::terminate: each worker body runs inside a catch-all, the first exception is kept, and
// joinAll() rethrows it once every started worker has been joined.
//
// Not thread safe: one owning thread starts, joins and destroys the group. For a loop over
// indices on several threads, see base/parallel_for.h.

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

} // namespace base
