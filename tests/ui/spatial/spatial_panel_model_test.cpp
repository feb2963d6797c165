// The spatial panel model: rows and their order, generation handles, change detection, the
// commands of each panel event and the predicted check states, on the synthetic model and on a
// sample model loaded headless.

#include <gtest/gtest.h>

#include <memory>

#include "core/visibility/visibility_reducer.h"
#include "core_test_support.h"
#include "spatial_test_support.h"
#include "ui/spatial/product_type_groups.h"
#include "ui/spatial/spatial_panel_model.h"

namespace {

using ui::SpatialNodeKind;
using ui::SpatialPanelFacts;
using ui::SpatialPanelModel;
using ui::SpatialPanelNodeHandle;
using ui::SpatialPanelNodeList;
using ui::SpatialPanelNodeView;

// The panel model gets its grouping as two functions, class to group and group to classes. They
// must agree with each other, so both come from the same table.
SpatialPanelModel makePanelModel() {
  return SpatialPanelModel([](const std::string& c) { return ui::groupOfIfcClass(c); },
                           [](const std::string& g) { return ui::ifcClassesOfGroup(g); });
}

// Only product 101 gets a name, so one row shows a name as its label and another, 102, shows the
// fallback.
std::shared_ptr<const ifc::LoadModelSnapshot> synthetic() {
  ifc::LoadModelSnapshot model = coretest::makeModel();
  model.productsById[101].name = "Wall A";
  return std::make_shared<const ifc::LoadModelSnapshot>(std::move(model));
}

// Returns a reference into the given vector, so the list must outlive its use. A missing key
// records a failure but does not stop the test; the static empty view gives the caller something
// valid to read.
const SpatialPanelNodeView& view(const std::vector<SpatialPanelNodeView>& views, const std::string& key) {
  for (const SpatialPanelNodeView& v : views)
    if (v.key == key) return v;
  static const SpatialPanelNodeView none{};
  ADD_FAILURE() << "no row " << key;
  return none;
}

std::vector<std::string> keysOf(const std::vector<SpatialPanelNodeView>& views) {
  std::vector<std::string> keys;
  for (const SpatialPanelNodeView& v : views) keys.push_back(v.key);
  return keys;
}

std::vector<int> idsOf(const std::vector<records::ProductRef>& refs) {
  std::vector<int> ids;
  for (const records::ProductRef& r : refs) ids.push_back(r.expressId);
  return ids;
}

// Looks each id up with at(), which throws for an id that is not in the model. The products keep
// the order of ids, and an empty list gives a state without a primary.
core::SelectionState selectionOf(const std::shared_ptr<const ifc::LoadModelSnapshot>& model, std::vector<int> ids) {
  core::SelectionState state;
  for (int id : ids) {
    const records::ProductProperties& p = model->productsById.at(id);
    state.products.push_back({id, p.globalId, p.ifcType});
  }
  state.hasPrimary = !ids.empty();
  return state;
}

// The initializers run in declaration order: the panel and the model must exist before the first
// sync fills rows. Every test thus starts at generation 1 with everything visible, nothing
// selected and no group open.
struct Fixture : ::testing::Test {
  SpatialPanelModel panel = makePanelModel();
  std::shared_ptr<const ifc::LoadModelSnapshot> model = synthetic();
  SpatialPanelNodeList rows = panel.sync(SpatialPanelFacts{model, {}, {}});
};

using SpatialPanelModelTest = Fixture;

TEST_F(SpatialPanelModelTest, RowsComeInDisplayOrderWithParentsFirst) {
  EXPECT_EQ(rows.generation, 1u);
  // The empty key is the building row, and a group's key joins its storey key and group name.
  // Groups come by name (Other, Slabs, Walls), not in the order of the group table, where Walls
  // comes first.
  EXPECT_EQ(keysOf(rows.views), (std::vector<std::string>{"", "S1", "S1::Other", "S1::Slabs", "S1::Walls", "S2",
                                                          "S2::Other", "S2::Walls"}));
  const SpatialPanelNodeView& walls = view(rows.views, "S1::Walls");
  EXPECT_EQ(walls.kind, SpatialNodeKind::TypeGroup);
  EXPECT_EQ(walls.label, "Walls");
  // The row lists just IfcWall, although the Walls entry of the table also holds
  // IfcWallStandardCase.
  EXPECT_EQ(walls.ifcClasses, (std::vector<std::string>{"IfcWall"}));
  EXPECT_TRUE(walls.expandable) << "a group is expandable before its product rows exist";
  EXPECT_FALSE(walls.childrenLoaded);
  ASSERT_TRUE(walls.parentHandle.has_value());
  EXPECT_TRUE(*walls.parentHandle == view(rows.views, "S1").handle);
  EXPECT_FALSE(rows.views[0].parentHandle.has_value());
  EXPECT_EQ(view(rows.views, "S2").label, "First");

  // Opening a group is local to the panel: it rebuilds the rows and raises the generation but has
  // nothing to send to the core. The product rows go in directly after their group, before the
  // next storey.
  const ui::SpatialPanelUpdate opened = panel.apply(ui::Expanded{walls.handle});
  EXPECT_EQ(opened.generation, 2u);
  EXPECT_TRUE(opened.commands.empty());
  EXPECT_EQ(keysOf(opened.nodes), (std::vector<std::string>{"", "S1", "S1::Other", "S1::Slabs", "S1::Walls",
                                                            "product-101", "product-102", "S2", "S2::Other",
                                                            "S2::Walls"}));
  EXPECT_EQ(view(opened.nodes, "product-101").label, "Wall A");
  // Product 102 has no name, so its label is built from its class and id.
  EXPECT_EQ(view(opened.nodes, "product-102").label, "IfcWall #102");
  EXPECT_TRUE(view(opened.nodes, "S1::Walls").childrenLoaded);
  EXPECT_TRUE(*view(opened.nodes, "product-102").parentHandle == view(opened.nodes, "S1::Walls").handle);
}

TEST_F(SpatialPanelModelTest, OnlyHandlesOfTheLatestRowsOfThisModelResolve) {
  const SpatialPanelNodeHandle good = view(rows.views, "S1").handle;
  SpatialPanelModel other = makePanelModel();
  // Both panels have synced the same facts once, so the generation cannot tell their handles
  // apart. The owner has to.
  const SpatialPanelNodeList otherRows = other.sync(SpatialPanelFacts{model, {}, {}});

  // Each copy spoils one field of a handle that otherwise works, so each field is shown to be
  // checked by itself.
  SpatialPanelNodeHandle noGeneration = good;
  noGeneration.generation = 0;
  SpatialPanelNodeHandle noId = good;
  noId.id = 0;
  SpatialPanelNodeHandle noOwner = good;
  noOwner.owner = nullptr;
  struct Case {
    const char* name;
    SpatialPanelNodeHandle handle;
  };
  const std::vector<Case> cases{{"default", {}},
                                {"generation 0", noGeneration},
                                {"id 0", noId},
                                {"no owner", noOwner},
                                {"another model's row", view(otherRows.views, "S1").handle}};
  for (const Case& c : cases) {
    const ui::SpatialPanelUpdate update = panel.apply(ui::DoubleClicked{c.handle});
    EXPECT_TRUE(update.commands.empty()) << c.name;
    // An unresolved handle is ignored: no command and no rebuild, so the good handle still works
    // after the loop.
    EXPECT_EQ(update.generation, rows.generation) << c.name;
  }
  const ui::SpatialPanelUpdate framed = panel.apply(ui::DoubleClicked{good});
  ASSERT_EQ(framed.commands.size(), 1u);
  // The storey frames the products of all its groups although no product row has been loaded yet.
  EXPECT_EQ(idsOf(std::get<core::FrameProductsCommand>(framed.commands[0]).products),
            (std::vector<int>{101, 102, 105, 106}));

  // A rebuild retires every earlier handle.
  (void)panel.apply(ui::Expanded{view(rows.views, "S1::Walls").handle});
  // The handle was made in generation 1, and opening the group moved the panel to generation 2.
  EXPECT_TRUE(panel.apply(ui::DoubleClicked{good}).commands.empty());
}

TEST_F(SpatialPanelModelTest, SyncRebuildsExactlyWhenTheFactsDiffer) {
  EXPECT_EQ(panel.sync(SpatialPanelFacts{model, {}, {}}).generation, 1u) << "same facts";
  // A new object with equal content must not cause a rebuild, so the facts are compared by value
  // and not by pointer.
  const auto copy = std::make_shared<const ifc::LoadModelSnapshot>(*model);
  EXPECT_EQ(panel.sync(SpatialPanelFacts{copy, {}, {}}).generation, 1u) << "an equal model object";

  ifc::LoadModelSnapshot renamed = *model;
  renamed.productsById[102].name = "Renamed";
  EXPECT_EQ(panel.sync(SpatialPanelFacts{std::make_shared<const ifc::LoadModelSnapshot>(renamed), {}, {}}).generation,
            2u)
      << "a product head differs";

  core::FilterVisibilitySnapshot hidden;
  hidden.hiddenStoreyKeys.insert("S2");
  const SpatialPanelNodeList hiddenRows = panel.sync(SpatialPanelFacts{model, hidden, {}});
  // Going back to the first model undoes the rename and S2 becomes hidden at the same time; one
  // sync makes one rebuild, from 2 to 3.
  EXPECT_EQ(hiddenRows.generation, 3u);
  // Check states are 0 for hidden, 1 for visible and 2 for mixed. The building is mixed because S1
  // is still visible.
  EXPECT_EQ(view(hiddenRows.views, "S2").checkState, 0);
  EXPECT_EQ(view(hiddenRows.views, "").checkState, 2);

  // Selecting 105 opens its closed Slabs group, which adds rows, hence the new generation. A
  // selection that leaves the rows as they are does not raise it.
  EXPECT_EQ(panel.sync(SpatialPanelFacts{model, hidden, selectionOf(model, {105})}).generation, 4u);

  // An empty model: no rows, a new generation; the groups the user opened stay open.
  const SpatialPanelNodeList withSelection = panel.sync(SpatialPanelFacts{model, {}, {}});
  (void)panel.apply(ui::Expanded{view(withSelection.views, "S2::Walls").handle});
  const SpatialPanelNodeList empty =
      panel.sync(SpatialPanelFacts{std::make_shared<const ifc::LoadModelSnapshot>(), {}, {}});
  EXPECT_TRUE(empty.views.empty());
  EXPECT_GT(empty.generation, withSelection.generation);
  EXPECT_TRUE(panel.apply(ui::ShowAll{}).commands.empty()) << "Show All needs a model with content";
  EXPECT_TRUE(panel.apply(ui::SelectionChanged{{}, false}).commands.empty());
  const SpatialPanelNodeList back = panel.sync(SpatialPanelFacts{model, {}, {}});
  // The open state outlives a model that lacks the group, so the group is open again as soon as
  // its row returns.
  EXPECT_TRUE(view(back.views, "S2::Walls").childrenLoaded);
}

TEST_F(SpatialPanelModelTest, SelectionEventsSendEachProductOnceInIdOrder) {
  // An empty selection still sends a command, since that is how the core learns to clear it. The
  // toggle flag is passed on unchanged.
  const ui::SpatialPanelUpdate cleared = panel.apply(ui::SelectionChanged{{}, true});
  ASSERT_EQ(cleared.commands.size(), 1u);
  const auto& clear = std::get<core::SelectProductsCommand>(cleared.commands[0]);
  EXPECT_TRUE(clear.products.empty());
  EXPECT_TRUE(clear.toggle);

  const ui::SpatialPanelUpdate opened = panel.apply(ui::Expanded{view(rows.views, "S1::Walls").handle});
  const ui::SpatialPanelUpdate both = panel.apply(ui::SelectionChanged{
      {view(opened.nodes, "product-102").handle, view(opened.nodes, "S1").handle}, false});
  ASSERT_EQ(both.commands.size(), 1u);
  const auto& select = std::get<core::SelectProductsCommand>(both.commands[0]);
  // Product 102 is picked directly and also as part of S1, yet appears once. The ids are sorted
  // although the handle of 102 came first.
  EXPECT_EQ(idsOf(select.products), (std::vector<int>{101, 102, 105, 106}));
  EXPECT_FALSE(select.toggle);
  EXPECT_EQ(both.generation, opened.generation) << "selecting never rebuilds";

  // A group whose product rows were never loaded still frames all of its products.
  const ui::SpatialPanelUpdate framed = panel.apply(ui::DoubleClicked{view(opened.nodes, "S2::Walls").handle});
  ASSERT_EQ(framed.commands.size(), 1u);
  // The products come from the model, not from the rows on display.
  EXPECT_EQ(idsOf(std::get<core::FrameProductsCommand>(framed.commands[0]).products), (std::vector<int>{103, 104}));
}

TEST_F(SpatialPanelModelTest, ChecksPredictTheirOutcome) {
  // The update already carries the rows as they will look once the core has applied the command:
  // S1 and its groups are 0, and the building is 2 because S2 stays visible.
  const ui::SpatialPanelUpdate hidden = panel.apply(ui::SetChecked{view(rows.views, "S1").handle, false});
  ASSERT_EQ(hidden.commands.size(), 1u);
  const auto& storey = std::get<core::SetStoreyVisibilityCommand>(hidden.commands[0]);
  EXPECT_EQ(storey.storeyKey, "S1");
  EXPECT_FALSE(storey.visible);
  EXPECT_EQ(hidden.generation, 2u);
  EXPECT_EQ(view(hidden.nodes, "S1").checkState, 0);
  EXPECT_EQ(view(hidden.nodes, "S1::Walls").checkState, 0);
  EXPECT_EQ(view(hidden.nodes, "").checkState, 2);

  // The core publishes what was predicted: the rows stay.
  core::FilterVisibilitySnapshot published = core::reduceFilterVisibility({}, *model, hidden.commands);
  EXPECT_EQ(panel.sync(SpatialPanelFacts{model, published, {}}).generation, hidden.generation);
  // The core discarded the commands (a load was running): the rows follow the published facts.
  const SpatialPanelNodeList discarded = panel.sync(SpatialPanelFacts{model, {}, {}});
  // These are the facts the panel started with, but they differ from the prediction it now shows,
  // so it must rebuild. Otherwise S1 would stay unchecked while being visible.
  EXPECT_GT(discarded.generation, hidden.generation);
  EXPECT_EQ(view(discarded.views, "S1").checkState, 1);

  // Hiding a group hides its classes; the other storey's walls share the class.
  const ui::SpatialPanelUpdate group = panel.apply(ui::SetChecked{view(discarded.views, "S2::Walls").handle, false});
  ASSERT_EQ(group.commands.size(), 1u);
  // The command names a class and no storey, so hiding the walls of S2 also hides those of S1. S1
  // becomes mixed because its other groups remain visible.
  EXPECT_EQ(std::get<core::SetTypeVisibilityCommand>(group.commands[0]).ifcType, "IfcWall");
  EXPECT_EQ(view(group.nodes, "S1::Walls").checkState, 0);
  EXPECT_EQ(view(group.nodes, "S1").checkState, 2);
}

TEST_F(SpatialPanelModelTest, IsolateAndShowAllPredictTheirOutcome) {
  const ui::SpatialPanelUpdate isolated = panel.apply(ui::IsolateNode{view(rows.views, "S1::Slabs").handle});
  ASSERT_FALSE(isolated.commands.empty());
  // The property filter is cleared before the visibility commands, so the predicted states do not
  // have to reckon with it.
  EXPECT_TRUE(std::holds_alternative<core::ClearPropertyFilterCommand>(isolated.commands.front()));
  EXPECT_EQ(view(isolated.nodes, "S1::Slabs").checkState, 1);
  EXPECT_EQ(view(isolated.nodes, "S1::Walls").checkState, 0);
  EXPECT_EQ(view(isolated.nodes, "S2").checkState, 0);
  // Slabs are visible and walls hidden in S1, which makes the storey mixed.
  EXPECT_EQ(view(isolated.nodes, "S1").checkState, 2);

  const ui::SpatialPanelUpdate two = panel.apply(
      ui::IsolateNodes{{view(isolated.nodes, "S1::Slabs").handle, view(isolated.nodes, "S2::Other").handle}});
  // Isolating nodes of two storeys shows both of them, while S2::Walls, which was not asked for,
  // stays hidden.
  EXPECT_EQ(view(two.nodes, "S2::Other").checkState, 1);
  EXPECT_EQ(view(two.nodes, "S1::Slabs").checkState, 1);
  EXPECT_EQ(view(two.nodes, "S2::Walls").checkState, 0);
  // An empty list sends nothing; taken literally it would hide the whole model.
  EXPECT_TRUE(panel.apply(ui::IsolateNodes{{}}).commands.empty());

  const ui::SpatialPanelUpdate all = panel.apply(ui::ShowAll{});
  EXPECT_EQ(all.commands.size(), core::buildShowAllCommands(*model).size());
  EXPECT_TRUE(std::holds_alternative<core::ClearPropertyFilterCommand>(all.commands.front()));
  for (const SpatialPanelNodeView& v : all.nodes) EXPECT_EQ(v.checkState, 1) << v.key;
}

TEST_F(SpatialPanelModelTest, ExpansionFollowsTheUserAndASmallSelection) {
  // A selected product opens its group, marked selected and primary.
  const SpatialPanelNodeList selected = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {105})});
  // Syncing a selection opens the group of the selected product without any Expanded event; groups
  // without a selected product stay closed.
  EXPECT_TRUE(view(selected.views, "S1::Slabs").childrenLoaded);
  EXPECT_TRUE(view(selected.views, "product-105").selected);
  EXPECT_TRUE(view(selected.views, "product-105").primary);
  EXPECT_FALSE(view(selected.views, "S1::Walls").childrenLoaded);

  // Already open through the selection: Expanded changes nothing; Collapsed closes it.
  const ui::SpatialPanelUpdate again = panel.apply(ui::Expanded{view(selected.views, "S1::Slabs").handle});
  EXPECT_EQ(again.generation, selected.generation);
  // The user's collapse wins over the selection: product 105 is still selected, yet its group
  // closes.
  const ui::SpatialPanelUpdate closed = panel.apply(ui::Collapsed{view(selected.views, "S1::Slabs").handle});
  EXPECT_GT(closed.generation, selected.generation);
  EXPECT_FALSE(view(closed.nodes, "S1::Slabs").childrenLoaded);
  EXPECT_TRUE(view(closed.nodes, "S1::Slabs").expandable);
  const ui::SpatialPanelUpdate notOpen = panel.apply(ui::Collapsed{view(closed.nodes, "S1::Walls").handle});
  // Collapsing a closed group changes no row, so the handles stay usable.
  EXPECT_EQ(notOpen.generation, closed.generation);

  // A group without a product of its storey cannot be opened.
  ifc::LoadModelSnapshot drawnOnly = *model;
  // A draw group key is enough to give S2 a Columns row, but no product stands behind it. The row
  // therefore cannot be expanded, and an Expanded event for it does not rebuild.
  drawnOnly.drawGroupKeys.push_back({"S2", "IfcColumn"});
  const auto drawn = std::make_shared<const ifc::LoadModelSnapshot>(drawnOnly);
  const SpatialPanelNodeList drawnRows = panel.sync(SpatialPanelFacts{drawn, {}, {}});
  const SpatialPanelNodeView& columns = view(drawnRows.views, "S2::Columns");
  EXPECT_FALSE(columns.expandable);
  EXPECT_EQ(panel.apply(ui::Expanded{columns.handle}).generation, drawnRows.generation);
}

