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
  if (children.empty()) return kChecked;
  bool anyChecked = false, anyUnchecked = false;
  for (int child : children) {
    const int state = nodes[static_cast<std::size_t>(child)].checkState;
    if (state == kPartlyChecked) return kPartlyChecked;
    (state == kUnchecked ? anyUnchecked : anyChecked) = true;
  }
  if (!anyUnchecked) return kChecked;
  return anyChecked ? kPartlyChecked : kUnchecked;
}

std::vector<int> sortedIds(const std::unordered_map<int, SpatialProductHead>& products) {
  std::vector<int> ids;
  ids.reserve(products.size());
  for (const auto& entry : products) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

} // namespace

SpatialTreeModel::SpatialTreeModel(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility,
                                   ClassToGroupFn classToGroupFn, GroupToClassesFn groupToClassesFn)
    : classToGroup(std::move(classToGroupFn)), groupToClasses(std::move(groupToClassesFn)) {
  if (model.storeys.empty() && model.ifcTypes.empty()) return;
  productsById.reserve(model.productsById.size());
  for (const auto& [id, product] : model.productsById)
    productsById.emplace(id, SpatialProductHead{id, product.globalId, product.ifcType, product.storeyKey});
  for (const auto& [id, product] : productsById) {
    std::vector<int>& ids = idsByStoreyClass[ifc::StringPair{product.storeyKey, product.ifcType}];
    if (ids.empty()) classesByStorey[product.storeyKey].push_back(product.ifcType);
    ids.push_back(id);
    if (isProductVisible(product.storeyKey, product.ifcType, product.globalId, id, visibility)) visibleIds.push_back(id);
  }
  for (auto& entry : idsByStoreyClass) std::sort(entry.second.begin(), entry.second.end());
  std::sort(visibleIds.begin(), visibleIds.end());

  nodes.push_back(SpatialTreeNode{{}, "Building", kNodeBuilding, -1, {}, kChecked, {}, {}, 0, {}});

  std::unordered_map<std::string, std::set<std::string>> drawnClasses;
  for (const ifc::StringPair& key : model.drawGroupKeys) drawnClasses[key.first].insert(key.second);

  std::vector<int> storeyNodes;
  for (const ifc::StoreyEntry& storey : model.storeys) {
    const int storeyIndex = static_cast<int>(nodes.size());
    SpatialTreeNode storeyNode;
    storeyNode.key = storey.key;
    storeyNode.label = storey.name.empty() ? storey.key : storey.name;
    storeyNode.kind = kNodeStorey;
    storeyNode.parent = 0;
    storeyNode.storeyKey = storey.key;
    nodes.push_back(std::move(storeyNode));
    nodes[0].children.push_back(storeyIndex);
    storeyNodes.push_back(storeyIndex);

    const bool storeyHidden = visibility.hiddenStoreyKeys.contains(storey.key);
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
      if (storeyHidden) {
        group.checkState = kUnchecked;
      } else {
        const std::vector<int> ids = productIdsOf(storey.key, classes);
        if (ids.empty()) {
          std::size_t hidden = 0;
          for (const std::string& c : classes) hidden += visibility.hiddenIfcTypes.contains(c) ? 1 : 0;
          group.checkState = hidden == 0 ? kChecked : hidden == classes.size() ? kUnchecked : kPartlyChecked;
        } else {
          std::size_t visibleCount = 0;
          for (int id : ids) visibleCount += isVisibleId(id) ? 1 : 0;
          group.checkState = visibleCount == ids.size() ? kChecked : visibleCount == 0 ? kUnchecked : kPartlyChecked;
        }
      }
      group.ifcClasses = std::move(classes);
      nodes[static_cast<std::size_t>(storeyIndex)].children.push_back(static_cast<int>(nodes.size()));
      nodes.push_back(std::move(group));
    }
  }
  for (int index : storeyNodes) {
    SpatialTreeNode& storey = nodes[static_cast<std::size_t>(index)];
    storey.checkState = visibility.hiddenStoreyKeys.contains(storey.storeyKey) ? kUnchecked
                                                                               : childrenRule(nodes, storey.children);
  }
  if (nodes.size() > 1) nodes[0].checkState = childrenRule(nodes, nodes[0].children);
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
  if (!expandedGroups.insert(index).second) return;
  const SpatialTreeNode& group = nodes[static_cast<std::size_t>(index)];
  const std::string storeyKey = groupStoreyKey(group);
  const std::unordered_set<std::string> classes(group.ifcClasses.begin(), group.ifcClasses.end());
  std::vector<const ifc::ProductProperties*> products;
  for (const auto& [id, product] : model.productsById) {
    if (product.storeyKey == storeyKey && classes.contains(product.ifcType)) products.push_back(&product);
  }
  std::sort(products.begin(), products.end(),
            [](const ifc::ProductProperties* a, const ifc::ProductProperties* b) { return a->expressId < b->expressId; });
  nodes.reserve(nodes.size() + products.size());
  for (const ifc::ProductProperties* product : products) {
    SpatialTreeNode node;
    node.key = "product-" + std::to_string(product->expressId);
    node.label = product->name.empty() ? product->ifcType + " #" + std::to_string(product->expressId) : product->name;
    node.kind = kNodeProduct;
    node.parent = index;
    node.checkState = isVisibleId(product->expressId) ? kChecked : kUnchecked;
    node.expressId = product->expressId;
    node.globalId = product->globalId;
    nodes[static_cast<std::size_t>(index)].children.push_back(static_cast<int>(nodes.size()));
    nodes.push_back(std::move(node));
  }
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
      out.push_back(SpatialVisibilityEntry{node.storeyKey, {}, {}, visible});
      if (visible) {
        for (int child : node.children) collectSubtreeRows(child, true, out);
      }
      break;
    case kNodeTypeGroup: {
      if (!validIndex(node.parent) || nodes[static_cast<std::size_t>(node.parent)].kind != kNodeStorey) break;
      for (const std::string& ifcClass : node.ifcClasses) out.push_back(SpatialVisibilityEntry{{}, ifcClass, {}, visible});
      if (visible) out.push_back(SpatialVisibilityEntry{groupStoreyKey(node), {}, {}, true});
      break;
    }
    case kNodeProduct: out.push_back(SpatialVisibilityEntry{{}, {}, node.globalId, visible}); break;
    default: break;
  }
}

