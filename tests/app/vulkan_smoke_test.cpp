/*
 * Creates a Vulkan 1.3 instance through Qt and requires the first physical device it lists to
 * report at least version 1.3; with DISPLAY unset or empty the test is skipped before any Qt
 * object exists.
 */
#include <QGuiApplication>
#include <QVulkanFunctions>
#include <QVulkanInstance>
#include <QVulkanWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

} // namespace

TEST(VulkanEnvironment, InstanceOfVersion13AndAPhysicalDeviceExist) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display; scripts/test runs windowed tests under xvfb-run";
  // QGuiApplication keeps references to argc and argv, so both are locals that outlive app.
  int argc = 1;
  char name[] = "vulkan_smoke";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QVulkanInstance instance;
  instance.setApiVersion(QVersionNumber(1, 3, 0));
  ASSERT_TRUE(instance.create()) << "vkCreateInstance failed: " << instance.errorCode();
  QVulkanWindow window;
  window.setVulkanInstance(&instance);
  const auto devices = window.availablePhysicalDevices();
  ASSERT_FALSE(devices.isEmpty()) << "no Vulkan physical device (is mesa-vulkan-drivers installed?)";
  EXPECT_GE(devices.front().apiVersion, VK_MAKE_API_VERSION(0, 1, 3, 0)) << devices.front().deviceName;
}
