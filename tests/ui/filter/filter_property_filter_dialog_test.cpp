/*
 * Drives the property filter dialog through its child widgets against fake facts and fake
 * commands. A test publishes a snapshot and calls refresh() so that the dialog takes it in, then
 * sets the combo boxes and compares the rules found in the submitted commands. Apply and Reset
 * also report a change through a callback that is posted to the event loop, so its counter rises
 * only once processEvents() has run.
 */
#include "ui/filter/filter_property_filter_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/presentation/offscreen_app.h"
#include "tests/ui/properties/fake_core.h"

namespace {

// The kind decides the type label (2 reads "Number", 0 "Boolean") and is the third field of the
// rules the tests expect, where the default 3 appears.
records::FilterCatalogProperty property(std::string name, std::vector<std::string> samples, int kind = 3) {
  return records::FilterCatalogProperty{std::move(name), std::move(samples), kind};
}

// Storeys "Ground" (key S1) and "First" (S2); catalogue groups in key order.
std::shared_ptr<const ifc::LoadModelSnapshot> model(std::vector<records::FilterCatalogGroup> catalog, int products = 3) {
  auto m = std::make_shared<ifc::LoadModelSnapshot>();
  m->storeys = {{"S1", "Ground", 0.0}, {"S2", "First", 3.0}};
  m->ifcTypes = {"IfcSlab", "IfcWall"};
  for (int id = 1; id <= products; ++id) m->productsById[id].expressId = id;
  m->filterCatalog = std::move(catalog);
  return m;
}

// Storey occurs twice: in the group with the empty key its samples are storey keys (S1, S2), in
// pset:site they are plain text. The tests rely on the two being treated differently.
std::vector<records::FilterCatalogGroup> houseCatalog() {
  return {
      {"", {property("Appearance", {"Brick"}), property("ProductType", {"IfcSlab", "IfcWall"}),
            property("Storey", {"S1", "S2"})}},
      {"pset:Pset_WallCommon", {property("FireRating", {"F30", "F90"}), property("IsExternal", {"False", "True"}, 0)}},
      {"pset:site", {property("Storey", {"Level A", "Level B"})}},
      {"qty:BaseQuantities", {property("Length", {"2.5", "4"}, 2)}},
  };
}

class FilterDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt needs the application object to exist before any widget is constructed.
    uitest::offscreenApp();
    dialog = std::make_unique<ui::FilterPropertyFilterDialog>(facts, commands, nullptr);
    dialog->setChangeCallback([this] { ++callbacks; });
    group = dialog->findChild<QComboBox*>("groupCombo");
    name = dialog->findChild<QComboBox*>("nameCombo");
    op = dialog->findChild<QComboBox*>("operatorCombo");
    value = dialog->findChild<QComboBox*>("valueCombo");
    type = dialog->findChild<QLabel*>("typeLabel");
    apply = dialog->findChild<QPushButton*>("applyButton");
    reset = dialog->findChild<QPushButton*>("resetButton");
    // findChild gives null when the name or the widget type does not match. A fatal failure in
    // SetUp keeps the test body from running, so no test dereferences a null pointer.
    ASSERT_TRUE(group && name && op && value && type && apply && reset);
  }

  void load(std::vector<records::FilterCatalogGroup> catalog, int products = 3) {
    facts.publish(model(std::move(catalog), products));
    dialog->refresh();
  }

  static QStringList texts(const QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list.push_back(combo->itemText(i));
    return list;
  }

  // findText compares the whole text with its case and returns the first hit, so of two equal
  // captions this reaches only the first. The assertion leaves just this helper: a missing text
  // fails the test, but its body runs on.
  void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
  }

  // Other commands, such as clearing the filter, are skipped, so the size counts the rules that
  // were set and not everything submitted.
  std::vector<records::PropertyFilterRule> sentRules() const {
    std::vector<records::PropertyFilterRule> rules;
    for (const core::UiCommand& command : commands.submitted)
      if (const auto* set = std::get_if<core::SetPropertyFilterCommand>(&command)) rules.push_back(set->rule);
    return rules;
  }

  uitest::FakeFacts facts;
  uitest::FakeCommands commands;
  int callbacks = 0;
  // Declared after the fakes it is constructed with, so it is destroyed before them. It owns the
  // widgets below, whose pointers dangle once it is reset.
  std::unique_ptr<ui::FilterPropertyFilterDialog> dialog;
  QComboBox* group = nullptr;
  QComboBox* name = nullptr;
  QComboBox* op = nullptr;
  QComboBox* value = nullptr;
  QLabel* type = nullptr;
  QPushButton* apply = nullptr;
  QPushButton* reset = nullptr;
};

