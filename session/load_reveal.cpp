/*
 * Brings a finished load onto the screen: compares the geometry's size with the device memory
 * left, uploads the draw groups as scene objects, hands the scene its product index, frames the
 * camera and takes the model snapshot for the caller. The steps share one handoff and use it up on
 * the way, so its geometry has to be sized before the upload moves it out. Progress is written
 * under progressMutex, and events are pumped during the work to keep the dialog painting. An
 * exception after the upload begins restores the earlier scene state and becomes a failed outcome.
 */
#include "session/load_reveal.h"

#include <chrono>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include "base/ifc_log.h"
#include "ifc/common/extraction_settings.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifc/pipeline/load_snapshot_builder.h"
#include "render/orbit_camera.h"
#include "render/scene/reference_meshes.h"
#include "session/load_session.h"

namespace session {

namespace {

// The fit check before the upload and the estimate after it both count with these sizes, so the
// two figures compare: 4 vertices and 6 indices make 4 * 44 + 6 * 4 = 200 bytes.
constexpr std::uint64_t kVertexBytes = sizeof(mesh::MeshVertex);
static_assert(kVertexBytes == 44, "the GPU estimate counts 44 bytes per vertex");
constexpr std::uint64_t kIndexBytes = sizeof(std::uint32_t);
constexpr std::uint64_t kUploadProgressEvery = 25;
// Within a group the event loop is pumped at most this often, between staging chunks.
constexpr std::chrono::milliseconds kUploadPumpInterval{100};

// Goes through nanoseconds to keep the fraction: 1500000 ns gives 1.5, where a cast to whole
// milliseconds would give 1.
double elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1000000.0;
}

QString ms(double value) { return QString::number(value, 'f', 1); }

const char* kRevealFailed = "GPU/scene reveal failed";

} // namespace

// The classic locale fixes the decimal point and leaves out digit grouping whatever the global
// locale is; 1572864 bytes give "1.500".
std::string formatMebibytes(std::uint64_t bytes) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(3) << static_cast<double>(bytes) / 1048576.0;
  return out.str();
}

namespace {

// The upload of uploadDrawGroups, each group's mesh taken by `take(group)`.
template <typename Groups, typename Take>
DrawGroupUploadResult uploadGroups(const ifc::IfcLoadHandoff& handoff, Groups& groups, render::RenderScene& scene,
                                   render::GpuMeshStore& meshStore, const render::GpuUploadContext& ctx,
                                   UploadProgressFn& progress, const render::StagingChunkFn& onChunkCopied,
                                   const Take& take) {
  DrawGroupUploadResult result;
  // Set before reserve, which works out the bucket count from the load factor.
  result.index.max_load_factor(1.0f);
  result.index.reserve(handoff.products.size());
  const std::size_t groupCount = groups.size();

  for (auto& group : groups) {
    // The store may split a group over several buffers and returns one slot for each. take runs
    // once per group, so a version that moves the geometry out is fine here.
    const std::vector<std::int32_t> parts = meshStore.addMeshBufferParts(take(group), ctx, onChunkCopied);
    // A group that got no buffer adds no object, no index entry and no count; its products are
    // then missing from indexEntries, which finalizeLoadedScene compares with the handoff's
    // totals.
    if (parts.empty()) continue;

    bool firstPart = true;
    for (const std::int32_t slot : parts) {
      const render::GpuMesh* uploaded = meshStore.mesh(static_cast<std::uint32_t>(slot));
      // Counted from the stored mesh, because the releasing variant has already emptied the
      // group's own vectors.
      result.gpuBytes += std::uint64_t{uploaded->vertexCount} * kVertexBytes + std::uint64_t{uploaded->indexCount} * kIndexBytes;
      const std::size_t objectIndex = scene.addObject(group.storeyKey, group.ifcType, slot,
                                                      meshStore.meshBounds(static_cast<std::uint32_t>(slot)));
      render::SceneObject* object = scene.object(objectIndex);
      // Every part carries the full member list, so a product leads to each object that draws its
      // group. Three members split over two buffers make six addObjectEntry calls but raise
      // indexEntries by three.
      object->products = group.members;
      for (const auto& [expressId, ref] : object->products) {
        result.index.addObjectEntry(expressId, objectIndex);
        // A member of a group split over several buffers is one loaded product, counted once.
        if (firstPart) ++result.indexEntries;
      }
      firstPart = false;
    }

    ++result.uploadedGroups;
    // With 60 groups, all uploaded, this reports at 25, 50 and 60. The first test brings the bar
    // to 100 percent when the total is no multiple of 25.
    if (progress && (result.uploadedGroups == groupCount || result.uploadedGroups % kUploadProgressEvery == 0)) {
      progress(static_cast<std::size_t>(result.uploadedGroups), groupCount);
    }
  }
  progress = nullptr;
  return result;
}

} // namespace

