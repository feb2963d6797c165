#pragma once
// What the windowed viewport tests share: one Qt application and Vulkan instance with the
// Khronos validation layer (synchronisation checks on) whose error messages are counted, and
// helpers that wait for the viewport's frames.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QVulkanInstance>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace viewporttest {

struct ValidationLog {
  int errors = 0;
  std::vector<std::string> messages;
  void clear() {
    errors = 0;
    messages.clear();
  }
  std::string joined() const;
};

ValidationLog& validationLog();

// Null, with the reason in `skipReason`, when there is no display or no Vulkan device.
QVulkanInstance* sharedInstance(std::string& skipReason);

// Processes events until `done` holds; false after `seconds` (a hang guard, not a measurement).
bool waitUntil(const std::function<bool()>& done, double seconds = 20.0);

// Compares with tests/fixtures/render/<name>.png: at most 1% of the pixels may differ by more
// than 40 in a channel. On a mismatch or a missing expected image the actual image is written
// beside it as <name>.actual.png. STELVANE2_UPDATE_RENDER_IMAGES=1 writes the expected image.
void expectMatchesImage(const QImage& actual, const std::string& name);

} // namespace viewporttest

// Skips a test that needs a display and a Vulkan device.
#define VIEWPORT_REQUIRE_VULKAN(instanceVar)                     \
  std::string viewportSkipReason;                                \
  QVulkanInstance* instanceVar = viewporttest::sharedInstance(viewportSkipReason); \
  if (!instanceVar) GTEST_SKIP() << viewportSkipReason
