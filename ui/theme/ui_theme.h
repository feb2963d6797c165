#pragma once
// The viewer's two themes. A theme is the "Fusion" style, a 20-colour palette and one style sheet
// that is the same text for both themes and refers only to palette roles, so the palette alone
// makes the difference. The choice is kept under "ui/theme" in the user settings. GUI thread only.

#include <array>
#include <cstddef>
#include <cstdint>

#include <QColor>

class QApplication;
class QIcon;
class QSettings;
class QString;

namespace ui {

enum class UiTheme : std::int32_t { Dark = 0, Light = 1 };

inline constexpr std::size_t kThemePaletteSize = 20;
using ThemePalette = std::array<QColor, kThemePaletteSize>;

// "ui/theme" compared with "light" without regard to case gives Light; anything else, including
// an empty value, gives Dark; an absent setting gives Light.
[[nodiscard]] UiTheme loadTheme(const QSettings& settings);
// Writes "light" for Light and "dark" otherwise; does not sync.
void saveTheme(QSettings& settings, UiTheme theme);

// The 20 opaque colours of the theme, in the order in which applyThemePalette sets them.
[[nodiscard]] ThemePalette buildThemePalette(UiTheme theme);
// Builds a palette from an empty one, each colour a solid brush on its roles (group All first,
// then Disabled), and makes it the application palette.
void applyThemePalette(QApplication& app, const ThemePalette& colors);
// The application style sheet shared by both themes, every colour a palette role; the combo
// boxes' arrow is an image named without a theme.
[[nodiscard]] const QString& themeStyleSheet();
// The sheet as applied: the roles this Qt cannot name in a style sheet (tool-tip base and text,
// placeholder text) replaced by the theme's colours for them, and the images by the theme's own,
// drawn in its text colours.
[[nodiscard]] QString resolvedThemeStyleSheet(UiTheme theme);
// The one-colour drawing at `resource` (an SVG image) as a menu icon: its ink in the theme's text
// colour, and in the disabled text colour for a disabled entry. A style sheet colours a menu's
// text from the palette but draws an icon as its file has it, in one ink for both themes. Null
// when the resource cannot be drawn.
[[nodiscard]] QIcon themedMenuIcon(const QString& resource, UiTheme theme);
// Style, palette and style sheet, replacing whatever was applied before.
void applyTheme(QApplication& app, UiTheme theme);

} // namespace ui
