#pragma once
// The small non-modal window that shows an IFC load's progress: the current stage with its
// counts, a stage bar and an overall bar. It never reads the core and sends nothing back: the
// main window calls begin when it opens a file, and the presentation poll passes it the reduced
// status of every tick while a load runs and shows or hides it. GUI thread only.

#include <QDialog>
#include <QString>

#include "ui/presentation/presentation_reducer.h"

class QLabel;
class QProgressBar;

namespace ui {

class LoadingDialog : public QDialog {
  Q_OBJECT

public:
  // Created hidden; the title bar has no close, minimise or maximise button.
  explicit LoadingDialog(QWidget* parent);

  // "Opening <file name>...", a busy stage bar and an empty overall bar; shows the dialog.
  void begin(const QString& path);
  // The stage text of the status's kind (other kinds leave the text as it was) and both bars.
  void update(const PresentationStatus& status, const ProgressBarView& stage, const ProgressBarView& overall);

private:
  QLabel* label;
  QProgressBar* stageBar;
  QProgressBar* overallBar;
};

} // namespace ui
