// The main window without a Vulkan device (offscreen, never shown): its menus as built, the
// recent-files list and the theme in a temporary settings scope, the start-up file, the window
// title, the first presentation ticks and the export preconditions.
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/ui/look_checks.h"
#include "ui/window/recent_files.h"
#include "ui/window/open_file.h"
#include "ui/window/viewer_main_window.h"
#include "window_test_support.h"

namespace {

using windowtest::findMenuAction;

// One expected menu entry. The path holds the raw action texts, ampersands included, because
// findMenuAction compares them exactly; the other fields are the state expected right after
// construction.
struct MenuRow {
  QStringList path;
  const char* objectName;
  QKeySequence shortcut;
  bool checkable;
  bool checked;
  bool enabled;
};

TEST(MainWindowMenus, AreBuiltAsTheTableSaysInBothThemes) {
  // Qt needs the QApplication before a widget is created. The settings scope is declared before
  // the window, so the window is built against the temporary folder and destroyed while that
  // folder still exists.
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  for (const ui::UiTheme theme : {ui::UiTheme::Dark, ui::UiTheme::Light}) {
    SCOPED_TRACE(theme == ui::UiTheme::Dark ? "dark" : "light");
    const bool dark = theme == ui::UiTheme::Dark;
    ui::ViewerMainWindow window(nullptr, theme);
    // The table is built inside the loop because four rows depend on dark: the two theme entries,
    // White (checked in light) and Gray (checked in dark). Black is checked in neither theme.
    const MenuRow rows[] = {
        {{"&File", "&Open..."}, "", QKeySequence(QKeySequence::Open), false, false, true},
        {{"&File", "Recently &Opened..."}, "", {}, false, false, true},
        {{"&File", "&Import", "&CAD DXF to IFC..."}, "importCadDxfAction", {}, false, false, true},
        {{"&File", "&Export", "&Visible Products to IFC..."}, "exportVisibleAction", {}, false, false, false},
        {{"&File", "&Export", "Reinforcement to &DXF..."}, "exportDxfAction", {}, false, false, false},
        {{"&File", "E&xit"}, "", {}, false, false, true},
        {{"&Edit", "(coming soon)"}, "", {}, false, false, false},
        {{"&View", "Show &Edges"}, "", {}, true, true, true},
        {{"&View", "Show &Lighting"}, "", {}, true, true, true},
        {{"&View", "Show &Grid"}, "", {}, true, true, true},
        {{"&View", "Zoom E&xtents"}, "", {}, false, false, true},
        {{"&View", "&Theme", "&Dark"}, "", {}, true, dark, true},
        {{"&View", "&Theme", "&Light"}, "", {}, true, !dark, true},
        {{"&View", "&Background", "&White"}, "", {}, true, !dark, true},
        {{"&View", "&Background", "Blac&k"}, "", {}, true, false, true},
        {{"&View", "&Background", "&Gray"}, "", {}, true, dark, true},
        {{"&Tools", "&Filter..."}, "filterPropertyAction", {}, false, false, false},
        {{"&Window", "(coming soon)"}, "", {}, false, false, false},
        {{"&Help", "&Help && About..."}, "", QKeySequence(QKeySequence::HelpContents), false, false, true},
    };
    for (const MenuRow& row : rows) {
      SCOPED_TRACE(row.path.join(" > ").toStdString());
      QAction* action = findMenuAction(window.menuBar(), row.path);
      // A fatal check, since findMenuAction returns null as soon as one level of the path has no
      // match and the lines below dereference the result.
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->objectName(), QString::fromUtf8(row.objectName));
      EXPECT_EQ(action->shortcut(), row.shortcut);
      EXPECT_EQ(action->isCheckable(), row.checkable);
      EXPECT_EQ(action->isChecked(), row.checked);
      EXPECT_EQ(action->isEnabled(), row.enabled);
    }
    QStringList menus;
    for (QAction* action : window.menuBar()->actions()) menus << action->text();
    // Comparing the whole list also catches an added or reordered menu, which the lookups by path
    // above would not notice.
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Tools", "&Window", "&Help"}));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvelt Stelvane"));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    for (const char* dock : {"buildingStoreyDock", "spatialStructureDock", "propertiesDock"})
      EXPECT_NE(window.findChild<QDockWidget*>(QString::fromUtf8(dock)), nullptr) << dock;
  }
}

