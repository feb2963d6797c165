/*
 * Turns the choice of a light or dark theme into a style, a palette and a style sheet for the
 * whole application. The theme colours come from one table: buildThemePalette picks a theme's
 * column, applyThemePalette spreads it over the palette roles, and the style sheet and menu icons
 * take single colours by index. applyTheme ties these steps together, while loadTheme and
 * saveTheme only read and write the stored choice.
 */
#include "ui/theme/ui_theme.h"

#include <initializer_list>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

namespace ui {

namespace {

// Shared by loadTheme and saveTheme. Under a changed key an earlier choice would no longer be
// found, and the light theme would come up.
const QString kThemeKey = QStringLiteral("ui/theme");

// One place in a QPalette that receives a colour; a table row can fill several.
struct RoleSlot {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The roles of each palette colour, by its index in ThemePalette. Midlight and Accent stay unset.
struct PaletteRow {
  // Red, green and blue, each from 0 to 255.
  int rgbLight[3];
  int rgbDark[3];
  std::initializer_list<RoleSlot> roles;
};

// A row's position is its index in ThemePalette and is also used by the constants below, so a row
// inserted in the middle shifts them. Row 10, for example, colours Mid in all groups and Highlight
// in the disabled group. If rows were missing at the end, their colours would be black and reach
// no role.
const PaletteRow kPaletteRows[kThemePaletteSize] = {
    {{241, 242, 243}, {25, 26, 28}, {{QPalette::All, QPalette::Window}}},
    {{37, 40, 43}, {228, 231, 235}, {{QPalette::All, QPalette::WindowText}}},
    {{255, 255, 255}, {30, 32, 35}, {{QPalette::All, QPalette::Base}}},
    {{247, 248, 249}, {35, 38, 42}, {{QPalette::All, QPalette::AlternateBase}}},
    {{45, 48, 52}, {220, 224, 229}, {{QPalette::All, QPalette::Text}}},
    {{230, 232, 234}, {38, 41, 45}, {{QPalette::All, QPalette::Button}}},
    {{37, 40, 43}, {228, 231, 235}, {{QPalette::All, QPalette::ButtonText}}},
    {{255, 255, 255}, {255, 255, 255}, {{QPalette::All, QPalette::BrightText}}},
    {{105, 105, 105},
     {92, 92, 92},
     {{QPalette::All, QPalette::Highlight}, {QPalette::All, QPalette::Link}, {QPalette::All, QPalette::LinkVisited}}},
    {{255, 255, 255}, {255, 255, 255}, {{QPalette::All, QPalette::HighlightedText}}},
    {{184, 189, 195}, {64, 68, 73}, {{QPalette::All, QPalette::Mid}, {QPalette::Disabled, QPalette::Highlight}}},
    {{199, 202, 206}, {15, 16, 18}, {{QPalette::All, QPalette::Dark}}},
    {{173, 178, 184}, {10, 11, 13}, {{QPalette::All, QPalette::Shadow}}},
    {{255, 255, 255}, {84, 88, 94}, {{QPalette::All, QPalette::Light}}},
    {{47, 52, 57}, {238, 240, 242}, {{QPalette::All, QPalette::ToolTipBase}}},
    {{255, 255, 255}, {25, 26, 28}, {{QPalette::All, QPalette::ToolTipText}}},
    {{105, 105, 105}, {142, 142, 142}, {{QPalette::All, QPalette::PlaceholderText}}},
    {{151, 156, 162},
     {119, 124, 132},
     {{QPalette::Disabled, QPalette::WindowText},
      {QPalette::Disabled, QPalette::Text},
      {QPalette::Disabled, QPalette::PlaceholderText}}},
    {{151, 156, 162},
     {119, 124, 132},
     {{QPalette::Disabled, QPalette::ButtonText}, {QPalette::Disabled, QPalette::HighlightedText}}},
    {{224, 226, 228}, {42, 44, 48}, {{QPalette::Disabled, QPalette::Base}, {QPalette::Disabled, QPalette::Button}}},
};

// Positions in kPaletteRows counted from 0; they must be changed together with the table. Row 17
// serves the disabled window text, text and placeholder text alike.
constexpr std::size_t kWindowTextIndex = 1;
constexpr std::size_t kToolTipBaseIndex = 14;
constexpr std::size_t kToolTipTextIndex = 15;
constexpr std::size_t kPlaceholderTextIndex = 16;
constexpr std::size_t kDisabledWindowTextIndex = 17;

// The sizes a menu icon is drawn at: the small icon size of the styles at scale 1 to 3.
constexpr int kMenuIconSizes[] = {16, 20, 24, 32, 48};

// The drawing's coverage kept, its ink in `ink`.
QPixmap inkedPixmap(const QPixmap& drawn, const QColor& ink) {
  // The composition below needs an alpha channel, which this format provides whatever the pixmap's
  // own format was.
  QImage image = drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  // SourceIn replaces the colour and scales it by the alpha already there: a pixel half covered by
  // the drawing becomes half-covering ink, and an empty one stays empty.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), ink);
  // Painting is finished before the image is converted, so no painter is still active on it.
  painter.end();
  return QPixmap::fromImage(image);
}

// `rgb` must point to three values; the bound in the parameter is not checked by the language.
QColor opaque(const int rgb[3]) { return QColor(rgb[0], rgb[1], rgb[2], 255); }

// Colours are named by palette role, so one text serves both themes. resolvedThemeStyleSheet
// searches it for the tool tip and placeholder roles and for the start of the arrow paths, so
// those must keep their exact spelling. The uiRole selectors match a dynamic property; a label
// whose property changes after it was styled has to be polished again to show it.
const char kStyleSheet[] = R"css(QMainWindow, QDialog, QDockWidget {
  background-color: palette(window);
  color: palette(window-text);
}
QMenuBar {
  background-color: palette(window);
  border-bottom: 1px solid palette(mid);
  padding: 3px 4px;
}
QMenuBar::item {
  background: transparent;
  padding: 5px 8px;
  margin: 1px;
}
QMenuBar::item:selected {
  background-color: palette(highlight);
  color: palette(highlighted-text);
}
QMenu {
  background-color: palette(window);
  border: 1px solid palette(mid);
  padding: 4px 0;
}
QMenu::item {
  padding: 5px 28px 5px 10px;
}
QMenu::item:selected {
  background-color: palette(highlight);
  color: palette(highlighted-text);
}
QMenu::separator {
  height: 1px;
  background-color: palette(mid);
  margin: 4px 8px;
}
QDockWidget::title {
  background-color: palette(button);
  border-bottom: 1px solid palette(mid);
  padding: 5px 7px;
  text-align: left;
}
QStatusBar {
  background-color: palette(window);
  border-top: 1px solid palette(mid);
}
QStatusBar::item {
  border: none;
}
QPushButton {
  background-color: palette(button);
  border: 1px solid palette(mid);
  border-radius: 3px;
  color: palette(button-text);
  padding: 5px 12px;
  min-height: 18px;
}
QPushButton:hover, QPushButton:focus {
  border-color: palette(highlight);
}
QPushButton:pressed, QPushButton:checked {
  background-color: palette(highlight);
  color: palette(highlighted-text);
}
QPushButton:disabled {
  color: palette(mid);
  background-color: palette(button);
}
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit {
  background-color: palette(base);
  border: 1px solid palette(mid);
  border-radius: 2px;
  color: palette(text);
  padding: 4px 6px;
  selection-background-color: palette(highlight);
  selection-color: palette(highlighted-text);
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QDateEdit:focus, QTimeEdit:focus, QDateTimeEdit:focus {
  border-color: palette(highlight);
}
QComboBox {
  background-color: palette(base);
  border: 1px solid palette(mid);
  border-radius: 2px;
  color: palette(text);
  padding: 4px 6px;
  min-height: 18px;
}
QComboBox:hover, QComboBox:focus {
  border-color: palette(highlight);
}
QComboBox::drop-down {
  width: 22px;
  border-left: 1px solid palette(mid);
}
QComboBox::down-arrow {
  image: url(:/ui-theme/down-arrow.svg);
  width: 8px;
  height: 5px;
}
QComboBox::down-arrow:disabled {
  image: url(:/ui-theme/down-arrow-disabled.svg);
}
QComboBox QAbstractItemView {
  background-color: palette(base);
  border: 1px solid palette(mid);
  color: palette(text);
  selection-background-color: palette(highlight);
  selection-color: palette(highlighted-text);
}
QProgressBar {
  background-color: palette(base);
  border: 1px solid palette(mid);
  border-radius: 2px;
  color: palette(text);
  text-align: center;
}
QProgressBar::chunk {
  background-color: palette(highlight);
  border-radius: 1px;
}
QHeaderView::section {
  background-color: palette(button);
  border: 1px solid palette(mid);
  color: palette(text);
  padding: 4px 6px;
}
QToolTip {
  background-color: palette(tool-tip-base);
  border: 1px solid palette(mid);
  color: palette(tool-tip-text);
  padding: 4px 6px;
}
QLabel[uiRole="panel-state"], QLabel[uiRole="panel-state-muted"] {
  padding: 8px;
}
QLabel[uiRole="muted"], QLabel[uiRole="panel-state-muted"] {
  color: palette(placeholder-text);
}
)css";

} // namespace

// A missing entry counts as light, and case does not matter, so "LIGHT" is light too. Any other
// stored text, including an empty or unknown one, gives the dark theme.
UiTheme loadTheme(const QSettings& settings) {
  const QString value = settings.value(kThemeKey, QStringLiteral("light")).toString();
  return value.compare(QStringLiteral("light"), Qt::CaseInsensitive) == 0 ? UiTheme::Light : UiTheme::Dark;
}

// Only stores the choice; the running application keeps its look until applyTheme is called.
void saveTheme(QSettings& settings, UiTheme theme) {
  settings.setValue(kThemeKey, theme == UiTheme::Light ? QStringLiteral("light") : QStringLiteral("dark"));
}

// Fills the colours in table order, which keeps an index valid for both the table and the result.
ThemePalette buildThemePalette(UiTheme theme) {
  ThemePalette colors;
  for (std::size_t i = 0; i < kThemePaletteSize; ++i)
    colors[i] = opaque(theme == UiTheme::Light ? kPaletteRows[i].rgbLight : kPaletteRows[i].rgbDark);
  return colors;
}

// The two passes make the result independent of the row order. In the light theme Highlight first
// becomes 105, 105, 105 in all groups, then 184, 189, 195 in the disabled group only.
void applyThemePalette(QApplication& app, const ThemePalette& colors) {
  QPalette palette;
  // Group All first, then Disabled, so that a Disabled entry overrides what All set there.
  for (const QPalette::ColorGroup group : {QPalette::All, QPalette::Disabled})
    for (std::size_t i = 0; i < kThemePaletteSize; ++i)
      for (const RoleSlot& slot : kPaletteRows[i].roles)
        if (slot.group == group) palette.setBrush(slot.group, slot.role, QBrush(colors[i], Qt::SolidPattern));
  app.setPalette(palette);
}

// Converted once, on the first call; the reference stays valid afterwards. This is the text before
// the theme's colours and arrow paths are filled in.
const QString& themeStyleSheet() {
  static const QString sheet = QString::fromUtf8(kStyleSheet);
  return sheet;
}

QString resolvedThemeStyleSheet(UiTheme theme) {
  // Qt 6.4's style sheets know no palette role for tool tips and placeholder text and drop the
  // declarations that name one, which would leave muted labels in the normal text colour. Those
  // three roles are therefore written as the theme's own colours.
  const ThemePalette colors = buildThemePalette(theme);
  // Writes a colour in style sheet form; the light tool tip background becomes "rgb(47, 52, 57)".
  const auto rgb = [](const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
  };
  // Works on a copy, so the shared text keeps its placeholders for the next theme. The path
  // replacement below covers the normal and the disabled arrow, since both begin alike.
  QString sheet = themeStyleSheet();
  // A style sheet draws the arrow of a combo box whose drop-down it styles only from an image;
  // each theme has the arrow in its text colour (and its disabled text colour).
  sheet.replace(QStringLiteral("url(:/ui-theme/"),
                theme == UiTheme::Light ? QStringLiteral("url(:/ui-theme/light/") : QStringLiteral("url(:/ui-theme/dark/"));
  sheet.replace(QStringLiteral("palette(tool-tip-base)"), rgb(colors[kToolTipBaseIndex]));
  sheet.replace(QStringLiteral("palette(tool-tip-text)"), rgb(colors[kToolTipTextIndex]));
  sheet.replace(QStringLiteral("palette(placeholder-text)"), rgb(colors[kPlaceholderTextIndex]));
  return sheet;
}

// The ink is fixed in the pixmaps, so after a theme change the icon has to be created again. Only
// the shape of the drawing counts, as its own colours are replaced.
QIcon themedMenuIcon(const QString& resource, UiTheme theme) {
  const QIcon drawing(resource);
  QIcon icon;
  const ThemePalette colors = buildThemePalette(theme);
  for (const int size : kMenuIconSizes) {
    const QPixmap drawn = drawing.pixmap(QSize(size, size));
    // A size that yields no pixmap is left out; if none does, the returned icon is null.
    if (drawn.isNull()) continue;
    icon.addPixmap(inkedPixmap(drawn, colors[kWindowTextIndex]), QIcon::Normal, QIcon::Off);
    // Without a pixmap of its own for this mode Qt would derive a greyed one from the normal icon,
    // which need not match the disabled menu text.
    icon.addPixmap(inkedPixmap(drawn, colors[kDisabledWindowTextIndex]), QIcon::Disabled, QIcon::Off);
  }
  return icon;
}

// The application takes ownership of the style. The palette is set before the sheet, so the roles
// named in the sheet resolve to the new theme's colours when it is applied.
void applyTheme(QApplication& app, UiTheme theme) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  applyThemePalette(app, buildThemePalette(theme));
  app.setStyleSheet(resolvedThemeStyleSheet(theme));
}

} // namespace ui
