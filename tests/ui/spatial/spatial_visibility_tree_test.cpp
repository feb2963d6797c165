// The spatial-structure panel with fake core interfaces: its items, check boxes, selection,
// expansion, context menu and the press that rebuilds the rows, on the synthetic model and on a
// sample model loaded headless.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "core_test_support.h"
#include "spatial_test_support.h"
#include "ui/spatial/spatial_structure_tree_widget.h"
#include "ui/spatial/spatial_structure_visibility_tree.h"

namespace {

using spatialtest::FakeCore;
using ui::SpatialNodeKind;
using ui::SpatialStructureVisibilityTree;

std::shared_ptr<const ifc::LoadModelSnapshot> synthetic() {
  ifc::LoadModelSnapshot model = coretest::makeModel();
  model.productsById[101].name = "Wall A";
  return std::make_shared<const ifc::LoadModelSnapshot>(std::move(model));
}

std::vector<int> idsOf(const std::vector<records::ProductRef>& refs) {
  std::vector<int> ids;
  for (const records::ProductRef& r : refs) ids.push_back(r.expressId);
  return ids;
}

// Chooses the menu entry at `index` of the next popup menu once it is shown. The timer goes with
// `context` (the panel), so one that found no menu cannot close a later test's menu.
void chooseMenuEntry(int index, QObject* context) {
  QTimer::singleShot(50, context, [index] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    if (index < 0) {
      menu->close();
      return;
    }
    for (int i = 0; i <= index; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
}

struct VisibilityTreeTest : ::testing::Test {
  void SetUp() override {
    spatialtest::ensureApplication();
    panel.resize(460, 420);
    panel.setChangeCallback([this] { ++callbacks; });
    core.publishModel(synthetic());
    panel.refresh();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }
  QTreeWidgetItem* item(const std::string& key) const {
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
      ui::SpatialStructureTreeWidget::forEachItem(tree()->topLevelItem(i), [&](QTreeWidgetItem* it) {
        const ui::SpatialPanelNodeView* view = panel.viewOfItem(it);
        if (view != nullptr && view->key == key && found == nullptr) found = it;
      });
    }
    EXPECT_NE(found, nullptr) << "no item " << key;
    return found;
  }
  ui::SpatialStructureTreeWidget* tree() const { return panel.treeWidget(); }
  QPoint cell(const std::string& key, int column) const {
    tree()->scrollToItem(item(key));
    return tree()->visualRect(tree()->indexFromItem(item(key), column)).center();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  spatialtest::ApplicationScope application;
  FakeCore core;
  SpatialStructureVisibilityTree panel{&core, &core, &core};
  int callbacks = 0;
};

TEST_F(VisibilityTreeTest, ItemsShowTheRowsOfTheModel) {
  ASSERT_EQ(tree()->topLevelItemCount(), 1);
  QTreeWidgetItem* building = tree()->topLevelItem(0);
  EXPECT_TRUE(building->isExpanded());
  EXPECT_EQ(building->text(2), "Building");
  EXPECT_EQ(building->text(3), "Building");
  EXPECT_EQ(static_cast<int>(building->flags()), 0x31);
  ASSERT_EQ(building->childCount(), 2);
  EXPECT_EQ(item("S2")->text(2), "Building Storey");
  EXPECT_EQ(item("S2")->text(3), "First");
  EXPECT_FALSE(item("S1")->isExpanded());
  EXPECT_EQ(item("S1::Walls")->text(2), "Walls");
  EXPECT_EQ(item("S1::Walls")->text(3), "IfcWall");
  EXPECT_EQ(item("S1::Walls")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(building->checkState(1), Qt::Checked);

  const std::uint64_t before = panel.shownRows().generation;
  panel.refresh();
  EXPECT_EQ(panel.shownRows().generation, before) << "unchanged facts keep the items";
  EXPECT_EQ(tree()->topLevelItem(0), building);
}

TEST_F(VisibilityTreeTest, ACheckBoxSubmitsAtOnceAndRebuildsOnTheNextTurn) {
  tree()->expandItem(item("S1"));
  const std::uint64_t before = panel.shownRows().generation;
  // The check box's own signal: the commands go out inside it, the items stay until it returned.
  QTreeWidgetItem* storey = item("S1");
  bool aliveAfterSignal = false;
  QObject::connect(tree(), &QTreeWidget::itemChanged, &panel, [&](QTreeWidgetItem* changed, int) {
    aliveAfterSignal = changed == storey && panel.viewOfItem(changed) != nullptr;
  });
  storey->setCheckState(1, Qt::Unchecked);
  EXPECT_TRUE(aliveAfterSignal);
  ASSERT_EQ(core.submitted.size(), 1u);
  const auto& command = std::get<core::SetStoreyVisibilityCommand>(core.submitted[0]);
  EXPECT_EQ(command.storeyKey, "S1");
  EXPECT_FALSE(command.visible);
  EXPECT_EQ(core.wakes, 1);
  EXPECT_EQ(callbacks, 1) << "like a storey button, a check box tells the owner its commands went out";
  EXPECT_EQ(panel.shownRows().generation, before) << "not rebuilt inside the item signal";

  settle();
  EXPECT_GT(panel.shownRows().generation, before);
  EXPECT_EQ(item("S1")->checkState(1), Qt::Unchecked);
  EXPECT_EQ(item("S1::Walls")->checkState(1), Qt::Unchecked);
  EXPECT_EQ(tree()->topLevelItem(0)->checkState(1), Qt::PartiallyChecked);
  EXPECT_TRUE(item("S1")->isExpanded()) << "a storey the user opened stays open";

  // The core publishes the same state: nothing is rebuilt.
  const std::uint64_t predicted = panel.shownRows().generation;
  core.commit();
  panel.refresh();
  EXPECT_EQ(panel.shownRows().generation, predicted);

  // A press on the partly checked building box checks it, and everything below shows again.
  core.clearRecord();
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("", 1));
  EXPECT_FALSE(core.submitted.empty());
  EXPECT_EQ(callbacks, 2) << "a click on a box notifies as its signal does";
  settle();
  EXPECT_EQ(tree()->topLevelItem(0)->checkState(1), Qt::Checked);
  EXPECT_EQ(item("S1::Walls")->checkState(1), Qt::Checked);
}

// Space on a row toggles its check box as a press on the box does, with the same commands, from
// whichever cell of the row is current; the selection stays. Ctrl+Space still toggles the row's
// selection and leaves the box alone.
TEST_F(VisibilityTreeTest, SpaceTogglesTheCurrentRowsCheckBoxAsAPressOnItDoes) {
  const auto storeyCommands = [this] {
    std::vector<std::pair<std::string, bool>> out;
    for (const core::UiCommand& command : core.submitted)
      if (const auto* storey = std::get_if<core::SetStoreyVisibilityCommand>(&command))
        out.emplace_back(storey->storeyKey, storey->visible);
    return out;
  };
  const auto press = [this] { QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("S1", 1)); };
  const auto space = [this](int column) {
    tree()->setCurrentItem(item("S1"), column, QItemSelectionModel::NoUpdate);
    QTest::keyClick(tree(), Qt::Key_Space);
  };
  for (const int column : {0, 1, 3}) {
    SCOPED_TRACE(column);
    core.clearRecord();
    press();
    const auto pressed = storeyCommands();
    ASSERT_EQ(pressed, (std::vector<std::pair<std::string, bool>>{{"S1", false}}));
    settle();
    core.clearRecord();
    press();
    const auto shownByPress = storeyCommands();
    ASSERT_FALSE(shownByPress.empty());
    settle();
    tree()->clearSelection();
    core.clearRecord();
    const int callbacksBefore = callbacks;
    space(column);
    EXPECT_EQ(storeyCommands(), pressed);
    EXPECT_EQ(callbacks, callbacksBefore + 1);
    EXPECT_TRUE(tree()->selectedItems().isEmpty()) << "Space changes no selection";
    settle();
    EXPECT_EQ(item("S1")->checkState(1), Qt::Unchecked);
    core.clearRecord();
    space(column);
    EXPECT_EQ(storeyCommands(), shownByPress);
    settle();
    EXPECT_EQ(item("S1")->checkState(1), Qt::Checked);
  }

  core.clearRecord();
  tree()->setCurrentItem(item("S1"), 3, QItemSelectionModel::NoUpdate);
  QTest::keyClick(tree(), Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(storeyCommands().empty());
  EXPECT_EQ(item("S1")->checkState(1), Qt::Checked);
  EXPECT_TRUE(item("S1")->isSelected());
}

TEST_F(VisibilityTreeTest, ClicksSelectAndDoubleClicksFrame) {
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("S2", 3));
  ASSERT_EQ(core.submitted.size(), 1u);
  auto select = std::get<core::SelectProductsCommand>(core.submitted[0]);
  EXPECT_EQ(idsOf(select.products), (std::vector<int>{103, 104, 107}));
  EXPECT_FALSE(select.toggle);
  EXPECT_EQ(core.wakes, 1);

  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("S2", 3));
  EXPECT_EQ(core.submitted.size(), 1u) << "an unchanged selection sends nothing";

  core.clearRecord();
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell("S1::Slabs", 3));
  ASSERT_EQ(core.submitted.size(), 1u);
  select = std::get<core::SelectProductsCommand>(core.submitted[0]);
  EXPECT_EQ(idsOf(select.products), (std::vector<int>{105})) << "a toggle carries the clicked row only";
  EXPECT_TRUE(select.toggle);

