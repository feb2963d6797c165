#pragma once
// The one QApplication of a widget test executable, on the offscreen platform unless the
// environment names another one. It is never destroyed: QTest's input devices are its children
// and cannot be torn down after the platform plugin during static destruction.

#include <QApplication>
#include <QByteArray>

namespace uitest {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char name[] = "ui_widget_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

} // namespace uitest