TEST_F(SpatialPanelModelTest, ASelectionThatKeepsTheRowsMarksThemInPlace) {
  const ui::SpatialPanelUpdate opened = panel.apply(ui::Expanded{view(rows.views, "S1::Walls").handle});
  const SpatialPanelNodeList first = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {101})});
  EXPECT_EQ(first.generation, opened.generation) << "the product's group is open already";
  // selectionRevision counts the selection changes marked within one generation. A view can keep
  // its rows and refresh just the marks when this number moves and the generation does not.
  EXPECT_EQ(first.selectionRevision, 1u);
  EXPECT_TRUE(view(first.views, "product-101").selected);
  EXPECT_TRUE(view(first.views, "product-101").primary);

  const SpatialPanelNodeList second = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {102})});
  EXPECT_EQ(second.generation, opened.generation);
  EXPECT_EQ(second.selectionRevision, 2u);
  EXPECT_FALSE(view(second.views, "product-101").selected);
  EXPECT_TRUE(view(second.views, "product-102").selected);
  EXPECT_TRUE(view(second.views, "product-102").primary);
  EXPECT_EQ(panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {102})}).selectionRevision, 2u) << "same facts";
  // Uses a handle from before both selection changes; it resolves because neither of them rebuilt
  // the rows.
  const ui::SpatialPanelUpdate framed = panel.apply(ui::DoubleClicked{view(opened.nodes, "S1").handle});
  ASSERT_EQ(framed.commands.size(), 1u) << "the handles of the generation stay valid";

  // A product of a closed group opens it: new rows, a new generation.
  const SpatialPanelNodeList slab = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {105})});
  EXPECT_GT(slab.generation, opened.generation);
  // New rows start counting again at 0, so a revision means something only together with its
  // generation.
  EXPECT_EQ(slab.selectionRevision, 0u);
  EXPECT_TRUE(view(slab.views, "product-105").selected);
  EXPECT_FALSE(view(slab.views, "product-102").selected);
}

