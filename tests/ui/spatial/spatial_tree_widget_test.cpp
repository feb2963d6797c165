// The spatial tree widget on its own: single-press check boxes, the focus marker, the two
// signals, double-clicks, row painting, and a press whose handler rebuilds the items.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "spatial_test_support.h"
#include "tests/ui/look_checks.h"
#include "ui/spatial/spatial_structure_tree_widget.h"
#include "ui/theme/ui_theme.h"

namespace {

using ui::SpatialStructureTreeWidget;

// Builds a row in the layout the tests rely on: the check box in column 1, the type in column 2
// and the name in column 3, with column 0 left empty for the focus marker. A row that is not
// checkable still gets a check state, so it has a state to show that a press must not change. The
// parent owns the new item.
QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& name, Qt::CheckState state, bool checkable = true) {
  auto* item = new QTreeWidgetItem(parent);
  item->setText(2, QStringLiteral("Type"));
  item->setText(3, name);
  item->setFlags(checkable ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                           : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setCheckState(1, state);
  return item;
}

// Each test starts with an expanded, partially checked root and four child rows, one for each
// check state plus one whose box the user cannot change. The tree is shown and exposed before the
// test body runs because the tests aim real mouse events at row rectangles and read back painted
// pixels.
struct TreeWidgetTest : ::testing::Test {
  void SetUp() override {
    spatialtest::ensureApplication();
    tree.resize(420, 260);
    root = new QTreeWidgetItem(&tree);
    root->setText(3, QStringLiteral("Root"));
    root->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    root->setCheckState(1, Qt::PartiallyChecked);
    unchecked = addRow(root, "Unchecked", Qt::Unchecked);
    partial = addRow(root, "Partial", Qt::PartiallyChecked);
    checked = addRow(root, "Checked", Qt::Checked);
    fixed = addRow(root, "Fixed", Qt::Checked, false);
    tree.expandItem(root);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  }
  // The result is in viewport coordinates, which is why the mouse events go to tree.viewport() and
  // not to the tree. The row must be laid out, so its parent has to be expanded.
  QPoint cellCentre(QTreeWidgetItem* item, int column) const {
    return tree.visualRect(tree.indexFromItem(item, column)).center();
  }

  spatialtest::ApplicationScope application;
  SpatialStructureTreeWidget tree;
  // These are borrowed pointers: the tree owns the items. After tree.clear() they dangle until
  // they are assigned again.
  QTreeWidgetItem* root = nullptr;
  QTreeWidgetItem* unchecked = nullptr;
  QTreeWidgetItem* partial = nullptr;
  QTreeWidgetItem* checked = nullptr;
  QTreeWidgetItem* fixed = nullptr;
};

TEST_F(TreeWidgetTest, ASingleLeftPressOnTheCheckColumnToggles) {
  struct Case {
    const char* name;
    // A pointer to member names the row, and the loop resolves it against the running fixture.
    QTreeWidgetItem* TreeWidgetTest::*row;
    int column;
    Qt::MouseButton button;
    Qt::CheckState after;
    int dx = 0; // from the cell's centre
  };
  const std::vector<Case> cases{
      {"unchecked becomes checked", &TreeWidgetTest::unchecked, 1, Qt::LeftButton, Qt::Checked},
      {"partial becomes checked", &TreeWidgetTest::partial, 1, Qt::LeftButton, Qt::Checked},
      {"checked becomes unchecked", &TreeWidgetTest::checked, 1, Qt::LeftButton, Qt::Unchecked},
      {"not user-checkable", &TreeWidgetTest::fixed, 1, Qt::LeftButton, Qt::Checked},
      {"another column", &TreeWidgetTest::unchecked, 3, Qt::LeftButton, Qt::Unchecked},
      {"right button", &TreeWidgetTest::unchecked, 1, Qt::RightButton, Qt::Unchecked},
      {"middle button", &TreeWidgetTest::partial, 1, Qt::MiddleButton, Qt::PartiallyChecked},
      {"left edge of the cell", &TreeWidgetTest::unchecked, 1, Qt::LeftButton, Qt::Checked, -20},
      {"left part of the box", &TreeWidgetTest::checked, 1, Qt::LeftButton, Qt::Unchecked, -6},
  };
  for (const Case& c : cases) {
    QTreeWidgetItem* item = this->*c.row;
    const Qt::CheckState before = item->checkState(1);
    int checkChanges = 0;
    // Changes are counted in column 1 alone, because a press can also write the focus marker into
    // column 0, and that raises itemChanged too.
    const QMetaObject::Connection counting = QObject::connect(
        &tree, &QTreeWidget::itemChanged, [&](QTreeWidgetItem*, int column) { checkChanges += column == 1 ? 1 : 0; });
    const QPoint at = cellCentre(item, c.column) + QPoint(c.dx, 0);
    QTest::mousePress(tree.viewport(), c.button, {}, at);
    QTest::mouseRelease(tree.viewport(), c.button, {}, at);
    EXPECT_EQ(item->checkState(1), c.after) << c.name;
    // The count catches a box that is toggled twice, or set and set back, which the final state
    // alone would not show. A partial box that becomes checked must give exactly one change.
    EXPECT_EQ(checkChanges, c.after != before ? 1 : 0) << c.name;
    // The slot holds a reference to this pass's checkChanges, so it is disconnected before the
    // variable goes away and before the reset below raises another change.
    QObject::disconnect(counting);
    // Several cases share a row, so its state is put back; the later cases on the unchecked row
    // expect it to start unchecked again.
    item->setCheckState(1, before);
  }
}

TEST_F(TreeWidgetTest, OnlyALeftPressThatChangesTheSelectionIsReported) {
  QSignalSpy reported(&tree, &SpatialStructureTreeWidget::userSelectionChanged);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(partial, 3));
  // A fatal check guards the indexing that follows, since reported[0] does not exist when nothing
  // was emitted. Argument 0 is the row and argument 1 the keyboard modifiers.
  ASSERT_EQ(reported.count(), 1);
  EXPECT_EQ(reported[0][0].value<QTreeWidgetItem*>(), partial);
  EXPECT_EQ(tree.focusedItem(), partial);
  EXPECT_EQ(partial->text(0), QString(QChar(0x2713)));
  EXPECT_TRUE(unchecked->text(0).isEmpty());

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(partial, 3));
  EXPECT_EQ(reported.count(), 1) << "the selection did not change";

  // Control adds the row to the selection instead of replacing it, so partial and checked are both
  // selected from here on and the marker moves to the row pressed last.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::ControlModifier, cellCentre(checked, 3));
  ASSERT_EQ(reported.count(), 2);
  EXPECT_EQ(reported[1][1].value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ControlModifier));
  EXPECT_EQ(tree.focusedItem(), checked);

  // Other buttons leave the selection as the owner knows it: the context menu then acts on the
  // selected rows, wherever the right press was.
  const QList<QTreeWidgetItem*> selected = tree.selectedItems();
  ASSERT_EQ(selected.size(), 2);
  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    // The unchecked row is outside the selection, so a press that selected in the usual way would
    // replace the two selected rows and show up in the comparison below.
    QTest::mouseClick(tree.viewport(), button, {}, cellCentre(unchecked, 3));
    EXPECT_EQ(tree.focusedItem(), checked) << "a right or middle press moves no marker";
    EXPECT_EQ(reported.count(), 2);
    EXPECT_EQ(tree.selectedItems(), selected) << "button " << button;
  }

  // The keyboard: a move reports the new current item; a key that moves nothing reports nothing.
  tree.setFocus();
  tree.setCurrentItem(unchecked);
  // Setting the current item from code is preparation, so whatever it may have reported is dropped
  // before the key press is measured. Down then moves from the unchecked row to the next one,
  // partial.
  reported.clear();
  QTest::keyClick(&tree, Qt::Key_Down);
  ASSERT_EQ(reported.count(), 1);
  EXPECT_EQ(reported[0][0].value<QTreeWidgetItem*>(), partial);
  QTest::keyClick(&tree, Qt::Key_Shift);
  EXPECT_EQ(reported.count(), 1);
}

