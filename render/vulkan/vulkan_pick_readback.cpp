/*
 * Fetches the id and depth under one pixel in two steps: commands recorded into the frame copy a
 * texel of each target into staging buffers, and a later call waits for the GPU and decodes them.
 * The order is createStagingBuffers, recordCopy, submission of the command buffer, then readBack
 * with the same image index. The per-image flags carry the state between the steps: recordCopy
 * sets them, readBack consumes the copy flag, and remaking the buffers resets them. `last` holds
 * the outcome that latestResult() returns.
 */
#include "render/vulkan/vulkan_pick_readback.h"

#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>
#include <QVulkanWindow>

#include <cstring>

#include "render/gpu/gpu_memory.h"

namespace render {
namespace {

// Each buffer takes a single 4-byte texel at offset 0, so this is more than enough.
constexpr VkDeviceSize kStagingBytes = 16;

// Makes one buffer with its memory or ends the program. `failedStep` indexes `texts`, so each text
// array must keep the order create, allocate, bind, and each text must take two ints: the image
// index and the Vulkan result.
void makeStaging(VkDevice device, QVulkanDeviceFunctions* df, VkPhysicalDevice physicalDevice,
                 QVulkanFunctions* fns, int index, const char* const texts[3], VkBuffer& buffer,
                 VkDeviceMemory& memory) {
  const MadeBuffer made = createBufferWithMemory(device, df, physicalDevice, fns, kStagingBytes,
                                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, BufferMemory::hostVisible, buffer,
                                                 memory);
  if (!made.ok) qFatal(texts[static_cast<int>(made.failedStep)], index, static_cast<int>(made.result));
}

const char* const kPickTexts[3] = {"Failed to create pick staging buffer %d: %d",
                                   "Failed to allocate pick staging memory %d: %d",
                                   "Failed to bind pick staging memory %d: %d"};
const char* const kDepthTexts[3] = {"Failed to create depth staging buffer %d: %d",
                                    "Failed to allocate depth staging memory %d: %d",
                                    "Failed to bind depth staging memory %d: %d"};

} // namespace

// The window is read here only and not kept, so it must already have its device, and this object
// must be destroyed before that device.
VulkanPickReadback::VulkanPickReadback(QVulkanWindow* window, QVulkanDeviceFunctions* functions)
    : device(window->device()),
      physicalDevice(window->physicalDevice()),
      instanceFunctions(window->vulkanInstance()->functions()),
      deviceFunctions(functions),
      graphicsQueue(window->graphicsQueue()) {}

VulkanPickReadback::VulkanPickReadback(VkDevice device, VkPhysicalDevice physicalDevice,
                                       QVulkanFunctions* instanceFunctions, QVulkanDeviceFunctions* functions,
                                       VkQueue graphicsQueue)
    : device(device),
      physicalDevice(physicalDevice),
      instanceFunctions(instanceFunctions),
      deviceFunctions(functions),
      graphicsQueue(graphicsQueue) {}

// Vulkan forbids destroying buffers that pending commands still use, so the GPU must have finished
// any recorded copy by now.
VulkanPickReadback::~VulkanPickReadback() { releaseStagingBuffers(); }

void VulkanPickReadback::createStagingBuffers(int imageCount) {
  releaseStagingBuffers();
  // A negative count becomes zero; recordCopy and readBack then refuse every index.
  const auto count = static_cast<std::size_t>(imageCount > 0 ? imageCount : 0);
  // All six vectors get the same length, which lets recordCopy and readBack test an index against
  // pickStagingBuffers alone and use it for the others.
  pickStagingBuffers.assign(count, VK_NULL_HANDLE);
  pickStagingMemories.assign(count, VK_NULL_HANDLE);
  depthStagingBuffers.assign(count, VK_NULL_HANDLE);
  depthStagingMemories.assign(count, VK_NULL_HANDLE);
  copyRecorded.assign(count, 0);
  depthIsPacked.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    makeStaging(device, deviceFunctions, physicalDevice, instanceFunctions, static_cast<int>(i), kPickTexts,
                pickStagingBuffers[i], pickStagingMemories[i]);
    makeStaging(device, deviceFunctions, physicalDevice, instanceFunctions, static_cast<int>(i), kDepthTexts,
                depthStagingBuffers[i], depthStagingMemories[i]);
  }
}