  core.clearRecord();
  QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, cell("S1::Walls", 3));
  bool framed = false;
  for (const core::UiCommand& c : core.submitted) {
    if (const auto* frame = std::get_if<core::FrameProductsCommand>(&c)) {
      framed = true;
      EXPECT_EQ(idsOf(frame->products), (std::vector<int>{101, 102}));
    }
  }
  EXPECT_TRUE(framed);
  EXPECT_EQ(callbacks, 0);

  // Select All holds Ctrl but replaces the selection: every product, not a toggle of one row.
  core.clearRecord();
  tree()->setFocus();
  QTest::keySequence(tree(), QKeySequence::SelectAll);
  ASSERT_EQ(core.submitted.size(), 1u);
  select = std::get<core::SelectProductsCommand>(core.submitted[0]);
  EXPECT_EQ(select.products.size(), core.committedFacts().model->productsById.size());
  EXPECT_FALSE(select.toggle);
}

TEST_F(VisibilityTreeTest, SelectionFromTheCoreShowsAndMakesTheProductRowCurrent) {
  core.selection.products = {{102, "G102", "IfcWall"}};
  core.selection.hasPrimary = true;
  panel.refresh();
  QTreeWidgetItem* product = item("product-102");
  ASSERT_NE(product, nullptr);
  EXPECT_TRUE(product->isSelected());
  EXPECT_EQ(tree()->currentItem(), product);
  EXPECT_EQ(tree()->focusedItem(), product);
  EXPECT_TRUE(item("S1::Walls")->isExpanded());
  EXPECT_TRUE(item("S1")->isExpanded());
  EXPECT_EQ(product->text(2), "product-102");
  EXPECT_EQ(product->text(3), "IfcWall #102");
  EXPECT_EQ(item("product-101")->text(3), "Wall A");
  EXPECT_TRUE(core.submitted.empty()) << "a rebuild dispatches nothing";
  spatialtest::saveScreenshot(panel, "spatial_structure_panel");

  // The selection leaves the group: it closes again, and the current row is found by its key.
  tree()->setCurrentItem(item("S2"), 0, QItemSelectionModel::NoUpdate);
  core.clearRecord();
  core.selection = {};
  panel.refresh();
  EXPECT_FALSE(item("S1::Walls")->isExpanded());
  EXPECT_EQ(tree()->currentItem(), item("S2"));
}

