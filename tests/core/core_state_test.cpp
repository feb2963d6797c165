// The core's value-level parts: committed facts, the visibility reducer and its lists, selection.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "core/facts/committed_facts.h"
#include "core/selection/selection.h"
#include "core/visibility/scene_visibility.h"
#include "core/visibility/visibility_reducer.h"
#include "core_test_support.h"

namespace {

using core::FilterVisibilitySnapshot;
using core::UiCommand;

// Emptying `value` alone makes this rule inactive, as the "rule without value" case shows, so a
// test that expects hits has to keep the value set.
records::PropertyFilterRule externalRule() {
  records::PropertyFilterRule rule;
  rule.group = "pset:Pset_Common";
  rule.property = "IsExternal";
  rule.valueKind = 0; // Boolean
  rule.op = 0;        // Equals
  rule.value = "true";
  return rule;
}

// Fills both things a commit needs, the revealed status and a model. Tests start from this and
// spoil one of the two to show that the other alone is not enough.
session::LoadOutcome revealedOutcome(std::unordered_set<std::string> hidden = {}) {
  session::LoadOutcome outcome;
  outcome.status = session::kOutcomeRevealed;
  outcome.model = std::make_shared<const ifc::LoadModelSnapshot>(coretest::makeModel());
  outcome.hiddenTypes = std::move(hidden);
  return outcome;
}

// Copies into an ordered set so results compare with the literal lists in the cases, whatever
// order the hash set iterates in.
std::set<int> asSet(const std::unordered_set<int>& ids) { return {ids.begin(), ids.end()}; }

// Follows the revision through one store: 0 at the start, 1 for the revealed load, 2 for a changed
// filter, 3 for the filter reset and 4 for the full reset. Calls that change nothing must leave
// the number alone.
TEST(CommittedFactsStore, RevisionFollowsEveryReplacementAndOnlyThose) {
  core::CommittedFactsStore store;
  core::CommittedFacts facts = store.committedFacts();
  EXPECT_EQ(facts.revision, 0u);
  // Both pointers are set before anything is committed, so readers can dereference them without a
  // null check. ASSERT stops the test here because the next lines do exactly that.
  ASSERT_TRUE(facts.model && facts.visibility);
  EXPECT_TRUE(facts.model->productsById.empty());
  EXPECT_EQ(*facts.visibility, FilterVisibilitySnapshot{});

  core::SceneVisibilityState sceneVisibility;
  (void)sceneVisibility.hiddenIds();
  // Has the right status but no model. It goes in through `publishLoadedModel`, so that entry
  // point is held to the same condition as `commitLoadOutcome`.
  session::LoadOutcome noModel;
  noModel.status = session::kOutcomeRevealed;
  // Each of these outcomes carries a complete model, so a refusal can only come from the status. A
  // failure is refused here because no new load has begun on this store.
  for (int status : {session::kOutcomeNothing, session::kOutcomeReset, session::kOutcomeFailed}) {
    session::LoadOutcome other = revealedOutcome();
    other.status = status;
    EXPECT_FALSE(store.commitLoadOutcome(sceneVisibility, std::move(other)));
  }
  store.publishLoadedModel(noModel);
  EXPECT_EQ(store.committedFacts().revision, 0u) << "only a revealed outcome with a model commits";

  EXPECT_TRUE(store.commitLoadOutcome(sceneVisibility, revealedOutcome({"IfcOpeningElement"})));
  facts = store.committedFacts();
  EXPECT_EQ(facts.revision, 1u);
  EXPECT_EQ(facts.model->productsById.size(), 7u);
  FilterVisibilitySnapshot expected;
  expected.hiddenIfcTypes = {"IfcOpeningElement"};
  EXPECT_EQ(*facts.visibility, expected);

  // Kept for two checks: an equal publish must leave this very pointer in place, and a later
  // change must go into a new snapshot rather than into the one it points to.
  const auto pointer = facts.visibility;
  store.publishFilterIfChanged(expected);
  EXPECT_EQ(store.committedFacts().revision, 1u);
  EXPECT_EQ(store.committedFacts().visibility, pointer) << "an equal snapshot keeps the pointer";
  // One additional storey key makes the snapshot differ from the committed one, which is enough
  // for a new revision.
  expected.hiddenStoreyKeys = {"S1"};
  store.publishFilterIfChanged(expected);
  EXPECT_EQ(store.committedFacts().revision, 2u);
  // Built afresh because `expected` has gained a storey key by now and no longer describes the
  // first snapshot.
  FilterVisibilitySnapshot original;
  original.hiddenIfcTypes = {"IfcOpeningElement"};
  EXPECT_EQ(*pointer, original) << "old snapshots stay intact";

  // Clears the hidden sets but not the model, and still counts as a replacement: the revision goes
  // from 2 to 3.
  store.resetFilter();
  facts = store.committedFacts();
  EXPECT_EQ(facts.revision, 3u);
  EXPECT_EQ(facts.model->productsById.size(), 7u) << "a new load keeps the previous model committed";
  EXPECT_EQ(*facts.visibility, FilterVisibilitySnapshot{});

  // Unlike `resetFilter`, this drops the model too. The facts still hold a valid, empty model, not
  // a null pointer.
  store.reset();
  facts = store.committedFacts();
  EXPECT_EQ(facts.revision, 4u);
  EXPECT_TRUE(facts.model->productsById.empty());
}

// A failed load empties the committed model only when a new load had begun, that is when the
// scene no longer draws the previous model; the empty model comes with a default visibility.
TEST(CommittedFactsStore, AFailedLoadAfterANewLoadBeganCommitsTheEmptyModel) {
  core::CommittedFactsStore store;
  core::SceneVisibilityState sceneVisibility;
  // A factory rather than one shared object, because every commit below consumes its own outcome.
  // No model is set, so the empty model committed later has to come from the store.
  const auto failed = [] {
    session::LoadOutcome outcome;
    outcome.status = session::kOutcomeFailed;
    return outcome;
  };
  ASSERT_TRUE(store.commitLoadOutcome(sceneVisibility, revealedOutcome({"IfcOpeningElement"})));
  // Baseline at revision 1. The checks below compare against it by number and by pointer.
  const core::CommittedFacts loaded = store.committedFacts();

  EXPECT_FALSE(store.commitLoadOutcome(sceneVisibility, failed()));
  EXPECT_EQ(store.committedFacts().revision, loaded.revision) << "no new load began: nothing changes";
  EXPECT_EQ(store.committedFacts().model, loaded.model);

  // This call is what tells the store that a new load has begun. Without it, the failure below
  // would be refused like the one above.
  store.resetFilter();
  // Read after `resetFilter`, so that a higher value later can only come from committing the
  // failure.
  const std::uint64_t generation = sceneVisibility.generation();
  EXPECT_TRUE(store.commitLoadOutcome(sceneVisibility, failed()));
  const core::CommittedFacts emptied = store.committedFacts();
  // Traced through: the revealed load gives 1, `resetFilter` gives 2 and the failed load gives 3,
  // which is the baseline plus 2.
  EXPECT_EQ(emptied.revision, loaded.revision + 2) << "one for the new load, one for its failure";
  EXPECT_TRUE(emptied.model->productsById.empty());
  EXPECT_TRUE(emptied.model->storeys.empty() && emptied.model->ifcTypes.empty());
  EXPECT_TRUE(emptied.model->sourcePath.empty());
  EXPECT_EQ(*emptied.visibility, FilterVisibilitySnapshot{});
  EXPECT_GT(sceneVisibility.generation(), generation) << "the scene visibility follows the new facts";

  // The first failure ended the wait for the new load, so a second one finds nothing begun and
  // leaves the revision as it is.
  EXPECT_FALSE(store.commitLoadOutcome(sceneVisibility, failed())) << "reported once";
  EXPECT_EQ(store.committedFacts().revision, emptied.revision);

  // A revealed load ends the new load's wait as well: a later failure finds no load begun.
  store.resetFilter();
  ASSERT_TRUE(store.commitLoadOutcome(sceneVisibility, revealedOutcome()));
  EXPECT_FALSE(store.commitLoadOutcome(sceneVisibility, failed()));
  EXPECT_EQ(store.committedFacts().model->productsById.size(), 7u);
}

// `publishFilterIfChanged` depends on this equality to recognise an unchanged snapshot, so
// insertion order must not count while a difference in the rule alone must.
TEST(FilterVisibilitySnapshot, EqualityComparesSetsAndTheRule) {
  FilterVisibilitySnapshot a, b;
  a.hiddenProductKeys = {"x", "y"};
  b.hiddenProductKeys = {"y", "x"};
  EXPECT_EQ(a, b);
  b.propertyFilter.op = 1;
  EXPECT_NE(a, b);
  // `a` is moved from last, after its final comparison; its contents must not be relied on below
  // this line.
  FilterVisibilitySnapshot moved(std::move(a));
  EXPECT_EQ(moved.hiddenProductKeys.size(), 2u);
}

// One fold: `batch` is applied to `previous` in a single call. `hiddenProducts` holds GlobalIds
// hidden by command, while `filterHidden` holds express ids hit by the rule; the reducer keeps the
// two apart.
struct ReduceCase {
  const char* name;
  FilterVisibilitySnapshot previous;
  std::vector<UiCommand> batch;
  std::set<std::string> hiddenProducts;
  std::set<int> filterHidden;
  bool ruleActive;
};

TEST(ReduceFilterVisibility, BatchesFoldAsTheirOrderSays) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  const records::PropertyFilterRule rule = externalRule();
  // Rule "IsExternal = true" keeps 101, 104 and 107; products sharing "GW" go together.
  FilterVisibilitySnapshot filtered = core::reduceFilterVisibility({}, model, {core::SetPropertyFilterCommand{rule}});
  ASSERT_EQ(asSet(filtered.filterHiddenIds), (std::set<int>{102, 103, 104, 105, 106}))
      << "104 passes but shares GW with 103, which fails: both are hidden";

