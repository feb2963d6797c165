// The main window's commands: opening files, the recent-files list, the display switches, the
// theme and background choices, Zoom Extents, the viewport context menu and the help dialog.
#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app/application_core.h"
#include "core/visibility/visibility_reducer.h"
#include "ui/presentation/loading_dialog.h"
#include "ui/viewport/vulkan_window.h"
#include "ui/window/recent_files.h"
#include "ui/window/open_file.h"
#include "ui/window/viewer_main_window.h"

namespace ui {

namespace {

// addRecentFile() writes this settings key and rebuildRecentMenu() reads and trims it. Changing
// the text would leave the lists users already have behind.
const QString kRecentFilesKey = QStringLiteral("file/recentFiles");

} // namespace

void ViewerMainWindow::onFileOpen() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Open IFC"), QString(), tr("IFC models (*.ifc)"));
  // A cancelled file dialog returns an empty path, and then nothing changes: no title, no recent
  // entry, no command.
  if (!path.isEmpty()) openFile(path);
}

// The one way in for a file chosen while the window is up: the Open dialog, the recent-files menu
// and the finished CAD import in pollPresentationCycle() all end here. It only queues the load and
// sets a first status; the poll then follows the load.
void ViewerMainWindow::openFile(const QString& path) {
  if (path.isEmpty()) return;
  // A file opened now takes precedence over an import that still runs: without this the poll would
  // open the import's output over it when the import ends.
  autoOpenPending = false;
  addRecentFile(path);
  const std::string utf8 = path.toStdString();
  submitOpenFileCommand(*commandIngress, utf8);
  setWindowTitle(QString::fromStdString(windowTitleFor(utf8)));
  // submitOpenFileCommand() queues without waking the core, so the frame requested here is what
  // gets the command taken.
  vulkanWindow->requestUpdate();
  // Zero arms the gate in pollPresentationCycle(), and -1 means it is off. The first ticks may
  // still see no load, and reducing that state would replace the "Opening..." text set below.
  idleGateCounter = 0;
  // The load is now the latest event, even if it runs and finishes between two ticks (a small
  // file): a finished export's "Export complete" would otherwise stay in the status bar.
  reducerState.latestEvent = kLatestLoad;
  stageLabel->setText(tr("Opening..."));
  detailLabel->clear();
  loadingDialog->begin(path);
  startPollTimer();
}

void ViewerMainWindow::addRecentFile(const QString& path) {
  // Made absolute because withRecentFile() compares text exactly: "a.ifc" opened from /work and
  // "/work/a.ifc" must become one entry.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (absolute.isEmpty()) return;
  QSettings settings;
  settings.setValue(kRecentFilesKey, withRecentFile(settings.value(kRecentFilesKey).toStringList(), absolute));
  settings.sync();
}

// Runs each time the submenu is about to show and once while the menus are built, so the entries
// follow files that were opened or deleted in the meantime.
void ViewerMainWindow::rebuildRecentMenu() {
  if (!recentMenu) return;
  // clear() also deletes the old actions, since the menu owns them; no pointer to an entry may be
  // kept across a rebuild.
  recentMenu->clear();
  QSettings settings;
  const QStringList stored = settings.value(kRecentFilesKey).toStringList();
  const QStringList taken = existingRecentFiles(stored, [](const QString& file) { return QFileInfo::exists(file); });
  for (const QString& file : taken) {
    QAction* action = recentMenu->addAction(recentFileMenuText(file));
    // The text is only the file name, which two entries can share, so the full path travels as
    // data for onRecentFileTriggered().
    action->setData(file);
    action->setToolTip(file);
  }
  if (taken.isEmpty()) recentMenu->addAction(tr("(no recent files)"))->setEnabled(false);
  // Written back only when something was dropped. A file that is missing now leaves the settings
  // as well, and does not come back by itself if it reappears later.
  if (taken != stored) {
    settings.setValue(kRecentFilesKey, taken);
    settings.sync();
  }
}

