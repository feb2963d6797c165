#pragma once
// What the widget tests read off a grab to judge whether a drawn mark can be seen: the pixel that
// stands out most from a background, and the contrast ratio of two colours as the Web Content
// Accessibility Guidelines define it (1 for equal colours, 21 for black on white; 4.5 is their
// minimum for text, 3 for the parts of a control). And a scope that puts the application's look
// back after a test applied a theme.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace uitest {

// The pixel of `area` in `image` that differs most from `background` (channel distances summed);
// `background` itself when the area is empty or uniform in it.
inline QColor strongestInk(const QImage& image, const QRect& area, const QColor& background) {
  QColor best = background;
  int bestDistance = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      const int distance = std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                           std::abs(p.blue() - background.blue());
      if (distance > bestDistance) {
        bestDistance = distance;
        best = p;
      }
    }
  return best;
}

inline double relativeLuminance(const QColor& c) {
  const auto channel = [](int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Puts the application's style, palette and style sheet back as they were when it was made.
class ThemeScope {
public:
  ThemeScope()
      : styleName(QApplication::style()->name()), palette(QApplication::palette()),
        styleSheet(qApp->styleSheet()) {}
  ~ThemeScope() {
    qApp->setStyleSheet(styleSheet);
    QApplication::setStyle(styleName);
    QApplication::setPalette(palette);
  }
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;

private:
  QString styleName;
  QPalette palette;
  QString styleSheet;
};

} // namespace uitest