TEST(FilterCatalogFingerprint, KnownValues) {
  const std::vector<records::FilterCatalogGroup> one = {{"", {property("ProductType", {"IfcWall"})}}};
  // A fixed value, so any change to how the fingerprint is computed fails here, even one that
  // still tells catalogues apart.
  EXPECT_EQ(ui::filterCatalogFingerprint(one, 1), 0xf6d20be238af075full);
  EXPECT_EQ(ui::filterCatalogFingerprint({}, 0), 0u);
  EXPECT_NE(ui::filterCatalogFingerprint(one, 2), ui::filterCatalogFingerprint(one, 1));
}

TEST_F(FilterDialogTest, WithoutModelEverythingIsDisabled) {
  // Until the first refresh() the group list and Reset are enabled; it is the refresh without a
  // model that disables them.
  EXPECT_TRUE(group->isEnabled()) << "as created";
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_FALSE(apply->isEnabled());
  dialog->refresh();
  for (QWidget* w : std::initializer_list<QWidget*>{group, name, op, value, apply, reset}) EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(type->text().isEmpty());
  // The operators are listed even without a model. An entry's index is the operator number a rule
  // carries, so the order matters: "Ends With" is 8.
  EXPECT_EQ(texts(op).size(), 9);
  EXPECT_EQ(op->itemText(8), "Ends With");
}

TEST_F(FilterDialogTest, GroupsAreCaptionedAndSortedWithoutCase) {
  load({{"", {property("ProductType", {"IfcWall"})}},
        {"pset:Pset_A", {property("a", {"1"})}},
        {"pset:X", {property("x", {"1"})}},
        {"pset:pset_b", {property("b", {"1"})}},
        {"qty:Base", {property("Length", {"1"}, 2)}},
        {"qty:X", {property("y", {"1"})}}});
  // The caption is the key without its prefix, unless two groups would then read the same: pset:X
  // and qty:X keep their full key in parentheses. An order that minded case would put "pset_b"
  // after both X entries.
  EXPECT_EQ(texts(group), (QStringList{"Base", "Instance Attributes", "Pset_A", "pset_b", "X (pset:X)", "X (qty:X)"}));
  EXPECT_EQ(group->currentIndex(), 0);
  // The item data keeps the raw key, since the caption cannot be turned back into it.
  EXPECT_EQ(group->itemData(0).toString(), "qty:Base");
  EXPECT_EQ(group->itemData(1).toString(), "");
  EXPECT_EQ(texts(name), QStringList{"Length"}) << "the first sorted group is loaded";
  EXPECT_EQ(type->text(), "Number");
  EXPECT_EQ(value->currentText(), "1");
  EXPECT_TRUE(apply->isEnabled());
}

TEST_F(FilterDialogTest, InstanceStoreyOffersStoreyNamesAndSendsTheKey) {
  load(houseCatalog());
  choose(group, "Instance Attributes");
  EXPECT_EQ(texts(name), (QStringList{"Appearance", "ProductType", "Storey"}));
  choose(name, "Storey");
  EXPECT_EQ(texts(value), (QStringList{"Ground", "First"}));
  choose(value, "First");
  choose(op, "Not Equals");
  // Shown first, so that the isVisible() check after the click can tell that Apply closed it.
  dialog->show();
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_EQ(sentRules().size(), 1u);
  // The fields are group key, property name, kind, operator index and value. "Not Equals" is entry
  // 1, and the chosen name "First" goes out as its key S2.
  EXPECT_EQ(sentRules()[0], (records::PropertyFilterRule{"", "Storey", 3, 1, "S2"}));
  EXPECT_EQ(commands.wakes, 1);
  EXPECT_FALSE(dialog->isVisible()) << "Apply closes the dialog";
  EXPECT_EQ(callbacks, 0) << "posted, not called";
  QCoreApplication::processEvents();
  EXPECT_EQ(callbacks, 1);

  // A name typed that matches no storey exactly is sent as typed.
  dialog->show();
  value->setEditText("ground");
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_EQ(sentRules().size(), 2u);
  EXPECT_EQ(sentRules()[1].value, "ground");
}

