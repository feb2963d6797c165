/*
 * Runs the properties panel on fake facts and a fake selection, and reads back its pages, rows,
 * clipboard text, context menu, value editor and painted pixels. The fixture publishes two small
 * walls. Its show() selects products and refreshes the panel, which would not learn of the change
 * otherwise, and group() finds the rows by the key stored in them. Tests that send keys or mouse
 * events also make the window visible first. The last test loads a sample file through the real
 * pipeline and compares the rows with known values.
 */
#include "ui/properties/properties_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifc/pipeline/load_snapshot_builder.h"
#include "support/samples.h"
#include "tests/ui/presentation/offscreen_app.h"
#include "tests/ui/look_checks.h"
#include "tests/ui/properties/fake_core.h"
#include "ui/properties/properties_tree_widget.h"
#include "ui/theme/ui_theme.h"

namespace {

records::PropertySet propertySet(std::string name, std::vector<std::pair<std::string, std::string>> items) {
  return records::PropertySet{std::move(name), std::move(items)};
}

// The walls have the same groups with the same keys and differ only in their ids, the value of a1
// and the type name. A panel that remembered expansions by key alone would therefore carry them
// from one wall to the other, and the tests would notice.
std::shared_ptr<const ifc::LoadModelSnapshot> twoWalls() {
  auto model = std::make_shared<ifc::LoadModelSnapshot>();
  model->storeys = {{"S1", "Ground", 0.0}};
  model->ifcTypes = {"IfcWall"};
  for (int id : {1, 2}) {
    records::ProductProperties p;
    p.expressId = id;
    p.globalId = "G" + std::to_string(id);
    p.ifcType = "IfcWall";
    p.storeyKey = "S1";
    p.propertySets = {propertySet("Pset_A", {{"a1", "v" + std::to_string(id)}, {"a2", "w"}}), propertySet("Pset_B", {{"b", "x"}})};
    p.quantitySets = {propertySet("Qto", {{"Length", "2.5"}})};
    p.typeName = "Type" + std::to_string(id);
    p.typePropertySets = {propertySet("Pset_T", {{"t", "y"}})};
    model->productsById.emplace(id, std::move(p));
  }
  return model;
}

records::ProductRef wall(int id) { return {id, "G" + std::to_string(id), "IfcWall"}; }

class PropertiesPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    uitest::offscreenApp();
    facts.publish(twoWalls());
    panel = std::make_unique<ui::PropertiesPanel>(facts, selection, nullptr);
    panel->resize(480, 360);
    // The tests use both pointers unchecked. The assertions below stop a test before its body if
    // the panel lacks either widget.
    pages = panel->findChild<QStackedWidget*>();
    tree = panel->findChild<ui::PropertiesTreeWidget*>();
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(tree, nullptr);
  }

  // Selects and refreshes but does not open the window; that takes panel->show().
  void show(std::vector<records::ProductRef> products) {
    selection.select(std::move(products));
    panel->refresh();
  }

  // Searches the whole tree, as the type's property sets sit one level below the type row, and
  // returns null when no row has the key. A refresh rebuilds the rows, so a pointer from here must
  // not be used after the next show().
  QTreeWidgetItem* group(const QString& key) const {
    QTreeWidgetItem* found = nullptr;
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
      if (item->data(1, ui::kPropertyGroupKeyRole).toString() == key) found = item;
      for (int i = 0; i < item->childCount(); ++i) visit(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) visit(tree->topLevelItem(i));
    return found;
  }

  // Lists the open groups in the fixed order below, not in the order they were opened. A group
  // that is not in the tree counts as closed, and one whose key is not in this list is never
  // reported.
  QStringList expandedKeys() const {
    QStringList keys;
    for (const char* key : {"general", "pset:Pset_A", "pset:Pset_B", "qty:Qto", "type", "type-pset:Pset_T"}) {
      QTreeWidgetItem* item = group(QString::fromLatin1(key));
      if (item != nullptr && item->isExpanded()) keys.push_back(QString::fromLatin1(key));
    }
    return keys;
  }

  // The panel is given both fakes and is declared after them, so it is destroyed before them.
  uitest::FakeFacts facts;
  uitest::FakeSelection selection;
  std::unique_ptr<ui::PropertiesPanel> panel;
  QStackedWidget* pages = nullptr;
  ui::PropertiesTreeWidget* tree = nullptr;
};

