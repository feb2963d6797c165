// The building-storey selector: its buttons, the commands a click sends and the check states it
// predicts and later reads back from the facts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "core_test_support.h"
#include "spatial_test_support.h"
#include "ui/spatial/building_storey_selector.h"

namespace {

using spatialtest::FakeCore;

// Puts firstKey in place of S1 in both the products and the storey list, so the two stay
// consistent. With "T1" the model keeps three storeys but the first has another key. Product 108
// gives the unassigned storey something to hold.
std::shared_ptr<const ifc::LoadModelSnapshot> threeStoreys(const std::string& firstKey = "S1") {
  std::vector<coretest::ProductSpec> products = coretest::defaultProducts();
  for (coretest::ProductSpec& p : products)
    if (p.storey == "S1") p.storey = firstKey;
  products.push_back({108, "G108", "IfcSlab", records::kUnassignedStoreyKey, ""});
  ifc::LoadModelSnapshot model = coretest::makeModel(products);
  model.storeys = {{firstKey, "Ground", 0.0}, {"S2", "", 3.0},
                   {records::kUnassignedStoreyKey, records::kUnassignedStoreyName, records::kUnassignedStoreyElevation}};
  return std::make_shared<const ifc::LoadModelSnapshot>(std::move(model));
}

// std::get throws when a command is of another type, so a test using this also fails if the
// selector sends anything but storey visibility commands.
std::vector<std::pair<std::string, bool>> storeyCommands(const std::vector<core::UiCommand>& commands) {
  std::vector<std::pair<std::string, bool>> out;
  for (const core::UiCommand& c : commands) {
    const auto& storey = std::get<core::SetStoreyVisibilityCommand>(c);
    out.emplace_back(storey.storeyKey, storey.visible);
  }
  return out;
}

std::vector<bool> checks(const ui::BuildingStoreySelector& selector) {
  std::vector<bool> out;
  for (const QPushButton* b : selector.storeyButtons()) out.push_back(b->isChecked());
  return out;
}

// Members are built in declaration order before SetUp runs and destroyed in reverse. The
// application and the core must therefore stay declared above the selector, which is a widget and
// is given pointers to the core.
struct StoreySelectorTest : ::testing::Test {
  void SetUp() override {
    spatialtest::ensureApplication();
    // Stores the wake count as it is when the callback runs, which lets a test tell whether the
    // core was woken before or after. The initial -1 differs from every real count.
    selector.setChangeCallback([this] {
      ++callbacks;
      wakesAtCallback = core.wakes;
    });
  }
  spatialtest::ApplicationScope application;
  FakeCore core;
  ui::BuildingStoreySelector selector{&core, &core};
  int callbacks = 0;
  int wakesAtCallback = -1;
};

TEST_F(StoreySelectorTest, ButtonsFollowTheStoreysOfTheModel) {
  selector.refresh();
  EXPECT_TRUE(selector.storeyButtons().isEmpty()) << "no model: an empty panel";

  core.publishModel(threeStoreys());
  selector.refresh();
  ASSERT_EQ(selector.storeyButtons().size(), 3);
  QStringList texts;
  for (const QPushButton* b : selector.storeyButtons()) {
    texts << b->text();
    EXPECT_TRUE(b->isCheckable());
  }
  EXPECT_EQ(texts, (QStringList{"Ground", "S2", "Unassigned"})) << "an unnamed storey shows its key";
  EXPECT_EQ(selector.storeyButtons()[0]->property("storeyId").toString(), "S1");
  // With several storeys all visible, no button is checked; a check stands for an isolated storey.
  EXPECT_EQ(checks(selector), (std::vector<bool>{false, false, false}));
  selector.resize(240, 140);
  spatialtest::saveScreenshot(selector, "storey_selector");

  // A refresh that changes only check states keeps the buttons and sends nothing.
  const QList<QPushButton*> before = selector.storeyButtons();
  core::FilterVisibilitySnapshot others;
  others.hiddenStoreyKeys = {"S1", records::kUnassignedStoreyKey};
  core.publishVisibility(others);
  selector.refresh();
  // Compares the button pointers, so it fails if the refresh recreated the widgets even with the
  // same texts.
  EXPECT_EQ(selector.storeyButtons(), before);
  EXPECT_EQ(checks(selector), (std::vector<bool>{false, true, false})) << "the only visible storey shows checked";
  EXPECT_TRUE(core.submitted.empty());
  EXPECT_EQ(callbacks, 0);

  // Another model with as many storeys but other keys: new buttons acting on the new keys.
  core.publishModel(threeStoreys("T1"));
  // The number of storeys is still three, so a refresh that compared counts alone would leave
  // buttons bound to S1.
  selector.refresh();
  ASSERT_EQ(selector.storeyButtons().size(), 3);
  EXPECT_EQ(selector.storeyButtons()[0]->property("storeyId").toString(), "T1");
  selector.storeyButtons()[0]->click();
  // Nothing had been submitted before the click, so the front entry is its first command, and it
  // must carry the new key.
  EXPECT_EQ(storeyCommands(core.submitted).front(), (std::pair<std::string, bool>{"T1", true}));

  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>());
  selector.refresh();
  EXPECT_TRUE(selector.storeyButtons().isEmpty());
}

