#include "ui/viewport/vulkan_window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVulkanInstance>
#include <QWheelEvent>

#include "render/vulkan/vulkan_renderer.h"

namespace ui {

namespace {

// Missed frames in a row before the surface is asked whether it is lost: an out-of-date swapchain
// (a resize) misses one.
constexpr int kMissedFramesBeforeSurfaceCheck = 3;
// Missed frames in a row after which an exposed window counts as lost whatever the surface says:
// Qt asks for the next frame at once after a failed acquire, so this is a fraction of a second.
constexpr int kMissedFramesLimit = 60;

} // namespace

VulkanWindow::VulkanWindow(render::IGpuSessionLifecycle* lifecycle, render::IFrameOrchestrator* orchestrator,
                           core::ICommandIngress* ingress, render::RenderLoopPolicy* policy)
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
  focusLeaveCallback = nullptr;
  surfaceLostCallback = nullptr;
  inputController.reset();
}

QVulkanWindowRenderer* VulkanWindow::createRenderer() {
  lastRenderer = new render::VulkanRenderer(this, lifecycle, orchestrator, policy);
  lastRenderer->setAttachmentPlanTestOverrides(planOverrides);
  return lastRenderer;
}

bool VulkanWindow::event(QEvent* e) {
  if (e->type() == QEvent::UpdateRequest) {
    // A lost surface would fail every acquire again, each with a warning and a new request.
    if (lost) return true;
    // Inside a frame (its step pumps events) Qt would drop the request; the frame asks again when
    // it ends. Nor is it a frame Qt could not begin.
    if (lastRenderer && lastRenderer->deferUpdateRequest()) return true;
    const render::VulkanRenderer* renderer = lastRenderer;
    const std::uint64_t framesBefore = renderer ? renderer->framesStarted() : 0;
    const bool handled = QVulkanWindow::event(e);
    watchSurface(renderer, framesBefore);
    return handled;
  }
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

void VulkanWindow::watchSurface(const render::VulkanRenderer* renderer, std::uint64_t framesBefore) {
  const bool started = renderer && renderer == lastRenderer && renderer->framesStarted() != framesBefore;
  // Without a swapchain (before the first expose, after a close) or without a size (minimised)
  // Qt starts no frame by design.
  if (started || !renderer || !isValid() || size().isEmpty()) {
    missedFrames = 0;
    return;
  }
  ++missedFrames;
  if (missedFrames < kMissedFramesBeforeSurfaceCheck) return;
  if (surfaceReportsLost()) {
    loseSurface("the viewport's window surface is lost (VK_ERROR_SURFACE_LOST_KHR): its window or the display is gone");
  } else if (missedFrames >= kMissedFramesLimit && isExposed()) {
    loseSurface("the viewport's swapchain gave no image for " + std::to_string(missedFrames) + " frames in a row");
  }
}

bool VulkanWindow::surfaceReportsLost() {
  QVulkanInstance* instance = vulkanInstance();
  const VkSurfaceKHR surface = QVulkanInstance::surfaceForWindow(this);
  if (!instance || surface == VK_NULL_HANDLE) return false;
  // An instance-level function of the surface extension, which Qt's function table leaves out.
  const auto getCapabilities = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      instance->getInstanceProcAddr("vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  if (!getCapabilities) return false;
  VkSurfaceCapabilitiesKHR capabilities{};
  return getCapabilities(physicalDevice(), surface, &capabilities) == VK_ERROR_SURFACE_LOST_KHR;
}

void VulkanWindow::loseSurface(const std::string& what) {
  lost = true;
  if (surfaceLostCallback) surfaceLostCallback(what);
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

void VulkanWindow::keyPressEvent(QKeyEvent* e) {
  // Shift+Tab arrives as Backtab, with Shift held; Ctrl+Tab and Alt+Tab belong to others.
  const bool tab = e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
  if (tab && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && focusLeaveCallback) {
    focusLeaveCallback(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    e->accept();
    return;
  }
  QVulkanWindow::keyPressEvent(e);
}

} // namespace ui