// Does not wait for the GPU, so the caller has to make sure no submitted copy still writes to
// these buffers.
void VulkanPickReadback::releaseStagingBuffers() {
  if (device != VK_NULL_HANDLE && deviceFunctions) {
    for (std::size_t i = 0; i < pickStagingBuffers.size(); ++i) {
      if (pickStagingBuffers[i]) deviceFunctions->vkDestroyBuffer(device, pickStagingBuffers[i], nullptr);
      if (pickStagingMemories[i]) deviceFunctions->vkFreeMemory(device, pickStagingMemories[i], nullptr);
    }
    for (std::size_t i = 0; i < depthStagingBuffers.size(); ++i) {
      if (depthStagingBuffers[i]) deviceFunctions->vkDestroyBuffer(device, depthStagingBuffers[i], nullptr);
      if (depthStagingMemories[i]) deviceFunctions->vkFreeMemory(device, depthStagingMemories[i], nullptr);
    }
  }
  // Emptying the vectors keeps a second call from destroying the same handles again, and dropping
  // the copy flags makes a later readBack refuse instead of reading new buffers for an old copy.
  pickStagingBuffers.clear();
  pickStagingMemories.clear();
  depthStagingBuffers.clear();
  depthStagingMemories.clear();
  copyRecorded.clear();
  depthIsPacked.clear();
}

bool VulkanPickReadback::recordCopy(int imageIndex, VkCommandBuffer commandBuffer, VkImage pickImage,
                                    VkImage depthImage, const PickRequest& request, QSize imageSize,
                                    bool depthHasStencil) {
  // Until readBack delivers this copy, latestResult() reports no valid pick, so the previous pick
  // cannot pass for the new one.
  last.valid = false;
  // With a width of 800, x = 799.9 becomes 799 and is accepted, while 800.0 becomes 800 and is
  // refused.
  const int x = static_cast<int>(request.x); // truncation toward zero
  const int y = static_cast<int>(request.y);
  // A pointer released just outside the window gives a position outside the image; -0.5
  // truncates to 0, so the float itself is tested as well.
  const bool inside = request.x >= 0.0f && request.y >= 0.0f && x < imageSize.width() && y < imageSize.height();
  const auto i = static_cast<std::size_t>(imageIndex);
  // Tested before the first barrier: the recorder hands a false return on to
  // recordCompositeBarriers, which then expects both images still in their attachment layouts.
  if (!inside || imageIndex < 0 || i >= pickStagingBuffers.size() || !pickImage || !depthImage) {
    last = PickResult{};
    return false;
  }

  // The transition needs both aspects of a combined format, although the copy below takes only
  // depth.
  const VkImageAspectFlags depthAspects =
      depthHasStencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) : VK_IMAGE_ASPECT_DEPTH_BIT;
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;

  // The targets were last written either by the fragment stage's outputs or by the main pass's
  // resolves (4x plan), which run in the colour-output stage for depth as well.
  barrier.image = pickImage;
  barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  deviceFunctions->vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  // The barrier is reused: the destination access, new layout and queue families set above hold
  // for depth too.
  barrier.image = depthImage;
  barrier.oldLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  barrier.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barrier.subresourceRange = {depthAspects, 0, 1, 0, 1};
  deviceFunctions->vkCmdPipelineBarrier(commandBuffer,
                                        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);

  // Zero buffer offset, row length and image height mean tightly packed data from the start of the
  // buffer, where readBack looks for it.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {x, y, 0};
  region.imageExtent = {1, 1, 1};
  deviceFunctions->vkCmdCopyImageToBuffer(commandBuffer, pickImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                          pickStagingBuffers[i], 1, &region);
  // A buffer copy may name only one aspect, so stencil is left out here even when the barrier
  // covered it.
  region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  deviceFunctions->vkCmdCopyImageToBuffer(commandBuffer, depthImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                          depthStagingBuffers[i], 1, &region);

  // The host reads the buffers after the queue has gone idle; the barrier makes the copies'
  // writes visible to it.
  VkMemoryBarrier hostRead{};
  hostRead.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  hostRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  hostRead.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  deviceFunctions->vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                        1, &hostRead, 0, nullptr, 0, nullptr);
  // Set when the copy is recorded, not when it runs, so the command buffer must be submitted
  // before readBack is called for this image.
  copyRecorded[i] = 1;
  // Kept per image because readBack is not told the depth format.
  depthIsPacked[i] = depthHasStencil ? 1 : 0;
  return true;
}

