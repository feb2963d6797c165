/*
 * Keeps the attachment plan, the descriptor resources and the recorder alive from initialize() to
 * release(), and records the passes that turn the main pass's targets into the finished swapchain
 * image. VulkanFrameResources mostly forwards to these three parts; the recorder borrows the plan
 * through a raw pointer. After the main pass the order is fixed: optional pick copy, barriers,
 * composite, then the gizmo when it is visible. Whether the pick copy was really recorded decides
 * which old layouts the barriers name, so that result has to travel from one step to the next.
 * Swapchain resources are made and released separately, while the plan object stays.
 */
#include "render/vulkan/vulkan_frame_resources.h"

#include <QVulkanDeviceFunctions>
#include <QVulkanInstance>
#include <QVulkanWindow>

#include "render/vulkan/viewport_pipelines.h"
#include "render/vulkan/vulkan_pick_readback.h"

namespace render {

VkClearColorValue backgroundClearColour(int background) {
  VkClearColorValue value{};
  if (background == 0) {
    value.float32[0] = value.float32[1] = value.float32[2] = 1.0f;
  } else if (background == 1) {
    value.float32[0] = value.float32[1] = value.float32[2] = 0.0f;
  } else {
    value.float32[0] = 0.08f;
    value.float32[1] = 0.09f;
    value.float32[2] = 0.12f;
  }
  // The branches set only the three colour channels; alpha is one for each background.
  value.float32[3] = 1.0f;
  return value;
}

// The device is asked of the window on each call and not stored, so release() has to keep `window`
// set until the parts that need the device are gone.
VkDevice VulkanFrameResources::device() const { return window ? window->device() : VK_NULL_HANDLE; }

void VulkanFrameResources::initialize(QVulkanWindow* newWindow, QVulkanDeviceFunctions* functions) {
  // Must come before the assignments below, because release() clears `window` and
  // `deviceFunctions`. It also frees what an earlier initialize() made, through that earlier
  // window's device.
  release();
  window = newWindow;
  deviceFunctions = functions;
  plan = std::make_unique<AttachmentPlan>();
  // release() leaves `planOverrides` alone, so overrides set before any earlier initialize() still
  // apply here.
  plan->create(describeSurface(window, functions), planOverrides);
  descriptors = std::make_unique<FrameDescriptorResources>();
  // Sized by concurrent frames, not by swapchain images. The two counts can differ, so a frameSlot
  // and an imageIndex must not be exchanged.
  descriptors->create(functions, window->device(), window->physicalDevice(), window->vulkanInstance()->functions(),
                      window->concurrentFrameCount());
  recorder = std::make_unique<ViewportPassRecorder>();
  recorder->attach(plan.get());
}

// A snapshot of the window's current state. The image handles, views, size and count belong to one
// swapchain, so the description is taken again whenever swapchain resources are made.
ViewportSurface VulkanFrameResources::describeSurface(QVulkanWindow* window, QVulkanDeviceFunctions* functions) {
  ViewportSurface s;
  s.device = window->device();
  s.physicalDevice = window->physicalDevice();
  s.instanceFunctions = window->vulkanInstance()->functions();
  s.deviceFunctions = functions;
  s.swapchainSize = window->swapChainImageSize();
  const int count = window->swapChainImageCount();
  // Clamped before the unsigned conversion: a count of -1 would otherwise become 4294967295, while
  // the loop below would add no images at all.
  s.imageCount = static_cast<std::uint32_t>(count > 0 ? count : 0);
  s.colorFormat = window->colorFormat();
  // One signed 32-bit integer per pixel, the type into which VulkanPickReadback::readBack copies
  // the texel.
  s.pickFormat = VK_FORMAT_R32_SINT;
  for (int i = 0; i < count; ++i) {
    s.swapchainImages.push_back(window->swapChainImage(i));
    s.swapchainImageViews.push_back(window->swapChainImageView(i));
  }
  // The window presents these images, and Vulkan requires this layout for presenting.
  s.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  return s;
}

void VulkanFrameResources::createSwapChainResources() {
  if (plan) plan->createSwapChainResources(describeSurface(window, deviceFunctions));
}

// The plan object itself stays, so createSwapChainResources() can follow for the next swapchain
// without another initialize().
void VulkanFrameResources::releaseSwapChainResources() {
  if (plan) plan->releaseSwapChainResources(deviceFunctions, device());
}

// Tears down in dependency order: the recorder goes first because it points into the plan, and
// `window` is cleared last because device() reads it for both destroy calls. A second call finds
// only null pointers and changes nothing.
void VulkanFrameResources::release() {
  if (recorder) recorder->detach();
  recorder.reset();
  if (descriptors) descriptors->destroy(deviceFunctions, device());
  descriptors.reset();
  if (plan) plan->release(deviceFunctions, device());
  plan.reset();
  window = nullptr;
  deviceFunctions = nullptr;
}

void VulkanFrameResources::updateFrameBuffers(const FramePacket& packet, int frameSlot) {
  if (descriptors) descriptors->update(packet, frameSlot, deviceFunctions, device());
}

void VulkanFrameResources::unmapUniformBuffer(int frameSlot) {
  if (descriptors) descriptors->unmapUniformBuffer(frameSlot, deviceFunctions, device());
}

bool VulkanFrameResources::recordPostMainPasses(const PostMainPassInputs& in) {
  // Unlike the forwarding methods above, which do nothing without their part, a call before
  // initialize() or after release() ends the program here.
  if (!recorder) qFatal("VulkanFrameResources requires initialized post-main pass recorder");
  return recorder->recordPostMainPasses(in);
}

// Must be called outside a render pass, since Vulkan allows neither the image copy nor the render
// pass begins inside one. `in.packet` and `in.functions` must be set, and `imageIndex` must be the
// image the main pass has just drawn.
bool ViewportPassRecorder::recordPostMainPasses(const PostMainPassInputs& in) {
  if (!plan) qFatal("ViewportPassRecorder requires initialized frame attachments");
  QVulkanDeviceFunctions* df = in.functions;
  const int i = in.imageIndex;
  bool copied = false;
  if (in.pick.requested && in.pickReadback)
    copied = in.pickReadback->recordCopy(i, in.commandBuffer, plan->pickImage(i), plan->depthImage(i), in.pick,
                                         in.swapchainSize, plan->depthHasStencil());
  // Takes `copied` and not `in.pick.requested`: a requested pick outside the image records nothing
  // and leaves the targets in their attachment layouts, so barriers built from the request would
  // name the wrong old layout.
  recordCompositeBarriers(in.commandBuffer, i, copied, df);

  const VkRect2D area{{0, 0},
                      {static_cast<std::uint32_t>(in.swapchainSize.width()),
                       static_cast<std::uint32_t>(in.swapchainSize.height())}};
  // Filled once for both passes; the gizmo pass below replaces only the render pass and the
  // framebuffer and keeps the full-image area.
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = plan->compositeRenderPass;
  begin.framebuffer = plan->compositeFramebuffer(i);
  begin.renderArea = area;
  df->vkCmdBeginRenderPass(in.commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
  const bool edges = in.packet->showEdges;
  df->vkCmdBindPipeline(in.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                        edges ? in.compositePipeline : in.sceneCopyPipeline);
  // Set 0 goes by swapchain image and set 1 by frame slot. Both pipelines use compositeLayout, so
  // one bind serves whichever was chosen.
  const VkDescriptorSet sets[2] = {plan->compositeDescriptorSet(i), in.mainSet};
  df->vkCmdBindDescriptorSets(in.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, in.compositeLayout, 0, 2, sets, 0,
                              nullptr);
  // The scene copy reads the scene colour alone, so it needs no edge strength.
  if (edges) {
    const CompositeConstants constants{0.7f};
    df->vkCmdPushConstants(in.commandBuffer, in.compositeLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof constants,
                           &constants);
  }
  // No vertex buffer is bound here: the three vertices form one triangle that the vertex shader
  // has to place from the vertex index.
  df->vkCmdDraw(in.commandBuffer, 3, 1, 0, 0);
  df->vkCmdEndRenderPass(in.commandBuffer);

  const PivotGizmo& gizmo = in.packet->gizmo;
  // With the gizmo hidden no further transition is recorded, and the image stays in the layout the
  // composite pass left.
  if (gizmo.visible) {
    // The composite pass wrote the image and left it in finalLayout; the gizmo pass loads it.
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.oldLayout = plan->finalLayout;
    barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = in.swapchainImage;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Source and destination are the same stage on purpose: the composite's colour writes must be
    // finished and visible before the gizmo pass loads and blends over them.
    df->vkCmdPipelineBarrier(in.commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    begin.renderPass = plan->gizmoRenderPass;
    begin.framebuffer = plan->gizmoFramebuffer(i);
    df->vkCmdBeginRenderPass(in.commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    df->vkCmdBindPipeline(in.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, in.gizmoPipeline);
    const std::array<float, 2>* tips[3] = {&gizmo.xTipNdc, &gizmo.yTipNdc, &gizmo.zTipNdc};
    // The axis number picks both the colour channel and the tip, so `tips` must stay in x, y, z
    // order. For axis 1 the colour is (0, 1, 0, 1), green, and the tip is yTipNdc.
    for (int axis = 0; axis < 3; ++axis) {
      GizmoConstants c{};
      c.colour[axis] = 1.0f;
      c.colour[3] = 1.0f;
      c.origin[0] = gizmo.originNdc[0];
      c.origin[1] = gizmo.originNdc[1];
      c.tip[0] = (*tips[axis])[0];
      c.tip[1] = (*tips[axis])[1];
      c.halfWidth = gizmo.halfWidth;
      // Vulkan requires the stage flags to cover each stage whose push constant range in
      // gizmoLayout overlaps these 40 bytes.
      df->vkCmdPushConstants(in.commandBuffer, in.gizmoLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                             0, sizeof c, &c);
      // Push constants are captured per draw, so the three axes can share one command buffer
      // without any buffer update between them.
      df->vkCmdDraw(in.commandBuffer, 6, 1, 0, 0);
    }
    df->vkCmdEndRenderPass(in.commandBuffer);
  }
  return copied;
}

// Makes the targets readable by the fragment shader. `pickCopied` must tell the truth: after a
// copy, depth and pick are in the transfer source layout, otherwise still in their attachment
// layouts. Needs an attached plan and a valid image index.
void ViewportPassRecorder::recordCompositeBarriers(VkCommandBuffer cb, int i, bool pickCopied,
                                                   QVulkanDeviceFunctions* df) {
  const auto index = static_cast<std::size_t>(i);
  // A layout transition of a combined depth-stencil image has to name both aspects, even though
  // only depth is of interest.
  const VkImageAspectFlags depthAspects = plan->depthHasStencil()
                                              ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                              : VK_IMAGE_ASPECT_DEPTH_BIT;
  auto barrierFor = [](VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                       VkImageAspectFlags aspect) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    return b;
  };
  // The destination stage is fixed to the fragment shader, which matches the shader-read access
  // that barrierFor puts in each barrier.
  auto record = [&](VkPipelineStageFlags srcStage, const VkImageMemoryBarrier* barriers, std::uint32_t count) {
    df->vkCmdPipelineBarrier(cb, srcStage, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, count,
                             barriers);
  };
  const VkImageLayout colorAttachment = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  const VkImageLayout shaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  const VkImageLayout depthAttachment = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  const VkImageLayout depthRead = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  const VkImageLayout transferSrc = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // Single-sampled depth is written by the fragment tests (1x) or by the depth resolve (4x),
  // which runs in the colour-output stage with colour-attachment access.
  const VkPipelineStageFlags depthWriters = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  const VkAccessFlags depthWrites = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;

  // The pick copy does not touch these three, so their old layout is fixed. They are moved for
  // frames without outlines too, as this method is not told about edges; the main pass has to
  // leave them in the attachment layout either way.
  const VkImageMemoryBarrier colours[3] = {
      barrierFor(plan->sceneColor.images[index], colorAttachment, shaderRead, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                 VK_IMAGE_ASPECT_COLOR_BIT),
      barrierFor(plan->normal.images[index], colorAttachment, shaderRead, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                 VK_IMAGE_ASPECT_COLOR_BIT),
      barrierFor(plan->faceIsland.images[index], colorAttachment, shaderRead, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                 VK_IMAGE_ASPECT_COLOR_BIT)};
  record(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, colours, 3);

  // After a copy, recordCopy's own barrier has already made the depth writes available, so this
  // one only waits for the transfer read and changes the layout.
  VkImageMemoryBarrier b = pickCopied
                               ? barrierFor(plan->depth.images[index], transferSrc, depthRead,
                                            VK_ACCESS_TRANSFER_READ_BIT, depthAspects)
                               : barrierFor(plan->depth.images[index], depthAttachment, depthRead, depthWrites,
                                            depthAspects);
  record(pickCopied ? static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT) : depthWriters, &b, 1);

  // The same choice for pick, in a call of its own because without a copy its source stage differs
  // from that of depth.
  b = pickCopied ? barrierFor(plan->pick.images[index], transferSrc, shaderRead, VK_ACCESS_TRANSFER_READ_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT)
                 : barrierFor(plan->pick.images[index], colorAttachment, shaderRead,
                              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
  record(pickCopied ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, &b, 1);

  // The copy reads single-sampled images only, so `pickCopied` plays no part for the multisampled
  // ones. The size tests skip the barrier when the plan holds no such image for this index.
  if (plan->msaa && index < plan->msaaDepth.images.size()) {
    // The multisampled depth is also read by the depth resolve in the colour-output stage.
    b = barrierFor(plan->msaaDepth.images[index], depthAttachment, depthRead, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                   depthAspects);
    record(VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
           &b, 1);
  }
  if (plan->msaa && index < plan->msaaPick.images.size()) {
    b = barrierFor(plan->msaaPick.images[index], colorAttachment, shaderRead, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT);
    record(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, &b, 1);
  }
}

} // namespace render