TEST_F(VisibilityTreeTest, ASelectionOnTheShownRowsKeepsTheItems) {
  tree()->expandItem(item("S1"));
  tree()->expandItem(item("S1::Walls"));
  settle();
  QTreeWidgetItem* wall = item("product-101");
  QTreeWidgetItem* other = item("product-102");
  const std::uint64_t generation = panel.shownRows().generation;

  core.selection.products = {{101, "G101", "IfcWall"}};
  core.selection.hasPrimary = true;
  panel.refresh();
  EXPECT_EQ(panel.shownRows().generation, generation);
  EXPECT_EQ(item("product-101"), wall) << "the items stay";
  EXPECT_TRUE(wall->isSelected());
  EXPECT_EQ(tree()->currentItem(), wall);
  EXPECT_EQ(tree()->focusedItem(), wall);

  // A click on the other product goes through the core and back onto the same items.
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("product-102", 3));
  ASSERT_EQ(core.submitted.size(), 1u);
  core.commit();
  panel.refresh();
  EXPECT_EQ(panel.shownRows().generation, generation);
  EXPECT_EQ(item("product-102"), other);
  EXPECT_FALSE(wall->isSelected());
  EXPECT_TRUE(other->isSelected());
  EXPECT_EQ(tree()->currentItem(), other);
  EXPECT_EQ(tree()->focusedItem(), other);
}

