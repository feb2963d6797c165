#pragma once
// The program's one parallel loop: body(i) for every i in [0, count), on threads of its own and
// the caller, each thread taking the next i from one shared counter as it finishes the last.
//
// A thread the system refuses to start: no further thread is asked for (the system is out of
// them), and the indices that thread would have taken fall to the threads that did start and
// to the caller, which always takes part before it joins. So every index runs exactly once
// whether or not the threads start, even with none at all; nothing is lost and nothing fails
// for a refusal. The refusal is told in the returned ParallelRun: a caller whose own contract is
// to fail when a thread cannot be started checks ParallelRun::allStarted() and throws.
//
// An exception a body throws ends the thread that threw it (the others go on taking indices)
// and is rethrown on the caller once every thread is joined: the caller's own first, else the
// first a started thread threw. No thread outlives the call.
//
// The bodies run on several threads at once and must be safe for that. Called on any thread;
// a body may itself run a parallelFor.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "base/joining_threads.h"

namespace base {

// How the threads of one parallelFor started.
struct ParallelRun {
  std::size_t started = 0; // threads of its own that ran, the caller not counted
  std::string refusal;     // why the system refused a thread; empty when none was refused
  [[nodiscard]] bool allStarted() const noexcept { return refusal.empty(); }
};

// Starts one thread of a parallel loop into `group`, running `body`; returns false with `error`
// set when the thread cannot be started. An empty starter is JoiningThreads::start: tests pass
// one that refuses, to see what a refused thread leaves behind.
using ThreadStarter = std::function<bool(JoiningThreads& group, std::function<void()> body, std::string* error)>;

namespace detail {

// Starts up to `wanted` threads running `drain`, stopping at the first refusal.
inline ParallelRun startLoopThreads(JoiningThreads& group, std::size_t wanted, const std::function<void()>& drain,
                                    const ThreadStarter& starter) {
  ParallelRun run;
  for (std::size_t t = 0; t < wanted; ++t) {
    std::string error;
    const bool started = starter ? starter(group, drain, &error) : group.start(drain, &error);
    if (!started) {
      run.refusal = error.empty() ? std::string("could not start a worker thread") : std::move(error);
      break;
    }
    ++run.started;
  }
  return run;
}

template <typename Body, typename Alongside>
ParallelRun runLoop(std::size_t count, std::size_t wanted, const Body& body, const Alongside& alongside,
                    const ThreadStarter& starter) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  JoiningThreads group;
  ParallelRun run = startLoopThreads(group, wanted, drain, starter);
  std::exception_ptr error;
  try {
    alongside();
    drain();
  } catch (...) {
    error = std::current_exception();
  }
  const std::exception_ptr threadError = group.joinAllNoThrow();
  if (error) std::rethrow_exception(error);
  if (threadError) std::rethrow_exception(threadError);
  return run;
}

} // namespace detail

// Runs body(i) for every i in [0, count) on up to `threads` threads, the caller one of them (so
// at most min(count, threads) - 1 are started). With one thread or fewer than two indices no
// thread is started and the bodies run on the caller in index order.
template <typename Body>
ParallelRun parallelFor(std::size_t count, std::size_t threads, const Body& body, const ThreadStarter& starter = {}) {
  const std::size_t used = std::min(count, std::max<std::size_t>(threads, 1));
  if (used <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return {};
  }
  return detail::runLoop(count, used - 1, body, [] {}, starter);
}

// The same loop on up to `threads` threads of its own (min(count, threads) of them) while the
// caller first runs `alongside`, then takes part. With one thread or fewer than two indices no
// thread is started: `alongside` runs first, then the bodies in index order, all on the caller.
// An exception from `alongside` counts as the caller's; the caller then takes no index, and
// `alongside` must leave the bodies able to finish.
template <typename Body, typename Alongside>
ParallelRun parallelForAlongside(std::size_t count, std::size_t threads, const Body& body, const Alongside& alongside,
                                 const ThreadStarter& starter = {}) {
  const std::size_t used = std::min(count, std::max<std::size_t>(threads, 1));
  if (used <= 1) {
    alongside();
    for (std::size_t i = 0; i < count; ++i) body(i);
    return {};
  }
  return detail::runLoop(count, used, body, alongside, starter);
}

} // namespace base
