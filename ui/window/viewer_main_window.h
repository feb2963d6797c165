#pragma once
// The application's only top-level window and the owner of everything that is not a widget: the
// application core and the viewport window. It builds the menus, the three dock panels, the
// status bar, the loading dialog and the property filter dialog, wires them to the core's
// interfaces and keeps them in step with the core through a 150 ms presentation poll that runs
// only while something is pending.
//
// GUI thread only. The poll's ticks can run nested inside the core's frame step (the load session
// pumps the event loop through `pump`) and inside any modal loop the window runs.
// Destruction: the viewport window first, then the core (which waits for a running export, then
// a running load), then Qt deletes the child widgets, none of which touches the core.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QPoint>
#include <QString>

#include "core/app/program_hooks.h"
#include "core/commands/ui_command.h"
#include "ui/presentation/presentation_reducer.h"
#include "ui/qt_ui_event_loop_pump.h"
#include "ui/theme/ui_theme.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;
class QVulkanInstance;
class QWidget;

namespace core {
class ApplicationCore;
class ICommandIngress;
class ICommittedFactsSource;
class IDisplayPreferencesSource;
class IExportProgressSource;
class IHoverExpressIdSource;
class ILoadProgressSource;
class ISelectionStateSource;
} // namespace core

namespace ui {

class VulkanWindow;

class BuildingStoreySelector;
class FilterPropertyFilterDialog;
class LoadingDialog;
class PropertiesPanel;
class SpatialStructureVisibilityTree;

class ViewerMainWindow : public QMainWindow {
  Q_OBJECT

public:
  // `instance` may be null (the viewport then has no instance set; for tests without a device).
  // Applies `theme` to the menus and the viewport background without storing it, and schedules
  // the first presentation tick through the wake of that background command. `hooks` go to the
  // core: the program hands the process's environment, allocator hook and first-frame report.
  ViewerMainWindow(QVulkanInstance* instance, UiTheme theme, QWidget* parent = nullptr,
                   core::ProgramHooks hooks = {});
  ~ViewerMainWindow() override;

  // For the program entry: queues the start-up file.
  [[nodiscard]] core::ICommandIngress* ingress() const { return commandIngress; }
  // For the program entry: called once, with what happened, when the viewport's window surface
  // is lost for good (its window destroyed by another client, the display gone); the viewport
  // draws no more by then, and the program ends. Without a handler the window stays open, blank.
  void setViewportLostHandler(std::function<void(const std::string&)> handler) {
    viewportLostHandler = std::move(handler);
  }

  // Records the path among the recent files, queues it, sets the title, requests a viewport
  // frame, shows "Opening..." and the loading dialog and starts the poll. Cancels the automatic
  // opening of a running conversion. An empty path does nothing.
  void openFile(const QString& path);
  // Stores `theme` (in "ui/theme" when `persist`), checks its menu action, applies it to the
  // application and resets the viewport background to the theme's own (white or gray).
  void applyUiTheme(UiTheme theme, bool persist);

private slots:
  void onFileOpen();
  void onRecentFileTriggered(QAction* action);
  void onImportCadDxf();
  void onExportVisible();
  void onExportDxf();
  void pollPresentationCycle();
  void onShowEdgesToggled(bool checked);
  void onShowLightingToggled(bool checked);
  void onShowGridToggled(bool checked);
  void onUiThemeTriggered(QAction* action);
  void onViewportBackgroundTriggered(QAction* action);
  void onZoomExtents();
  void onViewportContextMenu(QPoint globalPos);
  // Tab or Shift+Tab in the viewport: the keyboard focus moves to the next or previous widget of
  // the window's tab order, as it does from any widget, and the window takes the keyboard back
  // from the embedded viewport.
  void moveFocusOutOfViewport(bool forward);

private:
  void initialize(QVulkanInstance* instance);
  void buildMenus();
  void buildDockPanels();
  void buildStatusBar();
  void addRecentFile(const QString& path);
  void rebuildRecentMenu();
  // Submits in order, wakes once, marks the presentation dirty and starts the poll.
  void submitCommands(std::vector<core::UiCommand> commands);
  void showHelpDialog();
  void showExportPreconditionError(int reason, const std::string& sourcePath);
  // The visible-products and reinforcement exports, which differ only in these texts and kind.
  void runExportAction(bool rebarOnly);
  // After an export started here: its outcome counts as new even if no tick sees it running.
  void forgetFinishedExport();
  void markPresentationDirty();
  void startPollTimer();

  QtUiEventLoopPump pump;
  UiTheme theme;
  std::unique_ptr<core::ApplicationCore> core;
  core::ICommandIngress* commandIngress = nullptr;
  core::IExportProgressSource* exportProgressSource = nullptr;
  core::ICommittedFactsSource* committedFactsSource = nullptr;
  core::ISelectionStateSource* selectionStateSource = nullptr;
  core::IHoverExpressIdSource* hoverExpressIdSource = nullptr;
  core::ILoadProgressSource* loadProgressSource = nullptr;
  core::IDisplayPreferencesSource* displayPreferencesSource = nullptr;
  // Declared after `core`, so destroyed before it.
  std::unique_ptr<ui::VulkanWindow> vulkanWindow;
  QWidget* viewportContainer = nullptr;
  BuildingStoreySelector* storeySelector = nullptr;
  QDockWidget* storeyDock = nullptr;
  SpatialStructureVisibilityTree* visibilityTree = nullptr;
  QDockWidget* spatialDock = nullptr;
  PropertiesPanel* propertiesPanel = nullptr;
  QDockWidget* propertiesDock = nullptr;
  QLabel* stageLabel = nullptr;
  QLabel* detailLabel = nullptr;
  LoadingDialog* loadingDialog = nullptr;
  QTimer* pollTimer = nullptr;
  std::function<void(const std::string&)> viewportLostHandler;
  PresentationReducerState reducerState;
  bool presentationDirty = false;
  int idleGateCounter = 0;
  // False while an export started here may still need its failure box.
  bool exportMessageShown = true;
  QAction* showEdgesAction = nullptr;
  QAction* showLightingAction = nullptr;
  QAction* showGridAction = nullptr;
  QMenu* recentMenu = nullptr;
  QActionGroup* themeGroup = nullptr;
  QAction* darkThemeAction = nullptr;
  QAction* lightThemeAction = nullptr;
  QActionGroup* backgroundGroup = nullptr;
  QAction* whiteBackgroundAction = nullptr;
  QAction* blackBackgroundAction = nullptr;
  QAction* grayBackgroundAction = nullptr;
  QAction* importCadDxfAction = nullptr;
  QAction* exportVisibleAction = nullptr;
  QAction* exportDxfAction = nullptr;
  QAction* filterAction = nullptr;
  // The menu entries with an icon, each with the resource its icon is drawn from.
  std::vector<std::pair<QAction*, QString>> menuIcons;
  FilterPropertyFilterDialog* filterDialog = nullptr;
  // True while a CAD DXF conversion started here should be opened when it succeeds.
  bool autoOpenPending = false;
};

} // namespace ui
