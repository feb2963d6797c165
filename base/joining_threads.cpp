/*
 * Runs bodies on threads and carries the first exception back to the owner. A worker stores its
 * exception under the mutex, joinAllNoThrow collects it after the joins, and joinAll rethrows it.
 */
#include "base/joining_threads.h"

#include <system_error>

namespace base {

JoiningThreads::~JoiningThreads() { (void)joinAllNoThrow(); }

bool JoiningThreads::start(std::function<void()> body, std::string* error) {
  try {
    threads_.emplace_back([this, body = std::move(body)]() {
      try {
        body();
      } catch (...) {
        // Several workers may fail at the same moment; the lock lets one of them set first_ and
        // the others drop theirs.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) first_ = std::current_exception();
      }
    });
    return true;
  } catch (const std::system_error& e) {
    if (error) *error = std::string("could not start a worker thread: ") + e.what();
  } catch (const std::bad_alloc&) {
    if (error) *error = "could not start a worker thread: out of memory";
  }
  return false;
}

std::exception_ptr JoiningThreads::joinAllNoThrow() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  std::exception_ptr e = first_;
  // Clearing the exception along with the threads lets the group be started again without
  // reporting an old failure.
  first_ = nullptr;
  return e;
}

void JoiningThreads::joinAll() {
  if (std::exception_ptr e = joinAllNoThrow()) std::rethrow_exception(e);
}

} // namespace base
