#pragma once
// The viewport's QVulkanWindowRenderer: the frame loop and the GPU session. Qt's QVulkanWindow
// creates it (through the viewport window's createRenderer), owns it and calls it on the GUI
// thread. It knows the window only as a QVulkanWindow, so it serves any such window.
// It is the only place where the viewport meets the application core, through three narrow
// interfaces: the GPU session lifecycle, the frame orchestrator and the render-loop policy.
//
// Device resources (frame resources, pipelines, pick readback, transfer command pool) live from
// initResources to releaseResources; swapchain-sized ones from initSwapChainResources to
// releaseSwapChainResources. Frames are drawn on demand: the renderer requests the next frame
// only after initResources, when the policy asks for one after a frame, and after a frame during
// which an update request came. A Paced answer (a
// load running on its own thread) starts a pacing timer instead: the policy is asked again every
// few milliseconds, and a frame is drawn when it answers Now or when the paced interval has
// passed since the last frame. On a CPU rasteriser, back-to-back frames would otherwise take
// every core from the load they are waiting for.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include <QElapsedTimer>
#include <QTimer>
#include <QVulkanWindow>

#include "render/frame/frame_source.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/vulkan/viewport_pipelines.h"
#include "render/vulkan/vulkan_frame_resources.h"
#include "render/vulkan/vulkan_pick_readback.h"

namespace render {

// The swapchain image each frame slot presented last (at most three slots in a QVulkanWindow).
class FrameImageTracker {
public:
  void reset() { lastImage.fill(-1); }
  void record(int frameSlot, int imageIndex) {
    if (frameSlot >= 0 && frameSlot < 3) lastImage[static_cast<std::size_t>(frameSlot)] = imageIndex;
  }
  // This slot presented a different image before.
  [[nodiscard]] bool needsPresentSync(int frameSlot, int imageIndex) const {
    if (frameSlot < 0 || frameSlot >= 3) return false;
    const int last = lastImage[static_cast<std::size_t>(frameSlot)];
    return last >= 0 && last != imageIndex;
  }

private:
  std::array<int, 3> lastImage{-1, -1, -1};
};

class VulkanRenderer final : public QVulkanWindowRenderer {
public:
  // Every pointer must be non-null (fatal otherwise); none is owned.
  VulkanRenderer(QVulkanWindow* window, IGpuSessionLifecycle* lifecycle, IFrameOrchestrator* orchestrator,
                 RenderLoopPolicy* policy);
  ~VulkanRenderer() override;

  void initResources() override;
  void initSwapChainResources() override;
  void releaseSwapChainResources() override;
  void releaseResources() override;
  void startNextFrame() override;

  // The longest gap between two frames while the policy answers Paced; one second unless set
  // (often enough for the load's throttled progress line, which a frame step writes). For tests,
  // which make it long enough that only a Now answer draws, or zero.
  void setPacedFrameInterval(std::chrono::milliseconds interval) { pacedFrameInterval = interval; }

  // For tests: capabilities the attachment plans of the sessions that start from now on take
  // away from the device.
  void setAttachmentPlanTestOverrides(const AttachmentPlanTestOverrides& overrides) {
    frameResources.setAttachmentPlanTestOverrides(overrides);
  }

  // For the window's update requests: true, and the request is kept for the end of the frame,
  // while this renderer draws one. Only a frame step that pumps events (a load's reveal) lets a
  // request in then, and Qt, which starts no frame inside another, would drop it.
  [[nodiscard]] bool deferUpdateRequest();

  // How many frames Qt has started (calls of startNextFrame, drawn or not). The viewport window
  // compares it around an update request to tell a frame Qt could not begin.
  [[nodiscard]] std::uint64_t framesStarted() const { return startedFrames; }

  // For tests: the plan in use (null outside a GPU session).
  [[nodiscard]] const AttachmentPlan* attachmentPlan() const { return frameResources.attachmentPlan(); }
  [[nodiscard]] const FrameDescriptorResources* frameDescriptors() const { return frameResources.frameDescriptors(); }

private:
  [[nodiscard]] GpuUploadContext uploadContext() const;
  // The main pass for the packet's edges and whether this frame copies a pick texel.
  void recordMainPass(const FramePacket& packet, bool pickCopy, VkCommandBuffer cb, int frameSlot,
                      int imageIndex, QSize size);
  // Acts on the policy's answer after a frame: requests the next one, starts the pacing timer or
  // stops it.
  void scheduleNextFrame(NextFrame next);
  void onPacingTick();

  QVulkanWindow* window;
  QVulkanDeviceFunctions* deviceFunctions = nullptr;
  IGpuSessionLifecycle* lifecycle;
  IFrameOrchestrator* orchestrator;
  RenderLoopPolicy* policy;
  VulkanFrameResources frameResources;
  ViewportPipelines pipelines;
  FrameImageTracker imageTracker;
  std::unique_ptr<VulkanPickReadback> pickReadback;
  VkCommandPool transferCommandPool = VK_NULL_HANDLE;
  QTimer pacingTimer;           // runs only while the policy's last answer was Paced
  QElapsedTimer sinceLastFrame; // from the end of the last frame drawn
  std::chrono::milliseconds pacedFrameInterval{1000};
  bool inFrame = false; // from the frame step to the end of startNextFrame
  bool updateRequestedInFrame = false; // an update request came while inFrame
  std::uint64_t startedFrames = 0;
};

} // namespace render
