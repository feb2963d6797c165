/*
 * Turns a loaded model and a visibility snapshot into a flat vector of nodes that refer to each
 * other by index, and answers clicks and selection queries from it. The constructor sorts the
 * products, groups their ids by storey and class, lays out the building, storey and group nodes,
 * and ends in applyVisibility, which fills visibleIds and derives the check states bottom up.
 * Expanding a group appends product nodes behind the constructor's nodes, and collapsing cuts them
 * off again. The product heads and id lists stay ascending, because the binary searches and
 * forward walks depend on it.
 */
#include "core/tree/spatial_tree_model.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/visibility/scene_visibility.h"

namespace core {
namespace {

// The children rule: no children or none unchecked and none partly: checked; all unchecked:
// unchecked; anything else: partly checked.
int childrenRule(const std::vector<SpatialTreeNode>& nodes, const std::vector<int>& children) {
  // A storey without drawn classes has no children and so shows as checked, unless its own key is
  // hidden.
  if (children.empty()) return kChecked;
  bool anyChecked = false, anyUnchecked = false;
  for (int child : children) {
    const int state = nodes[static_cast<std::size_t>(child)].checkState;
    // One partly checked child settles the answer, so the two flags only have to record fully
    // checked and unchecked children.
    if (state == kPartlyChecked) return kPartlyChecked;
    (state == kUnchecked ? anyUnchecked : anyChecked) = true;
  }
  if (!anyUnchecked) return kChecked;
  return anyChecked ? kPartlyChecked : kUnchecked;
}

// Calls `visit` with the head of each of `ids` (ascending) that `products` (ascending) holds; one
// forward walk over both.
template <typename Visit>
void forEachHead(const std::vector<SpatialProductHead>& products, const std::vector<int>& ids, Visit visit) {
  auto at = products.begin();
  for (int id : ids) {
    // The search resumes where the last one stopped, so an id smaller than its predecessor would
    // be missed. With heads 3, 7, 9 and ids 7, 8, the first search stops at 7 and visits it; the
    // second stops at 9 and visits nothing.
    at = std::lower_bound(at, products.end(), id, [](const SpatialProductHead& h, int value) { return h.expressId < value; });
    if (at == products.end()) return;
    if (at->expressId == id) visit(*at);
  }
}

} // namespace

SpatialTreeModel::SpatialTreeModel(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility,
                                   ClassToGroupFn classToGroupFn, GroupToClassesFn groupToClassesFn)
    : classToGroup(std::move(classToGroupFn)), groupToClasses(std::move(groupToClassesFn)) {
  // Leaves the node list empty and baseNodeCount at 0, a state that applyVisibility and the index
  // checks accept.
  if (model.storeys.empty() && model.ifcTypes.empty()) return;
  products.reserve(model.productsById.size());
  for (const auto& [id, product] : model.productsById)
    products.push_back(SpatialProductHead{id, product.globalId, product.ifcType, product.storeyKey});
  std::sort(products.begin(), products.end(),
            [](const SpatialProductHead& a, const SpatialProductHead& b) { return a.expressId < b.expressId; });
  std::vector<int> allIds;
  allIds.reserve(products.size());
  // Walking the sorted heads makes each id list ascending without a sort of its own.
  for (const SpatialProductHead& product : products) {
    std::vector<int>& ids = idsByStoreyClass[ifc::StringPair{product.storeyKey, product.ifcType}];
    // An empty id list means this pair of storey and class is met for the first time, so the class
    // is recorded once however many products share it. The test has to come before the id is
    // added.
    if (ids.empty()) classesByStorey[product.storeyKey].push_back(product.ifcType);
    ids.push_back(product.expressId);
    allIds.push_back(product.expressId);
  }

  // The building must be node 0: storeys name 0 as their parent and applyVisibility writes the
  // building's state there. It takes every product id, including those whose storey key matches no
  // listed storey.
  nodes.push_back(SpatialTreeNode{{}, "Building", kNodeBuilding, -1, {}, kChecked, {}, {}, 0, {}, std::move(allIds)});

  // The sets drop repeated pairs, so the classes of a group are distinct.
  std::unordered_map<std::string, std::set<std::string>> drawnClasses;
  for (const ifc::StringPair& key : model.drawGroupKeys) drawnClasses[key.first].insert(key.second);

  for (const records::StoreyEntry& storey : model.storeys) {
    const int storeyIndex = static_cast<int>(nodes.size());
    SpatialTreeNode storeyNode;
    storeyNode.key = storey.key;
    storeyNode.label = storey.name.empty() ? storey.key : storey.name;
    storeyNode.kind = kNodeStorey;
    storeyNode.parent = 0;
    storeyNode.storeyKey = storey.key;
    // These ids cover all classes of the storey, drawn or not, so a storey can hold more products
    // than its groups together.
    if (const auto found = classesByStorey.find(storey.key); found != classesByStorey.end())
      storeyNode.productIds = productIdsOf(storey.key, found->second);
    // The storey is stored before its groups so that storeyIndex is valid as their parent. Later
    // pushes may reallocate the vector, which is why the storey is reached by index and not
    // through a kept reference.
    nodes.push_back(std::move(storeyNode));
    nodes[0].children.push_back(storeyIndex);

    std::map<std::string, std::vector<std::string>> groups; // by label, byte order
    if (const auto found = drawnClasses.find(storey.key); found != drawnClasses.end()) {
      for (const std::string& ifcClass : found->second) groups[classToGroup(ifcClass)].push_back(ifcClass);
    }
    for (auto& [label, classes] : groups) {
      SpatialTreeNode group;
      group.key = storey.key + "::" + label;
      group.label = label;
      group.kind = kNodeTypeGroup;
      group.parent = storeyIndex;
      // The ids have to be looked up before the next line moves the classes into the node.
      group.productIds = productIdsOf(storey.key, classes);
      group.ifcClasses = std::move(classes);
      // The current size is the index the group gets from the push that follows, so these two
      // lines cannot be swapped.
      nodes[static_cast<std::size_t>(storeyIndex)].children.push_back(static_cast<int>(nodes.size()));
      nodes.push_back(std::move(group));
    }
  }
  baseNodeCount = nodes.size();
  applyVisibility(visibility);
}

void SpatialTreeModel::applyVisibility(const FilterVisibilitySnapshot& visibility) {
  // The list is refilled from the sorted heads, which keeps it ascending for the binary search in
  // isVisibleId. It must be complete before any group or product state is computed.
  visibleIds.clear();
  if (nodes.empty()) return;
  for (const SpatialProductHead& product : products) {
    if (isProductVisible(product.storeyKey, product.ifcType, product.globalId, product.expressId, visibility))
      visibleIds.push_back(product.expressId);
  }
  // Groups and products first: a storey's state follows its groups, the building's its storeys.
  for (SpatialTreeNode& node : nodes) {
    if (node.kind == kNodeTypeGroup) node.checkState = groupCheckState(node, visibility);
    if (node.kind == kNodeProduct) node.checkState = isVisibleId(node.expressId) ? kChecked : kUnchecked;
  }
  for (SpatialTreeNode& node : nodes) {
    if (node.kind != kNodeStorey) continue;
    // A hidden storey is unchecked without asking its groups, so one with no groups also shows as
    // unchecked.
    node.checkState =
        visibility.hiddenStoreyKeys.contains(node.storeyKey) ? kUnchecked : childrenRule(nodes, node.children);
  }
  nodes[0].checkState = childrenRule(nodes, nodes[0].children);
}

int SpatialTreeModel::groupCheckState(const SpatialTreeNode& group, const FilterVisibilitySnapshot& visibility) const {
  if (visibility.hiddenStoreyKeys.contains(groupStoreyKey(group))) return kUnchecked;
  const std::vector<int>& ids = group.productIds;
  // A drawn group without products is judged by its classes instead. With two classes and one of
  // them hidden, the count is 1, neither 0 nor 2, so the group is partly checked.
  if (ids.empty()) {
    std::size_t hidden = 0;
    for (const std::string& c : group.ifcClasses) hidden += visibility.hiddenIfcTypes.contains(c) ? 1 : 0;
    return hidden == 0 ? kChecked : hidden == group.ifcClasses.size() ? kUnchecked : kPartlyChecked;
  }
  // Counting visible products takes in hidden classes, products hidden one by one and the property
  // filter together: 3 visible out of 5 gives partly checked.
  std::size_t visibleCount = 0;
  for (int id : ids) visibleCount += isVisibleId(id) ? 1 : 0;
  return visibleCount == ids.size() ? kChecked : visibleCount == 0 ? kUnchecked : kPartlyChecked;
}

std::vector<int> SpatialTreeModel::productIdsOf(const std::string& storeyKey,
                                                const std::vector<std::string>& classes) const {
  std::vector<int> ids;
  for (const std::string& ifcClass : classes) {
    const auto found = idsByStoreyClass.find(ifc::StringPair{storeyKey, ifcClass});
    if (found != idsByStoreyClass.end()) ids.insert(ids.end(), found->second.begin(), found->second.end());
  }
  // Two classes of one group listed twice would repeat ids; the table's classes are distinct.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool SpatialTreeModel::isVisibleId(int expressId) const {
  return std::binary_search(visibleIds.begin(), visibleIds.end(), expressId);
}

std::string SpatialTreeModel::groupStoreyKey(const SpatialTreeNode& group) const {
  if (!validIndex(group.parent)) return {};
  return nodes[static_cast<std::size_t>(group.parent)].storeyKey;
}

void SpatialTreeModel::expandGroup(int index, const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot&) {
  if (!validIndex(index) || nodes[static_cast<std::size_t>(index)].kind != kNodeTypeGroup) return;
  // The set remembers open groups; without this check a second expansion would append the same
  // products again.
  if (!expandedGroups.insert(index).second) return;
  // A copy, because the reserve below may move the nodes and leave a reference into them dangling.
  const std::vector<int> ids = nodes[static_cast<std::size_t>(index)].productIds;
  nodes.reserve(nodes.size() + ids.size());
  for (int id : ids) {
    const auto found = model.productsById.find(id);
    if (found == model.productsById.end()) continue;
    const records::ProductProperties& product = found->second;
    SpatialTreeNode node;
    node.key = "product-" + std::to_string(id);
    node.label = product.name.empty() ? product.ifcType + " #" + std::to_string(id) : product.name;
    node.kind = kNodeProduct;
    node.parent = index;
    node.checkState = isVisibleId(id) ? kChecked : kUnchecked;
    node.expressId = id;
    node.globalId = product.globalId;
    node.productIds = {id};
    nodes[static_cast<std::size_t>(index)].children.push_back(static_cast<int>(nodes.size()));
    nodes.push_back(std::move(node));
  }
}

void SpatialTreeModel::collapseGroups() {
  // Product nodes sit only past baseNodeCount, so cutting the tail removes them all while storey
  // and group indices stay valid.
  nodes.resize(baseNodeCount);
  // The child lists of opened groups must be emptied too, or they would point past the end of the
  // shortened vector.
  for (int index : expandedGroups) nodes[static_cast<std::size_t>(index)].children.clear();
  expandedGroups.clear();
}

std::vector<SpatialVisibilityEntry> SpatialTreeModel::visibilityEntriesForNode(int index, bool visible) const {
  std::vector<SpatialVisibilityEntry> out;
  if (!validIndex(index)) return out;
  collectSubtreeRows(index, visible, out);
  if (visible) collectNodeRows(index, out);
  return out;
}

void SpatialTreeModel::collectSubtreeRows(int index, bool visible, std::vector<SpatialVisibilityEntry>& out) const {
  const SpatialTreeNode& node = nodes[static_cast<std::size_t>(index)];
  switch (node.kind) {
    case kNodeBuilding:
      for (int child : node.children) collectSubtreeRows(child, visible, out);
      break;
    case kNodeStorey:
      // For hiding, the storey row alone is enough, since isStoreyTypeVisible fails on the storey
      // key. Class rows carry no storey key and would hide those classes in other storeys as well.
      out.push_back(SpatialVisibilityEntry{node.storeyKey, {}, {}, visible});
      if (visible) {
        for (int child : node.children) collectSubtreeRows(child, true, out);
      }
      break;
    case kNodeTypeGroup: {
      if (!validIndex(node.parent) || nodes[static_cast<std::size_t>(node.parent)].kind != kNodeStorey) break;
      for (const std::string& ifcClass : node.ifcClasses) out.push_back(SpatialVisibilityEntry{{}, ifcClass, {}, visible});
      // Lets a group be shown while its storey is hidden. When called for a whole storey it
      // repeats the storey's row: groups of one and two classes give 1 + 2 + 3 = 6 rows.
      if (visible) out.push_back(SpatialVisibilityEntry{groupStoreyKey(node), {}, {}, true});
      break;
    }
    case kNodeProduct: out.push_back(SpatialVisibilityEntry{{}, {}, node.globalId, visible}); break;
    default: break;
  }
}

void SpatialTreeModel::collectNodeRows(int index, std::vector<SpatialVisibilityEntry>& out) const {
  const SpatialTreeNode& node = nodes[static_cast<std::size_t>(index)];
  switch (node.kind) {
    case kNodeBuilding:
    case kNodeStorey: break;
    case kNodeTypeGroup:
      if (!validIndex(node.parent) || nodes[static_cast<std::size_t>(node.parent)].kind != kNodeStorey) return;
      break;
    case kNodeProduct: {
      // Climbs from the product to the building and adds the rows of the group and the storey on
      // the way, as the product stays hidden while either its class or its storey is.
      for (int at = node.parent; validIndex(at);) {
        const SpatialTreeNode& ancestor = nodes[static_cast<std::size_t>(at)];
        if (ancestor.kind == kNodeStorey) {
          out.push_back(SpatialVisibilityEntry{ancestor.storeyKey, {}, {}, true});
        } else if (ancestor.kind == kNodeTypeGroup) {
          for (const std::string& c : ancestor.ifcClasses) out.push_back(SpatialVisibilityEntry{{}, c, {}, true});
        }
        if (ancestor.kind == kNodeBuilding) break;
        at = ancestor.parent;
      }
      // The product's own row has already come from collectSubtreeRows, so the walk over the heads
      // is not needed.
      return;
    }
    default: return;
  }
  // Storey and class rows do not bring back products hidden one by one, so each GlobalId gets a
  // row too. An empty GlobalId is left out because its row would have no key set.
  forEachHead(products, node.productIds, [&](const SpatialProductHead& product) {
    if (!product.globalId.empty()) out.push_back(SpatialVisibilityEntry{{}, {}, product.globalId, true});
  });
}

std::vector<records::ProductRef> SpatialTreeModel::productRefs(const std::vector<int>& ids) const {
  std::vector<records::ProductRef> refs;
  refs.reserve(ids.size());
  forEachHead(products, ids, [&](const SpatialProductHead& product) {
    refs.push_back(records::ProductRef{product.expressId, product.globalId, product.ifcType});
  });
  return refs;
}

std::vector<NodeSelectionSummary> SpatialTreeModel::nodeSelectionSummaries(
    const std::unordered_set<int>& selectedIds) const {
  std::vector<NodeSelectionSummary> summaries(nodes.size());
  // Counts from the id lists stored in the nodes, so a group that was never expanded still reports
  // its products.
  const auto countIds = [&](const std::vector<int>& ids, NodeSelectionSummary& summary) {
    summary.productCount += static_cast<int>(ids.size());
    for (int id : ids) summary.selectedCount += selectedIds.contains(id) ? 1 : 0;
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SpatialTreeNode& node = nodes[i];
    NodeSelectionSummary& summary = summaries[i];
    switch (node.kind) {
      case kNodeProduct:
        summary.productCount = 1;
        summary.selectedCount = selectedIds.contains(node.expressId) ? 1 : 0;
        break;
      case kNodeTypeGroup:
      case kNodeStorey:
      case kNodeBuilding: countIds(node.productIds, summary); break;
      default: break;
    }
    summary.anySelected = summary.selectedCount > 0;
    // Without the test for products, an empty node would count as fully selected, since 0 equals
    // 0.
    summary.allSelected = summary.productCount > 0 && summary.selectedCount == summary.productCount;
  }
  return summaries;
}

std::vector<records::ProductRef> productRefsUnderNode(const SpatialTreeModel& tree, int index,
                                             const ifc::LoadModelSnapshot& model) {
  std::vector<records::ProductRef> refs;
  if (index < 0 || static_cast<std::size_t>(index) >= tree.nodes.size()) return refs;
  const std::vector<int>& ids = tree.nodes[static_cast<std::size_t>(index)].productIds;
  refs.reserve(ids.size());
  for (int id : ids) {
    const auto found = model.productsById.find(id);
    // Ids that the given model lacks are skipped, so the result can be shorter than the node's id
    // list.
    if (found != model.productsById.end()) refs.push_back(records::ProductRef{id, found->second.globalId, found->second.ifcType});
  }
  return refs;
}

} // namespace core
