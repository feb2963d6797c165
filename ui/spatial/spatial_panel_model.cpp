#include "ui/spatial/spatial_panel_model.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/visibility/visibility_reducer.h"

namespace ui {
namespace {

bool hasContent(const ifc::LoadModelSnapshot& model) { return !model.storeys.empty() || !model.ifcTypes.empty(); }

bool sameProductHead(const ifc::ProductProperties& a, const ifc::ProductProperties& b) {
  return a.expressId == b.expressId && a.globalId == b.globalId && a.ifcType == b.ifcType &&
         a.storeyKey == b.storeyKey && a.name == b.name;
}

std::unordered_set<int> selectedIdsInModel(const SpatialPanelFacts& facts) {
  std::unordered_set<int> ids;
  if (!facts.model) return ids;
  for (const core::ProductRef& ref : facts.selection.products) {
    if (facts.model->productsById.contains(ref.expressId)) ids.insert(ref.expressId);
  }
  return ids;
}

bool sameFacts(const SpatialPanelFacts& a, const SpatialPanelFacts& b) {
  const bool modelsEqual = a.model == b.model || (a.model && b.model && sameModel(*a.model, *b.model));
  return modelsEqual && a.visibility == b.visibility && sameSelection(a.selection, b.selection);
}

} // namespace

bool sameModel(const ifc::LoadModelSnapshot& a, const ifc::LoadModelSnapshot& b) {
  if (a.storeys.size() != b.storeys.size()) return false;
  for (std::size_t i = 0; i < a.storeys.size(); ++i) {
    const ifc::StoreyEntry& x = a.storeys[i];
    const ifc::StoreyEntry& y = b.storeys[i];
    if (x.key != y.key || x.name != y.name || x.elevation != y.elevation) return false;
  }
  if (a.ifcTypes != b.ifcTypes || a.drawGroupKeys != b.drawGroupKeys || a.sourcePath != b.sourcePath) return false;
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

SpatialPanelModel::SpatialPanelModel(core::ClassToGroupFn classToGroupFn, core::GroupToClassesFn groupToClassesFn)
    : classToGroup(std::move(classToGroupFn)),
      groupToClasses(std::move(groupToClassesFn)),
      owner(std::make_shared<const SpatialPanelNodeHandle::Owner>()) {}

SpatialPanelNodeList SpatialPanelModel::sync(SpatialPanelFacts next) {
  const bool unchanged = facts.has_value() && sameFacts(*facts, next);
  if (unchanged && !rebuilding) return nodes;

  if (!next.model || !hasContent(*next.model)) {
    tree.reset();
    nodeIndexOfView.clear();
    selectionExpandedGroups.clear();
    ++generation;
    nodes = SpatialPanelNodeList{generation, {}};
    facts = std::move(next);
    rebuilding = false;
    return nodes;
  }

  const bool modelChanged =
      !facts.has_value() || (facts->model != next.model && (!facts->model || !sameModel(*facts->model, *next.model)));
  core::SpatialTreeModel built(*next.model, next.visibility, classToGroup, groupToClasses);
  if (!unchanged) {
    const std::unordered_set<int> nextIds = selectedIdsInModel(next);
    if (modelChanged || nextIds != selectedIdsInModel(*facts)) {
      selectionExpandedGroups.clear();
      // Only a small selection opens groups: a building or storey row selects every product
      // below it, and opening all their groups would make one row per product at once. The
      // group nodes do not depend on expansion, so the unexpanded tree serves the search.
      if (!nextIds.empty() && nextIds.size() <= kSelectionRevealLimit) expandGroupsOfSelection(next, built);
    }
  }
  expandOpenGroups(built, *next.model, next.visibility);
  tree = std::move(built);
  ++generation;
  facts = std::move(next);
  rebuilding = true;
  nodes = buildNodes(*facts);
  rebuilding = false;
  return nodes;
}

void SpatialPanelModel::expandGroupsOfSelection(const SpatialPanelFacts& selected, const core::SpatialTreeModel& plain) {
  for (const core::ProductRef& ref : selected.selection.products) {
    const auto found = selected.model->productsById.find(ref.expressId);
    if (found == selected.model->productsById.end()) continue;
    const ifc::ProductProperties& product = found->second;
    for (const core::SpatialTreeNode& node : plain.nodes) {
      if (node.kind != core::kNodeTypeGroup) continue;
      if (node.parent < 0 || static_cast<std::size_t>(node.parent) >= plain.nodes.size()) continue;
      if (plain.nodes[static_cast<std::size_t>(node.parent)].storeyKey != product.storeyKey) continue;
      if (std::find(node.ifcClasses.begin(), node.ifcClasses.end(), product.ifcType) == node.ifcClasses.end()) continue;
      selectionExpandedGroups.insert(node.key);
      break;
    }
  }
}

core::SpatialTreeModel SpatialPanelModel::buildTreeModel(const ifc::LoadModelSnapshot& model,
                                                         const core::FilterVisibilitySnapshot& visibility) const {
  core::SpatialTreeModel built(model, visibility, classToGroup, groupToClasses);
  expandOpenGroups(built, model, visibility);
  return built;
}

void SpatialPanelModel::expandOpenGroups(core::SpatialTreeModel& built, const ifc::LoadModelSnapshot& model,
                                         const core::FilterVisibilitySnapshot& visibility) const {
  std::set<std::string> open(userExpandedGroups.begin(), userExpandedGroups.end());
  open.insert(selectionExpandedGroups.begin(), selectionExpandedGroups.end());
  if (open.empty()) return;
  std::unordered_map<std::string, int> groupIndex;
  for (std::size_t i = built.nodes.size(); i-- > 0;) {
    if (built.nodes[i].kind == core::kNodeTypeGroup) groupIndex[built.nodes[i].key] = static_cast<int>(i);
  }
  for (const std::string& key : open) {
    const auto found = groupIndex.find(key);
    if (found != groupIndex.end()) built.expandGroup(found->second, model, visibility);
  }
}

void SpatialPanelModel::collectPreorder(int index, std::vector<int>& out) const {
  if (!tree || index < 0 || static_cast<std::size_t>(index) >= tree->nodes.size()) return;
  out.push_back(index);
  for (int child : tree->nodes[static_cast<std::size_t>(index)].children) collectPreorder(child, out);
}

SpatialPanelNodeList SpatialPanelModel::buildNodes(const SpatialPanelFacts& shown) {
  SpatialPanelNodeList list{generation, {}};
  nodeIndexOfView.clear();
  if (!tree) return list;

  const std::unordered_set<int> selectedIds = selectedIdsInModel(shown);
  std::optional<int> primaryId;
  const core::SelectionState& selection = shown.selection;
  if (selection.hasPrimary && selection.primaryIndex < selection.products.size()) {
    const int id = selection.products[static_cast<std::size_t>(selection.primaryIndex)].expressId;
    if (selectedIds.contains(id)) primaryId = id;
  }

  std::vector<int> order;
  order.reserve(tree->nodes.size());
  if (!tree->nodes.empty()) collectPreorder(0, order);

  // (storey key, class) pairs that hold at least one product: a group without loaded rows can
  // still be opened when one of its pairs is here.
  if (shown.model && pairsModel.lock() != shown.model) {
    productPairs.clear();
    for (const auto& [id, product] : shown.model->productsById)
      productPairs.insert(ifc::StringPair{product.storeyKey, product.ifcType});
    pairsModel = shown.model;
  }

  std::vector<std::optional<SpatialPanelNodeHandle>> handleOfNode(tree->nodes.size());
  list.views.reserve(order.size());
  nodeIndexOfView.reserve(order.size());
  for (int index : order) {
    const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(index)];
    SpatialPanelNodeView view;
    view.handle = SpatialPanelNodeHandle{owner, generation, nextHandleId++};
    handleOfNode[static_cast<std::size_t>(index)] = view.handle;
    view.kind = static_cast<SpatialNodeKind>(node.kind);
    view.key = node.key;
    view.label = node.label;
    view.checkState = node.checkState;
    view.ifcClasses = node.ifcClasses;
    const bool validParent = node.parent >= 0 && static_cast<std::size_t>(node.parent) < tree->nodes.size();
    if (validParent) view.parentHandle = handleOfNode[static_cast<std::size_t>(node.parent)];
    const bool hasChildren = !node.children.empty();
    if (node.kind == core::kNodeTypeGroup) {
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
    if (node.kind == core::kNodeProduct) {
      view.selected = selectedIds.contains(node.expressId);
      view.primary = primaryId.has_value() && *primaryId == node.expressId;
    }
    list.views.push_back(std::move(view));
    nodeIndexOfView.push_back(index);
  }
  return list;
}

std::optional<int> SpatialPanelModel::resolveHandle(const SpatialPanelNodeHandle& handle) const {
  if (rebuilding || !handle.owner || handle.generation == 0 || handle.id == 0 || handle.generation != generation)
    return std::nullopt;
  if (handle.owner != owner || nodes.views.empty()) return std::nullopt;
  // A rebuild issues consecutive ids in view order, so the id gives the position directly.
  const std::uint64_t first = nodes.views.front().handle.id;
  if (handle.id < first) return std::nullopt;
  const std::uint64_t at = handle.id - first;
  if (at >= nodes.views.size() || !(nodes.views[at].handle == handle) || at >= nodeIndexOfView.size())
    return std::nullopt;
  return nodeIndexOfView[at];
}

std::optional<std::vector<core::ProductRef>> SpatialPanelModel::collectProductRefs(
    const std::vector<SpatialPanelNodeHandle>& handles) const {
  if (!facts || !tree || !facts->model) return std::nullopt;
  std::vector<core::ProductRef> refs;
  std::unordered_set<int> seen;
  for (const SpatialPanelNodeHandle& handle : handles) {
    const std::optional<int> index = resolveHandle(handle);
    if (!index) return std::nullopt;
    for (core::ProductRef& ref : core::productRefsUnderNode(*tree, *index, *facts->model)) {
      if (seen.insert(ref.expressId).second) refs.push_back(std::move(ref));
    }
  }
  std::sort(refs.begin(), refs.end(),
            [](const core::ProductRef& a, const core::ProductRef& b) { return a.expressId < b.expressId; });
  return refs;
}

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

void SpatialPanelModel::predictVisibility(const std::vector<core::UiCommand>& commands) {
  if (!facts || !facts->model) return;
  facts->visibility = core::reduceFilterVisibility(facts->visibility, *facts->model, commands);
  tree = buildTreeModel(*facts->model, facts->visibility);
}

SpatialPanelUpdate SpatialPanelModel::currentUpdate() const { return SpatialPanelUpdate{nodes.generation, nodes.views, {}}; }

SpatialPanelUpdate SpatialPanelModel::rebuildUpdate() {
  ++generation;
  rebuilding = true;
  nodes = facts ? buildNodes(*facts) : SpatialPanelNodeList{generation, {}};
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
          return showAll();
        }
      },
      intent);
}

