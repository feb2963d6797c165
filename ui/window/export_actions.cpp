// The File menu's export and import actions: each checks its preconditions, asks for the file
// names and hands one request to the export session; the presentation poll reports the outcome.
#include <filesystem>
#include <system_error>

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include "core/app/application_core.h"
#include "core/visibility/visibility_reducer.h"
#include "ui/window/viewer_main_window.h"

namespace ui {

namespace {

// Whether writing `output` would overwrite `source`: the same file by identity when both exist
// (links and differently spelt paths included), else the same absolute, normalised path.
bool namesSameFile(const QString& output, const QString& source) {
  const std::filesystem::path out = std::filesystem::path(output.toStdString());
  const std::filesystem::path in = std::filesystem::path(source.toStdString());
  // The error_code overloads report failures without throwing; a failed existence check counts as
  // "does not exist" and leads to the path comparison below.
  std::error_code error;
  if (std::filesystem::exists(out, error) && std::filesystem::exists(in, error))
    return std::filesystem::equivalent(out, in, error);
  // Reached when at least one file is missing, typically a new output. weakly_canonical resolves
  // the part of the path that exists and normalises the rest, so a name that is not on disk yet
  // can still be compared.
  return std::filesystem::weakly_canonical(out, error) == std::filesystem::weakly_canonical(in, error);
}

} // namespace

void ViewerMainWindow::onExportVisible() { runExportAction(false); }

void ViewerMainWindow::onExportDxf() { runExportAction(true); }

// Shared path of both exports; rebarOnly selects the plan, the dialog, the default name and the
// request kind. The plan is made before the file dialog opens, so the request carries the products
// that were visible when the action was chosen, whatever changes while the dialog is up.
void ViewerMainWindow::runExportAction(bool rebarOnly) {
  const core::CommittedFacts facts = committedFactsSource->committedFacts();
  const std::string& source = facts.model->sourcePath;
  const bool sourceExists = !source.empty() && QFileInfo::exists(QString::fromStdString(source));
  const core::ExportPlan plan = core::prepareExportRequest(*facts.model, *facts.visibility, rebarOnly, sourceExists);
  if (!plan.ok) {
    // The path shown comes from the model's facts, since the plan was refused.
    showExportPreconditionError(plan.reason, source);
    return;
  }

  const QFileInfo sourceInfo(QString::fromStdString(plan.sourcePath));
  // completeBaseName drops just the last suffix, so /data/tower.v2.ifc suggests
  // /data/tower.v2_visible.ifc, or /data/tower.v2_rebar.dxf for reinforcement.
  const QString defaultOutput = sourceInfo.absolutePath() + QStringLiteral("/") + sourceInfo.completeBaseName() +
                                (rebarOnly ? QStringLiteral("_rebar.dxf") : QStringLiteral("_visible.ifc"));
  const QString output = rebarOnly ? QFileDialog::getSaveFileName(this, tr("Export Reinforcement to DXF"),
                                                                  defaultOutput, tr("AutoCAD DXF (*.dxf)"))
                                   : QFileDialog::getSaveFileName(this, tr("Export Visible Products to IFC"),
                                                                  defaultOutput, tr("IFC models (*.ifc)"));
  // An empty name means the dialog was cancelled; no request has been made by then.
  if (output.isEmpty()) return;
  // Writing over the model's own file would destroy the export's input while it is read.
  if (namesSameFile(output, QString::fromStdString(plan.sourcePath))) {
    QMessageBox::warning(this, tr("Export"),
                         tr("The output file is the loaded model's source file:\n%1\nChoose another file.")
                             .arg(QString::fromStdString(plan.sourcePath)),
                         QMessageBox::Ok);
    return;
  }

  exportMessageShown = false;
  exports::ExportSessionRequest request;
  request.kind = rebarOnly ? exports::ExportKind::RebarDxf : exports::ExportKind::VisibleIfc;
  request.source = plan.sourcePath;
  request.output = output.toStdString();
  request.ids = plan.expressIds;
  // The poll state is reset after the start is accepted, not before: a refused start means another
  // export is running, and what the poll has recorded about that one must stay. A null
  // exportProgressSource takes the refusal branch too.
  if (exportProgressSource && exportProgressSource->startExport(request)) {
    forgetFinishedExport();
    // Set here so that the window shows the export at once instead of at the first poll.
    stageLabel->setText(tr("Exporting..."));
    detailLabel->clear();
    startPollTimer();
  } else {
    QMessageBox::information(this, tr("Export"), tr("Another export is already in progress."), QMessageBox::Ok);
  }
}

// Converts a DXF file picked by the user, so it needs no loaded model and makes no export plan.
// autoOpenPending is cleared first and set again once the start is accepted; cancelling either
// dialog or a refused start therefore leaves it false.
void ViewerMainWindow::onImportCadDxf() {
  autoOpenPending = false;
  const QString input = QFileDialog::getOpenFileName(this, tr("Import CAD DXF"), QString(), tr("CAD DXF (*.dxf)"));
  if (input.isEmpty()) return;
  const QFileInfo inputInfo(input);
  // The IFC is suggested next to the drawing under the same base name: /cad/plan.dxf gives
  // /cad/plan.ifc.
  const QString defaultOutput =
      inputInfo.absolutePath() + QStringLiteral("/") + inputInfo.completeBaseName() + QStringLiteral(".ifc");
  const QString output = QFileDialog::getSaveFileName(this, tr("Save IFC"), defaultOutput, tr("IFC models (*.ifc)"));
  if (output.isEmpty()) return;

  // The ids stay at their default, because the source is the chosen drawing and not products of
  // the loaded model.
  exports::ExportSessionRequest request;
  request.kind = exports::ExportKind::CadDxfToIfc;
  request.source = input.toStdString();
  request.output = output.toStdString();
  if (exportProgressSource && exportProgressSource->startExport(request)) {
    forgetFinishedExport();
    autoOpenPending = true;
    exportMessageShown = false;
    stageLabel->setText(tr("Exporting..."));
    startPollTimer();
  } else {
    QMessageBox::information(this, tr("Import"), tr("An export or convert is already in progress."), QMessageBox::Ok);
  }
}

// Both callers run this right after an accepted startExport and before startPollTimer, so the next
// tick judges the new export from a fresh state.
void ViewerMainWindow::forgetFinishedExport() {
  // A small export can run and finish between two ticks, so the poll may never see it running and
  // would take the finished phase for the previous export's, whose outcome it already showed.
  reducerState.exportOutcomeTaken = false;
  // With idle as the last phase seen, a first poll that already finds the export finished sees a
  // change of phase.
  reducerState.lastExportPhase = exports::kProgressPhaseIdle;
}

// Turns the reason of a refused plan into a message box. sourcePath is used by the missing-file
// case alone.
void ViewerMainWindow::showExportPreconditionError(int reason, const std::string& sourcePath) {
  switch (reason) {
  case core::kExportPlanNoModel:
    QMessageBox::warning(this, tr("Export"), tr("No IFC model loaded. Load an IFC file first."), QMessageBox::Ok);
    return;
  case core::kExportPlanSourceMissing:
    QMessageBox::critical(this, tr("Export"),
                          tr("Source IFC file not found:\n%1").arg(QString::fromStdString(sourcePath)),
                          QMessageBox::Ok);
    return;
  case core::kExportPlanNoVisibleRebars:
    QMessageBox::warning(this, tr("Export"),
                         tr("No visible reinforcing bars to export.\nUse the visibility controls to show "
                            "reinforcing bars first."),
                         QMessageBox::Ok);
    return;
  // Covers a model with no visible products and also any reason without a case of its own, so a
  // new reason code needs its own case above to get a fitting text.
  default:
    QMessageBox::warning(this, tr("Export"),
                         tr("No visible products to export.\nUse the visibility controls to show products first."),
                         QMessageBox::Ok);
    return;
  }
}

} // namespace ui
