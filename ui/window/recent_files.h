#pragma once
// The recent-files list kept under "file/recentFiles": absolute paths, most recent first, no
// duplicates, at most kMaxRecentFiles entries.

#include <functional>

#include <QString>
#include <QStringList>

namespace ui {

inline constexpr int kMaxRecentFiles = 10;

// `path` moved (or added) to the front; the oldest entries beyond the limit dropped. Comparison
// is exact and case-sensitive.
[[nodiscard]] QStringList withRecentFile(QStringList list, const QString& path);

// The entries the menu shows, in stored order: those that `exists` accepts, each once, at most
// kMaxRecentFiles of them.
[[nodiscard]] QStringList existingRecentFiles(const QStringList& stored,
                                              const std::function<bool(const QString&)>& exists);

// The menu text of a recent file: its file name, with each '&' doubled so that the menu shows it
// rather than taking it for a mnemonic ("R&D.ifc" would read "RD.ifc").
[[nodiscard]] QString recentFileMenuText(const QString& path);

} // namespace ui