SpatialPanelUpdate SpatialPanelModel::onChecked(const SetChecked& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index) return currentUpdate();
  std::vector<core::UiCommand> commands = checkCommandsForSubtree(*index, intent.checked);
  if (commands.empty()) return currentUpdate();
  predictVisibility(commands);
  return withCommands(rebuildUpdate(), std::move(commands));
}

SpatialPanelUpdate SpatialPanelModel::onSelection(const SelectionChanged& intent) const {
  if (intent.handles.empty()) {
    if (facts && facts->model && hasContent(*facts->model))
      return withCommands(currentUpdate(), {core::SelectProductsCommand{{}, intent.toggle}});
    return currentUpdate();
  }
  std::optional<std::vector<core::ProductRef>> refs = collectProductRefs(intent.handles);
  if (!refs || refs->empty()) return currentUpdate();
  return withCommands(currentUpdate(), {core::SelectProductsCommand{std::move(*refs), intent.toggle}});
}

SpatialPanelUpdate SpatialPanelModel::frameNode(const DoubleClicked& intent) const {
  if (!resolveHandle(intent.handle)) return currentUpdate();
  std::optional<std::vector<core::ProductRef>> refs = collectProductRefs({intent.handle});
  if (!refs || refs->empty()) return currentUpdate();
  return withCommands(currentUpdate(), {core::FrameProductsCommand{std::move(*refs)}});
}

