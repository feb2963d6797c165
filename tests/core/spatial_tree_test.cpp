// The spatial tree model: nodes, check states, visibility entries, product lists and selection
// summaries on the synthetic model, and its check states on a real sample model.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/app/application_core.h"
#include "core/tree/spatial_tree_model.h"
#include "core/visibility/visibility_reducer.h"
#include "core_test_support.h"
#include "support/samples.h"

namespace {

using core::SpatialTreeModel;
using core::SpatialVisibilityEntry;

// Searching backwards from position 0 tests for a prefix, so "IfcWallStandardCase" lands in Walls
// beside "IfcWall". The slab test is exact, and classes that match neither, such as bars, columns
// and beams, go to Other.
std::string groupOf(const std::string& ifcClass) {
  if (ifcClass.rfind("IfcWall", 0) == 0) return "Walls";
  if (ifcClass == "IfcSlab") return "Slabs";
  return "Other";
}

// Builds a tree with groupOf as its grouping rule; the last callback answers with an empty list.
// The default visibility is an empty snapshot, which stands for a model with nothing hidden.
SpatialTreeModel treeOf(const ifc::LoadModelSnapshot& model, const core::FilterVisibilitySnapshot& visibility = {}) {
  return SpatialTreeModel(model, visibility, groupOf, [](const std::string&) { return std::vector<std::string>{}; });
}

// Returns the index of the first node with this key, or -1. Several tests index nodes with the
// result unchecked, so the key they pass must exist in the tree.
int find(const SpatialTreeModel& tree, const std::string& key) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)
    if (tree.nodes[i].key == key) return static_cast<int>(i);
  return -1;
}

TEST(SpatialTreeModel, NodesLabelsAndGroups) {
  std::vector<coretest::ProductSpec> products = coretest::defaultProducts();
  products.push_back({110, "G110", "IfcWallStandardCase", "S1", ""});
  ifc::LoadModelSnapshot model = coretest::makeModel(products);
  // A storey with neither products nor a name: its label falls back to the key, and with nothing
  // beneath it that could be hidden it counts as checked.
  model.storeys.push_back({"S3", "", 9.0});
  model.productsById[101].name = "Wall A";
  SpatialTreeModel tree = treeOf(model);

  ASSERT_FALSE(tree.nodes.empty());
  EXPECT_EQ(tree.nodes[0].label, "Building");
  EXPECT_EQ(tree.nodes[0].children.size(), 3u);
  const int s1 = find(tree, "S1");
  EXPECT_EQ(tree.nodes[s1].label, "Ground");
  EXPECT_EQ(tree.nodes[find(tree, "S3")].label, "S3");
  EXPECT_TRUE(tree.nodes[find(tree, "S3")].children.empty());
  EXPECT_EQ(tree.nodes[find(tree, "S3")].checkState, core::kChecked);
  // S1: groups by label in byte order: Other (bars), Slabs, Walls (two classes).
  std::vector<std::string> labels;
  for (int child : tree.nodes[s1].children) labels.push_back(tree.nodes[child].label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Other", "Slabs", "Walls"}));
  const int walls = find(tree, "S1::Walls");
  EXPECT_EQ(tree.nodes[walls].ifcClasses, (std::vector<std::string>{"IfcWall", "IfcWallStandardCase"}));
  EXPECT_EQ(walls, s1 + 3) << "a storey's groups follow it directly";

  // Opening the same group twice must not add its products again, and opening a storey node, which
  // is no group, must leave the walls' children alone.
  tree.expandGroup(walls, model, {});
  tree.expandGroup(walls, model, {});
  tree.expandGroup(s1, model, {});
  ASSERT_EQ(tree.nodes[walls].children.size(), 3u) << "101, 102, 110 once";
  EXPECT_EQ(tree.nodes[tree.nodes[walls].children[0]].label, "Wall A");
  EXPECT_EQ(tree.nodes[tree.nodes[walls].children[1]].label, "IfcWall #102");
  EXPECT_EQ(tree.nodes[tree.nodes[walls].children[2]].key, "product-110");

  // An empty model yields no nodes at all, not even the building, so index 0 is as much out of
  // range as -1; both must give empty results.
  const SpatialTreeModel empty = treeOf(ifc::LoadModelSnapshot{});
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.visibilityEntriesForNode(0, true).empty());
  EXPECT_TRUE(core::productRefsUnderNode(empty, 0, model).empty());
  EXPECT_TRUE(tree.visibilityEntriesForNode(-1, true).empty());
}

