#pragma once
// What the main-window tests share: one QApplication, a settings scope of their own in a
// temporary folder, and finding menu entries by their texts.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace windowtest {

// The application on the platform already chosen (QT_QPA_PLATFORM), offscreen when none is.
QApplication& application();

// Points the user-scope settings of "Stelvane2" at a fresh temporary folder for the test's life.
class TemporarySettingsScope {
public:
  TemporarySettingsScope();
  ~TemporarySettingsScope();
  [[nodiscard]] QSettings settings() const { return QSettings(); }

private:
  QTemporaryDir dir;
};

// The entry reached through menu texts, e.g. {"&File", "&Export", "&Visible Products to IFC..."};
// null when there is none.
QAction* findMenuAction(QMenuBar* bar, const QStringList& path);

// Processes events until `done` holds; false after `seconds` (a hang guard, never a measurement).
bool waitUntil(const std::function<bool()>& done, double seconds = 20.0);

} // namespace windowtest
