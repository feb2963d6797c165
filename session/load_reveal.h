#pragma once
// The reveal of a finished load: its draw groups become GPU meshes and scene objects, the scene
// gets its express-id index, and the load's summary, cap and GPU-estimate lines are written.
// IfcLoadSession::poll runs the rest of the reveal (grid refit, origin, camera, snapshot) around
// these steps. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ifc/pipeline/load_handoff.h"
#include "mesh/view_geometry.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/scene/render_scene.h"

namespace session {

struct DrawGroupUploadResult {
  render::SceneIdIndex index;       // express id -> scene object, built during the upload
  std::uint64_t indexEntries = 0;   // members of the uploaded groups handed to the index
  std::uint64_t uploadedGroups = 0; // draw groups that became scene objects
  std::uint64_t gpuBytes = 0;       // vertex count × 44 + index count × 4 over the uploaded groups
};

struct LoadedSceneSummary {
  std::optional<mesh::Vec3> centre; // of `bounds` when they are valid
  mesh::Aabb bounds;                // the handoff's bounds; emptied when finalising fails
  std::uint64_t gpuBytes = 0;
  double gpuMiB = 0.0;                // gpuBytes × 2^-20
};

// (uploaded groups, group count); called after every 25th uploaded group and after the last.
using UploadProgressFn = std::function<void(std::size_t uploadedGroups, std::size_t groupCount)>;

// Uploads each draw group, in the handoff's order, as a copy (the handoff keeps its lists) and
// appends one scene object per uploaded slot with the group's members; a group the store
// refuses (empty lists) is skipped and not counted. A group too large for one buffer is uploaded
// as several slots, one object each. Throws what the mesh store throws (GpuMemoryError); the
// objects appended so far then stay in the scene. `progress` may be empty; it is released before
// the function returns. `onChunkCopied` goes to every staging copy (GpuMeshStore::addMeshBuffers).
[[nodiscard]] DrawGroupUploadResult uploadDrawGroups(const ifc::IfcLoadHandoff& handoff, render::RenderScene& scene,
                                                     render::GpuMeshStore& meshStore,
                                                     const render::GpuUploadContext& ctx, UploadProgressFn progress,
                                                     const render::StagingChunkFn& onChunkCopied = {});

// uploadDrawGroups with each group's vertex and index lists moved into the store instead of
// copied: every group of the handoff is left with empty lists (its keys, members and box stay).
// For the reveal, after which nothing reads the handoff's geometry.
[[nodiscard]] DrawGroupUploadResult uploadDrawGroupsReleasing(ifc::IfcLoadHandoff& handoff, render::RenderScene& scene,
                                                              render::GpuMeshStore& meshStore,
                                                              const render::GpuUploadContext& ctx,
                                                              UploadProgressFn progress,
                                                              const render::StagingChunkFn& onChunkCopied = {});

// The GPU bytes the handoff's draw groups take: vertex count × 44 + index count × 4 over all of
// them, as the estimate of finalizeLoadedScene counts the uploaded ones.
[[nodiscard]] std::uint64_t drawGroupBytes(const ifc::IfcLoadHandoff& handoff);

// Fills `summary`, writes the cap, shortfall, draw-group and GPU-estimate lines on the "[ifc] "
// log and installs the upload's index in the scene. False, with the summary's bounds emptied and
// nothing written, when no product entry was indexed.
[[nodiscard]] bool finalizeLoadedScene(const ifc::IfcLoadHandoff& handoff, DrawGroupUploadResult& upload,
                                       render::RenderScene& scene, LoadedSceneSummary& summary);

// bytes × 2^-20 with three decimals: 1,048,576 gives "1.000".
[[nodiscard]] std::string formatMebibytes(std::uint64_t bytes);

} // namespace session
