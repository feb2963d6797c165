/*
 * Turns the committed model, visibility and selection into the flat list of rows of the spatial
 * panel, and the user's actions on those rows into core commands. sync compares new facts with the
 * held ones and does only the work that the difference needs; apply handles one intent and returns
 * the rows together with the commands to send. Both work on the same tree, held facts and sets of
 * open groups. A rebuild of the rows raises the generation first, so handles from older rows no
 * longer resolve.
 */
#include "ui/spatial/spatial_panel_model.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/visibility/visibility_reducer.h"

namespace ui {
namespace {

bool hasContent(const ifc::LoadModelSnapshot& model) { return !model.storeys.empty() || !model.ifcTypes.empty(); }

// Property and quantity sets are not compared, so a model that differs only in them counts as the
// same and keeps its tree and rows.
bool sameProductHead(const records::ProductProperties& a, const records::ProductProperties& b) {
  return a.expressId == b.expressId && a.globalId == b.globalId && a.ifcType == b.ifcType &&
         a.storeyKey == b.storeyKey && a.name == b.name;
}

// The distinct ids of `selection` that are among `modelIds` (ascending), ascending. A linear
// merge: the selection comes in express-id order, and no set is built per click.
std::vector<int> selectedIdsIn(const core::SelectionState& selection, const std::vector<int>& modelIds) {
  std::vector<int> ids;
  ids.reserve(selection.products.size());
  for (const records::ProductRef& ref : selection.products) ids.push_back(ref.expressId);
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // unique drops only neighbouring duplicates, so it needs the sorted order. A selection of 7, 3,
  // 7, 9 becomes 3, 7, 9, and against the model ids 3, 5, 7 the result is 3, 7.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<int> held;
  held.reserve(std::min(ids.size(), modelIds.size()));
  std::set_intersection(ids.begin(), ids.end(), modelIds.begin(), modelIds.end(), std::back_inserter(held));
  return held;
}

bool sameFacts(const SpatialPanelFacts& a, const SpatialPanelFacts& b) {
  // Equal pointers, two null ones included, settle the question without walking the products.
  const bool modelsEqual = a.model == b.model || (a.model && b.model && sameModel(*a.model, *b.model));
  return modelsEqual && a.visibility == b.visibility && sameSelection(a.selection, b.selection);
}

} // namespace

bool sameModel(const ifc::LoadModelSnapshot& a, const ifc::LoadModelSnapshot& b) {
  if (a.storeys.size() != b.storeys.size()) return false;
  for (std::size_t i = 0; i < a.storeys.size(); ++i) {
    const records::StoreyEntry& x = a.storeys[i];
    const records::StoreyEntry& y = b.storeys[i];
    if (x.key != y.key || x.name != y.name || x.elevation != y.elevation) return false;
  }
  if (a.ifcTypes != b.ifcTypes || a.drawGroupKeys != b.drawGroupKeys || a.sourcePath != b.sourcePath) return false;
  // With equal sizes, finding each id of a in b proves that both hold the same ids, so b needs no
  // walk of its own.
  if (a.productsById.size() != b.productsById.size()) return false;
  for (const auto& [id, product] : a.productsById) {
    const auto found = b.productsById.find(id);
    if (found == b.productsById.end() || !sameProductHead(product, found->second)) return false;
  }
  return true;
}

bool sameSelection(const core::SelectionState& a, const core::SelectionState& b) {
  return a.primaryIndex == b.primaryIndex && a.hasPrimary == b.hasPrimary && a.products == b.products;
}

// The owner object has no other use than its address, which marks the handles of this model. A
// handle shares its ownership, so the address cannot be reused while such a handle exists.
SpatialPanelModel::SpatialPanelModel(core::ClassToGroupFn classToGroupFn, core::GroupToClassesFn groupToClassesFn)
    : classToGroup(std::move(classToGroupFn)),
      groupToClasses(std::move(groupToClassesFn)),
      owner(std::make_shared<const SpatialPanelNodeHandle::Owner>()) {}

// The work comes in three sizes: a changed model builds a new tree, changed visibility or open
// groups rebuild the rows, and a changed selection alone re-marks the existing rows, whose handles
// stay valid.
SpatialPanelNodeList SpatialPanelModel::sync(SpatialPanelFacts next) {
  const bool unchanged = facts.has_value() && sameFacts(*facts, next);
  if (unchanged && !rebuilding) return nodes;

  if (!next.model || !hasContent(*next.model)) {
    // What stems from the selection is dropped with the tree, but userExpandedGroups is kept, so
    // groups the user opened are open again when a model with the same group keys arrives.
    tree.reset();
    nodeIndexOfView.clear();
    selectionExpandedGroups.clear();
    selectedIds.clear();
    requestedIds.reset();
    ++generation;
    nodes = SpatialPanelNodeList{generation, {}, 0};
    facts = std::move(next);
    rebuilding = false;
    return nodes;
  }

  // Without a tree there is nothing to update, so the first model and one that follows an empty
  // state count as changed. The pointer test spares the walk through sameModel when the snapshot
  // is the same object.
  const bool modelChanged = !tree || !facts.has_value() ||
                            (facts->model != next.model && (!facts->model || !sameModel(*facts->model, *next.model)));
  // A new tree already takes the new visibility, so this matters only for a kept tree;
  // modelChanged being false also guarantees that facts holds a value.
  const bool visibilityChanged = !modelChanged && facts->visibility != next.visibility;
  if (modelChanged) {
    tree.emplace(*next.model, next.visibility, classToGroup, groupToClasses);
  } else if (visibilityChanged) {
    tree->applyVisibility(next.visibility);
  }
  // The root's productIds stand for all products of the tree, so a selected product that the tree
  // does not hold drops out here. Both lists must be ascending for the merge.
  std::vector<int> nextIds = selectedIdsIn(next.selection, tree->nodes.front().productIds);
  bool openChanged = false;
  if (modelChanged || nextIds != selectedIds) {
    // The request has to be weighed before it is dropped on the next line, and after the tree has
    // taken the new visibility, because hiddenRequestedIds reads the visible ids from it.
    const std::vector<int> hiddenRequested = modelChanged ? std::vector<int>{} : hiddenRequestedIds(nextIds);
    requestedIds.reset();
    const std::unordered_set<std::string> before = std::move(selectionExpandedGroups);
    // A moved-from set has no specified content, so it is cleared before it is filled again.
    selectionExpandedGroups.clear();
    // Only a small selection opens groups: a building or storey row selects every product
    // below it, and opening all their groups would make one row per product at once.
    if (!nextIds.empty() && nextIds.size() <= kSelectionRevealLimit) expandGroupsOfSelection(next, *tree);
    // The panel chose products that the core did not select since they are hidden: the groups
    // that show their rows stay as they were.
    if (!hiddenRequested.empty()) {
      for (const core::SpatialTreeNode& node : tree->nodes) {
        if (node.kind != core::kNodeTypeGroup || !before.contains(node.key)) continue;
        const auto holds = [&](int id) { return std::binary_search(node.productIds.begin(), node.productIds.end(), id); };
        if (std::any_of(hiddenRequested.begin(), hiddenRequested.end(), holds)) selectionExpandedGroups.insert(node.key);
      }
    }
    // The rows change only when a group opens or closes: one the selection opens or closes and
    // the user has not opened.
    const auto opensOrCloses = [&](const std::string& key, const std::unordered_set<std::string>& other) {
      return !other.contains(key) && !userExpandedGroups.contains(key);
    };
    // If the selection held A and B open before and holds B and C now, and the user has opened A
    // as well, A stays open and only C changes the rows.
    for (const std::string& key : before) openChanged = openChanged || opensOrCloses(key, selectionExpandedGroups);
    for (const std::string& key : selectionExpandedGroups) openChanged = openChanged || opensOrCloses(key, before);
  }
  // reopenGroups, markSelection and buildNodes read the members, so the new facts and ids must be
  // in place before any of them runs.
  facts = std::move(next);
  selectedIds = std::move(nextIds);
  if (modelChanged || openChanged) reopenGroups();
  // The existing views are marked in place and keep generation and handles; the revision alone
  // tells that the marks may differ. A primary product that moves within the same selected set
  // ends up here too.
  if (!modelChanged && !openChanged && !visibilityChanged) {
    markSelection(nodes.views);
    ++nodes.selectionRevision;
    return nodes;
  }
  ++generation;
  // During the build, nodeIndexOfView no longer matches the old views, so resolveHandle refuses
  // handles while this flag is set.
  rebuilding = true;
  nodes = buildNodes(*facts);
  rebuilding = false;
  return nodes;
}

// Only records the keys; reopenGroups does the opening. A closed group has no rows for its
// products, so the group is found through the model instead: a selected IfcDoor on storey S opens
// the first group whose parent has the storey key S and whose classes list IfcDoor.
void SpatialPanelModel::expandGroupsOfSelection(const SpatialPanelFacts& selected, const core::SpatialTreeModel& built) {
  for (const records::ProductRef& ref : selected.selection.products) {
    const auto found = selected.model->productsById.find(ref.expressId);
    if (found == selected.model->productsById.end()) continue;
    const records::ProductProperties& product = found->second;
    for (const core::SpatialTreeNode& node : built.nodes) {
      if (node.kind != core::kNodeTypeGroup) continue;
      if (node.parent < 0 || static_cast<std::size_t>(node.parent) >= built.nodes.size()) continue;
      if (built.nodes[static_cast<std::size_t>(node.parent)].storeyKey != product.storeyKey) continue;
      if (std::find(node.ifcClasses.begin(), node.ifcClasses.end(), product.ifcType) == node.ifcClasses.end()) continue;
      selectionExpandedGroups.insert(node.key);
      break;
    }
  }
}

// Returns the products that the panel asked for and the core left out because they are hidden.
// After a request for 4, 5, 6 and the answer 4, 5, the result is 6 if 6 is not visible. If 6 is
// visible, or the answer holds an id that was not requested, hiding does not explain the
// difference and the result is empty.
std::vector<int> SpatialPanelModel::hiddenRequestedIds(const std::vector<int>& answer) const {
  // A request too large to open groups keeps none open either.
  if (!requestedIds || !tree || requestedIds->size() > kSelectionRevealLimit ||
      !std::includes(requestedIds->begin(), requestedIds->end(), answer.begin(), answer.end()))
    return {};
  std::vector<int> missing;
  std::set_difference(requestedIds->begin(), requestedIds->end(), answer.begin(), answer.end(),
                      std::back_inserter(missing));
  const std::vector<int>& visible = tree->visibleIds;
  const auto shown = [&](int id) { return std::binary_search(visible.begin(), visible.end(), id); };
  if (std::any_of(missing.begin(), missing.end(), shown)) return {};
  return missing;
}

// Closes all groups and opens the union of both sets afresh, so a key removed from both closes its
// group. The ordered set drops duplicates and makes the order of opening independent of hashing.
void SpatialPanelModel::reopenGroups() {
  tree->collapseGroups();
  std::set<std::string> open(userExpandedGroups.begin(), userExpandedGroups.end());
  open.insert(selectionExpandedGroups.begin(), selectionExpandedGroups.end());
  if (open.empty()) return;
  // Groups sharing a key (storeys may share one) open the first of them.
  std::unordered_map<std::string, int> groupIndex;
  // Walking backwards lets the lowest index overwrite the others: of equal keys at 3 and 8, 3
  // remains. The unsigned index is tested before it is decremented, so the body sees the last node
  // down to 0.
  for (std::size_t i = tree->nodes.size(); i-- > 0;) {
    if (tree->nodes[i].kind == core::kNodeTypeGroup) groupIndex[tree->nodes[i].key] = static_cast<int>(i);
  }
  // The indexes were gathered before the first group opens, so expandGroup must leave those of the
  // other groups unchanged.
  for (const std::string& key : open) {
    const auto found = groupIndex.find(key);
    if (found != groupIndex.end()) tree->expandGroup(found->second, *facts->model, facts->visibility);
  }
}

std::optional<int> SpatialPanelModel::primarySelectedId() const {
  if (!facts) return std::nullopt;
  const core::SelectionState& selection = facts->selection;
  if (!selection.hasPrimary || selection.primaryIndex >= selection.products.size()) return std::nullopt;
  const int id = selection.products[static_cast<std::size_t>(selection.primaryIndex)].expressId;
  // A primary product that the tree does not hold is missing from selectedIds and gives no primary
  // row.
  if (!std::binary_search(selectedIds.begin(), selectedIds.end(), id)) return std::nullopt;
  return id;
}

// The views and nodeIndexOfView run in parallel, one entry per row. buildNodes passes a list that
// is not yet stored in nodes, so the views come as an argument while the ids come from the
// members.
void SpatialPanelModel::markSelection(std::vector<SpatialPanelNodeView>& views) const {
  if (!tree) return;
  const std::optional<int> primaryId = primarySelectedId();
  for (std::size_t at = 0; at < views.size() && at < nodeIndexOfView.size(); ++at) {
    SpatialPanelNodeView& view = views[at];
    if (view.kind != SpatialNodeKind::Product) continue;
    const int id = tree->nodes[static_cast<std::size_t>(nodeIndexOfView[at])].expressId;
    view.selected = std::binary_search(selectedIds.begin(), selectedIds.end(), id);
    view.primary = primaryId.has_value() && *primaryId == id;
  }
}

void SpatialPanelModel::collectPreorder(int index, std::vector<int>& out) const {
  if (!tree || index < 0 || static_cast<std::size_t>(index) >= tree->nodes.size()) return;
  out.push_back(index);
  for (int child : tree->nodes[static_cast<std::size_t>(index)].children) collectPreorder(child, out);
}

// The caller raises the generation first, because each handle made here is stamped with it.
// Refills nodeIndexOfView along with the views, so the result must replace nodes.
SpatialPanelNodeList SpatialPanelModel::buildNodes(const SpatialPanelFacts& shown) {
  SpatialPanelNodeList list{generation, {}, 0};
  nodeIndexOfView.clear();
  if (!tree) return list;

  std::vector<int> order;
  order.reserve(tree->nodes.size());
  if (!tree->nodes.empty()) collectPreorder(0, order);

  // (storey key, class) pairs that hold at least one product: a group without loaded rows can
  // still be opened when one of its pairs is here.
  if (shown.model && pairsModel.lock() != shown.model) {
    productPairs.clear();
    for (const auto& [id, product] : shown.model->productsById)
      productPairs.insert(ifc::StringPair{product.storeyKey, product.ifcType});
    // The cache holds its model weakly and so does not keep an old snapshot alive; once that is
    // gone, lock gives null and the pairs are gathered anew.
    pairsModel = shown.model;
  }

  std::vector<std::optional<SpatialPanelNodeHandle>> handleOfNode(tree->nodes.size());
  list.views.reserve(order.size());
  nodeIndexOfView.reserve(order.size());
  for (int index : order) {
    const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(index)];
    SpatialPanelNodeView view;
    // Ids run on across rebuilds instead of starting over, and resolveHandle needs them without
    // gaps within one rebuild.
    view.handle = SpatialPanelNodeHandle{owner, generation, nextHandleId++};
    handleOfNode[static_cast<std::size_t>(index)] = view.handle;
    // The cast requires that both enums use the same numbers for the same kinds.
    view.kind = static_cast<SpatialNodeKind>(node.kind);
    view.key = node.key;
    view.label = node.label;
    view.checkState = node.checkState;
    view.ifcClasses = node.ifcClasses;
    const bool validParent = node.parent >= 0 && static_cast<std::size_t>(node.parent) < tree->nodes.size();
    // Preorder visits a parent before its children, so the parent's handle has already been made.
    if (validParent) view.parentHandle = handleOfNode[static_cast<std::size_t>(node.parent)];
    const bool hasChildren = !node.children.empty();
    if (node.kind == core::kNodeTypeGroup) {
      // A closed group may have products without having child nodes; it then ends up with
      // childrenLoaded false and expandable true.
      view.childrenLoaded = hasChildren;
      view.expandable = hasChildren;
      if (!hasChildren) {
        const std::string storeyKey = validParent ? tree->nodes[static_cast<std::size_t>(node.parent)].storeyKey : "";
        for (const std::string& ifcClass : node.ifcClasses) {
          if (productPairs.contains(ifc::StringPair{storeyKey, ifcClass})) {
            view.expandable = true;
            break;
          }
        }
      }
    } else {
      view.expandable = hasChildren;
    }
    list.views.push_back(std::move(view));
    nodeIndexOfView.push_back(index);
  }
  markSelection(list.views);
  return list;
}