TEST(SpatialTreeModel, CheckStatesFollowTheSnapshot) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  struct Case {
    const char* name;
    std::vector<core::UiCommand> batch;
    int building, s1, s1Walls, s2;
  };
  // Hiding G101 alone keeps wall 102 visible, so the S1 walls are partly checked and S2 is
  // untouched. Hiding the wall type leaves S1 partly checked through slab 105 and bar 106, and S2
  // through bar 107.
  const std::vector<Case> cases = {
      {"all visible", {}, core::kChecked, core::kChecked, core::kChecked, core::kChecked},
      {"storey hidden", {core::SetStoreyVisibilityCommand{"S2", false}}, core::kPartlyChecked, core::kChecked, core::kChecked,
       core::kUnchecked},
      {"one wall hidden", {core::SetProductVisibilityCommand{"G101", false}}, core::kPartlyChecked, core::kPartlyChecked,
       core::kPartlyChecked, core::kChecked},
      {"walls hidden everywhere", {core::SetTypeVisibilityCommand{"IfcWall", false}}, core::kPartlyChecked,
       core::kPartlyChecked, core::kUnchecked, core::kPartlyChecked},
      {"both storeys hidden",
       {core::SetStoreyVisibilityCommand{"S1", false}, core::SetStoreyVisibilityCommand{"S2", false}}, core::kUnchecked,
       core::kUnchecked, core::kUnchecked, core::kUnchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reduces its batch from an empty snapshot, so nothing hidden by an earlier case
    // carries over.
    const auto visibility = core::reduceFilterVisibility({}, model, c.batch);
    SpatialTreeModel tree = treeOf(model, visibility);
    EXPECT_EQ(tree.nodes[0].checkState, c.building);
    EXPECT_EQ(tree.nodes[find(tree, "S1")].checkState, c.s1);
    EXPECT_EQ(tree.nodes[find(tree, "S1::Walls")].checkState, c.s1Walls);
    EXPECT_EQ(tree.nodes[find(tree, "S2")].checkState, c.s2);
  }

  // A group without products in the table takes its state from its classes.
  ifc::LoadModelSnapshot drawnOnly = model;
  drawnOnly.storeys.push_back({"S3", "Roof", 6.0});
  drawnOnly.drawGroupKeys.push_back({"S3", "IfcColumn"});
  drawnOnly.drawGroupKeys.push_back({"S3", "IfcBeam"});
  // The index comes from a temporary tree built with nothing hidden and is reused for the trees
  // below. That relies on visibility changing check states but not the number or order of the
  // nodes.
  const int other = find(treeOf(drawnOnly), "S3::Other");
  ASSERT_GE(other, 0);
  struct ClassCase {
    std::unordered_set<std::string> hidden;
    int state;
  };
  // S3 has draw group keys for columns and beams but no products, so its state counts hidden
  // classes: none of the two gives checked, one partly checked, both unchecked.
  for (const ClassCase& c : std::vector<ClassCase>{{{}, core::kChecked},
                                                   {{"IfcColumn"}, core::kPartlyChecked},
                                                   {{"IfcColumn", "IfcBeam"}, core::kUnchecked}}) {
    core::FilterVisibilitySnapshot visibility;
    visibility.hiddenIfcTypes = c.hidden;
    EXPECT_EQ(treeOf(drawnOnly, visibility).nodes[other].checkState, c.state) << c.hidden.size();
  }
}

