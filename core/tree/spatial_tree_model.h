#pragma once
// The non-widget model of the spatial-structure panel: a building node, one node per storey,
// under each storey one node per type group (a family of IFC classes) and under each group one
// node per product, each with a tri-state check state computed from the visibility snapshot.
// Product nodes are made only when their group is first expanded. The model answers which
// visibility changes a check box click means, which products lie under a node and how much of a
// node's subtree is selected. It holds no reference to the core; the panel builds it once per
// model, brings its check states in line with each new visibility snapshot in place, drops and
// re-adds product nodes as groups open and close, and identifies nodes across rebuilds by `key`.
//
// GUI thread only. Node indices outside the list are accepted everywhere and give empty results.

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/facts/filter_visibility_snapshot.h"
#include "ifc/common/load_model_snapshot.h"
#include "records/product_ref.h"

namespace core {

enum SpatialNodeKind : int { kNodeBuilding = 0, kNodeStorey = 1, kNodeTypeGroup = 2, kNodeProduct = 3 };
enum SpatialCheckState : int { kUnchecked = 0, kChecked = 1, kPartlyChecked = 2 };

struct SpatialTreeNode {
  std::string key;   // building: empty; storey: its key; group: "<storey key>::<label>"; product: "product-<id>"
  std::string label;
  int kind = kNodeBuilding;
  int parent = -1;
  std::vector<int> children; // display order
  int checkState = kChecked;
  std::vector<std::string> ifcClasses; // type group
  std::string storeyKey;               // storey
  int expressId = 0;                   // product
  std::string globalId;                // product
  // Ascending express ids of the products below: every product (building), those of its storey
  // key (storey), those of its storey and classes (group), its own id (product). Taken once when
  // the node is made, so a click never walks the model's table.
  std::vector<int> productIds;
};

// One visibility change of a check box click: at most one key set. The panel makes a product
// command when productKey is set, else a type command when ifcType is set, else a storey command.
struct SpatialVisibilityEntry {
  std::string storeyKey;
  std::string ifcType;
  std::string productKey;
  bool visible = true;

  friend bool operator==(const SpatialVisibilityEntry&, const SpatialVisibilityEntry&) = default;
};

struct NodeSelectionSummary {
  bool anySelected = false;
  bool allSelected = false;
  int productCount = 0;
  int selectedCount = 0;
};

// What the tree keeps of a product: its identity and place, never its property sets, so that
// building the tree stays cheap on large models.
struct SpatialProductHead {
  int expressId = 0;
  std::string globalId;
  std::string ifcType;
  std::string storeyKey;
};

using ClassToGroupFn = std::function<std::string(const std::string& ifcClass)>;
using GroupToClassesFn = std::function<std::vector<std::string>(const std::string& groupLabel)>;

class SpatialTreeModel {
public:
  // Builds the building, storey and type-group nodes with their check states. Only classes with
  // a draw group appear. `groupToClasses` is kept for the panel's use and not called here.
  SpatialTreeModel(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility,
                   ClassToGroupFn classToGroup, GroupToClassesFn groupToClasses);
  SpatialTreeModel(SpatialTreeModel&&) = default;
  SpatialTreeModel& operator=(SpatialTreeModel&&) = default;

  // Adds the product nodes of a type group the first time it is expanded; anything else does
  // nothing. `visibility` is not read: product states come from the visible ids of the latest
  // snapshot given to the constructor or applyVisibility. Names come from `model`, which must be
  // the model the tree was built from (or one equal to it). Linear in the group's products.
  void expandGroup(int index, const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility);
  // Removes every product node and closes every group: the nodes are those the constructor made.
  void collapseGroups();
  // Recomputes the visible ids and every node's check state for `visibility`, keeping the nodes,
  // their indices and the open groups: the states equal those of a tree built from scratch.
  void applyVisibility(const FilterVisibilitySnapshot& visibility);

  // Hiding hides only the node's own keys; showing also shows what the node needs to become
  // visible (its storey, its group's classes and every product key under it).
  [[nodiscard]] std::vector<SpatialVisibilityEntry> visibilityEntriesForNode(int index, bool visible) const;

  // The ProductRefs of `ids` (ascending) from the products' heads; ids the tree lacks are left
  // out. Walks the heads in order instead of looking each id up in the model's table.
  [[nodiscard]] std::vector<records::ProductRef> productRefs(const std::vector<int>& ids) const;

  // One summary per node, in node order.
  [[nodiscard]] std::vector<NodeSelectionSummary> nodeSelectionSummaries(
      const std::unordered_set<int>& selectedIds) const;

  std::vector<SpatialTreeNode> nodes; // index 0 is the building node when there are nodes
  std::unordered_set<int> expandedGroups;
  std::vector<SpatialProductHead> products; // every product of the model, ascending express id
  std::vector<int> visibleIds; // ascending
  ClassToGroupFn classToGroup;
  GroupToClassesFn groupToClasses;

private:
  [[nodiscard]] bool validIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < nodes.size(); }
  // The storey key of a group's parent, or empty when the parent is not a storey node in range.
  [[nodiscard]] std::string groupStoreyKey(const SpatialTreeNode& group) const;
  [[nodiscard]] bool isVisibleId(int expressId) const;
  [[nodiscard]] int groupCheckState(const SpatialTreeNode& group, const FilterVisibilitySnapshot& visibility) const;
  void collectSubtreeRows(int index, bool visible, std::vector<SpatialVisibilityEntry>& out) const;
  void collectNodeRows(int index, std::vector<SpatialVisibilityEntry>& out) const;
  // The ascending ids of the products of one storey whose class is one of `classes`.
  [[nodiscard]] std::vector<int> productIdsOf(const std::string& storeyKey,
                                              const std::vector<std::string>& classes) const;
  // Every product's id under (storey key, class), ascending: the one walk of the table that the
  // group states, the selection summaries and the show entries share.
  std::unordered_map<ifc::StringPair, std::vector<int>, ifc::StringPairHash> idsByStoreyClass;
  std::unordered_map<std::string, std::vector<std::string>> classesByStorey; // of idsByStoreyClass
  std::size_t baseNodeCount = 0; // the constructor's nodes; product nodes follow them
};

// The products under a node as ProductRefs, ascending express id, from `model`'s table.
[[nodiscard]] std::vector<records::ProductRef> productRefsUnderNode(const SpatialTreeModel& tree, int index,
                                                           const ifc::LoadModelSnapshot& model);

} // namespace core
