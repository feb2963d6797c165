/*
 * Sets up the process-wide Qt application and Vulkan instance for windowed tests and judges what
 * they draw. The first sharedInstance call does all the setup and remembers its outcome; the debug
 * callback it registers feeds the log that validationLog returns, which accumulates until a test
 * clears it. waitUntil drives Qt's event loop from the test's own thread, so frames advance only
 * while a test waits. expectMatchesImage compares a picture with a stored one and reports through
 * gtest.
 */
#include "viewport_harness.h"

#include <QDir>

#include <cstdlib>
#include <cstring>

#include "support/samples.h"

namespace viewporttest {
namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // An error without text must still count, and strstr and the string built from it both need a
  // non-null pointer.
  const char* text = data && data->pMessage ? data->pMessage : "";
  // The text match counts a synchronisation hazard even when it arrives as a warning; other
  // warnings are dropped.
  if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) || std::strstr(text, "SYNC-HAZARD")) {
    ++validationLog().errors;
    validationLog().messages.emplace_back(text);
  }
  // VK_FALSE lets the Vulkan call that triggered the message go ahead.
  return VK_FALSE;
}

} // namespace

std::string ValidationLog::joined() const {
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  return all;
}

ValidationLog& validationLog() {
  static ValidationLog log;
  return log;
}

QVulkanInstance* sharedInstance(std::string& skipReason) {
  static QVulkanInstance* instance = nullptr;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failure is final too: later calls return the same null and
    // reason, and a second QGuiApplication is never made.
    tried = true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      reason = "no X display; scripts/test runs windowed tests under xvfb-run";
    } else {
      // Both variables must be set before the application and the instance are created, which is
      // when they are read. A value already in the environment wins.
      if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
      if (!qEnvironmentVariableIsSet("VK_LAYER_ENABLES"))
        qputenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
      // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
      static int argc = 1;
      static char name[] = "ui_viewport_tests";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv); // lives until the process ends
      auto* made = new QVulkanInstance;
      made->setApiVersion(QVersionNumber(1, 3, 0));
      made->setFlags(QVulkanInstance::NoDebugOutputRedirect);
      // QVulkanInstance ignores unsupported layers it is asked for, so without this check the
      // tests would run unvalidated and report zero errors.
      if (!made->supportedLayers().contains("VK_LAYER_KHRONOS_validation")) {
        reason = "the Khronos validation layer is missing (vulkan-validationlayers, see scripts/setup)";
      } else {
        made->setLayers({"VK_LAYER_KHRONOS_validation"});
        made->setExtensions({VK_EXT_DEBUG_UTILS_EXTENSION_NAME});
        if (!made->create()) {
          reason = "no Vulkan instance on this display";
        } else {
          VkDebugUtilsMessengerCreateInfoEXT info{};
          info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
          info.messageSeverity =
              VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
          info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
          info.pfnUserCallback = onDebugMessage;
          auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
              made->getInstanceProcAddr("vkCreateDebugUtilsMessengerEXT"));
          VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
          if (create) create(made->vkInstance(), &info, nullptr, &messenger);
          instance = made;
        }
      }
    }
  }
  skipReason = reason;
  return instance;
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. A condition that is always false turns this into a fixed pause that still handles events.
bool waitUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > static_cast<qint64>(seconds * 1000.0)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// ASSERT_TRUE and FAIL return from this helper only; the calling test carries on after them.
void expectMatchesImage(const QImage& actualIn, const std::string& name) {
  // Both images take this format so that a row can be read as QRgb values and alpha plays no part.
  const QImage actual = actualIn.convertToFormat(QImage::Format_RGB32);
  const std::filesystem::path dir = testsupport::fixturesDir() / "render";
  const QString expectedPath = QString::fromStdString((dir / (name + ".png")).string());
  const QString actualPath = QString::fromStdString((dir / (name + ".actual.png")).string());
  if (qEnvironmentVariableIntValue("STELVANE2_UPDATE_RENDER_IMAGES") == 1) {
    QDir().mkpath(QString::fromStdString(dir.string()));
    ASSERT_TRUE(actual.save(expectedPath));
    return;
  }
  const QImage expected = QImage(expectedPath).convertToFormat(QImage::Format_RGB32);
  if (expected.isNull()) {
    actual.save(actualPath);
    FAIL() << "no expected image " << expectedPath.toStdString() << "; actual written to " << actualPath.toStdString();
  }
  // The loop below indexes both images by the actual size, so unequal sizes must stop here.
  if (expected.size() != actual.size()) {
    actual.save(actualPath);
    FAIL() << name << ": size " << actual.width() << "x" << actual.height() << ", expected " << expected.width() << "x"
           << expected.height() << "; actual written to " << actualPath.toStdString();
  }
  long differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      // The largest channel difference decides: red 10 against 50 gives 40 and passes, 51 gives 41
      // and counts.
      const int d = std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                              std::abs(qBlue(a[x]) - qBlue(e[x]))});
      if (d > 40) ++differing;
    }
  }
  // Integer division rounds down: 240x150 is 36000 pixels, so 360 may differ and 361 fail; under
  // 100 pixels none may.
  const long allowed = static_cast<long>(actual.width()) * actual.height() / 100;
  if (differing > allowed) {
    actual.save(actualPath);
    ADD_FAILURE() << name << ": " << differing << " pixels differ (allowed " << allowed << "); actual written to "
                  << actualPath.toStdString();
  }
}

} // namespace viewporttest