TEST_F(PropertiesPanelTest, PagesFollowTheSelectionCount) {
  // Checked before the first refresh, so the page has to be right from construction on.
  EXPECT_EQ(pages->currentIndex(), 0) << "starts on No selection";
  panel->refresh();
  ASSERT_EQ(pages->currentIndex(), 0);
  auto* empty = qobject_cast<QLabel*>(pages->widget(0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "No selection");
  EXPECT_EQ(empty->property("uiRole").toString(), "panel-state-muted");

  show({wall(1), wall(2)});
  EXPECT_EQ(pages->currentIndex(), 1);
  auto* count = qobject_cast<QLabel*>(pages->widget(1));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "2 product(s) selected");
  EXPECT_EQ(count->property("uiRole").toString(), "panel-state");

  // A single product brings up the tree on page 2, with only the general group open.
  show({wall(1)});
  EXPECT_EQ(pages->currentIndex(), 2);
  EXPECT_EQ(expandedKeys(), QStringList{"general"});
  QTreeWidgetItem* type = group("type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->text(1), "Type: Type1");
  ASSERT_EQ(type->childCount(), 1);
  // The type's sets have a key prefix of their own, so a set of the same name on the product and
  // on its type would still be remembered apart.
  EXPECT_EQ(type->child(0)->data(1, ui::kPropertyGroupKeyRole).toString(), "type-pset:Pset_T");
  EXPECT_EQ(type->child(0)->child(0)->text(2), "y");
}

TEST_F(PropertiesPanelTest, ExpansionsAreRememberedPerProduct) {
  show({wall(1)});
  // Opens two groups and closes the one that is open by default, so the memory must hold closed
  // groups as well as open ones.
  group("pset:Pset_A")->setExpanded(true);
  group("type")->setExpanded(true);
  group("general")->setExpanded(false);
  show({wall(1)});
  EXPECT_EQ(expandedKeys(), (QStringList{"pset:Pset_A", "type"})) << "same product, rebuilt tree";

  show({});
  show({wall(1)});
  EXPECT_EQ(expandedKeys(), (QStringList{"pset:Pset_A", "type"})) << "an empty selection keeps the memory";

  show({wall(2)});
  EXPECT_EQ(expandedKeys(), QStringList{"general"}) << "another product starts afresh";

  // This expansion would come back if only the empty selection and other products were handled.
  // Selecting both walls in between must drop it, so wall 2 shows its default again.
  group("qty:Qto")->setExpanded(true);
  show({wall(1), wall(2)});
  show({wall(2)});
  EXPECT_EQ(expandedKeys(), QStringList{"general"}) << "a multiple selection forgets the product";
}

TEST_F(PropertiesPanelTest, CopyKeyCopiesSelectedValuesOnly) {
  show({wall(1)});
  panel->show();
  QTreeWidgetItem* psetA = group("pset:Pset_A");
  psetA->setExpanded(true);
  // A known text beforehand tells a copy that did nothing from one that wrote an empty string.
  QApplication::clipboard()->setText("untouched");

  tree->clearSelection();
  psetA->setSelected(true);
  group("general")->setSelected(true);
  QTest::keySequence(tree, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "untouched") << "group rows carry no value";

  QTreeWidgetItem* general = group("general");
  tree->clearSelection();
  // The values are joined with line breaks in row order, without the names.
  for (int i = 0; i < 3; ++i) general->child(i)->setSelected(true); // Type, GlobalId, Express ID
  QTest::keySequence(tree, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "IfcWall\nG1\n1");
}

// A value of megabytes is shown cut, so that painting it does not freeze the window, and copied
// whole.
TEST_F(PropertiesPanelTest, AHugeValueIsShownCutAndCopiedWhole) {
  // A published snapshot is const, so the change is made on a copy and published as a new model.
  auto model = std::make_shared<ifc::LoadModelSnapshot>(*twoWalls());
  // The ending shows that the copy is complete: a value cut anywhere would lose it.
  const std::string huge = std::string(3'000'000, 'x') + "end";
  model->productsById.at(1).propertySets = {propertySet("Pset_A", {{"a1", huge}, {"a2", "w"}})};
  facts.publish(model);
  show({wall(1)});
  panel->show();
  QTreeWidgetItem* psetA = group("pset:Pset_A");
  ASSERT_NE(psetA, nullptr);
  psetA->setExpanded(true);
  ASSERT_EQ(psetA->childCount(), 2);
  // The cell holds 2048 characters and an ellipsis. Copying therefore cannot take its text from
  // the cell and has to get the whole value from elsewhere.
  EXPECT_EQ(psetA->child(0)->text(2), QString(2048, 'x') + QChar(0x2026));
  EXPECT_EQ(psetA->child(1)->text(2), "w");

  tree->clearSelection();
  psetA->child(0)->setSelected(true);
  psetA->child(1)->setSelected(true);
  QTest::keySequence(tree, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(huge) + "\nw");
}

TEST_F(PropertiesPanelTest, ContextMenuOnlyOverSelectedRows) {
  show({wall(1)});
  panel->show();
  QTreeWidgetItem* first = group("general")->child(0);
  QTreeWidgetItem* second = group("general")->child(1);
  tree->clearSelection();
  first->setSelected(true);

  QStringList menus;
  // Must be called before the menu is requested. An open menu runs its own event loop and blocks
  // the request, so the timer fires inside that loop, notes the entries and closes the menu.
  // Without it the test would hang there.
  auto watch = [&] {
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions()) menus.push_back(action->text());
        menu->close();
      }
    });
  };
  watch();
  emit tree->customContextMenuRequested(tree->visualItemRect(second).center());
  // No menu opens over the unselected row, so the timer is still waiting. It has to run here, or
  // the check below would pass without having looked.
  QApplication::processEvents();
  EXPECT_TRUE(menus.isEmpty());

  watch();
  emit tree->customContextMenuRequested(tree->visualItemRect(first).center());
  EXPECT_EQ(menus, QStringList{"Copy Value"});
}