  // Differs from the working rule only in its missing value, so the inactive result in the case
  // below is due to that alone.
  records::PropertyFilterRule emptyValue = rule;
  emptyValue.value.clear();
  // Show commands take hits away from a rule set earlier: from 102 to 106, showing IfcWall removes
  // 102, 103 and 104, but with S2 shown in the same batch only the walls of S2, 103 and 104, come
  // back. A rule set in the same batch as a show command keeps its full hits, so 102 stays hidden
  // there. Hide commands leave the hits as they are.
  const std::vector<ReduceCase> cases = {
      {"camera and display only", filtered, {core::OrbitDragCommand{1, 2}, core::ShowEdgesCommand{false}}, {}, {102, 103, 104, 105, 106}, true},
      {"empty batch", filtered, {}, {}, {102, 103, 104, 105, 106}, true},
      {"rule without value", {}, {core::SetPropertyFilterCommand{emptyValue}}, {}, {}, false},
      {"set then clear", {}, {core::SetPropertyFilterCommand{rule}, core::ClearPropertyFilterCommand{}}, {}, {}, false},
      {"clear then set", {}, {core::ClearPropertyFilterCommand{}, core::SetPropertyFilterCommand{rule}}, {}, {102, 103, 104, 105, 106}, true},
      {"show product reveals it", filtered, {core::SetProductVisibilityCommand{"G102", true}}, {}, {103, 104, 105, 106}, true},
      {"set rule and show product", {}, {core::SetPropertyFilterCommand{rule}, core::SetProductVisibilityCommand{"G102", true}},
       {}, {102, 103, 104, 105, 106}, true},
      {"show type scoped to storey", filtered,
       {core::SetTypeVisibilityCommand{"IfcWall", true}, core::SetStoreyVisibilityCommand{"S2", true}}, {}, {102, 105, 106}, true},
      {"show type everywhere", filtered, {core::SetTypeVisibilityCommand{"IfcWall", true}}, {}, {105, 106}, true},
      {"show storey", filtered, {core::SetStoreyVisibilityCommand{"S1", true}}, {}, {103, 104}, true},
      {"hiding leaves hits", filtered, {core::SetProductVisibilityCommand{"G101", false}, core::SetTypeVisibilityCommand{"IfcSlab", false}},
       {"G101"}, {102, 103, 104, 105, 106}, true},
      {"last command per key wins", {},
       {core::SetProductVisibilityCommand{"GW", false}, core::SetProductVisibilityCommand{"GW", true},
        core::SetProductVisibilityCommand{"G105", true}, core::SetProductVisibilityCommand{"G105", false}},
       {"G105"}, {}, false},
  };
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case folds from its own `previous`, so the cases do not depend on each other or on
    // their order.
    const FilterVisibilitySnapshot next = core::reduceFilterVisibility(c.previous, model, c.batch);
    EXPECT_EQ(std::set<std::string>(next.hiddenProductKeys.begin(), next.hiddenProductKeys.end()), c.hiddenProducts);
    EXPECT_EQ(asSet(next.filterHiddenIds), c.filterHidden);
    EXPECT_EQ(records::isPropertyFilterActive(next.propertyFilter), c.ruleActive);
  }
  // Snapshot equality includes the rule, so matching a default snapshot means that the rule itself
  // is not retained either, not merely that it hits nothing.
  EXPECT_EQ(core::reduceFilterVisibility({}, ifc::LoadModelSnapshot{}, {core::SetPropertyFilterCommand{rule}}),
            FilterVisibilitySnapshot{})
      << "a filter on a model without storeys or types is not effective";
}

