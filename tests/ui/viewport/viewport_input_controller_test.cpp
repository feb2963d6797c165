// Mouse gestures against the commands they queue, with a recording ingress and fixed sizes.

#include <QSize>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ui/viewport/viewport_input_controller.h"

namespace render {
namespace {

// Takes the core's place behind the controller: commands stay in the order they were submitted,
// and wakes are counted apart so a test can show there were none.
class RecordingIngress final : public core::ICommandIngress {
public:
  void submit(core::UiCommand command) override { commands.push_back(std::move(command)); }
  void wake() override { ++wakes; }
  std::vector<core::UiCommand> commands;
  int wakes = 0;
};

// One line per command, so that a gesture's whole queue compares as one vector of strings.
std::string describe(const core::UiCommand& c) {
  // The cast drops the fraction, so 20.9 prints as 20 and a comparison of these strings can't see
  // sub-pixel differences.
  auto f = [](float v) { return std::to_string(static_cast<int>(v)); };
  if (auto* o = std::get_if<core::OrbitStartCommand>(&c)) return "orbit-start " + f(o->x) + "," + f(o->y);
  if (auto* o = std::get_if<core::OrbitDragCommand>(&c)) return "orbit-drag " + f(o->dx) + "," + f(o->dy);
  if (std::holds_alternative<core::OrbitEndCommand>(c)) return "orbit-end";
  if (auto* p = std::get_if<core::PanStartCommand>(&c)) return "pan-start " + f(p->x) + "," + f(p->y);
  if (auto* p = std::get_if<core::PanDragCommand>(&c))
    return "pan-drag " + f(p->dx) + "," + f(p->dy) + " " + std::to_string(p->viewportWidth) + "x" +
           std::to_string(p->viewportHeight);
  if (std::holds_alternative<core::PanEndCommand>(c)) return "pan-end";
  if (auto* h = std::get_if<core::HoverCommand>(&c)) return "hover " + f(h->x) + "," + f(h->y);
  if (std::holds_alternative<core::HoverClearCommand>(c)) return "hover-clear";
  if (auto* z = std::get_if<core::ZoomCommand>(&c))
    return "zoom " + f(z->delta) + " " + f(z->x) + "," + f(z->y) + " " + std::to_string(z->viewportWidth) + "x" +
           std::to_string(z->viewportHeight);
  if (auto* s = std::get_if<core::ClickSelectCommand>(&c))
    return "click " + f(s->x) + "," + f(s->y) + (s->toggle ? " toggle" : "");
  if (std::holds_alternative<core::ZoomExtentsCommand>(c)) return "zoom-extents";
  // A command not listed above still takes a place in the queue, so an unexpected one fails the
  // comparison instead of vanishing.
  return "other";
}

// The controller gets its sizes and frame requests through lambdas that read this fixture's
// members at each call, so a test can change swapchain or window midway. Equal sizes give a scale
// of 1.
class InputTest : public ::testing::Test {
protected:
  QSize swapchain{800, 600};
  QSize window{800, 600};
  RecordingIngress ingress;
  int frames = 0;
  ui::ViewportInputController input{[this] { return swapchain; }, [this] { return window; }, [this] { ++frames; },
                                &ingress};

