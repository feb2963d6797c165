/*
 * Drives the loading dialog with no load behind it and reads the outcome from its child widgets
 * and window state. The fixture builds a fresh dialog and finds its label and two bars. The tests
 * then feed it through begin() with a path, or through update() with a status and one view for
 * each bar. What they check is the text, the bars' ranges and values, and whether the window can
 * be seen.
 */
#include "ui/presentation/loading_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/presentation/offscreen_app.h"

namespace {

class LoadingDialogTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp skips the test body, so the tests use the label and bars without
  // checking them again.
  void SetUp() override {
    uitest::offscreenApp();
    dialog = std::make_unique<ui::LoadingDialog>(nullptr);
    label = dialog->findChild<QLabel*>();
    // The bars are told apart only by the order findChildren returns them in. A dialog that holds
    // them the other way round would swap stageBar and overallBar in these tests.
    const QList<QProgressBar*> bars = dialog->findChildren<QProgressBar*>();
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(bars.size(), 2);
    stageBar = bars[0];
    overallBar = bars[1];
  }

  // Qt draws a bar whose range is 0 to 0 as a busy indicator, so the range tells the mode and the
  // value does not matter.
  static bool isBusy(const QProgressBar* bar) { return bar->minimum() == 0 && bar->maximum() == 0; }

  std::unique_ptr<ui::LoadingDialog> dialog;
  // The dialog owns these widgets, so the pointers die with it.
  QLabel* label = nullptr;
  QProgressBar* stageBar = nullptr;
  QProgressBar* overallBar = nullptr;
};

TEST_F(LoadingDialogTest, IsAFixedNonModalWindowWithoutCloseButton) {
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle(), "Loading");
  EXPECT_EQ(dialog->size(), QSize(360, 120));
  const Qt::WindowFlags flags = dialog->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
  for (const QProgressBar* bar : {stageBar, overallBar}) {
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->minimumHeight(), 18);
    EXPECT_EQ(bar->maximumHeight(), 18);
  }
}

TEST_F(LoadingDialogTest, BeginNamesOnlyTheFileWhateverTheSeparator) {
  // The last separator of either kind ends the folder part, also in a path that mixes them. The
  // three paths go to one dialog, so begin() must work on a window that is already open too.
  for (const char* path : {"/models/site/house.ifc", "C:\\models\\site\\house.ifc", "C:/models\\site/house.ifc"}) {
    SCOPED_TRACE(path);
    dialog->begin(QString::fromUtf8(path));
    EXPECT_EQ(label->text(), "Opening house.ifc...");
    EXPECT_TRUE(isBusy(stageBar));
    EXPECT_EQ(overallBar->maximum(), 100);
    EXPECT_EQ(overallBar->value(), 0);
    EXPECT_TRUE(dialog->isVisible());
  }
}

TEST_F(LoadingDialogTest, StageTexts) {
  struct Case {
    int kind;
    std::string fileName;
    std::uint64_t done, total, groupDone, groupTotal;
    QString text;
  };
  // A total of 0 leaves no ratio to show, so 7 of 0 becomes "Merging..." and not "7 / 0".
  // Uploading reads the group counters instead of done and total.
  const std::vector<Case> cases = {
      {ui::kStatusOpening, "a.ifc", 0, 0, 0, 0, "Opening a.ifc..."},
      {ui::kStatusOpening, "", 0, 0, 0, 0, "Opening..."},
      {ui::kStatusListing, "", 120, 0, 0, 0, "Listing 120 products..."},
      {ui::kStatusExtracting, "", 12, 340, 0, 0, "Extracting 12 / 340 products"},
      {ui::kStatusTessellating, "", 5, 9, 0, 0, QString::fromUtf8("Tessellating \u2014 5 / 9 products")},
      {ui::kStatusTessellating, "", 5, 0, 0, 0, "Tessellating..."},
      {ui::kStatusMerging, "", 7, 8, 0, 0, "Merging 7 / 8 products"},
      {ui::kStatusMerging, "", 7, 0, 0, 0, "Merging..."},
      {ui::kStatusUploading, "", 0, 0, 3, 40, QString::fromUtf8("Uploading \u2014 group 3 of 40")},
      {ui::kStatusUploading, "", 0, 0, 3, 0, "Uploading..."},
      {ui::kStatusPreparingViewport, "", 0, 0, 0, 0, QString::fromUtf8("Preparing viewport\u2026")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ui::PresentationStatus status;
    status.kind = c.kind;
    status.fileName = c.fileName;
    status.done = c.done;
    status.total = c.total;
    status.groupDone = c.groupDone;
    status.groupTotal = c.groupTotal;
    dialog->update(status, {1, 10}, {1, 20});
    EXPECT_EQ(label->text(), c.text);
  }
}

TEST_F(LoadingDialogTest, KindsWithoutAStageLeaveTheText) {
  // This text must outlive the four updates below, and the error they carry must not replace it.
  dialog->begin("/m/keep.ifc");
  for (int kind : {ui::kStatusReady, ui::kStatusLoadFailed, ui::kStatusLoading, ui::kStatusExportComplete}) {
    ui::PresentationStatus status;
    status.kind = kind;
    status.error = "ignored";
    dialog->update(status, {}, {});
    EXPECT_EQ(label->text(), "Opening keep.ifc...") << kind;
  }
}

TEST_F(LoadingDialogTest, BarsFollowTheirViews) {
  ui::PresentationStatus status;
  status.kind = ui::kStatusExtracting;
  // The first number of a view is the mode and the second the percentage: {2, 80} is busy whatever
  // the percentage, {1, 30} shows 30 of 100.
  dialog->update(status, {2, 80}, {1, 30});
  EXPECT_TRUE(isBusy(stageBar));
  EXPECT_EQ(overallBar->maximum(), 100);
  EXPECT_EQ(overallBar->value(), 30);

  // The stage bar was busy, so it has to get its maximum of 100 back along with the value.
  dialog->update(status, {1, 55}, {2, 0});
  EXPECT_EQ(stageBar->maximum(), 100);
  EXPECT_EQ(stageBar->value(), 55);
  EXPECT_TRUE(isBusy(overallBar));

  // Mode 0 and the unknown mode 7 both show an empty bar, and the 70 is dropped.
  dialog->update(status, {0, 70}, {7, 70});
  EXPECT_EQ(stageBar->maximum(), 100);
  EXPECT_EQ(stageBar->value(), 0) << "an idle view empties the bar";
  EXPECT_EQ(overallBar->value(), 0);
}

TEST_F(LoadingDialogTest, EscapeHidesItAndTheNextShowBringsItBack) {
  dialog->begin("/m/a.ifc");
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  dialog->show();
  EXPECT_TRUE(dialog->isVisible());
}

} // namespace
