#pragma once
// The "Spatial Structure" panel: the loaded model as a tree of building, storeys, type groups and,
// once a group is opened, its products, each row with a tri-state visibility check box; the
// core's selection shown as selected rows; a context menu with "Isolate" and "Show All". It binds
// a SpatialPanelModel to Qt items: feeds it the committed facts (refresh), turns the tree's
// signals into panel events, submits the resulting commands and recreates the items whenever the
// model hands back rows of a new generation. It never changes visibility or selection itself.
//
// Items are only ever rebuilt outside the signal that asked for it when that signal comes from
// inside the tree's own event handling (check box, expand, collapse): those rebuilds run on the
// next turn of the event loop, so no handler of the tree outlives the items it is using.
//
// GUI thread only. The three interfaces are not owned and must outlive the widget; the widget
// does not call them from its destructor.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include "core/app/core_interfaces.h"
#include "ui/spatial/spatial_panel_model.h"

class QTreeWidgetItem;

namespace ui {

class SpatialStructureTreeWidget;

class SpatialStructureVisibilityTree : public QWidget {
public:
  SpatialStructureVisibilityTree(core::ICommittedFactsSource* facts, core::ISelectionStateSource* selection,
                                 core::ICommandIngress* commands, QWidget* parent = nullptr);

  // Feeds the committed facts and the selection to the model; recreates the items only when it
  // answers with a new generation; a new selection on the same rows is shown on the items.
  void refresh();
  // Called after a check box, Isolate or Show All submitted visibility commands (not after a
  // selection or a framing); an empty function clears it.
  void setChangeCallback(std::function<void()> callback);

  [[nodiscard]] SpatialStructureTreeWidget* treeWidget() const { return tree; }
  // The row list the current items were built from.
  [[nodiscard]] const SpatialPanelNodeList& shownRows() const { return shownNodes; }
  // The view an item stands for, or null.
  [[nodiscard]] const SpatialPanelNodeView* viewOfItem(QTreeWidgetItem* item) const;

private:
  void dispatchIntent(const SpatialPanelIntent& intent, bool notifyOwner, bool deferRebuild);
  void applyDeferredRebuild(const SpatialPanelNodeList& list);
  [[nodiscard]] std::optional<SpatialPanelNodeHandle> handleForItem(QTreeWidgetItem* item) const;
  [[nodiscard]] QTreeWidgetItem* findItem(const SpatialPanelNodeHandle& handle) const;
  void rebuildItems(const SpatialPanelNodeList& list);
  // Takes the selection marks of `list` (of the shown generation) onto the existing items.
  void showSelection(const SpatialPanelNodeList& list);
  // Opens the building, the storeys the user left open and every group with product rows (and
  // its ancestors).
  void expandShownRows();
  // Selects the items of the selected rows and makes the primary's item current, else
  // `fallbackCurrent` (may be null). The building, storey and group rows among `keptRows` stay
  // selected while the selection holds all of their products.
  void selectShownRows(QTreeWidgetItem* fallbackCurrent, const QList<QTreeWidgetItem*>& keptRows);
  [[nodiscard]] static QString nodeLabel(const SpatialPanelNodeView& view);
  [[nodiscard]] bool selectedHandles(std::vector<SpatialPanelNodeHandle>& out) const;
  void expandAncestors(QTreeWidgetItem* item);

  void onItemChanged(QTreeWidgetItem* item, int column);
  void onUserSelectionChanged(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers);
  void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void onNodeDoubleClicked(QTreeWidgetItem* item);
  void onItemExpanded(QTreeWidgetItem* item);
  void onItemCollapsed(QTreeWidgetItem* item);
  void onContextMenuRequested(const QPoint& position);

  core::ICommittedFactsSource* facts;
  core::ISelectionStateSource* selection;
  core::ICommandIngress* commands;
  SpatialStructureTreeWidget* tree = nullptr;
  int updating = 0;
  SpatialPanelModel model;
  SpatialPanelNodeList shownNodes;
  QHash<QTreeWidgetItem*, qsizetype> itemViews; // item -> its view's position in shownNodes
  std::vector<QTreeWidgetItem*> itemOfView;     // by view position in shownNodes
  std::unordered_map<std::uint64_t, std::size_t> viewOfHandleId; // handle id -> view position in shownNodes
  QSet<QString> expandedStoreyKeys;
  std::function<void()> changeCallback;
};

} // namespace ui