TEST(ReduceFilterVisibility, ProductWithoutGlobalIdIsNeverFiltered) {
  std::vector<coretest::ProductSpec> products = coretest::defaultProducts();
  products.push_back({108, "", "IfcWall", "S1", ""});
  const ifc::LoadModelSnapshot model = coretest::makeModel(products);
  const FilterVisibilitySnapshot next =
      core::reduceFilterVisibility({}, model, {core::SetPropertyFilterCommand{externalRule()}});
  EXPECT_FALSE(next.filterHiddenIds.contains(108));
  // The control: 106 fails the rule, so finding it among the hits shows that the rule did take
  // effect on this model and that 108 was spared for another reason.
  EXPECT_TRUE(next.filterHiddenIds.contains(106));
}

TEST(IsolateAndShowAll, ReducedListsShowExactlyTheTargets) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  // The rule hides 106, the very product isolated next, so isolating has to remove the filter as
  // well or the target would stay invisible.
  FilterVisibilitySnapshot start = core::reduceFilterVisibility({}, model, {core::SetPropertyFilterCommand{externalRule()}});

  const auto isolated =
      core::reduceFilterVisibility(start, model, core::buildIsolateCommands(model, {records::ProductRef{106, "G106", "x"}}));
  // 107 is a reinforcing bar too, so hiding the other classes alone could not leave 106 on its
  // own; the storey or product keys have to exclude it.
  EXPECT_EQ(core::visibleProductIds(model, isolated), (std::vector<int>{106}));
  EXPECT_FALSE(records::isPropertyFilterActive(isolated.propertyFilter)) << "isolate clears the filter";
  EXPECT_EQ(isolated.hiddenStoreyKeys, (std::unordered_set<std::string>{"S2"}));
  EXPECT_EQ(isolated.hiddenIfcTypes, (std::unordered_set<std::string>{"IfcWall", "IfcSlab"}));

  // The target matches no product, so nothing is spared: both storeys, the three classes and the
  // six GlobalIds get hidden. Six and not seven, because 103 and 104 share "GW".
  const auto none = core::reduceFilterVisibility({}, model, core::buildIsolateCommands(model, {records::ProductRef{1, "nope", ""}}));
  EXPECT_TRUE(core::visibleProductIds(model, none).empty());
  EXPECT_EQ(none.hiddenStoreyKeys.size(), 2u);
  EXPECT_EQ(none.hiddenIfcTypes.size(), 3u);
  EXPECT_EQ(none.hiddenProductKeys.size(), 6u) << "every distinct GlobalId";

  // Starts from the state with everything hidden, so a key missed by the show-all list would
  // remain and break the equality.
  const auto all = core::reduceFilterVisibility(none, model, core::buildShowAllCommands(model));
  EXPECT_EQ(all, FilterVisibilitySnapshot{});
  // The order of the list is fixed too: the filter is cleared first, then come storeys, and
  // classes are at the end.
  const std::vector<UiCommand> showAll = core::buildShowAllCommands(model);
  EXPECT_TRUE(std::holds_alternative<core::ClearPropertyFilterCommand>(showAll.front()));
  EXPECT_TRUE(std::holds_alternative<core::SetStoreyVisibilityCommand>(showAll[1]));
  EXPECT_TRUE(std::holds_alternative<core::SetTypeVisibilityCommand>(showAll.back()));
}