TEST_F(SpatialPanelModelTest, SelectingTheBuildingRowOpensNoGroup) {
  // Selecting the building yields every product of the model. Syncing these products back stands
  // for the core publishing the selection.
  const ui::SpatialPanelUpdate asked = panel.apply(ui::SelectionChanged{{rows.views[0].handle}, false});
  ASSERT_EQ(asked.commands.size(), 1u);
  core::SelectionState everything;
  everything.products = std::get<core::SelectProductsCommand>(asked.commands[0]).products;
  everything.hasPrimary = true;
  EXPECT_EQ(everything.products.size(), model->productsById.size());

  // Within the limit every group of the selection opens; beyond it none does.
  const SpatialPanelNodeList small = panel.sync(SpatialPanelFacts{model, {}, everything});
  // Every group opens, so each product adds one row: 8 rows and 7 products give 15.
  EXPECT_EQ(small.views.size(), rows.views.size() + model->productsById.size());

  ifc::LoadModelSnapshot large = *model;
  core::SelectionState many;
  // One product more than the limit, all in S2 and with ids from 1000 on, clear of the synthetic
  // ones. Odd numbers are walls and join the existing group; even ones are doors and need a new
  // group.
  for (int i = 0; i < static_cast<int>(SpatialPanelModel::kSelectionRevealLimit) + 1; ++i) {
    records::ProductProperties p;
    p.expressId = 1000 + i;
    p.globalId = "L" + std::to_string(i);
    p.ifcType = i % 2 ? "IfcWall" : "IfcDoor";
    p.storeyKey = "S2";
    large.productsById[p.expressId] = p;
    many.products.push_back({p.expressId, p.globalId, p.ifcType});
  }
  large.drawGroupKeys.push_back({"S2", "IfcDoor"});
  many.hasPrimary = true;
  const auto largeModel = std::make_shared<const ifc::LoadModelSnapshot>(std::move(large));
  const SpatialPanelNodeList none = panel.sync(SpatialPanelFacts{largeModel, {}, many});
  // The groups that the previous selection opened are closed again as well, so a group opened by a
  // selection stays open only while the selection calls for it.
  for (const SpatialPanelNodeView& v : none.views) EXPECT_NE(v.kind, SpatialNodeKind::Product) << v.key;
  EXPECT_EQ(none.views.size(), rows.views.size() + 1) << "only the new Doors group row";
}

