#pragma once
// The read-only tree of the properties panel: an empty narrow column, "Property Name" and
// "Property Value"; whole-row selection painted in the highlight colour, grid lines between
// cells, dotted branch lines, copying of the selected values (Copy key or context menu), and a
// read-only line editor on value cells so that part of a value can be selected. It knows nothing
// of the model; its owner fills the items. GUI thread only.

#include <QTreeWidget>

class QKeyEvent;
class QPainter;

namespace ui {

class PropertiesTreeWidget : public QTreeWidget {
  Q_OBJECT

public:
  explicit PropertiesTreeWidget(QWidget* parent);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private slots:
  void onContextMenu(const QPoint& position);

private:
  // The selected items' non-empty value texts joined by line feeds onto the clipboard; with
  // none, the clipboard is left as it was.
  void copyValues();
};

// The item data role under which column 2 of a value row whose shown text was cut carries the
// whole value, which copying takes.
inline constexpr int kPropertyWholeValueRole = Qt::UserRole + 2;

} // namespace ui