  // Empties the queue as it reads it, so each expectation sees only the commands since the
  // previous call; a bare queued() discards what a setup step sent.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& c : ingress.commands) out.push_back(describe(c));
    ingress.commands.clear();
    return out;
  }
  using V = std::vector<std::string>;
};

constexpr int kLeft = Qt::LeftButton;
constexpr int kMiddle = Qt::MiddleButton;
constexpr int kRight = Qt::RightButton;

// The comparisons fix the order as well: the hover is cleared before the orbit starts, and the
// click is queued before the orbit ends.
TEST_F(InputTest, ClickWithoutMovementSelectsAndRequestsOneFramePerEvent) {
  input.mousePress(kLeft, {10, 20});
  EXPECT_EQ(queued(), (V{"hover-clear", "orbit-start 10,20"}));
  EXPECT_EQ(frames, 1);
  input.mouseRelease(kLeft, {10, 20}, Qt::NoModifier);
  EXPECT_EQ(queued(), (V{"click 10,20", "orbit-end", "hover 10,20"}));
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(ingress.wakes, 0) << "the controller requests frames itself and never wakes the UI";
}

TEST_F(InputTest, DragThresholdIsMoreThanFiveManhattanPixels) {
  input.mousePress(kLeft, {100, 100});
  queued();
  input.dragMove(kLeft, {103, 102}); // exactly 5: still a click
  EXPECT_TRUE(queued().empty());
  // The threshold counts from the press, 4 + 2 = 6, but the delta counts from the previous move at
  // 103,102, so the movement made below the threshold is never sent.
  input.dragMove(kLeft, {104, 102}); // 6: the drag starts with the delta since the last move
  EXPECT_EQ(queued(), (V{"orbit-drag 1,0"}));
  input.dragMove(kLeft, {110, 90});
  EXPECT_EQ(queued(), (V{"orbit-drag 6,-12"}));
  input.mouseRelease(kLeft, {110, 90}, Qt::NoModifier);
  EXPECT_EQ(queued(), (V{"orbit-end"})) << "a drag is no click";
}

TEST_F(InputTest, ToggleComesFromControlOrMetaOnly) {
  const struct {
    int modifiers;
    bool toggle;
  } cases[] = {{Qt::ControlModifier, true}, {Qt::MetaModifier, true}, {Qt::ShiftModifier, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modifiers);
    input.mousePress(kLeft, {5, 5});
    input.mouseRelease(kLeft, {5, 5}, c.modifiers);
    // Press and release are read together here: hover-clear and orbit-start come first, which puts
    // the click at index 2.
    EXPECT_EQ(queued()[2], c.toggle ? "click 5,5 toggle" : "click 5,5");
  }
}

// With 1600x1200 over 800x600 the factor is 2: the press at 100,50 becomes 200,100, while an orbit
// drag of 10 stays 10 window pixels. Pan deltas do scale, so 3,-1 becomes 6,-2.
TEST_F(InputTest, PositionsScaleToSwapchainPixelsAndOrbitDeltasDoNot) {
  swapchain = {1600, 1200};
  input.mousePress(kLeft, {100, 50});
  EXPECT_EQ(queued(), (V{"hover-clear", "orbit-start 200,100"}));
  input.dragMove(kLeft, {110, 50});
  EXPECT_EQ(queued(), (V{"orbit-drag 10,0"}));
  input.mouseRelease(kLeft, {110, 50}, 0);
  queued();
  input.mousePress(kMiddle, {100, 50});
  EXPECT_EQ(queued(), (V{"hover-clear", "pan-start 200,100"}));
  // This move is only 4 Manhattan pixels long and is sent all the same: the click threshold
  // doesn't hold back a middle-button pan.
  input.dragMove(kMiddle, {103, 49});
  EXPECT_EQ(queued(), (V{"pan-drag 6,-2 1600x1200"}));
  input.wheel(-120.0f, {10, 10});
  EXPECT_EQ(queued(), (V{"zoom -120 20,20 1600x1200"}));
}

// The x factor would divide by the zero width, so 7 passes through unchanged, while y still
// scales: 9 * 1200 / 600 = 18.
TEST_F(InputTest, ZeroWindowAxisLeavesThatCoordinateUnscaled) {
  swapchain = {1600, 1200};
  window = {0, 600};
  EXPECT_EQ(input.toSwapChainPixels({7, 9}), QPointF(7, 18));
}

TEST_F(InputTest, HoverIsDeduplicatedUntilThePointerLeaves) {
  input.hoverMove({30, 40});
  EXPECT_EQ(queued(), (V{"hover 30,40"}));
  input.mousePress(kLeft, {30, 40});
  input.mouseRelease(kLeft, {30, 40}, 0);
  queued();
  input.hoverMove({30, 40});
  EXPECT_TRUE(queued().empty()) << "the remembered hover survives presses and releases";
  // Reset both sends hover-clear and forgets the remembered point, which is why the same position
  // is sent again below.
  input.reset();
  EXPECT_EQ(queued(), (V{"hover-clear"}));
  input.hoverMove({30, 40});
  EXPECT_EQ(queued(), (V{"hover 30,40"}));
}

// The press clears the hover; a right click on the product just clicked, without moving the
// pointer, must still find it hovered, or the context menu's Isolate has nothing to act on.
TEST_F(InputTest, AClickHoversTheClickedPointAgainButADragDoesNot) {
  swapchain = {1600, 1200};
  input.hoverMove({30, 40});
  EXPECT_EQ(queued(), (V{"hover 60,80"}));
  input.mousePress(kLeft, {30, 40});
  EXPECT_EQ(queued(), (V{"hover-clear", "orbit-start 60,80"}));
  input.mouseRelease(kLeft, {30, 40}, Qt::ControlModifier);
  EXPECT_EQ(queued(), (V{"click 60,80 toggle", "orbit-end", "hover 60,80"}));
  input.hoverMove({30, 40});
  EXPECT_TRUE(queued().empty()) << "the point is hovered already";

  input.mousePress(kLeft, {30, 40});
  input.dragMove(kLeft, {50, 40});
  input.mouseRelease(kLeft, {50, 40}, 0);
  EXPECT_EQ(queued(), (V{"hover-clear", "orbit-start 60,80", "orbit-drag 20,0", "orbit-end"}))
      << "after an orbit the next move hovers";
  input.hoverMove({50, 40});
  EXPECT_EQ(queued(), (V{"hover 100,80"}));
}

TEST_F(InputTest, MiddleDoubleClickEndsThePanAndFramesEverything) {
  input.mousePress(kMiddle, {1, 1});
  queued();
  input.mouseDoubleClick(kMiddle);
  EXPECT_EQ(queued(), (V{"pan-end", "zoom-extents"}));
  // 5,5 lies away from the press at 1,1, so this would pan if the middle button still counted as
  // held.
  input.dragMove(kMiddle, {5, 5});
  EXPECT_TRUE(queued().empty()) << "the pressed button was cleared";
  // The release that follows a double click queues a second pan-end, so one pan-start can be
  // followed by two ends.
  input.mouseRelease(kMiddle, {5, 5}, 0);
  EXPECT_EQ(queued(), (V{"pan-end"}));
  input.mouseDoubleClick(kLeft);
  EXPECT_TRUE(queued().empty());
}

// Unlike the other buttons, a right press sends no hover-clear, so what was hovered stays so for
// the context menu. It asks for no frame either.
TEST_F(InputTest, RightButtonSendsNothingAndSuppressesHoverWhileHeld) {
  const int before = frames;
  input.mousePress(kRight, {10, 10});
  input.dragMove(kRight, {40, 40});
  input.hoverMove({40, 40});
  EXPECT_TRUE(queued().empty());
  input.mouseRelease(kRight, {40, 40}, 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(frames, before);
  input.hoverMove({41, 40});
  EXPECT_EQ(queued(), (V{"hover 41,40"}));
}

// The negative half tells this rule from floor(x + 0.5), which would turn -2.5 into -2.
TEST(InputRounding, HalfAwayFromZero) {
  EXPECT_EQ(ui::ViewportInputController::roundPosition({2.5, -2.5}), QPoint(3, -3));
  EXPECT_EQ(ui::ViewportInputController::roundPosition({2.49, -0.4}), QPoint(2, 0));
}

TEST(ViewportInputControllerDeathTest, RefusesANullIngress) {
  // This style runs the binary afresh for the dying child instead of continuing from a bare fork,
  // which matters in a process that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ui::ViewportInputController([] { return QSize(); }, [] { return QSize(); }, [] {}, nullptr),
               "requires a command ingress");
}

} // namespace
} // namespace render
