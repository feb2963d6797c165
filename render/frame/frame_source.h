#pragma once
// What the renderer calls in the application: the frame source that prepares each frame and
// takes its pick result, the GPU session hooks, and the policy that says when to draw next.
// The renderer owns these types; the core implements them. Every call runs on the GUI thread.

#include <vulkan/vulkan_core.h>

#include "render/frame/frame_packet.h"
#include "render/frame/pick_readback.h"
#include "render/gpu/gpu_upload_context.h"

class QVulkanDeviceFunctions;

namespace render {

// When the render loop should draw its next frame.
enum class NextFrame {
  None,  // not until an input, a command's wake or the window system asks for one
  Now,   // at once: the next frame shows or takes something new
  // Soon, at a low rate: only work on other threads is waited for (a load still running), which
  // no frame shows before it finishes. Asking again often finds the moment it becomes Now.
  Paced,
};

class RenderLoopPolicy {
public:
  virtual ~RenderLoopPolicy() = default;
  // Asked after every frame: whether another frame is wanted (commands were queued that no frame
  // has taken yet, a load runs or waits to be taken, or a load was just revealed).
  [[nodiscard]] virtual bool needsAnotherFrame() = 0;
  // The same question with its urgency, asked after every frame and, while the answer is Paced,
  // between frames too. Like needsAnotherFrame it consumes what it reports (queued commands, a
  // reveal), so only one of the two is asked at a time. The default knows no pacing.
  [[nodiscard]] virtual NextFrame nextFrame() { return needsAnotherFrame() ? NextFrame::Now : NextFrame::None; }
};

// The Vulkan device and its function table, handed to the core when the GPU session is lost.
struct GpuTeardownContext {
  VkDevice device = VK_NULL_HANDLE;
  QVulkanDeviceFunctions* functions = nullptr;
};

class IGpuSessionLifecycle {
public:
  virtual ~IGpuSessionLifecycle() = default;
  // After the renderer (re)created its device resources: the grid and axes are uploaded and the
  // camera fitted. False only when those meshes cannot be made.
  [[nodiscard]] virtual bool onGpuReady(const GpuUploadContext& ctx) = 0;
  // After the device went idle, before the renderer destroys its resources: the model, the
  // selection, the queued commands, the load and the export are dropped (running threads are
  // waited for) and the display switches return to their defaults.
  virtual void onGpuLost(const GpuTeardownContext& ctx) = 0;
};

class IFrameOrchestrator {
public:
  virtual ~IFrameOrchestrator() = default;
  // The frame step; the packet stays valid and unchanged until the next call or onGpuLost.
  [[nodiscard]] virtual const FramePacket& prepareFrame(const GpuUploadContext& ctx) = 0;
  virtual void setViewportSize(int width, int height) = 0;
  // The pixel to read back after this frame's main pass.
  [[nodiscard]] virtual PickRequest takePickRequest() = 0;
  // After presenting and reading the pick pixel back: resolves hover, pivot and click selection.
  virtual void finishFrame() = 0;
  // The renderer's read-back; may be null.
  virtual void setPickReadback(IPickReadback* readback) = 0;
};

} // namespace render