// Gives the tree index of a row, or nothing for a handle from before the last rebuild, from
// another model object, or used during a rebuild. The index holds only until groups open or close,
// so callers must use it before that.
std::optional<int> SpatialPanelModel::resolveHandle(const SpatialPanelNodeHandle& handle) const {
  if (rebuilding || !handle.owner || handle.generation == 0 || handle.id == 0 || handle.generation != generation)
    return std::nullopt;
  if (handle.owner != owner || nodes.views.empty()) return std::nullopt;
  // A rebuild issues consecutive ids in view order, so the id gives the position directly.
  const std::uint64_t first = nodes.views.front().handle.id;
  if (handle.id < first) return std::nullopt;
  // With 41 as the first id, the handle 44 is the view at position 3.
  const std::uint64_t at = handle.id - first;
  if (at >= nodes.views.size() || !(nodes.views[at].handle == handle) || at >= nodeIndexOfView.size())
    return std::nullopt;
  return nodeIndexOfView[at];
}

std::optional<std::vector<records::ProductRef>> SpatialPanelModel::collectProductRefs(
    const std::vector<SpatialPanelNodeHandle>& handles) const {
  if (!facts || !tree || !facts->model) return std::nullopt;
  // Each node keeps its products' ids, ascending: one row needs no merge, several a sorted union.
  std::vector<int> ids;
  for (const SpatialPanelNodeHandle& handle : handles) {
    const std::optional<int> index = resolveHandle(handle);
    // One stale handle voids the whole request, so a command never covers just a part of the
    // chosen rows.
    if (!index) return std::nullopt;
    const std::vector<int>& below = tree->nodes[static_cast<std::size_t>(*index)].productIds;
    ids.insert(ids.end(), below.begin(), below.end());
  }
  if (handles.size() > 1) {
    // Rows may overlap: a storey holding 2 and 5 together with the row of product 5 gives 2, 5, 5,
    // which becomes 2, 5.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return tree->productRefs(ids);
}

bool SpatialPanelModel::selectionCovers(const SpatialPanelNodeHandle& handle) const {
  const std::optional<int> index = resolveHandle(handle);
  if (!index || !tree) return false;
  const std::vector<int>& below = tree->nodes[static_cast<std::size_t>(*index)].productIds;
  // includes is true for an empty range, so without the first test a row without products would
  // count as covered.
  return !below.empty() && std::includes(selectedIds.begin(), selectedIds.end(), below.begin(), below.end());
}

// Each entry gives at most one command, for the first filled field in the order product, type,
// storey. A product entry therefore stays one even if its type or storey is filled in too.
std::vector<core::UiCommand> SpatialPanelModel::checkCommandsForSubtree(int index, bool checked) const {
  std::vector<core::UiCommand> commands;
  if (!tree) return commands;
  for (const core::SpatialVisibilityEntry& entry : tree->visibilityEntriesForNode(index, checked)) {
    if (!entry.productKey.empty()) {
      commands.emplace_back(core::SetProductVisibilityCommand{entry.productKey, entry.visible});
    } else if (!entry.ifcType.empty()) {
      commands.emplace_back(core::SetTypeVisibilityCommand{entry.ifcType, entry.visible});
    } else if (!entry.storeyKey.empty()) {
      commands.emplace_back(core::SetStoreyVisibilityCommand{entry.storeyKey, entry.visible});
    }
  }
  return commands;
}

// The held facts change along with the tree, so when the core later publishes this very
// visibility, sync finds no difference in it. The check states in nodes are still the old ones
// afterwards, so callers go on to rebuildUpdate.
void SpatialPanelModel::predictVisibility(const std::vector<core::UiCommand>& commands) {
  if (!facts || !facts->model) return;
  facts->visibility = core::reduceFilterVisibility(facts->visibility, *facts->model, commands);
  if (tree) tree->applyVisibility(facts->visibility);
}

SpatialPanelUpdate SpatialPanelModel::currentUpdate() const { return SpatialPanelUpdate{nodes.generation, nodes.views, {}}; }

// Issues a new generation even if the rows come out alike, so the caller must replace its rows,
// and the handles in them, by the returned ones.
SpatialPanelUpdate SpatialPanelModel::rebuildUpdate() {
  ++generation;
  rebuilding = true;
  nodes = facts ? buildNodes(*facts) : SpatialPanelNodeList{generation, {}, 0};
  rebuilding = false;
  return currentUpdate();
}

SpatialPanelUpdate SpatialPanelModel::withCommands(SpatialPanelUpdate update,
                                                   std::vector<core::UiCommand> commands) const {
  update.commands = std::move(commands);
  return update;
}

SpatialPanelUpdate SpatialPanelModel::apply(const SpatialPanelIntent& intent) {
  return std::visit(
      [this](const auto& event) -> SpatialPanelUpdate {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, SetChecked>) {
          return onChecked(event);
        } else if constexpr (std::is_same_v<T, SelectionChanged>) {
          return onSelection(event);
        } else if constexpr (std::is_same_v<T, DoubleClicked>) {
          return frameNode(event);
        } else if constexpr (std::is_same_v<T, Expanded>) {
          return expandGroup(event);
        } else if constexpr (std::is_same_v<T, Collapsed>) {
          return collapseGroup(event);
        } else if constexpr (std::is_same_v<T, IsolateNode>) {
          return isolateNodes({event.handle});
        } else if constexpr (std::is_same_v<T, IsolateNodes>) {
          return isolateNodes(event.handles);
        } else {
          // Takes every intent type not named above, so a new type needs its own branch before
          // this one.
          return showAll();
        }
      },
      intent);
}

