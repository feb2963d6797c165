#pragma once
// The pick readback: the express id and the reverse-Z depth under one pixel, copied from the
// single-sampled pick and depth targets into small host-visible buffers while a frame is
// recorded, and read after the frame has been submitted. The core sees it as IPickReadback.
//
// A result is valid only when it comes from a copy recorded into the current staging buffers: a
// pick outside the image records nothing and marks the result invalid, and a read of a buffer
// that no copy was recorded into since the buffers were (re)made (a swapchain rebuild between
// recording and reading) marks it invalid as well, instead of returning its stale bytes.
//
// GUI thread only.

#include <cstdint>
#include <vector>

#include <QSize>
#include <vulkan/vulkan_core.h>

#include "render/frame/pick_readback.h"

class QVulkanDeviceFunctions;
class QVulkanFunctions;
class QVulkanWindow;

namespace render {

class VulkanPickReadback final : public IPickReadback {
public:
  // Takes the device, physical device, graphics queue and instance functions from the window;
  // makes no buffers.
  VulkanPickReadback(QVulkanWindow* window, QVulkanDeviceFunctions* functions);
  // For tests without a window.
  VulkanPickReadback(VkDevice device, VkPhysicalDevice physicalDevice, QVulkanFunctions* instanceFunctions,
                     QVulkanDeviceFunctions* functions, VkQueue graphicsQueue);
  VulkanPickReadback(const VulkanPickReadback&) = delete;
  VulkanPickReadback& operator=(const VulkanPickReadback&) = delete;
  ~VulkanPickReadback() override;

  // One 16-byte pick and one depth buffer per swapchain image; releases the old ones first.
  void createStagingBuffers(int imageCount);
  void releaseStagingBuffers();

  // Records the copy of texel (trunc x, trunc y) of `pickImage` and `depthImage`, both in their
  // attachment layouts and left in TRANSFER_SRC_OPTIMAL, into the buffers of `imageIndex`.
  // Returns false, with nothing recorded, the images left as they were and the result marked
  // invalid, when the pixel is outside `imageSize` or the index has no buffers.
  // `depthHasStencil`: the depth format is D24_UNORM_S8_UINT, whose depth texel is read as 24-bit
  // normalised depth.
  [[nodiscard]] bool recordCopy(int imageIndex, VkCommandBuffer commandBuffer, VkImage pickImage, VkImage depthImage,
                                const PickRequest& request, QSize imageSize, bool depthHasStencil);

  // Waits for the graphics queue and reads the texels copied for `imageIndex`.
  void readBack(int imageIndex);

  [[nodiscard]] PickResult latestResult() const override { return last; }

private:
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  QVulkanFunctions* instanceFunctions = nullptr;
  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  VkQueue graphicsQueue = VK_NULL_HANDLE;
  std::vector<VkBuffer> pickStagingBuffers;
  std::vector<VkDeviceMemory> pickStagingMemories;
  std::vector<VkBuffer> depthStagingBuffers;
  std::vector<VkDeviceMemory> depthStagingMemories;
  std::vector<std::uint8_t> copyRecorded;  // per image: a copy went into its buffers
  std::vector<std::uint8_t> depthIsPacked; // per image: that copy's depth was D24 normalised
  PickResult last;
};

} // namespace render
