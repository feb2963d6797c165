/*
 * Runs one load at a time on its own thread and keeps the outcome behind a single mutex. start
 * resets the shared state and launches run, which checks the path, calls the pipeline and stores
 * either a handoff or an error text. Meanwhile onPipelineProgress folds the pipeline's reports
 * into counters that the accessors copy out under the same lock. Once the status is ready,
 * takeHandoff moves the result out.
 */
#include "ifc/pipeline/load_job.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/ifc_log.h"
#include "ifclib/model/file.h"

namespace ifc {

IfcLoadJob::IfcLoadJob(LoadPipelineFunction pipeline) : pipeline_(std::move(pipeline)) {
  options.typeFilter = makeStructuralTypeFilter();
  if (!pipeline_) pipeline_ = runIfcLoadPipeline;
}

IfcLoadJob::~IfcLoadJob() {
  // Destroying a joinable std::thread terminates the process, and run still uses this object's
  // members, so this blocks until the load ends.
  if (thread.joinable()) thread.join();
}

void IfcLoadJob::start(const std::string& newPath, const LoadOptions& newOptions,
                       LoadPipelineProgressCallback callback, void* newUserData) {
  // Joined before the mutex is taken: the earlier run needs that mutex to store its outcome, so
  // waiting while holding it would deadlock.
  if (thread.joinable()) thread.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    path = newPath;
    options = newOptions;
    // Set before the thread exists, so a very short load cannot have its final status overwritten
    // with running.
    status_ = kJobRunning;
    handoff.reset();
    error.clear();
    handoffTaken = false;
    progressCallback = callback;
    userData = newUserData;
    listed = tessellated = done = total = 0;
    phase = 0;
  }
  try {
    thread = std::thread(&IfcLoadJob::threadEntry, this);
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(mutex);
    status_ = kJobFailed;
    error = std::string("IFC load failed: could not start the load thread: ") + e.what();
  }
}

void IfcLoadJob::threadEntry(IfcLoadJob* job) { job->run(); }

void IfcLoadJob::run() {
  try {
    const std::filesystem::path file(path);
    // A missing path is not an error here (it gives not_found); any other failed query throws.
    const std::filesystem::file_status st = std::filesystem::status(file);
    // A directory or other non-regular file also ends here, with the same "not found" text; any
    // more specific reason goes only to the log.
    if (!std::filesystem::is_regular_file(st)) {
      if (const std::string reason = ifclib::unreadableFileReason(file); !reason.empty()) base::logIfcWarning(reason);
      std::lock_guard<std::mutex> lock(mutex);
      status_ = kJobFailed;
      error = "IFC file not found: " + path;
      return;
    }
    // Called without the mutex, because onPipelineProgress locks it during the call. Reading path
    // and options unlocked works since only start writes them, after joining the previous thread.
    std::optional<IfcLoadHandoff> result = pipeline_(path, options, &IfcLoadJob::onPipelineProgress, this);
    std::lock_guard<std::mutex> lock(mutex);
    if (result) {
      listed = static_cast<std::size_t>(result->listedProducts);
      // Replaces the count taken from progress reports, which can lag: a single-worker load in the
      // outer iterator mode reports no extraction progress, so the counter is still 0 here.
      tessellated = static_cast<std::size_t>(result->tessellatedProducts);
      handoff = std::move(result);
      status_ = kJobReady;
    } else {
      status_ = kJobFailed;
      if (error.empty()) error = "IFC load failed: " + path;
    }
  } catch (const ModelTooLargeError& e) {
    // The refusal reads as the reveal's would: the model, not the load, is at fault.
    std::lock_guard<std::mutex> lock(mutex);
    status_ = kJobFailed;
    error = e.what();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex);
    status_ = kJobFailed;
    error = std::string("IFC load failed: ") + e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    status_ = kJobFailed;
    error = "IFC load failed: unknown error";
  }
}

void IfcLoadJob::onPipelineProgress(const LoadPipelineProgress& report, void* jobPointer) {
  auto* job = static_cast<IfcLoadJob*>(jobPointer);
  LoadPipelineProgressCallback callback = nullptr;
  void* callbackData = nullptr;
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    job->listed = report.listed;
    if (report.phase == kPhaseExtracting && report.done > job->tessellated) job->tessellated = report.done;
    // Within a phase the count never goes back: 40 followed by a late 35 stays 40. A report of
    // another phase replaces it, even with a smaller number.
    if (report.phase == job->phase) {
      if (report.done > job->done) job->done = report.done;
    } else {
      job->done = report.done;
    }
    job->total = report.total;
    job->phase = report.phase;
    callback = job->progressCallback;
    callbackData = job->userData;
  }
  // Runs after the lock is released, so the callback can use the job's accessors without
  // deadlocking on the non-recursive mutex.
  if (callback) callback(report, callbackData);
}

int IfcLoadJob::status() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status_;
}

bool IfcLoadJob::isRunning() const { return status() == kJobRunning; }

std::string IfcLoadJob::errorText() const {
  std::lock_guard<std::mutex> lock(mutex);
  return error;
}

LoadPipelineProgress IfcLoadJob::progressCounters() const {
  std::lock_guard<std::mutex> lock(mutex);
  return LoadPipelineProgress{phase, done, total, listed};
}

std::size_t IfcLoadJob::tessellatedCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return tessellated;
}

std::optional<IfcLoadHandoff> IfcLoadJob::takeHandoff() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status_ != kJobReady || handoffTaken || !handoff) return std::nullopt;
  // Moving from an optional leaves it engaged, so this flag, not the optional, is what makes a
  // second call return nothing. The status stays ready.
  handoffTaken = true;
  return std::move(handoff);
}

} // namespace ifc
