/*
 * Makes and owns the Vulkan objects the viewport's frame is drawn with. create() comes first: it
 * settles formats and sample count and makes the render passes, sampler and descriptor set layout,
 * none of which depend on the window size. createSwapChainResources() then makes the targets,
 * framebuffers and descriptor sets, one per swapchain image, and may be repeated after a resize.
 * releaseSwapChainResources() undoes that second step and release() both. A failing Vulkan call
 * ends the program through qFatal, so callers get no error to handle; without a device the
 * creating steps leave their members empty.
 */
#include "render/vulkan/attachment_plan.h"

#include <QDebug>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>

#include <array>
#include <cstdlib>
#include <string>

#include "render/gpu/gpu_memory.h"

namespace render {
namespace {

// Depth attachment views cover both aspects where the format has them. createFamily() also looks
// for the stencil bit in this result to decide whether a second, depth-only view is needed for
// sampling.
VkImageAspectFlags depthAspect(VkFormat format) {
  return formatHasStencil(format) ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                  : VK_IMAGE_ASPECT_DEPTH_BIT;
}

// The order is fixed by createFamily(): entry 0 is reported for the image, 1 for its memory, 2 for
// the bind and 3 for the view.
const char* const kDepthTexts[4] = {"Failed to create depth image %d: %d", "Failed to allocate depth memory %d: %d",
                                    "Failed to bind depth memory %d: %d", "Failed to create depth view %d: %d"};
// These texts start with a %s, so they need a non-null family name, and the texts without one need
// null. fatalStep() picks the argument list by that name alone; a mismatch would feed an int to %s
// or a pointer to %d.
const char* const kNamedTexts[4] = {"Failed to create %s image %d: %d", "Failed to allocate %s memory %d: %d",
                                    "Failed to bind %s memory %d: %d", "Failed to create %s view %d: %d"};
const char* const kNormalTexts[4] = {"Failed to create normal image %d: %d", "Failed to allocate normal memory %d: %d",
                                     "Failed to bind normal memory %d: %d", "Failed to create normal view %d: %d"};
const char* const kSceneTexts[4] = {
    "Failed to create scene color image %d: %d", "Failed to allocate scene color memory %d: %d",
    "Failed to bind scene color memory %d: %d", "Failed to create scene color view %d: %d"};
const char* const kMsaaNamedTexts[4] = {
    "Failed to create %s msaa image %d: %d", "Failed to allocate %s msaa memory %d: %d",
    "Failed to bind %s msaa memory %d: %d", "Failed to create %s msaa view %d: %d"};
const char* const kMsaaDepthTexts[4] = {
    "Failed to create msaa depth image %d: %d", "Failed to allocate msaa depth memory %d: %d",
    "Failed to bind msaa depth memory %d: %d", "Failed to create msaa depth view %d: %d"};

// Reports a failure with the texts above, which name the family with a %s or not.
[[noreturn]] void fatalStep(const char* text, const char* name, int index, VkResult result) {
  if (name)
    qFatal(text, name, index, static_cast<int>(result));
  else
    qFatal(text, index, static_cast<int>(result));
  // The function promises not to return, so abort() closes the path in case qFatal comes back.
  std::abort();
}

// The decision's questions, answered by the surface's device through Qt's function tables.
class SurfaceDevice final : public IAttachmentDevice {
public:
  // Looks the entry point up once, since the decision asks for its presence and create() later
  // takes the pointer itself. The core name is tried first and the KHR alias second; both have the
  // same signature, so one pointer type serves.
  explicit SurfaceDevice(const ViewportSurface& s) : surface(s) {
    if (!canQuery() || !hasDevice()) return;
    QVulkanFunctions* f = surface.instanceFunctions;
    createRenderPass2 =
        reinterpret_cast<PFN_vkCreateRenderPass2>(f->vkGetDeviceProcAddr(surface.device, "vkCreateRenderPass2"));
    if (!createRenderPass2)
      createRenderPass2 =
          reinterpret_cast<PFN_vkCreateRenderPass2>(f->vkGetDeviceProcAddr(surface.device, "vkCreateRenderPass2KHR"));
  }

