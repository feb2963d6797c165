/*
 * Creates Vulkan buffers, each with its own memory allocation, and fills device-local ones through
 * a temporary host-visible buffer. Memory types are chosen first by the bits a buffer accepts and
 * the properties asked for; createBufferWithMemory then creates, allocates and binds, undoing its
 * own work on failure. uploadMeshBuffers makes a vertex and an index buffer this way and sends the
 * bytes through uploadViaStaging, which blocks on a fence after each chunk. Creation failures come
 * back as a result code, upload failures as GpuMemoryError, and a missing memory type ends the
 * process through qFatal.
 */
#include "render/gpu/gpu_memory.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QtGlobal>

namespace render {
namespace {

// The DEVICE_COHERENT_BIT_AMD property named in the fatal messages below. Vulkan forbids
// allocating from such a type unless the matching device feature was enabled, so findMemoryType
// skips every type that carries it.
constexpr VkMemoryPropertyFlags kDeviceCoherentAmd = 0x40;

// The type must be a valid index: a -1 from findMemoryType would read outside the array.
// uploadViaStaging passes the type of a buffer that was made, which meets this.
VkMemoryPropertyFlags memoryTypeFlags(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                      std::int32_t type) {
  VkPhysicalDeviceMemoryProperties properties{};
  instanceFunctions->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  return properties.memoryTypes[type].propertyFlags;
}

// Adapts createBufferWithMemory to the bool and optional out-pointer form of the two public
// creators. The result is written on success and failure alike, the allocated size only on
// success, so a caller must set its own starting value for the latter.
[[nodiscard]] bool createBuffer(BufferMemory kind, VkDevice device, QVulkanDeviceFunctions* f, VkPhysicalDevice physicalDevice,
                                QVulkanFunctions* instanceFunctions, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                  VkDeviceMemory& memory, VkResult* result, VkDeviceSize* allocatedBytes) {
  const MadeBuffer made =
      createBufferWithMemory(device, f, physicalDevice, instanceFunctions, size, usage, kind, buffer, memory);
  if (result) *result = made.result;
  if (made.ok && allocatedBytes) *allocatedBytes = made.allocatedBytes;
  return made.ok;
}

// Everything one staging copy makes, destroyed in reverse order of making whatever happens.
struct StagingCopy {
  // The device, function table and pool are borrowed; the handles below them are owned. A null
  // handle means not made yet, which lets the destructor run after a failure at any step.
  VkDevice device = VK_NULL_HANDLE;
  QVulkanDeviceFunctions* f = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Also tells the destructor whether to unmap, so it must stay null when mapping fails.
  void* mapped = nullptr;
  VkFence fence = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;

  StagingCopy(VkDevice d, QVulkanDeviceFunctions* functions, VkCommandPool p) : device(d), f(functions), pool(p) {}
  // A copy would hold the same handles and destroy them a second time.
  StagingCopy(const StagingCopy&) = delete;
  StagingCopy& operator=(const StagingCopy&) = delete;
  ~StagingCopy() {
    if (fence != VK_NULL_HANDLE) f->vkDestroyFence(device, fence, nullptr);
    freeCommandBuffer();
    if (mapped) f->vkUnmapMemory(device, memory);
    if (buffer != VK_NULL_HANDLE) f->vkDestroyBuffer(device, buffer, nullptr);
    if (memory != VK_NULL_HANDLE) f->vkFreeMemory(device, memory, nullptr);
  }
  // Runs after every chunk and again from the destructor. Clearing the handle is what keeps the
  // second call from freeing the same command buffer twice.
  void freeCommandBuffer() {
    if (commandBuffer != VK_NULL_HANDLE) f->vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
    commandBuffer = VK_NULL_HANDLE;
  }
};

// Throws on anything but VK_SUCCESS, so positive status codes such as VK_TIMEOUT count as failures
// too.
void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw GpuMemoryError(what, result);
}

} // namespace

// Appends the numeric code to the text, for example ": -2" for VK_ERROR_OUT_OF_DEVICE_MEMORY, and
// keeps the code itself in vkResult for callers that branch on it.
GpuMemoryError::GpuMemoryError(const std::string& what, VkResult result)
    : std::runtime_error(what + ": " + std::to_string(static_cast<int>(result))), vkResult(result) {}