TEST(MainWindowPoll, StartsAfterConstructionThroughTheQueuedWakeAndStopsWhenIdle) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  auto* timer = window.findChild<QTimer*>(QStringLiteral("presentationPollTimer"));
  ASSERT_NE(timer, nullptr);
  // Checked before events are processed: construction may only queue the start, not run it.
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(timer->interval(), 150);
  // Delivers the queued call that starts the timer. The first tick is due only 150 ms later, so
  // the timer is expected to be still running on the next line.
  QCoreApplication::processEvents();
  EXPECT_TRUE(timer->isActive());
  // The poll has to stop by itself. If it never goes idle, the wait gives up after its default 20
  // seconds and the test fails instead of hanging.
  ASSERT_TRUE(windowtest::waitUntil([&] { return !timer->isActive(); }));
  auto* stage = window.findChild<QLabel*>(QStringLiteral("stageLabel"));
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->text(), QStringLiteral("Ready"));
  EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("detailLabel"))->text().isEmpty());
}

TEST(MainWindowPoll, AWakeStartsItOnTheNextEventLoopTurnAndTheTickFollowsTheCoresPreferences) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  auto* timer = window.findChild<QTimer*>(QStringLiteral("presentationPollTimer"));
  ASSERT_NE(timer, nullptr);
  // Lets the start-up poll begin and run out first. Otherwise an active timer further down could
  // be left over from construction and would say nothing about the grid switch.
  QCoreApplication::processEvents();
  ASSERT_TRUE(windowtest::waitUntil([&] { return !timer->isActive(); }));

  // The switch submits its command and wakes the core; the hook's queued call starts the poll
  // only once the event loop runs again, never inside the slot.
  QAction* grid = findMenuAction(window.menuBar(), {"&View", "Show &Grid"});
  // Triggering a checkable action flips its check mark at once, so the mark is already off below,
  // before the core has had a say.
  grid->trigger();
  EXPECT_FALSE(timer->isActive());
  EXPECT_FALSE(grid->isChecked());
  QCoreApplication::processEvents();
  EXPECT_TRUE(timer->isActive());
  // Without a viewport frame the core never applies the command, so its published preference
  // still shows the grid: the tick puts the check mark back and, with nothing pending, stops.
  ASSERT_TRUE(windowtest::waitUntil([&] { return !timer->isActive(); }));
  EXPECT_TRUE(grid->isChecked());
}

// A default-constructed QSettings uses the organization and application names set by
// TemporarySettingsScope, so a scope must be alive when this is called. A missing key gives an
// empty list.
QStringList storedRecentFiles() { return QSettings().value("file/recentFiles").toStringList(); }

TEST(MainWindowRecentFiles, OpeningKeepsEachFileOnceMostRecentFirstAndAtMostTen) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  // The test creates none of these files and runs no event loop before the checks, so the list,
  // the title and the stage text are what openFile itself sets, whatever becomes of the load.
  window.openFile("/models/a.ifc");
  window.openFile("/models/b.ifc");
  window.openFile("/models/a.ifc");
  // Opening a, b and a again gives first a, then b, a, and finally a, b: the repeated path moves
  // to the front instead of being listed twice.
  EXPECT_EQ(storedRecentFiles(), (QStringList{"/models/a.ifc", "/models/b.ifc"}));
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Orvelt Stelvane \u2014 a.ifc"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("stageLabel"))->text(), QStringLiteral("Opening..."));

  // Ten new paths on top of the two stored ones make twelve. The limit keeps m9 down to m0 and
  // pushes out a and b, the oldest.
  for (int i = 0; i < 10; ++i) window.openFile(QStringLiteral("/models/m%1.ifc").arg(i));
  const QStringList stored = storedRecentFiles();
  ASSERT_EQ(stored.size(), 10);
  EXPECT_EQ(stored.front(), QStringLiteral("/models/m9.ifc"));
  EXPECT_FALSE(stored.contains("/models/a.ifc"));
  EXPECT_FALSE(stored.contains("/models/b.ifc"));
  // The list function on its own: y moves from second place to the front and leaves no copy
  // behind.
  EXPECT_EQ(QStringList(ui::withRecentFile({"x", "y"}, "y")), (QStringList{"y", "x"}));
}

