#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include <QString>

namespace ui {

// The longest text of the model (a name, a property value) that a panel cell shows. Qt lays out
// a cell's whole text on every paint before it elides it, so a name of megabytes froze the window
// for minutes; no cell is wide enough to show more than this anyway.
inline constexpr qsizetype kMaxShownChars = 2048;

// UTF-8 text of the model as a panel shows it: cut after kMaxShownChars UTF-16 units, never inside
// a surrogate pair, and ended with an ellipsis when cut.
[[nodiscard]] inline QString shownText(const std::string& value) {
  // A UTF-8 character is at most four bytes, so this many bytes hold more than the shown length
  // whenever the text is cut; a character split at the byte cut falls beyond it.
  constexpr std::size_t kBytes = 4 * static_cast<std::size_t>(kMaxShownChars) + 4;
  QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(std::min(value.size(), kBytes)));
  if (text.size() <= kMaxShownChars) return text;
  qsizetype keep = kMaxShownChars;
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  text.truncate(keep);
  text.append(QChar(0x2026));
  return text;
}

} // namespace ui