TEST_F(TreeWidgetTest, AClickOnOneOfSeveralSelectedRowsReportsItsReleaseSelectingOnlyThatRow) {
  // A storey row and the product rows under it are selected together; clicking one product row
  // makes it the only selected row, which the view does on the release, not the press.
  QSignalSpy reported(&tree, &SpatialStructureTreeWidget::userSelectionChanged);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(unchecked, 3));
  // Shift extends the selection from the row clicked before, which takes in unchecked, partial and
  // checked: three rows.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCentre(checked, 3));
  ASSERT_EQ(tree.selectedItems().size(), 3);
  reported.clear();

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(partial, 3));
  EXPECT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{partial});
  ASSERT_EQ(reported.count(), 1) << "the release that changed the selection is reported once";
  EXPECT_EQ(reported[0][0].value<QTreeWidgetItem*>(), partial);

  // From here the total tells the two cases apart: it stays at 1 for the row that is already the
  // sole selection and reaches 2 for the other row. A release that reported again after its press
  // would make it 3.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(partial, 3));
  EXPECT_EQ(reported.count(), 1) << "a click on the only selected row changes nothing";
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(checked, 3));
  EXPECT_EQ(reported.count(), 2) << "a click on an unselected row is reported by its press alone";
}

TEST_F(TreeWidgetTest, DoubleClicksReportTheRowAndNeverExpand) {
  QSignalSpy doubled(&tree, &SpatialStructureTreeWidget::nodeDoubleClicked);
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(root, 3));
  ASSERT_EQ(doubled.count(), 1);
  EXPECT_EQ(doubled[0][0].value<QTreeWidgetItem*>(), root);
  // The root starts expanded, so a double-click with the view's usual expand toggle would have
  // collapsed it.
  EXPECT_TRUE(root->isExpanded());
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, QPoint(200, 250));
  EXPECT_EQ(doubled.count(), 1) << "nothing over empty space";
}

