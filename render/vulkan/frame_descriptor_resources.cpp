/*
 * Keeps one descriptor set per frame slot, backed by a uniform buffer and two growable id-list
 * buffers. create() builds the layout, the pool and every slot's buffers, and must run before
 * update() can do anything, because the bounds checks compare the slot with the vectors that
 * create() sizes. Each frame, update() refills one slot through writeIds(), which calls writeSet()
 * only when a list outgrows its buffer. The uniform memory stays mapped after update(), so each
 * update() has to be paired with unmapUniformBuffer() before the same slot is updated again.
 */
#include "render/vulkan/frame_descriptor_resources.h"

#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>

#include <algorithm>
#include <cstring>

#include "render/gpu/gpu_memory.h"

namespace render {
namespace {

// The smallest size, doubling from 16 KiB, that holds the count and `ids` ids.
VkDeviceSize idListBytesFor(std::size_t ids) {
  // The count word takes 4 bytes and each id 4 more, so 4095 ids need exactly 16384 bytes and stay
  // at the initial size, while 4096 ids need 16388 and double it to 32768.
  const VkDeviceSize needed = 4 + 4 * static_cast<VkDeviceSize>(ids);
  VkDeviceSize bytes = kInitialIdListBytes;
  while (bytes < needed) bytes *= 2;
  return bytes;
}

// Takes both handles by reference and nulls them, so the caller's vector entries never keep a dead
// handle and a second call on the same pair does nothing.
void destroyBuffer(QVulkanDeviceFunctions* df, VkDevice device, VkBuffer& buffer, VkDeviceMemory& memory) {
  if (buffer) df->vkDestroyBuffer(device, buffer, nullptr);
  if (memory) df->vkFreeMemory(device, memory, nullptr);
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

} // namespace

// Any Vulkan failure here ends the process through qFatal, so a return means every slot is
// complete. The device, the physical device and both function tables are stored because writeIds()
// needs them later to replace a buffer.
void FrameDescriptorResources::create(QVulkanDeviceFunctions* functions, VkDevice dev, VkPhysicalDevice physical,
                                      QVulkanFunctions* instance, int frameCount) {
  deviceFunctions = functions;
  device = dev;
  physicalDevice = physical;
  instanceFunctions = instance;
  const auto count = static_cast<std::size_t>(std::max(frameCount, 0));

  // The binding numbers and types are repeated in writeSet() and in the writeIds() calls of
  // update(); a change here has to be made there too.
  const VkDescriptorSetLayoutBinding bindings[3] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      // The vertex stage culls hidden products' triangles (shaders/hidden_ids.glsl).
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
  };
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = 3;
  layoutInfo.pBindings = bindings;
  VkResult r = functions->vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create descriptor set layout: %d", static_cast<int>(r));

  // Sized exactly, with nothing spare: 3 frames give 3 sets, 3 uniform descriptors and 6 storage
  // descriptors. Another binding in the layout needs its descriptors added here, or the allocation
  // below can fail.
  const VkDescriptorPoolSize sizes[2] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, static_cast<std::uint32_t>(count)},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, static_cast<std::uint32_t>(2 * count)},
  };
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = static_cast<std::uint32_t>(count);
  poolInfo.poolSizeCount = 2;
  poolInfo.pPoolSizes = sizes;
  r = functions->vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
  if (r != VK_SUCCESS) qFatal("Failed to create descriptor pool: %d", static_cast<int>(r));

  // All these vectors get the same length, which lets the other methods check a slot against
  // sets.size() alone and then index any of them.
  sets.assign(count, VK_NULL_HANDLE);
  uniformBuffers.assign(count, VK_NULL_HANDLE);
  uniformMemories.assign(count, VK_NULL_HANDLE);
  selectedIdBuffers.assign(count, VK_NULL_HANDLE);
  selectedIdMemories.assign(count, VK_NULL_HANDLE);
  // Must equal the size the loop below really allocates, since writeIds() trusts this number when
  // it decides whether a list fits.
  selectedIdCapacity.assign(count, kInitialIdListBytes);
  hiddenIdBuffers.assign(count, VK_NULL_HANDLE);
  hiddenIdMemories.assign(count, VK_NULL_HANDLE);
  hiddenIdCapacity.assign(count, kInitialIdListBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    if (!createHostVisibleBuffer(device, functions, physicalDevice, instanceFunctions, kFrameUniformBytes,
                                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, uniformBuffers[i], uniformMemories[i], &r))
      qFatal("Failed to create uniform buffer %d: %d", index, static_cast<int>(r));
    if (!createHostVisibleBuffer(device, functions, physicalDevice, instanceFunctions, kInitialIdListBytes,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, selectedIdBuffers[i], selectedIdMemories[i], &r))
      qFatal("Failed to create selected-id buffer %d: %d", index, static_cast<int>(r));
    if (!createHostVisibleBuffer(device, functions, physicalDevice, instanceFunctions, kInitialIdListBytes,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, hiddenIdBuffers[i], hiddenIdMemories[i], &r))
      qFatal("Failed to create hidden-id buffer %d: %d", index, static_cast<int>(r));
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    r = functions->vkAllocateDescriptorSets(device, &allocate, &sets[i]);
    if (r != VK_SUCCESS) qFatal("Failed to allocate descriptor set %d: %d", index, static_cast<int>(r));
    // The sets point at their buffers from here on. Later frames only change buffer contents, so a
    // set is written again only when its buffer is replaced.
    writeSet(i, 0, uniformBuffers[i], kFrameUniformBytes);
    writeSet(i, 1, selectedIdBuffers[i], kInitialIdListBytes);
    writeSet(i, 2, hiddenIdBuffers[i], kInitialIdListBytes);
  }
}

