#pragma once
// What every upload into GPU memory needs: the device, Qt's function tables for it, the queue
// that runs staging copies and a transient command pool on that queue's family.
//
// The renderer fills one when its GPU resources are initialised and again for every frame and
// passes it by const reference; nobody keeps it beyond the call. A value-initialised context
// (`GpuUploadContext{}`) has no device: uploads then keep the meshes as CPU-only slots, which is
// how the scene and the reveal run in tests without a Vulkan device.

#include <vulkan/vulkan_core.h>

class QVulkanDeviceFunctions;
class QVulkanFunctions;

namespace render {

struct GpuUploadContext {
  VkDevice device = VK_NULL_HANDLE;
  QVulkanDeviceFunctions* deviceFunctions = nullptr; // Qt's device-level table for `device`
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;  // for memory-type selection and limits
  QVulkanFunctions* instanceFunctions = nullptr;     // Qt's instance-level table
  VkQueue graphicsQueue = VK_NULL_HANDLE;            // executes the staging copies
  VkCommandPool transferCommandPool = VK_NULL_HANDLE; // transient pool on the graphics family

  // Uploads make buffers only with both a device and its function table.
  [[nodiscard]] bool hasDevice() const { return device != VK_NULL_HANDLE && deviceFunctions != nullptr; }
};

} // namespace render
