#pragma once
// The viewport's render targets and render passes. Once per GPU session the plan chooses the
// formats of its five targets (scene colour, pick id, depth, normal, face island), decides
// between a 4x multisampled main pass that resolves into single-sampled targets and a
// single-sampled fallback, and makes the main render pass (in variants that leave out the
// targets a frame does not read), the edge-composite and gizmo render passes, the composite
// sampler and the composite descriptor set layout. For every swapchain it makes, per
// swapchain image, the targets, the main framebuffer, the composite and gizmo framebuffers on the
// swapchain image view and one composite descriptor set.
//
// The formats and the MSAA decision are decideAttachmentPlan's (attachment_decision.h), taken
// from the answers of the surface's device; this file makes the Vulkan objects they call for.
//
// Every Vulkan failure stops the program through Qt's fatal log with a text naming the step and
// ending with the VkResult. A device that lacks a capability every plan needs (independentBlend,
// a usable format for a target) stops it at create() with a message naming what is missing.
// GUI thread only.

#include <array>
#include <cstdint>
#include <vector>

#include <QSize>
#include <vulkan/vulkan_core.h>

#include "render/vulkan/attachment_decision.h"

class QVulkanDeviceFunctions;
class QVulkanFunctions;

namespace render {

// What the plan needs to know of the Vulkan window.
struct ViewportSurface {
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  QVulkanFunctions* instanceFunctions = nullptr;
  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  QSize swapchainSize;                 // invalid (empty) when there is no swapchain
  std::uint32_t imageCount = 0;        // swapchain images
  VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;  // UNDEFINED lets the plan choose
  VkFormat pickFormat = VK_FORMAT_R32_SINT;    // pick and face-island targets
  VkFormat normalFormat = VK_FORMAT_UNDEFINED; // UNDEFINED lets the plan choose
  std::vector<VkImage> swapchainImages;
  std::vector<VkImageView> swapchainImageViews;
  VkImageLayout finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
};

// One target per swapchain image, three parallel lists. `sampledViews` is filled only for a
// depth format with stencil, whose sampled view must show the depth aspect alone.
struct ImageFamily {
  std::vector<VkImage> images;
  std::vector<VkDeviceMemory> memories;
  std::vector<VkImageView> views;
  std::vector<VkImageView> sampledViews;

  [[nodiscard]] VkImageView sampledView(std::size_t i) const {
    return i < sampledViews.size() ? sampledViews[i] : views[i];
  }
};

class AttachmentPlan {
public:
  static constexpr std::int32_t kPlannedMsaa = AttachmentDecision::kPlannedMsaa;
  static constexpr std::int32_t kPlannedSingleSampled = AttachmentDecision::kPlannedSingleSampled;
  static constexpr std::int32_t kNotPlanned = AttachmentDecision::kNotPlanned;

  AttachmentPlan() = default;
  AttachmentPlan(const AttachmentPlan&) = delete;
  AttachmentPlan& operator=(const AttachmentPlan&) = delete;
  // Frees the lists only; release() destroys the Vulkan objects before.
  ~AttachmentPlan() = default;

  // Formats, MSAA decision, render passes, sampler and composite set layout. Releases what an
  // earlier create() made first. `overrides` take capabilities away from the device (tests).
  void create(const ViewportSurface& surface, const AttachmentPlanTestOverrides& overrides = {});
  // Every per-image target, framebuffer and composite set for the surface's swapchain; destroys
  // the previous ones first. An empty swapchain size leaves everything empty. Fatal on a plan
  // that was never created.
  void createSwapChainResources(const ViewportSurface& surface);
  // Without a device or function table only the lists are emptied.
  void releaseSwapChainResources(QVulkanDeviceFunctions* functions, VkDevice device);
  // Everything, then back to the defaults (state kNotPlanned).
  void release(QVulkanDeviceFunctions* functions, VkDevice device);