TEST(SpatialTreeModel, VisibilityEntriesHideOwnKeysAndShowWhatIsNeeded) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  SpatialTreeModel tree = treeOf(model);
  const int walls = find(tree, "S2::Walls");
  tree.expandGroup(walls, model, {});
  using E = SpatialVisibilityEntry;
  // Hiding needs the group's class entry alone, and that entry names no storey. Showing must undo
  // whatever else could hide these products, so the storey and the GlobalIds follow.
  EXPECT_EQ(tree.visibilityEntriesForNode(walls, false), (std::vector<E>{{"", "IfcWall", "", false}}));
  EXPECT_EQ(tree.visibilityEntriesForNode(walls, true),
            (std::vector<E>{{"", "IfcWall", "", true}, {"S2", "", "", true}, {"", "", "GW", true}, {"", "", "GW", true}}))
      << "classes, then the storey, then each product with a GlobalId (103 and 104 share GW)";
  // A product node puts its own GlobalId first and then its class and storey, whereas a group
  // lists its products last.
  const int product = tree.nodes[walls].children[0];
  EXPECT_EQ(tree.visibilityEntriesForNode(product, true),
            (std::vector<E>{{"", "", "GW", true}, {"", "IfcWall", "", true}, {"S2", "", "", true}}));
  EXPECT_EQ(tree.visibilityEntriesForNode(0, false), (std::vector<E>{{"S1", "", "", false}, {"S2", "", "", false}}));

  // Showing a group after a filter: the group's storey entry reveals every filtered product of
  // that storey (as the reducer specifies for a shown storey); other storeys stay filtered.
  records::PropertyFilterRule rule{"pset:Pset_Common", "IsExternal", 0, 0, "true"};
  auto visibility = core::reduceFilterVisibility({}, model, {core::SetPropertyFilterCommand{rule}});
  std::vector<core::UiCommand> batch;
  // Turns entries into commands by the key that is filled in. GlobalId is tested first, then
  // class, and what remains is a storey entry.
  for (const E& e : tree.visibilityEntriesForNode(find(tree, "S1::Walls"), true)) {
    if (!e.productKey.empty()) {
      batch.emplace_back(core::SetProductVisibilityCommand{e.productKey, e.visible});
    } else if (!e.ifcType.empty()) {
      batch.emplace_back(core::SetTypeVisibilityCommand{e.ifcType, e.visible});
    } else {
      batch.emplace_back(core::SetStoreyVisibilityCommand{e.storeyKey, e.visible});
    }
  }
  // The batch is applied on top of the filtered snapshot. 102, 105 and 106 come back through the
  // S1 entry, and 107 had passed the filter. 104 stays out although its value is "true": it shares
  // GlobalId GW with 103, which has no such property.
  visibility = core::reduceFilterVisibility(visibility, model, batch);
  EXPECT_EQ(core::visibleProductIds(model, visibility), (std::vector<int>{101, 102, 105, 106, 107}));
}

TEST(SpatialTreeModel, ProductListsAndSelectionSummaries) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  SpatialTreeModel tree = treeOf(model);
  const int s1 = find(tree, "S1"), walls = find(tree, "S1::Walls");
  tree.expandGroup(walls, model, {});
  std::vector<int> ids;
  // The ids come back ascending, not in the tree's group order, which would put bar 106 first. The
  // slab and bar groups are still closed here, so the list does not depend on product nodes.
  for (const auto& ref : core::productRefsUnderNode(tree, s1, model)) ids.push_back(ref.expressId);
  EXPECT_EQ(ids, (std::vector<int>{101, 102, 105, 106}));
  EXPECT_EQ(core::productRefsUnderNode(tree, walls, model).size(), 2u);
  EXPECT_EQ(core::productRefsUnderNode(tree, 0, model).size(), 7u);

  // Summaries are indexed like tree.nodes. With 101 and 102 selected, S1 has 2 of its 4 products,
  // so some but not all are selected, while its wall group is complete.
  const auto summaries = tree.nodeSelectionSummaries({101, 102});
  ASSERT_EQ(summaries.size(), tree.nodes.size());
  EXPECT_TRUE(summaries[walls].allSelected);
  EXPECT_EQ(summaries[s1].selectedCount, 2);
  EXPECT_EQ(summaries[s1].productCount, 4);
  EXPECT_TRUE(summaries[s1].anySelected);
  EXPECT_FALSE(summaries[s1].allSelected);
  EXPECT_EQ(summaries[0].productCount, 7);
  EXPECT_EQ(summaries[tree.nodes[walls].children[0]].selectedCount, 1);
  EXPECT_FALSE(summaries[find(tree, "S2")].anySelected);
}

// The panel keeps one tree per model: a new snapshot updates the states in place and closing the
// groups drops their product nodes. Both must leave what a tree built from scratch would hold.
TEST(SpatialTreeModel, InPlaceUpdatesMatchAFreshBuild) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  // The empty batch has to stay last: it returns the kept tree to everything visible, which the
  // comparison with a plain tree after collapseGroups() needs.
  const std::vector<std::vector<core::UiCommand>> batches = {
      {core::SetProductVisibilityCommand{"G101", false}},
      {core::SetStoreyVisibilityCommand{"S1", false}},
      {core::SetTypeVisibilityCommand{"IfcWall", false}, core::SetProductVisibilityCommand{"G105", false}},
      {},
  };
  // Child lists hold node indices, so comparing them also checks that both trees number their
  // nodes alike. Both must have the same groups open for that.
  const auto statesAndChildren = [](const SpatialTreeModel& tree) {
    std::vector<std::pair<int, std::vector<int>>> out;
    for (const core::SpatialTreeNode& node : tree.nodes) out.emplace_back(node.checkState, node.children);
    return out;
  };
  SpatialTreeModel kept = treeOf(model);
  kept.expandGroup(find(kept, "S1::Walls"), model, {});
  for (std::size_t i = 0; i < batches.size(); ++i) {
    SCOPED_TRACE(i);
    const auto visibility = core::reduceFilterVisibility({}, model, batches[i]);
    kept.applyVisibility(visibility);
    SpatialTreeModel fresh = treeOf(model, visibility);
    fresh.expandGroup(find(fresh, "S1::Walls"), model, {});
    EXPECT_EQ(statesAndChildren(kept), statesAndChildren(fresh));
    EXPECT_EQ(kept.visibleIds, fresh.visibleIds);
  }

  kept.collapseGroups();
  const SpatialTreeModel plain = treeOf(model);
  EXPECT_EQ(statesAndChildren(kept), statesAndChildren(plain));
  EXPECT_TRUE(kept.expandedGroups.empty());
  const int slabs = find(kept, "S1::Slabs");
  kept.expandGroup(slabs, model, {});
  ASSERT_EQ(kept.nodes[slabs].children.size(), 1u) << "a closed group opens again";
  EXPECT_EQ(kept.nodes[kept.nodes[slabs].children[0]].key, "product-105");
}

