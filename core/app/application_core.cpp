#include "core/app/application_core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "render/scene/reference_meshes.h"

namespace core {

namespace {

// The first-model-frame line of ProgramHooks::reportFirstModelFrame; true once it is written.
bool reportModelFrame(const render::FramePacket& packet) {
  const bool drawsModel =
      !packet.instancedBatches.empty() ||
      std::any_of(packet.drawCommands.begin(), packet.drawCommands.end(),
                  [](const render::DrawCommand& command) { return command.objectIndex >= 0; });
  if (!drawsModel) return false;
  std::fputs("first-model-frame\n", stderr);
  std::fflush(stderr);
  return true;
}

} // namespace

ApplicationCore::ApplicationCore(session::IUiEventLoopPump* pump, render::IPickReadback* pickReadback, CoreSeams seams,
                                 ProgramHooks hooks)
    : selectionController(selectionList_, selectionMutex),
      loadSession(pump, std::move(seams.load), hooks.load),
      exporterOverride(std::move(seams.exporter)),
      frameModel(makeEmptyLoadModelSnapshot()),
      pickState(pickReadback, &selectionController),
      newLoadRefs{viewerRefs(), &selectionController, &sceneVisibility, &pickState, &factsStore},
      frameController(FrameControllerRefs{&loadSession, &dispatchContext, &sceneVisibility, viewerRefs(),
                                          &commandMutex, &commandQueue, &frameModelMutex, &frameModel,
                                          &frameVisibilityMutex, &frameVisibility, &displayMutex,
                                          &publishedDisplay, &selectionController, &workingDisplay, &newLoadRefs,
                                          &factsStore}) {
  dispatchContext.pickState = &pickState;
  dispatchContext.loadSession = &loadSession;
  reportFirstModelFrame = hooks.reportFirstModelFrame;
}

// Members go in reverse order: the export session (joining its thread) before the load session.
ApplicationCore::~ApplicationCore() = default;

ViewerStateRefs ApplicationCore::viewerRefs() {
  return ViewerStateRefs{{&scene, &camera, &meshStore, &modelCentre}, &instanceSlots, &selectionList_, &framePacket};
}

bool ApplicationCore::needsAnotherFrame() { return nextFrame() != render::NextFrame::None; }

render::NextFrame ApplicationCore::nextFrame() {
  if (commandsPending.exchange(false)) return render::NextFrame::Now;
  // A result, ready or failed, is taken by the next frame step: the reveal (or the failure's
  // report) must not wait for the pacing. The load thread moves its job only forward, from
  // running to ready or failed, so busy is read first: a job it saw running is, at the second
  // read, still running (Paced) or finished (Now). Read the other way round, a load failing
  // between the reads would look like no load at all, and the frames would stop.
  const bool busy = loadSession.isBusy();
  if (loadSession.hasUnconsumedResult()) return render::NextFrame::Now;
  if (busy) return render::NextFrame::Paced;
  return loadSession.takeRevealedFlag() ? render::NextFrame::Now : render::NextFrame::None;
}

void ApplicationCore::submit(UiCommand command) {
  std::lock_guard<std::mutex> lock(commandMutex);
  commandQueue.push_back(std::move(command));
  commandsPending.store(true);
}

bool ApplicationCore::hasQueuedCommands() const {
  std::lock_guard<std::mutex> lock(commandMutex);
  return !commandQueue.empty();
}

void ApplicationCore::wake() {
  if (wakeHandler) wakeHandler();
}

CommittedFacts ApplicationCore::committedFacts() const { return factsStore.committedFacts(); }

exports::ExportProgress ApplicationCore::exportProgress() const {
  std::lock_guard<std::mutex> lock(exportMutex);
  return exportSession.progress();
}

bool ApplicationCore::startExport(const exports::ExportSessionRequest& request) {
  std::lock_guard<std::mutex> lock(exportMutex);
  return exportSession.startWith(request, exporterOverride);
}

session::LoadProgress ApplicationCore::loadProgress() const { return loadSession.progressSnapshot(); }

ifc::LoadModelSnapshot ApplicationCore::loadModelSnapshot() const { return factsStore.loadModelSnapshot(); }

FilterVisibilitySnapshot ApplicationCore::filterVisibilitySnapshot() const {
  return factsStore.filterVisibilitySnapshot();
}

DisplayPreferences ApplicationCore::displayPreferences() const {
  std::lock_guard<std::mutex> lock(displayMutex);
  return publishedDisplay;
}

bool ApplicationCore::hasSelection() const {
  std::lock_guard<std::mutex> lock(selectionMutex);
  return !selectionList_.entries.empty();
}

SelectionList ApplicationCore::selectionList() const {
  std::lock_guard<std::mutex> lock(selectionMutex);
  return selectionList_;
}

SelectionState ApplicationCore::selectionState() const { return selectionController.selectionState(); }

int ApplicationCore::hoveredExpressId() const { return pickState.hoveredExpressId(); }

bool ApplicationCore::onGpuReady(const render::GpuUploadContext& ctx) {
  mesh::Aabb box;
  if (!render::createHelperMeshes(scene, meshStore, ctx, box)) return false;
  if (box.isValid()) {
    const mesh::Vec3 centre = box.centre();
    scene.setOrigin(centre);
    const mesh::Aabb shifted{box.minX - centre.x, box.minY - centre.y, box.minZ - centre.z,
                               box.maxX - centre.x, box.maxY - centre.y, box.maxZ - centre.z};
    camera.fitToBounds(shifted);
    camera.updateClipPlanes();
  }
  return true;
}

void ApplicationCore::dropQueuedCommands() {
  std::lock_guard<std::mutex> lock(commandMutex);
  commandQueue.clear();
}

void ApplicationCore::onGpuLost(const render::GpuTeardownContext& ctx) {
  resetViewerSessionForGpuLoss(viewerRefs(), ctx, [this] { dropQueuedCommands(); }, &pickState, &loadSession,
                               &selectionController, &factsStore);
  {
    std::lock_guard<std::mutex> lock(exportMutex);
    exportSession.reset();
  }
  frameController.reset();
  workingDisplay = DisplayPreferences{};
  {
    std::lock_guard<std::mutex> lock(displayMutex);
    publishedDisplay = workingDisplay;
  }
  sceneVisibility.markDirty();
}

const render::FramePacket& ApplicationCore::prepareFrame(const render::GpuUploadContext& ctx) {
  // This frame takes every command queued so far; only one queued after the take (the flag is
  // set under the queue's mutex, after the push) asks for another frame. Clearing the flag at the
  // end of the frame instead would draw one more frame after every burst of commands.
  commandsPending.store(false);
  return frameController.runFrame(ctx, pickState.hoveredExpressId());
}

void ApplicationCore::setViewportSize(int width, int height) {
  dispatchContext.setViewportSize(width, height);
  const int newWidth = std::max(width, 0);
  const int newHeight = std::max(height, 0);
  // A new size reframes the picture while the pointer stays put: an orbit press there must not
  // pivot about the point that was under it before.
  if (viewportWidth > 0 && viewportHeight > 0 && (newWidth != viewportWidth || newHeight != viewportHeight))
    pickState.forgetLastHit();
  viewportWidth = newWidth;
  viewportHeight = newHeight;
  if (viewportWidth > 0 && viewportHeight > 0)
    camera.setAspect(static_cast<float>(viewportWidth) / static_cast<float>(viewportHeight));
}

render::PickRequest ApplicationCore::takePickRequest() { return pickState.takePickRequest(); }

void ApplicationCore::finishFrame() {
  if (reportFirstModelFrame && reportModelFrame(framePacket)) reportFirstModelFrame = false;
  const int hoveredBefore = pickState.hoveredExpressId();
  // The frame-side snapshot is written only by the frame step on this thread; reading it in place
  // spares a copy of every hidden-key set per frame (and the resolution below takes the
  // selection mutex, which must not nest inside another core mutex).
  const bool click = pickState.resolvePickReadback(viewerRefs(), frameVisibility, viewportWidth, viewportHeight);
  if (click || pickState.hoveredExpressId() != hoveredBefore) static_cast<ICommandIngress*>(this)->wake();
}

void ApplicationCore::setPickReadback(render::IPickReadback* readback) { pickState.setReadback(readback); }

} // namespace core