// Copies each group's geometry into a temporary mesh, so the const handoff stays complete and can
// be uploaded again, at the price of one group's geometry held twice at a time.
DrawGroupUploadResult uploadDrawGroups(const ifc::IfcLoadHandoff& handoff, render::RenderScene& scene,
                                       render::GpuMeshStore& meshStore, const render::GpuUploadContext& ctx,
                                       UploadProgressFn progress, const render::StagingChunkFn& onChunkCopied) {
  return uploadGroups(handoff, handoff.drawGroups, scene, meshStore, ctx, progress, onChunkCopied,
                      [](const mesh::DrawGroup& group) {
    mesh::ProductMesh mesh;
    mesh.vertices = group.vertices;
    mesh.indices = group.indices;
    mesh.bounds = group.bounds;
    return mesh;
  });
}

// Moves each group's geometry into a temporary that dies once the store has taken it, so host
// memory shrinks group by group. The groups themselves stay, with their members and bounds, but
// drawGroupBytes gives 0 for them afterwards.
DrawGroupUploadResult uploadDrawGroupsReleasing(ifc::IfcLoadHandoff& handoff, render::RenderScene& scene,
                                                render::GpuMeshStore& meshStore, const render::GpuUploadContext& ctx,
                                                UploadProgressFn progress,
                                                const render::StagingChunkFn& onChunkCopied) {
  return uploadGroups(handoff, handoff.drawGroups, scene, meshStore, ctx, progress, onChunkCopied,
                      [](mesh::DrawGroup& group) {
    mesh::ProductMesh mesh;
    mesh.vertices = std::move(group.vertices);
    mesh.indices = std::move(group.indices);
    mesh.bounds = group.bounds;
    // A moved-from vector is only guaranteed to be valid, not empty; the assignments make it empty
    // for certain.
    group.vertices = {};
    group.indices = {};
    return mesh;
  });
}

// Has to run before uploadDrawGroupsReleasing, which empties the vectors counted here.
std::uint64_t drawGroupBytes(const ifc::IfcLoadHandoff& handoff) {
  std::uint64_t total = 0;
  for (const mesh::DrawGroup& group : handoff.drawGroups)
    total += group.vertices.size() * kVertexBytes + group.indices.size() * kIndexBytes;
  return total;
}

// Checks what reached the GPU against what the load promised, logs the shortfalls and fills the
// summary. Returns false, with the scene's index untouched, if no product was uploaded; otherwise
// upload.index is moved into the scene and must not be read again.
bool finalizeLoadedScene(const ifc::IfcLoadHandoff& handoff, DrawGroupUploadResult& upload, render::RenderScene& scene,
                         LoadedSceneSummary& summary) {
  summary = LoadedSceneSummary{};
  summary.bounds = handoff.bounds;
  if (upload.indexEntries == 0) {
    summary.bounds = mesh::Aabb{};
    return false;
  }

  const std::uint64_t n = upload.indexEntries;
  const std::string loaded = std::to_string(n);
  if (handoff.maxProductsCapApplied) {
    base::logIfcWarning("IFC load cap: maxProducts applied (" + loaded + " loaded of " +
                  std::to_string(handoff.listedProducts) + " listed)");
  }
  if (handoff.maxTrianglesCapApplied) {
    base::logIfcWarning("IFC load cap: maxTriangles applied (" + loaded + " loaded)");
  }
  // At most one of these two warnings appears, the loss of tessellated geometry first. With 10
  // listed and 8 tessellated products, 7 uploaded logs "7 of 8", while 8 uploaded logs "8 of 10".
  if (n < handoff.tessellatedProducts || n < handoff.products.size()) {
    base::logIfcWarning("IFC load: geometry uploaded for " + loaded + " of " + std::to_string(handoff.tessellatedProducts) +
                  " tessellated product(s)");
  } else if (n < handoff.listedProducts) {
    base::logIfcWarning("IFC load: geometry for " + loaded + " of " + std::to_string(handoff.listedProducts) +
                  " IfcProduct instance(s)");
  }
  base::logIfcInfo("IFC filter draw groups: " + std::to_string(handoff.drawGroups.size()) + " group(s) from " + loaded +
             " product(s)");

  summary.gpuBytes = upload.gpuBytes;
  summary.gpuMiB = static_cast<double>(upload.gpuBytes) / 1048576.0;
  // Stays unset without valid bounds, which tells the caller to leave the model centre alone.
  if (summary.bounds.isValid()) summary.centre = summary.bounds.centre();

  const std::string mib = formatMebibytes(summary.gpuBytes);
  base::logIfcInfo("IFC GPU geometry estimate: " + std::to_string(summary.gpuBytes) + " bytes (" + mib +
             " MiB, VBO+IBO, product meshes only)");
  // A threshold of 0 turns the warning off; an estimate exactly at the threshold already warns.
  if (handoff.warnGpuMib != 0 && summary.gpuMiB >= static_cast<double>(handoff.warnGpuMib)) {
    base::logIfcWarning("IFC GPU geometry estimate " + std::to_string(summary.gpuBytes) + " bytes (" + mib +
                  " MiB) meets/exceeds STELVANE2_IFC_WARN_GPU_MIB=" + std::to_string(handoff.warnGpuMib));
  }
  base::logIfcInfo("Loaded " + loaded + " IfcProduct mesh(es) (" + std::to_string(upload.index.size()) +
             " in product scene index)");

  // Comes after the log line above, which still needs the index's size.
  scene.setIdIndex(std::move(upload.index));
  return true;
}

