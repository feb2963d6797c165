#pragma once
// The graphics pipelines of the viewport, their layouts and one pipeline cache: `mesh` and
// `grid` for the main pass, `mesh_instanced` for instanced draws, the edge composite and the
// scene copy into the swapchain image and the gizmo overlay. Made once per GPU session after the
// attachment plan has fixed the render passes and the sample count; destroyed at the session's
// end.
//
// Shaders are SPIR-V files in "shaders" beside the executable. The edge composite has one
// variant per plan: "edge_composite.frag.spv" reads the 4-sample depth and pick targets,
// "edge_composite_1x.frag.spv" the single-sampled ones. A frame without outlines uses the scene
// copy instead ("scene_copy.frag.spv"), which reads the scene colour alone, with the same layout.
//
// A missing, unreadable or malformed shader file logs a warning naming it and then stops the
// program with the fatal text of the pipeline that needed it. GUI thread only.

#include <cstdint>

#include <QString>
#include <vulkan/vulkan_core.h>

class QVulkanDeviceFunctions;
class QVulkanWindow;

namespace render {

// QCoreApplication::applicationDirPath() + "/shaders/" + fileName.
[[nodiscard]] QString shaderPath(const char* fileName);

// 72 bytes pushed per main-pass draw.
struct MainDrawConstants {
  float model[16];
  float flag;
  std::int32_t selectionLookup;
};
static_assert(sizeof(MainDrawConstants) == 72);

// 4 bytes pushed for the edge composite: how much an outline darkens the scene colour.
struct CompositeConstants {
  float edgeStrength;
};
static_assert(sizeof(CompositeConstants) == 4);

// 40 bytes pushed per gizmo axis.
struct GizmoConstants {
  float colour[4];
  float origin[2];
  float tip[2];
  float halfWidth;
  std::int32_t unused;
};
static_assert(sizeof(GizmoConstants) == 40);

class ViewportPipelines {
public:
  ViewportPipelines() = default;
  ViewportPipelines(const ViewportPipelines&) = delete;
  ViewportPipelines& operator=(const ViewportPipelines&) = delete;

  void createMainPipelines(QVulkanWindow* window, QVulkanDeviceFunctions* functions, VkRenderPass mainRenderPass,
                           VkDescriptorSetLayout mainSetLayout, int sampleCount);
  // As above for a device without a window (tests).
  void createMainPipelines(VkDevice device, QVulkanDeviceFunctions* functions, VkRenderPass mainRenderPass,
                           VkDescriptorSetLayout mainSetLayout, int sampleCount);
  // Loads the composite variant of the sample count given to createMainPipelines, and the scene
  // copy.
  void createCompositePipeline(VkRenderPass compositeRenderPass, VkDescriptorSetLayout compositeSetLayout,
                               VkDescriptorSetLayout mainSetLayout);
  void createGizmoPipeline(VkRenderPass gizmoRenderPass);
  // gridPipeline for 1, instancedPipeline for 2, meshPipeline for every other kind; with
  // `sceneColourOnly` their variants that write the scene colour (and depth) alone.
  [[nodiscard]] VkPipeline pipelineForKind(int kind, bool sceneColourOnly = false) const;
  // Without a device or functions nothing happens.
  void destroy();

  // Null, with a warning naming the file, when it cannot be opened, is not SPIR-V (size not a
  // multiple of 4 or no magic number) or the module cannot be made.
  [[nodiscard]] VkShaderModule loadShaderModule(const char* path);

  VkDevice device = VK_NULL_HANDLE;
  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  std::int32_t sampleCount = 4;
  VkPipelineLayout mainLayout = VK_NULL_HANDLE;
  VkPipelineLayout instancedLayout = VK_NULL_HANDLE;
  VkPipeline meshPipeline = VK_NULL_HANDLE;
  VkPipeline gridPipeline = VK_NULL_HANDLE;
  VkPipeline instancedPipeline = VK_NULL_HANDLE;
  // The same three writing only the scene colour and depth, for a main pass that keeps no other
  // target (AttachmentPlan::mainRenderPassFor without edges or pick).
  VkPipeline meshColourPipeline = VK_NULL_HANDLE;
  VkPipeline gridColourPipeline = VK_NULL_HANDLE;
  VkPipeline instancedColourPipeline = VK_NULL_HANDLE;
  VkPipelineLayout compositeLayout = VK_NULL_HANDLE;
  VkPipeline compositePipeline = VK_NULL_HANDLE;
  VkPipeline sceneCopyPipeline = VK_NULL_HANDLE; // layout compositeLayout
  VkPipelineLayout gizmoLayout = VK_NULL_HANDLE;
  VkPipeline gizmoPipeline = VK_NULL_HANDLE;
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;

private:
  struct MainPipelineSpec;
  void createGraphicsPipeline(const MainPipelineSpec& desc);
  void createOverlayPipeline(const char* vertexFile, const char* fragmentFile, VkRenderPass pass,
                             VkPipelineLayout layout, bool replaceBlend, VkPipeline& pipeline,
                             const char* loadFailure, const char* createFailure);
  void ensurePipelineCache();
};

} // namespace render
