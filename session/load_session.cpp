/*
 * Drives one load at a time from start to outcome. start joins any earlier job, resets the
 * progress record and launches a new job; the load thread then reports through onJobProgress while
 * poll reads the job's status on the GUI thread. Both paths write the same record under
 * progressMutex, so progressSnapshot copies a consistent state. Once poll has consumed a failure
 * or a handoff, the finished flag makes later polls return an empty outcome until the next start
 * or reset.
 */
#include "session/load_session.h"

#include <chrono>
#include <utility>

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include "base/environment.h"
#include "base/ifc_log.h"

namespace session {

namespace {

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The part after the last '/' or '\', whichever comes last; the whole path without either.
std::string fileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Phases without a case of their own, unknown numbers included, count as listing, so each report
// maps to some stage.
int stageOfPhase(int phase) {
  switch (phase) {
    case ifc::kPhaseExtracting: return kStageExtracting;
    case ifc::kPhaseTessellating: return kStageTessellating;
    case ifc::kPhaseMerging: return kStageMerging;
    default: return kStageListing;
  }
}

constexpr std::int64_t kProgressLineIntervalNs = 2'000'000'000;

} // namespace

IfcLoadSession::IfcLoadSession(IUiEventLoopPump* eventPump, LoadSessionSeams seams, ifc::ProcessHooks process)
    : seams_(std::move(seams)), pump(eventPump), process_(process) {
  // logThrottledProgress calls the clock without checking it, and calling an empty std::function
  // throws.
  if (!seams_.clock) seams_.clock = steadyNowNs;
}

IfcLoadSession::~IfcLoadSession() {
  // The load thread reports into `progress` under `progressMutex` until it ends, so it is joined
  // before either member is destroyed.
  destroyJob();
}

// Call this without progressMutex held: the load thread may need that lock for a last report
// before it can be joined, and the two would wait on each other.
void IfcLoadSession::destroyJob() { job.reset(); }

void IfcLoadSession::start(const std::string& path, std::optional<int> typeFilterPreset,
                           std::optional<std::uint64_t> deviceMemoryBytes) {
  if (path.empty()) return;

  // Waiting for the replaced load first means none of its reports lands after the reset below.
  destroyJob();
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    progress.stage = kStageOpening;
    progress.mode = kBarBusy;
    progress.stagePercent = 0;
    progress.active = 1;
    // applyPipelineProgress only ever raises this value, so a percentage left from the previous
    // load would hold the bar up for the whole new one.
    progress.overallPercent = 0;
    progress.done = 0;
    progress.total = 0;
    progress.fileName = fileNameOf(path);
    progress.error.clear();
  }

  ifc::LoadOptions options = ifc::readLoadOptions(process_.environment ? *process_.environment : base::emptyEnvironment());
  options.process = process_;
  options.deviceMemoryBytes = deviceMemoryBytes;
  if (typeFilterPreset) {
    switch (*typeFilterPreset) {
      case kPresetStructural: options.typeFilter = ifc::makeStructuralTypeFilter(); break;
      case kPresetExtendedStructural: options.typeFilter = ifc::makeExtendedStructuralTypeFilter(); break;
      case kPresetAllTypes: options.typeFilter = ifc::TypeFilter{true, {}, {}}; break;
      default: break;
    }
    base::logIfcInfo("IFC type filter: command preset overrides env");
  }
  typeFilter = options.typeFilter;

  job = std::make_unique<ifc::IfcLoadJob>(seams_.pipeline);
  // These fields are used on the GUI thread only and need no lock. A lastLoggedDone of 0 also
  // means no progress line is written while the done count is still 0.
  finished = false;
  lastLoggedDone = 0;
  lastLogTime = 0;
  // A thread that cannot be started leaves the job failed with its text; poll reports it.
  job->start(path, options, &IfcLoadSession::onJobProgress, this);

  QMessageLogger().info() << "IFC load started (background):" << QString::fromStdString(path);
}

LoadOutcome IfcLoadSession::poll(const render::GpuUploadContext& ctx, ViewerSessionRefs& refs) {
  if (!job || finished) return {};
  switch (job->status()) {
    case ifc::kJobRunning: {
      const ifc::LoadPipelineProgress counters = job->progressCounters();
      applyPipelineProgress(counters);
      logThrottledProgress(counters);
      return {};
    }
    case ifc::kJobFailed: {
      finished = true;
      const std::string text = job->errorText();
      // setFailed gets a copy, because the log line below still needs the text.
      setFailed(text);
      QMessageLogger().warning() << "IFC load finished (failed):" << QString::fromStdString(text);
      LoadOutcome outcome;
      outcome.status = kOutcomeFailed;
      return outcome;
    }
    case ifc::kJobReady: {
      std::optional<ifc::IfcLoadHandoff> handoff = job->takeHandoff();
      // Without a handoff finished stays false, so the next poll asks the job again.
      if (!handoff) return {};
      // Set before the reveal, which pumps events: a slot that runs inside it and calls poll then
      // gets an empty outcome at once instead of entering the same job a second time.
      finished = true;
      {
        // The lock ends with this block. A slot run by the reveal's event pumping may call
        // progressSnapshot on this same thread, and the mutex is not recursive.
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.stage = kStageUploading;
        progress.mode = kBarBusy;
        progress.active = 1;
        progress.overallPercent = overallLoadPercent(kStageUploading, 0);
      }
      LoadOutcome outcome = finishHandoffReveal(*handoff, ctx, refs);
      // The geometry now lives on the device (or was refused): its host copies, freed by the
      // upload or with the handoff, go back to the system instead of staying resident.
      handoff.reset();
      // Comes after handoff.reset(), so the memory the handoff owned is already freed when the
      // hook runs.
      if (process_.releaseFreeHeap) process_.releaseFreeHeap();
      return outcome;
    }
    default: return {};
  }
}

