// Which frames wait for the device before they present: a frame slot that presented one
// swapchain image before and now renders into another may still have its earlier image queued.
#include "render/vulkan/vulkan_renderer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(FrameImageTracker, AFrameSlotWaitsOnlyWhenItMovesToAnotherImage) {
  struct Step {
    int slot;
    int image;
    bool waits; // needsPresentSync before the frame records its image
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"first frames of each slot never wait", {{0, 0, false}, {1, 1, false}, {2, 2, false}}},
      {"slots keeping their images", {{0, 0, false}, {1, 1, false}, {0, 0, false}, {1, 1, false}}},
      {"a slot given another image", {{0, 0, false}, {1, 1, false}, {0, 1, true}, {1, 0, true}, {0, 1, false}}},
      {"slots outside the three a window has are not tracked", {{3, 0, false}, {3, 1, false}, {-1, 2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::FrameImageTracker tracker;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tracker.needsPresentSync(c.steps[i].slot, c.steps[i].image), c.steps[i].waits);
      tracker.record(c.steps[i].slot, c.steps[i].image);
    }
  }

  // A new swapchain forgets what each slot presented.
  render::FrameImageTracker tracker;
  tracker.record(0, 0);
  tracker.reset();
  EXPECT_FALSE(tracker.needsPresentSync(0, 2));
}

} // namespace
