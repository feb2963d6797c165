// The choice of a memory type among a device's types: what the buffers' memory is allocated from.
#include "render/gpu/gpu_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags kAmdCoherent = 0x40; // VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD

// Each flag set goes in at index memoryTypeCount, which then grows by one, so a type's index is
// its position in the list and the expected results can be read off it. The rest stays zero, so
// each type points at heap 0, the one heap counted. The list may hold at most VK_MAX_MEMORY_TYPES
// entries.
VkPhysicalDeviceMemoryProperties typesOf(std::initializer_list<VkMemoryPropertyFlags> flags) {
  VkPhysicalDeviceMemoryProperties properties{};
  for (const VkMemoryPropertyFlags f : flags) properties.memoryTypes[properties.memoryTypeCount++].propertyFlags = f;
  properties.memoryHeapCount = 1;
  return properties;
}

TEST(GpuMemoryType, TheFirstAllowedTypeWithTheRequiredFlagsAndNoAmdCoherenceIsTaken) {
  struct Case {
    const char* name;
    VkPhysicalDeviceMemoryProperties types;
    // Bit i permits type i: 0b100u leaves only index 2, and ~0u permits them all.
    std::uint32_t typeBits;
    // The expected results are indices into types, or -1 when no permitted type qualifies.
    std::int32_t deviceLocal;
    std::int32_t hostVisible;
  };
  // In the incoherent-first case, type 0 answers the device-local query because coherence is not
  // asked for there, while the host-visible query passes over it for type 1. In the AMD case types
  // 0 and 1 have the wanted flags but are skipped, giving 2 and 3.
  const Case cases[] = {
      {"a discrete card", typesOf({kLocal, kVisible | kCoherent, kVisible | kCoherent | kCached}), ~0u, 0, 1},
      {"the buffer allows only later types", typesOf({kLocal, kVisible | kCoherent, kLocal | kVisible | kCoherent}),
       0b100u, 2, 2},
      {"a coherent type wins over an earlier incoherent one",
       typesOf({kLocal | kVisible | kCached, kLocal | kVisible | kCoherent}), ~0u, 0, 1},
      {"without a coherent type an incoherent one serves", typesOf({kLocal, kVisible | kCached}), ~0u, 0, 1},
      {"AMD's device-coherent types are never taken",
       typesOf({kLocal | kAmdCoherent, kVisible | kCoherent | kAmdCoherent, kLocal, kVisible | kCoherent}), ~0u, 2, 3},
      {"no type suits", typesOf({kVisible | kCoherent | kAmdCoherent}), ~0u, -1, -1},
      {"the buffer allows none of the types", typesOf({kLocal, kVisible | kCoherent}), 0b100u, -1, -1},
      {"a device without types", typesOf({}), ~0u, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render::findMemoryType(c.types, c.typeBits, kLocal), c.deviceLocal);
    EXPECT_EQ(render::findHostVisibleMemoryType(c.types, c.typeBits), c.hostVisible);
  }
}

} // namespace