TEST_F(FilterDialogTest, OfTwoStoreysWithOneNameTheChosenOneIsSent) {
  // The snapshot was created non-const inside model(), so writing through the cast is allowed; it
  // is changed before it is published.
  auto m = std::const_pointer_cast<ifc::LoadModelSnapshot>(model(houseCatalog()));
  m->storeys = {{"S1", "Level 1", 0.0}, {"S2", "Level 1", 0.0}};
  facts.publish(m);
  dialog->refresh();
  choose(group, "Instance Attributes");
  choose(name, "Storey");
  ASSERT_EQ(texts(value), (QStringList{"Level 1", "Level 1"}));
  // Selected by index, because a lookup by text would stop at the first "Level 1".
  value->setCurrentIndex(1);
  apply->click();
  ASSERT_EQ(sentRules().size(), 1u);
  EXPECT_EQ(sentRules()[0].value, "S2") << "the storey picked from the list, not the first of its name";
}

TEST_F(FilterDialogTest, PropertySetStoreyKeepsItsOwnValues) {
  load(houseCatalog());
  choose(group, "site");
  EXPECT_EQ(texts(name), QStringList{"Storey"});
  EXPECT_EQ(texts(value), (QStringList{"Level A", "Level B"}));
  choose(value, "Level B");
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_EQ(sentRules().size(), 1u);
  // The operator is 0, the first entry, as none was chosen, and the text goes out unchanged.
  EXPECT_EQ(sentRules()[0], (records::PropertyFilterRule{"pset:site", "Storey", 3, 0, "Level B"}));
}