  // By swapchain image index; null when the index is out of range.
  [[nodiscard]] VkDescriptorSet compositeDescriptorSet(int i) const { return at(compositeSets, i); }
  [[nodiscard]] VkFramebuffer compositeFramebuffer(int i) const { return at(compositeFramebuffers, i); }
  [[nodiscard]] VkFramebuffer gizmoFramebuffer(int i) const { return at(gizmoFramebuffers, i); }
  [[nodiscard]] VkFramebuffer mainFramebuffer(int i) const { return at(mainFramebuffers, i); }
  [[nodiscard]] VkImage depthImage(int i) const { return at(depth.images, i); }
  [[nodiscard]] VkImage pickImage(int i) const { return at(pick.images, i); }
  [[nodiscard]] bool depthHasStencil() const;
  // The main pass for a frame that draws outlines (`edges`) or copies a pick texel (`pick`), or
  // neither: it clears and resolves only the targets those readers need, and is compatible with
  // `mainRenderPass`, which keeps every target and which framebuffers and pipelines are made
  // with. `mainRenderPass` before create().
  [[nodiscard]] VkRenderPass mainRenderPassFor(bool edges, bool pick) const;

  ViewportSurface surface;
  std::int32_t state = kNotPlanned;
  std::int32_t sampleCount = 1;
  bool msaa = false;
  bool depthResolve = false; // always equal to msaa
  VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;
  VkFormat pickFormat = VK_FORMAT_R32_SINT;
  VkFormat normalFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  VkFormat faceIslandFormat = VK_FORMAT_R32_SINT;
  PFN_vkCreateRenderPass2 createRenderPass2 = nullptr; // only in the 4x plan
  VkResolveModeFlagBits stencilResolveMode = VK_RESOLVE_MODE_NONE;
  VkRenderPass mainRenderPass = VK_NULL_HANDLE; // the variant for edges and pick
  VkRenderPass compositeRenderPass = VK_NULL_HANDLE;
  VkRenderPass gizmoRenderPass = VK_NULL_HANDLE;
  VkImageLayout finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  ImageFamily sceneColor, depth, pick, normal, faceIsland;
  ImageFamily msaaSceneColor, msaaDepth, msaaPick, msaaNormal, msaaFaceIsland;
  std::vector<VkFramebuffer> mainFramebuffers, compositeFramebuffers, gizmoFramebuffers;
  VkDescriptorSetLayout compositeSetLayout = VK_NULL_HANDLE;
  VkDescriptorPool compositePool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> compositeSets;
  VkSampler compositeSampler = VK_NULL_HANDLE;

private:
  template <class T>
  static T at(const std::vector<T>& list, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)] : T{};
  }
  static constexpr int kMainPassEdges = 1;
  static constexpr int kMainPassPick = 2;
  static constexpr int kMainPassVariants = 4;
  void createMainRenderPasses();
  [[nodiscard]] VkRenderPass createMainRenderPass(bool edges, bool pick) const;
  void createPresentRenderPasses();
  void createCompositeLayout();
  void createFamily(ImageFamily& family, VkFormat format, VkSampleCountFlagBits samples, VkImageUsageFlags usage,
                    VkImageAspectFlags aspect, const char* const texts[4], const char* name);
  void destroyFamily(ImageFamily& family);
  void createMsaaTargets();
  void createMainFramebuffers();
  void createPresentFramebuffers(std::vector<VkFramebuffer>& framebuffers, VkRenderPass pass, const char* name);
  void createCompositeDescriptorSets();
  void destroyFramebuffers(std::vector<VkFramebuffer>& framebuffers);
  void destroyCompositeSets();
  [[nodiscard]] bool hasDevice() const { return device != VK_NULL_HANDLE && functions != nullptr; }

  std::array<VkRenderPass, kMainPassVariants> mainRenderPasses{}; // by kMainPassEdges | kMainPassPick
  VkDevice device = VK_NULL_HANDLE; // of `surface`, or what release() was given
  QVulkanDeviceFunctions* functions = nullptr;
};

} // namespace render