TEST_F(TreeWidgetTest, RowsArePaintedWithTheirOwnFillsBoxesAndBranches) {
  // The selection is set through the model, without mouse events, and covers two rows across
  // columns 0 to 3. With the focus on partial, one image holds all three fills: focused, selected
  // and plain.
  tree.selectionModel()->select(QItemSelection(tree.indexFromItem(unchecked, 0), tree.indexFromItem(partial, 3)),
                                QItemSelectionModel::ClearAndSelect);
  tree.setFocusItem(partial);
  // The viewport is grabbed, not the whole tree, so that pixel positions match the rectangles
  // visualRect() returns.
  const QImage image = tree.viewport()->grab().toImage();
  spatialtest::saveScreenshot(tree, "spatial_tree_widget");
  const QPalette pal = tree.palette();
  // The sample is taken 4 pixels in from the right end of the row, away from the short names that
  // start at the left of their column.
  const auto fillAt = [&](QTreeWidgetItem* item) {
    const QRect rect = tree.visualItemRect(item);
    return image.pixelColor(rect.right() - 4, rect.center().y());
  };
  const QColor base = pal.color(QPalette::Base);
  const QColor highlight = pal.color(QPalette::Highlight);
  EXPECT_EQ(fillAt(partial), highlight) << "the focus row takes the full highlight";
  // Each channel is halved with integer division, so the comparison is exact down to the rounding:
  // 255 and 48 give 151, not 152.
  EXPECT_EQ(fillAt(unchecked), QColor((base.red() + highlight.red()) / 2, (base.green() + highlight.green()) / 2,
                                      (base.blue() + highlight.blue()) / 2))
      << "other selected rows take the mean";
  EXPECT_EQ(fillAt(checked), base);

  // The check box: a tick inside for checked rows, nothing inside for unchecked ones.
  const QRect checkedCell = tree.visualRect(tree.indexFromItem(checked, 1));
  const QPoint c = checkedCell.center();
  int tickPixels = 0;
  for (int y = c.y() - 6; y <= c.y() + 6; ++y)
    for (int x = c.x() - 6; x <= c.x() + 6; ++x) tickPixels += image.pixelColor(x, y) != base ? 1 : 0;
  int emptyPixels = 0;
  // The fixed row is outside the selection, so its background is the plain base colour. It is
  // unchecked here and grabbed again because the first image shows it checked. The window is 11 by
  // 11 pixels, one less on each side than the one for the tick, and a single differing pixel fails
  // the test.
  const QPoint u = tree.visualRect(tree.indexFromItem(fixed, 1)).center();
  fixed->setCheckState(1, Qt::Unchecked);
  const QImage emptyImage = tree.viewport()->grab().toImage();
  for (int y = u.y() - 5; y <= u.y() + 5; ++y)
    for (int x = u.x() - 5; x <= u.x() + 5; ++x) emptyPixels += emptyImage.pixelColor(x, y) != base ? 1 : 0;
  EXPECT_GT(tickPixels, 8);
  EXPECT_EQ(emptyPixels, 0) << "an unchecked box is empty inside";

  // The root row has children: an expander box filled with the button colour.
  const QRect rootRect = tree.visualRect(tree.indexFromItem(root, 2));
  // The expander is centred half an indentation to the left of column 2. Going 3 pixels further
  // left and up samples the box off its centre lines: with an indentation of 20, that is 13 pixels
  // left of the column.
  const QPoint boxAt(rootRect.left() - tree.indentation() / 2 - 3, rootRect.center().y() - 3);
  EXPECT_EQ(image.pixelColor(boxAt), pal.color(QPalette::Button));
}