void ViewerMainWindow::onRecentFileTriggered(QAction* action) {
  if (!action) return;
  const QString path = action->data().toString();
  // Checked again because the file may have gone since the menu was filled. An action without data
  // gives an empty path and is ignored.
  if (!path.isEmpty() && QFileInfo::exists(path)) openFile(path);
}

// This and the two switches below only queue the wanted value. The poll later sets the tick from
// the core's own preferences, with signals blocked so that it does not come back here.
void ViewerMainWindow::onShowEdgesToggled(bool checked) {
  commandIngress->submit(core::ShowEdgesCommand{checked});
  commandIngress->wake();
}

void ViewerMainWindow::onShowLightingToggled(bool checked) {
  commandIngress->submit(core::ShowLightingCommand{checked});
  commandIngress->wake();
}

void ViewerMainWindow::onShowGridToggled(bool checked) {
  commandIngress->submit(core::ShowGridCommand{checked});
  commandIngress->wake();
}

void ViewerMainWindow::onViewportBackgroundTriggered(QAction* action) {
  // White is 0, black 1 and gray 2. pollPresentationCycle() maps the same numbers back to the
  // actions and applyUiTheme() sends 0 or 2, so the three places must change together.
  const int background = action == whiteBackgroundAction ? 0 : action == blackBackgroundAction ? 1 : 2;
  commandIngress->submit(core::SetBackgroundCommand{background});
  commandIngress->wake();
}

void ViewerMainWindow::onZoomExtents() {
  commandIngress->submit(core::ZoomExtentsCommand{});
  commandIngress->wake();
}

void ViewerMainWindow::onUiThemeTriggered(QAction* action) {
  if (action == darkThemeAction)
    applyUiTheme(UiTheme::Dark, true);
  else if (action == lightThemeAction)
    applyUiTheme(UiTheme::Light, true);
}

// Queues the whole batch before the single wake, then marks the presentation dirty so that the
// next poll tick passes that on to the reducer.
void ViewerMainWindow::submitCommands(std::vector<core::UiCommand> commands) {
  for (core::UiCommand& command : commands) commandIngress->submit(std::move(command));
  commandIngress->wake();
  presentationDirty = true;
  startPollTimer();
}

// Builds the menu from the state at the moment of the click. exec() runs an event loop of its own,
// so the targets are fixed before it: the choice applies to the product that was under the cursor
// then, not to one hovered later.
void ViewerMainWindow::onViewportContextMenu(QPoint globalPos) {
  const core::CommittedFacts facts = committedFactsSource->committedFacts();
  const ifc::LoadModelSnapshot& model = *facts.model;
  if (model.storeys.empty() && model.ifcTypes.empty()) return;

  std::vector<records::ProductRef> hoverTargets;
  const int hovered = hoverExpressIdSource->hoveredExpressId();
  // An id of zero or less means no product. An id that the model does not hold is dropped too, so
  // hoverTargets has one entry or none.
  if (hovered > 0) {
    if (const auto found = model.productsById.find(hovered); found != model.productsById.end())
      hoverTargets.push_back(records::ProductRef{hovered, found->second.globalId, found->second.ifcType});
  }
  // With A and B selected and the cursor on C, the targets are A and B. With only A selected they
  // are C, and over empty space there are none, which disables Isolate.
  const std::vector<records::ProductRef> selected = selectionStateSource->selectionState().products;
  // With one product selected the menu acts on the product under the cursor.
  const std::vector<records::ProductRef>& targets = selected.size() > 1 ? selected : hoverTargets;

  QMenu menu(this);
  QAction* isolateAction = menu.addAction(tr("Isolate"));
  isolateAction->setEnabled(!targets.empty());
  QAction* showAllAction = menu.addAction(tr("Show All"));
  QAction* chosen = menu.exec(globalPos);
  // Dismissing the menu returns null, which matches neither action.
  if (chosen == showAllAction) {
    submitCommands(core::buildShowAllCommands(model));
  } else if (chosen == isolateAction && !targets.empty()) {
    // The target came from the cursor here, so it is selected first and the selection agrees with
    // what is isolated. Only queued: the wake in submitCommands() covers it as well.
    if (selected.size() < 2) commandIngress->submit(core::SelectProductsCommand{targets, false});
    submitCommands(core::buildIsolateCommands(model, targets));
  }
}

