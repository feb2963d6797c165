#pragma once
// The store of meshes on the GPU: every mesh the viewport draws lives in a numbered slot (the
// grid and axis meshes, the draw groups of a loaded model, a refitted grid). Scene entries name
// slots by index; -1 stands for no slot everywhere.
//
// Slots are only appended, replaced in place or all released together, so an index stays valid
// until the next releaseAll, and a pointer to a slot stays valid while the slot exists (appending
// never moves slots). A CPU-only slot (no device) keeps the lists it was built from; a slot whose
// buffers were made gives its lists back once they are on the device: nothing reads them there,
// and a large model would otherwise hold its geometry twice (on a software rasteriser, whose
// device memory is the process's own, that is twice in the process).
//
// Incoming meshes are taken over: their lists are moved into the slot and the caller's record is
// left empty whether the call succeeds or not. With a context that has no device no buffers are
// made and the slot is a CPU-only record whose indexCount is its index count.
//
// Buffers a frame in flight may still read are never destroyed at once: replaceMesh retires the
// old buffers and advanceFrame destroys them once every frame that could have used them has
// completed; releaseAll is called only after the device has gone idle.
//
// GUI thread only; nothing is locked.

#include <cstdint>
#include <deque>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "mesh/mesh_vertex.h"
#include "mesh/view_geometry.h"
#include "render/gpu/gpu_memory.h"
#include "render/gpu/gpu_upload_context.h"

class QVulkanDeviceFunctions;

namespace render {

// One slot. A fresh slot has null handles, indexCount 0, UINT32 indices, empty lists and the
// empty box.
struct GpuMesh {
  VkBuffer vertexBuffer = VK_NULL_HANDLE; // device-local, vertex count × 44 bytes; null when none
  VkBuffer indexBuffer = VK_NULL_HANDLE;  // device-local, index count × 4 bytes; null when none
  VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
  VkDeviceMemory indexMemory = VK_NULL_HANDLE;
  std::uint32_t indexCount = 0;          // indices to draw; 0 means nothing to draw
  VkIndexType indexType = VK_INDEX_TYPE_UINT32;
  mesh::VertexBuffer vertices;           // CPU-only slots: the vertices; emptied after a device upload
  mesh::IndexBuffer indices;             // CPU-only slots: the indices; emptied after a device upload
  std::uint32_t vertexCount = 0;         // vertices the slot was built from, with or without buffers
  mesh::Aabb bounds;                     // of the vertex positions, computed when filled
  VkDeviceSize allocatedBytes = 0;       // device memory of both buffers; 0 without buffers
};

class GpuMeshStore {
public:
  GpuMeshStore() = default;
  GpuMeshStore(const GpuMeshStore&) = delete;
  GpuMeshStore& operator=(const GpuMeshStore&) = delete;
  GpuMeshStore(GpuMeshStore&&) = default;
  GpuMeshStore& operator=(GpuMeshStore&&) = default;

  // Recomputes the vertex normals (index list read as triangles, also for line meshes), fills
  // and uploads a new slot. Returns its index, or -1 for an empty vertex or index list (the slot
  // count is then unchanged). Throws GpuMemoryError when the device refuses memory or a copy.
  // For the grid and axis meshes.
  [[nodiscard]] std::int32_t addMesh(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx);

  // As addMesh, with the vertices as they are. For the draw groups of a loaded model.
  // `onChunkCopied` is passed to the staging copies (uploadViaStaging).
  [[nodiscard]] std::int32_t addMeshBuffers(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                                            const StagingChunkFn& onChunkCopied = {});

  // As addMeshBuffers for a mesh of any size: a mesh whose vertex or index buffer would exceed
  // one allocation (maxBufferBytes) is split by triangles into several slots, each of which fits.
  // Returns the new slots in order (one for a mesh that fits), empty for an empty mesh. Throws
  // GpuMemoryError as addMesh; slots made before the failure stay in the store.
  [[nodiscard]] std::vector<std::int32_t> addMeshBufferParts(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                                                             const StagingChunkFn& onChunkCopied = {});