TEST_F(PropertiesPanelTest, DoubleClickOpensAReadOnlyEditorOnValuesOnly) {
  show({wall(1)});
  panel->show();
  // The clicks below are aimed at row positions, which are reliable only once the window has been
  // shown and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  QTreeWidgetItem* general = group("general");
  QTreeWidgetItem* value = general->child(1); // GlobalId

  const QPoint groupCell = tree->visualItemRect(group("pset:Pset_A")).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, groupCell);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, groupCell);
  EXPECT_EQ(tree->viewport()->findChild<QLineEdit*>(), nullptr);
  EXPECT_FALSE(group("pset:Pset_A")->isExpanded()) << "a double-click never toggles a group";

  // visualItemRect() covers the whole row, so the rectangle of a single cell comes from its index.
  // Column 1 holds the name and column 2 the value.
  const QRect nameRect = tree->visualRect(tree->indexFromItem(value, 1));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, nameRect.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, nameRect.center());
  EXPECT_EQ(tree->viewport()->findChild<QLineEdit*>(), nullptr) << "names are not editable";

  const QRect valueRect = tree->visualRect(tree->indexFromItem(value, 2));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, valueRect.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, valueRect.center());
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isReadOnly());
  EXPECT_EQ(editor->text(), "G1");
  // Typing and then pressing Return goes through the commit path, which must leave the value as it
  // was.
  QTest::keyClicks(editor, "typed over");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(value->text(2), "G1");
}

