/*
 * Sets up the process-wide state the window tests run on, and lets them reach menu entries and
 * wait for events. A test calls application() first, then creates the settings scope and only then
 * a window, so that the window's settings land in the temporary folder. The wait processes events
 * on the calling thread.
 */
#include "window_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace windowtest {

QApplication& application() {
  // QApplication keeps references to argc and argv, so they have to live as long as it does.
  static int argc = 1;
  static char name[] = "ui_window_tests";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: its exit routines would run after the windowing and Vulkan libraries have
  // torn themselves down.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TemporarySettingsScope::TemporarySettingsScope() {
  QCoreApplication::setOrganizationName(QStringLiteral("Stelvane2"));
  QCoreApplication::setApplicationName(QStringLiteral("Stelvane2"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

TemporarySettingsScope::~TemporarySettingsScope() {
  // Writes pending changes while the folder still exists; dir is destroyed after this body.
  QSettings().sync();
}

QAction* findMenuAction(QMenuBar* bar, const QStringList& path) {
  QList<QAction*> level = bar->actions();
  QAction* found = nullptr;
  for (const QString& text : path) {
    found = nullptr;
    for (QAction* action : level)
      if (action->text() == text) {
        found = action;
        break;
      }
    if (!found) return nullptr;
    // An entry without a submenu leaves no level to search, so a longer path ends in null.
    level = found->menu() ? found->menu()->actions() : QList<QAction*>{};
  }
  return found;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000.0) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

} // namespace windowtest