TEST_F(FilterDialogTest, EmptyValueSendsNothing) {
  load(houseCatalog());
  dialog->show();
  value->setEditText("");
  EXPECT_FALSE(apply->isEnabled());
  // A disabled button ignores clicks, so the slot is called by name to check that it refuses an
  // empty value by itself.
  QMetaObject::invokeMethod(dialog.get(), "onApply");
  EXPECT_TRUE(commands.submitted.empty());
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(FilterDialogTest, ATypedValueIsSentAsTypedNotCompletedToASample) {
  load(houseCatalog());
  dialog->show();
  dialog->activateWindow();
  // Focus takes effect only in an active window, and completion while typing depends on it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  choose(group, "BaseQuantities");
  choose(op, "Less Than");
  value->setFocus();
  value->lineEdit()->clear();
  // "2" begins the sample "2.5", so inline completion would extend it. Further down, "f" does the
  // same for F30 and F90 when case is ignored.
  QTest::keyClicks(value->lineEdit(), "2");
  EXPECT_EQ(value->currentText(), "2");
  choose(group, "Pset_WallCommon");
  choose(op, "Starts With");
  value->lineEdit()->clear();
  QTest::keyClicks(value->lineEdit(), "f");
  EXPECT_EQ(value->currentText(), "f") << "neither completed nor changed in case";
  apply->click();
  ASSERT_EQ(sentRules().size(), 1u);
  EXPECT_EQ(sentRules()[0], (records::PropertyFilterRule{"pset:Pset_WallCommon", "FireRating", 3, 7, "f"}));
}

TEST_F(FilterDialogTest, FormSurvivesRepublishAndReopening) {
  load(houseCatalog());
  choose(group, "Pset_WallCommon");
  choose(name, "IsExternal");
  EXPECT_EQ(type->text(), "Boolean");
  choose(op, "Contains");
  // "Tr" is only the start of the sample "True", so finding it again later shows that the value
  // list was not refilled.
  value->setEditText("Tr");

  core::FilterVisibilitySnapshot visibility;
  visibility.hiddenStoreyKeys.insert("S1");
  // Only the visibility changes here; the model and its catalogue stay the same, so refresh() has
  // no cause to refill the form.
  facts.publish(visibility);
  dialog->refresh();
  dialog->hide();
  dialog->show();
  EXPECT_EQ(group->currentText(), "Pset_WallCommon");
  EXPECT_EQ(name->currentText(), "IsExternal");
  EXPECT_EQ(op->currentText(), "Contains");
  EXPECT_EQ(value->currentText(), "Tr");
}

TEST_F(FilterDialogTest, NewCatalogueRefillsAndKeepsTheOperator) {
  load(houseCatalog());
  choose(group, "BaseQuantities");
  choose(op, "Greater Than");
  // None of the old groups is in this catalogue, so the selection moves to the first group,
  // property and sample. The operators do not depend on the catalogue, and the chosen one stays.
  load({{"pset:Alpha", {property("Width", {"0.3"}, 2)}}, {"pset:beta", {property("b", {"x"})}}});
  EXPECT_EQ(texts(group), (QStringList{"Alpha", "beta"}));
  EXPECT_EQ(group->currentText(), "Alpha");
  EXPECT_EQ(texts(name), QStringList{"Width"});
  EXPECT_EQ(texts(value), QStringList{"0.3"});
  EXPECT_EQ(op->currentText(), "Greater Than");
}

// Two models whose catalogues have the same shape (names and counts) but other values.
TEST_F(FilterDialogTest, NewModelWithSameShapedCatalogueRefillsTheValues) {
  load({{"", {property("ProductType", {"IfcWall"})}}}, 1);
  EXPECT_EQ(texts(value), QStringList{"IfcWall"});
  // Group, property and the number of products and samples all match the first load, so a
  // comparison that left out the sample texts would keep showing "IfcWall".
  load({{"", {property("ProductType", {"IfcSlab"})}}}, 1);
  EXPECT_EQ(texts(value), QStringList{"IfcSlab"});
}

TEST_F(FilterDialogTest, EmptyCatalogueFillsNothing) {
  auto m = std::make_shared<ifc::LoadModelSnapshot>();
  m->storeys = {{"S1", "Ground", 0.0}};
  facts.publish(m);
  dialog->refresh();
  // A model without a catalogue differs from no model at all: the group list is empty but stays
  // enabled.
  EXPECT_TRUE(group->isEnabled());
  EXPECT_EQ(group->count(), 0);
  EXPECT_FALSE(name->isEnabled());
  EXPECT_FALSE(apply->isEnabled());
}

TEST_F(FilterDialogTest, ActiveRuleIsShownOnRefill) {
  core::FilterVisibilitySnapshot visibility;
  visibility.propertyFilter = {"", "Storey", 3, 5, "S2"};
  // Published before the catalogue, so the rule is already there when load() fills the form.
  // Operator 5 then selects "Greater Than or Equal", and the key S2 is shown as "First".
  facts.publish(visibility);
  load(houseCatalog());
  EXPECT_EQ(group->currentText(), "Instance Attributes");
  EXPECT_EQ(name->currentText(), "Storey");
  EXPECT_EQ(op->currentText(), "Greater Than or Equal");
  EXPECT_EQ(value->currentText(), "First");
  EXPECT_TRUE(apply->isEnabled());

  core::FilterVisibilitySnapshot psetRule;
  psetRule.propertyFilter = {"pset:site", "Storey", 3, 0, "S2"};
  facts.publish(psetRule);
  // The catalogue is the same as before, but with four products instead of three the snapshot
  // differs from the one already loaded.
  load(houseCatalog(), 4);
  EXPECT_EQ(group->currentText(), "site");
  EXPECT_EQ(texts(value), (QStringList{"Level A", "Level B"}));
  EXPECT_EQ(value->currentText(), "S2") << "a property set's Storey value is not read as a storey key";
}

TEST_F(FilterDialogTest, ResetClearsTheRuleAndTheForm) {
  load(houseCatalog());
  dialog->show();
  QTest::mouseClick(reset, Qt::LeftButton);
  ASSERT_EQ(commands.submitted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<core::ClearPropertyFilterCommand>(commands.submitted[0]));
  EXPECT_EQ(commands.wakes, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(dialog->isVisible());
  // An index of -1 means no group is selected, which leaves the property and value lists with
  // nothing to offer and so disabled.
  EXPECT_EQ(group->currentIndex(), -1);
  EXPECT_EQ(group->count(), 4) << "the groups stay listed";
  EXPECT_FALSE(name->isEnabled());
  EXPECT_FALSE(value->isEnabled());
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(reset->isEnabled()) << "nothing left to reset";

  // Choosing a group fills the form again without a new refresh(), and Reset has something to
  // clear once more.
  choose(group, "BaseQuantities");
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_EQ(texts(name), QStringList{"Length"});
}

TEST_F(FilterDialogTest, ChangeCallbackDoesNotOutliveTheDialog) {
  load(houseCatalog());
  QMetaObject::invokeMethod(dialog.get(), "onReset");
  // The change notice posted by onReset is still waiting when the dialog is deleted, so it must
  // vanish with the dialog and not run in the processEvents() that follows.
  dialog.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(callbacks, 0);
}

} // namespace
