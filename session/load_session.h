#pragma once
// The application core's single handle on IFC loading: starts each load on a background thread
// through an IfcLoadJob, keeps the progress record the loading dialog reads, turns the job's state
// into one LoadOutcome per frame step and reveals a finished load inside that step.
//
// Threads: every operation on the GUI thread, except applyPipelineProgress and onJobProgress,
// which the load thread and its workers call as well (several at once while meshes are merged).
// A load cannot be cancelled: start, reset and the destructor wait on the GUI thread for a
// running load thread, holding no lock of the session while they do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_handoff.h"
#include "ifc/pipeline/load_job.h"
#include "session/load_progress.h"
#include "session/ui_event_loop_pump.h"
#include "session/viewer_session_refs.h"

namespace render {
struct GpuUploadContext;
class GpuMeshStore;
}

namespace session {

// Steady-clock time in nanoseconds.
using SteadyClockNs = std::function<std::int64_t()>;

// What the session is run with besides its pump. The defaults are the real load pipeline and the
// steady clock; tests substitute either.
// The device memory a reveal may fill, in bytes, for an upload context; none means no limit.
using DeviceMemoryBytesFn = std::function<std::optional<std::uint64_t>(const render::GpuUploadContext& ctx)>;

struct LoadSessionSeams {
  ifc::LoadPipelineFunction pipeline;  // empty: ifc::runIfcLoadPipeline
  SteadyClockNs clock;            // empty: std::chrono::steady_clock; read by poll for the throttle
  DeviceMemoryBytesFn deviceMemoryBytes; // empty: render::deviceLocalHeapBytes (none without a device)
};

// Type-filter presets of an open command.
enum TypeFilterPreset : int { kPresetStructural = 0, kPresetExtendedStructural = 1, kPresetAllTypes = 2 };

class IfcLoadSession {
public:
  // `pump` may be null (pumping is then skipped); it is not owned and must outlive the session.
  // `process` is what the program hands every load: the environment the load options and the
  // pipeline read (it must outlive the session) and the allocator hook, also called here after
  // each reveal. The default reads no variable and leaves the allocator alone.
  explicit IfcLoadSession(IUiEventLoopPump* pump, LoadSessionSeams seams = {}, ifc::ProcessHooks process = {});
  // Waits for a running load thread before anything else of the session goes away.
  ~IfcLoadSession();
  IfcLoadSession(const IfcLoadSession&) = delete;
  IfcLoadSession& operator=(const IfcLoadSession&) = delete;

  // Begins a new load; an empty path does nothing at all. A previous load is waited for and its
  // result discarded before the progress record is reset, so none of its reports reach the new
  // load. Presets: kPresetStructural, kPresetExtendedStructural, kPresetAllTypes; any other value
  // keeps the type filter from the environment. `deviceMemoryBytes` (availableDeviceMemory, once
  // the scene is reset for the load) is what the model's geometry may take: a model that needs
  // more fails in the load, with the reveal's refusal, before its draw groups are made. None
  // leaves the refusal to the reveal.
  void start(const std::string& path, std::optional<int> typeFilterPreset,
             std::optional<std::uint64_t> deviceMemoryBytes = std::nullopt);

  // The device memory a reveal into `meshStore` may fill: the heap (the seam's, else the device's
  // local heap) less what the store already holds; none without a device. The bound the reveal
  // refuses a model by.
  [[nodiscard]] std::optional<std::uint64_t> availableDeviceMemory(const render::GpuUploadContext& ctx,
                                                                   const render::GpuMeshStore& meshStore) const;

  // Called by the frame step at most once per step. Folds the running job's counters into the
  // progress record (and writes the throttled progress line), reports a failed job once, or takes
  // a finished job's handoff and reveals it into `refs` in this same call (status 2 or 3). The
  // reveal pumps the event loop, so UI timer slots may run inside. Never throws.
  [[nodiscard]] LoadOutcome poll(const render::GpuUploadContext& ctx, ViewerSessionRefs& refs);

  // A job exists, its result has not been consumed and it is running or ready.
  [[nodiscard]] bool isBusy() const;
  // A job exists whose result (ready or failed) has not been consumed by poll yet. The render loop
  // keeps asking for frames while this or isBusy holds, so a failure is reported at once.
  [[nodiscard]] bool hasUnconsumedResult() const;
  // True once after each successful reveal.
  [[nodiscard]] bool takeRevealedFlag();
  // A copy of the progress record; any thread.
  [[nodiscard]] LoadProgress progressSnapshot() const;

  // Back to idle after the GPU session is lost: waits for a running load, discards it and clears
  // the flags and the whole progress record.
  void reset();

  // Stage, bar modes and activity to 0 and `text` (or "IFC load failed" when empty) as the error;
  // the other fields keep their values.
  void setFailed(std::string text);

  // Folds one pipeline report into the progress record; the overall percentage never falls.
  // Any thread.
  void applyPipelineProgress(const ifc::LoadPipelineProgress& report);
  // The job's progress callback; `userData` is the IfcLoadSession.
  static void onJobProgress(const ifc::LoadPipelineProgress& report, void* userData);

private:
  [[nodiscard]] LoadOutcome finishHandoffReveal(ifc::IfcLoadHandoff& handoff, const render::GpuUploadContext& ctx,
                                                ViewerSessionRefs& refs);
  [[nodiscard]] LoadOutcome failReveal(const std::string& text);
  void logThrottledProgress(const ifc::LoadPipelineProgress& counters);
  void reportUploadProgress(std::size_t uploaded, std::size_t groupCount);
  void pumpEvents();
  void clearProgress();
  void destroyJob();

  LoadSessionSeams seams_;
  std::unique_ptr<ifc::IfcLoadJob> job;
  bool finished = false;
  bool revealed = false;
  std::size_t lastLoggedDone = 0;
  std::int64_t lastLogTime = 0;     // 0: no progress line yet in this load
  mutable std::mutex progressMutex; // guards `progress` and nothing else
  LoadProgress progress;
  IUiEventLoopPump* pump = nullptr;
  ifc::ProcessHooks process_;
  ifc::TypeFilter typeFilter;            // of the most recent start; its hiddenTypes feed a reveal's outcome
};

} // namespace session
