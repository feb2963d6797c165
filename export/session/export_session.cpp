/*
 * Runs one export at a time on a worker and turns the worker's state into snapshots for polling.
 * startImpl picks the adapter by kind, wraps it in a task that filters phases and fills in missing
 * error text, and hands it to the worker. The session's mutex guards lastKind and serialises
 * start, progress and reset; the worker's mutex guards the status fields and is taken second.
 */
#include "export/session/export_session.h"

#include <string>
#include <utility>

#include "export/session/export_adapters.h"

namespace exports {
namespace {

// Pairs an adapter's factory with its failure text; the factory is called only once a start has
// been accepted.
struct KindEntry {
  ExportFunction (*make)();
  const char* failurePrefix;
};

constexpr char kVisibleIfcPrefix[] = "Visible IFC export failed: ";
constexpr char kRebarDxfPrefix[] = "DXF export failed: ";
constexpr char kCadDxfToIfcPrefix[] = "CAD DXF to IFC failed: ";

// Returns false and leaves the entry untouched for a kind without an exporter, such as
// ExportKind::None.
[[nodiscard]] bool entryOf(ExportKind kind, KindEntry& entry) {
  switch (kind) {
  case ExportKind::VisibleIfc: entry = {&VisibleIfcExportAdapter::make, kVisibleIfcPrefix}; return true;
  case ExportKind::RebarDxf: entry = {&RebarDxfExportAdapter::make, kRebarDxfPrefix}; return true;
  case ExportKind::CadDxfToIfc: entry = {&MakeIfcExportAdapter::make, kCadDxfToIfcPrefix}; return true;
  default: return false;
  }
}

} // namespace

ExportSession::ExportSession()
    : worker(ExportSessionState::Idle, ExportSessionState::Running, ExportSessionState::Succeeded,
             ExportSessionState::Failed, ExportPhase::ReadingSource, ExportPhase::Done, "Export failed: ",
             [](const ExportSessionResult& r) { return r.count; }, [](const ExportSessionResult& r) { return r.ok; },
             [](const ExportSessionResult& r) { return r.error; }) {}

bool ExportSession::start(const ExportSessionRequest& request) { return startImpl(request, ExportFunction()); }

bool ExportSession::startImpl(const ExportSessionRequest& request, ExportFunction exporter) {
  KindEntry entry{};
  if (!entryOf(request.kind, entry)) return false;

  // Held from the state check to worker.start, so two callers cannot both find the worker free and
  // start it.
  std::lock_guard<std::mutex> lock(mutex);
  if (worker.currentState() == worker.runningState) return false;
  if (!exporter) exporter = entry.make();

  const std::string prefix = entry.failurePrefix;
  Worker::Task task = [exporter = std::move(exporter), prefix](const std::string& source, const std::string& output,
                                                               const std::vector<std::int32_t>& ids,
                                                               ExportProgressCallback callback) {
    // Only the running phases reach the status; the session sets done and failed itself.
    ExportProgressCallback filtered = [callback = std::move(callback)](ExportPhase phase, std::int32_t done,
                                                                       std::int32_t total) {
      const auto value = static_cast<std::int32_t>(phase);
      // Anything outside 1 to 4 is dropped, so an exporter cannot make a running export look
      // finished or failed.
      if (value >= 1 && value <= 4 && callback) callback(phase, done, total);
    };
    ExportSessionResult result = exporter(source, output, ids, std::move(filtered));
    // Keeps a failure from reaching the status without a reason: a DXF exporter that gives none
    // yields "DXF export failed: " and the source path.
    if (!result.ok && result.error.empty()) result.error = prefix + source;
    return result;
  };
  // Set after both refusals, so a rejected start leaves the kind of the earlier export in place.
  lastKind = request.kind;
  worker.start(request.source, request.output, request.ids, std::move(task), prefix);
  return true;
}

ExportProgress ExportSession::progress() {
  std::lock_guard<std::mutex> lock(mutex);
  ExportProgress snapshot;
  snapshot.kind = lastKind;
  // Held while all fields are copied, so state, phase and percent belong to the same moment.
  // Fields that do not apply to the state keep their defaults.
  std::lock_guard<std::mutex> workerLock(worker.mutex);
  switch (worker.state) {
  case ExportSessionState::Running:
    snapshot.phase = static_cast<std::int32_t>(worker.phase);
    snapshot.percent = worker.percent;
    break;
  case ExportSessionState::Succeeded:
    snapshot.phase = static_cast<std::int32_t>(ExportPhase::Done);
    snapshot.percent = 100;
    snapshot.count = worker.count;
    snapshot.outputPath = worker.resultText;
    break;
  case ExportSessionState::Failed:
    snapshot.phase = kProgressPhaseFailed;
    snapshot.error = worker.error;
    break;
  default:
    snapshot.phase = kProgressPhaseIdle;
    break;
  }
  return snapshot;
}

void ExportSession::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  // The join comes before the worker's mutex is taken: the export thread needs that mutex, and
  // waiting for it while holding the lock would deadlock. The session's mutex stays held, so start
  // and progress block until the export ends.
  if (worker.thread.joinable()) worker.thread.join();
  {
    std::lock_guard<std::mutex> workerLock(worker.mutex);
    worker.source.clear();
    worker.output.clear();
    worker.ids.clear();
    // Releases the exporter and whatever it captured.
    worker.task = nullptr;
    worker.failurePrefix.clear();
    worker.state = worker.idleState;
    worker.count = 0;
    worker.resultText.clear();
    worker.error.clear();
    worker.phase = worker.idlePhase;
    worker.percent = 0;
  }
  lastKind = ExportKind::None;
}

} // namespace exports
