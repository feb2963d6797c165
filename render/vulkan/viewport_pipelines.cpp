/*
 * Builds the viewport's graphics pipelines from SPIR-V files that lie beside the executable. The
 * main-pass pipelines write four colour targets and come in pairs, one writing all of them and one
 * writing only the scene colour; the composite, scene copy and gizmo pipelines draw single-sampled
 * into one target. createMainPipelines() must come first, since it stores the device, the function
 * table and the sample count that the other create methods read. All pipelines share one lazily
 * made cache, failures to load or create end the process through qFatal, and destroy() returns the
 * object to a state from which createMainPipelines() can start again.
 */
#include "render/vulkan/viewport_pipelines.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QVulkanDeviceFunctions>
#include <QVulkanWindow>

#include <cstring>

namespace render {
namespace {

// The first word of every SPIR-V module. It is compared in host byte order, so a module stored in
// the opposite byte order is rejected as well.
constexpr std::uint32_t kSpirvMagic = 0x07230203u;

// Owns the two shader modules while a pipeline is being built. Vulkan needs them only until
// vkCreateGraphicsPipelines returns, so the destructor may release them at the end of the creating
// function. It accepts null handles, but a copy of the guard would destroy the same modules twice.
struct ModuleGuard {
  VkDevice device;
  QVulkanDeviceFunctions* functions;
  VkShaderModule vertex;
  VkShaderModule fragment;
  ~ModuleGuard() {
    if (vertex) functions->vkDestroyShaderModule(device, vertex, nullptr);
    if (fragment) functions->vkDestroyShaderModule(device, fragment, nullptr);
  }
};

// The entry point name is a string literal, so the pointer in the returned struct stays valid
// after the function ends.
VkPipelineShaderStageCreateInfo stage(VkShaderStageFlagBits which, VkShaderModule module) {
  VkPipelineShaderStageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage = which;
  info.module = module;
  info.pName = "main";
  return info;
}

} // namespace

// What differs between the main-pass pipelines; everything else is fixed in
// createGraphicsPipeline(). It is filled by position, so adding or moving a field means changing
// every brace list in createMainPipelines(), where neighbouring bools would swap without a compile
// error.
struct ViewportPipelines::MainPipelineSpec {
  const char* vertexFile;
  const char* fragmentFile;
  // Selects the two-binding vertex input with per-instance data instead of the single-binding one.
  bool instancedLayoutVertices;
  VkPrimitiveTopology topology;
  VkPipelineLayout layout;
  // Points at the member that receives the new handle.
  VkPipeline* pipeline;
  bool depthBias;
  float depthBiasConstant;
  float depthBiasSlope;
  bool blend;
  bool depthWrite;
  // Masks out colour targets 1 to 3. The pipeline still declares all four, so both variants fit
  // the same render pass.
  bool sceneColourOnly;
};

// Starts from the executable's directory, so the result doesn't depend on the working directory.
QString shaderPath(const char* fileName) {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/shaders/") + QString::fromUtf8(fileName);
}

// Returns a null handle after logging a warning when the file can't be opened, isn't SPIR-V or is
// refused by the driver. The callers then turn a null handle into a fatal error, so the log shows
// the precise reason first. The caller owns the returned module.
VkShaderModule ViewportPipelines::loadShaderModule(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("Failed to open shader: %s", path);
    return VK_NULL_HANDLE;
  }
  const QByteArray code = file.readAll();
  file.close();
  // Stays 0 when the file has fewer than 4 bytes, which then fails the comparison below.
  std::uint32_t magic = 0;
  if (code.size() >= 4) std::memcpy(&magic, code.constData(), 4);
  // SPIR-V is a stream of 32-bit words and Vulkan requires codeSize to be a multiple of 4, so a
  // truncated file of, say, 1026 bytes (remainder 2) is turned away before it reaches the driver.
  if (code.isEmpty() || code.size() % 4 != 0 || magic != kSpirvMagic) {
    qWarning("Shader is not a SPIR-V module (%lld bytes): %s", static_cast<long long>(code.size()), path);
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = static_cast<std::size_t>(code.size());
  info.pCode = reinterpret_cast<const std::uint32_t*>(code.constData());
  VkShaderModule module = VK_NULL_HANDLE;
  const VkResult r = deviceFunctions->vkCreateShaderModule(device, &info, nullptr, &module);
  if (r != VK_SUCCESS) {
    qWarning("Failed to create shader module %s: %d", path, static_cast<int>(r));
    return VK_NULL_HANDLE;
  }
  return module;
}

// Only takes the device out of the window; the overload it calls does the work and doesn't depend
// on a window.
void ViewportPipelines::createMainPipelines(QVulkanWindow* window, QVulkanDeviceFunctions* functions,
                                            VkRenderPass mainRenderPass, VkDescriptorSetLayout mainSetLayout,
                                            int samples) {
  createMainPipelines(window->device(), functions, mainRenderPass, mainSetLayout, samples);
}

// Called from each public create path, and only the first call makes a cache. The cache starts
// empty, because no initial data is passed, and destroy() nulls the handle so that a new device
// gets its own.
void ViewportPipelines::ensurePipelineCache() {
  if (pipelineCache) return;
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  const VkResult r = deviceFunctions->vkCreatePipelineCache(device, &info, nullptr, &pipelineCache);
  if (r != VK_SUCCESS) qFatal("Failed to create pipeline cache: %d", static_cast<int>(r));
}

// Stores its arguments before anything else, because the helpers below read the members and not
// the parameters. The render pass and the sample count have to match each other, as they go into
// every main-pass pipeline.
void ViewportPipelines::createMainPipelines(VkDevice dev, QVulkanDeviceFunctions* functions,
                                            VkRenderPass mainRenderPass, VkDescriptorSetLayout mainSetLayout,
                                            int samples) {
  device = dev;
  deviceFunctions = functions;
  renderPass = mainRenderPass;
  setLayout = mainSetLayout;
  sampleCount = samples;

  // One range covers the whole struct for both stages, so vkCmdPushConstants on this layout has to
  // name both stage flags.
  const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                  sizeof(MainDrawConstants)};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &setLayout;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &range;
  VkResult r = functions->vkCreatePipelineLayout(device, &layout, nullptr, &mainLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create pipeline layout: %d", static_cast<int>(r));
  ensurePipelineCache();

  // The first round fills the pipelines that write every target, the second the scene-colour-only
  // ones. Apart from the destination and the last flag, both rounds pass the same values, which
  // keeps the variants interchangeable within a frame.
  for (const bool colourOnly : {false, true}) {
    createGraphicsPipeline({"mesh.vert.spv", "mesh.frag.spv", false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, mainLayout,
                            colourOnly ? &meshColourPipeline : &meshPipeline, false, 0.0f, 0.0f, false, true,
                            colourOnly});
    // The grid uses the mesh vertex shader and vertex layout but draws lines. It is blended and
    // tests depth without writing it, so it can be hidden by geometry already drawn but never
    // hides anything drawn after it.
    createGraphicsPipeline({"mesh.vert.spv", "grid.frag.spv", false, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, mainLayout,
                            colourOnly ? &gridColourPipeline : &gridPipeline, true, -1.0f, -1.0f, true, false,
                            colourOnly});
  }

  // The same struct is used again, now without push constants, while the set layout stays. Vulkan
  // treats layouts with different push constant ranges as incompatible, so a set bound through
  // mainLayout must be bound again through instancedLayout before an instanced draw.
  layout.pushConstantRangeCount = 0;
  layout.pPushConstantRanges = nullptr;
  r = functions->vkCreatePipelineLayout(device, &layout, nullptr, &instancedLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create instanced pipeline layout: %d", static_cast<int>(r));
  for (const bool colourOnly : {false, true})
    createGraphicsPipeline({"mesh_instanced.vert.spv", "mesh_instanced.frag.spv", true,
                            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, instancedLayout,
                            colourOnly ? &instancedColourPipeline : &instancedPipeline, false, 0.0f, 0.0f, false, true,
                            colourOnly});
}

// Turns one spec into a pipeline and stores it through desc.pipeline. The create-info structs
// point at each other and at local arrays, so all of them have to stay alive until the
// vkCreateGraphicsPipelines call at the end.
void ViewportPipelines::createGraphicsPipeline(const MainPipelineSpec& desc) {
  // Kept in named locals because the char pointers passed on below point into these arrays.
  const QByteArray vertexPath = shaderPath(desc.vertexFile).toUtf8();
  const QByteArray fragmentPath = shaderPath(desc.fragmentFile).toUtf8();
  ModuleGuard modules{device, deviceFunctions, loadShaderModule(vertexPath.constData()),
                      loadShaderModule(fragmentPath.constData())};
  if (!modules.vertex || !modules.fragment) qFatal("Failed to load shaders %s / %s", desc.vertexFile, desc.fragmentFile);
  const VkPipelineShaderStageCreateInfo stages[2] = {stage(VK_SHADER_STAGE_VERTEX_BIT, modules.vertex),
                                                     stage(VK_SHADER_STAGE_FRAGMENT_BIT, modules.fragment)};

  // The per-vertex stride of 44 is three vec3 (36 bytes) plus two int32 (8 bytes); the
  // per-instance stride of 64 is four vec4. These have to match the layout of the buffers that are
  // bound for drawing.
  const VkVertexInputBindingDescription bindings[2] = {{0, 44, VK_VERTEX_INPUT_RATE_VERTEX},
                                                       {1, 64, VK_VERTEX_INPUT_RATE_INSTANCE}};
  const VkVertexInputAttributeDescription meshAttributes[5] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 24}, {3, 0, VK_FORMAT_R32_SINT, 36},
      {4, 0, VK_FORMAT_R32_SINT, 40}};
  // The per-vertex data has the same offsets as in the mesh list, so both kinds can read the same
  // vertex format. Only the locations move: the four per-instance vec4 take 3 to 6, which pushes
  // the two integers from 3 and 4 to 7 and 8.
  const VkVertexInputAttributeDescription instancedAttributes[9] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 24},    {3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
      {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
      {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48}, {7, 0, VK_FORMAT_R32_SINT, 36},
      {8, 0, VK_FORMAT_R32_SINT, 40}};
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  // With a count of 1 the per-instance entry of the array is ignored, so a mesh or grid draw needs
  // no second vertex buffer.
  vertexInput.vertexBindingDescriptionCount = desc.instancedLayoutVertices ? 2 : 1;
  vertexInput.pVertexBindingDescriptions = bindings;
  vertexInput.vertexAttributeDescriptionCount = desc.instancedLayoutVertices ? 9 : 5;
  vertexInput.pVertexAttributeDescriptions = desc.instancedLayoutVertices ? instancedAttributes : meshAttributes;

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = desc.topology;
  // Only the counts are given. The rectangles are dynamic state, so a resize needs no new
  // pipelines, but the viewport and scissor must be set in the command buffer before drawing.
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamicStates;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Both sides of every triangle are drawn, so the winding never removes geometry; frontFace only
  // decides what a shader sees as front-facing.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // The two factors matter only when the flag is set. Under the greater-than depth test below, a
  // smaller depth is farther away, so the grid's factors of -1 point away from the viewer.
  raster.depthBiasEnable = desc.depthBias ? VK_TRUE : VK_FALSE;
  raster.depthBiasConstantFactor = desc.depthBiasConstant;
  raster.depthBiasSlopeFactor = desc.depthBiasSlope;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // The cast works because each flag has the value of its sample count: 4 is
  // VK_SAMPLE_COUNT_4_BIT. The value must equal the sample count of the render pass attachments.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(sampleCount);
  VkPipelineDepthStencilStateCreateInfo depthStencil{};
  depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depthStencil.depthTestEnable = VK_TRUE;
  depthStencil.depthWriteEnable = desc.depthWrite ? VK_TRUE : VK_FALSE;
  // A larger depth is nearer, so the depth buffer has to be cleared to the far value 0; after a
  // clear to 1 nothing would pass. Equal depths fail too, so of two coincident surfaces the first
  // one drawn stays.
  depthStencil.depthCompareOp = VK_COMPARE_OP_GREATER; // reverse Z
  // The number of entries must equal the colour attachments of the subpass. The entries differ in
  // mask and blending, which Vulkan allows only when the device has the independentBlend feature
  // enabled.
  VkPipelineColorBlendAttachmentState attachments[4]{};
  const VkColorComponentFlags rgba = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  // Writing nothing to a target spares the rasteriser its store for every covered fragment (or
  // sample); the scene-colour-only variants serve frames that read neither the pick id nor the
  // outlines' targets, whose main pass leaves those targets undefined anyway.
  attachments[0].colorWriteMask = rgba;
  attachments[1].colorWriteMask = desc.sceneColourOnly ? 0 : VK_COLOR_COMPONENT_R_BIT;
  attachments[2].colorWriteMask = desc.sceneColourOnly ? 0 : rgba;
  attachments[3].colorWriteMask = desc.sceneColourOnly ? 0 : VK_COLOR_COMPONENT_R_BIT;
  // Ordinary alpha blending, for target 0 only; the other targets are overwritten without
  // blending. At alpha 0.25, a source of 1.0 over 0.2 gives 0.25 + 0.15 = 0.40. The alpha channel
  // uses a source factor of one, so an opaque target stays opaque: 0.25 + 0.75 = 1.
  if (desc.blend) {
    attachments[0].blendEnable = VK_TRUE;
    attachments[0].srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    attachments[0].dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachments[0].colorBlendOp = VK_BLEND_OP_ADD;
    attachments[0].srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachments[0].dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachments[0].alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 4;
  blend.pAttachments = attachments;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depthStencil;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = desc.layout;
  info.renderPass = renderPass;
  info.subpass = 0;
  // The modules are released by the guard when the function returns, after the pipeline no longer
  // needs them.
  const VkResult r = deviceFunctions->vkCreateGraphicsPipelines(device, pipelineCache, 1, &info, nullptr, desc.pipeline);
  if (r != VK_SUCCESS) qFatal("Failed to create graphics pipeline: %d", static_cast<int>(r));
}

// Shared by the composite, scene copy and gizmo pipelines. loadFailure is printed as plain text,
// but createFailure is itself the format string and must contain exactly one %d for the result
// code.
void ViewportPipelines::createOverlayPipeline(const char* vertexFile, const char* fragmentFile, VkRenderPass pass,
                                              VkPipelineLayout layout, bool replaceBlend, VkPipeline& pipeline,
                                              const char* loadFailure, const char* createFailure) {
  const QByteArray vertexPath = shaderPath(vertexFile).toUtf8();
  const QByteArray fragmentPath = shaderPath(fragmentFile).toUtf8();
  ModuleGuard modules{device, deviceFunctions, loadShaderModule(vertexPath.constData()),
                      loadShaderModule(fragmentPath.constData())};
  if (!modules.vertex || !modules.fragment) qFatal("%s", loadFailure);
  const VkPipelineShaderStageCreateInfo stages[2] = {stage(VK_SHADER_STAGE_VERTEX_BIT, modules.vertex),
                                                     stage(VK_SHADER_STAGE_FRAGMENT_BIT, modules.fragment)};
  // No bindings or attributes, so no vertex buffer is bound and the vertex shader has to produce
  // its positions by itself.
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamicStates;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Fixed at one sample whatever the main pass uses, so the target render pass must be
  // single-sampled.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Left zeroed, which turns depth testing and writing off: these draws cover what is there in the
  // order they are recorded.
  VkPipelineDepthStencilStateCreateInfo depthStencil{};
  depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                              VK_COLOR_COMPONENT_A_BIT;
  // Source times one plus destination times zero: 0.3 over 0.8 gives 0.3. The source, including
  // its alpha, replaces the target's value.
  if (replaceBlend) {
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstColorBlendFactor = attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.colorBlendOp = attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depthStencil;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.renderPass = pass;
  const VkResult r = deviceFunctions->vkCreateGraphicsPipelines(device, pipelineCache, 1, &info, nullptr, &pipeline);
  if (r != VK_SUCCESS) qFatal(createFailure, static_cast<int>(r));
}

// Needs createMainPipelines() to have run, for the device and for sampleCount. Both pipelines made
// here use the same layout, so the bound sets and push constants stay valid when the caller
// switches from one to the other.
void ViewportPipelines::createCompositePipeline(VkRenderPass compositeRenderPass,
                                                VkDescriptorSetLayout compositeSetLayout,
                                                VkDescriptorSetLayout mainSetLayout) {
  ensurePipelineCache();
  // The array position is the set number in the shaders: the composite's own inputs are set 0 and
  // the main frame set is set 1.
  const VkDescriptorSetLayout layouts[2] = {compositeSetLayout, mainSetLayout};
  const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(CompositeConstants)};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 2;
  layout.pSetLayouts = layouts;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &range;
  const VkResult r = deviceFunctions->vkCreatePipelineLayout(device, &layout, nullptr, &compositeLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create composite pipeline layout: %d", static_cast<int>(r));
  // A multisampled image needs a different sampler type in the shader than a plain one, hence two
  // files. A sample count of 4 takes the first; any other value takes the 1x file.
  createOverlayPipeline("fullscreen_triangle.vert.spv",
                        sampleCount == 4 ? "edge_composite.frag.spv" : "edge_composite_1x.frag.spv",
                        compositeRenderPass, compositeLayout, false, compositePipeline,
                        "Failed to load composite shaders", "Failed to create composite pipeline: %d");
  createOverlayPipeline("fullscreen_triangle.vert.spv", "scene_copy.frag.spv", compositeRenderPass, compositeLayout,
                        false, sceneCopyPipeline, "Failed to load scene copy shaders",
                        "Failed to create scene copy pipeline: %d");
}

// The gizmo reads no descriptors: its layout has no sets, and its input comes through the push
// constants, which both stages see. Like the composite, it relies on the device stored by
// createMainPipelines().
void ViewportPipelines::createGizmoPipeline(VkRenderPass gizmoRenderPass) {
  ensurePipelineCache();
  const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                  sizeof(GizmoConstants)};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &range;
  const VkResult r = deviceFunctions->vkCreatePipelineLayout(device, &layout, nullptr, &gizmoLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create gizmo overlay pipeline layout: %d", static_cast<int>(r));
  createOverlayPipeline("gizmo_overlay.vert.spv", "gizmo_overlay.frag.spv", gizmoRenderPass, gizmoLayout, true,
                        gizmoPipeline, "Failed to load gizmo overlay shaders",
                        "Failed to create gizmo overlay pipeline: %d");
}

// Kind 1 is the grid and kind 2 the instanced meshes; every other value, such as 0 or -1, falls
// through to the plain mesh. The handle is null before createMainPipelines() and after destroy().
VkPipeline ViewportPipelines::pipelineForKind(int kind, bool sceneColourOnly) const {
  if (kind == 1) return sceneColourOnly ? gridColourPipeline : gridPipeline;
  if (kind == 2) return sceneColourOnly ? instancedColourPipeline : instancedPipeline;
  return sceneColourOnly ? meshColourPipeline : meshPipeline;
}

// The GPU must have finished with all of these objects. Null handles are skipped, so it also works
// when the composite or gizmo pipelines were never created, and a second call returns at once
// because the device is null by then.
void ViewportPipelines::destroy() {
  if (!device || !deviceFunctions) return;
  // Takes the member by reference so that it is nulled along with the destruction.
  auto pipeline = [&](VkPipeline& p) {
    if (p) deviceFunctions->vkDestroyPipeline(device, p, nullptr);
    p = VK_NULL_HANDLE;
  };
  auto layout = [&](VkPipelineLayout& l) {
    if (l) deviceFunctions->vkDestroyPipelineLayout(device, l, nullptr);
    l = VK_NULL_HANDLE;
  };
  pipeline(gizmoPipeline);
  layout(gizmoLayout);
  pipeline(sceneCopyPipeline);
  pipeline(compositePipeline);
  layout(compositeLayout);
  // Holds pointers rather than handles, because the lambda has to null the members themselves and
  // not copies of them.
  for (VkPipeline* p : {&instancedPipeline, &gridPipeline, &meshPipeline, &instancedColourPipeline,
                       &gridColourPipeline, &meshColourPipeline})
    pipeline(*p);
  layout(instancedLayout);
  layout(mainLayout);
  if (pipelineCache) deviceFunctions->vkDestroyPipelineCache(device, pipelineCache, nullptr);
  pipelineCache = VK_NULL_HANDLE;
  // Cleared last, as every destroy call above still needs them. The next createMainPipelines()
  // sets them again, possibly for another device.
  device = VK_NULL_HANDLE;
  deviceFunctions = nullptr;
  renderPass = VK_NULL_HANDLE;
  setLayout = VK_NULL_HANDLE;
}

} // namespace render