TEST_F(VisibilityTreeTest, ExpandingAndCollapsingAGroupLoadsAndDropsItsProducts) {
  tree()->expandItem(item("S2"));
  tree()->expandItem(item("S2::Walls"));
  settle();
  ASSERT_EQ(item("S2::Walls")->childCount(), 2);
  EXPECT_TRUE(item("S2::Walls")->isExpanded());
  tree()->collapseItem(item("S2::Walls"));
  settle();
  EXPECT_EQ(item("S2::Walls")->childCount(), 0);
  EXPECT_FALSE(item("S2::Walls")->isExpanded());
  EXPECT_EQ(item("S2::Walls")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_TRUE(core.submitted.empty());
}

// The arrow keys move the current row onto a hidden product: the core selects nothing then (it
// selects no hidden product), and the group around the row must neither close nor lose the
// cursor, whether it is open for the selection or because the user opened it.
TEST(VisibilityTreeKeys, AnArrowOntoAHiddenProductKeepsTheGroupsAndTheCursor) {
  struct Case {
    const char* what;
    bool userOpensTheGroup;
  };
  for (const Case& c : {Case{"group open for the selection", false}, Case{"group the user opened", true}}) {
    SCOPED_TRACE(c.what);
    spatialtest::ensureApplication();
    FakeCore core;
    SpatialStructureVisibilityTree panel{&core, &core, &core};
    panel.resize(460, 420);
    core.publishModel(synthetic());
    core.submit(core::SetProductVisibilityCommand{"G101", false});
    core.commit();
    panel.refresh();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ui::SpatialStructureTreeWidget* tree = panel.treeWidget();
    const auto item = [&](const std::string& key) -> QTreeWidgetItem* {
      QTreeWidgetItem* found = nullptr;
      for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        ui::SpatialStructureTreeWidget::forEachItem(tree->topLevelItem(i), [&](QTreeWidgetItem* it) {
          const ui::SpatialPanelNodeView* view = panel.viewOfItem(it);
          if (found == nullptr && view != nullptr && view->key == key) found = it;
        });
      }
      return found;
    };
    const auto settle = [] {
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    if (c.userOpensTheGroup) {
      tree->expandItem(item("S1"));
      tree->expandItem(item("S1::Walls"));
      settle();
    }
    core.selection.products = {{102, "G102", "IfcWall"}};
    core.selection.hasPrimary = true;
    panel.refresh();
    ASSERT_NE(item("product-101"), nullptr);
    ASSERT_EQ(tree->currentItem(), item("product-102"));
    ASSERT_EQ(item("product-101")->checkState(1), Qt::Unchecked);

    // Up: the hidden wall 101 above. The panel asks for it; the core answers with no selection.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Up);
    ASSERT_EQ(core.submitted.size(), 1u);
    EXPECT_EQ(idsOf(std::get<core::SelectProductsCommand>(core.submitted[0]).products), (std::vector<int>{101}));
    core.commit();
    EXPECT_TRUE(core.selection.products.empty());
    panel.refresh();
    settle();
    ASSERT_NE(item("product-101"), nullptr) << "the group closed";
    EXPECT_TRUE(item("S1::Walls")->isExpanded());
    EXPECT_TRUE(item("S1")->isExpanded());
    EXPECT_EQ(tree->currentItem(), item("product-101")) << "the cursor stays on the row the key moved to";
    EXPECT_EQ(tree->focusedItem(), item("product-101"));
    EXPECT_FALSE(item("product-101")->isSelected());

    // Down from there: the visible wall 102 is selected again, on the same rows.
    QTest::keyClick(tree, Qt::Key_Down);
    core.commit();
    panel.refresh();
    settle();
    EXPECT_EQ(tree->currentItem(), item("product-102"));
    ASSERT_NE(item("product-102"), nullptr);
    EXPECT_TRUE(item("product-102")->isSelected());

    // A selection made elsewhere that leaves the group still closes one open only for it.
    core.selection.products = {{103, "GW", "IfcWall"}};
    panel.refresh();
    EXPECT_EQ(item("S1::Walls")->isExpanded(), c.userOpensTheGroup);
  }
}

// Qt lays out a row's whole text at every paint: a name of megabytes froze the window. Such a
// name is cut; a cut falling inside a UTF-16 surrogate pair (U+1F600 here) takes neither half.
TEST_F(VisibilityTreeTest, HugeNamesAreShownCut) {
  ifc::LoadModelSnapshot model = coretest::makeModel();
  model.productsById[101].name = std::string(10'000'000, 'A');
  model.productsById[102].name = "Wall \xC3\xA4";
  model.storeys[1].name = std::string(2047, 'b') + "\xF0\x9F\x98\x80" + std::string(10, 'c');
  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>(std::move(model)));
  panel.refresh();
  tree()->expandItem(item("S1"));
  tree()->expandItem(item("S1::Walls"));
  settle();
  EXPECT_EQ(item("product-101")->text(3), QString(2048, 'A') + QChar(0x2026));
  EXPECT_EQ(item("product-102")->text(3), QString::fromUtf8("Wall \xC3\xA4"));
  EXPECT_EQ(item("S2")->text(3), QString(2047, 'b') + QChar(0x2026));
}

