#pragma once
// Mouse input of the viewport turned into UiCommands: left drag orbits, middle drag pans, the
// wheel zooms, a left click without a drag selects, moves without a button hover, a middle
// double-click frames everything. Commands carry swapchain pixels (the window's logical position
// scaled per axis by swapchain size over window size); orbit deltas stay in logical pixels.
//
// Every command goes through ICommandIngress::submit and is followed by a frame request; the
// controller never applies a command itself. GUI thread only.

#include <cstdint>
#include <functional>

#include <QPointF>
#include <QSize>

#include "core/app/core_interfaces.h"

class QVulkanWindow;

namespace ui {

class ViewportInputController {
public:
  using SizeSource = std::function<QSize()>;

  // Sizes and frame requests from the window. `ingress` must not be null (fatal otherwise):
  // a viewport whose input goes nowhere is a wiring fault.
  ViewportInputController(QVulkanWindow* window, core::ICommandIngress* ingress);
  // For tests: the swapchain and window sizes and the frame request as callables.
  ViewportInputController(SizeSource swapchainSize, SizeSource windowSize, std::function<void()> requestFrame,
                          core::ICommandIngress* ingress);
  ViewportInputController(const ViewportInputController&) = delete;
  ViewportInputController& operator=(const ViewportInputController&) = delete;

  // `button` and `heldButtons` are Qt::MouseButton values; `modifiers` Qt::KeyboardModifiers.
  void mousePress(int button, QPointF position);
  void dragMove(int heldButtons, QPoint roundedPosition);
  void hoverMove(QPointF position);
  void mouseRelease(int button, QPointF position, int modifiers);
  void mouseDoubleClick(int button);
  void wheel(float delta, QPointF position);
  // The pointer left the window.
  void reset();
  [[nodiscard]] QPointF toSwapChainPixels(QPointF logical) const;

  // Half away from zero, per coordinate.
  [[nodiscard]] static QPoint roundPosition(QPointF position);

private:
  void submit(core::UiCommand command);
  void requestFrame() { frameRequest(); }

  SizeSource swapchainSize;
  SizeSource windowSize;
  std::function<void()> frameRequest;
  core::ICommandIngress* ingress;
  QPointF pressPosition;
  QPoint lastDragPosition;
  int pressedButton = 0;
  bool clickArmed = false;
  bool dragging = false;
  QPointF lastHoverPosition;
  bool hoverValid = false;
};

} // namespace ui
