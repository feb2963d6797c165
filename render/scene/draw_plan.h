#pragma once
// The per-frame draw plan: the scene culled against the camera's frustum and turned into draw
// commands (mesh pointers into the GpuMeshStore) and instanced batches, drawn in the order given.
// A plan holds pointers into the store and is valid for the frame it was built for.
//
// GUI thread only.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "mesh/view_geometry.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/scene/render_scene.h"

class QVulkanDeviceFunctions;

namespace render {

struct DrawCommand {
  const GpuMesh* mesh = nullptr;
  mesh::Mat4 model = mesh::identityMat4();
  std::int32_t pipelineKind = kPipelineTriangles;
  mesh::Aabb bounds;
  std::int32_t objectIndex = -1;
  bool flag = false; // always false from the plan; pushed to the shaders as 0 or 1
};

struct InstancedBatch {
  const GpuMesh* mesh = nullptr;
  VkBuffer instanceBuffer = VK_NULL_HANDLE; // 64-byte matrices
  std::uint32_t instanceCount = 0;
};

struct DrawPlan {
  std::vector<DrawCommand> commands;
  std::vector<InstancedBatch> batches;
};

// The instance buffer of one prototype, kept by the core across frames.
struct InstanceBufferSlot {
  std::vector<mesh::Mat4> matrices; // the visible, re-based matrices of the last update
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t capacity = 0; // matrices the buffer holds
  std::uint32_t visibleCount = 0;
  std::uint64_t uploadedHash = 0;
  std::uint32_t uploadedCount = 0;

  // Culls the prototype's instances (re-based by minus `origin`) and returns how many to draw:
  // 0 when none is visible, the slot has no buffer or the buffer is too small. Uploads the
  // visible matrices only when their FNV-1a hash or count changed since the last upload; a
  // failed upload draws nothing this frame and is logged. The caller ensures no frame in flight
  // still reads the buffer.
  [[nodiscard]] std::int32_t update(const ScenePrototype& prototype, const mesh::Frustum& frustum, mesh::Vec3 origin,
                                    const GpuUploadContext& ctx);
  // Destroys the buffer and its memory (when not null) and zeroes the counts.
  void release(VkDevice device, QVulkanDeviceFunctions* deviceFunctions);
};

// updateInstanceCounts, collectDrawItems, buildDrawCommands in turn.
[[nodiscard]] DrawPlan buildDrawPlan(const RenderScene& scene, const GpuMeshStore& meshStore,
                                     std::vector<InstanceBufferSlot>& instanceSlots, const mesh::Frustum& frustum,
                                     const GpuUploadContext& ctx);

// Resizes `instanceSlots` to the prototype count and returns one count per prototype: culled counts
// through InstanceBufferSlot::update with a device (0 for a slot without buffer), every
// instance without culling without a device.
[[nodiscard]] std::vector<std::int32_t> updateInstanceCounts(const RenderScene& scene,
                                                             std::vector<InstanceBufferSlot>& instanceSlots,
                                                             const mesh::Frustum& frustum, const GpuUploadContext& ctx);

// Items whose slot is missing or has no indices are skipped, as are instanced entries with no
// slot, no indices, a count of 0 or no instance slot.
[[nodiscard]] DrawPlan buildDrawCommands(const DrawItemList& items, const GpuMeshStore& meshStore,
                                         const std::vector<InstanceBufferSlot>& instanceSlots);

// Releases every slot and empties the list; nothing with a null device or function table.
void releaseInstanceBufferSlots(std::vector<InstanceBufferSlot>& instanceSlots, VkDevice device,
                                QVulkanDeviceFunctions* deviceFunctions);

} // namespace render
