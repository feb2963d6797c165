/*
 * Builds a small fixed-size progress window and turns each reduced load status into one line of
 * text and two bar states. begin puts up a first view from the path alone, so it needs no status;
 * update then replaces the text and the bars on each call. Neither method hides the window and
 * update doesn't show it, so after begin its visibility is up to the caller.
 */
#include "ui/presentation/loading_dialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ui {

namespace {

// Qt draws a bar whose minimum and maximum are both 0 as a moving busy indicator, so the 0 to 100
// range has to be set again before a value can show. Going from busy to determinate with 40 sets
// the range, then 40; an idle mode gives an empty bar whatever its value.
void applyBarView(QProgressBar* bar, const ProgressBarView& view) {
  if (view.mode == session::kBarBusy) {
    bar->setRange(0, 0);
    return;
  }
  bar->setRange(0, 100);
  bar->setValue(view.mode == session::kBarDeterminate ? view.value : 0);
}

QString number(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }

} // namespace

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Loading"));
  // CustomizeWindowHint turns off Qt's default title bar hints, so only the title named here is
  // asked for.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  setFixedSize(360, 120);
  setModal(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(6);
  label = new QLabel(this);
  stageBar = new QProgressBar(this);
  overallBar = new QProgressBar(this);
  for (QProgressBar* bar : {stageBar, overallBar}) {
    bar->setTextVisible(false);
    bar->setFixedHeight(18);
  }
  layout->addWidget(label);
  layout->addWidget(stageBar);
  layout->addWidget(overallBar);
}

void LoadingDialog::begin(const QString& path) {
  // QFileInfo splits on "/" only; a Windows path typed with backslashes must name the file too.
  QString normalised = path;
  normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
  label->setText(tr("Opening %1...").arg(QFileInfo(normalised).fileName()));
  stageBar->setRange(0, 0);
  overallBar->setRange(0, 100);
  overallBar->setValue(0);
  show();
}

void LoadingDialog::update(const PresentationStatus& status, const ProgressBarView& stage,
                           const ProgressBarView& overall) {
  switch (status.kind) {
  case kStatusOpening:
    label->setText(status.fileName.empty() ? tr("Opening...")
                                           : tr("Opening %1...").arg(QString::fromStdString(status.fileName)));
    break;
  case kStatusListing:
    label->setText(tr("Listing %1 products...").arg(number(status.done)));
    break;
  case kStatusExtracting:
    label->setText(tr("Extracting %1 / %2 products").arg(number(status.done), number(status.total)));
    break;
  case kStatusTessellating:
    // A total of 0 leaves nothing to count against, so the text drops the numbers rather than show
    // "0 / 0".
    label->setText(status.total != 0
                       ? tr("Tessellating \u2014 %1 / %2 products").arg(number(status.done), number(status.total))
                       : tr("Tessellating..."));
    break;
  case kStatusMerging:
    label->setText(status.total != 0 ? tr("Merging %1 / %2 products").arg(number(status.done), number(status.total))
                                     : tr("Merging..."));
    break;
  case kStatusUploading:
    label->setText(status.groupTotal != 0
                       ? tr("Uploading \u2014 group %1 of %2").arg(number(status.groupDone), number(status.groupTotal))
                       : tr("Uploading..."));
    break;
  case kStatusPreparingViewport:
    label->setText(tr("Preparing viewport\u2026"));
    break;
  default:
    break;
  }
  applyBarView(stageBar, stage);
  applyBarView(overallBar, overall);
}

} // namespace ui