TEST_F(SpatialPanelModelTest, ASelectionCoversARowWhenItHoldsAllItsProducts) {
  struct Case {
    std::vector<int> selected;
    std::string row;
    bool covers;
  };
  // The products of S1 cover S1 but not the building, which also holds 103, 104 and 107. An empty
  // selection covers nothing, although it misses no product by being compared with an empty list.
  const std::vector<Case> cases = {
      {{101, 102}, "S1::Walls", true},   {{101}, "S1::Walls", false},
      {{101, 102, 105, 106}, "S1", true}, {{101, 102, 103, 104, 105, 106, 107}, "", true},
      {{101, 102, 105, 106}, "", false},  {{}, "S1::Walls", false},
  };
  for (const Case& c : cases) {
    // The row is looked up in the list just returned, because a change of selection may open a
    // group and retire the handles of the list before.
    const SpatialPanelNodeList shown = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, c.selected)});
    EXPECT_EQ(panel.selectionCovers(view(shown.views, c.row).handle), c.covers) << "row '" << c.row << "'";
  }
  // A row of an earlier list no longer answers.
  const SpatialPanelNodeList shown = panel.sync(SpatialPanelFacts{model, {}, selectionOf(model, {101, 102})});
  const SpatialPanelNodeHandle walls = view(shown.views, "S1::Walls").handle;
  ASSERT_TRUE(panel.selectionCovers(walls));
  core::FilterVisibilitySnapshot storeyHidden;
  storeyHidden.hiddenStoreyKeys.insert("S2");
  (void)panel.sync(SpatialPanelFacts{model, storeyHidden, selectionOf(model, {101, 102})});
  // Products 101 and 102 are still selected, but hiding S2 changed check states and rebuilt the
  // rows, so the old handle no longer resolves.
  EXPECT_FALSE(panel.selectionCovers(walls));
}