TEST_F(PropertiesPanelTest, TheTreesOwnStyleSheetReachesIt) {
  // The rules name the class with its namespace; a rule that misses it leaves the default frame.
  EXPECT_EQ(tree->frameWidth(), 2) << "its own focus frame";
}

// A selected row is what Copy takes: in either theme it is filled in the highlight colour, its
// text readable on it, and unselected rows keep the base colour; every row has grid lines after
// columns 0 and 1 and along its bottom.
TEST_F(PropertiesPanelTest, SelectedRowsAreHighlightedAndRowsHaveGridLines) {
  // The theme is set on the application, which the other tests of this executable share. The guard
  // puts the old look back even when a check fails.
  const uitest::ThemeScope restore;
  show({wall(1)});
  QTreeWidgetItem* row = group("general")->child(0);
  QTreeWidgetItem* other = group("general")->child(1);
  for (const ui::UiTheme theme : {ui::UiTheme::Light, ui::UiTheme::Dark}) {
    SCOPED_TRACE(theme == ui::UiTheme::Light ? "light" : "dark");
    ui::applyTheme(uitest::offscreenApp(), theme);
    tree->clearSelection();
    row->setSelected(true);
    // The picture is of the viewport alone, so the item rectangles, which are in viewport
    // coordinates, can be used on it directly.
    const QImage image = tree->viewport()->grab().toImage();
    const QPalette pal = tree->palette();
    const QRect rect = tree->visualItemRect(row);
    const int y = rect.center().y();
    // Sampled four pixels in from the right end at mid height, away from the edge of the row.
    const QColor fill = image.pixelColor(rect.right() - 4, y);
    EXPECT_EQ(fill, pal.color(QPalette::Highlight));
    EXPECT_EQ(image.pixelColor(tree->visualItemRect(other).right() - 4, tree->visualItemRect(other).center().y()),
              pal.color(QPalette::Base));
    // The cell is trimmed by 2 pixels at the right and 3 at the bottom to leave out the grid
    // lines. One of them could otherwise be the strongest ink and be measured in place of the
    // text. If no text were drawn, the ink would equal the fill, and the contrast of 1 would fail
    // the check.
    const QRect nameCell = tree->visualRect(tree->indexFromItem(row, 1)).adjusted(0, 2, -2, -3);
    const QColor text = uitest::strongestInk(image, nameCell, fill);
    EXPECT_GE(uitest::contrastRatio(text, fill), 4.5) << text.name().toStdString();

    const QColor mid = pal.color(QPalette::Mid);
    // A column's line is on its last pixel. With columns 20 and 100 wide, the lines would be at x
    // = 19 and x = 119.
    EXPECT_EQ(image.pixelColor(tree->header()->sectionSize(0) - 1, y), mid);
    EXPECT_EQ(image.pixelColor(tree->header()->sectionSize(0) + tree->header()->sectionSize(1) - 1, y), mid);
    EXPECT_EQ(image.pixelColor(rect.center().x(), rect.bottom()), mid);
    // Leaves one picture for each theme in the working directory; no check depends on it.
    tree->grab().save(QStringLiteral("properties_tree_selection_%1.png")
                          .arg(theme == ui::UiTheme::Light ? QStringLiteral("light") : QStringLiteral("dark")));
  }
}