// Returns the lowest index whose bit is set in typeBits and whose flags include all the required
// ones, or -1. With typeBits 0b0110, type 1 host-visible only and type 2 host-visible and
// coherent, asking for both properties gives 2, while asking for host-visible alone gives 1.
std::int32_t findMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
                            VkMemoryPropertyFlags required) {
  // The second bound keeps the index inside the fixed array and the shift below 32 bits.
  for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
    if ((typeBits & (1u << i)) && (flags & required) == required && !(flags & kDeviceCoherentAmd))
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Queries the device on each call; use the overload above when the properties are already at hand.
std::int32_t findMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                            std::uint32_t typeBits, VkMemoryPropertyFlags required) {
  VkPhysicalDeviceMemoryProperties properties{};
  instanceFunctions->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  return findMemoryType(properties, typeBits, required);
}

// Prefers coherent memory, which needs no flush after writing, and falls back to any host-visible
// type. Whoever writes through a mapping must therefore check for coherence, as uploadViaStaging
// does. Returns -1 when neither exists.
std::int32_t findHostVisibleMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits) {
  const std::int32_t coherent =
      findMemoryType(properties, typeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  return coherent >= 0 ? coherent : findMemoryType(properties, typeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
}

// Never returns a negative index: qFatal ends the process first. createBufferWithMemory relies on
// this when it uses the result unchecked.
std::int32_t deviceLocalMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                   std::uint32_t typeBits) {
  const std::int32_t type =
      findMemoryType(physicalDevice, instanceFunctions, typeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) qFatal("No suitable device-local memory type (without DEVICE_COHERENT_BIT_AMD)");
  return type;
}

std::int32_t hostVisibleMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                   std::uint32_t typeBits) {
  VkPhysicalDeviceMemoryProperties properties{};
  instanceFunctions->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  const std::int32_t type = findHostVisibleMemoryType(properties, typeBits);
  if (type < 0) qFatal("No suitable host-visible memory type (without DEVICE_COHERENT_BIT_AMD)");
  return type;
}

VkDeviceSize maxMemoryAllocationSize(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions) {
  VkPhysicalDeviceMaintenance3Properties maintenance3{};
  maintenance3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // The driver fills the chained structure through pNext. It starts zeroed, so a size of 0 below
  // means no limit was reported and the fallback applies.
  properties.pNext = &maintenance3;
  instanceFunctions->vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
  // Vulkan 1.1 guarantees at least 1 GiB.
  return maintenance3.maxMemoryAllocationSize > 0 ? maintenance3.maxMemoryAllocationSize : VkDeviceSize{1} << 30;
}