void IfcLoadSession::reportUploadProgress(std::size_t uploaded, std::size_t groupCount) {
  // Guards the division below; without groups there is no progress to show.
  if (groupCount == 0) return;
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    // Rounds down, so 100 appears only when every group is done: 25 of 60 gives 41, which puts the
    // overall bar at 88 + (9 * 41 + 50) / 100 = 92.
    const int percent = static_cast<int>(static_cast<std::uint64_t>(uploaded) * 100u /
                                         static_cast<std::uint64_t>(groupCount));
    progress.stage = kStageUploading;
    progress.mode = kBarDeterminate;
    progress.stagePercent = percent;
    progress.done = progress.groupDone = uploaded;
    progress.total = progress.groupTotal = groupCount;
    progress.active = 1;
    progress.overallPercent = overallLoadPercent(kStageUploading, percent);
  }
  // Outside the lock's scope on purpose: a handler run from here may read the progress, and
  // locking a std::mutex again on the thread that holds it is undefined.
  pumpEvents();
}

// An empty result means the heap size is unknown, and the caller then skips its fit check; 0 means
// known and full. A function set in seams_ replaces the query to the device.
std::optional<std::uint64_t> IfcLoadSession::availableDeviceMemory(const render::GpuUploadContext& ctx,
                                                                   const render::GpuMeshStore& meshStore) const {
  const std::optional<std::uint64_t> heap =
      seams_.deviceMemoryBytes ? seams_.deviceMemoryBytes(ctx) : render::deviceLocalHeapBytes(ctx);
  if (!heap) return std::nullopt;
  const std::uint64_t held = meshStore.deviceMemoryBytes();
  // The values are unsigned, so a plain subtraction would wrap to a huge budget when more is held
  // than the heap reports; with 100 against 120 the answer is 0.
  return *heap > held ? *heap - held : 0;
}

// Records the text for the progress record, logs it and returns an outcome without a model. It
// does not touch the scene, so the catch blocks roll back before calling it.
LoadOutcome IfcLoadSession::failReveal(const std::string& text) {
  setFailed(text);
  QMessageLogger().warning().noquote() << QString::fromStdString("IFC load finished (failed): " + text);
  LoadOutcome outcome;
  outcome.status = kOutcomeFailed;
  return outcome;
}

