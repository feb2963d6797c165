#pragma once
// The application core: the single owner of the viewer's non-UI state (camera, render scene, GPU
// mesh store, frame packet, command queue, selection, load and export sessions, the frame step's
// copies of the model and visibility, display preferences, pick state, committed facts), offered
// to the rest of the system only through the interfaces of core/app/core_interfaces.h.
//
// Threads: every operation on the GUI thread. State changes only inside prepareFrame, finishFrame
// and the GPU session hooks; the other operations read or queue. While prepareFrame reveals a
// finished load the load session pumps the event loop, so reads, submit and wake may run inside
// a frame step: no core mutex is held then, and commands submitted there form the next batch.
// Destruction joins a running export thread, then a running load thread; it releases no Vulkan
// object (onGpuLost does, while the device exists).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app/core_interfaces.h"
#include "core/app/program_hooks.h"
#include "core/frame/frame_step.h"
#include "core/picking/pick_state.h"
#include "core/selection/selection.h"
#include "core/visibility/scene_visibility.h"
#include "export/session/export_session.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/orbit_camera.h"
#include "render/scene/draw_plan.h"
#include "render/scene/render_scene.h"
#include "session/load_session.h"
#include "session/ui_event_loop_pump.h"

namespace core {

// What the core runs with besides its pump and readback; the defaults are the real ones. Tests
// substitute the load body (and clock) and the exporter to drive everything without files.
struct CoreSeams {
  session::LoadSessionSeams load;
  exports::ExportFunction exporter; // empty: each request's own exporter
};

class ApplicationCore final : public render::RenderLoopPolicy,
                              public ICommandIngress,
                              public ICommittedFactsSource,
                              public IExportProgressSource,
                              public ILoadProgressSource,
                              public ILoadModelSnapshotSource,
                              public IFilterVisibilitySnapshotSource,
                              public IDisplayPreferencesSource,
                              public ISelectionStateSource,
                              public IHoverExpressIdSource,
                              public render::IGpuSessionLifecycle,
                              public render::IFrameOrchestrator {
public:
  // `pump` goes to the load session (may be null; must outlive the core); `pickReadback` may be
  // null and is replaced by setPickReadback.
  ApplicationCore(session::IUiEventLoopPump* pump, render::IPickReadback* pickReadback, CoreSeams seams = {},
                  ProgramHooks hooks = {});
  ~ApplicationCore() override;
  ApplicationCore(const ApplicationCore&) = delete;
  ApplicationCore& operator=(const ApplicationCore&) = delete;

  // The owner's hook run by wake (the main window requests a viewport update and starts its poll).
  void setWakeHandler(std::function<void()> handler) { wakeHandler = std::move(handler); }
  // Whether commands wait for a frame to take them. The frame step takes the whole queue and
  // publishes what the commands changed before it returns, on the thread that draws the frames.
  [[nodiscard]] bool hasQueuedCommands() const;

  [[nodiscard]] bool needsAnotherFrame() override;
  // Paced while a load runs on its thread and nothing else is pending: its progress reaches the
  // loading dialog without frames, and frames drawn meanwhile would only take the CPU from it.
  render::NextFrame nextFrame() override;
  void submit(UiCommand command) override;
  void wake() override;
  CommittedFacts committedFacts() const override;
  exports::ExportProgress exportProgress() const override;
  [[nodiscard]] bool startExport(const exports::ExportSessionRequest& request) override;
  session::LoadProgress loadProgress() const override;
  ifc::LoadModelSnapshot loadModelSnapshot() const override;
  FilterVisibilitySnapshot filterVisibilitySnapshot() const override;
  DisplayPreferences displayPreferences() const override;
  [[nodiscard]] bool hasSelection() const override;
  SelectionList selectionList() const override;
  SelectionState selectionState() const override;
  int hoveredExpressId() const override;
  [[nodiscard]] bool onGpuReady(const render::GpuUploadContext& ctx) override;
  void onGpuLost(const render::GpuTeardownContext& ctx) override;
  const render::FramePacket& prepareFrame(const render::GpuUploadContext& ctx) override;
  void setViewportSize(int width, int height) override;
  render::PickRequest takePickRequest() override;
  void finishFrame() override;
  void setPickReadback(render::IPickReadback* readback) override;

  // Read-only views for the headless drivers and tests.
  [[nodiscard]] const render::RenderScene& renderScene() const { return scene; }
  [[nodiscard]] const render::OrbitCamera& orbitCamera() const { return camera; }
  [[nodiscard]] const std::optional<mesh::Vec3>& orbitPivot() const { return modelCentre; }
  [[nodiscard]] const std::vector<std::int32_t>& sceneHiddenIds() const { return sceneVisibility.hiddenIds(); }
  // Advances each time the hidden-id list is marked for a rebuild.
  [[nodiscard]] std::uint64_t sceneVisibilityGeneration() const { return sceneVisibility.generation(); }

private:
  [[nodiscard]] ViewerStateRefs viewerRefs();
  void dropQueuedCommands();

  render::OrbitCamera camera;
  render::RenderScene scene;
  std::vector<render::InstanceBufferSlot> instanceSlots;
  render::GpuMeshStore meshStore;
  render::FramePacket framePacket;
  mutable std::mutex commandMutex;
  std::vector<UiCommand> commandQueue;
  std::atomic<bool> commandsPending{false};
  std::optional<mesh::Vec3> modelCentre;
  SelectionList selectionList_;
  mutable std::mutex selectionMutex;
  SelectionController selectionController;
  int viewportWidth = 0;
  int viewportHeight = 0;
  session::IfcLoadSession loadSession;
  // Declared after the load session, so destroyed before it: a running export is waited for
  // first, then a running load.
  mutable exports::ExportSession exportSession;
  exports::ExportFunction exporterOverride;
  mutable std::mutex exportMutex;
  CommandDispatchContext dispatchContext;
  SceneVisibilityState sceneVisibility;
  std::mutex frameModelMutex;
  std::shared_ptr<const ifc::LoadModelSnapshot> frameModel;
  std::mutex frameVisibilityMutex;
  FilterVisibilitySnapshot frameVisibility;
  mutable std::mutex displayMutex;
  DisplayPreferences publishedDisplay;
  PickState pickState;
  CommittedFactsStore factsStore;
  NewLoadRefs newLoadRefs;
  std::function<void()> wakeHandler;
  bool reportFirstModelFrame = false; // cleared once the line is written
  DisplayPreferences workingDisplay;
  FrameController frameController;
};

} // namespace core
