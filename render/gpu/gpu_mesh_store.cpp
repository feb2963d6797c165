/*
 * Turns triangle lists into numbered slots holding Vulkan buffers and keeps those buffers alive
 * for as long as a frame may read them. New and replacement meshes both pass through uploadSlot,
 * which fills a slot outside the store; the slot enters the store only once the upload has
 * succeeded. Replacement hands the old handles to a retired list stamped with frameCounter, and
 * advanceFrame, run once per frame, compares that stamp with the counter to decide when to destroy
 * them. Meshes too large for one allocation are first cut into parts by splitMeshForBufferLimit,
 * and each part takes a slot of its own.
 */
#include "render/gpu/gpu_mesh_store.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <QVulkanDeviceFunctions>

#include "mesh/crease_split.h"
#include "mesh/line_meshes.h"

namespace render {
namespace {

// Marks a vertex that has no index yet in the part being built; also the ceiling for a slot's
// 32-bit vertex count.
constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();

mesh::Aabb boundsOfPositions(const mesh::VertexBuffer& vertices) {
  mesh::Aabb box;
  for (const mesh::MeshVertex& v : vertices) box.expand(v.position);
  return box;
}

} // namespace

bool GpuMeshStore::uploadSlot(GpuMesh& slot, mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                              const StagingChunkFn& onChunkCopied) {
  // The box is read from the incoming vertices, so it must be computed before they are moved out.
  slot.bounds = boundsOfPositions(mesh.vertices);
  slot.vertices = std::move(mesh.vertices);
  slot.indices = std::move(mesh.indices);
  // A moved-from list has no guaranteed content, so clearing makes the caller's record definitely
  // empty on every path, including a failed upload.
  mesh.vertices.clear();
  mesh.indices.clear();
  mesh.bounds = mesh::Aabb{};
  // Recorded now because the vertex list is given up after a device upload, while
  // bufferPayloadBytes still needs the count.
  slot.vertexCount = static_cast<std::uint32_t>(std::min<std::size_t>(slot.vertices.size(), kNoVertex));
  if (slot.vertices.empty() || slot.indices.empty()) return false;
  if (!ctx.hasDevice()) {
    slot.indexCount = static_cast<std::uint32_t>(slot.indices.size());
    return true;
  }
  if (!uploadMeshBuffers(ctx.device, ctx.deviceFunctions, ctx.physicalDevice, ctx.instanceFunctions,
                         ctx.graphicsQueue, ctx.transferCommandPool, slot.vertices, slot.indices, slot.vertexBuffer,
                         slot.indexBuffer, slot.vertexMemory, slot.indexMemory, slot.indexCount, &slot.allocatedBytes,
                         onChunkCopied))
    return false;
  // Swapping with a temporary returns the storage at once; clear() would empty the list but keep
  // its capacity.
  mesh::VertexBuffer().swap(slot.vertices);
  mesh::IndexBuffer().swap(slot.indices);
  return true;
}

std::int32_t GpuMeshStore::push(GpuMesh&& slot) {
  meshSlots.push_back(std::move(slot));
  return static_cast<std::int32_t>(meshSlots.size() - 1);
}

std::int32_t GpuMeshStore::addMesh(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx) {
  mesh::recomputeNormals(mesh);
  return addMeshBuffers(std::move(mesh), ctx);
}

std::int32_t GpuMeshStore::addMeshBuffers(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                                          const StagingChunkFn& onChunkCopied) {
  // The slot stays local until the upload succeeds, so an empty mesh or a thrown GpuMemoryError
  // leaves the slot count unchanged.
  GpuMesh slot;
  if (!uploadSlot(slot, std::move(mesh), ctx, onChunkCopied)) return -1;
  return push(std::move(slot));
}

std::vector<std::int32_t> GpuMeshStore::addMeshBufferParts(mesh::ProductMesh&& mesh, const GpuUploadContext& ctx,
                                                           const StagingChunkFn& onChunkCopied) {
  std::vector<std::int32_t> result;
  std::vector<mesh::ProductMesh> parts = splitMeshForBufferLimit(std::move(mesh), maxBufferBytes(ctx));
  mesh = mesh::ProductMesh{};
  for (mesh::ProductMesh& part : parts) {
    // If a later part throws, the returned list is lost but the earlier slots remain; a caller
    // that noted slotCount() beforehand can remove them with releaseSlotsFrom.
    const std::int32_t slot = addMeshBuffers(std::move(part), ctx, onChunkCopied);
    if (slot >= 0) result.push_back(slot);
  }
  return result;
}

bool GpuMeshStore::replaceMesh(std::uint32_t slot, mesh::ProductMesh&& mesh, const GpuUploadContext& ctx) {
  if (slot >= meshSlots.size()) {
    mesh = mesh::ProductMesh{};
    return false;
  }
  mesh::recomputeNormals(mesh);
  GpuMesh fresh;
  // Uploading into a separate record first means a false return or an exception leaves the slot's
  // present buffers in use.
  if (!uploadSlot(fresh, std::move(mesh), ctx)) return false;
  GpuMesh& old = meshSlots[slot];
  // The handles must be saved before the assignment below overwrites them. A CPU-only slot has
  // none, so nothing is retired for it.
  if (old.vertexBuffer != VK_NULL_HANDLE || old.indexBuffer != VK_NULL_HANDLE || old.vertexMemory != VK_NULL_HANDLE ||
      old.indexMemory != VK_NULL_HANDLE)
    retired.push_back({old.vertexBuffer, old.indexBuffer, old.vertexMemory, old.indexMemory, frameCounter});
  old = std::move(fresh);
  return true;
}

void GpuMeshStore::advanceFrame(VkDevice device, QVulkanDeviceFunctions* deviceFunctions,
                                std::uint32_t framesInFlight) {
  if (device == VK_NULL_HANDLE || deviceFunctions == nullptr) return;
  ++frameCounter;
  // A frame started at retirement or before has completed once this many later frames have
  // begun, since each begin waits for the fence of the slot it reuses.
  const std::uint64_t age = std::max<std::uint32_t>(framesInFlight, 1);
  // With two frames in flight, buffers retired at count 10 are kept at 11 (age 1) and destroyed at
  // 12 (age 2). The minimum age of 1 makes them wait for one more frame even when framesInFlight
  // is 0.
  auto done = [&](RetiredBuffers& r) {
    if (frameCounter - r.retiredAtFrame < age) return false;
    destroyMeshBuffers(device, deviceFunctions, r.vertexBuffer, r.indexBuffer, r.vertexMemory, r.indexMemory);
    return true;
  };
  retired.erase(std::remove_if(retired.begin(), retired.end(), done), retired.end());
}

void GpuMeshStore::releaseAll(VkDevice device, QVulkanDeviceFunctions* deviceFunctions) {
  const bool withDevice = device != VK_NULL_HANDLE && deviceFunctions != nullptr;
  for (GpuMesh& slot : meshSlots) {
    if (withDevice)
      destroyMeshBuffers(device, deviceFunctions, slot.vertexBuffer, slot.indexBuffer, slot.vertexMemory,
                         slot.indexMemory);
    slot.indexCount = 0;
  }
  if (withDevice)
    for (RetiredBuffers& r : retired)
      destroyMeshBuffers(device, deviceFunctions, r.vertexBuffer, r.indexBuffer, r.vertexMemory, r.indexMemory);
  retired.clear();
  std::deque<GpuMesh>().swap(meshSlots);
}

void GpuMeshStore::releaseSlotsFrom(std::size_t count, VkDevice device, QVulkanDeviceFunctions* deviceFunctions) {
  if (count >= meshSlots.size()) return;
  const bool withDevice = device != VK_NULL_HANDLE && deviceFunctions != nullptr;
  for (std::size_t i = count; i < meshSlots.size(); ++i) {
    GpuMesh& slot = meshSlots[i];
    if (withDevice)
      destroyMeshBuffers(device, deviceFunctions, slot.vertexBuffer, slot.indexBuffer, slot.vertexMemory,
                         slot.indexMemory);
  }
  // Erasing at the end of a deque leaves pointers to the earlier slots valid. With five slots and
  // count 3, slots 3 and 4 go and the next push returns 3.
  meshSlots.erase(meshSlots.begin() + static_cast<std::ptrdiff_t>(count), meshSlots.end());
}

const GpuMesh* GpuMeshStore::mesh(std::uint32_t slot) const {
  // A slot of -1 converts to 4294967295 and so fails the range test.
  return slot < meshSlots.size() ? &meshSlots[slot] : nullptr;
}

const mesh::Aabb& GpuMeshStore::meshBounds(std::uint32_t slot) const {
  if (slot >= meshSlots.size()) throw std::out_of_range("GpuMeshStore::meshBounds: slot out of range");
  return meshSlots[slot].bounds;
}

std::uint64_t GpuMeshStore::deviceMemoryBytes() const {
  std::uint64_t total = 0;
  for (const GpuMesh& slot : meshSlots) total += slot.allocatedBytes;
  return total;
}

std::uint64_t GpuMeshStore::bufferPayloadBytes() const {
  std::uint64_t total = 0;
  for (const GpuMesh& slot : meshSlots)
    if (slot.vertexBuffer != VK_NULL_HANDLE)
      total += std::uint64_t{slot.vertexCount} * sizeof(mesh::MeshVertex) + std::uint64_t{slot.indexCount} * sizeof(std::uint32_t);
  return total;
}

VkDeviceSize GpuMeshStore::maxBufferBytes(const GpuUploadContext& ctx) {
  if (!ctx.hasDevice() || ctx.physicalDevice == VK_NULL_HANDLE || ctx.instanceFunctions == nullptr)
    return std::numeric_limits<VkDeviceSize>::max();
  return maxMemoryAllocationSize(ctx.physicalDevice, ctx.instanceFunctions);
}

std::vector<mesh::ProductMesh> splitMeshForBufferLimit(mesh::ProductMesh&& mesh, VkDeviceSize maxBufferBytes) {
  std::vector<mesh::ProductMesh> parts;
  const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(mesh.vertices.size()) * sizeof(mesh::MeshVertex);
  const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(mesh.indices.size()) * sizeof(std::uint32_t);
  if (vertexBytes <= maxBufferBytes && indexBytes <= maxBufferBytes) {
    parts.push_back(std::move(mesh));
    mesh = mesh::ProductMesh{};
    return parts;
  }
  // Both limits are at least three, so an empty part can take one triangle, and the index limit is
  // rounded down to whole triangles. For 1000 bytes: 1000 / 44 gives 22 vertices, and 250 indices
  // become 249.
  const std::size_t maxVertices = std::max<VkDeviceSize>(maxBufferBytes / sizeof(mesh::MeshVertex), 3);
  const std::size_t maxIndices = std::max<VkDeviceSize>(maxBufferBytes / sizeof(std::uint32_t) / 3 * 3, 3);

  const std::size_t vertexCount = mesh.vertices.size();
  // Maps an index of the source mesh to its index in the current part; entries hold kNoVertex
  // except for those listed in usedInPart.
  std::vector<std::uint32_t> remap(vertexCount, kNoVertex);
  std::vector<std::uint32_t> usedInPart; // old indices mapped in the current part, to reset remap
  mesh::ProductMesh part;
  // Closes the current part and starts an empty one. Only the entries this part touched are reset,
  // so the cost follows the part's size and not the whole mesh. An empty part is never emitted.
  auto flush = [&] {
    if (part.indices.empty()) return;
    part.bounds = mesh::boundsOfVertices(part);
    parts.push_back(std::move(part));
    part = mesh::ProductMesh{};
    for (std::uint32_t old : usedInPart) remap[old] = kNoVertex;
    usedInPart.clear();
  };
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t* corner = &mesh.indices[3 * t];
    // Must come before the remap lookups below, which index by these values.
    if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) continue;
    // Counts the vertices this triangle would add, a repeated corner once: for corners 5, 5, 7,
    // none mapped yet, it is 2.
    std::size_t fresh = 0;
    for (int k = 0; k < 3; ++k) {
      bool seen = remap[corner[k]] != kNoVertex;
      for (int j = 0; j < k && !seen; ++j) seen = corner[j] == corner[k];
      if (!seen) ++fresh;
    }
    // Flushing before the triangle is added keeps it within one part. With room for three
    // vertices, triangles 0 1 2 and 2 1 3 make two parts: the second needs one more vertex, so the
    // first is closed and 2, 1, 3 become 0, 1, 2.
    if (part.vertices.size() + fresh > maxVertices || part.indices.size() + 3 > maxIndices) flush();
    for (int k = 0; k < 3; ++k) {
      std::uint32_t& mapped = remap[corner[k]];
      // Vertices shared within a part are stored once; one used by several parts is copied into
      // each.
      if (mapped == kNoVertex) {
        mapped = static_cast<std::uint32_t>(part.vertices.size());
        part.vertices.push_back(mesh.vertices[corner[k]]);
        usedInPart.push_back(corner[k]);
      }
      part.indices.push_back(mapped);
    }
  }
  flush();
  mesh = mesh::ProductMesh{};
  return parts;
}

} // namespace render