// The total size of the heap behind the first device-local type, not what is still free. The mask
// ~0u accepts every type, since no particular buffer is involved. Having no such type gives 0 here
// instead of ending the process.
VkDeviceSize deviceLocalHeapBytes(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions) {
  const std::int32_t type =
      findMemoryType(physicalDevice, instanceFunctions, ~0u, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return 0;
  VkPhysicalDeviceMemoryProperties properties{};
  instanceFunctions->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  return properties.memoryHeaps[properties.memoryTypes[type].heapIndex].size;
}

// An empty optional means the context cannot be asked; a value of 0 means the device was asked and
// has no matching memory type.
std::optional<VkDeviceSize> deviceLocalHeapBytes(const GpuUploadContext& ctx) {
  if (!ctx.hasDevice() || ctx.physicalDevice == VK_NULL_HANDLE || ctx.instanceFunctions == nullptr)
    return std::nullopt;
  return deviceLocalHeapBytes(ctx.physicalDevice, ctx.instanceFunctions);
}

// Runs create, allocate and bind in that order. On failure, the steps already done are undone,
// both handles are null, and failedStep and result say what went wrong; on success the caller owns
// both handles.
MadeBuffer createBufferWithMemory(VkDevice device, QVulkanDeviceFunctions* f, VkPhysicalDevice physicalDevice,
                                  QVulkanFunctions* instanceFunctions, VkDeviceSize size, VkBufferUsageFlags usage,
                                  BufferMemory kind, VkBuffer& buffer, VkDeviceMemory& memory) {
  MadeBuffer made;
  // Whatever the handles held is overwritten without being destroyed, so the caller must release
  // old buffers first.
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  made.result = f->vkCreateBuffer(device, &info, nullptr, &buffer);
  if (made.result != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    made.failedStep = BufferStep::create;
    return made;
  }
  // Known only once the buffer exists. The required size may exceed the requested one because of
  // alignment, so the allocation and the reported allocatedBytes use requirements.size, not size.
  VkMemoryRequirements requirements{};
  f->vkGetBufferMemoryRequirements(device, buffer, &requirements);
  made.memoryType = kind == BufferMemory::deviceLocal
                        ? deviceLocalMemoryType(physicalDevice, instanceFunctions, requirements.memoryTypeBits)
                        : hostVisibleMemoryType(physicalDevice, instanceFunctions, requirements.memoryTypeBits);
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<std::uint32_t>(made.memoryType);
  made.result = f->vkAllocateMemory(device, &allocate, nullptr, &memory);
  if (made.result != VK_SUCCESS) {
    f->vkDestroyBuffer(device, buffer, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    made.failedStep = BufferStep::allocate;
    return made;
  }
  made.result = f->vkBindBufferMemory(device, buffer, memory, 0);
  if (made.result != VK_SUCCESS) {
    // Binding is the last step, so both the memory and the buffer have to be given back here.
    f->vkFreeMemory(device, memory, nullptr);
    f->vkDestroyBuffer(device, buffer, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    made.failedStep = BufferStep::bind;
    return made;
  }
  made.ok = true;
  made.allocatedBytes = requirements.size;
  return made;
}

// Adds the transfer destination usage to the caller's flags, because device-local memory is filled
// by a copy command and Vulkan requires that flag on the target.
bool createDeviceLocalBuffer(VkDevice device, QVulkanDeviceFunctions* deviceFunctions, VkPhysicalDevice physicalDevice,
                             QVulkanFunctions* instanceFunctions, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkBuffer& buffer, VkDeviceMemory& memory, VkResult* result,
                             VkDeviceSize* allocatedBytes) {
  return createBuffer(BufferMemory::deviceLocal, device, deviceFunctions, physicalDevice, instanceFunctions, size,
                      usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, result, allocatedBytes);
}

// Passes the usage through unchanged: a caller that wants to copy to or from this buffer must ask
// for the transfer flags itself.
bool createHostVisibleBuffer(VkDevice device, QVulkanDeviceFunctions* deviceFunctions, VkPhysicalDevice physicalDevice,
                             QVulkanFunctions* instanceFunctions, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkBuffer& buffer, VkDeviceMemory& memory, VkResult* result,
                             VkDeviceSize* allocatedBytes) {
  return createBuffer(BufferMemory::hostVisible, device, deviceFunctions, physicalDevice, instanceFunctions, size, usage,
                      buffer, memory, result, allocatedBytes);
}

// Copies size bytes from data to the start of destination and returns once the GPU has finished.
// The destination needs transfer destination usage, and the command pool must belong to the
// queue's family. Throws GpuMemoryError on any failed step; chunks already copied stay in the
// destination.
void uploadViaStaging(VkDevice device, QVulkanDeviceFunctions* f, VkPhysicalDevice physicalDevice,
                      QVulkanFunctions* instanceFunctions, VkQueue queue, VkCommandPool commandPool,
                      VkBuffer destination, const void* data, VkDeviceSize size, VkDeviceSize chunkBytes,
                      const StagingChunkFn& onChunkCopied) {
  if (size == 0) return;
  // Never larger than the data and never 0, since a step of 0 would keep the loop below from
  // ending. With size 10 and chunkBytes 4 the staging buffer has 4 bytes and the loop copies 4, 4
  // and 2 bytes at offsets 0, 4 and 8.
  const VkDeviceSize stagingSize = std::min(size, std::max<VkDeviceSize>(chunkBytes, 1));
  // Declared before anything is made, so every throw below releases what exists by then.
  StagingCopy copy(device, f, commandPool);

  const MadeBuffer made = createBufferWithMemory(device, f, physicalDevice, instanceFunctions, stagingSize,
                                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT, BufferMemory::hostVisible,
                                                 copy.buffer, copy.memory);
  if (!made.ok) {
    // Indexed by failedStep, so the order must follow the values of BufferStep.
    static const char* const kSteps[3] = {"uploadViaStaging: failed to create staging buffer",
                                          "uploadViaStaging: failed to allocate staging memory",
                                          "uploadViaStaging: failed to bind staging memory"};
    throw GpuMemoryError(kSteps[static_cast<int>(made.failedStep)], made.result);
  }
  const bool coherent = (memoryTypeFlags(physicalDevice, instanceFunctions, made.memoryType) &
                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  // Mapped once for all chunks; Vulkan allows memory to stay mapped while the GPU reads it.
  VkResult r = f->vkMapMemory(device, copy.memory, 0, stagingSize, 0, &copy.mapped);
  if (r != VK_SUCCESS) {
    // A failed call gives no usable pointer, and the destructor must not unmap on the strength of
    // it. The fence and command buffer handles are reset on failure for the same reason.
    copy.mapped = nullptr;
    throw GpuMemoryError("uploadViaStaging: failed to map staging memory", r);
  }
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  r = f->vkCreateFence(device, &fenceInfo, nullptr, &copy.fence);
  if (r != VK_SUCCESS) {
    copy.fence = VK_NULL_HANDLE;
    throw GpuMemoryError("uploadViaStaging: failed to create fence", r);
  }

  const auto* bytes = static_cast<const unsigned char*>(data);
  for (VkDeviceSize offset = 0; offset < size; offset += stagingSize) {
    const VkDeviceSize length = std::min(stagingSize, size - offset);
    std::memcpy(copy.mapped, bytes + offset, static_cast<std::size_t>(length));
    // Without the flush the GPU might not see the bytes just written to non-coherent memory. The
    // whole range is flushed because an explicit size would have to respect the device's
    // nonCoherentAtomSize, which a short last chunk may not.
    if (!coherent) {
      VkMappedMemoryRange range{};
      range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
      range.memory = copy.memory;
      range.offset = 0;
      range.size = VK_WHOLE_SIZE;
      check(f->vkFlushMappedMemoryRanges(device, 1, &range), "uploadViaStaging: failed to flush staging memory");
    }

    VkCommandBufferAllocateInfo commandInfo{};
    commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandInfo.commandPool = commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    r = f->vkAllocateCommandBuffers(device, &commandInfo, &copy.commandBuffer);
    if (r != VK_SUCCESS) {
      copy.commandBuffer = VK_NULL_HANDLE;
      throw GpuMemoryError("uploadViaStaging: failed to allocate command buffer", r);
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(f->vkBeginCommandBuffer(copy.commandBuffer, &begin), "uploadViaStaging: vkBeginCommandBuffer failed");
    // Source offset, destination offset, length: each chunk starts at 0 in the staging buffer and
    // only the destination side advances.
    const VkBufferCopy region{0, offset, length};
    f->vkCmdCopyBuffer(copy.commandBuffer, copy.buffer, destination, 1, &region);
    check(f->vkEndCommandBuffer(copy.commandBuffer), "uploadViaStaging: vkEndCommandBuffer failed");

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &copy.commandBuffer;
    // Submission makes earlier host writes visible to the device, so the write and flush must come
    // before it and no extra barrier is recorded for them.
    check(f->vkQueueSubmit(queue, 1, &submit, copy.fence), "uploadViaStaging: vkQueueSubmit failed");
    check(f->vkWaitForFences(device, 1, &copy.fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max()),
          "uploadViaStaging: vkWaitForFences failed");
    // The next chunk overwrites the staging memory, so this copy must have finished first.
    check(f->vkResetFences(device, 1, &copy.fence), "uploadViaStaging: vkResetFences failed");
    // Allowed only now that the fence has shown the command buffer is no longer in use.
    copy.freeCommandBuffer();
    // Runs between chunks, when the GPU is done with the staging buffer. It may be empty; an
    // exception from it ends the upload and passes to the caller after cleanup.
    if (onChunkCopied) onChunkCopied();
  }
}

// Returns false for an empty mesh without touching any output; other failures throw. The index
// count and allocated size are written only when both uploads have succeeded, and the caller then
// owns both buffers and their memory.
bool uploadMeshBuffers(VkDevice device, QVulkanDeviceFunctions* f, VkPhysicalDevice physicalDevice,
                       QVulkanFunctions* instanceFunctions, VkQueue queue, VkCommandPool commandPool,
                       const mesh::VertexBuffer& vertices, const mesh::IndexBuffer& indices,
                       VkBuffer& vertexBuffer, VkBuffer& indexBuffer, VkDeviceMemory& vertexMemory,
                       VkDeviceMemory& indexMemory, std::uint32_t& indexCount, VkDeviceSize* allocatedBytes,
                       const StagingChunkFn& onChunkCopied) {
  if (vertices.empty() || indices.empty()) return false;
  // Widened to 64 bits before multiplying, so the byte count cannot wrap where size_t is narrower.
  const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(vertices.size()) * sizeof(mesh::MeshVertex);
  const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(indices.size()) * sizeof(std::uint32_t);
  const VkDeviceSize limit = maxMemoryAllocationSize(physicalDevice, instanceFunctions);
  // Checked before anything is created. The last condition protects the 32-bit index count handed
  // back at the end.
  if (vertexBytes > limit || indexBytes > limit || indices.size() > std::numeric_limits<std::uint32_t>::max())
    throw GpuMemoryError("uploadMeshBuffers: mesh of " + std::to_string(vertexBytes) + " vertex and " +
                             std::to_string(indexBytes) + " index bytes exceeds the largest allocation of " +
                             std::to_string(limit) + " bytes",
                         VK_ERROR_OUT_OF_DEVICE_MEMORY);

  VkResult r = VK_SUCCESS;
  VkDeviceSize vertexAllocated = 0;
  VkDeviceSize indexAllocated = 0;
  // No cleanup is needed on this failure, as createBufferWithMemory has already undone its steps.
  if (!createDeviceLocalBuffer(device, f, physicalDevice, instanceFunctions, vertexBytes,
                               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertexBuffer, vertexMemory, &r, &vertexAllocated))
    throw GpuMemoryError("failed to create a device-local vertex buffer of " + std::to_string(vertexBytes) + " bytes",
                         r);
  if (!createDeviceLocalBuffer(device, f, physicalDevice, instanceFunctions, indexBytes,
                               VK_BUFFER_USAGE_INDEX_BUFFER_BIT, indexBuffer, indexMemory, &r, &indexAllocated)) {
    // The index handles are null after the failed creation, so this releases just the vertex
    // buffer and its memory.
    destroyMeshBuffers(device, f, vertexBuffer, indexBuffer, vertexMemory, indexMemory);
    throw GpuMemoryError("failed to create a device-local index buffer of " + std::to_string(indexBytes) + " bytes",
                         r);
  }
  // Catches everything, including what onChunkCopied throws, so the caller never receives
  // half-filled buffers: both are destroyed, their handles set to null, and the exception passed
  // on.
  try {
    uploadViaStaging(device, f, physicalDevice, instanceFunctions, queue, commandPool, vertexBuffer, vertices.data(),
                     vertexBytes, kStagingChunkBytes, onChunkCopied);
    uploadViaStaging(device, f, physicalDevice, instanceFunctions, queue, commandPool, indexBuffer, indices.data(),
                     indexBytes, kStagingChunkBytes, onChunkCopied);
  } catch (...) {
    destroyMeshBuffers(device, f, vertexBuffer, indexBuffer, vertexMemory, indexMemory);
    throw;
  }
  indexCount = static_cast<std::uint32_t>(indices.size());
  if (allocatedBytes) *allocatedBytes = vertexAllocated + indexAllocated;
  return true;
}

// The GPU must have finished with both buffers. Null handles are skipped and each handle is
// cleared after release, so partly made pairs are accepted and a second call does nothing. Each
// buffer goes before the memory bound to it.
void destroyMeshBuffers(VkDevice device, QVulkanDeviceFunctions* f, VkBuffer& vertexBuffer, VkBuffer& indexBuffer,
                        VkDeviceMemory& vertexMemory, VkDeviceMemory& indexMemory) {
  if (indexBuffer != VK_NULL_HANDLE) f->vkDestroyBuffer(device, indexBuffer, nullptr);
  indexBuffer = VK_NULL_HANDLE;
  if (indexMemory != VK_NULL_HANDLE) f->vkFreeMemory(device, indexMemory, nullptr);
  indexMemory = VK_NULL_HANDLE;
  if (vertexBuffer != VK_NULL_HANDLE) f->vkDestroyBuffer(device, vertexBuffer, nullptr);
  vertexBuffer = VK_NULL_HANDLE;
  if (vertexMemory != VK_NULL_HANDLE) f->vkFreeMemory(device, vertexMemory, nullptr);
  vertexMemory = VK_NULL_HANDLE;
}

} // namespace render
