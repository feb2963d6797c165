#pragma once

#include <QString>

namespace ui {

// A name shown as it is on a button, menu entry or tab: Qt takes a single '&' there for a
// mnemonic and hides it, so every one is doubled.
[[nodiscard]] inline QString withLiteralAmpersands(QString text) {
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

} // namespace ui
