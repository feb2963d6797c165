/*
 * Turns pointer events into gestures by remembering the button pressed last, whether that press
 * can still be a click and whether it has become a drag. A press starts a gesture, moves feed it
 * while that same button is held, and the release settles whether a left press was a click or an
 * orbit. Hovering runs between gestures, and the last position sent is kept so that a repeated one
 * costs no frame.
 */
#include "ui/viewport/viewport_input_controller.h"

#include <QVulkanWindow>

#include <cmath>
#include <cstdlib>

namespace ui {
namespace {

constexpr int kLeft = Qt::LeftButton;
constexpr int kRight = Qt::RightButton;
constexpr int kMiddle = Qt::MiddleButton;
constexpr int kDragThreshold = 5; // logical pixels, Manhattan; exactly 5 is still a click

} // namespace

ViewportInputController::ViewportInputController(QVulkanWindow* window, core::ICommandIngress* ingress)
    : ViewportInputController(
          [window] {
            // Between a resize and the next frame the swapchain still has the old size, but Qt
            // rebuilds it for the window's size before that frame, which draws and picks what
            // the commands point at: their pixels are the new image's.
            const QSize current = window->swapChainImageSize();
            // Logical size times the pixel ratio, rounded per axis: 801x600 at 1.5 gives 1202x900.
            // If either side is zero, as in a minimised window, the existing image size is used.
            const QSize next = window->size() * window->devicePixelRatio();
            return next.isEmpty() ? current : next;
          },
          [window] { return window->size(); }, [window] { window->requestUpdate(); }, ingress) {}

ViewportInputController::ViewportInputController(SizeSource swapchainSize, SizeSource windowSize,
                                                 std::function<void()> requestFrame, core::ICommandIngress* ingress)
    : swapchainSize(std::move(swapchainSize)),
      windowSize(std::move(windowSize)),
      frameRequest(std::move(requestFrame)),
      ingress(ingress) {
  if (!ingress) qFatal("ViewportInputController requires a command ingress");
}

QPoint ViewportInputController::roundPosition(QPointF p) {
  // The cast truncates toward zero, so the half is added with the sign of the value: 2.5 gives 3
  // and -2.5 gives -3.
  auto round = [](double c) { return static_cast<int>(c >= 0.0 ? c + 0.5 : c - 0.5); };
  return {round(p.x()), round(p.y())};
}

QPointF ViewportInputController::toSwapChainPixels(QPointF logical) const {
  const QSize s = swapchainSize();
  const QSizeF w = QSizeF(windowSize());
  // With an 800 wide window and a 1600 wide swapchain, x = 10.5 becomes 21. A window side of zero
  // leaves that coordinate unscaled instead of dividing by zero.
  const double x = w.width() > 0 ? s.width() * logical.x() / w.width() : logical.x();
  const double y = w.height() > 0 ? s.height() * logical.y() / w.height() : logical.y();
  return {x, y};
}

void ViewportInputController::submit(core::UiCommand command) { ingress->submit(std::move(command)); }

void ViewportInputController::mousePress(int button, QPointF position) {
  // The right button is recorded too although it sends no command: while it is the pressed button,
  // hovering stays off.
  pressedButton = button;
  pressPosition = position;
  lastDragPosition = roundPosition(position);
  const QPointF px = toSwapChainPixels(position);
  if (button == kLeft) {
    clickArmed = true;
    dragging = false;
    submit(core::HoverClearCommand{});
    submit(core::OrbitStartCommand{static_cast<float>(px.x()), static_cast<float>(px.y())});
    requestFrame();
  } else if (button == kMiddle) {
    submit(core::HoverClearCommand{});
    submit(core::PanStartCommand{static_cast<float>(px.x()), static_cast<float>(px.y())});
    requestFrame();
  }
}

void ViewportInputController::dragMove(int heldButtons, QPoint rounded) {
  // A move without the pressed button held sends nothing, which covers a release that never
  // arrived.
  if (pressedButton == 0 || !(heldButtons & pressedButton)) return;
  const QPoint delta = rounded - lastDragPosition;
  // Updated even below the drag threshold, so an orbit starts without a jump. Press at (100,100)
  // and move to (103,102): the travel is 5, still a click. The next move to (104,102) makes it 6
  // and orbits by (1,0), not by (4,2).
  lastDragPosition = rounded;
  if (pressedButton == kLeft) {
    if (clickArmed && !dragging) {
      const double travel = std::abs(rounded.x() - pressPosition.x()) + std::abs(rounded.y() - pressPosition.y());
      if (travel > kDragThreshold) dragging = true;
    }
    if (!dragging) return;
    submit(core::OrbitDragCommand{static_cast<float>(delta.x()), static_cast<float>(delta.y())});
    requestFrame();
  } else if (pressedButton == kMiddle) {
    // Panning has no threshold. Its deltas are scaled per axis like positions, so at a ratio of
    // 1.5 a move of 4 logical pixels pans by 6.
    const QSize s = swapchainSize();
    const QSize w = windowSize();
    const float sx = w.width() > 0 ? static_cast<float>(s.width()) / static_cast<float>(w.width()) : 1.0f;
    const float sy = w.height() > 0 ? static_cast<float>(s.height()) / static_cast<float>(w.height()) : 1.0f;
    submit(core::PanDragCommand{static_cast<float>(delta.x()) * sx, static_cast<float>(delta.y()) * sy, s.width(),
                                s.height()});
    requestFrame();
  }
}

void ViewportInputController::hoverMove(QPointF position) {
  if (pressedButton != 0) return;
  const QPointF px = toSwapChainPixels(position);
  // Narrowed to float first, so the duplicate test compares the values the command would carry.
  const QPointF asFloat(static_cast<float>(px.x()), static_cast<float>(px.y()));
  if (hoverValid && asFloat == lastHoverPosition) return;
  lastHoverPosition = asFloat;
  hoverValid = true;
  submit(core::HoverCommand{static_cast<float>(px.x()), static_cast<float>(px.y())});
  requestFrame();
}

void ViewportInputController::mouseRelease(int button, QPointF position, int modifiers) {
  if (button == kLeft) {
    const bool clicked = clickArmed && !dragging;
    const QPointF px = toSwapChainPixels(position);
    if (clicked) {
      const bool toggle = (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
      submit(core::ClickSelectCommand{static_cast<float>(px.x()), static_cast<float>(px.y()), toggle});
    }
    // Disarmed after every left release. The second release of a left double-click comes without a
    // mousePress before it, so it selects nothing more.
    clickArmed = false;
    submit(core::OrbitEndCommand{});
    // The press cleared the hover; the pointer still rests on what it clicked, so that product
    // is hovered again (the context menu's Isolate acts on it) without waiting for a move.
    if (clicked) {
      lastHoverPosition = QPointF(static_cast<float>(px.x()), static_cast<float>(px.y()));
      hoverValid = true;
      submit(core::HoverCommand{static_cast<float>(px.x()), static_cast<float>(px.y())});
    }
    requestFrame();
  } else if (button == kMiddle) {
    submit(core::PanEndCommand{});
    requestFrame();
  }
  // Releasing another button leaves the gesture state alone: if right was pressed while left was
  // held, releasing left keeps right as the pressed button.
  if (button == pressedButton) {
    pressedButton = 0;
    dragging = false;
  }
}

void ViewportInputController::mouseDoubleClick(int button) {
  if (button != kMiddle) return;
  // With no pressed button left, moving on with the middle button still held after the
  // double-click does not pan.
  pressedButton = 0;
  dragging = false;
  submit(core::PanEndCommand{});
  submit(core::ZoomExtentsCommand{});
  requestFrame();
}

void ViewportInputController::wheel(float delta, QPointF position) {
  const QPointF px = toSwapChainPixels(position);
  const QSize s = swapchainSize();
  submit(core::ZoomCommand{delta, static_cast<float>(px.x()), static_cast<float>(px.y()), s.width(), s.height()});
  requestFrame();
}

// Sends no end command for a gesture in progress. A left release that follows still sends
// OrbitEndCommand but selects nothing, and clearing hoverValid lets the next move hover even at
// the old position.
void ViewportInputController::reset() {
  pressedButton = 0;
  clickArmed = false;
  dragging = false;
  hoverValid = false;
  submit(core::HoverClearCommand{});
  requestFrame();
}

} // namespace ui