// Points one binding of the slot's set at a whole buffer, starting at offset 0. The set must not
// be in use by the GPU when this runs.
void FrameDescriptorResources::writeSet(std::size_t slot, std::uint32_t binding, VkBuffer buffer, VkDeviceSize range) {
  const VkDescriptorBufferInfo info{buffer, 0, range};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = sets[slot];
  write.dstBinding = binding;
  write.descriptorCount = 1;
  // Has to agree with the type declared for the binding in create(): 0 is the uniform block, and 1
  // and 2 are storage buffers.
  write.descriptorType = binding == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &info;
  deviceFunctions->vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// Serves both id lists: the caller passes the vectors of one list together with its binding, and
// the three vectors must belong to the same list. The name is used only in the failure message.
void FrameDescriptorResources::writeIds(const std::vector<std::int32_t>& ids, std::size_t slot, std::uint32_t binding,
                                        std::vector<VkBuffer>& buffers, std::vector<VkDeviceMemory>& memories,
                                        std::vector<VkDeviceSize>& capacity, const char* name) {
  // Already rounded up by doubling, so 5000 ids (20004 bytes) ask for 32768. Growth therefore
  // happens rarely, and a buffer keeps its size when the list gets shorter again.
  const VkDeviceSize needed = idListBytesFor(ids.size());
  if (needed > capacity[slot]) {
    // The slot's previous frame has completed, so neither its buffer nor its set is in use.
    destroyBuffer(deviceFunctions, device, buffers[slot], memories[slot]);
    VkResult result = VK_SUCCESS;
    if (!createHostVisibleBuffer(device, deviceFunctions, physicalDevice, instanceFunctions, needed,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, buffers[slot], memories[slot], &result))
      qFatal("Failed to create %s buffer %d: %d", name, static_cast<int>(slot), static_cast<int>(result));
    capacity[slot] = needed;
    // The set still refers to the destroyed buffer and the old range until this write.
    writeSet(slot, binding, buffers[slot], needed);
  }
  void* mapped = nullptr;
  deviceFunctions->vkMapMemory(device, memories[slot], 0, VK_WHOLE_SIZE, 0, &mapped);
  auto* bytes = static_cast<unsigned char*>(mapped);
  const auto count = static_cast<std::uint32_t>(ids.size());
  std::memcpy(bytes, &count, 4);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!ids.empty()) std::memcpy(bytes + 4, ids.data(), 4 * ids.size());
  const std::size_t used = 4 + 4 * ids.size();
  // Clears ids left over from a longer list of an earlier frame. With 2 ids in a 16384-byte
  // buffer, 12 bytes are used and 16372 are zeroed. The subtraction can't wrap, because the growth
  // step above made the capacity at least as large as the used part.
  std::memset(bytes + used, 0, static_cast<std::size_t>(capacity[slot]) - used);
  deviceFunctions->vkUnmapMemory(device, memories[slot]);
}

