/*
 * Runs one frame of the viewer: queued commands and the load session's result go in, an updated
 * scene and frame packet come out. runFrame takes the queue, either begins a new load or polls the
 * running one, then applies the batch in several passes, one group of command kinds after another,
 * so that later passes see what earlier ones changed. The frame-side model and visibility are
 * copies of the committed facts; republishCommittedFacts refreshes them when a load begins, fails
 * to begin or is committed. The filter index follows that model by pointer identity.
 */
#include "core/frame/frame_step.h"

#include <utility>
#include <variant>

#include <QVulkanDeviceFunctions>
#include <QtGlobal>

#include "core/picking/pick_state.h"
#include "core/selection/selection.h"
#include "core/visibility/scene_visibility.h"
#include "core/visibility/visibility_reducer.h"
#include "render/orbit_camera.h"
#include "render/scene/reference_meshes.h"
#include "session/load_session.h"

namespace core {
namespace {

void dispatchViewportCommand(CommandDispatchContext& context, const UiCommand& command,
                             const ViewerStateRefs& refs, const render::GpuUploadContext& ctx, bool openAllowed) {
  PickState& pick = *context.pickState;
  render::OrbitCamera& camera = *refs.camera;
  if (const auto* c = std::get_if<OrbitStartCommand>(&command)) {
    // The old pivot is dropped first, so a pick that hits nothing leaves the camera without one
    // instead of with the previous drag's.
    camera.clearPivot();
    const std::optional<mesh::Vec3> pivot =
        pick.pickPivot(c->x, c->y, refs, context.viewportWidth, context.viewportHeight, kPivotOrbit);
    if (pivot) camera.setPivot(*pivot);
  } else if (const auto* c = std::get_if<OrbitDragCommand>(&command)) {
    camera.orbit(c->dx, c->dy);
  } else if (std::holds_alternative<OrbitEndCommand>(command)) {
    pick.clearPivot();
    camera.clearPivot();
  } else if (const auto* c = std::get_if<PanStartCommand>(&command)) {
    (void)pick.pickPivot(c->x, c->y, refs, context.viewportWidth, context.viewportHeight, kPivotPan);
  } else if (const auto* c = std::get_if<PanDragCommand>(&command)) {
    std::optional<mesh::Vec3> anchor;
    const std::optional<PivotCacheEntry>& cache = pick.pivotCacheEntry();
    // Only a point cached by a pan pick may anchor the drag; an entry of another mode, or one
    // without a point, gives a pan without anchor.
    if (cache && cache->mode == kPivotPan && cache->point) anchor = cache->point;
    camera.pan(c->dx, c->dy, c->viewportWidth, c->viewportHeight, anchor);
  } else if (std::holds_alternative<PanEndCommand>(command)) {
    pick.clearPivot();
  } else if (const auto* c = std::get_if<HoverCommand>(&command)) {
    pick.requestHover(c->x, c->y);
  } else if (std::holds_alternative<HoverClearCommand>(command)) {
    pick.clearHover();
  } else if (const auto* c = std::get_if<ZoomCommand>(&command)) {
    // Each dimension falls back on its own: 0 x 600 from the command with a stored 800 x 500 gives
    // 800 x 600. The size is stored only when both are positive, and this frame's gizmo then uses
    // it.
    const int width = c->viewportWidth > 0 ? c->viewportWidth : context.viewportWidth;
    const int height = c->viewportHeight > 0 ? c->viewportHeight : context.viewportHeight;
    if (width > 0 && height > 0) context.setViewportSize(width, height);
    const std::optional<mesh::Vec3> point = pick.pickPivot(c->x, c->y, refs, width, height, kPivotZoom);
    if (point) {
      camera.zoomToward(c->delta, *point);
    } else {
      camera.zoom(c->delta);
    }
  } else if (const auto* c = std::get_if<ClickSelectCommand>(&command)) {
    pick.queuePickRequest(QueuedPickRequest{c->x, c->y, kPickClickSelect, c->toggle});
  } else if (const auto* c = std::get_if<OpenIfcCommand>(&command)) {
    // The scene was reset for the load: what the device has left now is what its reveal will
    // have, so a model that cannot fit is refused before its draw groups are made.
    if (openAllowed) {
      session::IfcLoadSession& loadSession = *context.loadSession;
      loadSession.start(c->path, c->typeFilterPreset, loadSession.availableDeviceMemory(ctx, *refs.meshStore));
    }
  }
}

const OpenIfcCommand* firstOpenCommand(const std::vector<UiCommand>& batch) {
  for (const UiCommand& command : batch) {
    if (const auto* open = std::get_if<OpenIfcCommand>(&command); open && !open->path.empty()) return open;
  }
  return nullptr;
}

} // namespace

void dispatchViewportCommands(CommandDispatchContext& context, const std::vector<UiCommand>& batch,
                              const ViewerStateRefs& refs, const render::GpuUploadContext& ctx, bool openAllowed) {
  for (const UiCommand& command : batch) dispatchViewportCommand(context, command, refs, ctx, openAllowed);
}

void applyDisplayCommands(DisplayPreferences& display, const std::vector<UiCommand>& batch) {
  for (const UiCommand& command : batch) {
    if (const auto* c = std::get_if<ShowEdgesCommand>(&command)) {
      display.showEdges = c->on;
    } else if (const auto* c = std::get_if<ShowLightingCommand>(&command)) {
      display.showLighting = c->on;
    } else if (const auto* c = std::get_if<ShowGridCommand>(&command)) {
      display.showGrid = c->on;
    } else if (const auto* c = std::get_if<SetBackgroundCommand>(&command)) {
      display.background = c->background;
    }
  }
}

bool resetViewerSessionForNewIfcLoad(const ViewerStateRefs& refs, const render::GpuUploadContext& ctx,
                                     SelectionController& selection) {
  if (ctx.hasDevice()) {
    // Frames still in flight may use the meshes released next, so the device must be idle first;
    // going on after a failed wait could free buffers in use.
    const VkResult waited = ctx.deviceFunctions->vkDeviceWaitIdle(ctx.device);
    if (waited != VK_SUCCESS)
      qFatal("resetViewerSessionForNewIfcLoad: vkDeviceWaitIdle failed: %d", static_cast<int>(waited));
  }
  render::releaseSceneGpuResources(*refs.scene, *refs.instanceSlots, *refs.meshStore, ctx.device,
                                   ctx.deviceFunctions);
  selection.clear();
  *refs.modelCentre = std::nullopt;
  mesh::Aabb box;
  // On failure the old scene and selection are already gone; there is no way back to the previous
  // model, so the caller must fail the load.
  if (!render::createHelperMeshes(*refs.scene, *refs.meshStore, ctx, box)) return false;
  refs.scene->setOrigin({0.0f, 0.0f, 0.0f});
  if (box.isValid()) {
    refs.camera->fitToBounds(box);
    refs.camera->updateClipPlanes();
  }
  return true;
}

session::LoadOutcome beginNewIfcLoad(NewLoadRefs& refs, const render::GpuUploadContext& ctx) {
  session::LoadOutcome outcome;
  // A failed reset returns before the visibility, pick and filter resets below; failNewLoad does
  // that work for this case.
  if (!resetViewerSessionForNewIfcLoad(refs.viewer, ctx, *refs.selection)) {
    outcome.status = session::kOutcomeFailed;
    return outcome;
  }
  refs.sceneVisibility->markDirty();
  refs.pickState->reset();
  refs.factsStore->resetFilter();
  outcome.status = session::kOutcomeReset;
  return outcome;
}

void resetViewerSessionForGpuLoss(const ViewerStateRefs& refs, const render::GpuTeardownContext& teardown,
                                  const std::function<void()>& dropCommands, PickState* pickState,
                                  session::IfcLoadSession* loadSession, SelectionController* selection,
                                  CommittedFactsStore* factsStore) {
  if (refs.scene && refs.instanceSlots && refs.meshStore)
    render::releaseSceneGpuResources(*refs.scene, *refs.instanceSlots, *refs.meshStore, teardown.device,
                                     teardown.functions);
  if (selection) selection->clear();
  if (refs.modelCentre) *refs.modelCentre = std::nullopt;
  if (dropCommands) dropCommands();
  if (pickState) pickState->reset();
  if (loadSession) loadSession->reset();
  if (factsStore) factsStore->reset();
  // The old packet's draw commands were planned from the meshes released above, so it must not be
  // drawn again.
  if (refs.framePacket) *refs.framePacket = render::FramePacket{};
}

render::FramePacket& FrameController::runFrame(const render::GpuUploadContext& ctx, int hoveredExpressId) {
  std::vector<UiCommand> batch;
  {
    // The swap keeps the lock short; commands queued from here on wait for the next step.
    std::lock_guard<std::mutex> lock(*refs.commandMutex);
    batch.swap(*refs.commandQueue);
  }
  session::IfcLoadSession& loadSession = *refs.loadSession;
  // Read before a load can start or finish in this step. Together with the second isBusy check
  // below it keeps visibility commands out of a step that a load touches: one that ends here was
  // busy at the start, one that starts here shows in the later check.
  const bool busyAtStart = loadSession.isBusy();
  refs.viewer.meshStore->advanceFrame(ctx.device, ctx.deviceFunctions, kMaxFramesInFlight);

  // A new load replaces the running one without polling it first: a superseded load that happens
  // to be ready must not be revealed into the freshly reset scene.
  bool openAllowed = true;
  if (firstOpenCommand(batch)) {
    const session::LoadOutcome begun = beginNewIfcLoad(*refs.newLoadRefs, ctx);
    if (begun.status == session::kOutcomeFailed) {
      failNewLoad();
      openAllowed = false;
    }
    // Runs after a failure too, so the frame-side copies match what beginNewIfcLoad or failNewLoad
    // left in the facts store before the batch is applied.
    republishCommittedFacts();
  } else {
    ViewerStateRefs viewer = refs.viewer;
    session::LoadOutcome outcome = loadSession.poll(ctx, viewer);
    if (refs.factsStore->commitLoadOutcome(*refs.sceneVisibility, std::move(outcome))) {
      republishCommittedFacts();
      // The selection was cleared when the load began, but the panels kept showing the previous
      // model meanwhile, and selection commands apply during a load: what stays must be a product
      // of the committed model (none after a failed load) that its visibility shows, from this
      // step on rather than from the next batch's.
      std::shared_ptr<const ifc::LoadModelSnapshot> model;
      {
        std::lock_guard<std::mutex> lock(*refs.frameModelMutex);
        model = *refs.frameModel;
      }
      // The pointer was copied under the lock and is used outside it. Foreign ids are dropped
      // before hidden ones are pruned, so with a model present the pruning deals only with its
      // products.
      if (model) refs.selection->retainProductsOf(*model);
      refs.selection->pruneHidden(*refs.sceneVisibility, *refs.frameVisibility, *refs.viewer.scene,
                                  *refs.viewer.modelCentre);
    }
  }

  if (!batch.empty()) {
    dispatchViewportCommands(*refs.dispatchContext, batch, refs.viewer, ctx, openAllowed);
    render::RenderScene& scene = *refs.viewer.scene;
    render::OrbitCamera& camera = *refs.viewer.camera;
    for (const UiCommand& command : batch) {
      if (!std::holds_alternative<ZoomExtentsCommand>(command)) continue;
      // These are the bounds of the scene as it stands; visibility commands of this batch reach
      // the scene only in applyToScene further down.
      const mesh::Aabb box = scene.visibleBounds();
      if (!box.isValid()) continue;
      camera.resetViewDirection();
      camera.fitToBounds(box);
      camera.updateClipPlanes();
    }
    // The hidden-id list follows the scene and the visibility only: a hover or camera batch
    // leaves it as it is (a reveal, a reset and a new load mark it themselves).
    if (!busyAtStart && !loadSession.isBusy() && applyVisibilityCommands(batch)) refs.sceneVisibility->markDirty();

    // The frame-side snapshot changes only inside this step, on this thread, so it is read in
    // place rather than copied for every batch.
    const FilterVisibilitySnapshot& visibility = *refs.frameVisibility;
    // Comes after the visibility commands, so products shown or hidden by this same batch are
    // framed by the resulting snapshot.
    for (const UiCommand& command : batch) {
      const auto* frame = std::get_if<FrameProductsCommand>(&command);
      if (!frame || frame->products.empty()) continue;
      std::optional<mesh::Aabb> box = productBounds(scene, *refs.sceneVisibility, visibility, frame->products);
      if (!box) continue;
      // The box is shifted from world coordinates to those relative to the scene origin, which the
      // camera uses: with an origin of 1004, x from 1000 to 1010 becomes -4 to 6.
      const mesh::Vec3 o = scene.origin;
      box->minX -= o.x, box->minY -= o.y, box->minZ -= o.z;
      box->maxX -= o.x, box->maxY -= o.y, box->maxZ -= o.z;
      camera.fitToBounds(*box);
      camera.updateClipPlanes();
    }
    refs.selection->applySelectCommands(batch, *refs.sceneVisibility, visibility, scene, *refs.viewer.modelCentre);
    applyDisplayCommands(*refs.workingDisplay, batch);
  }

  {
    std::lock_guard<std::mutex> lock(*refs.displayMutex);
    *refs.publishedDisplay = *refs.workingDisplay;
  }
  // Must follow the commands that change visibility and precede the packet, whose draw plan and
  // hidden ids are taken from the result.
  refs.sceneVisibility->applyToScene(*refs.viewer.scene, *refs.frameVisibility);
  // Set after applyToScene, so the grid switch has the last word on node 0.
  refs.viewer.scene->setNodeVisible(0, refs.workingDisplay->showGrid);
  const DisplayPreferences& display = *refs.workingDisplay;
  const PivotGizmoInput gizmo{refs.viewer.camera, refs.viewer.modelCentre, refs.viewer.scene->origin,
                              refs.dispatchContext->viewportWidth, refs.dispatchContext->viewportHeight};
  return buildFramePacket(refs.viewer, ctx, refs.sceneVisibility->hiddenIds(), display.showEdges,
                          display.showLighting, display.background, hoveredExpressId, gizmo);
}

void FrameController::failNewLoad() {
  session::IfcLoadSession& loadSession = *refs.loadSession;
  // Also drops a previous load still running: it must not be revealed into the emptied scene.
  loadSession.reset();
  loadSession.setFailed(kNewLoadResetFailedText);
  refs.newLoadRefs->pickState->reset();
  refs.sceneVisibility->markDirty();
  // Resets the whole store, where beginNewIfcLoad resets only the filter; the caller republishes
  // afterwards.
  refs.factsStore->reset();
}

void FrameController::republishCommittedFacts() {
  const CommittedFacts facts = refs.factsStore->committedFacts();
  // Compared by pointer: a republish with the same model, as after a filter reset, keeps its index
  // and the columns read so far.
  if (facts.model != indexedModel) startFilterIndex(facts.model);
  {
    std::lock_guard<std::mutex> lock(*refs.frameModelMutex);
    *refs.frameModel = facts.model;
  }
  std::lock_guard<std::mutex> lock(*refs.frameVisibilityMutex);
  *refs.frameVisibility = *facts.visibility;
}

// Folds the whole batch at once, so commands that cancel out leave `next` equal to `previous`:
// nothing is published and the caller marks nothing dirty. A change is committed as a side effect,
// which is why runFrame tests for a busy load before it calls this.
bool FrameController::applyVisibilityCommands(const std::vector<UiCommand>& batch) {
  bool any = false;
  for (const UiCommand& command : batch) any = any || isVisibilityCommand(command);
  if (!any) return false;
  // Written only by this step on this thread: read in place, as runFrame does, rather than copy
  // every hidden set (and the filter's hidden ids) for each batch.
  const FilterVisibilitySnapshot& previous = *refs.frameVisibility;
  std::shared_ptr<const ifc::LoadModelSnapshot> model;
  {
    std::lock_guard<std::mutex> lock(*refs.frameModelMutex);
    model = *refs.frameModel;
  }
  // filterIndexFor dereferences its model, so a null one is replaced by an empty snapshot.
  if (!model) model = makeEmptyLoadModelSnapshot();
  FilterVisibilitySnapshot next = reduceFilterVisibility(previous, filterIndexFor(model), batch);
  if (next == previous) return false;
  refs.factsStore->publishFilterIfChanged(next);
  std::lock_guard<std::mutex> lock(*refs.frameVisibilityMutex);
  *refs.frameVisibility = std::move(next);
  return true;
}

void FrameController::startFilterIndex(std::shared_ptr<const ifc::LoadModelSnapshot> model) {
  // The old index goes first: it was built on the model that `indexedModel` holds, and its worker
  // may still be reading that model until the destructor has joined it.
  filterIndex.reset();
  indexedModel = std::move(model);
  if (!indexedModel) return;
  filterIndex = std::make_unique<ModelFilterIndex>(*indexedModel);
  if (!indexedModel->productsById.empty()) filterIndex->buildRowsInBackground();
}

// Returns the index that startFilterIndex made when the model is the same, and builds one here
// when it differs or has no index yet; no background pass is started then. `model` must not be
// null. The reference holds until the index is next replaced.
ModelFilterIndex& FrameController::filterIndexFor(const std::shared_ptr<const ifc::LoadModelSnapshot>& model) {
  if (model != indexedModel || !filterIndex) {
    filterIndex.reset();
    indexedModel = model;
    filterIndex = std::make_unique<ModelFilterIndex>(*indexedModel);
  }
  return *filterIndex;
}

} // namespace core
