#pragma once
// The main descriptor set of every frame slot and the host-visible buffers behind it: the frame
// uniform block (camera, lighting, hovered id), the selected express ids and the hidden express
// ids. The main-pass pipelines bind the set as set 0 (the hidden ids are read by their vertex
// stage, the rest by both stages or the fragment stage), the edge composite as set 1.
//
// Frame uniform block, 176 bytes: view (64), projection (64), lightDirView (16), ambient (16),
// diffuse (float, 160), hoveredExpressId (int32, 164), zero (8).
// Id list buffer: uint32 count n at offset 0, then the n ids (int32, ascending), then zeros to
// the buffer's end. A buffer holds 4095 ids at first (16 KiB) and grows, by doubling, to the
// length of the frame's list: every selected or hidden id reaches the shaders.
//
// GUI thread only. A frame writes only its own slot, which Qt has made free by waiting for that
// slot's previous frame; that is also why a slot's buffer can be replaced (and its set rewritten)
// when it grows.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "render/frame/frame_packet.h"

class QVulkanDeviceFunctions;
class QVulkanFunctions;

namespace render {

inline constexpr VkDeviceSize kFrameUniformBytes = 176;
inline constexpr VkDeviceSize kInitialIdListBytes = 16384;

class FrameDescriptorResources {
public:
  FrameDescriptorResources() = default;
  FrameDescriptorResources(const FrameDescriptorResources&) = delete;
  FrameDescriptorResources& operator=(const FrameDescriptorResources&) = delete;

  void create(QVulkanDeviceFunctions* functions, VkDevice device, VkPhysicalDevice physicalDevice,
              QVulkanFunctions* instanceFunctions, int frameCount);
  // Writes the slot's three buffers; leaves the uniform buffer mapped until unmapUniformBuffer.
  // A slot out of range does nothing.
  void update(const FramePacket& packet, int frameSlot, QVulkanDeviceFunctions* functions, VkDevice device);
  void unmapUniformBuffer(int frameSlot, QVulkanDeviceFunctions* functions, VkDevice device);
  // Without a device or functions nothing happens.
  void destroy(QVulkanDeviceFunctions* functions, VkDevice device);

  [[nodiscard]] VkDescriptorSet set(int frameSlot) const {
    return frameSlot >= 0 && static_cast<std::size_t>(frameSlot) < sets.size() ? sets[static_cast<std::size_t>(frameSlot)]
                                                                              : VK_NULL_HANDLE;
  }
  [[nodiscard]] VkDescriptorSetLayout layout() const { return setLayout; }
  // Bytes of the slot's selected-id or hidden-id buffer; 0 out of range.
  [[nodiscard]] VkDeviceSize selectedIdBytes(int frameSlot) const;
  [[nodiscard]] VkDeviceSize hiddenIdBytes(int frameSlot) const;

  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets;
  std::vector<VkBuffer> uniformBuffers;
  std::vector<VkDeviceMemory> uniformMemories;
  std::vector<VkBuffer> selectedIdBuffers;
  std::vector<VkDeviceMemory> selectedIdMemories;
  std::vector<VkDeviceSize> selectedIdCapacity;
  std::vector<VkBuffer> hiddenIdBuffers;
  std::vector<VkDeviceMemory> hiddenIdMemories;
  std::vector<VkDeviceSize> hiddenIdCapacity;

private:
  void writeIds(const std::vector<std::int32_t>& ids, std::size_t slot, std::uint32_t binding,
                std::vector<VkBuffer>& buffers, std::vector<VkDeviceMemory>& memories,
                std::vector<VkDeviceSize>& capacity, const char* name);
  void writeSet(std::size_t slot, std::uint32_t binding, VkBuffer buffer, VkDeviceSize range);

  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  QVulkanFunctions* instanceFunctions = nullptr;
};

} // namespace render