// The rows of a real model's wall against values read from the file by hand.
TEST(PropertiesPanelSample, WallRowsMatchTheFile) {
  STELVANE_REQUIRE_SAMPLES();
  const std::filesystem::path path = testsupport::samplesDir() / "ifc4-archicad2018-walls.ifc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample " << path << " not found";
  // This test has no fixture, so it must create the application itself before it builds a widget.
  uitest::offscreenApp();
  ifc::LoadOptions options;
  options.typeFilter = ifc::makeStructuralTypeFilter();
  const std::optional<ifc::IfcLoadHandoff> handoff = ifc::runIfcLoadPipeline(path.string(), options, nullptr, nullptr);
  ASSERT_TRUE(handoff.has_value());
  uitest::FakeFacts facts;
  facts.publish(std::make_shared<const ifc::LoadModelSnapshot>(
      ifc::buildLoadModelSnapshot(*handoff, handoff->drawGroupKeys, {})));
  const auto& products = facts.facts.model->productsById;
  // Stops here if the wall was not loaded, as every row below is about product 230.
  ASSERT_TRUE(products.count(230)) << "the wall SW - 002";

  uitest::FakeSelection selection;
  selection.select({{230, "3y2gYcLLxNIxL6h0iiJZcP", "IfcWallStandardCase"}});
  ui::PropertiesPanel panel(facts, selection, nullptr);
  panel.refresh();
  auto* tree = panel.findChild<ui::PropertiesTreeWidget*>();
  ASSERT_NE(tree, nullptr);

  // The top rows come in a fixed order: the general group, the property sets, the quantity sets
  // and last the type. The checks below address groups by their position in this list, for example
  // 6 for Pset_WallCommon and 8 for BaseQuantities.
  QStringList groups;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) groups.push_back(tree->topLevelItem(i)->text(1));
  EXPECT_EQ(groups, (QStringList{"General", "ArchiCADProperties", "ENVIRONMENTAL", "GENERAL RATINGS",
                                 "MAIN CONSTRUCTION", "Pset_ConcreteElementGeneral", "Pset_WallCommon",
                                 "ArchiCADQuantities", "BaseQuantities", "Type: Generic Wall/Shell 300"}));
  // Returns a group's rows as pairs of name and value, in tree order, so the comparisons check the
  // order as well.
  auto rowsOf = [&](int top) {
    std::vector<std::pair<QString, QString>> rows;
    QTreeWidgetItem* item = tree->topLevelItem(top);
    for (int i = 0; i < item->childCount(); ++i) rows.emplace_back(item->child(i)->text(1), item->child(i)->text(2));
    return rows;
  };
  const auto general = rowsOf(0);
  // Guards the indexing below. More than five rows are allowed, and only the first five are
  // compared.
  ASSERT_GE(general.size(), 5u);
  EXPECT_EQ(general[0], (std::pair<QString, QString>{"Type", "IfcWallStandardCase"}));
  EXPECT_EQ(general[1], (std::pair<QString, QString>{"GlobalId", "3y2gYcLLxNIxL6h0iiJZcP"}));
  EXPECT_EQ(general[2], (std::pair<QString, QString>{"Express ID", "230"}));
  EXPECT_EQ(general[3], (std::pair<QString, QString>{"Storey", "Ground Floor"}));
  EXPECT_EQ(general[4], (std::pair<QString, QString>{"Name", "SW - 002"}));

  EXPECT_EQ(rowsOf(5), (std::vector<std::pair<QString, QString>>{{"ConstructionMethod", "Undefined"}}));
  using Rows = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(rowsOf(6), (Rows{{"AcousticRating", "25"},
                             {"FireRating", "20 minutes"},
                             {"Combustible", "false"},
                             {"ThermalTransmittance", "0.000000"},
                             {"Status", "EXISTING"}}));
  // Quantities repeat their name and print their value with six significant digits.
  EXPECT_EQ(rowsOf(8), (Rows{{"Length", "Length: 6944.67"},
                             {"Height", "Height: 3000"},
                             {"Width", "Width: 300"},
                             {"GrossFootprintArea", "GrossFootprintArea: 2.0834"},
                             {"NetFootprintArea", "NetFootprintArea: 2.0834"},
                             {"GrossSideArea", "GrossSideArea: 20.834"},
                             {"NetSideArea", "NetSideArea: 20.834"},
                             {"GrossVolume", "GrossVolume: 6.2502"},
                             {"NetVolume", "NetVolume: 6.2502"}}));
  // The type still gets its row, because its name is worth showing even with nothing below it.
  EXPECT_EQ(tree->topLevelItem(9)->childCount(), 0) << "the wall type carries no sets";
}

} // namespace
