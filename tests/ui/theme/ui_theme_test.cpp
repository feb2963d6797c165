// The themes on Qt's offscreen platform: the stored setting, the palette's golden colours and
// what the style sheet makes of them when widgets are drawn.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "tests/ui/look_checks.h"
#include "ui/theme/ui_theme.h"

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "ui_theme_tests";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

struct SettingsFile {
  QTemporaryDir dir;
  QSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
};

struct LoadCase {
  const char* stored; // null: no setting
  ui::UiTheme expected;
};

TEST(UiThemeSetting, ReadsLightOnlyForTheWordLightInAnyCase) {
  const LoadCase cases[] = {
      {nullptr, ui::UiTheme::Light}, {"light", ui::UiTheme::Light}, {"LIGHT", ui::UiTheme::Light},
      {"Light", ui::UiTheme::Light}, {"dark", ui::UiTheme::Dark},   {"", ui::UiTheme::Dark},
      {"blue", ui::UiTheme::Dark},   {" light", ui::UiTheme::Dark},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    SettingsFile file;
    if (c.stored) file.settings.setValue("ui/theme", QString::fromUtf8(c.stored));
    EXPECT_EQ(ui::loadTheme(file.settings), c.expected);
  }
}

TEST(UiThemeSetting, SavesTheWordOfTheThemeAndRoundTrips) {
  for (const auto& [theme, word] : {std::pair{ui::UiTheme::Dark, "dark"}, std::pair{ui::UiTheme::Light, "light"}}) {
    SettingsFile file;
    ui::saveTheme(file.settings, theme);
    EXPECT_EQ(file.settings.value("ui/theme").toString(), QString::fromUtf8(word));
    EXPECT_EQ(ui::loadTheme(file.settings), theme);
  }
}

struct PaletteCase {
  ui::UiTheme theme;
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
  QColor expected;
};

TEST(UiThemeApply, SetsFusionAndTheGoldenPaletteColours) {
  QApplication& app = application();
  const PaletteCase cases[] = {
      {ui::UiTheme::Light, QPalette::Active, QPalette::Window, QColor(241, 242, 243)},
      {ui::UiTheme::Light, QPalette::Inactive, QPalette::Text, QColor(45, 48, 52)},
      {ui::UiTheme::Light, QPalette::Active, QPalette::LinkVisited, QColor(105, 105, 105)},
      {ui::UiTheme::Light, QPalette::Active, QPalette::ToolTipBase, QColor(47, 52, 57)},
      {ui::UiTheme::Light, QPalette::Disabled, QPalette::Highlight, QColor(184, 189, 195)},
      {ui::UiTheme::Light, QPalette::Disabled, QPalette::Button, QColor(224, 226, 228)},
      {ui::UiTheme::Light, QPalette::Disabled, QPalette::Window, QColor(241, 242, 243)},
      {ui::UiTheme::Dark, QPalette::Active, QPalette::Window, QColor(25, 26, 28)},
      {ui::UiTheme::Dark, QPalette::Active, QPalette::Highlight, QColor(92, 92, 92)},
      {ui::UiTheme::Dark, QPalette::Active, QPalette::Mid, QColor(64, 68, 73)},
      {ui::UiTheme::Dark, QPalette::Active, QPalette::ToolTipText, QColor(25, 26, 28)},
      {ui::UiTheme::Dark, QPalette::Active, QPalette::PlaceholderText, QColor(142, 142, 142)},
      {ui::UiTheme::Dark, QPalette::Disabled, QPalette::ButtonText, QColor(119, 124, 132)},
      {ui::UiTheme::Dark, QPalette::Disabled, QPalette::PlaceholderText, QColor(119, 124, 132)},
      {ui::UiTheme::Dark, QPalette::Disabled, QPalette::Base, QColor(42, 44, 48)},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "theme " << static_cast<int>(c.theme) << " group " << c.group << " role "
                                    << c.role);
    ui::applyTheme(app, c.theme);
    EXPECT_EQ(QApplication::palette().color(c.group, c.role), c.expected);
    EXPECT_EQ(app.styleSheet(), ui::resolvedThemeStyleSheet(c.theme));
    EXPECT_FALSE(app.styleSheet().contains(QStringLiteral("placeholder-text")));
    // The style sheet wraps the style; without it the base style shows.
    app.setStyleSheet(QString());
    EXPECT_EQ(app.style()->name().toLower(), QStringLiteral("fusion"));
  }
}