TEST(StoreySelector, RowsAndCommands) {
  ifc::LoadModelSnapshot model = coretest::makeModel();
  // A third storey separates "the only one visible" from "visible": with S1 and S3 hidden, S2
  // counts as isolated. With none hidden, or with all three hidden, no row does.
  model.storeys.push_back({"S3", "", 6.0});
  struct Case {
    std::unordered_set<std::string> hidden;
    std::vector<bool> isolated;
  };
  for (const Case& c : std::vector<Case>{{{}, {false, false, false}},
                                         {{"S1", "S3"}, {false, true, false}},
                                         {{"S1", "S2", "S3"}, {false, false, false}}}) {
    FilterVisibilitySnapshot visibility;
    visibility.hiddenStoreyKeys = c.hidden;
    const core::StoreySelectorRows rows = core::storeyVisibilityEntries(model, visibility);
    ASSERT_EQ(rows.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows.rows[i].isolated, c.isolated[i]) << i;
    EXPECT_EQ(rows.rows[2].label, "S3") << "an unnamed storey shows its key";
  }
  // Gives one command per storey in the order of the model's list, the hiding ones included, so
  // index 1 is S2.
  const auto isolate = core::isolateStoreyVisibility(model.storeys, "S2");
  ASSERT_EQ(isolate.size(), 3u);
  EXPECT_FALSE(isolate[0].visible);
  EXPECT_TRUE(isolate[1].visible);
  // The reducer takes a list of `UiCommand` variants, so the storey commands are converted one by
  // one by the range constructor.
  std::vector<UiCommand> batch(isolate.begin(), isolate.end());
  const auto reduced = core::reduceFilterVisibility({}, model, batch);
  // Round trip: the commands, once reduced, must produce the state that the selector itself
  // reports as isolated.
  EXPECT_TRUE(core::storeyVisibilityEntries(model, reduced).rows[1].isolated);
  for (const auto& c : core::showAllStoreysVisibility(model.storeys)) EXPECT_TRUE(c.visible);
}