TEST_F(VisibilityTreeTest, APressOnAnExpanderRebuildsOnlyAfterThePressHandler) {
  tree()->expandItem(item("S1"));
  const QRect typeCell = tree()->visualRect(tree()->indexFromItem(item("S1::Walls"), 2));
  const QPoint expander(typeCell.left() - tree()->indentation() / 2, typeCell.center().y());
  QTest::mousePress(tree()->viewport(), Qt::LeftButton, {}, expander);
  QTest::mouseRelease(tree()->viewport(), Qt::LeftButton, {}, expander);
  settle();
  ASSERT_EQ(item("S1::Walls")->childCount(), 2);
  EXPECT_TRUE(item("S1::Walls")->isExpanded());
  // Collapse by the same press, then press a check box while the deferred rebuild is pending.
  const QRect again = tree()->visualRect(tree()->indexFromItem(item("S1::Walls"), 2));
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, QPoint(again.left() - tree()->indentation() / 2, again.center().y()));
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell("S1::Walls", 1));
  settle();
  EXPECT_EQ(item("S1::Walls")->childCount(), 0);
  EXPECT_TRUE(core.submitted.empty()) << "the check press hit a row of the replaced list";
  EXPECT_EQ(callbacks, 0) << "nothing submitted, nothing to tell";
}