// Returns the entry texts as the user would find them on opening the submenu. The window is never
// shown, so aboutToShow is emitted by hand and the actions are read only afterwards. actionsOut
// receives the menu's own action pointers, not copies, so they must not be used after the window
// is gone.
QStringList recentMenuTexts(ui::ViewerMainWindow& window, QList<QAction*>* actionsOut = nullptr) {
  QAction* recent = findMenuAction(window.menuBar(), {"&File", "Recently &Opened..."});
  emit recent->menu()->aboutToShow();
  QStringList texts;
  for (QAction* action : recent->menu()->actions()) texts << action->text();
  if (actionsOut) *actionsOut = recent->menu()->actions();
  return texts;
}

TEST(MainWindowRecentFiles, TheMenuDropsVanishedFilesAndDuplicatesAndRewritesTheList) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir files;
  const QString kept = files.filePath("kept.ifc");
  const QString other = files.filePath("other.ifc");
  // Empty files are enough, because the menu only has to find that they exist.
  for (const QString& path : {kept, other}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString gone = files.filePath("gone.ifc");
  // Of the four stored entries, gone was never created and kept comes twice, so two should remain,
  // in their stored order: kept, other.
  QSettings().setValue("file/recentFiles", QStringList{kept, gone, kept, other});

  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  QList<QAction*> actions;
  EXPECT_EQ(recentMenuTexts(window, &actions), (QStringList{"kept.ifc", "other.ifc"}));
  // Fatal, because both entries are indexed below.
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->data().toString(), kept);
  EXPECT_EQ(actions[0]->toolTip(), kept);
  EXPECT_EQ(storedRecentFiles(), (QStringList{kept, other}));

  // Choosing an entry opens it; one that vanished since the menu was built is ignored.
  QFile::remove(other);
  actions[1]->trigger();
  EXPECT_EQ(storedRecentFiles(), (QStringList{kept, other}));
  // openFile puts the file name into the title, so the bare program name shows that the vanished
  // entry was not opened.
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvelt Stelvane"));
  actions[0]->trigger();
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Orvelt Stelvane \u2014 kept.ifc"));
}

TEST(MainWindowRecentFiles, AnAmpersandInAFileNameIsShownAndTheEntryOpensThatFile) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir files;
  const QString path = files.filePath("R&D tower.ifc");
  {
    // The inner block closes the file before the window is built.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QSettings().setValue("file/recentFiles", QStringList{path});
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  QList<QAction*> actions;
  // In an action text a single ampersand marks a mnemonic, so the name is stored doubled: R&D
  // becomes R&&D and is drawn as R&D again. The path in data() is not escaped, as it has to name
  // the real file.
  EXPECT_EQ(recentMenuTexts(window, &actions), (QStringList{"R&&D tower.ifc"}));
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->iconText(), QStringLiteral("R&D tower.ifc")) << "what the menu shows";
  EXPECT_EQ(actions[0]->data().toString(), path);
  actions[0]->trigger();
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Orvelt Stelvane \u2014 R&D tower.ifc"));
}

// The scope's folder is fresh, so this covers a key that was never written rather than a stored
// empty list.
TEST(MainWindowRecentFiles, AnEmptyListShowsOneDisabledPlaceholder) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  QList<QAction*> actions;
  EXPECT_EQ(recentMenuTexts(window, &actions), (QStringList{"(no recent files)"}));
  EXPECT_FALSE(actions.front()->isEnabled());
}

