#pragma once
// One background IFC load: the load thread that checks the file and runs the load pipeline, the
// latest progress counters, and the handoff or error text until the GUI thread collects it.
//
// Threads: start, the accessors, takeHandoff and the destructor on the GUI thread; run on the
// load thread; onPipelineProgress on the load thread and the pipeline's workers (several at once).
// A load cannot be cancelled: the destructor and a second start wait for the load thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ifc/pipeline/load_handoff.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"

namespace ifc {

// The body of a load: runIfcLoadPipeline, or a stand-in in tests.
using LoadPipelineFunction = std::function<std::optional<IfcLoadHandoff>(
    const std::string& path, const LoadOptions& options, LoadPipelineProgressCallback progress, void* userData)>;

enum LoadJobStatus : int { kJobIdle = 0, kJobRunning = 1, kJobReady = 2, kJobFailed = 3 };

class IfcLoadJob {
public:
  // The job runs `pipeline` for each load (an empty function counts as runIfcLoadPipeline), so
  // the job and everything above it can be exercised without IFC files.
  explicit IfcLoadJob(LoadPipelineFunction pipeline = runIfcLoadPipeline);
  ~IfcLoadJob();
  IfcLoadJob(const IfcLoadJob&) = delete;
  IfcLoadJob& operator=(const IfcLoadJob&) = delete;

  // Joins a previous run, resets the state to running and starts the load thread. A thread that
  // cannot be started fails the load (status 3 with its text) instead of throwing.
  void start(const std::string& path, const LoadOptions& options, LoadPipelineProgressCallback progressCallback,
             void* userData);

  // The body of the load thread. Nothing escapes it: a failure leaves the job failed with
  // "IFC load failed: " and its text, a ModelTooLargeError with its text alone.
  void run();

  // The pipeline's progress callback; `job` is the IfcLoadJob.
  static void onPipelineProgress(const LoadPipelineProgress& report, void* job);

  [[nodiscard]] int status() const;
  [[nodiscard]] bool isRunning() const;
  [[nodiscard]] std::string errorText() const;
  // phase, done (largest since the phase last changed), total and listed, in one record.
  [[nodiscard]] LoadPipelineProgress progressCounters() const;
  // The largest `done` seen in reports of the extraction phase.
  [[nodiscard]] std::size_t tessellatedCount() const;
  // The handoff of a ready job, once; nothing otherwise.
  [[nodiscard]] std::optional<IfcLoadHandoff> takeHandoff();

private:
  static void threadEntry(IfcLoadJob* job);

  LoadPipelineFunction pipeline_;
  std::string path;
  LoadOptions options;
  std::thread thread;
  mutable std::mutex mutex;
  int status_ = kJobIdle;
  std::optional<IfcLoadHandoff> handoff;
  std::string error;
  bool handoffTaken = false;
  LoadPipelineProgressCallback progressCallback = nullptr;
  void* userData = nullptr;
  std::size_t listed = 0;
  std::size_t tessellated = 0;
  std::size_t done = 0;
  std::size_t total = 0;
  int phase = 0;
};

} // namespace ifc
