#pragma once
// The tree view of the spatial-structure panel: four columns (focus marker, "Active" check box,
// "Type" with the branch lines, "Name"), its own row fill, grid lines, tri-state check boxes and
// dotted branch lines, one focus row marked with a tick, check boxes that toggle on a single
// left press, and two signals for the owner: selection changes made by the user and double-clicks.
// It knows nothing of the model; its owner creates the items.
//
// GUI thread only. The owner must call setFocusItem(nullptr) before deleting items.

#include <functional>

#include <QTreeWidget>

namespace ui {

class SpatialStructureTreeWidget : public QTreeWidget {
  Q_OBJECT

public:
  explicit SpatialStructureTreeWidget(QWidget* parent = nullptr);

  // Marks `item` (or no row) with the focus tick and repaints.
  void setFocusItem(QTreeWidgetItem* item);
  [[nodiscard]] QTreeWidgetItem* focusedItem() const { return focusItem; }

  // Calls `visit` on `item` and then on its descendants, depth-first, parents first; nothing for
  // a null item.
  static void forEachItem(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit);

  // The dotted connectors and square expander of one row; shared with the properties tree.
  static void paintBranches(const QTreeView& view, QPainter* painter, const QRect& rect, const QModelIndex& index);

signals:
  void nodeDoubleClicked(QTreeWidgetItem* item);
  // A left press, the release of a left click, or a key press changed the selection: the pressed
  // or released item (mouse) or the current item (keyboard), with the event's modifiers.
  void userSelectionChanged(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
  void updateFocusColumn();
  // One box on `fill`, outline and mark in `ink`: the row's text colour, so that the box stays
  // as readable as the text on a highlighted row.
  static void drawCheckBox(QPainter* painter, const QRect& cell, int state, const QColor& fill, const QColor& ink);

  QTreeWidgetItem* focusItem = nullptr;
};

} // namespace ui