// Runs inside a frame step and pumps events several times, so handlers can run while the scene is
// only partly filled. What refs points to has to outlive the whole call.
LoadOutcome IfcLoadSession::finishHandoffReveal(ifc::IfcLoadHandoff& handoff, const render::GpuUploadContext& ctx,
                                                ViewerSessionRefs& refs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point revealStart = Clock::now();
  // Nothing has been changed yet, so there is nothing to roll back; the same holds for the refusal
  // below.
  if (handoff.drawGroups.empty()) return failReveal(kRevealFailed);

  // A model that cannot fit is refused before anything is uploaded: on a device that would fail
  // part-way with an allocation error, and on a software rasteriser, whose device memory is the
  // process's own and whose heap limit is not enforced, it would take the geometry's size in
  // memory again and make every frame take as long as drawing all of it.
  if (const std::optional<std::uint64_t> budget = availableDeviceMemory(ctx, *refs.meshStore)) {
    const std::uint64_t available = *budget;
    const std::uint64_t needed = drawGroupBytes(handoff);
    // A model that needs exactly what is available is let through.
    if (needed > available) {
      base::logIfcWarning("IFC GPU geometry estimate " + std::to_string(needed) + " bytes (" + formatMebibytes(needed) +
                    " MiB) exceeds the " + std::to_string(available) + " bytes (" + formatMebibytes(available) +
                    " MiB) of device-local memory available; nothing uploaded");
      return failReveal(ifc::modelTooLargeText(needed, available));
    }
  }

  render::RenderScene& scene = *refs.scene;
  // What an exception part-way leaves behind is rolled back to this, so a failed reveal shows an
  // empty, consistent scene: no objects of this load, no index entry naming a removed object.
  const std::size_t objectsBefore = scene.objects.size();
  // Both counts work as marks because new objects and slots are added at the end: with 3 objects
  // before, everything from index 3 on belongs to this reveal.
  const std::size_t slotsBefore = refs.meshStore->slotCount();
  const mesh::Vec3 originBefore = scene.origin;
  // refs.modelCentre may be null, in which case no centre is saved, written or restored.
  const std::optional<mesh::Vec3> centreBefore = refs.modelCentre ? *refs.modelCentre : std::nullopt;
  const render::OrbitCamera cameraBefore = *refs.camera;
  // Only shrinks containers, destroys buffers and assigns small values, so it cannot throw again.
  // The meshes this reveal uploaded go too: nothing draws them, and on a device that has just run
  // out of memory they would hold it until the next load.
  const auto rollBack = [&] {
    scene.objects.erase(scene.objects.begin() + static_cast<std::ptrdiff_t>(objectsBefore), scene.objects.end());
    refs.meshStore->releaseSlotsFrom(slotsBefore, ctx.device, ctx.deviceFunctions);
    // Matters for an exception after finalizeLoadedScene; until then the new index is still a
    // local of the upload and vanishes with it.
    std::erase_if(scene.idIndex, [objectsBefore](const auto& entry) {
      return entry.second.objectIndex >= static_cast<std::int64_t>(objectsBefore);
    });
    scene.setOrigin(originBefore);
    if (refs.modelCentre) *refs.modelCentre = centreBefore;
    *refs.camera = cameraBefore;
  };

  try {
    scene.setOrigin(handoff.sceneOrigin);

    const Clock::time_point uploadStart = Clock::now();
    // Nothing reads the handoff's geometry after the upload, so the store takes it over.
    // Besides after every 25th group, the loading dialog is kept painting within a large group.
    Clock::time_point lastPump = Clock::now();
    // lastPump is shared with the group report below, so a pump there also restarts the 100 ms
    // wait. It is set after pumping, so time spent in handlers does not count towards the next
    // wait.
    const render::StagingChunkFn pumpWhileCopying = [this, &lastPump] {
      if (Clock::now() - lastPump < kUploadPumpInterval) return;
      pumpEvents();
      lastPump = Clock::now();
    };
    // Both callbacks hold lastPump by reference, which works because the upload calls them only
    // before it returns.
    DrawGroupUploadResult upload = uploadDrawGroupsReleasing(
        handoff, scene, *refs.meshStore, ctx,
        [this, &lastPump](std::size_t uploaded, std::size_t groupCount) {
          reportUploadProgress(uploaded, groupCount);
          lastPump = Clock::now();
        },
        pumpWhileCopying);
    handoff.timings.uploadMs = elapsedMs(uploadStart, Clock::now());

    LoadedSceneSummary summary;
    if (!finalizeLoadedScene(handoff, upload, scene, summary)) return failReveal(kRevealFailed);

    if (summary.centre && refs.modelCentre) *refs.modelCentre = summary.centre;
    if (summary.bounds.isValid()) {
      static_cast<void>(render::fitGridToModelBounds(scene, *refs.meshStore, ctx, summary.bounds));
      const mesh::Vec3 c = summary.bounds.centre();
      scene.setOrigin(c);
      // The origin has moved to the model's centre, so the camera needs the box relative to it: x
      // from 10 to 30 has its centre at 20 and becomes -10 to 10.
      mesh::Aabb relative = summary.bounds;
      relative.minX -= c.x;
      relative.minY -= c.y;
      relative.minZ -= c.z;
      relative.maxX -= c.x;
      relative.maxY -= c.y;
      relative.maxZ -= c.z;
      refs.camera->fitToBounds(relative);
      refs.camera->updateClipPlanes();
    }

    {
      // The snapshot reports no item count, hence the busy bar. stagePercent keeps its upload
      // value, which is read only in determinate mode, and the overall bar goes to 97.
      std::lock_guard<std::mutex> lock(progressMutex);
      progress.stage = kStagePreparing;
      progress.mode = kBarBusy;
      progress.done = 0;
      progress.total = 0;
      progress.active = 1;
      progress.overallPercent = overallLoadPercent(kStagePreparing, 0);
    }
    pumpEvents();

    const Clock::time_point snapshotStart = Clock::now();
    LoadOutcome outcome;
    outcome.status = kOutcomeRevealed;
    // Still inside the try block: if taking the snapshot throws, the scene that was already filled
    // and framed is rolled back too.
    outcome.model = std::make_shared<const ifc::LoadModelSnapshot>(
        ifc::takeLoadModelSnapshot(handoff, handoff.drawGroupKeys, [this] { pumpEvents(); }));
    outcome.hiddenTypes = typeFilter.hiddenTypes;
    const Clock::time_point end = Clock::now();
    handoff.timings.snapshotMs = elapsedMs(snapshotStart, end);
    // Spans the whole call, so it already contains uploadMs and snapshotMs; do not add them to it.
    handoff.timings.revealMs = elapsedMs(revealStart, end);

    clearProgress();

    const mesh::Vec3 shown = summary.bounds.isValid() ? summary.bounds.centre() : mesh::Vec3{};
    QMessageLogger().info() << "IFC load finished (ok): products on screen"
                            << static_cast<quint64>(handoff.products.size()) << "of"
                            << static_cast<quint64>(handoff.listedProducts)
                            << "listed; framed to product bounds center" << shown.x << shown.y << shown.z;
    // The timings written above are part of this line, so it has to come after them.
    const auto& t = handoff.timings;
    QMessageLogger().info().noquote() << "IFC load timings:" << ms(t.listMs) << "+" << ms(t.extractMs)
                                      << "+" << ms(t.assembleMs) << "ms (list+extract+assemble) merge="
                                      << ms(t.mergeMs) << "ms + reveal=" << ms(t.revealMs)
                                      << "ms (upload=" << ms(t.uploadMs) << " snapshot="
                                      << ms(t.snapshotMs) << ")";
    QMessageLogger().info().noquote()
        << "IFC load detail timings: parse=" << ms(t.parseMs) << "ms storey=" << ms(t.storeyMs)
        << "ms iterator=" << ms(t.iteratorMs) << "ms conversion=" << ms(t.conversionMs)
        << "ms copy=" << ms(t.copyMs) << "ms appearanceIndex=" << ms(t.appearanceIndexMs)
        << "ms appearance=" << ms(t.appearanceMs) << "ms properties=" << ms(t.propertiesMs)
        << "ms sanitize=" << ms(t.sanitizeMs) << "ms mergePrep=" << ms(t.mergePrepMs)
        << "ms concat=" << ms(t.concatMs) << "ms; representations=" << static_cast<quint64>(handoff.representations)
        << "/" << static_cast<quint64>(handoff.meshGroups) << " tasks=" << static_cast<quint64>(handoff.tasks)
        << " taskProducts=" << static_cast<quint64>(handoff.taskProducts)
        << " reuse=" << ifc::reuseModeName(static_cast<ifc::RepresentationReuseMode>(handoff.reuseMode))
        << " peakRSS=" << static_cast<quint64>(handoff.peakRssBytes);

    // Set last, so an exception in any earlier step leaves it as it was.
    revealed = true;
    return outcome;
  } catch (const std::exception& e) {
    rollBack();
    return failReveal(std::string(kRevealFailed) + ": " + e.what());
  } catch (...) {
    // Catches what does not derive from std::exception, so that it too ends as a failed load
    // instead of leaving the frame step.
    rollBack();
    return failReveal(std::string(kRevealFailed) + ": unknown error");
  }
}

} // namespace session
