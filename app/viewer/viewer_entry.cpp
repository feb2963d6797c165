#include "app/viewer/viewer_entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QIcon>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QVersionNumber>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include "app/viewer/startup_file.h"
#include "base/environment.h"
#include "core/app/program_hooks.h"
#include "ui/theme/ui_theme.h"
#include "ui/window/open_file.h"
#include "ui/window/viewer_main_window.h"

namespace app {

namespace {

void reportMissing(const char* what) { std::fprintf(stderr, "Error: the viewer cannot start: %s\n", what); }

// Qt ends a process whose platform plugin fails to start with a fatal log, which aborts. While the
// application object is made, a fatal message instead becomes one "Error:" line and an exit code.
QtMessageHandler previousHandler = nullptr;

void platformStartHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previousHandler) previousHandler(type, context, message);
    return;
  }
  std::fprintf(stderr, "Error: the viewer cannot start: no usable display platform (%s)\n",
               message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(kExitNoViewerPlatform);
}

// Whether the viewer's end for a lost viewport was reported already: a lost surface and then a
// broken display connection give one "Error:" line.
bool viewportLossReported = false;

void reportViewportLoss(const char* what) {
  if (viewportLossReported) return;
  viewportLossReported = true;
  std::fprintf(stderr, "Error: the viewer closes: %s\n", what);
  std::fflush(stderr);
}

// Qt's X platform ends the process with exit(1) when its connection to the display breaks (the X
// server gone), after a warning of its own. The viewer ends then as when its viewport's surface is
// lost: with one "Error:" line and its own code. Installed for the rest of the run.
void displayLossHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) {
    const QString what = QStringLiteral("the connection to the display is gone (%1)").arg(message);
    reportViewportLoss(what.toLocal8Bit().constData());
    std::_Exit(kExitViewportLost);
  }
  if (previousHandler) previousHandler(type, context, message);
}

// The X platform needs a display; without one Qt would only say that no plugin could start.
bool displayMissing(const base::IEnvironment& environment) {
  const auto empty = [&](const char* name) { return environment.get(name).value_or("").empty(); };
  const std::string platform = environment.get("QT_QPA_PLATFORM").value_or("");
  const bool wantsX = platform.empty() || platform.rfind("xcb", 0) == 0;
  return wantsX && empty("DISPLAY") && empty("WAYLAND_DISPLAY");
}

bool hasVulkan13Device(QVulkanInstance& instance) {
  QVulkanFunctions* functions = instance.functions();
  uint32_t count = 0;
  if (functions->vkEnumeratePhysicalDevices(instance.vkInstance(), &count, nullptr) != VK_SUCCESS || count == 0)
    return false;
  std::vector<VkPhysicalDevice> devices(count);
  if (functions->vkEnumeratePhysicalDevices(instance.vkInstance(), &count, devices.data()) < 0) return false;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    functions->vkGetPhysicalDeviceProperties(device, &properties);
    if (properties.apiVersion >= VK_MAKE_API_VERSION(0, 1, 3, 0)) return true;
  }
  return false;
}

bool firstModelFrameWanted(const base::IEnvironment& environment) {
  const std::optional<std::string> value = environment.get("STELVANE2_REPORT_FIRST_MODEL_FRAME");
  return value && !value->empty() && *value != "0";
}

} // namespace

int runViewer(int argc, char** argv, const std::optional<std::string>& autoOpenPath,
              const ifc::ProcessHooks& process) {
  const base::IEnvironment& environment = *process.environment;
  QCoreApplication::setOrganizationName(QStringLiteral("Stelvane2"));
  QCoreApplication::setApplicationName(QStringLiteral("Stelvane2"));
  QSettings settings;
  const ui::UiTheme theme = ui::loadTheme(settings);

  if (displayMissing(environment)) {
    reportMissing("no X display (DISPLAY is not set)");
    return kExitNoViewerPlatform;
  }
  previousHandler = qInstallMessageHandler(platformStartHandler);
  QApplication application(argc, argv);
  qInstallMessageHandler(displayLossHandler);

  ui::applyTheme(application, theme);

  QIcon icon;
  for (const int size : {16, 32, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/Stelvane-S-%1.png").arg(size), QSize(size, size), QIcon::Normal, QIcon::Off);
  QApplication::setWindowIcon(icon);

  QVulkanInstance instance;
  instance.setApiVersion(QVersionNumber(1, 3, 0));
  QByteArrayList extensions;
  if (instance.supportedExtensions().contains(QByteArrayLiteral("VK_EXT_swapchain_colorspace")))
    extensions.append(QByteArrayLiteral("VK_EXT_swapchain_colorspace"));
  instance.setExtensions(extensions);
  if (!instance.create()) {
    std::fprintf(stderr, "Error: the viewer cannot start: no usable Vulkan driver (Failed to create Vulkan instance: %d)\n",
                 static_cast<int>(instance.errorCode()));
    return kExitNoViewerPlatform;
  }
  if (!hasVulkan13Device(instance)) {
    reportMissing("no Vulkan 1.3 device (is a Vulkan driver such as mesa-vulkan-drivers installed?)");
    return kExitNoViewerPlatform;
  }

  core::ProgramHooks hooks;
  hooks.load = process;
  hooks.reportFirstModelFrame = firstModelFrameWanted(environment);
  ui::ViewerMainWindow window(&instance, theme, nullptr, hooks);
  window.setViewportLostHandler([](const std::string& what) {
    reportViewportLoss(what.c_str());
    QCoreApplication::exit(kExitViewportLost);
  });
  std::optional<std::string> startupPath;
  if (autoOpenPath) {
    ui::submitOpenFileCommand(*window.ingress(), *autoOpenPath);
    startupPath = autoOpenPath;
  } else {
    startupPath = openStartupFile(argc, argv, *window.ingress(), environment);
  }
  if (startupPath) window.setWindowTitle(QString::fromStdString(ui::windowTitleFor(*startupPath)));

  window.show();
  return QApplication::exec();
}

} // namespace app