TEST(MainWindowTheme, AChoiceFromTheMenuIsStoredAndResetsTheBackground) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  EXPECT_FALSE(QSettings().contains("ui/theme")); // construction applies without storing
  struct Step {
    QString theme;
    const char* stored;
    QString background;
  };
  // The third step picks Light while Light is already in use: even an unchanged theme has to reset
  // the background and stay checked.
  for (const Step& step : {Step{"&Dark", "dark", "&Gray"}, Step{"&Light", "light", "&White"},
                           Step{"&Light", "light", "&White"}}) {
    SCOPED_TRACE(step.stored);
    // Black is the default of neither theme, so the background check below can pass only if the
    // theme choice really replaced it.
    findMenuAction(window.menuBar(), {"&View", "&Background", "Blac&k"})->trigger();
    findMenuAction(window.menuBar(), {"&View", "&Theme", step.theme})->trigger();
    EXPECT_EQ(QSettings().value("ui/theme").toString(), QString::fromUtf8(step.stored));
    EXPECT_TRUE(findMenuAction(window.menuBar(), {"&View", "&Background", step.background})->isChecked());
    // Counts the check marks to show that the two entries exclude each other, also after the same
    // one is chosen twice.
    int checkedThemes = 0;
    for (const char* name : {"&Dark", "&Light"})
      checkedThemes += findMenuAction(window.menuBar(), {"&View", "&Theme", name})->isChecked() ? 1 : 0;
    EXPECT_EQ(checkedThemes, 1);
  }
}

// The menu icons in the menu's text colour of the theme in use (its disabled text colour on a
// disabled entry), the theme's ink measured off the drawn icon against the menu's background,
// after the window was built in one theme and after a switch to the other.
TEST(MainWindowTheme, MenuIconsAreDrawnInTheTextColourOfTheTheme) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  const uitest::ThemeScope restore;
  struct Look {
    ui::UiTheme theme;
    QColor background, text, disabledText;
  };
  // The expected colours are literals, so a change to the theme's menu colours has to be made here
  // as well.
  const Look light{ui::UiTheme::Light, QColor(241, 242, 243), QColor(37, 40, 43), QColor(151, 156, 162)};
  const Look dark{ui::UiTheme::Dark, QColor(25, 26, 28), QColor(228, 231, 235), QColor(119, 124, 132)};
  // Without a model the export entry is disabled and the other three are enabled, so both text
  // colours are measured.
  const QStringList entries[] = {{"&File", "&Open..."},
                                 {"&File", "&Import", "&CAD DXF to IFC..."},
                                 {"&File", "&Export", "&Visible Products to IFC..."},
                                 {"&View", "Zoom E&xtents"}};
  for (const ui::UiTheme built : {ui::UiTheme::Dark, ui::UiTheme::Light}) {
    ui::ViewerMainWindow window(nullptr, built);
    const bool builtDark = built == ui::UiTheme::Dark;
    // The theme the window was built in comes first and the other second, so the second pass sees
    // icons that have lived through a switch.
    for (const Look& look : {builtDark ? dark : light, builtDark ? light : dark}) {
      SCOPED_TRACE(testing::Message() << (builtDark ? "built dark" : "built light") << ", shown "
                                      << (look.theme == ui::UiTheme::Dark ? "dark" : "light"));
      window.applyUiTheme(look.theme, false);
      for (const QStringList& entry : entries) {
        SCOPED_TRACE(entry.join(" > ").toStdString());
        QAction* action = findMenuAction(window.menuBar(), entry);
        ASSERT_NE(action, nullptr);
        const QIcon::Mode mode = action->isEnabled() ? QIcon::Normal : QIcon::Disabled;
        QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
        // The icon is drawn over the menu's own background, so its soft edges blend as they would
        // in the menu and the ink can be told from the fill.
        icon.fill(look.background);
        QPainter painter(&icon);
        action->icon().paint(&painter, icon.rect(), Qt::AlignCenter, mode);
        painter.end();
        const QColor ink = uitest::strongestInk(icon, icon.rect(), look.background);
        const QColor expected = mode == QIcon::Normal ? look.text : look.disabledText;
        // The three channel differences are added up. Against the light text (37, 40, 43), an ink
        // of (45, 48, 51) differs by 8 + 8 + 8 = 24 and passes; one more step in a channel fails.
        EXPECT_LE(std::abs(ink.red() - expected.red()) + std::abs(ink.green() - expected.green()) +
                      std::abs(ink.blue() - expected.blue()),
                  24)
            << ink.name().toStdString() << " for " << expected.name().toStdString();
        // Disabled entries are held to their colour only; the contrast floor applies to enabled
        // ones.
        if (mode == QIcon::Normal) {
          EXPECT_GE(uitest::contrastRatio(ink, look.background), 4.5);
        }
      }
    }
  }
}

