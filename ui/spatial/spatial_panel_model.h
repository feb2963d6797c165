#pragma once
// The non-widget half of the spatial-structure panel. It keeps the facts it last showed (model,
// visibility, selection), builds the core's spatial tree from them, flattens the tree into display
// rows that each carry an identity handle, and turns the panel's events into a new row list plus
// the commands the panel must submit. When it issues visibility commands it predicts their
// outcome, so that the rows show the new check states before the core republishes its facts.
//
// Product rows exist only for the type groups the user opened and, for a small selection, the
// groups that hold a selected product: a large selection (a building or storey row) opens none,
// so the row count stays small on large models. A group open for the selection stays open when
// the panel's own selection of one of its product rows comes back without it because that
// product is hidden (the core selects no hidden product), so a row reached with the keys or a
// click keeps its place.
//
// Every rebuild issues new handles to all rows; a handle resolves only against the latest row
// list of the model instance that issued it, so events about replaced rows have no effect. A
// change of selection that leaves the rows as they are (a large one from a building or storey
// row, or a product of a group already open) marks the rows in place and keeps the generation
// and its handles.
//
// The core's tree is built once per model: a new visibility updates its check states in place,
// and opening or closing groups only adds or drops product nodes.
//
// GUI thread only; no Qt types. The snapshots it points to are immutable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/commands/ui_command.h"
#include "core/facts/filter_visibility_snapshot.h"
#include "core/selection/selection.h"
#include "core/tree/spatial_tree_model.h"
#include "ifc/common/load_model_snapshot.h"

namespace ui {

enum class SpatialNodeKind : int { Building = 0, Storey = 1, TypeGroup = 2, Product = 3 };

struct SpatialPanelNodeHandle {
  struct Owner {};

  std::shared_ptr<const Owner> owner; // null in a default handle
  std::uint64_t generation = 0;       // the row list that issued it
  std::uint64_t id = 0;               // never 0 in an issued handle

  // The same row: the same owner object, generation and id.
  friend bool operator==(const SpatialPanelNodeHandle& a, const SpatialPanelNodeHandle& b) {
    return a.owner.get() == b.owner.get() && a.generation == b.generation && a.id == b.id;
  }
};

struct SpatialPanelNodeView {
  SpatialPanelNodeHandle handle;
  SpatialNodeKind kind = SpatialNodeKind::Building;
  std::string key;   // "", storey key, "<storey key>::<group>", "product-<express id>"
  std::string label; // "Building", storey name (or key), group name, product name (or "<class> #<id>")
  std::optional<SpatialPanelNodeHandle> parentHandle; // absent for the building
  int checkState = 1;          // 0 nothing below visible, 1 all, 2 part
  bool expandable = false;     // has child rows, or is a group whose products are not loaded yet
  bool childrenLoaded = false; // type groups: the product rows are present
  bool selected = false;       // products: in the selection
  bool primary = false;        // products: the primary selected product
  std::vector<std::string> ifcClasses; // type groups
};

// Views in display order, every parent before its children.
struct SpatialPanelNodeList {
  std::uint64_t generation = 0;
  std::vector<SpatialPanelNodeView> views;
  // 0 when the rows were built; raised each time they take a new selection in place.
  std::uint64_t selectionRevision = 0;
};

struct SpatialPanelUpdate {
  std::uint64_t generation = 0;
  std::vector<SpatialPanelNodeView> nodes;
  std::vector<core::UiCommand> commands; // to be submitted in this order
};

struct SpatialPanelFacts {
  std::shared_ptr<const ifc::LoadModelSnapshot> model; // may be null
  core::FilterVisibilitySnapshot visibility;
  core::SelectionState selection;
};

struct SetChecked {
  SpatialPanelNodeHandle handle;
  bool checked = false; // the row's box is now fully checked
};
struct SelectionChanged {
  std::vector<SpatialPanelNodeHandle> handles;
  bool toggle = false;
};
struct DoubleClicked {
  SpatialPanelNodeHandle handle;
};
struct Expanded {
  SpatialPanelNodeHandle handle;
};
struct Collapsed {
  SpatialPanelNodeHandle handle;
};
struct IsolateNode {
  SpatialPanelNodeHandle handle;
};
struct IsolateNodes {
  std::vector<SpatialPanelNodeHandle> handles;
};
struct ShowAll {};

using SpatialPanelIntent =
    std::variant<SetChecked, SelectionChanged, DoubleClicked, Expanded, Collapsed, IsolateNode, IsolateNodes, ShowAll>;

class SpatialPanelModel {
public:
  // A selection of more products than this opens no type group by itself.
  static constexpr std::size_t kSelectionRevealLimit = 64;

  SpatialPanelModel(core::ClassToGroupFn classToGroup, core::GroupToClassesFn groupToClasses);