void ViewerMainWindow::moveFocusOutOfViewport(bool forward) {
  // The widgets a Tab stops at, as QWidget's own focus chain walk chooses them.
  const auto takesTab = [this](const QWidget* w) {
    // The chain can also hold widgets of other windows, such as dialogs that are children of this
    // one; the window() test keeps the focus in the main window.
    return w->window() == this && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() &&
           w->isEnabled() && !w->focusProxy();
  };
  QWidget* next = viewportContainer;
  // The focus chain is a ring, so the walk ends at the container again if nothing else takes a
  // Tab. The test comes after the step because the walk starts at the container.
  do {
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  } while (next != viewportContainer && !takesTab(next));
  // No other widget takes a Tab, so the focus stays in the viewport.
  if (next == viewportContainer) return;
  // The embedded window holds the keyboard until its top-level window is the active one again.
  activateWindow();
  next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void ViewerMainWindow::showHelpDialog() {
  QDialog dialog(this);
  dialog.setWindowTitle(tr("Help & About Orvelt Stelvane"));
  dialog.setMinimumSize(520, 360);
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  layout->addWidget(tabs);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // Close has the reject role, so the button box emits rejected() and not accepted().
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);

  const auto addPage = [tabs](const QString& title, const QString& html) {
    auto* page = new QTextBrowser(tabs);
    // Sends the links of the About page to the desktop's browser instead of loading them into the
    // page.
    page->setOpenExternalLinks(true);
    page->setHtml(html);
    tabs->addTab(page, title);
  };
  addPage(tr("Getting started"),
          tr("<h2>Work with an IFC model</h2><ol><li>Choose <b>File \u2192 Open</b> (or press <b>Ctrl+O</b>) to load an "
             "IFC file.</li><li>Explore the model in the viewport and use the panels to browse storeys, spatial "
             "structure, and selected-product properties.</li><li>Use <b>File \u2192 Export</b> to export visible "
             "products to IFC or visible reinforcement to DXF.</li></ol><p>Loading progress is shown in the status "
             "area. Right-click a model item or the viewport for context actions.</p>"));
  // A tab title takes a single '&' for a mnemonic: doubled, the title reads "Viewport & display".
  addPage(tr("Viewport && display"),
          tr("<h2>Explore the model</h2><p>Use the mouse in the viewport to navigate and select model products. The "
             "<b>View</b> menu controls edges, lighting, the grid, viewport background, and theme.</p><p>Choose "
             "<b>View \u2192 Zoom Extents</b> to fit the model in the viewport. Use the storey and spatial-structure "
             "panels to manage visibility; use the Properties panel to inspect the current selection.</p>"));
  addPage(tr("About"),
          tr("<div align=\"center\"><p><img src=\":/icons/Stelvane-S-128.png\" width=\"96\"></p>"
             "<h2 align=\"center\">Orvelt Stelvane</h2><p align=\"center\">IFC/BIM model viewer</p>"
             "<p align=\"center\"><b>Version</b><br>2.0.0</p>"
             "<p align=\"center\">Developed by the Stelvane2 team<br>Published by Orvelt<br>"
             "\u00a9 2025 Orvelt. All rights reserved.</p>"
             "<p align=\"center\"><a href=\"https://orvelt.example/stelvane\">Website</a> \u00b7 "
             "<a href=\"https://orvelt.example/support\">Contact &amp; support</a></p></div>"));
  dialog.exec();
}

} // namespace ui
