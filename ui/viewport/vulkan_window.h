#pragma once
// The viewport window: a QVulkanWindow that creates the renderer when Qt asks for one, turns
// mouse input into UiCommands (through its ViewportInputController) and hands right-button
// releases to the owner's context-menu callback. It never applies a command: commands take
// effect in the core's next frame step, which its frame requests trigger. GUI thread only.

#include <functional>
#include <memory>

#include <QPoint>
#include <QVulkanWindow>

#include "core/app/core_interfaces.h"
#include "render/vulkan/attachment_decision.h"
#include "ui/viewport/viewport_input_controller.h"

namespace render {

class VulkanRenderer;

class VulkanWindow : public QVulkanWindow {
public:
  // All four interfaces must outlive the window and be non-null (fatal otherwise).
  VulkanWindow(core::IGpuSessionLifecycle* lifecycle, core::IFrameOrchestrator* orchestrator,
               core::ICommandIngress* ingress, core::RenderLoopPolicy* policy);
  ~VulkanWindow() override;

  // Owned by the QVulkanWindow base.
  QVulkanWindowRenderer* createRenderer() override;
  // Called on every right-button release with the global position; empty until set.
  void setContextMenuCallback(std::function<void(QPoint)> callback) { contextMenuCallback = std::move(callback); }
  [[nodiscard]] ViewportInputController& input() { return *inputController; }
  // The renderer Qt asked for last; Qt deletes it with the window or when it resets the device
  // and asks for a new one. For tests.
  [[nodiscard]] VulkanRenderer* renderer() const { return lastRenderer; }
  // Capabilities the attachment plans of the renderers made from now on take away from the
  // device. For tests and the viewport benchmark; set before the window is shown.
  void setAttachmentPlanTestOverrides(const AttachmentPlanTestOverrides& overrides) { planOverrides = overrides; }

protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

private:
  core::IGpuSessionLifecycle* lifecycle;
  core::IFrameOrchestrator* orchestrator;
  core::RenderLoopPolicy* policy;
  std::unique_ptr<ViewportInputController> inputController;
  std::function<void(QPoint)> contextMenuCallback;
  VulkanRenderer* lastRenderer = nullptr;
  AttachmentPlanTestOverrides planOverrides;
};

} // namespace render