  // Brings the rows in line with `facts`; returns the same list when nothing differs from the
  // cache, the same generation with a new selection revision when only the selection differs and
  // the rows stay (their `selected` and `primary` marks brought up to date), else a new
  // generation. The first call always rebuilds.
  [[nodiscard]] SpatialPanelNodeList sync(SpatialPanelFacts facts);
  // Reduces one panel event. Events that cannot take effect return the current rows unchanged,
  // without commands.
  [[nodiscard]] SpatialPanelUpdate apply(const SpatialPanelIntent& intent);

  [[nodiscard]] const SpatialPanelNodeList& currentNodes() const { return nodes; }
  // True when the row of `handle` (of the current rows) has products below it and the selection
  // holds every one of them: a building, storey or group row the user selected that the
  // selection still stands for, though only product rows carry selection marks.
  [[nodiscard]] bool selectionCovers(const SpatialPanelNodeHandle& handle) const;

private:
  [[nodiscard]] std::optional<int> resolveHandle(const SpatialPanelNodeHandle& handle) const;
  [[nodiscard]] std::optional<std::vector<records::ProductRef>> collectProductRefs(
      const std::vector<SpatialPanelNodeHandle>& handles) const;
  [[nodiscard]] std::vector<core::UiCommand> checkCommandsForSubtree(int index, bool checked) const;
  void predictVisibility(const std::vector<core::UiCommand>& commands);
  [[nodiscard]] SpatialPanelUpdate rebuildUpdate();
  [[nodiscard]] SpatialPanelUpdate currentUpdate() const;
  // Drops the tree's product nodes and appends those of the open groups (user-opened and
  // selection-opened), keys in ascending byte order. Needs `tree` and `facts` with a model.
  void reopenGroups();
  [[nodiscard]] SpatialPanelNodeList buildNodes(const SpatialPanelFacts& facts);
  void collectPreorder(int index, std::vector<int>& out) const;
  void expandGroupsOfSelection(const SpatialPanelFacts& facts, const core::SpatialTreeModel& built);
  // The requested ids that `answer` (ascending) lacks when it is the core's answer to the panel's
  // last selection command: the request less products the tree's visibility hides. Empty when
  // there is no request, when it is larger than kSelectionRevealLimit, when `answer` is
  // something else, or when nothing was left out.
  [[nodiscard]] std::vector<int> hiddenRequestedIds(const std::vector<int>& answer) const;
  // The primary product of `facts`' selection when the model holds it.
  [[nodiscard]] std::optional<int> primarySelectedId() const;
  // Sets the selected and primary marks of the product rows (`views` in the order of
  // nodeIndexOfView) from `selectedIds` and the primary.
  void markSelection(std::vector<SpatialPanelNodeView>& views) const;

  [[nodiscard]] SpatialPanelUpdate onChecked(const SetChecked& intent);
  [[nodiscard]] SpatialPanelUpdate onSelection(const SelectionChanged& intent);
  [[nodiscard]] SpatialPanelUpdate frameNode(const DoubleClicked& intent) const;
  [[nodiscard]] SpatialPanelUpdate expandGroup(const Expanded& intent);
  [[nodiscard]] SpatialPanelUpdate collapseGroup(const Collapsed& intent);
  [[nodiscard]] SpatialPanelUpdate isolateNodes(const std::vector<SpatialPanelNodeHandle>& handles);
  [[nodiscard]] SpatialPanelUpdate showAll();
  [[nodiscard]] SpatialPanelUpdate withCommands(SpatialPanelUpdate update, std::vector<core::UiCommand> commands) const;

  core::ClassToGroupFn classToGroup;
  core::GroupToClassesFn groupToClasses;
  std::optional<core::SpatialTreeModel> tree;
  std::optional<SpatialPanelFacts> facts;
  SpatialPanelNodeList nodes;
  std::unordered_set<std::string> userExpandedGroups;
  std::unordered_set<std::string> selectionExpandedGroups;
  std::uint64_t generation = 0;
  std::uint64_t nextHandleId = 1;
  std::shared_ptr<const SpatialPanelNodeHandle::Owner> owner;
  bool rebuilding = true;
  std::vector<int> nodeIndexOfView;
  std::vector<int> selectedIds; // of `facts`' selection, those the model holds, ascending, distinct
  // The ids the panel's last selection command asks for (ascending), until the next change of
  // the selection answers it: the core leaves out what the visibility hides.
  std::optional<std::vector<int>> requestedIds;
  // The (storey key, class) pairs that hold a product, for the model they were taken from.
  std::weak_ptr<const ifc::LoadModelSnapshot> pairsModel;
  ifc::StringPairSet productPairs;
};

// The helpers the model's change detection rests on.
[[nodiscard]] bool sameModel(const ifc::LoadModelSnapshot& a, const ifc::LoadModelSnapshot& b);
[[nodiscard]] bool sameSelection(const core::SelectionState& a, const core::SelectionState& b);

} // namespace ui