  bool canQuery() const override {
    return surface.instanceFunctions && surface.physicalDevice != VK_NULL_HANDLE;
  }
  bool hasDevice() const override { return surface.device != VK_NULL_HANDLE; }
  VkFormatFeatureFlags optimalTilingFeatures(VkFormat format) const override {
    VkFormatProperties properties{};
    surface.instanceFunctions->vkGetPhysicalDeviceFormatProperties(surface.physicalDevice, format, &properties);
    return properties.optimalTilingFeatures;
  }
  int supportsSamples(VkFormat format, VkImageUsageFlags usage) const override {
    VkImageFormatProperties properties{};
    const VkResult r = surface.instanceFunctions->vkGetPhysicalDeviceImageFormatProperties(
        surface.physicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &properties);
    // An unsupported format is an ordinary answer and leads to the single-sampled plan. Any other
    // error, such as running out of memory, says nothing about the device's abilities and becomes
    // 2, which the decision treats as fatal.
    if (r == VK_ERROR_FORMAT_NOT_SUPPORTED) return 1;
    if (r != VK_SUCCESS) return 2;
    return (properties.sampleCounts & VK_SAMPLE_COUNT_4_BIT) ? 0 : 1;
  }
  bool hasCreateRenderPass2() const override { return createRenderPass2 != nullptr; }
  DepthStencilResolveModes depthStencilResolveModes() const override {
    VkPhysicalDeviceDepthStencilResolveProperties resolve{};
    resolve.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The driver fills the chained structure only if both sType fields are set and the chain is in
    // place before the call. The decision asks this after it has found 4-sample support and render
    // pass 2.
    properties.pNext = &resolve;
    surface.instanceFunctions->vkGetPhysicalDeviceProperties2(surface.physicalDevice, &properties);
    return {resolve.supportedDepthResolveModes, resolve.supportedStencilResolveModes};
  }
  bool independentBlend() const override {
    VkPhysicalDeviceFeatures features{};
    surface.instanceFunctions->vkGetPhysicalDeviceFeatures(surface.physicalDevice, &features);
    return features.independentBlend;
  }