// A real model loaded headless through the whole pipeline: the tree's check states agree with
// the visible products after storey and product commands.
TEST(SpatialTreeModel, CheckStatesOnASampleModel) {
  STELVANE_REQUIRE_SAMPLES();
  const std::filesystem::path file = testsupport::samplesDir() / "ifc2x3-archicad24-walls.ifc";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "sample " << file << " not found";
  core::ApplicationCore app(nullptr, nullptr);
  const render::GpuUploadContext ctx{};
  ASSERT_TRUE(app.onGpuReady(ctx));
  // The submitted load is driven by calling prepareFrame until the core asks for no more frames.
  // Yielding lets other threads run between the polls.
  app.submit(core::OpenIfcCommand{file.string(), 2});
  (void)app.prepareFrame(ctx);
  while (app.needsAnotherFrame()) {
    (void)app.prepareFrame(ctx);
    std::this_thread::yield();
  }
  ASSERT_TRUE(app.loadProgress().error.empty()) << app.loadProgress().error;
  const ifc::LoadModelSnapshot model = app.loadModelSnapshot();
  ASSERT_FALSE(model.productsById.empty());
  ASSERT_FALSE(model.storeys.empty());

  SpatialTreeModel tree = treeOf(model, app.filterVisibilitySnapshot());
  EXPECT_EQ(tree.nodes[0].checkState, core::kChecked);
  int groupProducts = 0;
  // Storey and building nodes are left out of the sum, as they would count the same products
  // again. The total differs from the product table when a product is missing from the groups or
  // sits in two of them.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].kind == core::kNodeTypeGroup) groupProducts += static_cast<int>(core::productRefsUnderNode(tree, static_cast<int>(i), model).size());
  }
  EXPECT_EQ(groupProducts, static_cast<int>(model.productsById.size())) << "every drawn product sits in one group";

  // Hide the first storey's first product through the core; the tree built from the new facts
  // shows that product unchecked and its group, storey and the building partly checked.
  const int storey = tree.nodes[0].children.front();
  int group = -1;
  // The group needs two products: hiding the sole product of a group would make it unchecked
  // instead of partly checked. Without a break, the last fitting group is taken.
  for (int child : tree.nodes[storey].children) {
    if (core::productRefsUnderNode(tree, child, model).size() >= 2) group = child;
  }
  if (group < 0) GTEST_SKIP() << "first storey has no group with two products";
  const records::ProductRef target = core::productRefsUnderNode(tree, group, model).front();
  app.submit(core::SetProductVisibilityCommand{target.globalId, false});
  (void)app.prepareFrame(ctx);
  SpatialTreeModel after = treeOf(model, app.filterVisibilitySnapshot());
  // The index from the old tree is not carried over; the key finds the group in the new one. Its
  // product nodes are there to check once the group is expanded.
  const int groupAfter = find(after, tree.nodes[group].key);
  after.expandGroup(groupAfter, model, {});
  EXPECT_EQ(after.nodes[groupAfter].checkState, core::kPartlyChecked);
  EXPECT_EQ(after.nodes[find(after, tree.nodes[storey].key)].checkState, core::kPartlyChecked);
  EXPECT_EQ(after.nodes[0].checkState, core::kPartlyChecked);
  // The command hides by GlobalId, so a sibling with the target's GlobalId is expected to be
  // unchecked too; an express id would single out one product.
  for (int child : after.nodes[groupAfter].children) {
    EXPECT_EQ(after.nodes[child].checkState, after.nodes[child].globalId == target.globalId ? core::kUnchecked : core::kChecked);
  }
  EXPECT_EQ(app.committedFacts().revision, 3u);
}

} // namespace