  // Recomputes the normals and uploads the mesh into slot `slot` (the grid refit). The new
  // buffers are made first; only when they are complete does the slot take them, and its old
  // buffers are retired (destroyed by advanceFrame or releaseAll). False, with the slot left as
  // it was, for a slot not below the slot count or an empty mesh. Throws GpuMemoryError, with
  // the slot left as it was, when the upload fails.
  [[nodiscard]] bool replaceMesh(std::uint32_t slot, mesh::ProductMesh&& mesh, const GpuUploadContext& ctx);

  // Counts one rendered frame and destroys the retired buffers that no frame in flight can still
  // read. Call once per frame before any command buffer of that frame is recorded, after Qt has
  // waited for the fence of the frame slot being reused; `framesInFlight` is the renderer's
  // concurrent frame count (QVulkanWindow::concurrentFrameCount). A null device does nothing.
  void advanceFrame(VkDevice device, QVulkanDeviceFunctions* deviceFunctions, std::uint32_t framesInFlight);

  // Destroys every slot's buffers and the retired ones, and empties the store; the next slot is
  // 0 again. Only after the device has gone idle. A null device drops the records only.
  void releaseAll(VkDevice device, QVulkanDeviceFunctions* deviceFunctions);

  // Destroys the buffers of the slots from `count` on and removes them, so that the next slot is
  // `count` again; earlier slots are untouched. Only for slots that no submitted frame has drawn:
  // those appended within the current frame step, before its draw plan is built (a reveal that
  // fails part-way gives back what it uploaded). A null device drops the records only.
  void releaseSlotsFrom(std::size_t count, VkDevice device, QVulkanDeviceFunctions* deviceFunctions);

  // The slot, or null when `slot` is not below the slot count (so -1 gives null).
  [[nodiscard]] const GpuMesh* mesh(std::uint32_t slot) const;
  // The slot's box; throws std::out_of_range for a slot not below the slot count.
  [[nodiscard]] const mesh::Aabb& meshBounds(std::uint32_t slot) const;

  [[nodiscard]] std::size_t slotCount() const { return meshSlots.size(); }
  // Device memory held by the slots' buffers (allocation sizes, retired buffers excluded).
  [[nodiscard]] std::uint64_t deviceMemoryBytes() const;
  // Vertex and index bytes of the slots that have buffers (vertexCount × 44 + indexCount × 4).
  [[nodiscard]] std::uint64_t bufferPayloadBytes() const;
  // Retired buffer sets not yet destroyed.
  [[nodiscard]] std::size_t retiredCount() const { return retired.size(); }

  // The largest buffer one slot may have on this device (maxMemoryAllocationSize); the maximum
  // of VkDeviceSize without a device.
  [[nodiscard]] static VkDeviceSize maxBufferBytes(const GpuUploadContext& ctx);

private:
  struct RetiredBuffers {
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
    VkDeviceMemory indexMemory = VK_NULL_HANDLE;
    std::uint64_t retiredAtFrame = 0;
  };

  // Fills `slot` from the mesh (box from the incoming positions, lists moved in) and uploads it.
  // The lists are given back after a successful device upload.
  [[nodiscard]] static bool uploadSlot(GpuMesh& slot, mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                                       const StagingChunkFn& onChunkCopied = {});
  [[nodiscard]] std::int32_t push(GpuMesh&& slot);

  std::deque<GpuMesh> meshSlots;
  std::vector<RetiredBuffers> retired;
  std::uint64_t frameCounter = 0;
};

// Splits a triangle mesh into parts whose vertex list (× 44 bytes) and index list (× 4 bytes)
// each fit in `maxBufferBytes`, keeping triangle order and giving each part only the vertices it
// uses. A mesh that fits comes back whole as the one part. Trailing indices that make no whole
// triangle and triangles naming a missing vertex are dropped in split parts.
[[nodiscard]] std::vector<mesh::ProductMesh> splitMeshForBufferLimit(mesh::ProductMesh&& mesh, VkDeviceSize maxBufferBytes);

} // namespace render