SpatialPanelUpdate SpatialPanelModel::expandGroup(const Expanded& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index || !facts || !tree || !facts->model) return currentUpdate();
  const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(*index)];
  if (node.kind != core::kNodeTypeGroup) return currentUpdate();
  const std::string key = node.key;
  if (userExpandedGroups.contains(key) || selectionExpandedGroups.contains(key)) return currentUpdate();
  const std::optional<std::vector<core::ProductRef>> refs = collectProductRefs({intent.handle});
  if (!refs || refs->empty()) return currentUpdate();
  userExpandedGroups.insert(key);
  tree = buildTreeModel(*facts->model, facts->visibility);
  return rebuildUpdate();
}

SpatialPanelUpdate SpatialPanelModel::collapseGroup(const Collapsed& intent) {
  const std::optional<int> index = resolveHandle(intent.handle);
  if (!index || !facts || !tree || !facts->model) return currentUpdate();
  const core::SpatialTreeNode& node = tree->nodes[static_cast<std::size_t>(*index)];
  if (node.kind != core::kNodeTypeGroup) return currentUpdate();
  const std::string key = node.key;
  const bool wasUser = userExpandedGroups.erase(key) > 0;
  const bool wasSelection = selectionExpandedGroups.erase(key) > 0;
  if (!wasUser && !wasSelection) return currentUpdate();
  tree = buildTreeModel(*facts->model, facts->visibility);
  return rebuildUpdate();
}

SpatialPanelUpdate SpatialPanelModel::isolateNodes(const std::vector<SpatialPanelNodeHandle>& handles) {
  if (!facts || !facts->model || handles.empty()) return currentUpdate();
  const std::optional<std::vector<core::ProductRef>> refs = collectProductRefs(handles);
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
  return withCommands(rebuildUpdate(), std::move(commands));
}

} // namespace ui