// Checks which reason wins when several could apply. Source problems are reported before
// visibility, and with bars requested an empty result is reported as missing bars even if no
// product at all is visible.
TEST(PrepareExportRequest, ReasonsInOrder) {
  const ifc::LoadModelSnapshot model = coretest::makeModel();
  FilterVisibilitySnapshot noBars;
  noBars.hiddenIfcTypes = {"IfcReinforcingBar"};
  FilterVisibilitySnapshot nothing;
  nothing.hiddenStoreyKeys = {"S1", "S2"};
  struct Case {
    const char* name;
    ifc::LoadModelSnapshot model;
    FilterVisibilitySnapshot visibility;
    // `rebar` limits the export to reinforcing bars, here 106 and 107. `exists` is handed in by
    // the caller, so the plan can be tested without a file on disk.
    bool rebar, exists;
    int reason;
    std::vector<int> ids;
  };
  const std::vector<Case> cases = {
      {"no source path", ifc::LoadModelSnapshot{}, {}, false, true, core::kExportPlanNoModel, {}},
      {"source missing", model, {}, false, false, core::kExportPlanSourceMissing, {}},
      {"all visible", model, {}, false, true, core::kExportPlanOk, {101, 102, 103, 104, 105, 106, 107}},
      {"bars", model, {}, true, true, core::kExportPlanOk, {106, 107}},
      {"no visible bars", model, noBars, true, true, core::kExportPlanNoVisibleRebars, {}},
      {"nothing visible, bars", model, nothing, true, true, core::kExportPlanNoVisibleRebars, {}},
      {"nothing visible", model, nothing, false, true, core::kExportPlanNoVisibleProducts, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::ExportPlan plan = core::prepareExportRequest(c.model, c.visibility, c.rebar, c.exists);
    EXPECT_EQ(plan.ok, c.reason == core::kExportPlanOk);
    EXPECT_EQ(plan.reason, c.reason);
    // A refused plan carries neither ids nor a path, so leftovers of a failed request cannot be
    // exported by mistake.
    EXPECT_EQ(plan.expressIds, c.ids);
    EXPECT_EQ(plan.sourcePath, plan.ok ? c.model.sourcePath : std::string());
  }
}

// A controller over its own list, with an empty scene (so pruning drops nothing it can't see:
// tests that prune add the products to the scene themselves).
struct SelectionFixture {
  // `list` and `mutex` have to stay above `controller`: members are constructed in declaration
  // order and the controller is built from these two. Tests read `list` directly to see what the
  // controller wrote.
  core::SelectionList list;
  std::mutex mutex;
  core::SelectionController controller{list, mutex};
  render::RenderScene scene;
  core::SceneVisibilityState sceneVisibility;
  std::optional<mesh::Vec3> centre;

  // Puts products 10 to 40 into one IfcWall object on storey S1, so hiding that class or storey
  // affects them together. Id 99 is left out on purpose and stands for a product the scene does
  // not know.
  SelectionFixture() {
    const std::size_t o = scene.addObject("S1", "IfcWall", 0, mesh::Aabb{0, 0, 0, 4, 4, 4});
    render::SceneIdIndex index;
    for (int id : {10, 20, 30, 40}) {
      scene.objects[o].products[id] = records::ProductRef{id, "G" + std::to_string(id), "IfcWall"};
      index.addObjectEntry(id, o);
    }
    // The index is moved into the scene, so its entries have to be complete before this call.
    scene.setIdIndex(std::move(index));
    // A non-zero origin makes local and world coordinates differ: a click at (1, 2, 3) must give
    // the pivot (101, 2, 3), and a forgotten offset shows up.
    scene.setOrigin({100, 0, 0});
  }
  // Sends one select command as a batch, which also runs the drop of hidden products. Calling it
  // with no ids and `toggle` set therefore leaves the selection alone and only prunes against
  // `visibility`.
  void select(std::vector<int> ids, bool toggle, FilterVisibilitySnapshot visibility = {}) {
    core::SelectProductsCommand command{{}, toggle};
    for (int id : ids) command.products.push_back(records::ProductRef{id, "G" + std::to_string(id), "IfcWall"});
    controller.applySelectCommands({command}, sceneVisibility, visibility, scene, centre);
  }
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& e : list.entries) out.push_back(e.expressId);
    return out;
  }
};

