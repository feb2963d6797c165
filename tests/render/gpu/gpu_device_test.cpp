// Uploads on a real Vulkan device: a device made from a QVulkanInstance with the Khronos
// validation layer, whose error messages fail the test. Needs an X display (Xvfb) for Qt's
// Vulkan instance; runs on lavapipe where there is no GPU.

#include <QByteArrayList>
#include <QGuiApplication>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/samples.h"

#include "bench/reveal_figures.h"

#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "render/gpu/gpu_memory.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/scene/draw_plan.h"
#include "render/scene/reference_meshes.h"
#include "render/scene/render_scene.h"

namespace render {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Filled by onDebugMessage through the messenger's user pointer and read in TearDown, where one
// recorded error is enough to fail the test.
struct ValidationLog {
  int errors = 0;
  std::vector<std::string> messages;
};

VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The user pointer is the log of the running fixture, given as pUserData in SetUp.
  auto* log = static_cast<ValidationLog*>(user);
  // The messenger is registered for warnings too, but only errors are recorded and can fail a
  // test.
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    ++log->errors;
    log->messages.emplace_back(data->pMessage ? data->pMessage : "");
  }
  // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

QGuiApplication& application() {
  // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both must
  // be static. The application is static as well because a process may have only one, and each
  // test calls this function.
  static int argc = 1;
  static char name[] = "render_gpu_device_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv); // lives until the process ends
  return *app;
}