void FrameDescriptorResources::update(const FramePacket& packet, int frameSlot, QVulkanDeviceFunctions* functions,
                                      VkDevice dev) {
  if (frameSlot < 0 || static_cast<std::size_t>(frameSlot) >= sets.size() || !functions || !dev) return;
  // writeIds() and writeSet() work through these members, so they are refreshed before either is
  // called.
  deviceFunctions = functions;
  device = dev;
  const auto slot = static_cast<std::size_t>(frameSlot);
  writeIds(packet.selectedIds, slot, 1, selectedIdBuffers, selectedIdMemories, selectedIdCapacity, "selected-id");
  writeIds(packet.hiddenIds, slot, 2, hiddenIdBuffers, hiddenIdMemories, hiddenIdCapacity, "hidden-id");

  // Assembled on the stack and copied in one go. The initialiser zeroes bytes 168 to 175, which no
  // copy below touches.
  unsigned char block[kFrameUniformBytes]{};
  std::memcpy(block + 0, packet.view.data(), 64);
  std::memcpy(block + 64, packet.projection.data(), 64);
  std::memcpy(block + 128, packet.lightDirView.data(), 16);
  std::memcpy(block + 144, packet.ambient.data(), 16);
  std::memcpy(block + 160, &packet.diffuse, 4);
  // The copy into a fixed-width integer guarantees that exactly 4 bytes are written at offset 164.
  const std::int32_t hovered = packet.hoveredExpressId;
  std::memcpy(block + 164, &hovered, 4);
  void* mapped = nullptr;
  functions->vkMapMemory(device, uniformMemories[slot], 0, kFrameUniformBytes, 0, &mapped);
  std::memcpy(mapped, block, sizeof block);
}

// Applies the same guard as update(), so a slot that update() skipped is skipped here too. It uses
// the device and functions passed in, not the stored ones.
void FrameDescriptorResources::unmapUniformBuffer(int frameSlot, QVulkanDeviceFunctions* functions, VkDevice dev) {
  if (frameSlot < 0 || static_cast<std::size_t>(frameSlot) >= sets.size() || !functions || !dev) return;
  functions->vkUnmapMemory(dev, uniformMemories[static_cast<std::size_t>(frameSlot)]);
}

// Reports the allocated size and not the part in use: an empty list still gives 16384 after
// create().
VkDeviceSize FrameDescriptorResources::selectedIdBytes(int frameSlot) const {
  return frameSlot >= 0 && static_cast<std::size_t>(frameSlot) < selectedIdCapacity.size()
             ? selectedIdCapacity[static_cast<std::size_t>(frameSlot)]
             : 0;
}

VkDeviceSize FrameDescriptorResources::hiddenIdBytes(int frameSlot) const {
  return frameSlot >= 0 && static_cast<std::size_t>(frameSlot) < hiddenIdCapacity.size()
             ? hiddenIdCapacity[static_cast<std::size_t>(frameSlot)]
             : 0;
}

// The GPU must have finished with every slot. Running it twice is harmless, because the vectors
// are empty and the handles null after the first call.
void FrameDescriptorResources::destroy(QVulkanDeviceFunctions* functions, VkDevice dev) {
  if (!functions || !dev) return;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    destroyBuffer(functions, dev, uniformBuffers[i], uniformMemories[i]);
    destroyBuffer(functions, dev, selectedIdBuffers[i], selectedIdMemories[i]);
    destroyBuffer(functions, dev, hiddenIdBuffers[i], hiddenIdMemories[i]);
  }
  sets.clear();
  uniformBuffers.clear();
  uniformMemories.clear();
  selectedIdBuffers.clear();
  selectedIdMemories.clear();
  selectedIdCapacity.clear();
  hiddenIdBuffers.clear();
  hiddenIdMemories.clear();
  hiddenIdCapacity.clear();
  // Destroying the pool also frees the descriptor sets allocated from it, which is why they are
  // never freed one by one.
  if (pool) functions->vkDestroyDescriptorPool(dev, pool, nullptr);
  pool = VK_NULL_HANDLE;
  if (setLayout) functions->vkDestroyDescriptorSetLayout(dev, setLayout, nullptr);
  setLayout = VK_NULL_HANDLE;
}

} // namespace render
