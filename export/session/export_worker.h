#pragma once
// One export at a time on a thread of its own, with a small status record that another thread
// polls. Generic over the state and phase enumerations, the result record and the progress
// callback, so that it knows nothing of what an export does.
//
// Threads: start, state, the status fields (under `mutex`) and the destructor are for one
// controlling thread (the GUI thread); `run` and the progress callback run on the export thread,
// which takes only `mutex`. The fields are public because the export session reads them in one
// critical section together with the state.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace exports {

template <typename State, typename Phase, typename Result, typename ProgressCallback>
class ExportWorker {
public:
  using Task = std::function<Result(const std::string& source, const std::string& output,
                                    const std::vector<std::int32_t>& ids, ProgressCallback progress)>;
  using CountFn = std::function<std::uint64_t(const Result&)>;
  using OkFn = std::function<bool(const Result&)>;
  using ErrorFn = std::function<std::string(const Result&)>;

  ExportWorker(State idle, State running, State succeeded, State failed, Phase idlePhaseValue,
               Phase donePhaseValue, std::string prefix, CountFn count, OkFn ok, ErrorFn errorOf)
      : state(idle), phase(idlePhaseValue), idlePhase(idlePhaseValue), donePhase(donePhaseValue), idleState(idle),
        runningState(running), succeededState(succeeded), failedState(failed), failurePrefix(std::move(prefix)),
        countFn(std::move(count)), okFn(std::move(ok)), errorFn(std::move(errorOf)) {}

  // Waits for a running export to end: an export cannot be cancelled.
  ~ExportWorker() {
    if (thread.joinable()) thread.join();
  }

  ExportWorker(const ExportWorker&) = delete;
  ExportWorker& operator=(const ExportWorker&) = delete;

  // Joins the previous (finished) thread, takes the request and starts the export thread. When
  // the system refuses a thread, the export ends at once in the failed state with that reason,
  // so the worker never stays running without a thread.
  void start(const std::string& sourcePath, const std::string& outputPath, const std::vector<std::int32_t>& idList,
             Task newTask, std::string prefix) {
    if (thread.joinable()) thread.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      source = sourcePath;
      output = outputPath;
      ids = idList;
      task = std::move(newTask);
      failurePrefix = std::move(prefix);
      state = runningState;
      count = 0;
      resultText.clear();
      error.clear();
      phase = idlePhase;
      percent = 0;
    }
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      std::lock_guard<std::mutex> lock(mutex);
      state = failedState;
      error = failurePrefix + source + " (the export thread could not start: " + e.what() + ")";
    }
  }

  [[nodiscard]] State currentState() {
    std::lock_guard<std::mutex> lock(mutex);
    return state;
  }

  // Stores (phase, percent) of a report; percent is clamp(done, 0, total) * 100 / total, 0 when
  // total <= 0.
  void reportProgress(Phase reported, std::int32_t done, std::int32_t total) {
    std::int32_t value = 0;
    if (total > 0) {
      const std::int64_t clamped = done < 0 ? 0 : (done > total ? total : done);
      value = static_cast<std::int32_t>(clamped * 100 / static_cast<std::int64_t>(total));
    }
    std::lock_guard<std::mutex> lock(mutex);
    phase = reported;
    percent = value;
  }

  // The export thread's body. Reads the request without the lock: start wrote it before the
  // thread existed and nothing writes it until the thread has been joined.
  void run() {
    Result result{};
    std::string exceptionText;
    if (task) {
      try {
        result = task(source, output, ids,
                      ProgressCallback([this](Phase p, std::int32_t done, std::int32_t total) {
                        reportProgress(p, done, total);
                      }));
      } catch (const std::exception& e) {
        exceptionText = e.what();
      } catch (...) {
        exceptionText = failurePrefix + source;
      }
    }

    bool ok = false;
    std::string functionText;
    if (exceptionText.empty() && okFn) {
      try {
        ok = okFn(result);
      } catch (const std::exception& e) {
        functionText = std::string("Export result validation failed: ") + e.what();
      } catch (...) {
        functionText = "Export result validation failed: unknown exception";
      }
    }
    std::uint64_t resultCount = 0;
    if (exceptionText.empty() && functionText.empty() && ok && countFn) {
      try {
        resultCount = countFn(result);
      } catch (const std::exception& e) {
        functionText = std::string("Export result count failed: ") + e.what();
      } catch (...) {
        functionText = "Export result count failed: unknown exception";
      }
    }
    std::string errorText;
    if (exceptionText.empty() && functionText.empty() && !ok && errorFn) {
      try {
        errorText = errorFn(result);
      } catch (const std::exception& e) {
        functionText = std::string("Export result error extraction failed: ") + e.what();
      } catch (...) {
        functionText = "Export result error extraction failed: unknown exception";
      }
    }

    std::lock_guard<std::mutex> lock(mutex);
    if (exceptionText.empty() && functionText.empty() && ok) {
      count = resultCount;
      resultText = output;
      phase = donePhase;
      percent = 100;
      state = succeededState;
      return;
    }
    state = failedState;
    if (!exceptionText.empty()) error = exceptionText;
    else if (errorFn && !errorText.empty()) error = errorText;
    else if (!functionText.empty()) error = functionText;
    else error = failurePrefix + source;
  }

  std::string source;
  std::string output;
  std::vector<std::int32_t> ids;
  Task task;
  std::thread thread;
  std::mutex mutex;
  State state;
  std::uint64_t count = 0;
  std::string resultText;
  std::string error;
  Phase phase;
  std::int32_t percent = 0;
  Phase idlePhase;
  Phase donePhase;
  State idleState;
  State runningState;
  State succeededState;
  State failedState;
  std::string failurePrefix;
  CountFn countFn;
  OkFn okFn;
  ErrorFn errorFn;
};

} // namespace exports
