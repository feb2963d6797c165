/*
 * Orders, trims and labels the recent-files list as plain list and text work; settings stay with
 * the caller, and so does the test whether a file exists.
 */
#include "ui/window/recent_files.h"

#include <QFileInfo>

#include "ui/mnemonic_text.h"

namespace ui {

QStringList withRecentFile(QStringList list, const QString& path) {
  // Removed first, so reopening b in [a, b] gives [b, a] and not [b, a, b].
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > kMaxRecentFiles) list.removeLast();
  return list;
}

QStringList existingRecentFiles(const QStringList& stored, const std::function<bool(const QString&)>& exists) {
  QStringList taken;
  for (const QString& file : stored) {
    if (taken.size() >= kMaxRecentFiles) break;
    // A path already taken is not tested for existence again.
    if (!taken.contains(file, Qt::CaseSensitive) && exists(file)) taken.append(file);
  }
  return taken;
}

QString recentFileMenuText(const QString& path) { return withLiteralAmpersands(QFileInfo(path).fileName()); }

} // namespace ui
