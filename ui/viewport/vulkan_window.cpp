#include "ui/viewport/vulkan_window.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "render/vulkan/vulkan_renderer.h"

namespace render {

VulkanWindow::VulkanWindow(core::IGpuSessionLifecycle* lifecycle, core::IFrameOrchestrator* orchestrator,
                           core::ICommandIngress* ingress, core::RenderLoopPolicy* policy)
    : QVulkanWindow(nullptr), lifecycle(lifecycle), orchestrator(orchestrator), policy(policy) {
  if (!lifecycle || !orchestrator || !policy)
    qFatal("VulkanWindow requires session lifecycle, frame orchestrator, and render loop policy");
  if (!ingress) qFatal("VulkanWindow requires a command ingress");
  inputController = std::make_unique<ViewportInputController>(this, ingress);
  setFlags(QVulkanWindow::PersistentResources);
  setPreferredColorFormats({VK_FORMAT_B8G8R8A8_UNORM});
}

VulkanWindow::~VulkanWindow() {
  // Qt's window base would destroy the surface before its swapchain; destroying the platform
  // window here lets QVulkanWindow release the renderer's resources and the swapchain first.
  destroy();
  contextMenuCallback = nullptr;
  inputController.reset();
}

QVulkanWindowRenderer* VulkanWindow::createRenderer() {
  lastRenderer = new VulkanRenderer(this, lifecycle, orchestrator, policy);
  lastRenderer->setAttachmentPlanTestOverrides(planOverrides);
  return lastRenderer;
}

bool VulkanWindow::event(QEvent* e) {
  if (e->type() == QEvent::Leave) inputController->reset();
  const bool handled = QVulkanWindow::event(e);
  // Without a compositor the window system keeps no copy of what a closed dialog or menu
  // covered, and the base class draws again only when asked: the uncovered part would stay
  // blank or show the dialog until the next change.
  if (e->type() == QEvent::Expose && isExposed()) requestUpdate();
  // A window that only shrinks gets no expose: the window system keeps the top-left part of the
  // old picture, and the swapchain is rebuilt only by a frame, so one is asked for here.
  if (e->type() == QEvent::Resize) requestUpdate();
  return handled;
}

void VulkanWindow::mousePressEvent(QMouseEvent* e) {
  inputController->mousePress(static_cast<int>(e->button()), e->position());
  e->accept();
}

void VulkanWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton && contextMenuCallback)
    contextMenuCallback(mapToGlobal(ViewportInputController::roundPosition(e->position())));
  inputController->mouseRelease(static_cast<int>(e->button()), e->position(), static_cast<int>(e->modifiers()));
  e->accept();
}

void VulkanWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  inputController->mouseDoubleClick(static_cast<int>(e->button()));
  e->accept();
}

void VulkanWindow::mouseMoveEvent(QMouseEvent* e) {
  inputController->dragMove(static_cast<int>(e->buttons()), ViewportInputController::roundPosition(e->position()));
  if (e->buttons() == Qt::NoButton) inputController->hoverMove(e->position());
  e->accept();
}

void VulkanWindow::wheelEvent(QWheelEvent* e) {
  inputController->wheel(static_cast<float>(e->angleDelta().y()), e->position());
  e->accept();
}

} // namespace render
