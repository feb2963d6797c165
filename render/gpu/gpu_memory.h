#pragma once
// The Vulkan memory functions the whole renderer shares: memory-type choice, buffers with their
// own bound allocation, and copies into device-local buffers through a staging buffer.
//
// Every call goes through Qt's function tables: device-level calls through the device's
// QVulkanDeviceFunctions, physical-device queries through the instance's QVulkanFunctions.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "mesh/mesh_vertex.h"
#include "render/gpu/gpu_upload_context.h"

class QVulkanDeviceFunctions;
class QVulkanFunctions;

namespace render {

// The device refused memory or a transfer: a buffer, its allocation or bind, or a step of a
// staging copy failed. what() names the step and ends with the VkResult as a decimal, for example
// "uploadViaStaging: failed to allocate staging memory: -2". Uploads during a reveal throw it so
// that the load fails with this text instead of the program stopping.
class GpuMemoryError : public std::runtime_error {
public:
  GpuMemoryError(const std::string& what, VkResult result);
  [[nodiscard]] VkResult result() const { return vkResult; }

private:
  VkResult vkResult;
};

// One staging buffer holds at most this many bytes; larger copies run in chunks through it.
inline constexpr VkDeviceSize kStagingChunkBytes = 64ull << 20;

// Called on the GUI thread after each chunk of a staging copy has completed on the GPU, before
// the next one is filled. The reveal pumps the event loop from it, so that uploading one large
// mesh (seconds on a software rasteriser) does not stop the loading dialog from painting; it must
// not touch the buffers being filled.
using StagingChunkFn = std::function<void()>;

// Index of the first memory type allowed by `typeBits` whose flags contain `required` and not
// VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD; -1 when none suits.
[[nodiscard]] std::int32_t findMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                          std::uint32_t typeBits, VkMemoryPropertyFlags required);
// The same choice among the types of `properties`.
[[nodiscard]] std::int32_t findMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
                                          VkMemoryPropertyFlags required);
// The host-visible type hostVisibleMemoryType takes among the types of `properties`: the first
// coherent one, else the first host-visible one; -1 when none suits.
[[nodiscard]] std::int32_t findHostVisibleMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                                     std::uint32_t typeBits);

// A device-local type; stops the program through Qt's fatal log when there is none.
[[nodiscard]] std::int32_t deviceLocalMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                                 std::uint32_t typeBits);

// A host-visible type, coherent when the device has one; stops the program when there is none.
[[nodiscard]] std::int32_t hostVisibleMemoryType(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                                 std::uint32_t typeBits);

// The largest size one allocation may have (VkPhysicalDeviceMaintenance3Properties), never 0.
[[nodiscard]] VkDeviceSize maxMemoryAllocationSize(VkPhysicalDevice physicalDevice,
                                                   QVulkanFunctions* instanceFunctions);

// The size in bytes of the heap that device-local buffers are allocated from: the heap of the
// first device-local memory type, the one createDeviceLocalBuffer takes for a buffer that any
// type can hold. 0 when the device has no device-local type.
[[nodiscard]] VkDeviceSize deviceLocalHeapBytes(VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions);

// deviceLocalHeapBytes of the context's device; none without a device, whose uploads make no
// buffers and so have no limit.
[[nodiscard]] std::optional<VkDeviceSize> deviceLocalHeapBytes(const GpuUploadContext& ctx);

// The memory a buffer's own allocation is of: deviceLocalMemoryType or hostVisibleMemoryType.
enum class BufferMemory { deviceLocal, hostVisible };

// The calls that make a buffer, in order.
enum class BufferStep : int { create = 0, allocate = 1, bind = 2 };

// What createBufferWithMemory did.
struct MadeBuffer {
  bool ok = false;
  BufferStep failedStep = BufferStep::create; // with ok false: the call that failed
  VkResult result = VK_SUCCESS;               // that call's result; VK_SUCCESS when ok
  VkDeviceSize allocatedBytes = 0;            // the allocation's size when ok
  std::int32_t memoryType = -1;               // the memory type allocated from, once one was chosen
};