// Qt reads a single "&" in button text as the mark of a shortcut key: "R&D" would show as "RD" and
// react to Alt+D. Doubled to "R&&D" it shows one ampersand and sets no shortcut.
TEST_F(StoreySelectorTest, AnAmpersandInAStoreyNameIsShownAndMakesNoShortcut) {
  ifc::LoadModelSnapshot model = coretest::makeModel({{101, "G101", "IfcWall", "S1", ""}});
  model.storeys = {{"S1", "Keller & Garage", 0.0}, {"S2", "R&D", 3.0}};
  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>(std::move(model)));
  selector.refresh();
  ASSERT_EQ(selector.storeyButtons().size(), 2);
  EXPECT_EQ(selector.storeyButtons()[0]->text(), QStringLiteral("Keller && Garage"));
  EXPECT_EQ(selector.storeyButtons()[1]->text(), QStringLiteral("R&&D"));
  for (const QPushButton* b : selector.storeyButtons()) EXPECT_TRUE(b->shortcut().isEmpty()) << b->text().toStdString();
}

TEST_F(StoreySelectorTest, ManyStoreysScrollInsteadOfGrowingThePanel) {
  ifc::LoadModelSnapshot model = coretest::makeModel({{101, "G101", "IfcWall", "S0", ""}});
  model.storeys.clear();
  for (int i = 0; i < 80; ++i) model.storeys.push_back({"S" + std::to_string(i), "Storey " + std::to_string(i), 3.0 * i});
  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>(std::move(model)));
  selector.resize(240, 300);
  selector.show();
  // visibleRegion is empty for a widget that is not shown, so the window has to be on screen
  // before the checks at the end can mean anything.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&selector));
  selector.refresh();
  // Lets the pending layout events run, so that the new buttons have their final geometry.
  QCoreApplication::processEvents();
  ASSERT_EQ(selector.storeyButtons().size(), 80);
  // A tower's storeys must not make the dock, and with it the main window, taller than a screen.
  const int buttonHeight = selector.storeyButtons()[0]->sizeHint().height();
  // Eighty buttons must ask for less height than five do, which holds only if the scroll area
  // keeps their height out of the panel's minimum.
  EXPECT_LT(selector.minimumSizeHint().height(), 5 * buttonHeight);
  // The last storey can still be reached.
  QPushButton* last = selector.storeyButtons()[79];
  EXPECT_EQ(last->text(), QStringLiteral("Storey 79"));
  auto* scroll = selector.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->ensureWidgetVisible(last);
  QCoreApplication::processEvents();
  EXPECT_FALSE(last->visibleRegion().isEmpty());
  // Proves that the list really overflows: if all 80 buttons fitted, the last one would be visible
  // without any scrolling.
  EXPECT_TRUE(selector.storeyButtons()[0]->visibleRegion().isEmpty()) << "the first storey scrolled out";
}

TEST_F(StoreySelectorTest, ClickingIsolatesAndUncheckingShowsAll) {
  core.publishModel(threeStoreys());
  selector.refresh();
  selector.storeyButtons()[1]->click();
  using Change = std::pair<std::string, bool>;
  // Isolating sends one command for each storey in list order, including those whose visibility
  // does not change, such as S2 here.
  EXPECT_EQ(storeyCommands(core.submitted),
            (std::vector<Change>{{"S1", false}, {"S2", true}, {records::kUnassignedStoreyKey, false}}));
  EXPECT_EQ(core.wakes, 1);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(wakesAtCallback, 1) << "the wake comes before the change callback";
  EXPECT_EQ(checks(selector), (std::vector<bool>{false, true, false})) << "predicted before the core applies it";

  core.commit();
  selector.refresh();
  EXPECT_EQ(checks(selector), (std::vector<bool>{false, true, false})) << "the published facts agree";

  // Empties the record so that the next comparison sees the commands of the second click alone.
  core.clearRecord();
  selector.storeyButtons()[1]->click();
  // Unchecking the isolated storey makes every storey visible, and with several visible storeys no
  // button stays checked.
  EXPECT_EQ(storeyCommands(core.submitted),
            (std::vector<Change>{{"S1", true}, {"S2", true}, {records::kUnassignedStoreyKey, true}}));
  EXPECT_EQ(checks(selector), (std::vector<bool>{false, false, false}));
}

// The one storey is also the only visible one, so it shows checked from the start. A click makes
// Qt uncheck the button, and showing all storeys sends S1 as visible; the selector must then set
// the check again, or the button would disagree with the visibility.
TEST_F(StoreySelectorTest, ASingleStoreyStaysCheckedWhileVisible) {
  ifc::LoadModelSnapshot one = coretest::makeModel({{101, "G101", "IfcWall", "S1", ""}});
  one.storeys = {{"S1", "Ground", 0.0}};
  core.publishModel(std::make_shared<const ifc::LoadModelSnapshot>(std::move(one)));
  selector.refresh();
  ASSERT_EQ(selector.storeyButtons().size(), 1);
  EXPECT_TRUE(selector.storeyButtons()[0]->isChecked());
  selector.storeyButtons()[0]->click();
  EXPECT_EQ(storeyCommands(core.submitted), (std::vector<std::pair<std::string, bool>>{{"S1", true}}));
  EXPECT_TRUE(selector.storeyButtons()[0]->isChecked());
}

} // namespace
