// The presentation poll: every 150 ms while something is pending, the core's state is read,
// reduced and applied to the widgets; the timer stops itself when nothing is pending.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

#include "core/app/application_core.h"
#include "ui/filter/filter_property_filter_dialog.h"
#include "ui/presentation/loading_dialog.h"
#include "ui/properties/properties_panel.h"
#include "ui/spatial/building_storey_selector.h"
#include "ui/spatial/spatial_structure_visibility_tree.h"
#include "ui/viewport/vulkan_window.h"
#include "ui/window/viewer_main_window.h"

namespace ui {

namespace {

// After an open, ticks that see no sign of the load starting are skipped up to this many.
constexpr int kIdleGateTicks = 3;

// A count of 12 and the path "out.ifc" give "12 products → out.ifc". The two-argument arg() fills
// both places in one pass, so a "%1" inside the path is left alone. tr() is called through the
// window class because a free function has no translation context of its own.
QString exportDetailText(const PresentationStatus& status) {
  const QString count = QString::number(status.count);
  const QString output = QString::fromStdString(status.outputPath);
  switch (static_cast<exports::ExportKind>(status.exportKind)) {
  case exports::ExportKind::CadDxfToIfc:
    return ViewerMainWindow::tr("%1 CAD products \u2192 %2").arg(count, output);
  case exports::ExportKind::RebarDxf:
    return ViewerMainWindow::tr("%1 bars \u2192 %2").arg(count, output);
  default:
    return ViewerMainWindow::tr("%1 products \u2192 %2").arg(count, output);
  }
}

// setChecked() emits toggled() when the value changes, and the window answers toggled() with a
// command. Blocked here, so that a value read from the core is not sent back to it.
void setCheckedQuietly(QAction* action, bool checked) {
  if (!action) return;
  const QSignalBlocker blocker(action);
  action->setChecked(checked);
}

void setEnabledIfPresent(QAction* action, bool enabled) {
  if (action) action->setEnabled(enabled);
}

} // namespace

// One timer tick: gather the inputs, let reducePresentation() compare them with reducerState, then
// apply the resulting view to the widgets. The last step decides whether the timer goes on.
void ViewerMainWindow::pollPresentationCycle() {
  PresentationInputs inputs;
  inputs.load = loadProgressSource->loadProgress();
  if (exportProgressSource) inputs.exportProgress = exportProgressSource->exportProgress();
  // Model, visibility and revision come from a single call, so the reducer does not mix facts read
  // at different moments.
  const core::CommittedFacts facts = committedFactsSource->committedFacts();
  inputs.model = facts.model;
  inputs.visibility = facts.visibility;
  inputs.factsRevision = facts.revision;
  inputs.selection = selectionStateSource->selectionState();
  if (displayPreferencesSource) inputs.display = displayPreferencesSource->displayPreferences();
  // Only an exposed viewport draws the frames that take queued commands.
  inputs.commandsQueued = vulkanWindow && vulkanWindow->isExposed() && core->hasQueuedCommands();

  // openFile() sets the counter to 0. With no sign of a load, ticks 1 and 2 return here and tick 3
  // goes through, about 450 ms after the open if the timer had been idle. A stage, an error or
  // progress opens the gate at once. Afterwards -1 keeps it out of the way until the next open.
  if (idleGateCounter >= 0) {
    ++idleGateCounter;
    const bool loadStarted = inputs.load.stage != 0 || !inputs.load.error.empty() || inputs.load.done != 0;
    // The timer is left running and presentationDirty untouched, so a skipped tick loses nothing.
    if (idleGateCounter < kIdleGateTicks && !loadStarted) return;
    idleGateCounter = -1;
  }

  const PresentationView view = reducePresentation(reducerState, inputs, presentationDirty);
  // Cleared before the widgets are touched: a change marked while the panels refresh below stays
  // set for the next tick.
  presentationDirty = false;

  if (view.showLoadingDialog) {
    loadingDialog->update(view.dialogStatus, view.stageBar, view.overallBar);
    if (!loadingDialog->isVisible()) loadingDialog->show();
  } else {
    loadingDialog->hide();
  }

  const PresentationStatus& bar = view.barStatus;
  switch (bar.kind) {
  case kStatusReady:
    stageLabel->setText(tr("Ready"));
    detailLabel->clear();
    break;
  case kStatusLoadFailed:
    stageLabel->setText(tr("Load failed"));
    detailLabel->setText(QString::fromStdString(bar.error));
    break;
  case kStatusLoading:
    stageLabel->setText(tr("Loading..."));
    detailLabel->clear();
    break;
  case kStatusExporting:
    stageLabel->setText(tr("Exporting..."));
    // Only "%1" is replaced and the last sign stays: 42 reads "42%".
    detailLabel->setText(tr("%1%").arg(bar.percent));
    break;
  case kStatusExportComplete:
    stageLabel->setText(tr("Export complete"));
    detailLabel->setText(exportDetailText(bar));
    exportMessageShown = true;
    break;
  case kStatusExportFailed:
    stageLabel->setText(tr("Export failed"));
    detailLabel->setText(QString::fromStdString(bar.error));
    break;
  // For any other kind both labels keep their text.
  default:
    break;
  }

  if (view.refreshPanels) {
    if (storeySelector) storeySelector->refresh();
    if (visibilityTree) visibilityTree->refresh();
    if (propertiesPanel) propertiesPanel->refresh();
    if (filterDialog) filterDialog->refresh();
  }

  // While the preferences are not current, the ticks stay as the user left them.
  if (view.displayCurrent) {
    setCheckedQuietly(showEdgesAction, view.display.showEdges);
    setCheckedQuietly(showLightingAction, view.display.showLighting);
    setCheckedQuietly(showGridAction, view.display.showGrid);
  }
  if (backgroundGroup && view.displayCurrent) {
    const QSignalBlocker blocker(backgroundGroup);
    // The same numbers that onViewportBackgroundTriggered() sends; every value other than 0 and 1
    // shows as gray.
    QAction* background = view.display.background == 0   ? whiteBackgroundAction
                          : view.display.background == 1 ? blackBackgroundAction
                                                          : grayBackgroundAction;
    background->setChecked(true);
  }

  setEnabledIfPresent(filterAction, view.filterEnabled);
  setEnabledIfPresent(exportVisibleAction, view.exportVisibleEnabled);
  setEnabledIfPresent(exportDxfAction, view.exportDxfEnabled);
  setEnabledIfPresent(importCadDxfAction, view.importCadDxfEnabled);

  if (view.exportOutcome) {
    const ExportOutcome& outcome = *view.exportOutcome;
    if (!outcome.ok) {
      // A failed export must not leave the request behind, or a later import could open its file
      // unasked.
      autoOpenPending = false;
      // Set before the box opens: ticks run inside its modal loop and must not open another.
      if (!exportMessageShown) {
        exportMessageShown = true;
        QMessageBox::critical(this, tr("Export Failed"),
                              tr("Export failed:\n%1").arg(QString::fromStdString(outcome.error)), QMessageBox::Ok);
      }
    } else if (autoOpenPending && outcome.exportKind == static_cast<int>(exports::ExportKind::CadDxfToIfc)) {
      // Cleared before the path is looked at, so one finished import opens at most one file, and
      // an empty output path opens none.
      autoOpenPending = false;
      if (!outcome.outputPath.empty()) {
        openFile(QString::fromStdString(outcome.outputPath));
        // openFile() has just armed the gate and made sure the timer runs. The view of this tick
        // predates that open, and going on to the check below could stop the timer again.
        return;
      }
    }
  }

  // When polling stops, a wake of the core, a change in a panel or a new open starts the timer
  // again.
  if (view.keepPolling)
    startPollTimer();
  else
    pollTimer->stop();
}

} // namespace ui