// The one way the renderer makes a buffer: a buffer of exactly `size` bytes with `usage`, an
// allocation of its own of the `kind` of memory (stopping the program when the device has no such
// type), bound at offset 0. On a failure whatever was made is destroyed and both handles are null.
[[nodiscard]] MadeBuffer createBufferWithMemory(VkDevice device, QVulkanDeviceFunctions* deviceFunctions,
                                                VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                                VkDeviceSize size, VkBufferUsageFlags usage, BufferMemory kind,
                                                VkBuffer& buffer, VkDeviceMemory& memory);

// A buffer of exactly `size` bytes (usage | TRANSFER_DST) with its own device-local allocation
// bound at offset 0. False when creation, allocation or bind fails, with everything made so far
// destroyed and both handles null; `result`, when given, receives the failing call's VkResult and
// `allocatedBytes` the allocation's size on success.
[[nodiscard]] bool createDeviceLocalBuffer(VkDevice device, QVulkanDeviceFunctions* deviceFunctions,
                                           VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                           VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                           VkDeviceMemory& memory, VkResult* result = nullptr,
                                           VkDeviceSize* allocatedBytes = nullptr);

// As createDeviceLocalBuffer with the usage unchanged and a host-visible type (coherent if
// possible). For per-frame uniform and storage buffers and readback buffers.
[[nodiscard]] bool createHostVisibleBuffer(VkDevice device, QVulkanDeviceFunctions* deviceFunctions,
                                           VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                           VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                           VkDeviceMemory& memory, VkResult* result = nullptr,
                                           VkDeviceSize* allocatedBytes = nullptr);

// Copies `size` bytes from `data` to the start of `destination` and returns when the copy has
// finished on the GPU (it waits for its own fence only, not for frames already submitted).
// Copies larger than `chunkBytes` go through one staging buffer of `chunkBytes`, refilled and
// resubmitted per chunk. A non-coherent staging type is flushed before each submit.
// `onChunkCopied`, when set, is called after each chunk's copy has completed, the last included.
// Throws GpuMemoryError when a staging buffer, its memory, the command buffer, the fence, the
// submit or the wait fails; everything made for the copy is destroyed first.
void uploadViaStaging(VkDevice device, QVulkanDeviceFunctions* deviceFunctions, VkPhysicalDevice physicalDevice,
                      QVulkanFunctions* instanceFunctions, VkQueue queue, VkCommandPool commandPool,
                      VkBuffer destination, const void* data, VkDeviceSize size,
                      VkDeviceSize chunkBytes = kStagingChunkBytes, const StagingChunkFn& onChunkCopied = {});

// Device-local vertex (44 bytes per vertex) and index (4 bytes per index) buffers, filled
// through staging. False, with nothing made, for an empty list. Throws GpuMemoryError when
// creation, allocation, bind or the staging copy fails (all buffers of this call destroyed
// first), and when a buffer would be larger than one allocation may be. `allocatedBytes`, when
// given, receives the size of both allocations; `onChunkCopied` is passed to both staging copies.
[[nodiscard]] bool uploadMeshBuffers(VkDevice device, QVulkanDeviceFunctions* deviceFunctions,
                                     VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                                     VkQueue queue, VkCommandPool commandPool, const mesh::VertexBuffer& vertices,
                                     const mesh::IndexBuffer& indices, VkBuffer& vertexBuffer,
                                     VkBuffer& indexBuffer, VkDeviceMemory& vertexMemory, VkDeviceMemory& indexMemory,
                                     std::uint32_t& indexCount, VkDeviceSize* allocatedBytes = nullptr,
                                     const StagingChunkFn& onChunkCopied = {});

// Destroys the index buffer, frees its memory, destroys the vertex buffer and frees its memory,
// skipping null handles and setting each handle to null. The caller guarantees that no submitted
// work still reads them.
void destroyMeshBuffers(VkDevice device, QVulkanDeviceFunctions* deviceFunctions, VkBuffer& vertexBuffer,
                        VkBuffer& indexBuffer, VkDeviceMemory& vertexMemory, VkDeviceMemory& indexMemory);

} // namespace render