TEST(Selection, ReplaceToggleAndPrimary) {
  SelectionFixture f;
  f.select({30, 10, 20}, false);
  // Replacing sorts by id, and the primary is the first entry after sorting, 10, not the first one
  // passed in.
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(f.list.primaryIndex, 0);

  f.controller.selectByPick(core::ClickPickResult{records::ProductRef{20, "G20", "IfcWall"}, {1, 1, 1}, true, true}, f.scene, f.centre);
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 30})) << "toggling a selected product removes it";
  // 20 goes back between 10 and 30, so the product just picked becomes primary at index 1 rather
  // than at the end.
  f.controller.selectByPick(core::ClickPickResult{records::ProductRef{20, "G20", "IfcWall"}, {1, 2, 3}, true, true}, f.scene, f.centre);
  EXPECT_EQ(f.list.primaryIndex, 1);
  ASSERT_TRUE(f.centre);
  EXPECT_EQ(*f.centre, (mesh::Vec3{101, 2, 3})) << "the pivot moves to the click, in world coordinates";

  f.select({10}, true); // toggle a non-primary entry below the primary
  EXPECT_EQ(f.ids(), (std::vector<int>{20, 30}));
  // The primary index must move along when an entry below it goes: 20 was at index 1 and is at
  // index 0 once 10 has left. An index left at 1 would point to 30.
  EXPECT_EQ(f.controller.selectionState().products[f.list.primaryIndex].expressId, 20);

  f.select({20}, true); // toggle the primary out
  EXPECT_EQ(f.ids(), (std::vector<int>{30}));
  EXPECT_EQ(f.list.primaryIndex, 0);

  // The last two flags are the Ctrl state and whether the click hit something. A miss clears the
  // selection only without Ctrl.
  f.controller.selectByPick(core::ClickPickResult{{}, {}, true, false}, f.scene, f.centre);
  EXPECT_EQ(f.ids(), (std::vector<int>{30})) << "a Ctrl-click on the background changes nothing";
  f.controller.selectByPick(core::ClickPickResult{{}, {}, false, false}, f.scene, f.centre);
  EXPECT_TRUE(f.ids().empty());
  // With nothing selected the index still reads 0, so callers have to check `hasPrimary` before
  // they use it.
  const core::SelectionState empty = f.controller.selectionState();
  EXPECT_TRUE(empty.products.empty());
  EXPECT_EQ(empty.primaryIndex, 0u);
  EXPECT_FALSE(empty.hasPrimary);

  f.select({10}, false);
  f.select({}, true);
  EXPECT_EQ(f.ids(), (std::vector<int>{10})) << "an empty toggle list changes nothing";
  f.select({}, false);
  EXPECT_TRUE(f.ids().empty()) << "an empty replace list clears";
}

