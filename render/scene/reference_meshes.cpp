/*
 * Builds the ground grid and axis triad, later refits the grid to a model, and tears the scene
 * down. createHelperMeshes has to run first and on an empty scene, because fitGridToModelBounds
 * finds the grid as node 0. The refit swaps the mesh inside the same store slot, so the node's
 * slot number stays valid.
 */
#include "render/scene/reference_meshes.h"

#include <cmath>
#include <utility>

#include <QDebug>

#include "mesh/line_meshes.h"
#include "render/gpu/gpu_memory.h"

namespace render {
namespace {

constexpr std::int32_t kHelperGridHalfCount = 10;
constexpr float kHelperGridSpacing = 1.0f;
constexpr float kAxisTriadLength = 2.0f;
constexpr float kGridMargin = 1.1f;

bool isFinite(const mesh::Aabb& box) {
  return std::isfinite(box.minX) && std::isfinite(box.minY) && std::isfinite(box.minZ) && std::isfinite(box.maxX) &&
         std::isfinite(box.maxY) && std::isfinite(box.maxZ);
}

// Lines along one axis as buildGridMeshForBounds lays them, in the same float arithmetic.
long gridLines(float lo, float hi, float spacing) {
  // Both ends snap outwards to multiples of the spacing: −12.3 to 7.5 at spacing 1 becomes −13 to
  // 8, which is 22 lines.
  const float first = std::floor(lo / spacing) * spacing;
  const float last = std::ceil(hi / spacing) * spacing;
  return std::lroundf((last - first) / spacing) + 1;
}

} // namespace

float gridSpacingForBounds(const mesh::Aabb& box) {
  if (!box.isValid() || !isFinite(box)) return 0.0f;
  float spacing = 1.0f;
  // Each step divides the line count by about ten, so a finite float box ends within 40 steps.
  while (gridLines(box.minX, box.maxX, spacing) > kMaxGridLinesPerAxis ||
         gridLines(box.minY, box.maxY, spacing) > kMaxGridLinesPerAxis) {
    // A side from −2500 to 2500 has 5001 lines at spacing 1 and 501 at 10, so 10 is returned.
    spacing *= 10.0f;
    if (!std::isfinite(spacing)) return 0.0f;
  }
  return spacing;
}

bool createHelperMeshes(RenderScene& scene, GpuMeshStore& meshStore, const GpuUploadContext& ctx, mesh::Aabb& box) {
  box = mesh::Aabb{};
  std::int32_t gridSlot = -1;
  std::int32_t axisSlot = -1;
  try {
    gridSlot = meshStore.addMesh(mesh::buildGridMesh(kHelperGridHalfCount, kHelperGridSpacing), ctx);
    if (gridSlot < 0) return false;
    axisSlot = meshStore.addMesh(mesh::buildAxisTriadMesh(kAxisTriadLength), ctx);
    if (axisSlot < 0) return false;
  } catch (const GpuMemoryError& error) {
    qWarning() << "Reference mesh upload failed:" << error.what();
    return false;
  }
  const mesh::Aabb& gridBounds = meshStore.meshBounds(static_cast<std::uint32_t>(gridSlot));
  const mesh::Aabb& axisBounds = meshStore.meshBounds(static_cast<std::uint32_t>(axisSlot));
  // Nodes are added only once both uploads have succeeded, so a failure leaves the scene without a
  // lone grid or triad. The grid goes first to become node 0.
  scene.addNode(gridSlot, mesh::identityMat4(), kPipelineLines, gridBounds, -1);
  scene.addNode(axisSlot, mesh::identityMat4(), kPipelineLines, axisBounds, -1);
  box.expand(gridBounds);
  box.expand(axisBounds);
  return box.isValid();
}

bool fitGridToModelBounds(RenderScene& scene, GpuMeshStore& meshStore, const GpuUploadContext& ctx,
                          const mesh::Aabb& modelBox) {
  SceneNode* grid = scene.node(0);
  if (!modelBox.isValid() || grid == nullptr || grid->meshSlot == -1) return false;
  const mesh::Aabb scaled = mesh::scaleBoundsAboutCentre(modelBox, kGridMargin);
  const float spacing = gridSpacingForBounds(scaled);
  // Written as a negation so that NaN is rejected along with 0.
  if (!(spacing > 0.0f)) return false;
  mesh::ProductMesh mesh = mesh::buildGridMeshForBounds(scaled, spacing);
  if (mesh.vertices.empty() || mesh.indices.empty()) return false;
  const auto slot = static_cast<std::uint32_t>(grid->meshSlot);
  try {
    if (!meshStore.replaceMesh(slot, std::move(mesh), ctx)) return false;
  } catch (const GpuMemoryError& error) {
    qWarning() << "Grid refit failed:" << error.what();
    return false;
  }
  // The node has its own copy of the box, which would otherwise still describe the grid before the
  // refit.
  grid->localBounds = meshStore.meshBounds(slot);
  return true;
}

void releaseSceneGpuResources(RenderScene& scene, std::vector<InstanceBufferSlot>& instanceSlots,
                              GpuMeshStore& meshStore, VkDevice device, QVulkanDeviceFunctions* deviceFunctions) {
  releaseInstanceBufferSlots(instanceSlots, device, deviceFunctions);
  // Clearing the scene before the store means no node is left naming a slot whose mesh is gone. It
  // happens even with a null device, when the instance slots are kept.
  scene.clear();
  meshStore.releaseAll(device, deviceFunctions);
}

} // namespace render