void IfcLoadSession::logThrottledProgress(const ifc::LoadPipelineProgress& counters) {
  if (counters.phase != ifc::kPhaseExtracting && counters.phase != ifc::kPhaseTessellating) return;
  // A stalled count writes no line, however much time has passed.
  if (counters.done == lastLoggedDone) return;
  const std::int64_t now = seams_.clock();
  // A lastLogTime of 0 lets the first line through at once. Afterwards, with 10 logged at 5 s, a
  // count of 40 at 6 s is held back; at 7 s it still differs from the logged 10 and the two
  // seconds are over, so it is written.
  if (lastLogTime != 0 && now - lastLogTime < kProgressLineIntervalNs) return;
  QMessageLogger().info() << "IFC load in progress:" << static_cast<quint64>(counters.done) << "tessellated of"
                          << static_cast<quint64>(counters.listed) << "listed";
  lastLoggedDone = counters.done;
  lastLogTime = now;
}

bool IfcLoadSession::isBusy() const {
  if (!job || finished) return false;
  // Read once, so both comparisons see the same value even if the load thread changes the status
  // in between.
  const int status = job->status();
  return status == ifc::kJobRunning || status == ifc::kJobReady;
}

// A failed job counts here but not in isBusy, a running one the other way round, and a ready one
// in both.
bool IfcLoadSession::hasUnconsumedResult() const {
  if (!job || finished) return false;
  const int status = job->status();
  return status == ifc::kJobReady || status == ifc::kJobFailed;
}

// start leaves this flag alone, so a reveal not yet asked about survives the start of another
// load; reset drops it.
bool IfcLoadSession::takeRevealedFlag() { return std::exchange(revealed, false); }

LoadProgress IfcLoadSession::progressSnapshot() const {
  std::lock_guard<std::mutex> lock(progressMutex);
  return progress;
}

void IfcLoadSession::reset() {
  // The job goes first: a thread still running could write a late report into the record after
  // clearProgress.
  destroyJob();
  finished = false;
  revealed = false;
  lastLoggedDone = 0;
  lastLogTime = 0;
  clearProgress();
}

void IfcLoadSession::clearProgress() {
  std::lock_guard<std::mutex> lock(progressMutex);
  progress = LoadProgress{};
}

void IfcLoadSession::setFailed(std::string text) {
  std::lock_guard<std::mutex> lock(progressMutex);
  progress.stage = kStageIdle;
  progress.mode = kBarNone;
  progress.active = 0;
  progress.error = text.empty() ? std::string("IFC load failed") : std::move(text);
}

void IfcLoadSession::applyPipelineProgress(const ifc::LoadPipelineProgress& report) {
  const int stage = stageOfPhase(report.phase);
  // With a total of 0 the float division would give no finite number, and converting that to int
  // is undefined. The fraction is cut, not rounded: 3 of 8 is 37.5 and becomes 37.
  const int percent = report.total == 0
                          ? 0
                          : static_cast<int>(static_cast<float>(report.done) / static_cast<float>(report.total) *
                                             100.0f);
  std::lock_guard<std::mutex> lock(progressMutex);
  progress.stage = stage;
  progress.mode = kBarDeterminate;
  progress.stagePercent = percent;
  progress.done = report.done;
  progress.total = report.total;
  progress.active = 1;
  const int overall = overallLoadPercent(stage, percent);
  // Several threads may report at once, and an older report can get the lock after a newer one.
  // The overall value ignores such a step back, while the stage fields simply follow the last
  // report stored.
  if (overall > progress.overallPercent) progress.overallPercent = overall;
}

// Runs on the thread that reports. The cast relies on start having passed `this`, which stays
// valid because the destructor joins the load thread first.
void IfcLoadSession::onJobProgress(const ifc::LoadPipelineProgress& report, void* userData) {
  static_cast<IfcLoadSession*>(userData)->applyPipelineProgress(report);
}

void IfcLoadSession::pumpEvents() {
  if (pump) pump->pumpEvents();
}

} // namespace session