TEST(Selection, PruningDropsHiddenProductsAndMovesThePivot) {
  SelectionFixture f;
  f.controller.selectByPick(core::ClickPickResult{records::ProductRef{20, "G20", "IfcWall"}, {1, 1, 1}, false, true}, f.scene, f.centre);
  FilterVisibilitySnapshot hideClicked;
  hideClicked.hiddenProductKeys = {"G20"};
  // Prunes the only entry. No primary is left to move the pivot to, so the clicked point is kept.
  f.select({}, true, hideClicked);
  EXPECT_TRUE(f.ids().empty());
  EXPECT_EQ(*f.centre, (mesh::Vec3{101, 1, 1})) << "the pivot stays where the click put it";

  f.select({10, 20, 99}, false);
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 20, 99})) << "only hidden products are dropped, not unknown ones";
  EXPECT_EQ(*f.centre, (mesh::Vec3{101, 1, 1})) << "nothing dropped: pivot untouched";
  FilterVisibilitySnapshot hide10;
  hide10.hiddenProductKeys = {"G10"};
  // Drops the primary, 10, and 20 takes over at index 0. Its box runs from 0 to 4, so the centre
  // is (2, 2, 2), and the origin (100, 0, 0) makes that (102, 2, 2).
  f.select({}, true, hide10);
  EXPECT_EQ(f.ids(), (std::vector<int>{20, 99}));
  EXPECT_EQ(f.list.primaryIndex, 0);
  EXPECT_EQ(*f.centre, (mesh::Vec3{102, 2, 2})) << "the new primary's box centre, world coordinates";
}

// Pruning used to move every entry out of the list and, when it dropped none, keep the emptied
// ones: the selection lost its GlobalIds and classes after each batch.
TEST(Selection, EntriesKeepTheirGlobalIdAndClassThroughPruning) {
  SelectionFixture f;
  // Listed in id order, while the selection below is passed as 20, 10; the whole records are
  // compared, not just the ids.
  const std::vector<records::ProductRef> both{{10, "G10", "IfcWall"}, {20, "G20", "IfcWall"}};
  f.select({20, 10}, false);
  EXPECT_EQ(f.controller.selectionState().products, both) << "nothing dropped";
  FilterVisibilitySnapshot hide10;
  hide10.hiddenProductKeys = {"G10"};
  f.select({}, true, hide10);
  EXPECT_EQ(f.controller.selectionState().products, (std::vector<records::ProductRef>{both[1]})) << "one dropped";
}

