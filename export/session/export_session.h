#pragma once
// The export session: one export at a time on the export thread, started by kind, with a status
// snapshot that the user interface polls.
//
// The application core owns one session and calls every operation from the GUI thread, under its
// own export mutex (lock order: the core's export mutex, the session's mutex, the worker's mutex;
// the export thread takes only the worker's).

#include <mutex>
#include <utility>

#include "export/session/export_types.h"
#include "export/session/export_worker.h"

namespace exports {

class IExportSession {
public:
  virtual ~IExportSession() = default;
  // Starts the export that the request describes; false when its kind is not an export kind or
  // an export is running.
  [[nodiscard]] virtual bool start(const ExportSessionRequest& request) = 0;
  [[nodiscard]] virtual ExportProgress progress() = 0;
};

class ExportSession final : public IExportSession {
public:
  ExportSession();
  // Waits for a running export to end.
  ~ExportSession() override = default;
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  [[nodiscard]] bool start(const ExportSessionRequest& request) override;
  // As start, running `exporter` in place of the kind's own exporter when it is not empty (the
  // owner's seam for exercising the session without real files).
  [[nodiscard]] bool startWith(const ExportSessionRequest& request, ExportFunction exporter) {
    return startImpl(request, std::move(exporter));
  }
  // Phase 0 idle, 1 to 4 running (with the percent), 5 done (count, output path), 6 failed
  // (error); kind is that of the last started export.
  [[nodiscard]] ExportProgress progress() override;
  // Waits for a running export to end, then returns to the constructed state.
  void reset();

private:
  friend class ExportSessionTestAccess;
  // start with `exporter` in place of the kind's own when it is not empty.
  [[nodiscard]] bool startImpl(const ExportSessionRequest& request, ExportFunction exporter);

  using Worker = ExportWorker<ExportSessionState, ExportPhase, ExportSessionResult, ExportProgressCallback>;

  Worker worker;
  std::mutex mutex;
  ExportKind lastKind = ExportKind::None;
};

} // namespace exports