SpatialPanelUpdate SpatialPanelModel::onChecked(const SetChecked& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index) return currentUpdate();
  // The commands are derived from the tree as the user saw it, before the prediction changes its
  // check states.
  std::vector<core::UiCommand> commands = checkCommandsForSubtree(*index, intent.checked);
  if (commands.empty()) return currentUpdate();
  predictVisibility(commands);
  return withCommands(rebuildUpdate(), std::move(commands));
}

// The selection is not predicted: the returned rows keep their marks until sync brings the core's
// answer. requestedIds remembers what was asked so that sync can compare the two.
SpatialPanelUpdate SpatialPanelModel::onSelection(const SelectionChanged& intent) {
  if (intent.handles.empty()) {
    if (facts && facts->model && hasContent(*facts->model)) {
      // Toggling nothing leaves the selection as it is, while a plain choice of nothing clears it.
      requestedIds = intent.toggle ? selectedIds : std::vector<int>{};
      return withCommands(currentUpdate(), {core::SelectProductsCommand{{}, intent.toggle}});
    }
    return currentUpdate();
  }
  std::optional<std::vector<records::ProductRef>> refs = collectProductRefs(intent.handles);
  if (!refs || refs->empty()) return currentUpdate();
  // What the command asks for: the rows' products, or for a toggle the selection with each of
  // them toggled; the references come in ascending id.
  std::vector<int> chosen;
  chosen.reserve(refs->size());
  for (const records::ProductRef& ref : *refs) chosen.push_back(ref.expressId);
  if (intent.toggle) {
    std::vector<int> toggled;
    // With 2 and 5 selected, toggling 5 and 9 gives 2 and 9. Both inputs must be ascending.
    std::set_symmetric_difference(selectedIds.begin(), selectedIds.end(), chosen.begin(), chosen.end(),
                                  std::back_inserter(toggled));
    chosen = std::move(toggled);
  }
  requestedIds = std::move(chosen);
  return withCommands(currentUpdate(), {core::SelectProductsCommand{std::move(*refs), intent.toggle}});
}

