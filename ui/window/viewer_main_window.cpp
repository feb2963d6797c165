// Construction of the main window: the core, the viewport window, the menus, the docks, the
// status bar and the theme switch.
#include "ui/window/viewer_main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QVulkanInstance>

#include "core/app/application_core.h"
#include "ui/filter/filter_property_filter_dialog.h"
#include "ui/presentation/loading_dialog.h"
#include "ui/properties/properties_panel.h"
#include "ui/spatial/building_storey_selector.h"
#include "ui/spatial/spatial_structure_visibility_tree.h"
#include "ui/viewport/vulkan_window.h"

namespace ui {

namespace {

// The open gate in pollPresentationCycle() counts ticks, not time, so a shorter interval shortens
// that wait too.
constexpr int kPollIntervalMs = 150;

// The tick is set before the caller connects anything, so building the menus sends no commands.
QAction* addCheckAction(QMenu* menu, const QString& text, bool checked) {
  QAction* action = menu->addAction(text);
  action->setCheckable(true);
  action->setChecked(checked);
  return action;
}

QAction* addDisabledPlaceholder(QMenu* menu, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setEnabled(false);
  return action;
}

} // namespace

// One core object serves behind all the interface pointers set below. They are borrowed from the
// `core` member and end with it, and they must be set before initialize(), which hands them to the
// viewport and the panels.
ViewerMainWindow::ViewerMainWindow(QVulkanInstance* instance, UiTheme theme, QWidget* parent, core::ProgramHooks hooks)
    : QMainWindow(parent), theme(theme),
      core(std::make_unique<core::ApplicationCore>(&pump, nullptr, core::CoreSeams{}, hooks)) {
  commandIngress = core.get();
  exportProgressSource = core.get();
  committedFactsSource = core.get();
  selectionStateSource = core.get();
  hoverExpressIdSource = core.get();
  loadProgressSource = core.get();
  displayPreferencesSource = core.get();
  initialize(instance);
}

ViewerMainWindow::~ViewerMainWindow() {
  // Both below wait for a running load, and no event is handled meanwhile: the loading dialog,
  // a window of its own, would stay on screen unpainted until the load ends. It goes with the
  // main window.
  if (loadingDialog) loadingDialog->hide();
  // The viewport holds the core's interfaces and the core may still run a load that pumps events
  // into this window: the viewport goes first, then the core, while every widget still exists.
  vulkanWindow.reset();
  // The panels are child widgets and are deleted after this body, by the base class. Their
  // destructors must therefore not call the core through the pointers they were given.
  core.reset();
}

// The order matters: the menus must exist before applyUiTheme() ticks their actions and redraws
// their icons, and the callbacks are in place before that call wakes the core.
void ViewerMainWindow::initialize(QVulkanInstance* instance) {
  vulkanWindow = std::make_unique<ui::VulkanWindow>(core.get(), core.get(), commandIngress, core.get());
  // Qt needs the instance before the native window is created, so it is set before the window goes
  // into its container.
  if (instance) vulkanWindow->setVulkanInstance(instance);

  // The poll starts through a queued call, so never inside whoever woke the core (a panel's
  // handler, or the frame step while the load session pumps events).
  core->setWakeHandler([this] {
    // The destructor resets vulkanWindow before the core, so a wake during teardown can find it
    // null.
    if (vulkanWindow) vulkanWindow->requestUpdate();
    // With `this` as context, Qt drops the queued call if the window is destroyed before it runs.
    QMetaObject::invokeMethod(this, [this] { startPollTimer(); }, Qt::QueuedConnection);
  });
  vulkanWindow->setContextMenuCallback([this](QPoint globalPos) { onViewportContextMenu(globalPos); });
  vulkanWindow->setFocusLeaveCallback([this](bool forward) { moveFocusOutOfViewport(forward); });
  // The handler is looked up when the surface is lost, so it may be set after construction;
  // without one the loss is not reported further.
  vulkanWindow->setSurfaceLostCallback([this](const std::string& what) {
    if (viewportLostHandler) viewportLostHandler(what);
  });

  // The container takes the window as its child and would delete it too. The destructor resets
  // vulkanWindow while the container still exists, so the window is already gone by then and is
  // deleted only once.
  viewportContainer = QWidget::createWindowContainer(vulkanWindow.get());
  // Lets both a click and the Tab key bring the focus into the viewport; moveFocusOutOfViewport()
  // is the way out.
  viewportContainer->setFocusPolicy(Qt::StrongFocus);
  setCentralWidget(viewportContainer);

  // Only prepared here, not started: startPollTimer() does that when there is something to show.
  pollTimer = new QTimer(this);
  pollTimer->setObjectName(QStringLiteral("presentationPollTimer"));
  pollTimer->setInterval(kPollIntervalMs);
  connect(pollTimer, &QTimer::timeout, this, &ViewerMainWindow::pollPresentationCycle);

  buildMenus();
  applyUiTheme(theme, false);
  buildDockPanels();
  buildStatusBar();

  setWindowTitle(QStringLiteral("Orvelt Stelvane"));
  resize(1280, 720);
}

void ViewerMainWindow::buildMenus() {
  QMenuBar* bar = menuBar();
  // Each of these is drawn again in the theme's colours whenever the theme changes.
  const auto addIconAction = [this](QMenu* menu, const char* resource, const QString& text) {
    QAction* action = menu->addAction(QIcon(QString::fromLatin1(resource)), text);
    // The resource path is kept with the action because applyUiTheme() draws the icon anew from it
    // for each theme.
    menuIcons.emplace_back(action, QString::fromLatin1(resource));
    return action;
  };

  QMenu* fileMenu = bar->addMenu(tr("&File"));
  QAction* openAction = addIconAction(fileMenu, ":/icons/open.svg", tr("&Open..."));
  openAction->setShortcut(QKeySequence::Open);
  connect(openAction, &QAction::triggered, this, &ViewerMainWindow::onFileOpen);

  recentMenu = fileMenu->addMenu(tr("Recently &Opened..."));
  connect(recentMenu, &QMenu::aboutToShow, this, &ViewerMainWindow::rebuildRecentMenu);
  // Connected to the submenu and not to its entries: rebuildRecentMenu() replaces the entries, and
  // this one connection serves them all.
  connect(recentMenu, &QMenu::triggered, this, &ViewerMainWindow::onRecentFileTriggered);
  rebuildRecentMenu();

  QMenu* importMenu = fileMenu->addMenu(tr("&Import"));
  importCadDxfAction = addIconAction(importMenu, ":/icons/import.svg", tr("&CAD DXF to IFC..."));
  importCadDxfAction->setObjectName(QStringLiteral("importCadDxfAction"));
  connect(importCadDxfAction, &QAction::triggered, this, &ViewerMainWindow::onImportCadDxf);

  QMenu* exportMenu = fileMenu->addMenu(tr("&Export"));
  exportVisibleAction =
      addIconAction(exportMenu, ":/icons/export.svg", tr("&Visible Products to IFC..."));
  exportVisibleAction->setObjectName(QStringLiteral("exportVisibleAction"));
  // Starts disabled, as the DXF export and the filter do, until a poll tick finds it available.
  exportVisibleAction->setEnabled(false);
  connect(exportVisibleAction, &QAction::triggered, this, &ViewerMainWindow::onExportVisible);
  exportDxfAction = addIconAction(exportMenu, ":/icons/export.svg", tr("Reinforcement to &DXF..."));
  exportDxfAction->setObjectName(QStringLiteral("exportDxfAction"));
  exportDxfAction->setEnabled(false);
  connect(exportDxfAction, &QAction::triggered, this, &ViewerMainWindow::onExportDxf);

  fileMenu->addSeparator();
  QAction* exitAction = fileMenu->addAction(tr("E&xit"));
  connect(exitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

  QMenu* editMenu = bar->addMenu(tr("&Edit"));
  addDisabledPlaceholder(editMenu, tr("(coming soon)"));

  QMenu* viewMenu = bar->addMenu(tr("&View"));
  // The ticks set here are only starting values; the poll replaces them with the core's
  // preferences.
  showEdgesAction = addCheckAction(viewMenu, tr("Show &Edges"), true);
  // toggled() also fires when code changes the tick, which is why the poll goes through
  // setCheckedQuietly().
  connect(showEdgesAction, &QAction::toggled, this, &ViewerMainWindow::onShowEdgesToggled);
  showLightingAction = addCheckAction(viewMenu, tr("Show &Lighting"), true);
  connect(showLightingAction, &QAction::toggled, this, &ViewerMainWindow::onShowLightingToggled);
  showGridAction = addCheckAction(viewMenu, tr("Show &Grid"), true);
  connect(showGridAction, &QAction::toggled, this, &ViewerMainWindow::onShowGridToggled);
  QAction* zoomAction = addIconAction(viewMenu, ":/icons/zoom-extents.svg", tr("Zoom E&xtents"));
  connect(zoomAction, &QAction::triggered, this, &ViewerMainWindow::onZoomExtents);

  viewMenu->addSeparator();
  QMenu* themeMenu = viewMenu->addMenu(tr("&Theme"));
  themeGroup = new QActionGroup(this);
  themeGroup->setExclusive(true);
  darkThemeAction = addCheckAction(themeMenu, tr("&Dark"), theme == UiTheme::Dark);
  lightThemeAction = addCheckAction(themeMenu, tr("&Light"), theme == UiTheme::Light);
  themeGroup->addAction(darkThemeAction);
  themeGroup->addAction(lightThemeAction);
  // A group's triggered() reports only a choice made by the user. The setChecked() calls in
  // applyUiTheme() do not raise it, so applying a theme does not start another round.
  connect(themeGroup, &QActionGroup::triggered, this, &ViewerMainWindow::onUiThemeTriggered);

  QMenu* backgroundMenu = viewMenu->addMenu(tr("&Background"));
  backgroundGroup = new QActionGroup(this);
  backgroundGroup->setExclusive(true);
  whiteBackgroundAction = addCheckAction(backgroundMenu, tr("&White"), false);
  blackBackgroundAction = addCheckAction(backgroundMenu, tr("Blac&k"), false);
  grayBackgroundAction = addCheckAction(backgroundMenu, tr("&Gray"), true);
  for (QAction* action : {whiteBackgroundAction, blackBackgroundAction, grayBackgroundAction})
    backgroundGroup->addAction(action);
  connect(backgroundGroup, &QActionGroup::triggered, this, &ViewerMainWindow::onViewportBackgroundTriggered);

  QMenu* toolsMenu = bar->addMenu(tr("&Tools"));
  filterAction = addIconAction(toolsMenu, ":/icons/filter.svg", tr("&Filter..."));
  filterAction->setObjectName(QStringLiteral("filterPropertyAction"));
  filterAction->setEnabled(false);
  connect(filterAction, &QAction::triggered, this, [this] {
    // The menus are built before the dialog, so the pointer is read when the action runs and not
    // captured here.
    if (!filterDialog) return;
    filterDialog->show();
    // show() does nothing for a dialog that is already open; these two calls bring it to the front
    // and give it the keyboard.
    filterDialog->raise();
    filterDialog->activateWindow();
  });

  QMenu* windowMenu = bar->addMenu(tr("&Window"));
  addDisabledPlaceholder(windowMenu, tr("(coming soon)"));

  QMenu* helpMenu = bar->addMenu(tr("&Help"));
  // "&&" is the menu's literal ampersand: the entry reads "Help & About..." with H as mnemonic.
  QAction* helpAction = helpMenu->addAction(tr("&Help && About..."));
  helpAction->setShortcut(QKeySequence::HelpContents);
  connect(helpAction, &QAction::triggered, this, [this] { showHelpDialog(); });
}

void ViewerMainWindow::buildDockPanels() {
  // Shared by the storey selector, the structure tree and the filter dialog: a change made in one
  // of them marks the presentation dirty, and the next tick can refresh the others.
  const auto changeCallback = [this] { markPresentationDirty(); };

  storeyDock = new QDockWidget(tr("Building Storey"), this);
  // Qt tells docks apart by object name when a window layout is saved or restored, so the names
  // should stay unique and stable.
  storeyDock->setObjectName(QStringLiteral("buildingStoreyDock"));
  // Created without a parent because setWidget() below makes the dock its owner.
  storeySelector = new BuildingStoreySelector(committedFactsSource, commandIngress, nullptr);
  storeySelector->setChangeCallback(changeCallback);
  storeyDock->setWidget(storeySelector);
  addDockWidget(Qt::LeftDockWidgetArea, storeyDock);

  spatialDock = new QDockWidget(tr("Spatial Structure"), this);
  spatialDock->setObjectName(QStringLiteral("spatialStructureDock"));
  visibilityTree =
      new SpatialStructureVisibilityTree(committedFactsSource, selectionStateSource, commandIngress, nullptr);
  visibilityTree->setChangeCallback(changeCallback);
  spatialDock->setWidget(visibilityTree);
  addDockWidget(Qt::RightDockWidgetArea, spatialDock);

  propertiesPanel = new PropertiesPanel(*committedFactsSource, *selectionStateSource, nullptr);
  propertiesDock = new QDockWidget(tr("Properties"), this);
  propertiesDock->setObjectName(QStringLiteral("propertiesDock"));
  propertiesDock->setWidget(propertiesPanel);
  addDockWidget(Qt::RightDockWidgetArea, propertiesDock);
  // Puts the properties below the spatial structure, so both share the right-hand column.
  splitDockWidget(spatialDock, propertiesDock, Qt::Vertical);

  // A child of the main window, so it is deleted with it, yet it stays hidden until the Filter
  // action shows it.
  filterDialog = new FilterPropertyFilterDialog(*committedFactsSource, *commandIngress, this);
  filterDialog->setChangeCallback(changeCallback);

  resizeDocks({storeyDock}, {280}, Qt::Horizontal);
  resizeDocks({spatialDock, propertiesDock}, {300, 300}, Qt::Horizontal);
}

void ViewerMainWindow::buildStatusBar() {
  stageLabel = new QLabel(tr("Ready"));
  stageLabel->setObjectName(QStringLiteral("stageLabel"));
  statusBar()->addWidget(stageLabel, 0);
  detailLabel = new QLabel;
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  statusBar()->addPermanentWidget(detailLabel, 0);
  // openFile() and the poll use this dialog and the two labels without a null check, so they must
  // exist before either can run.
  loadingDialog = new LoadingDialog(this);
}

// Applies a theme everywhere at once: the menu tick, the application's style, the menu icons, the
// settings if asked, and the viewport background. Light brings white (0) and Dark brings gray (2),
// replacing a background the user chose earlier.
void ViewerMainWindow::applyUiTheme(UiTheme newTheme, bool persist) {
  theme = newTheme;
  const bool light = theme == UiTheme::Light;
  if (themeGroup) {
    const QSignalBlocker blocker(themeGroup);
    (light ? lightThemeAction : darkThemeAction)->setChecked(true);
  }
  // The cast gives null when the running application object is not a QApplication, and then the
  // style step is skipped.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app, theme);
  for (const auto& [action, resource] : menuIcons) action->setIcon(themedMenuIcon(resource, theme));
  // False while the window is built, where the theme was passed in and needs no saving; true when
  // the user picks one from the menu.
  if (persist) {
    QSettings settings;
    saveTheme(settings, theme);
    settings.sync();
  }
  if (backgroundGroup) {
    const QSignalBlocker blocker(backgroundGroup);
    (light ? whiteBackgroundAction : grayBackgroundAction)->setChecked(true);
  }
  // Ticking the action above sends nothing by itself, so the viewport gets its new background
  // through this command.
  commandIngress->submit(core::SetBackgroundCommand{light ? 0 : 2});
  commandIngress->wake();
}

void ViewerMainWindow::markPresentationDirty() {
  presentationDirty = true;
  startPollTimer();
}

void ViewerMainWindow::startPollTimer() {
  // start() on a running timer begins its interval again: with wakes every 100 ms, a 150 ms timer
  // would never fire. A running timer is therefore left alone.
  if (pollTimer && !pollTimer->isActive()) pollTimer->start();
}

} // namespace ui
