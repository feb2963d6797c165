/*
 * Turns the scene into one frame's draw lists. updateInstanceCounts culls each prototype's
 * instances and refreshes its instance buffer, the counts go into the scene's own item collection,
 * and buildDrawCommands resolves mesh slots to pointers. The instance slots are the state shared
 * between these steps and between frames: slot i belongs to prototype i, and its hash and count
 * tell whether the buffer already holds this frame's matrices.
 */
#include "render/scene/draw_plan.h"

#include <cstring>

#include <QDebug>
#include <QVulkanDeviceFunctions>

#include "render/gpu/gpu_memory.h"

namespace render {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Hashes the raw bytes, so a different order of the same matrices, or −0 in place of 0, counts as
// a change.
std::uint64_t fnv1a(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t hash = kFnvOffsetBasis;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

} // namespace

std::int32_t InstanceBufferSlot::update(const ScenePrototype& prototype, const mesh::Frustum& frustum, mesh::Vec3 origin,
                                        const GpuUploadContext& ctx) {
  matrices.clear();
  matrices.reserve(prototype.instances.size());
  mesh::Mat4 rebase = mesh::identityMat4();
  rebase[12] = -origin.x;
  rebase[13] = -origin.y;
  rebase[14] = -origin.z;
  for (const mesh::Mat4& m : prototype.instances) {
    // The re-basing matrix stands on the left, so it shifts the instance after its own transform,
    // into the space of the frustum.
    const mesh::Mat4 placed = mesh::multiplyMat4(rebase, m);
    if (mesh::transformAabb(prototype.localBounds, placed).intersectsFrustum(frustum)) matrices.push_back(placed);
  }
  visibleCount = static_cast<std::uint32_t>(matrices.size());
  if (visibleCount == 0 || buffer == VK_NULL_HANDLE) return 0;
  const std::size_t bytes = matrices.size() * sizeof(mesh::Mat4);
  const std::uint64_t hash = fnv1a(matrices.data(), bytes);
  if (hash == uploadedHash && visibleCount == uploadedCount) return static_cast<std::int32_t>(visibleCount);
  // Nothing is drawn in part: with room for 100 matrices, 120 visible ones give 0. The upload
  // record stays, as the buffer still holds what it describes.
  if (capacity < visibleCount) return 0;
  try {
    uploadViaStaging(ctx.device, ctx.deviceFunctions, ctx.physicalDevice, ctx.instanceFunctions, ctx.graphicsQueue,
                     ctx.transferCommandPool, buffer, matrices.data(), bytes);
  } catch (const GpuMemoryError& error) {
    qWarning() << "Instance buffer upload failed:" << error.what();
    // After a failure the buffer's contents are unknown. A recorded count of 0 cannot match the
    // non-zero visibleCount needed to reach the comparison, so the next update with visible
    // instances uploads again.
    uploadedCount = 0;
    uploadedHash = 0;
    return 0;
  }
  uploadedCount = visibleCount;
  uploadedHash = hash;
  return static_cast<std::int32_t>(visibleCount);
}

// The buffer goes before the memory bound to it. Nulling the handles makes a second call harmless,
// and deviceFunctions is used only while a handle is left.
void InstanceBufferSlot::release(VkDevice device, QVulkanDeviceFunctions* deviceFunctions) {
  if (buffer != VK_NULL_HANDLE) deviceFunctions->vkDestroyBuffer(device, buffer, nullptr);
  buffer = VK_NULL_HANDLE;
  if (memory != VK_NULL_HANDLE) deviceFunctions->vkFreeMemory(device, memory, nullptr);
  memory = VK_NULL_HANDLE;
  capacity = 0;
  visibleCount = 0;
  uploadedHash = 0;
  uploadedCount = 0;
}

std::vector<std::int32_t> updateInstanceCounts(const RenderScene& scene, std::vector<InstanceBufferSlot>& instanceSlots,
                                               const mesh::Frustum& frustum, const GpuUploadContext& ctx) {
  instanceSlots.resize(scene.prototypes.size());
  std::vector<std::int32_t> counts(scene.prototypes.size(), 0);
  for (std::size_t i = 0; i < scene.prototypes.size(); ++i) {
    const ScenePrototype& prototype = scene.prototypes[i];
    if (ctx.hasDevice()) {
      if (!prototype.instances.empty() && instanceSlots[i].buffer != VK_NULL_HANDLE)
        counts[i] = instanceSlots[i].update(prototype, frustum, scene.origin, ctx);
    } else {
      counts[i] = static_cast<std::int32_t>(prototype.instances.size());
    }
  }
  return counts;
}

DrawPlan buildDrawCommands(const DrawItemList& items, const GpuMeshStore& meshStore,
                           const std::vector<InstanceBufferSlot>& instanceSlots) {
  DrawPlan plan;
  plan.commands.reserve(items.items.size());
  for (const DrawItem& item : items.items) {
    const GpuMesh* mesh = meshStore.mesh(static_cast<std::uint32_t>(item.meshSlot));
    if (mesh == nullptr || mesh->indexCount == 0) continue;
    plan.commands.push_back({mesh, item.model, item.pipelineKind, item.bounds, item.objectIndex, false});
  }
  plan.batches.reserve(items.instanced.size());
  for (const InstancedDrawItem& entry : items.instanced) {
    const GpuMesh* mesh = meshStore.mesh(static_cast<std::uint32_t>(entry.meshSlot));
    if (mesh == nullptr || mesh->indexCount == 0 || entry.instanceCount == 0 ||
        entry.prototypeIndex >= instanceSlots.size())
      continue;
    // Without a device the counts are unculled and the slots have no buffers, so a batch can carry
    // a null instanceBuffer.
    plan.batches.push_back(
        {mesh, instanceSlots[entry.prototypeIndex].buffer, static_cast<std::uint32_t>(entry.instanceCount)});
  }
  return plan;
}

DrawPlan buildDrawPlan(const RenderScene& scene, const GpuMeshStore& meshStore,
                       std::vector<InstanceBufferSlot>& instanceSlots,
                       const mesh::Frustum& frustum, const GpuUploadContext& ctx) {
  const std::vector<std::int32_t> counts = updateInstanceCounts(scene, instanceSlots, frustum, ctx);
  // The counts must come first, since that step also sizes instanceSlots. The item list is a
  // temporary: commands copy its transforms and boxes and point only into meshStore.
  return buildDrawCommands(scene.collectDrawItems(frustum, counts), meshStore, instanceSlots);
}

void releaseInstanceBufferSlots(std::vector<InstanceBufferSlot>& instanceSlots, VkDevice device,
                                QVulkanDeviceFunctions* deviceFunctions) {
  // The slots hold the only handles to their buffers here, so the list is kept when nothing can be
  // destroyed.
  if (device == VK_NULL_HANDLE || deviceFunctions == nullptr) return;
  for (InstanceBufferSlot& slot : instanceSlots) slot.release(device, deviceFunctions);
  instanceSlots.clear();
}

} // namespace render