SpatialPanelUpdate SpatialPanelModel::frameNode(const DoubleClicked& intent) const {
  if (!resolveHandle(intent.handle)) return currentUpdate();
  std::optional<std::vector<records::ProductRef>> refs = collectProductRefs({intent.handle});
  if (!refs || refs->empty()) return currentUpdate();
  return withCommands(currentUpdate(), {core::FrameProductsCommand{std::move(*refs)}});
}

SpatialPanelUpdate SpatialPanelModel::expandGroup(const Expanded& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index || !facts || !tree || !facts->model) return currentUpdate();
  const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(*index)];
  if (node.kind != core::kNodeTypeGroup) return currentUpdate();
  const std::string key = node.key;
  // A group held open by the selection is not noted as the user's, so it may close when the
  // selection moves on. The rows and their handles stay as they are.
  if (userExpandedGroups.contains(key) || selectionExpandedGroups.contains(key)) return currentUpdate();
  if (node.productIds.empty()) return currentUpdate();
  userExpandedGroups.insert(key);
  reopenGroups();
  return rebuildUpdate();
}

SpatialPanelUpdate SpatialPanelModel::collapseGroup(const Collapsed& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index || !facts || !tree || !facts->model) return currentUpdate();
  const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(*index)];
  if (node.kind != core::kNodeTypeGroup) return currentUpdate();
  const std::string key = node.key;
  // reopenGroups opens the union of both sets, so the key has to leave both or the group would
  // open again at once.
  const bool wasUser = userExpandedGroups.erase(key) > 0;
  const bool wasSelection = selectionExpandedGroups.erase(key) > 0;
  if (!wasUser && !wasSelection) return currentUpdate();
  reopenGroups();
  return rebuildUpdate();
}

SpatialPanelUpdate SpatialPanelModel::isolateNodes(const std::vector<SpatialPanelNodeHandle>& handles) {
  if (!facts || !facts->model || handles.empty()) return currentUpdate();
  // The products of all the rows are isolated together, not row after row, so the commands
  // describe one common result.
  const std::optional<std::vector<records::ProductRef>> refs = collectProductRefs(handles);
  if (!refs || refs->empty()) return currentUpdate();
  std::vector<core::UiCommand> commands = core::buildIsolateCommands(*facts->model, *refs);
  if (commands.empty()) return currentUpdate();
  predictVisibility(commands);
  return withCommands(rebuildUpdate(), std::move(commands));
}

SpatialPanelUpdate SpatialPanelModel::showAll() {
  if (!facts || !facts->model || !hasContent(*facts->model)) return currentUpdate();
  std::vector<core::UiCommand> commands = core::buildShowAllCommands(*facts->model);
  predictVisibility(commands);
  // Rebuilds the rows even if there was no command to predict, unlike onChecked and isolateNodes.
  return withCommands(rebuildUpdate(), std::move(commands));
}

} // namespace ui