// A logical device on the first physical device, with a graphics queue and a transient pool.
class DeviceTest : public ::testing::Test {
protected:
  // Builds instance, messenger, device and command pool in that order, each step needing the ones
  // before. A failed ASSERT or a skip returns at once and leaves the later handles null. TearDown
  // runs in that case too and relies on those nulls.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display; scripts/test runs windowed tests under xvfb-run";
    application();
    // Synchronisation checks as well; read by the layer when the instance is created.
    if (!qEnvironmentVariableIsSet("VK_LAYER_ENABLES"))
      qputenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
    // Version, flags, layers and extensions take effect in create(), so they have to be set before
    // it.
    instance.setApiVersion(QVersionNumber(1, 3, 0));
    // Keeps Qt from installing its own debug messenger; the fixture registers one that counts the
    // errors.
    instance.setFlags(QVulkanInstance::NoDebugOutputRedirect);
    // QVulkanInstance leaves out layers it does not find without failing. Without this check the
    // tests could pass with no validation at all.
    ASSERT_TRUE(instance.supportedLayers().contains(kValidationLayer))
        << "the Khronos validation layer is missing (Debian package vulkan-validationlayers, see scripts/setup)";
    instance.setLayers({kValidationLayer});
    // The functions that create and destroy the messenger belong to this extension.
    instance.setExtensions({VK_EXT_DEBUG_UTILS_EXTENSION_NAME});
    ASSERT_TRUE(instance.create()) << "vkCreateInstance failed: " << instance.errorCode();
    fns = instance.functions();

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = onDebugMessage;
    messengerInfo.pUserData = &log;
    // An extension function, which has to be looked up through the instance and can come back
    // null, hence the check before the call.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        instance.getInstanceProcAddr("vkCreateDebugUtilsMessengerEXT"));
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create(instance.vkInstance(), &messengerInfo, nullptr, &messenger), VK_SUCCESS);

    std::uint32_t count = 0;
    // The usual Vulkan pair of calls: the first gives the count, the second fills an array of that
    // size. The queue families below are read in the same way.
    fns->vkEnumeratePhysicalDevices(instance.vkInstance(), &count, nullptr);
    ASSERT_GT(count, 0u) << "no Vulkan physical device (is mesa-vulkan-drivers installed?)";
    std::vector<VkPhysicalDevice> devices(count);
    fns->vkEnumeratePhysicalDevices(instance.vkInstance(), &count, devices.data());
    physicalDevice = devices.front();

    std::uint32_t familyCount = 0;
    fns->vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    fns->vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    // The count itself stands for "not found", since valid indices lie below it; the ASSERT_LT
    // after the loop depends on that.
    std::uint32_t family = familyCount;
    for (std::uint32_t i = 0; i < familyCount; ++i)
      if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family = i;
        break;
      }
    ASSERT_LT(family, familyCount) << "no graphics queue family";

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    ASSERT_EQ(fns->vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device), VK_SUCCESS);
    df = instance.deviceFunctions(device);
    df->vkGetDeviceQueue(device, family, 0, &queue);

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Tells the driver that command buffers from this pool are short-lived, as in readByCopy,
    // which frees its buffer after one submission.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = family;
    ASSERT_EQ(df->vkCreateCommandPool(device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    // Bundles the handles for the upload functions. Nothing is owned here, so it must not be used
    // once TearDown has destroyed the device.
    ctx = GpuUploadContext{device, df, physicalDevice, fns, queue, pool};
  }

  // Undoes SetUp in reverse. The messenger goes after the device, so that objects still alive at
  // vkDestroyDevice are reported to it, and the log is checked only after that. A test that leaves
  // a buffer behind therefore fails here even if its own checks passed.
  void TearDown() override {
    if (device != VK_NULL_HANDLE) {
      // Objects that the queue is still using must not be destroyed.
      df->vkDeviceWaitIdle(device);
      if (pool != VK_NULL_HANDLE) df->vkDestroyCommandPool(device, pool, nullptr);
      // The layer reports every object of ours still alive here.
      df->vkDestroyDevice(device, nullptr);
      // QVulkanInstance caches the function table per device. It has to be dropped with the
      // device, and df is invalid from here on.
      instance.resetDeviceFunctions(device);
    }
    if (messenger != VK_NULL_HANDLE) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          instance.getInstanceProcAddr("vkDestroyDebugUtilsMessengerEXT"));
      destroy(instance.vkInstance(), messenger, nullptr);
    }
    EXPECT_EQ(log.errors, 0) << "validation errors:\n" << joinedMessages();
    instance.destroy();
  }

  std::string joinedMessages() const {
    std::string all;
    for (const std::string& m : log.messages) all += m + "\n";
    return all;
  }

  // The bytes of a device-local allocation, read by mapping it; empty when its memory type is
  // not host-visible.
  std::vector<unsigned char> readMappable(VkBuffer buffer, VkDeviceMemory memory, std::size_t size) {
    VkMemoryRequirements requirements{};
    df->vkGetBufferMemoryRequirements(device, buffer, &requirements);
    const std::int32_t type =
        findMemoryType(physicalDevice, fns, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkPhysicalDeviceMemoryProperties properties{};
    fns->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    // A negative type means that none fits, and it is tested first because type is used as an
    // index. Callers take the empty result as "cannot be read here", not as an empty buffer.
    if (type < 0 || !(properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) return {};
    void* mapped = nullptr;
    EXPECT_EQ(df->vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    // Without coherence the host may see stale data until the range is invalidated. Offset 0 with
    // VK_WHOLE_SIZE meets the alignment rules for such ranges without any rounding.
    if (!(properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, 0, VK_WHOLE_SIZE};
      df->vkInvalidateMappedMemoryRanges(device, 1, &range);
    }
    // Copies the size the caller asked for; the allocation may be larger than the data because of
    // alignment.
    std::vector<unsigned char> bytes(size);
    std::memcpy(bytes.data(), mapped, size);
    df->vkUnmapMemory(device, memory);
    return bytes;
  }

  // The bytes of a buffer with TRANSFER_SRC usage, copied into a host-visible buffer on the GPU.
  std::vector<unsigned char> readByCopy(VkBuffer source, VkDeviceSize size) {
    VkBuffer target = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_TRUE(createHostVisibleBuffer(device, df, physicalDevice, fns, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                        target, memory));
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb = VK_NULL_HANDLE;
    EXPECT_EQ(df->vkAllocateCommandBuffers(device, &allocate, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    df->vkBeginCommandBuffer(cb, &begin);
    const VkBufferCopy region{0, 0, size};
    df->vkCmdCopyBuffer(cb, source, target, 1, &region);
    // Waiting for the queue shows that the copy has finished, but does not by itself make its
    // writes visible to the host. This barrier does that, from the transfer write to the host
    // read.
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    // No queue family hands the buffer over to another, so both sides are marked as ignored; zero
    // would name a real family.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = target;
    barrier.size = VK_WHOLE_SIZE;
    df->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                             &barrier, 0, nullptr);
    df->vkEndCommandBuffer(cb);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    EXPECT_EQ(df->vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    // Takes the place of a fence. Only after it may the command buffer be freed and the target be
    // read.
    df->vkQueueWaitIdle(queue);
    df->vkFreeCommandBuffers(device, pool, 1, &cb);
    void* mapped = nullptr;
    EXPECT_EQ(df->vkMapMemory(device, memory, 0, size, 0, &mapped), VK_SUCCESS);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::memcpy(bytes.data(), mapped, bytes.size());
    df->vkUnmapMemory(device, memory);
    // The bytes are already in the vector, so the temporary buffer and its memory can go. Left
    // alive, they would be reported when the device is destroyed.
    df->vkDestroyBuffer(device, target, nullptr);
    df->vkFreeMemory(device, memory, nullptr);
    return bytes;
  }

  QVulkanInstance instance;
  // Both function tables belong to the QVulkanInstance and are not deleted here.
  QVulkanFunctions* fns = nullptr;
  QVulkanDeviceFunctions* df = nullptr;
  // The null values matter: TearDown uses messenger, device and pool to see how far SetUp came.
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  GpuUploadContext ctx;
  ValidationLog log;
};

// A draw group of `triangles` separate triangles with varied, non-repeating vertex bytes.
mesh::ProductMesh generatedGroup(std::uint32_t triangles, std::int32_t seed) {
  mesh::ProductMesh mesh;
  mesh.vertices.reserve(std::size_t{triangles} * 3);
  mesh.indices.reserve(std::size_t{triangles} * 3);
  for (std::uint32_t i = 0; i < triangles * 3; ++i) {
    mesh::MeshVertex v;
    const float f = static_cast<float>(i);
    v.position = {f * 0.001f, static_cast<float>(seed), f * 0.5f};
    v.normal = {0.0f, 0.0f, 1.0f};
    v.colour = {0.5f, static_cast<float>(i % 7) / 7.0f, 0.25f};
    // The product changes every 300 vertices, that is every 100 triangles: with seed 3, vertex 299
    // belongs to 3000 and vertex 300 to 3001.
    v.productId = seed * 1000 + static_cast<std::int32_t>(i / 300);
    // Unique for each vertex, so a vertex copied to the wrong place cannot go unnoticed in a byte
    // comparison.
    v.faceGroup = static_cast<std::int32_t>(i);
    mesh.vertices.push_back(v);
  }
  // Each triple is rotated, 2, 0, 1 for the first triangle and 5, 3, 4 for the second. The list
  // thus differs from a plain count from zero, while the winding stays the same.
  for (std::uint32_t t = 0; t < triangles; ++t) mesh.indices.insert(mesh.indices.end(), {3 * t + 2, 3 * t, 3 * t + 1});
  mesh.bounds = mesh::Aabb{};
  for (const mesh::MeshVertex& v : mesh.vertices) mesh.bounds.expand(v.position);
  return mesh;
}

TEST_F(DeviceTest, DrawGroupsGoThroughStagingAndReadBackByteForByte) {
  // Thirty small groups and one whose vertex buffer (about 70 MB) is larger than one staging
  // chunk, so its copy runs in several submissions.
  std::vector<mesh::ProductMesh> groups;
  // From 1 triangle for the first group up to 1 + 37 * 29 = 1074 for the last.
  for (std::int32_t g = 0; g < 30; ++g) groups.push_back(generatedGroup(1 + 37 * static_cast<std::uint32_t>(g), g));
  // The division gives the number of triangles whose vertices fill one staging chunk, rounded
  // down; the 20000 on top push the buffer past it. The size follows kStagingChunkBytes if that
  // changes, and the ASSERT below confirms it.
  const std::uint32_t bigTriangles =
      static_cast<std::uint32_t>(kStagingChunkBytes / (3 * sizeof(mesh::MeshVertex))) + 20000;
  groups.push_back(generatedGroup(bigTriangles, 99));
  ASSERT_GT(groups.back().vertices.size() * sizeof(mesh::MeshVertex), kStagingChunkBytes);

  GpuMeshStore store;
  std::vector<std::int32_t> slotList;
  for (mesh::ProductMesh& g : groups) {
    // The store takes the mesh over, so it gets a copy and the original remains for the
    // comparison.
    mesh::ProductMesh copy = g;
    slotList.push_back(store.addMeshBuffers(std::move(copy), ctx));
    // A negative slot means that the upload failed, and it must not be converted to an index
    // below.
    ASSERT_GE(slotList.back(), 0);
  }
  std::uint64_t payload = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE("group " + std::to_string(i));
    const GpuMesh& mesh = *store.mesh(static_cast<std::uint32_t>(slotList[i]));
    ASSERT_NE(mesh.vertexBuffer, VK_NULL_HANDLE);
    ASSERT_NE(mesh.indexBuffer, VK_NULL_HANDLE);
    EXPECT_EQ(mesh.indexCount, groups[i].indices.size());
    const std::size_t vertexBytes = groups[i].vertices.size() * sizeof(mesh::MeshVertex);
    const std::size_t indexBytes = groups[i].indices.size() * sizeof(std::uint32_t);
    // Added before the loop skips a group, because the total has to cover the groups that are not
    // read back as well.
    payload += vertexBytes + indexBytes;
    if (i != 0 && i != groups.size() - 1) continue; // read back the first and the chunked one
    const std::vector<unsigned char> vertices = readMappable(mesh.vertexBuffer, mesh.vertexMemory, vertexBytes);
    if (vertices.empty()) {
      // GTEST_SKIP returns from the test, so the buffers have to be released first; otherwise they
      // would outlive the device and count as validation errors.
      store.releaseAll(device, df);
      GTEST_SKIP() << "device-local memory is not host-visible on this device";
    }
    EXPECT_EQ(std::memcmp(vertices.data(), groups[i].vertices.data(), vertexBytes), 0);
    const std::vector<unsigned char> indices = readMappable(mesh.indexBuffer, mesh.indexMemory, indexBytes);
    EXPECT_EQ(std::memcmp(indices.data(), groups[i].indices.data(), indexBytes), 0);
  }
  EXPECT_EQ(store.bufferPayloadBytes(), payload);
  // Allocations are rounded up to the device's size and alignment rules, so they can exceed the
  // payload but not fall below it.
  EXPECT_GE(store.deviceMemoryBytes(), payload);
  store.releaseAll(device, df);
}

TEST_F(DeviceTest, ASampleLoadsDrawGroupsUploadAndTheLargestReadsBackByteForByte) {
  STELVANE_REQUIRE_SAMPLES();
  const std::filesystem::path path = testsupport::samplesDir() / "ifc4-archicad20-fzk-haus.ifc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample missing: " << path;
  ifc::LoadOptions options;
  options.typeFilter = ifc::makeStructuralTypeFilter();
  const std::optional<ifc::IfcLoadHandoff> handoff = ifc::runIfcLoadPipeline(path.string(), options, nullptr, nullptr);
  ASSERT_TRUE(handoff.has_value());
  ASSERT_FALSE(handoff->drawGroups.empty());

  GpuMeshStore store;
  std::size_t largest = 0;
  std::int32_t largestSlot = -1;
  for (const mesh::DrawGroup& group : handoff->drawGroups) {
    mesh::ProductMesh mesh{group.vertices, group.indices, group.bounds};
    const std::int32_t slot = store.addMeshBuffers(std::move(mesh), ctx);
    ASSERT_GE(slot, 0) << group.storeyKey << " " << group.ifcType;
    // The negative start value makes the first group the initial candidate. Later groups replace
    // it only with more vertices, so a tie keeps the earlier one.
    if (largestSlot < 0 || group.vertices.size() > handoff->drawGroups[largest].vertices.size()) {
      // The loop has no counter, so the position comes from the element's address in the
      // contiguous list. This needs the loop variable to be a reference; a copy would have an
      // unrelated address.
      largest = static_cast<std::size_t>(&group - handoff->drawGroups.data());
      largestSlot = slot;
    }
  }
  const mesh::DrawGroup& group = handoff->drawGroups[largest];
  const GpuMesh& mesh = *store.mesh(static_cast<std::uint32_t>(largestSlot));
  const std::size_t vertexBytes = group.vertices.size() * sizeof(mesh::MeshVertex);
  const std::size_t indexBytes = group.indices.size() * sizeof(std::uint32_t);
  const std::vector<unsigned char> vertices = readMappable(mesh.vertexBuffer, mesh.vertexMemory, vertexBytes);
  if (vertices.empty()) {
    store.releaseAll(device, df);
    GTEST_SKIP() << "device-local memory is not host-visible on this device";
  }
  EXPECT_EQ(std::memcmp(vertices.data(), group.vertices.data(), vertexBytes), 0);
  const std::vector<unsigned char> indices = readMappable(mesh.indexBuffer, mesh.indexMemory, indexBytes);
  EXPECT_EQ(std::memcmp(indices.data(), group.indices.data(), indexBytes), 0);
  store.releaseAll(device, df);
}

TEST_F(DeviceTest, ReleasingTheLaterSlotsGivesTheirDeviceMemoryBack) {
  RenderScene scene;
  GpuMeshStore store;
  mesh::Aabb box;
  ASSERT_TRUE(createHelperMeshes(scene, store, ctx, box));
  // The memory of the helper meshes alone, which the total must return to exactly once the five
  // later groups are gone.
  const std::uint64_t helpers = store.deviceMemoryBytes();
  for (std::int32_t g = 0; g < 5; ++g) ASSERT_GE(store.addMeshBuffers(generatedGroup(200, g), ctx), 0);
  ASSERT_GT(store.deviceMemoryBytes(), helpers);
  // The helpers occupy slots 0 and 1, so releasing from 2 removes the added groups and leaves the
  // helpers' buffers usable.
  store.releaseSlotsFrom(2, device, df);
  EXPECT_EQ(store.slotCount(), 2u);
  EXPECT_EQ(store.deviceMemoryBytes(), helpers);
  EXPECT_NE(store.mesh(0)->vertexBuffer, VK_NULL_HANDLE);
  EXPECT_NE(store.mesh(1)->indexBuffer, VK_NULL_HANDLE);
  df->vkDeviceWaitIdle(device);
  store.releaseAll(device, df);
}

TEST_F(DeviceTest, AnUploadedSlotGivesItsListsBackAndKeepsItsCounts) {
  GpuMeshStore store;
  const mesh::ProductMesh group = generatedGroup(500, 3);
  // A copy goes to the store, because the original is needed for the expected counts and bytes.
  const std::int32_t slot = store.addMeshBuffers(mesh::ProductMesh(group), ctx);
  ASSERT_GE(slot, 0);
  const GpuMesh& mesh = *store.mesh(static_cast<std::uint32_t>(slot));
  // clear() would empty the list but keep its storage; a capacity of 0 shows that the memory was
  // given back.
  EXPECT_TRUE(mesh.vertices.empty() && mesh.vertices.capacity() == 0) << "the device holds the vertices";
  EXPECT_TRUE(mesh.indices.empty() && mesh.indices.capacity() == 0) << "the device holds the indices";
  EXPECT_EQ(mesh.vertexCount, group.vertices.size());
  EXPECT_EQ(mesh.indexCount, group.indices.size());
  // With the lists empty, the payload has to come from the kept counts.
  EXPECT_EQ(store.bufferPayloadBytes(),
            group.vertices.size() * sizeof(mesh::MeshVertex) + group.indices.size() * sizeof(std::uint32_t));
  const std::vector<unsigned char> vertices =
      readMappable(mesh.vertexBuffer, mesh.vertexMemory, group.vertices.size() * sizeof(mesh::MeshVertex));
  // Where the memory cannot be mapped only the byte comparison is left out; the checks above have
  // already run.
  if (!vertices.empty()) {
    EXPECT_EQ(std::memcmp(vertices.data(), group.vertices.data(), vertices.size()), 0);
  }
  store.releaseAll(device, df);
}

// The reveal benchmark's payload and upload rate come from these figures: taken from the lists
// an uploaded slot gives back, they would read 0.
TEST_F(DeviceTest, TheRevealBenchFiguresCountTheUploadedSlotsAfterTheHelpers) {
  RenderScene scene;
  GpuMeshStore store;
  mesh::Aabb box;
  ASSERT_TRUE(createHelperMeshes(scene, store, ctx, box));
  // Taken after the helpers were made and before the first group, so the figures start at the
  // first model slot.
  const std::size_t firstModelSlot = store.slotCount();
  const std::uint64_t helperMemory = store.deviceMemoryBytes();
  std::uint64_t expected = 0;
  for (std::int32_t g = 0; g < 3; ++g) {
    const mesh::ProductMesh group = generatedGroup(100 + 50 * static_cast<std::uint32_t>(g), g);
    // Groups of 100, 150 and 200 triangles give 1350 vertices and as many indices in total.
    expected += group.vertices.size() * sizeof(mesh::MeshVertex) + group.indices.size() * sizeof(std::uint32_t);
    ASSERT_GE(store.addMeshBuffers(mesh::ProductMesh(group), ctx), 0);
  }
  const bench::SlotFigures figures = bench::slotFiguresFrom(store, firstModelSlot);
  EXPECT_EQ(figures.payloadBytes, expected);
  // The helpers' memory is subtracted, since the figures must cover the later slots alone.
  EXPECT_EQ(figures.allocatedBytes, store.deviceMemoryBytes() - helperMemory);
  EXPECT_GE(figures.allocatedBytes, figures.payloadBytes);
  df->vkDeviceWaitIdle(device);
  store.releaseAll(device, df);
}

TEST_F(DeviceTest, TheDeviceLocalHeapIsTheOneBuffersAreMadeIn) {
  VkPhysicalDeviceMemoryProperties properties{};
  fns->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // A real buffer is needed because its requirements restrict which memory types are allowed, and
  // the type in turn decides the heap.
  ASSERT_TRUE(createDeviceLocalBuffer(device, df, physicalDevice, fns, 4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer,
                                      memory));
  VkMemoryRequirements requirements{};
  df->vkGetBufferMemoryRequirements(device, buffer, &requirements);
  const std::int32_t type =
      findMemoryType(physicalDevice, fns, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  ASSERT_GE(type, 0);
  const VkDeviceSize heap = properties.memoryHeaps[properties.memoryTypes[type].heapIndex].size;
  EXPECT_GT(heap, 0u);
  EXPECT_EQ(deviceLocalHeapBytes(physicalDevice, fns), heap);
  // The overload for an upload context returns an optional; without a device it has no value,
  // which callers can tell apart from a heap of size 0.
  EXPECT_EQ(deviceLocalHeapBytes(ctx), std::optional<VkDeviceSize>(heap));
  EXPECT_EQ(deviceLocalHeapBytes(GpuUploadContext{}), std::nullopt) << "no device, no limit";
  df->vkDestroyBuffer(device, buffer, nullptr);
  df->vkFreeMemory(device, memory, nullptr);
}

TEST_F(DeviceTest, UploadViaStagingInManySmallChunksCopiesEveryByte) {
  // With chunks of 65536 bytes this gives 15 full ones, 983040 bytes, and a last one of 16963
  // bytes, hence the 16 calls expected below.
  const VkDeviceSize size = 1'000'003; // not a multiple of the chunk, nor of four
  std::vector<unsigned char> data(size);
  // The pattern repeats only after 2^21 bytes, more than the buffer holds, so a chunk written at
  // the wrong offset shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Transfer-source usage is what readByCopy needs, so this test does not depend on mappable
  // device memory.
  ASSERT_TRUE(createDeviceLocalBuffer(device, df, physicalDevice, fns, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, buffer,
                                      memory));
  int chunksCopied = 0;
  uploadViaStaging(device, df, physicalDevice, fns, queue, pool, buffer, data.data(), size, 65536,
                   [&] { ++chunksCopied; });
  EXPECT_EQ(readByCopy(buffer, size), data);
  EXPECT_EQ(chunksCopied, 16) << "once per chunk of 65536 bytes, the short last one included";
  df->vkDestroyBuffer(device, buffer, nullptr);
  df->vkFreeMemory(device, memory, nullptr);
}

TEST_F(DeviceTest, GridRefitRetiresTheOldBuffersUntilTheFramesInFlightHaveCompleted) {
  RenderScene scene;
  GpuMeshStore store;
  std::vector<InstanceBufferSlot> instanceSlots;
  mesh::Aabb box;
  ASSERT_TRUE(createHelperMeshes(scene, store, ctx, box));
  // Slot 0 holds the grid, whose buffers the refit below replaces.
  const VkBuffer oldGrid = store.mesh(0)->vertexBuffer;
  ASSERT_NE(oldGrid, VK_NULL_HANDLE);

  ASSERT_TRUE(fitGridToModelBounds(scene, store, ctx, mesh::Aabb{-30, -30, 0, 30, 30, 10}));
  EXPECT_NE(store.mesh(0)->vertexBuffer, VK_NULL_HANDLE);
  // The refit puts the old buffers on a retired list instead of destroying them, as a frame
  // already submitted could still draw from them.
  EXPECT_EQ(store.retiredCount(), 1u);
  // The 2 is the number of frames in flight, so the retired entry survives the first advance and
  // is destroyed by the second.
  store.advanceFrame(device, df, 2);
  EXPECT_EQ(store.retiredCount(), 1u) << "a frame recorded before the refit may still be in flight";
  store.advanceFrame(device, df, 2);
  EXPECT_EQ(store.retiredCount(), 0u);

  mesh::Mat4 clip = mesh::identityMat4();
  clip[0] = clip[5] = clip[10] = 0.01f; // a box of ±100 around the origin
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, mesh::frustumFromMatrix(clip), ctx);
  // The scene holds just the two helper meshes, and both lie inside the box. Their commands must
  // point at live buffers, for the grid the ones made by the refit.
  ASSERT_EQ(plan.commands.size(), 2u);
  for (const DrawCommand& cmd : plan.commands) EXPECT_NE(cmd.mesh->vertexBuffer, VK_NULL_HANDLE);

  // A second refit stays retired until the release after the device went idle.
  ASSERT_TRUE(fitGridToModelBounds(scene, store, ctx, mesh::Aabb{-3, -3, 0, 3, 3, 1}));
  EXPECT_EQ(store.retiredCount(), 1u);
  // The release below destroys retired buffers without counting frames, so the device must be idle
  // first.
  df->vkDeviceWaitIdle(device);
  releaseSceneGpuResources(scene, instanceSlots, store, device, df);
  EXPECT_EQ(store.retiredCount(), 0u);
  EXPECT_EQ(store.slotCount(), 0u);
}

} // namespace
} // namespace render