TEST_F(VisibilityTreeTest, TheContextMenuIsolatesAndShowsAll) {
  // One row: the clicked row is isolated, its ancestors opened, and the owner notified.
  chooseMenuEntry(0, &panel);
  emit tree()->customContextMenuRequested(cell("S2", 3));
  ASSERT_FALSE(core.submitted.empty());
  EXPECT_TRUE(std::holds_alternative<core::ClearPropertyFilterCommand>(core.submitted.front()));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(core.wakes, 1);
  EXPECT_EQ(item("S1")->checkState(1), Qt::Unchecked);
  EXPECT_EQ(item("S2")->checkState(1), Qt::Checked);

  // Two selected rows: both are isolated whichever row was clicked.
  core.clearRecord();
  tree()->expandItem(item("S1"));
  tree()->selectionModel()->select(
      QItemSelection(tree()->indexFromItem(item("S1::Slabs"), 0), tree()->indexFromItem(item("S1::Slabs"), 3)),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tree()->selectionModel()->select(tree()->indexFromItem(item("S2::Other"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  chooseMenuEntry(0, &panel);
  emit tree()->customContextMenuRequested(cell("S1", 3));
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(item("S1::Slabs")->checkState(1), Qt::Checked);
  EXPECT_EQ(item("S2::Other")->checkState(1), Qt::Checked);
  EXPECT_EQ(item("S1::Walls")->checkState(1), Qt::Unchecked);

  // The same through a real right press on a row outside the selection, which the menu follows:
  // the press leaves the two rows selected.
  core.clearRecord();
  tree()->selectionModel()->select(
      QItemSelection(tree()->indexFromItem(item("S1::Slabs"), 0), tree()->indexFromItem(item("S1::Slabs"), 3)),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tree()->selectionModel()->select(tree()->indexFromItem(item("S2::Other"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QPoint onS1 = cell("S1", 3);
  QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, onS1);
  EXPECT_EQ(tree()->selectedItems().size(), 2);
  chooseMenuEntry(0, &panel);
  emit tree()->customContextMenuRequested(onS1);
  QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, onS1);
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(item("S1::Slabs")->checkState(1), Qt::Checked);
  EXPECT_EQ(item("S2::Other")->checkState(1), Qt::Checked);
  EXPECT_EQ(item("S1::Walls")->checkState(1), Qt::Unchecked);

  core.clearRecord();
  chooseMenuEntry(1, &panel);
  emit tree()->customContextMenuRequested(cell("S1", 3));
  EXPECT_EQ(callbacks, 4);
  EXPECT_EQ(tree()->topLevelItem(0)->checkState(1), Qt::Checked);

  // Outside any row: no menu, nothing sent.
  core.clearRecord();
  chooseMenuEntry(-1, &panel);
  emit tree()->customContextMenuRequested(QPoint(5, tree()->viewport()->height() - 3));
  EXPECT_TRUE(core.submitted.empty());
  EXPECT_EQ(callbacks, 4);
}

// Product rows of one group and a storey row selected together, the selection coming back from
// the core before the menu: Isolate keeps the products of every selected row visible. The second
// storey holds more products than a selection opens groups for, so its products have no rows.
TEST(VisibilityTreeIsolate, SelectedProductAndStoreyRowsAreIsolatedTogether) {
  spatialtest::ApplicationScope application;
  std::vector<coretest::ProductSpec> products = coretest::defaultProducts();
  for (int id = 200; id < 300; ++id) products.push_back({id, "G" + std::to_string(id), "IfcSlab", "S2", ""});
  FakeCore core;
  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>(coretest::makeModel(products)));
  SpatialStructureVisibilityTree panel{&core, &core, &core};
  panel.resize(460, 420);
  panel.refresh();
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  ui::SpatialStructureTreeWidget* tree = panel.treeWidget();
  const auto item = [&](const std::string& key) {
    QTreeWidgetItem* found = nullptr;
    ui::SpatialStructureTreeWidget::forEachItem(tree->topLevelItem(0), [&](QTreeWidgetItem* it) {
      const ui::SpatialPanelNodeView* view = panel.viewOfItem(it);
      if (view != nullptr && view->key == key && found == nullptr) found = it;
    });
    return found;
  };
  tree->expandItem(item("S1"));
  tree->expandItem(item("S1::Walls"));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_NE(item("product-102"), nullptr);

  // Wall 102 (the last row of S1), then Shift+End down to the S2 row.
  tree->setFocus();
  tree->setCurrentItem(item("product-102"), 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(tree, Qt::Key_End, Qt::ShiftModifier);
  ASSERT_TRUE(item("S2")->isSelected());
  ASSERT_EQ(core.submitted.size(), 1u);
  const auto& select = std::get<core::SelectProductsCommand>(core.submitted[0]);
  EXPECT_EQ(select.products.size(), 1u + 103u) << "102 and all of S2";
  core.commit();
  panel.refresh();
  EXPECT_TRUE(item("S2")->isSelected()) << "the selection the core sent back keeps the storey row";
  EXPECT_TRUE(item("product-102")->isSelected());
  EXPECT_FALSE(item("product-101")->isSelected());

  core.clearRecord();
  chooseMenuEntry(0, &panel);
  emit tree->customContextMenuRequested(tree->visualItemRect(item("product-102")).center());
  ASSERT_FALSE(core.submitted.empty());
  EXPECT_EQ(item("S2")->checkState(1), Qt::Checked) << "the storey row's products are isolated too";
  EXPECT_EQ(item("S1::Slabs")->checkState(1), Qt::Unchecked);
  EXPECT_EQ(item("product-102")->checkState(1), Qt::Checked);
  EXPECT_EQ(item("product-101")->checkState(1), Qt::Unchecked);
  EXPECT_TRUE(item("S2")->isSelected()) << "the rows rebuilt by Isolate keep the storey row selected";
  EXPECT_TRUE(item("product-102")->isSelected());

  // The selection replaced from elsewhere no longer holds the storey's products: its row drops out.
  core.selection = {};
  core.selection.products = {{102, "G102", "IfcWall"}};
  core.selection.hasPrimary = true;
  panel.refresh();
  EXPECT_FALSE(item("S2")->isSelected());
  EXPECT_TRUE(item("product-102")->isSelected());
}

TEST(VisibilityTreeSample, RowsAndCommandsOnASampleModel) {
  std::string error;
  const auto model = spatialtest::loadSample("ifc4-archicad20-fzk-haus.ifc", error);
  if (!model) GTEST_SKIP() << error;
  spatialtest::ensureApplication();
  FakeCore core;
  SpatialStructureVisibilityTree panel(&core, &core, &core);
  panel.resize(520, 640);
  core.publishModel(model);
  panel.refresh();
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  ui::SpatialStructureTreeWidget* tree = panel.treeWidget();
  QTreeWidgetItem* building = tree->topLevelItem(0);
  ASSERT_NE(building, nullptr);
  ASSERT_EQ(building->childCount(), static_cast<int>(model->storeys.size()));

  // Open every group of the first storey with products, then hide that storey by its box.
  QTreeWidgetItem* storey = nullptr;
  for (int i = 0; i < building->childCount() && storey == nullptr; ++i)
    if (building->child(i)->childCount() > 0) storey = building->child(i);
  ASSERT_NE(storey, nullptr);
  const std::string storeyKey = panel.viewOfItem(storey)->key;
  tree->expandItem(storey);
  tree->expandItem(storey->child(0));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QTreeWidgetItem* reopened = nullptr;
  for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
    if (panel.viewOfItem(tree->topLevelItem(0)->child(i))->key == storeyKey) reopened = tree->topLevelItem(0)->child(i);
  ASSERT_NE(reopened, nullptr);
  ASSERT_GT(reopened->child(0)->childCount(), 0) << "the group's products are loaded";
  spatialtest::saveScreenshot(panel, "spatial_structure_panel_sample");

  tree->scrollToItem(reopened);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->indexFromItem(reopened, 1)).center());
  ASSERT_EQ(core.submitted.size(), 1u);
  EXPECT_EQ(std::get<core::SetStoreyVisibilityCommand>(core.submitted[0]).storeyKey, storeyKey);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const std::uint64_t predicted = panel.shownRows().generation;
  for (const ui::SpatialPanelNodeView& v : panel.shownRows().views) {
    if (v.key == storeyKey) {
      EXPECT_EQ(v.checkState, 0);
    }
    if (v.kind == SpatialNodeKind::Building) {
      EXPECT_EQ(v.checkState, model->storeys.size() > 1 ? 2 : 0);
    }
  }
  core.commit();
  panel.refresh();
  EXPECT_EQ(panel.shownRows().generation, predicted) << "the core published what the panel predicted";
}

} // namespace