// The check boxes stay as readable as the text of their row in either theme: on the focus row's
// full highlight, on the lighter fill of the other selected rows and on the base colour.
TEST_F(TreeWidgetTest, CheckBoxesStandOutOnEveryRowFillInBothThemes) {
  const uitest::ThemeScope restore;
  struct Row {
    const char* what;
    QTreeWidgetItem* item;
  };
  for (const ui::UiTheme theme : {ui::UiTheme::Light, ui::UiTheme::Dark}) {
    ui::applyTheme(*qApp, theme);
    // Three rows are selected and one of them has the focus, so checked shows the full highlight,
    // partial the lighter fill and fixed the base colour. The selection and focus are set again
    // for each theme before the image is taken.
    tree.selectionModel()->select(QItemSelection(tree.indexFromItem(unchecked, 0), tree.indexFromItem(checked, 3)),
                                  QItemSelectionModel::ClearAndSelect);
    tree.setFocusItem(checked);
    const QImage image = tree.viewport()->grab().toImage();
    const QString name = theme == ui::UiTheme::Light ? QStringLiteral("light") : QStringLiteral("dark");
    spatialtest::saveScreenshot(tree, QStringLiteral("spatial_tree_check_boxes_") + name);
    for (const Row& row : {Row{"focus row", checked}, Row{"selected row", partial}, Row{"unselected row", fixed}}) {
      SCOPED_TRACE(name.toStdString() + ", " + row.what);
      const QRect cell = tree.visualRect(tree.indexFromItem(row.item, 1));
      // The fill is read near the cell's corner, clear of the box in the middle, so the contrast
      // is measured against what was really painted and not against a palette entry.
      const QColor fill = image.pixelColor(cell.left() + 2, cell.top() + 2);
      const QPoint c = cell.center();
      // The 14 by 14 area around the centre covers the box, and its strongest colour against the
      // fill stands for the box as a whole.
      const QColor ink = uitest::strongestInk(image, QRect(c.x() - 7, c.y() - 7, 14, 14), fill);
      EXPECT_GE(uitest::contrastRatio(ink, fill), 4.5) << ink.name().toStdString() << " on " << fill.name().toStdString();
    }
  }
}