TEST(UiThemeApply, EveryPaletteColourIsOpaqueAndTheHighlightIsGrey) {
  for (const ui::UiTheme theme : {ui::UiTheme::Dark, ui::UiTheme::Light}) {
    const ui::ThemePalette colors = ui::buildThemePalette(theme);
    for (const QColor& color : colors) EXPECT_EQ(color.alpha(), 255);
    EXPECT_EQ(colors[8].red(), colors[8].green());
    EXPECT_EQ(colors[8].green(), colors[8].blue());
  }
}

// The pixel that differs most from `background`: the core of a glyph drawn in a large font.
QColor strongestInk(const QImage& image, const QColor& background) {
  return uitest::strongestInk(image, image.rect(), background);
}

void expectNear(const QColor& actual, const QColor& expected, int tolerance = 6) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name().toStdString();
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name().toStdString();
}

QFont largeFont() {
  QFont font = QApplication::font();
  font.setPixelSize(40);
  font.setBold(true);
  return font;
}

TEST(UiThemeStyleSheet, DrawsADisabledButtonsTextInMidNotInTheDisabledTextColour) {
  QApplication& app = application();
  ui::applyTheme(app, ui::UiTheme::Dark);
  QPushButton button(QStringLiteral("WM"));
  button.setFont(largeFont());
  button.setEnabled(false);
  button.resize(200, 80);
  const QImage image = button.grab().toImage();
  // The button face is the palette's Button colour (38, 41, 45); its darkest-or-brightest ink is
  // the text, in Mid (64, 68, 73) rather than the disabled ButtonText (119, 124, 132).
  expectNear(strongestInk(image.copy(40, 20, 120, 40), QColor(38, 41, 45)), QColor(64, 68, 73));
}

// The sheet styles the combo boxes' drop-down, and with it the style no longer draws the arrow:
// the sheet's own arrow must be there, in the text colour (the disabled one for a disabled box),
// between the drop-down's separator and the frame.
TEST(UiThemeStyleSheet, DrawsTheComboBoxArrowInTheTextColoursOfEachTheme) {
  QApplication& app = application();
  struct Case {
    ui::UiTheme theme;
    bool enabled;
    QColor arrow;
  };
  const Case cases[] = {
      {ui::UiTheme::Light, true, QColor(45, 48, 52)},
      {ui::UiTheme::Light, false, QColor(151, 156, 162)},
      {ui::UiTheme::Dark, true, QColor(220, 224, 229)},
      {ui::UiTheme::Dark, false, QColor(119, 124, 132)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "theme " << static_cast<int>(c.theme) << (c.enabled ? " enabled" : " disabled"));
    ui::applyTheme(app, c.theme);
    QComboBox combo;
    combo.addItems({QStringLiteral("Pset_WallCommon"), QStringLiteral("Other")});
    combo.setEnabled(c.enabled);
    combo.resize(200, 30);
    const QImage image = combo.grab().toImage();
    // The drop-down is the right 22 pixels inside the 1-pixel frame, its separator at its left.
    const QRect arrowArea(image.width() - 18, 4, 13, image.height() - 8);
    const QColor face = image.pixelColor(arrowArea.left(), arrowArea.top());
    const QColor ink = uitest::strongestInk(image, arrowArea, face);
    expectNear(ink, c.arrow, 10);
    if (c.enabled) {
      EXPECT_GE(uitest::contrastRatio(ink, face), 3.0);
    }
  }
}

TEST(UiThemeStyleSheet, DrawsAMutedLabelInThePlaceholderColourOfEachTheme) {
  QApplication& app = application();
  struct Case {
    ui::UiTheme theme;
    QColor window, placeholder, windowText;
  };
  for (const Case& c : {Case{ui::UiTheme::Light, QColor(241, 242, 243), QColor(105, 105, 105), QColor(37, 40, 43)},
                        Case{ui::UiTheme::Dark, QColor(25, 26, 28), QColor(142, 142, 142), QColor(228, 231, 235)}}) {
    SCOPED_TRACE(static_cast<int>(c.theme));
    ui::applyTheme(app, c.theme);
    QLabel muted(QStringLiteral("WM"));
    QLabel plain(QStringLiteral("WM"));
    for (QLabel* label : {&muted, &plain}) {
      label->setFont(largeFont());
      label->resize(200, 80);
    }
    // A dynamic property takes effect in the style sheet when the widget is polished again.
    muted.setProperty("uiRole", QStringLiteral("muted"));
    muted.style()->unpolish(&muted);
    muted.style()->polish(&muted);
    expectNear(strongestInk(muted.grab().toImage(), c.window), c.placeholder);
    expectNear(strongestInk(plain.grab().toImage(), c.window), c.windowText);
  }
}

} // namespace
