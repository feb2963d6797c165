#pragma once
// The frame step: the one place where queued commands take effect and the load session is
// polled, once per rendered frame on the GUI thread. It swaps the command queue out, resets the
// viewer session for a new IFC file, polls and commits the running load, dispatches the camera,
// pick, hover, click and open commands, frames the camera, folds the visibility commands into a
// new visibility snapshot when no load runs, applies selection and display commands, publishes
// the display preferences, pushes visibility into the scene and builds the frame packet.
//
// Also here: the two viewer-session resets (new load, GPU loss) and the records the step works on.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "core/commands/ui_command.h"
#include "core/facts/committed_facts.h"
#include "core/facts/filter_visibility_snapshot.h"
#include "core/frame/frame_packet_builder.h"
#include "core/model_filter.h"
#include "ifc/common/load_model_snapshot.h"
#include "render/frame/frame_source.h"
#include "render/gpu/gpu_upload_context.h"
#include "session/load_progress.h"
#include "core/frame/viewer_state_refs.h"

class QVulkanDeviceFunctions;

namespace session {
class IfcLoadSession;
}

namespace core {


class PickState;
class SelectionController;
class SceneVisibilityState;

// The display switches. Copied by value; the core keeps a working copy that display commands
// change and a published copy that the panels read.
struct DisplayPreferences {
  bool showEdges = true;
  bool showLighting = true;
  bool showGrid = true;
  int background = 2; // 0 white, 1 black, 2 grey; other values stored as given

  friend bool operator==(const DisplayPreferences&, const DisplayPreferences&) = default;
};


struct CommandDispatchContext {
  int viewportWidth = 0;  // swapchain pixels, as last given (negative values included)
  int viewportHeight = 0;
  PickState* pickState = nullptr;
  session::IfcLoadSession* loadSession = nullptr;

  void setViewportSize(int width, int height) {
    viewportWidth = width;
    viewportHeight = height;
  }
};

// What beginning a new load needs of the core.
struct NewLoadRefs {
  ViewerStateRefs viewer;
  SelectionController* selection = nullptr;
  SceneVisibilityState* sceneVisibility = nullptr;
  PickState* pickState = nullptr;
  CommittedFactsStore* factsStore = nullptr;
};

// The text a load fails with when the viewer session cannot be prepared for it.
inline constexpr const char* kNewLoadResetFailedText =
    "Could not prepare the viewport for the new model: the grid and axis meshes failed to upload";

// The camera, pick, hover, zoom, click and open commands of the batch, in order; the other kinds
// are left alone. With `openAllowed` false, open commands start nothing; a load started is given
// the device memory `ctx` leaves it beside the meshes in refs.meshStore.
void dispatchViewportCommands(CommandDispatchContext& context, const std::vector<UiCommand>& batch,
                              const ViewerStateRefs& refs, const render::GpuUploadContext& ctx,
                              bool openAllowed = true);
// Edge, lighting, grid and background commands in order; the last of a kind wins.
void applyDisplayCommands(DisplayPreferences& display, const std::vector<UiCommand>& batch);

// Waits for the device, releases the scene's GPU meshes, empties the scene and the selection,
// forgets the pivot, recreates the grid and axes and frames the camera on them. False when the
// grid or axes cannot be uploaded. A failed device wait is fatal.
[[nodiscard]] bool resetViewerSessionForNewIfcLoad(const ViewerStateRefs& refs,
                                                   const render::GpuUploadContext& ctx,
                                                   SelectionController& selection);
// The viewer-session reset, then scene visibility dirty, pick state reset and a default
// visibility snapshot committed: status kOutcomeReset; kOutcomeFailed when the reset failed.
[[nodiscard]] session::LoadOutcome beginNewIfcLoad(NewLoadRefs& refs, const render::GpuUploadContext& ctx);

// After the GPU session is lost: releases the scene's GPU resources, clears selection, pivot,
// queued commands (`dropCommands`), pick state, load session (joining its thread) and committed
// facts, and puts the default frame packet back. Null pointers skip their step.
void resetViewerSessionForGpuLoss(const ViewerStateRefs& refs, const render::GpuTeardownContext& teardown,
                                  const std::function<void()>& dropCommands, PickState* pickState,
                                  session::IfcLoadSession* loadSession, SelectionController* selection,
                                  CommittedFactsStore* factsStore);

// Non-owning references into the core, fixed at construction.
struct FrameControllerRefs {
  session::IfcLoadSession* loadSession = nullptr;
  CommandDispatchContext* dispatchContext = nullptr;
  SceneVisibilityState* sceneVisibility = nullptr;
  ViewerStateRefs viewer;
  std::mutex* commandMutex = nullptr;
  std::vector<UiCommand>* commandQueue = nullptr;
  std::mutex* frameModelMutex = nullptr;
  std::shared_ptr<const ifc::LoadModelSnapshot>* frameModel = nullptr;
  std::mutex* frameVisibilityMutex = nullptr;
  FilterVisibilitySnapshot* frameVisibility = nullptr;
  std::mutex* displayMutex = nullptr;
  DisplayPreferences* publishedDisplay = nullptr;
  SelectionController* selection = nullptr;
  DisplayPreferences* workingDisplay = nullptr;
  NewLoadRefs* newLoadRefs = nullptr;
  CommittedFactsStore* factsStore = nullptr;
};

class FrameController {
public:
  explicit FrameController(const FrameControllerRefs& refs) : refs(refs) {}

  // The frame step; returns the core's packet.
  render::FramePacket& runFrame(const render::GpuUploadContext& ctx, int hoveredExpressId);
  // The frame-side model and visibility taken again from the committed facts.
  void republishCommittedFacts();
  // After a GPU loss.
  void reset() { republishCommittedFacts(); }
  // Reduces the batch's visibility commands into the frame-side snapshot and commits it when
  // it changed; true when it did.
  [[nodiscard]] bool applyVisibilityCommands(const std::vector<UiCommand>& batch);

private:
  // The viewer session was cleared but could not be prepared: the new load fails with a message
  // and the committed facts follow the emptied scene.
  void failNewLoad();

  // Drops the previous model's index and indexes `model`, its rows made on a worker so that the
  // first filter after a load does not walk the whole table for them.
  void startFilterIndex(std::shared_ptr<const ifc::LoadModelSnapshot> model);
  // The index of `model`: the kept one, or a new one when the model changed.
  ModelFilterIndex& filterIndexFor(const std::shared_ptr<const ifc::LoadModelSnapshot>& model);

  FrameControllerRefs refs;
  // The frame-side model's filter index, kept across steps so that a rule's property column is
  // read from the products once per loaded model; `indexedModel` keeps that model alive and is
  // declared first, so it outlives the index (whose destructor joins its worker).
  std::shared_ptr<const ifc::LoadModelSnapshot> indexedModel;
  std::unique_ptr<ModelFilterIndex> filterIndex;
};

// Frames the renderer may have in flight at most (Qt's Vulkan window allows up to three); the
// mesh store keeps retired buffers that long.
inline constexpr std::uint32_t kMaxFramesInFlight = 3;

} // namespace core
