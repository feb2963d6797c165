#pragma once
// The renderer's per-session GPU resources other than pipelines: the attachment plan, the frame
// descriptor resources and the recorder of everything after the main pass (pick copy, barriers,
// edge composite into the swapchain image, gizmo overlay). GUI thread only.

#include <memory>

#include <QSize>
#include <vulkan/vulkan_core.h>

#include "render/frame/frame_packet.h"
#include "render/frame/pick_readback.h"
#include "render/vulkan/attachment_plan.h"
#include "render/vulkan/frame_descriptor_resources.h"

class QVulkanDeviceFunctions;
class QVulkanWindow;

namespace render {

class VulkanPickReadback;

// Clear colour of the scene colour and of the composite target for a background choice:
// 0 white, 1 black, anything else the grey (0.08, 0.09, 0.12).
[[nodiscard]] VkClearColorValue backgroundClearColour(int background);

struct PostMainPassInputs {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  int imageIndex = 0;
  VulkanPickReadback* pickReadback = nullptr; // may be null: no pick copy
  PickRequest pick;
  VkDescriptorSet mainSet = VK_NULL_HANDLE; // the frame slot's main set
  VkPipeline compositePipeline = VK_NULL_HANDLE; // with the packet's edges on
  VkPipeline sceneCopyPipeline = VK_NULL_HANDLE; // with them off; same layout
  VkPipelineLayout compositeLayout = VK_NULL_HANDLE;
  VkPipeline gizmoPipeline = VK_NULL_HANDLE;
  VkPipelineLayout gizmoLayout = VK_NULL_HANDLE;
  VkImage swapchainImage = VK_NULL_HANDLE;
  const FramePacket* packet = nullptr;
  QSize swapchainSize;
  QVulkanDeviceFunctions* functions = nullptr;
};

class ViewportPassRecorder {
public:
  void attach(AttachmentPlan* attached) { plan = attached; }
  void detach() { plan = nullptr; }
  // Records, after the main render pass has ended: the pick copy (when requested and a readback
  // is given), the barriers that make the targets readable, the edge composite (the scene copy
  // when the packet's edges are off) and, when the packet's gizmo is visible, the gizmo pass.
  // The main pass must have been the one for the packet's edges and this pick. Returns whether a
  // pick copy was recorded.
  bool recordPostMainPasses(const PostMainPassInputs& in);
  void recordCompositeBarriers(VkCommandBuffer commandBuffer, int imageIndex, bool pickCopied,
                               QVulkanDeviceFunctions* functions);

private:
  AttachmentPlan* plan = nullptr;
};

class VulkanFrameResources {
public:
  VulkanFrameResources() = default;
  VulkanFrameResources(const VulkanFrameResources&) = delete;
  VulkanFrameResources& operator=(const VulkanFrameResources&) = delete;

  void initialize(QVulkanWindow* window, QVulkanDeviceFunctions* functions);
  // Capabilities the plans made from now on take away from the device (tests).
  void setAttachmentPlanTestOverrides(const AttachmentPlanTestOverrides& overrides) { planOverrides = overrides; }
  [[nodiscard]] static ViewportSurface describeSurface(QVulkanWindow* window, QVulkanDeviceFunctions* functions);
  void createSwapChainResources();
  void releaseSwapChainResources();
  void release();

  [[nodiscard]] VkRenderPass renderPass() const { return plan ? plan->mainRenderPass : VK_NULL_HANDLE; }
  // The main pass that keeps only what the frame's outlines and pick copy read.
  [[nodiscard]] VkRenderPass renderPassFor(bool edges, bool pick) const {
    return plan ? plan->mainRenderPassFor(edges, pick) : VK_NULL_HANDLE;
  }
  [[nodiscard]] VkFramebuffer framebuffer(int imageIndex) const {
    return plan ? plan->mainFramebuffer(imageIndex) : VK_NULL_HANDLE;
  }
  [[nodiscard]] VkRenderPass compositeRenderPass() const { return plan ? plan->compositeRenderPass : VK_NULL_HANDLE; }
  [[nodiscard]] VkRenderPass gizmoRenderPass() const { return plan ? plan->gizmoRenderPass : VK_NULL_HANDLE; }
  [[nodiscard]] VkDescriptorSetLayout compositeSetLayout() const {
    return plan ? plan->compositeSetLayout : VK_NULL_HANDLE;
  }
  [[nodiscard]] int sampleCount() const { return plan ? plan->sampleCount : 1; }
  [[nodiscard]] VkDescriptorSet descriptorSet(int frameSlot) const {
    return descriptors ? descriptors->set(frameSlot) : VK_NULL_HANDLE;
  }
  [[nodiscard]] VkDescriptorSetLayout descriptorSetLayout() const {
    return descriptors ? descriptors->layout() : VK_NULL_HANDLE;
  }
  [[nodiscard]] const AttachmentPlan* attachmentPlan() const { return plan.get(); }
  [[nodiscard]] const FrameDescriptorResources* frameDescriptors() const { return descriptors.get(); }

  void updateFrameBuffers(const FramePacket& packet, int frameSlot);
  void unmapUniformBuffer(int frameSlot);
  bool recordPostMainPasses(const PostMainPassInputs& in);

private:
  [[nodiscard]] VkDevice device() const;

  QVulkanWindow* window = nullptr;
  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  std::unique_ptr<AttachmentPlan> plan;
  std::unique_ptr<FrameDescriptorResources> descriptors;
  std::unique_ptr<ViewportPassRecorder> recorder;
  AttachmentPlanTestOverrides planOverrides;
};

} // namespace render