void SpatialTreeModel::collectNodeRows(int index, std::vector<SpatialVisibilityEntry>& out) const {
  const SpatialTreeNode& node = nodes[static_cast<std::size_t>(index)];
  std::vector<int> ids;
  switch (node.kind) {
    case kNodeBuilding: ids = sortedIds(productsById); break;
    case kNodeStorey: {
      const auto found = classesByStorey.find(node.storeyKey);
      if (found != classesByStorey.end()) ids = productIdsOf(node.storeyKey, found->second);
      break;
    }
    case kNodeTypeGroup:
      if (!validIndex(node.parent) || nodes[static_cast<std::size_t>(node.parent)].kind != kNodeStorey) return;
      ids = productIdsOf(groupStoreyKey(node), node.ifcClasses);
      break;
    case kNodeProduct: {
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
      return;
    }
    default: return;
  }
  for (int id : ids) {
    const SpatialProductHead& product = productsById.at(id);
    if (!product.globalId.empty()) out.push_back(SpatialVisibilityEntry{{}, {}, product.globalId, true});
  }
}

std::vector<NodeSelectionSummary> SpatialTreeModel::nodeSelectionSummaries(
    const std::unordered_set<int>& selectedIds) const {
  std::vector<NodeSelectionSummary> summaries(nodes.size());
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
        if (validIndex(node.parent)) countIds(productIdsOf(groupStoreyKey(node), node.ifcClasses), summary);
        break;
      case kNodeStorey:
        if (const auto found = classesByStorey.find(node.storeyKey); found != classesByStorey.end())
          countIds(productIdsOf(node.storeyKey, found->second), summary);
        break;
      case kNodeBuilding:
        summary.productCount = static_cast<int>(productsById.size());
        for (const auto& entry : productsById) summary.selectedCount += selectedIds.contains(entry.first) ? 1 : 0;
        break;
      default: break;
    }
    summary.anySelected = summary.selectedCount > 0;
    summary.allSelected = summary.productCount > 0 && summary.selectedCount == summary.productCount;
  }
  return summaries;
}

std::vector<ProductRef> productRefsUnderNode(const SpatialTreeModel& tree, int index,
                                             const ifc::LoadModelSnapshot& model) {
  std::vector<ProductRef> refs;
  if (index < 0 || static_cast<std::size_t>(index) >= tree.nodes.size()) return refs;
  const SpatialTreeNode& node = tree.nodes[static_cast<std::size_t>(index)];
  std::string storeyKey;
  std::unordered_set<std::string> classes;
  if (node.kind == kNodeTypeGroup) {
    if (node.parent >= 0 && static_cast<std::size_t>(node.parent) < tree.nodes.size())
      storeyKey = tree.nodes[static_cast<std::size_t>(node.parent)].storeyKey;
    classes.insert(node.ifcClasses.begin(), node.ifcClasses.end());
  }
  for (const auto& [id, product] : model.productsById) {
    bool under = false;
    switch (node.kind) {
      case kNodeBuilding: under = true; break;
      case kNodeStorey: under = product.storeyKey == node.storeyKey; break;
      case kNodeTypeGroup: under = product.storeyKey == storeyKey && classes.contains(product.ifcType); break;
      case kNodeProduct: under = id == node.expressId; break;
      default: break;
    }
    if (under) refs.push_back(ProductRef{id, product.globalId, product.ifcType});
  }
  std::sort(refs.begin(), refs.end(), [](const ProductRef& a, const ProductRef& b) { return a.expressId < b.expressId; });
  return refs;
}

} // namespace core