// Repeats the main checks on a real file, where the expected numbers come from the model itself.
// The test is skipped if the sample cannot be loaded.
TEST(SpatialPanelModelSample, PredictionsMatchTheCoreOnASampleModel) {
  std::string error;
  const auto model = spatialtest::loadSample("ifc4-archicad20-fzk-haus.ifc", error);
  if (!model) GTEST_SKIP() << error;
  SpatialPanelModel panel = makePanelModel();
  const SpatialPanelNodeList rows = panel.sync(SpatialPanelFacts{model, {}, {}});
  ASSERT_EQ(rows.views.front().kind, SpatialNodeKind::Building);
  EXPECT_EQ(rows.views.front().checkState, 1);
  std::size_t storeys = 0;
  std::size_t groupProducts = 0;
  for (const SpatialPanelNodeView& v : rows.views) {
    EXPECT_NE(v.kind, SpatialNodeKind::Product) << "no product row before a group is opened";
    storeys += v.kind == SpatialNodeKind::Storey ? 1 : 0;
    if (v.kind != SpatialNodeKind::TypeGroup) continue;
    EXPECT_TRUE(v.expandable) << v.key;
    // Framing does not rebuild the rows, so the handles in rows stay valid throughout the loop.
    const ui::SpatialPanelUpdate framed = panel.apply(ui::DoubleClicked{v.handle});
    ASSERT_EQ(framed.commands.size(), 1u) << v.key;
    groupProducts += std::get<core::FrameProductsCommand>(framed.commands[0]).products.size();
  }
  EXPECT_EQ(storeys, model->storeys.size());
  // Holds because a class without a table entry still lands in the Other group instead of being
  // left out.
  EXPECT_EQ(groupProducts, model->productsById.size()) << "every product sits in exactly one group";

  // Hide the first storey's first group through a check box, apply the commands as the core
  // would, and sync: the prediction equals the published state, so the rows stay.
  const SpatialPanelNodeView* group = nullptr;
  for (const SpatialPanelNodeView& v : rows.views)
    if (v.kind == SpatialNodeKind::TypeGroup && !group) group = &v;
  ASSERT_NE(group, nullptr);
  const ui::SpatialPanelUpdate hidden = panel.apply(ui::SetChecked{group->handle, false});
  ASSERT_FALSE(hidden.commands.empty());
  EXPECT_EQ(view(hidden.nodes, group->key).checkState, 0);
  const core::FilterVisibilitySnapshot published = core::reduceFilterVisibility({}, *model, hidden.commands);
  // Starts from the default visibility, the same facts as in the first sync, so the reducer and
  // the panel work from the same state.
  EXPECT_EQ(panel.sync(SpatialPanelFacts{model, published, {}}).generation, hidden.generation);

  const ui::SpatialPanelUpdate shown = panel.apply(ui::ShowAll{});
  for (const SpatialPanelNodeView& v : shown.nodes) EXPECT_EQ(v.checkState, 1) << v.key;
}

} // namespace
