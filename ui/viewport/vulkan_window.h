#pragma once
// The viewport window: a QVulkanWindow that creates the renderer when Qt asks for one, turns
// mouse input into UiCommands (through its ViewportInputController) and hands right-button
// releases to the owner's context-menu callback. It never applies a command: commands take
// effect in the core's next frame step, which its frame requests trigger. GUI thread only.
//
// It also watches for a window surface lost for good (its X window destroyed by another client,
// the display gone). Qt acquires the swapchain image itself and, when that fails with anything but
// an out-of-date swapchain, only warns and asks for the next frame, without end. So every update
// request that Qt handles with a swapchain in place but without starting a frame counts as a
// missed frame (one that comes while a frame is drawn is not: the renderer keeps it for that
// frame's end); from the third in a row on the surface is asked whether it is lost
// (VK_ERROR_SURFACE_LOST_KHR), and an exposed window that misses kMissedFramesLimit frames in a
// row counts as lost too. A lost window draws no more and tells the owner's surface-lost
// callback once. A minimised window (no size), a resize (Qt rebuilds the swapchain and the next
// frame starts) and a closed window (no swapchain) never count.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QPoint>
#include <QVulkanWindow>

#include "core/app/core_interfaces.h"
#include "render/vulkan/attachment_decision.h"
#include "ui/viewport/viewport_input_controller.h"

namespace render {
class VulkanRenderer;
}

namespace ui {

class VulkanWindow : public QVulkanWindow {
public:
  // All four interfaces must outlive the window and be non-null (fatal otherwise).
  VulkanWindow(render::IGpuSessionLifecycle* lifecycle, render::IFrameOrchestrator* orchestrator,
               core::ICommandIngress* ingress, render::RenderLoopPolicy* policy);
  ~VulkanWindow() override;

  // Owned by the QVulkanWindow base.
  QVulkanWindowRenderer* createRenderer() override;
  // Called on every right-button release with the global position; empty until set.
  void setContextMenuCallback(std::function<void(QPoint)> callback) { contextMenuCallback = std::move(callback); }
  // Called on Tab (forward true) and Shift+Tab (false) without Ctrl or Alt: an embedded window
  // keeps those keys, so the owner moves the keyboard focus on to the widget before or after the
  // viewport in its tab order. Empty until set, and then the keys do nothing.
  void setFocusLeaveCallback(std::function<void(bool forward)> callback) { focusLeaveCallback = std::move(callback); }
  // Called once when the window surface is lost for good, with what happened ("the viewport's
  // window surface is lost (VK_ERROR_SURFACE_LOST_KHR)" and the like); the window has stopped
  // drawing by then. Empty until set.
  void setSurfaceLostCallback(std::function<void(const std::string&)> callback) {
    surfaceLostCallback = std::move(callback);
  }
  [[nodiscard]] bool surfaceLost() const { return lost; }
  [[nodiscard]] ViewportInputController& input() { return *inputController; }
  // The renderer Qt asked for last; Qt deletes it with the window or when it resets the device
  // and asks for a new one. For tests.
  [[nodiscard]] render::VulkanRenderer* renderer() const { return lastRenderer; }
  // Capabilities the attachment plans of the renderers made from now on take away from the
  // device. For tests and the viewport benchmark; set before the window is shown.
  void setAttachmentPlanTestOverrides(const render::AttachmentPlanTestOverrides& overrides) { planOverrides = overrides; }

protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  // After Qt has handled an update request: counts a frame it could not start and decides
  // whether the surface is lost. `renderer` and `framesBefore` are taken before the request.
  void watchSurface(const render::VulkanRenderer* renderer, std::uint64_t framesBefore);
  // The surface's own answer, through vkGetPhysicalDeviceSurfaceCapabilitiesKHR.
  [[nodiscard]] bool surfaceReportsLost();
  void loseSurface(const std::string& what);

  render::IGpuSessionLifecycle* lifecycle;
  render::IFrameOrchestrator* orchestrator;
  render::RenderLoopPolicy* policy;
  std::unique_ptr<ViewportInputController> inputController;
  std::function<void(QPoint)> contextMenuCallback;
  std::function<void(bool)> focusLeaveCallback;
  render::VulkanRenderer* lastRenderer = nullptr;
  render::AttachmentPlanTestOverrides planOverrides;
  std::function<void(const std::string&)> surfaceLostCallback;
  int missedFrames = 0; // update requests in a row that started no frame
  bool lost = false;
};

} // namespace ui