TEST_F(TreeWidgetTest, ItsOwnStyleSheetReachesIt) {
  // The rules name the class with its namespace; a rule that misses it leaves the default frame.
  EXPECT_EQ(tree.frameWidth(), 2) << "its own focus frame";
}

// The rows draw no focus rectangle, so the frame shows the keyboard focus: in the highlight
// colour while the tree has the focus, invisible otherwise.
TEST_F(TreeWidgetTest, TheFrameTakesTheHighlightColourWhileTheTreeHasTheFocus) {
  // A widget has the keyboard focus only while its window is active, so activation comes first.
  // Both are awaited because the window system may deliver them later.
  tree.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tree));
  const QColor highlight = tree.palette().color(QPalette::Highlight);
  // The whole tree is grabbed here because the frame lies outside the viewport. Column 0 at half
  // height is on the left frame line, away from the corners.
  const auto edge = [&] {
    const QImage image = tree.grab().toImage();
    return QColor(image.pixel(0, image.height() / 2));
  };
  tree.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree.hasFocus(); }));
  EXPECT_EQ(edge(), highlight);
  tree.clearFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.hasFocus(); }));
  EXPECT_NE(edge(), highlight);
}

TEST_F(TreeWidgetTest, APressWhoseHandlersReplaceTheItemsUsesNoDeletedItem) {
  // An owner that rebuilds every item while the base press handler is still running (through
  // the expansion it causes and the current-item change).
  int rebuilds = 0;
  // Focus is cleared before the items are deleted, so the widget is not left with a pointer to one
  // of them. Only root is assigned again; the fixture's other row pointers dangle after this and
  // must not be used. The new root starts collapsed.
  const auto rebuild = [&] {
    ++rebuilds;
    tree.setFocusItem(nullptr);
    tree.clear();
    root = new QTreeWidgetItem(&tree);
    root->setText(3, QStringLiteral("Root"));
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    addRow(root, "Child", Qt::Unchecked);
  };
  // The root is collapsed before the handler is connected, so the click below expands it and
  // triggers the first rebuild.
  tree.collapseItem(root);
  QObject::connect(&tree, &QTreeWidget::itemExpanded, &tree, [&](QTreeWidgetItem*) { rebuild(); });
  QSignalSpy reported(&tree, &SpatialStructureTreeWidget::userSelectionChanged);
  const QRect rootType = tree.visualRect(tree.indexFromItem(root, 2));
  const QPoint expander(rootType.left() - tree.indentation() / 2, rootType.center().y());
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, expander);
  // The replacement root is collapsed and nothing expands it, so a second rebuild would mean that
  // the press had acted on the new row as well.
  EXPECT_EQ(rebuilds, 1);
  for (const QList<QVariant>& args : reported) {
    QTreeWidgetItem* item = args[0].value<QTreeWidgetItem*>();
    // Pointers are compared, not followed, so a stale one fails the check without being read.
    EXPECT_EQ(item, tree.topLevelItem(0)) << "a reported item is a live item";
  }
  EXPECT_TRUE(tree.focusedItem() == nullptr || tree.focusedItem() == tree.topLevelItem(0));

  QObject::connect(&tree, &QTreeWidget::currentItemChanged, &tree, [&](QTreeWidgetItem*, QTreeWidgetItem*) {
    // A rebuild can change the current item itself and so re-enter this handler. The counter rises
    // at the start of each rebuild, which ends the recursion: from 1 it can go up to 5 at most.
    if (rebuilds < 5) rebuild();
  });
  // The press lands in the check column, so the handling of the check box meets a row that is
  // replaced during the same press.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, cellCentre(tree.topLevelItem(0), 1));
  // One rebuild came from the expansion and at least one more must come from this press. The exact
  // number depends on how often the rebuilds change the current item, so a lower bound is tested.
  EXPECT_GE(rebuilds, 2);
}

} // namespace