// Without a recorded copy for this index it resets the result and returns before the queue wait,
// so a frame with no pick costs no stall.
void VulkanPickReadback::readBack(int imageIndex) {
  const auto i = static_cast<std::size_t>(imageIndex);
  if (imageIndex < 0 || i >= pickStagingBuffers.size() || !copyRecorded[i]) {
    last = PickResult{};
    return;
  }
  // Blocks until all work submitted to the queue is done, the copy included. Commands not yet
  // submitted are not waited for.
  deviceFunctions->vkQueueWaitIdle(graphicsQueue);
  std::int32_t id = 0;
  void* mapped = nullptr;
  // Invalidating is harmless on coherent memory and needed on the rest.
  VkMappedMemoryRange ranges[2] = {{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, pickStagingMemories[i], 0, VK_WHOLE_SIZE},
                                   {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, depthStagingMemories[i], 0, VK_WHOLE_SIZE}};
  deviceFunctions->vkMapMemory(device, pickStagingMemories[i], 0, VK_WHOLE_SIZE, 0, &mapped);
  // Has to happen while the memory is mapped and before the memcpy. Offset 0 with VK_WHOLE_SIZE
  // meets Vulkan's atom-size alignment rule, which a 4-byte range might not.
  deviceFunctions->vkInvalidateMappedMemoryRanges(device, 1, &ranges[0]);
  std::memcpy(&id, mapped, sizeof id);
  deviceFunctions->vkUnmapMemory(device, pickStagingMemories[i]);
  // Fetched as plain bits first, since only the format flag tells how to read them.
  std::uint32_t raw = 0;
  deviceFunctions->vkMapMemory(device, depthStagingMemories[i], 0, VK_WHOLE_SIZE, 0, &mapped);
  deviceFunctions->vkInvalidateMappedMemoryRanges(device, 1, &ranges[1]);
  std::memcpy(&raw, mapped, sizeof raw);
  deviceFunctions->vkUnmapMemory(device, depthStagingMemories[i]);
  float depth = 0.0f;
  // For raw = 0xAB800000 the mask leaves 0x800000 = 8388608, and dividing by 16777215 gives about
  // 0.5; 0xFFFFFF gives exactly 1.
  if (depthIsPacked[i]) {
    // D24: 24 bits of normalised depth in the low bits, the high byte undefined.
    depth = static_cast<float>(raw & 0xFFFFFFu) / 16777215.0f;
  } else {
    // The bits are already a 32-bit float, for example 0x3F000000 is 0.5. Copying them avoids both
    // a numeric conversion and an aliasing violation.
    std::memcpy(&depth, &raw, sizeof depth);
  }
  // The copy is used up: reading the same index again without a new recordCopy gives an invalid
  // result, not this one repeated.
  copyRecorded[i] = 0;
  last = PickResult{id, depth, true};
}

} // namespace render