TEST(Selection, PruningFollowsEveryKindOfHiding) {
  struct Case {
    const char* name;
    FilterVisibilitySnapshot visibility;
    std::vector<int> kept;
  };
  // Takes a pointer to a member, so each case sets exactly one kind of hiding and leaves the
  // others at their defaults.
  const auto with = [](auto field, auto values) {
    FilterVisibilitySnapshot v;
    v.*field = values;
    return v;
  };
  using V = FilterVisibilitySnapshot;
  // 99 has no object in the scene, so hiding a class or storey cannot reach it, but the filter's
  // id list names it directly and does drop it. Id 0 does not survive in any case.
  const std::vector<Case> cases = {
      {"nothing hidden: only id 0 goes", {}, {10, 20, 99}},
      {"the object's class", with(&V::hiddenIfcTypes, std::unordered_set<std::string>{"IfcWall"}), {99}},
      {"the object's storey", with(&V::hiddenStoreyKeys, std::unordered_set<std::string>{"S1"}), {99}},
      {"another class", with(&V::hiddenIfcTypes, std::unordered_set<std::string>{"IfcSlab"}), {10, 20, 99}},
      {"a GlobalId", with(&V::hiddenProductKeys, std::unordered_set<std::string>{"G10"}), {20, 99}},
      {"a filtered id", with(&V::filterHiddenIds, std::unordered_set<int>{20, 99}), {10, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f;
    f.select({0, 10, 20, 99}, false, c.visibility);
    EXPECT_EQ(f.ids(), c.kept);
  }
}

// The drop after a batch walks the whole selection; it runs again only when the batch selects
// something, the list changed since (a pick, a load), or the scene visibility was marked dirty.
// Without a mark, a visibility handed in unannounced is not looked at.
TEST(Selection, DropRunsOnlyWhenTheListOrTheSceneVisibilityChanged) {
  SelectionFixture f;
  // This select already runs a drop with nothing hidden, so the list counts as checked when the
  // hover batch arrives.
  f.select({10, 20}, false);
  FilterVisibilitySnapshot hide10;
  hide10.hiddenProductKeys = {"G10"};
  // A batch without a select command, so it gives no reason of its own to walk the selection.
  const std::vector<core::UiCommand> hover{core::HoverCommand{1, 1}};
  f.controller.applySelectCommands(hover, f.sceneVisibility, hide10, f.scene, f.centre);
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 20})) << "nothing changed since the last drop";
  f.sceneVisibility.markDirty();
  f.controller.applySelectCommands(hover, f.sceneVisibility, hide10, f.scene, f.centre);
  EXPECT_EQ(f.ids(), (std::vector<int>{20}));

  f.controller.selectByPick(core::ClickPickResult{records::ProductRef{10, "G10", "IfcWall"}, {1, 1, 1}, true, true}, f.scene,
                            f.centre);
  // A pick does not prune by itself: 10 is back although `hide10` still hides it, until the next
  // batch notices that the list has changed.
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 20}));
  f.controller.applySelectCommands(hover, f.sceneVisibility, hide10, f.scene, f.centre);
  EXPECT_EQ(f.ids(), (std::vector<int>{20})) << "the pick changed the list";

  // This call passes the default visibility, which hides nothing, so 10 stays until the next line
  // hands in `hide10`.
  f.select({10}, true); // toggled back in: the drop does not wait for a mark
  EXPECT_EQ(f.ids(), (std::vector<int>{10, 20}));
  f.select({}, true, hide10);
  EXPECT_EQ(f.ids(), (std::vector<int>{20})) << "a batch with a select command drops";
}

TEST(Selection, ReplacingOrdersByIdAndKeepsEqualIdsInListOrder) {
  SelectionFixture f;
  // Two different records share id 30, so the result shows whether the sort is stable: 10 moves to
  // the front, and "first" stays ahead of "second". Neither duplicate is merged away.
  const std::vector<records::ProductRef> refs{{30, "first", "IfcWall"}, {10, "G10", "IfcWall"}, {30, "second", "IfcWall"}};
  f.controller.applySelectCommands({core::SelectProductsCommand{refs, false}}, f.sceneVisibility, {}, f.scene, f.centre);
  EXPECT_EQ(f.controller.selectionState().products, (std::vector<records::ProductRef>{refs[1], refs[0], refs[2]}));
  EXPECT_EQ(f.list.primaryIndex, 0);
}

} // namespace