  PFN_vkCreateRenderPass2 createRenderPass2 = nullptr; // null without a device or the entry point

private:
  // Held by reference, so the surface has to outlive this object and stay unchanged meanwhile.
  // create() passes its own member and drops the object when it returns.
  const ViewportSurface& surface;
};

// The initial layout is UNDEFINED, which lets the driver discard earlier contents, so this helper
// suits only attachments that are cleared or not loaded. Stencil contents are likewise neither
// loaded nor kept, even for a depth format that has them.
VkAttachmentDescription2 attachment2(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load,
                                     VkAttachmentStoreOp store, VkImageLayout finalLayout) {
  VkAttachmentDescription2 a{};
  a.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
  a.format = format;
  a.samples = samples;
  a.loadOp = load;
  a.storeOp = store;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  a.finalLayout = finalLayout;
  return a;
}

VkAttachmentReference2 reference2(std::uint32_t index, VkImageLayout layout) {
  VkAttachmentReference2 r{};
  r.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
  r.attachment = index;
  r.layout = layout;
  return r;
}

} // namespace

bool AttachmentPlan::depthHasStencil() const { return formatHasStencil(depthFormat); }

void AttachmentPlan::create(const ViewportSurface& newSurface, const AttachmentPlanTestOverrides& overrides) {
  // Handles from an earlier create() belong to the old device, so they are destroyed before the
  // new surface is taken over. release() also resets the surface member, which is why newSurface
  // must not refer to that member.
  release(surface.deviceFunctions, surface.device);
  surface = newSurface;
  device = surface.device;
  functions = surface.deviceFunctions;
  // Built after the copy above because it keeps a reference to the member and looks up its entry
  // point at once.
  const SurfaceDevice asked(surface);
  const AttachmentDecision decision = decideAttachmentPlan(
      {surface.colorFormat, surface.depthFormat, surface.pickFormat, surface.normalFormat}, asked, overrides);
  // Warnings are written before the fatal text stops the program, so the log still shows which
  // fallbacks came first.
  for (const std::string& warning : decision.warnings) qWarning() << warning.c_str();
  if (!decision.fatal.empty()) qFatal("%s", decision.fatal.c_str());
  state = decision.state;
  sampleCount = decision.sampleCount;
  msaa = depthResolve = decision.msaa;
  colorFormat = decision.colorFormat;
  depthFormat = decision.depthFormat;
  pickFormat = decision.pickFormat;
  normalFormat = decision.normalFormat;
  faceIslandFormat = decision.faceIslandFormat;
  // Stays null in the single-sampled plan, whose passes go through the older vkCreateRenderPass.
  createRenderPass2 = decision.msaa ? asked.createRenderPass2 : nullptr;
  stencilResolveMode = decision.stencilResolveMode;
  finalLayout = surface.finalLayout;
  // The steps from here on read the members set above, formats, sample count and final layout, so
  // they have to come after those assignments.
  createMainRenderPasses();
  createPresentRenderPasses();
  createCompositeLayout();
}

void AttachmentPlan::createMainRenderPasses() {
  if (!hasDevice()) return;
  // The loop index is itself the bit mask of needs: 0 gives the pass without outlines or pick
  // copy, and both bits together give the full pass. mainRenderPassFor() builds its index from the
  // same bits.
  for (int needs = 0; needs < kMainPassVariants; ++needs)
    mainRenderPasses[needs] = createMainRenderPass((needs & kMainPassEdges) != 0, (needs & kMainPassPick) != 0);
  // This is a second name for one of the handles in the array, not a pass of its own, so release()
  // destroys it through the array alone.
  mainRenderPass = mainRenderPasses[kMainPassEdges | kMainPassPick];
}

// Falls back to the full pass when the variant's handle is null. The full pass keeps every target
// a reader could want, so the fallback costs time but loses no data.
VkRenderPass AttachmentPlan::mainRenderPassFor(bool edges, bool pick) const {
  const VkRenderPass pass = mainRenderPasses[(edges ? kMainPassEdges : 0) | (pick ? kMainPassPick : 0)];
  return pass ? pass : mainRenderPass;
}

// Every variant has the same attachments, formats and sample counts and one subpass, so each is
// compatible with the full pass the pipelines and framebuffers are made with: only load and
// store ops and resolve references differ. A target no reader needs this frame is neither
// cleared nor resolved: the pick id is read by the outlines and by a pick copy, the normal and
// face island by the outlines alone, the single-sampled depth (4x) by a pick copy alone.
VkRenderPass AttachmentPlan::createMainRenderPass(bool edges, bool pick) const {
  const VkImageLayout colorLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  const VkImageLayout depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  // The main pass's writes come both from the fragment tests and from the resolves, which run
  // in the colour-output stage whatever the attachment's kind.
  const VkPipelineStageFlags stages =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
      VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  const VkAccessFlags writes = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  const auto clearIf = [](bool needed) {
    return needed ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  };
  const auto storeIf = [](bool needed) {
    return needed ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  };
  const bool pickRead = edges || pick;
  VkRenderPass pass = VK_NULL_HANDLE;

  if (!msaa) {
    // The position in this list is the attachment number. The colour references below and the view
    // order in createMainFramebuffers() rely on it, so a change here has to be made in all three
    // places.
    const VkFormat formats[5] = {colorFormat, pickFormat, depthFormat, normalFormat, faceIslandFormat};
    // Scene colour and depth are kept in every variant. With edges off and pick on, the pick id is
    // cleared and stored while the normal and face-island targets are left undefined.
    const bool needed[5] = {true, pickRead, true, edges, edges};
    VkAttachmentDescription attachments[5]{};
    for (int i = 0; i < 5; ++i) {
      attachments[i].format = formats[i];
      attachments[i].samples = VK_SAMPLE_COUNT_1_BIT;
      attachments[i].loadOp = clearIf(needed[i]);
      attachments[i].storeOp = storeIf(needed[i]);
      attachments[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      attachments[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      attachments[i].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      attachments[i].finalLayout = i == 2 ? depthLayout : colorLayout;
    }
    // The shader's output location is the position in this array, not the attachment number:
    // locations 0 to 3 go to attachments 0, 1, 3 and 4, because 2 is the depth. Output 2 therefore
    // writes the normal.
    const VkAttachmentReference colorRefs[4] = {{0, colorLayout}, {1, colorLayout}, {3, colorLayout}, {4, colorLayout}};
    const VkAttachmentReference depthRef{2, depthLayout};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 4;
    subpass.pColorAttachments = colorRefs;
    subpass.pDepthStencilAttachment = &depthRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = stages;
    dependency.dstStageMask = stages;
    dependency.dstAccessMask = writes;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 5;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    const VkResult r = functions->vkCreateRenderPass(device, &info, nullptr, &pass);
    if (r != VK_SUCCESS) qFatal("Failed to create 1× render pass: %d", static_cast<int>(r));
    return pass;
  }

  if (!createRenderPass2) qFatal("MSAA attachment plan requires vkCreateRenderPass2");
  // Vulkan's sample count bits have the value of the count itself, so 4 converts straight to
  // VK_SAMPLE_COUNT_4_BIT.
  const auto samples = static_cast<VkSampleCountFlagBits>(sampleCount);
  const auto clear = VK_ATTACHMENT_LOAD_OP_CLEAR;
  const auto dontLoad = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  const auto store = VK_ATTACHMENT_STORE_OP_STORE;
  const auto dontStore = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Entries 0 to 4 are the multisampled targets and 5 to 9 their single-sampled partners in the
  // same order, so target n resolves into n + 5: the normal, 3, goes to 8. Multisampled colour,
  // normal and face island are not stored, because just their resolved copies are read afterwards.
  // The partners are not cleared, since a resolve overwrites them.
  const VkAttachmentDescription2 attachments[10] = {
      attachment2(colorFormat, samples, clear, dontStore, colorLayout),
      // The multisampled pick and depth are sampled by the outlines.
      attachment2(pickFormat, samples, clearIf(pickRead), storeIf(edges), colorLayout),
      attachment2(depthFormat, samples, clear, storeIf(edges), depthLayout),
      attachment2(normalFormat, samples, clearIf(edges), dontStore, colorLayout),
      attachment2(faceIslandFormat, samples, clearIf(edges), dontStore, colorLayout),
      attachment2(colorFormat, VK_SAMPLE_COUNT_1_BIT, dontLoad, store, colorLayout),
      attachment2(pickFormat, VK_SAMPLE_COUNT_1_BIT, dontLoad, storeIf(pick), colorLayout),
      attachment2(depthFormat, VK_SAMPLE_COUNT_1_BIT, dontLoad, storeIf(pick), depthLayout),
      attachment2(normalFormat, VK_SAMPLE_COUNT_1_BIT, dontLoad, storeIf(edges), colorLayout),
      attachment2(faceIslandFormat, VK_SAMPLE_COUNT_1_BIT, dontLoad, storeIf(edges), colorLayout),
  };
  // An unused reference switches off one resolve while the attachment stays in the list, so the
  // same framebuffer fits. With a single subpass Vulkan leaves resolve references out of render
  // pass compatibility, which is what allows the variants to differ here.
  const auto resolveIf = [&](bool needed, std::uint32_t index) {
    return reference2(needed ? index : VK_ATTACHMENT_UNUSED, colorLayout);
  };
  const VkAttachmentReference2 colorRefs[4] = {reference2(0, colorLayout), reference2(1, colorLayout),
                                               reference2(3, colorLayout), reference2(4, colorLayout)};
  // Entry k receives the resolve of colour reference k, so the two arrays have to keep the same
  // order. The pick id is resolved only for a pick copy; the outlines read its multisampled form.
  const VkAttachmentReference2 resolveRefs[4] = {reference2(5, colorLayout), resolveIf(pick, 6), resolveIf(edges, 8),
                                                 resolveIf(edges, 9)};
  const VkAttachmentReference2 depthRef = reference2(2, depthLayout);
  const VkAttachmentReference2 depthResolveRef = reference2(7, depthLayout);
  VkSubpassDescriptionDepthStencilResolve resolve{};
  resolve.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE;
  // Takes the first sample instead of a blend: averaging a near and a far surface along an edge
  // would give a depth at which nothing lies. The 4x plan is chosen only when the device offers
  // this mode.
  resolve.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  resolve.stencilResolveMode = stencilResolveMode;
  resolve.pDepthStencilResolveAttachment = &depthResolveRef;
  VkSubpassDescription2 subpass{};
  subpass.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
  // Without this link no depth resolve takes place, and attachment 7 stays in the list with
  // nothing written to it.
  subpass.pNext = pick ? &resolve : nullptr;
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 4;
  subpass.pColorAttachments = colorRefs;
  subpass.pResolveAttachments = resolveRefs;
  subpass.pDepthStencilAttachment = &depthRef;
  VkSubpassDependency2 dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = stages;
  dependency.dstStageMask = stages;
  dependency.dstAccessMask = writes;
  VkRenderPassCreateInfo2 info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
  info.attachmentCount = 10;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  const VkResult r = createRenderPass2(device, &info, nullptr, &pass);
  if (r != VK_SUCCESS) qFatal("Failed to create 4× MSAA render pass: %d", static_cast<int>(r));
  return pass;
}

void AttachmentPlan::createPresentRenderPasses() {
  if (!hasDevice()) return;
  // Both passes draw into the same swapchain image, the composite first and the gizmo on top. The
  // gizmo pass expects the image in COLOR_ATTACHMENT_OPTIMAL while the composite leaves it in
  // finalLayout, so where the two differ a transition has to be recorded in between.
  for (int which = 0; which < 2; ++which) {
    const bool gizmo = which == 1;
    VkAttachmentDescription attachment{};
    attachment.format = colorFormat;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // The composite writes every pixel, so the image is not cleared first.
    attachment.loadOp = gizmo ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = gizmo ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = finalLayout;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    // Both passes write the swapchain image, whose acquisition Qt waits for in the colour-output
    // stage: the dependency has to reach that stage for the write (and the composite's layout
    // change from UNDEFINED) to wait as well. The gizmo pass loads what the composite wrote.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    if (gizmo) {
      dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
    } else {
      // Besides writing its output, the composite samples the main pass's colour targets in the
      // fragment shader, so shader reads have to wait for those writes as well.
      dependency.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dependency.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    }
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    // Binds the result to the right member, so the one creation call below fills either pass.
    VkRenderPass& pass = gizmo ? gizmoRenderPass : compositeRenderPass;
    const VkResult r = functions->vkCreateRenderPass(device, &info, nullptr, &pass);
    if (r != VK_SUCCESS)
      qFatal(gizmo ? "Failed to create gizmo render pass: %d" : "Failed to create composite render pass: %d",
             static_cast<int>(r));
  }
}

void AttachmentPlan::createCompositeLayout() {
  if (!hasDevice()) return;
  VkSamplerCreateInfo sampler{};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // Integer formats such as the pick id cannot be filtered linearly, and a mixture of two ids
  // would name neither object. Nearest filtering also keeps depth values exact.
  sampler.magFilter = VK_FILTER_NEAREST;
  sampler.minFilter = VK_FILTER_NEAREST;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // A lookup that steps past the picture's edge repeats the outermost texel, so neighbour tests at
  // the border compare a pixel with itself. The border colour below is not used in this mode.
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkResult r = functions->vkCreateSampler(device, &sampler, nullptr, &compositeSampler);
  if (r != VK_SUCCESS) qFatal("Failed to create composite sampler: %d", static_cast<int>(r));

  // Bindings 0 to 4 are scene colour, depth, normal, pick and face island. That order is fixed by
  // the image array in createCompositeDescriptorSets() and has to match the composite shader.
  VkDescriptorSetLayoutBinding bindings[5]{};
  for (std::uint32_t i = 0; i < 5; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layout.bindingCount = 5;
  layout.pBindings = bindings;
  r = functions->vkCreateDescriptorSetLayout(device, &layout, nullptr, &compositeSetLayout);
  if (r != VK_SUCCESS) qFatal("Failed to create composite descriptor set layout: %d", static_cast<int>(r));
}

void AttachmentPlan::createSwapChainResources(const ViewportSurface& newSurface) {
  // The state is kNotPlanned before create() and again after release(), so this call is valid only
  // between the two.
  if (state == kNotPlanned) qFatal("Cannot create swapchain resources without a successful attachment plan");
  // The formats chosen by create() stay; only the swapchain part of the surface is taken.
  surface.swapchainSize = newSurface.swapchainSize;
  surface.imageCount = newSurface.imageCount;
  surface.swapchainImages = newSurface.swapchainImages;
  surface.swapchainImageViews = newSurface.swapchainImageViews;
  surface.finalLayout = newSurface.finalLayout;
  finalLayout = newSurface.finalLayout;

  const VkImageUsageFlags colorUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Users go before what they use: the sets and framebuffers refer to image views that the
  // createFamily() calls below destroy and replace.
  destroyCompositeSets();
  destroyFramebuffers(gizmoFramebuffers);
  destroyFramebuffers(compositeFramebuffers);
  destroyFramebuffers(mainFramebuffers);
  // These five families are made in both plans. In the single-sampled one the main pass draws into
  // them directly; in the 4x one they receive the resolves. Depth and pick also get TRANSFER_SRC,
  // because their texels are copied out for picking.
  createFamily(depth, depthFormat, VK_SAMPLE_COUNT_1_BIT,
               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
               depthAspect(depthFormat), kDepthTexts, nullptr);
  createFamily(pick, pickFormat, VK_SAMPLE_COUNT_1_BIT, colorUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
               VK_IMAGE_ASPECT_COLOR_BIT, kNamedTexts, "pick");
  createFamily(normal, normalFormat, VK_SAMPLE_COUNT_1_BIT, colorUsage, VK_IMAGE_ASPECT_COLOR_BIT, kNormalTexts,
               nullptr);
  createFamily(faceIsland, faceIslandFormat, VK_SAMPLE_COUNT_1_BIT, colorUsage, VK_IMAGE_ASPECT_COLOR_BIT,
               kNamedTexts, "face-island");
  createFamily(sceneColor, colorFormat, VK_SAMPLE_COUNT_1_BIT, colorUsage, VK_IMAGE_ASPECT_COLOR_BIT, kSceneTexts,
               nullptr);
  // The multisampled targets have to exist before the main framebuffers, which take views from
  // both groups, and the descriptor sets come last because they too point at views from both.
  createMsaaTargets();
  createMainFramebuffers();
  createPresentFramebuffers(compositeFramebuffers, compositeRenderPass, "composite");
  createPresentFramebuffers(gizmoFramebuffers, gizmoRenderPass, "gizmo");
  createCompositeDescriptorSets();
}

// Gives each swapchain image its own image, memory and view, so a frame in flight does not draw
// into a target another frame still reads. An existing family is destroyed first, which makes a
// repeated call a replacement. An empty size, as with a minimised window, or a missing device
// leaves the family empty; the framebuffer and descriptor steps return early on the same
// conditions.
void AttachmentPlan::createFamily(ImageFamily& family, VkFormat format, VkSampleCountFlagBits samples,
                                  VkImageUsageFlags usage, VkImageAspectFlags aspect, const char* const texts[4],
                                  const char* name) {
  destroyFamily(family);
  if (surface.swapchainSize.isEmpty() || !hasDevice()) return;
  const std::size_t count = surface.imageCount;
  // The lists get their full length in null handles first, so the creation calls can write
  // straight into slot i and destroyFamily() can skip what was not made.
  family.images.assign(count, VK_NULL_HANDLE);
  family.memories.assign(count, VK_NULL_HANDLE);
  family.views.assign(count, VK_NULL_HANDLE);
  // A second view is made only for a format with stencil that is also sampled. For D32 the list
  // stays empty, since the ordinary view already shows depth alone.
  const bool separateSampledView = (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && (usage & VK_IMAGE_USAGE_SAMPLED_BIT);
  if (separateSampledView) family.sampledViews.assign(count, VK_NULL_HANDLE);
  for (std::size_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    VkImageCreateInfo image{};
    image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    image.imageType = VK_IMAGE_TYPE_2D;
    image.format = format;
    image.extent = {static_cast<std::uint32_t>(surface.swapchainSize.width()),
                    static_cast<std::uint32_t>(surface.swapchainSize.height()), 1};
    image.mipLevels = 1;
    image.arrayLayers = 1;
    image.samples = samples;
    image.tiling = VK_IMAGE_TILING_OPTIMAL;
    image.usage = usage;
    image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = functions->vkCreateImage(device, &image, nullptr, &family.images[i]);
    if (r != VK_SUCCESS) fatalStep(texts[0], name, index, r);
    VkMemoryRequirements requirements{};
    functions->vkGetImageMemoryRequirements(device, family.images[i], &requirements);
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's figure is used because it can exceed width × height × texel size through
    // padding and alignment.
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(
        deviceLocalMemoryType(surface.physicalDevice, surface.instanceFunctions, requirements.memoryTypeBits));
    r = functions->vkAllocateMemory(device, &allocate, nullptr, &family.memories[i]);
    if (r != VK_SUCCESS) fatalStep(texts[1], name, index, r);
    // Each image has an allocation to itself, so offset 0 meets any alignment it asks for.
    r = functions->vkBindImageMemory(device, family.images[i], family.memories[i], 0);
    if (r != VK_SUCCESS) fatalStep(texts[2], name, index, r);
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = family.images[i];
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    r = functions->vkCreateImageView(device, &view, nullptr, &family.views[i]);
    if (r != VK_SUCCESS) fatalStep(texts[3], name, index, r);
    if (separateSampledView) {
      // A sampled depth-stencil view may show only one aspect; the composite reads depth.
      view.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      // The description is reused with only its aspect changed, so both views show the same image
      // and differ in nothing else.
      r = functions->vkCreateImageView(device, &view, nullptr, &family.sampledViews[i]);
      if (r != VK_SUCCESS) fatalStep(texts[3], name, index, r);
    }
  }
}

// Views go before their image and the image before the memory bound to it. The family is then
// reset even without a device, so a second call finds no handles to destroy.
void AttachmentPlan::destroyFamily(ImageFamily& family) {
  if (hasDevice()) {
    for (VkImageView v : family.sampledViews)
      if (v) functions->vkDestroyImageView(device, v, nullptr);
    for (VkImageView v : family.views)
      if (v) functions->vkDestroyImageView(device, v, nullptr);
    for (VkImage image : family.images)
      if (image) functions->vkDestroyImage(device, image, nullptr);
    for (VkDeviceMemory memory : family.memories)
      if (memory) functions->vkFreeMemory(device, memory, nullptr);
  }
  family = ImageFamily{};
}

void AttachmentPlan::createMsaaTargets() {
  // Cleared before the state is looked at, so a switch to the single-sampled plan leaves no
  // multisampled targets behind.
  destroyFamily(msaaSceneColor);
  destroyFamily(msaaPick);
  destroyFamily(msaaDepth);
  destroyFamily(msaaNormal);
  destroyFamily(msaaFaceIsland);
  if (state != kPlannedMsaa) return;
  const auto samples = static_cast<VkSampleCountFlagBits>(sampleCount);
  // Together with SAMPLED these are the usages the decision probed for 4 samples; a further flag
  // here would need the same flag in kColorProbeUsage.
  const VkImageUsageFlags base = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  createFamily(msaaSceneColor, colorFormat, samples, base | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               kMsaaNamedTexts, "scene-color");
  createFamily(msaaPick, pickFormat, samples, base | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               kMsaaNamedTexts, "pick");
  createFamily(msaaDepth, depthFormat, samples,
               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
               depthAspect(depthFormat), kMsaaDepthTexts, nullptr);
  createFamily(msaaNormal, normalFormat, samples, base | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               kMsaaNamedTexts, "normal");
  // Created without SAMPLED, unlike the other four: the composite reads the face island from its
  // resolved copy. Binding this image itself to a shader would first need that usage.
  createFamily(msaaFaceIsland, faceIslandFormat, samples, base, VK_IMAGE_ASPECT_COLOR_BIT, kMsaaNamedTexts,
               "face-island");
}

void AttachmentPlan::createMainFramebuffers() {
  destroyFramebuffers(mainFramebuffers);
  if (surface.swapchainSize.isEmpty() || !hasDevice()) return;
  const std::size_t count = surface.imageCount;
  std::vector<const ImageFamily*> families;
  if (msaa) {
    // The order repeats the attachment list of createMainRenderPass(), multisampled targets first
    // and their resolve partners after them.
    families = {&msaaSceneColor, &msaaPick, &msaaDepth, &msaaNormal, &msaaFaceIsland,
                &sceneColor,     &pick,     &depth,     &normal,     &faceIsland};
    // Covers the five multisampled families and the scene colour; the loop after it compares all
    // ten with the image count and so catches the rest. A surface that has a size must therefore
    // report at least one image, or this check ends the program.
    for (int k = 0; k < 6; ++k)
      if (families[k]->views.empty()) qFatal("4× attachment plan did not produce all main framebuffer views");
    for (const ImageFamily* family : families)
      if (family->views.size() != count) qFatal("4× attachment plan produced incomplete main framebuffer families");
  } else {
    families = {&sceneColor, &pick, &depth, &normal, &faceIsland};
    for (const ImageFamily* family : families)
      if (family->views.empty()) qFatal("1× attachment plan did not produce all main framebuffer views");
    for (const ImageFamily* family : families)
      if (family->views.size() != count) qFatal("1× attachment plan produced incomplete main framebuffer families");
  }
  mainFramebuffers.assign(count, VK_NULL_HANDLE);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<VkImageView> views;
    for (const ImageFamily* family : families) views.push_back(family->views[i]);
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    // Built against the full pass and usable with each variant, since they are compatible. For
    // that reason the views include targets that a given variant neither clears nor stores.
    info.renderPass = mainRenderPass;
    info.attachmentCount = static_cast<std::uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = static_cast<std::uint32_t>(surface.swapchainSize.width());
    info.height = static_cast<std::uint32_t>(surface.swapchainSize.height());
    info.layers = 1;
    const VkResult r = functions->vkCreateFramebuffer(device, &info, nullptr, &mainFramebuffers[i]);
    if (r != VK_SUCCESS)
      qFatal(msaa ? "Failed to create 4× framebuffer %d: %d" : "Failed to create 1× framebuffer %d: %d",
             static_cast<int>(i), static_cast<int>(r));
  }
}

// These framebuffers wrap image views that come with the surface, so destroying a framebuffer
// leaves the view alone. The views have to stay valid for as long as the framebuffers do, and a
// new swapchain means making them again.
void AttachmentPlan::createPresentFramebuffers(std::vector<VkFramebuffer>& framebuffers, VkRenderPass pass,
                                               const char* name) {
  destroyFramebuffers(framebuffers);
  if (surface.swapchainSize.isEmpty() || !hasDevice()) return;
  const std::size_t count = surface.imageCount;
  // The loop below indexes the views by image number, so a shorter list would be read past its
  // end.
  if (surface.swapchainImageViews.size() != count) qFatal("Viewport surface did not provide all target views");
  framebuffers.assign(count, VK_NULL_HANDLE);
  for (std::size_t i = 0; i < count; ++i) {
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = pass;
    info.attachmentCount = 1;
    info.pAttachments = &surface.swapchainImageViews[i];
    info.width = static_cast<std::uint32_t>(surface.swapchainSize.width());
    info.height = static_cast<std::uint32_t>(surface.swapchainSize.height());
    info.layers = 1;
    const VkResult r = functions->vkCreateFramebuffer(device, &info, nullptr, &framebuffers[i]);
    if (r != VK_SUCCESS) qFatal("Failed to create %s framebuffer %d: %d", name, static_cast<int>(i), static_cast<int>(r));
  }
}

void AttachmentPlan::createCompositeDescriptorSets() {
  destroyCompositeSets();
  const std::size_t count = surface.imageCount;
  if (count == 0 || surface.swapchainSize.isEmpty() || !hasDevice()) return;
  // Every family is checked up front because the loop below indexes their views by image number
  // without a test of its own.
  for (const ImageFamily* family : {&sceneColor, &depth, &pick, &normal, &faceIsland})
    if (family->views.size() != count) qFatal("Attachment plan did not produce all composite descriptor image views");
  if (msaa && (msaaDepth.views.size() != count || msaaPick.views.size() != count))
    qFatal("4× attachment plan did not produce composite MSAA image views");

  // The pool is sized exactly: three swapchain images need 3 sets and 15 descriptors. A sixth
  // binding would have to raise the factor here along with the layout and both arrays below.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, static_cast<std::uint32_t>(5 * count)};
  VkDescriptorPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = static_cast<std::uint32_t>(count);
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  VkResult r = functions->vkCreateDescriptorPool(device, &pool, nullptr, &compositePool);
  if (r != VK_SUCCESS) qFatal("Failed to create composite descriptor pool: %d", static_cast<int>(r));
  compositeSets.assign(count, VK_NULL_HANDLE);
  for (std::size_t i = 0; i < count; ++i) {
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = compositePool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &compositeSetLayout;
    r = functions->vkAllocateDescriptorSets(device, &allocate, &compositeSets[i]);
    if (r != VK_SUCCESS) qFatal("Failed to allocate composite descriptor set %d: %d", static_cast<int>(i), static_cast<int>(r));
    const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // The layouts are the ones the images must be in when the composite samples them. The main
    // pass leaves them in attachment layouts, so a transition has to be recorded in between. Depth
    // and pick come from the multisampled targets in the 4x plan, which means the shader has to
    // declare bindings 1 and 3 as multisampled there.
    const VkDescriptorImageInfo images[5] = {
        {compositeSampler, sceneColor.views[i], read},
        {compositeSampler, msaa ? msaaDepth.sampledView(i) : depth.sampledView(i),
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {compositeSampler, normal.views[i], read},
        {compositeSampler, msaa ? msaaPick.views[i] : pick.views[i], read},
        {compositeSampler, faceIsland.views[i], read},
    };
    VkWriteDescriptorSet writes[5]{};
    for (std::uint32_t b = 0; b < 5; ++b) {
      writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[b].dstSet = compositeSets[i];
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      // The pointers need to hold only until vkUpdateDescriptorSets returns, so arrays local to
      // the loop are enough.
      writes[b].pImageInfo = &images[b];
    }
    functions->vkUpdateDescriptorSets(device, 5, writes, 0, nullptr);
  }
}

// The list is emptied even without a device, which keeps stale handles from being destroyed by a
// later call.
void AttachmentPlan::destroyFramebuffers(std::vector<VkFramebuffer>& framebuffers) {
  if (hasDevice())
    for (VkFramebuffer fb : framebuffers)
      if (fb) functions->vkDestroyFramebuffer(device, fb, nullptr);
  framebuffers.clear();
}

// Destroying the pool frees the sets allocated from it, so their handles are simply dropped and
// not freed one by one.
void AttachmentPlan::destroyCompositeSets() {
  compositeSets.clear();
  if (compositePool && hasDevice()) functions->vkDestroyDescriptorPool(device, compositePool, nullptr);
  compositePool = VK_NULL_HANDLE;
}

// The arguments replace the stored device and functions, and the destroy helpers work with them,
// so they must be the ones the objects were made with. The GPU must have finished using these
// objects. Formats, passes and layout survive, so createSwapChainResources() can follow directly.
void AttachmentPlan::releaseSwapChainResources(QVulkanDeviceFunctions* fns, VkDevice dev) {
  functions = fns;
  device = dev;
  destroyCompositeSets();
  destroyFramebuffers(gizmoFramebuffers);
  destroyFramebuffers(compositeFramebuffers);
  destroyFramebuffers(mainFramebuffers);
  for (ImageFamily* family : {&msaaSceneColor, &msaaPick, &msaaDepth, &msaaNormal, &msaaFaceIsland, &sceneColor,
                              &normal, &faceIsland, &pick, &depth})
    destroyFamily(*family);
}

void AttachmentPlan::release(QVulkanDeviceFunctions* fns, VkDevice dev) {
  // Framebuffers and descriptor sets go first, before the render passes and the set layout they
  // were made from.
  releaseSwapChainResources(fns, dev);
  if (hasDevice()) {
    if (compositeSetLayout) functions->vkDestroyDescriptorSetLayout(device, compositeSetLayout, nullptr);
    if (compositeSampler) functions->vkDestroySampler(device, compositeSampler, nullptr);
    if (gizmoRenderPass) functions->vkDestroyRenderPass(device, gizmoRenderPass, nullptr);
    if (compositeRenderPass) functions->vkDestroyRenderPass(device, compositeRenderPass, nullptr);
    for (VkRenderPass pass : mainRenderPasses)
      if (pass) functions->vkDestroyRenderPass(device, pass, nullptr);
  }
  // Clears the array and, further down, the extra handle to the full pass, so neither keeps a
  // destroyed pass and a second release() finds nothing to destroy.
  mainRenderPasses.fill(VK_NULL_HANDLE);
  compositeSetLayout = VK_NULL_HANDLE;
  compositeSampler = VK_NULL_HANDLE;
  gizmoRenderPass = compositeRenderPass = mainRenderPass = VK_NULL_HANDLE;
  surface = ViewportSurface{};
  // From here on the fields return to the values an AttachmentDecision starts with, and
  // kNotPlanned makes createSwapChainResources() refuse to run until create() has been called
  // again.
  state = kNotPlanned;
  sampleCount = 1;
  msaa = depthResolve = false;
  colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  depthFormat = VK_FORMAT_D32_SFLOAT;
  pickFormat = VK_FORMAT_R32_SINT;
  normalFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  faceIslandFormat = VK_FORMAT_R32_SINT;
  createRenderPass2 = nullptr;
  stencilResolveMode = VK_RESOLVE_MODE_NONE;
  finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  // Reset last, because the destroy calls above go through both.
  device = VK_NULL_HANDLE;
  functions = nullptr;
}

} // namespace render