// Runs `handle` on the next modal widget that opens.
void onNextModal(std::function<void(QWidget*)> handle) {
  // Must be called before the dialog is opened, because a modal dialog keeps its caller waiting.
  // The timer goes on ticking in the dialog's own event loop and finds it there.
  auto* timer = new QTimer;
  timer->setInterval(20);
  // The handler is captured by copy, since the parameter is gone by the first tick. Whatever the
  // handler itself refers to must still be alive then.
  QObject::connect(timer, &QTimer::timeout, [timer, handle] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before the handler runs, so events processed inside it cannot call it twice.
      // deleteLater is used because deleting the timer here would destroy the lambda while it is
      // running.
      timer->stop();
      timer->deleteLater();
      handle(modal);
    }
  });
  timer->start();
}

TEST(MainWindowExport, WithoutAModelTheExportActionsOnlyExplain) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  for (const char* slot : {"onExportVisible", "onExportDxf"}) {
    SCOPED_TRACE(slot);
    QString text;
    bool fileDialogShown = false;
    // Both branches end the dialog; left open, it would keep the slot from returning. A file
    // dialog is noted as well, since none may appear before the model check.
    onNextModal([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        text = box->text();
        box->accept();
      } else {
        fileDialogShown = qobject_cast<QFileDialog*>(modal) != nullptr;
        modal->close();
      }
    });
    // The slots are called by name because the menu actions are disabled without a model, and
    // triggering a disabled action does nothing. The call runs directly on this thread, so the
    // text has been recorded when it returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, slot));
    EXPECT_EQ(text, QStringLiteral("No IFC model loaded. Load an IFC file first."));
    EXPECT_FALSE(fileDialogShown);
  }
}

TEST(MainWindowHelp, TheDialogShowsItsTitleAndThreeTabsAsWritten) {
  windowtest::application();
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(nullptr, ui::UiTheme::Light);
  QString title;
  QStringList tabs;
  QStringList mnemonics;
  // Reads everything while the dialog exists, then closes it so that trigger() below can return.
  onNextModal([&](QWidget* modal) {
    title = modal->windowTitle();
    if (auto* widget = modal->findChild<QTabWidget*>()) {
      for (int i = 0; i < widget->count(); ++i) {
        tabs << widget->tabText(i);
        mnemonics << QKeySequence::mnemonic(widget->tabText(i)).toString();
      }
    }
    modal->close();
  });
  QAction* help = findMenuAction(window.menuBar(), {"&Help", "&Help && About..."});
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->iconText(), QStringLiteral("Help & About")) << "what the menu shows, mnemonic and dots stripped";
  // The first ampersand marks the H and the doubled one is plain text, so the mnemonic is Alt+H.
  EXPECT_EQ(QKeySequence::mnemonic(help->text()), QKeySequence(Qt::ALT | Qt::Key_H));
  help->trigger();
  EXPECT_EQ(title, QStringLiteral("Help & About Orvelt Stelvane"));
  // A tab shows "&&" as one ampersand; a single one would vanish and underline the space.
  EXPECT_EQ(tabs, (QStringList{"Getting started", "Viewport && display", "About"}));
  // An empty sequence means that the tab has no mnemonic.
  EXPECT_EQ(mnemonics, (QStringList{"", "", ""}));
}

TEST(WindowTitle, NamesTheLastPathComponentAfterEitherSeparator) {
  // An empty path gives the bare program name, while a path ending in a separator still gets the
  // dash with nothing after it. In the mixed row the last separator of either kind decides,
  // leaving plan.ifc.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Orvelt Stelvane"},
      {"C:\\models\\tower.ifc", "Orvelt Stelvane \u2014 tower.ifc"},
      {"/srv/a\\b/plan.ifc", "Orvelt Stelvane \u2014 plan.ifc"},
      {"plain.ifc", "Orvelt Stelvane \u2014 plain.ifc"},
      {"/models/", "Orvelt Stelvane \u2014 "},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(ui::windowTitleFor(path), title) << path;
}

} // namespace
