/*
 * A three-column tree whose values can be opened for reading and copied but not changed. Two
 * delegates decide which cells open an editor, and both the copy key and the context menu end in
 * copyValues, which works on the selected rows. Painting is split: drawRow lays down the selection
 * colour, lets the base class draw the cells, then adds the grid lines, while the branch marks
 * come from a painter shared with the spatial tree.
 */
#include "ui/properties/properties_tree_widget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ui/spatial/spatial_structure_tree_widget.h"
#include "ui/theme/panel_tree_look.h"

namespace ui {

namespace {

// Shows a value in a read-only line editor; nothing is ever written back to the item.
class ValueDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Read-only rather than disabled, so the user can still mark and copy part of the text.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* editor = new QLineEdit(parent);
    editor->setReadOnly(true);
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // The editor shows the cell's displayed text, not the longer text that may be stored under
    // kPropertyWholeValueRole.
    static_cast<QLineEdit*>(editor)->setText(index.data(Qt::DisplayRole).toString());
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }
};

// Nothing but value cells of column 2 opens an editor, so captions and names never do.
class NoEditorDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The editable flag belongs to a whole item, not to one column, so without this refusal a double
  // click on a property name would open an editor too.
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};

} // namespace

PropertiesTreeWidget::PropertiesTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(3);
  setHeaderLabels({QString(), tr("Property Name"), tr("Property Value")});
  // Indentation and branch marks go into column 1, which leaves column 0 as a narrow fixed margin.
  setTreePosition(1);
  applyPanelTreeLook(*this);
  setSelectionMode(QAbstractItemView::ContiguousSelection);

  QHeaderView* head = header();
  head->setSectionResizeMode(0, QHeaderView::Fixed);
  head->resizeSection(0, 24);
  head->setSectionResizeMode(1, QHeaderView::Stretch);
  head->setSectionResizeMode(2, QHeaderView::Stretch);

  // The panel draws no focus rectangle on its rows (outline: 0); a keyboard user sees the focus
  // by the frame, which takes the highlight colour while the panel has the focus.
  setStyleSheet(QStringLiteral("ui--PropertiesTreeWidget { border: 2px solid transparent; outline: 0; } "
                               "ui--PropertiesTreeWidget:focus { border-color: palette(highlight); } "
                               "ui--PropertiesTreeWidget::item { padding: 2px 4px; border: none; }"));
  // A column's own delegate takes precedence over the general one, so column 2 gets the value
  // editor and the others get none. The view doesn't own its delegates; the parent given here
  // deletes them.
  setItemDelegate(new NoEditorDelegate(this));
  setItemDelegateForColumn(2, new ValueDelegate(this));
  setEditTriggers(QAbstractItemView::DoubleClicked);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &PropertiesTreeWidget::onContextMenu);
}

// Joins the selected values with line breaks, one entry per row, taking the stored whole text
// where there is one. Rows with an empty column 2, such as group rows, add nothing; if no value
// remains, the clipboard keeps its content.
void PropertiesTreeWidget::copyValues() {
  QStringList values;
  for (const QTreeWidgetItem* item : selectedItems()) {
    const QVariant whole = item->data(2, kPropertyWholeValueRole);
    const QString text = whole.isValid() ? whole.toString() : item->text(2);
    if (!text.isEmpty()) values.push_back(text);
  }
  if (values.isEmpty()) return;
  QApplication::clipboard()->setText(values.join(QLatin1Char('\n')), QClipboard::Clipboard);
}

void PropertiesTreeWidget::keyPressEvent(QKeyEvent* event) {
  // Has to be caught before the base class, whose own copy handling takes only the current cell's
  // displayed text.
  if (event->matches(QKeySequence::Copy)) {
    copyValues();
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void PropertiesTreeWidget::onContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = itemAt(position);
  if (item == nullptr || !item->isSelected()) return;
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("Copy Value"));
  copy->setShortcut(QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, &PropertiesTreeWidget::copyValues);
  // Qt reports the position in viewport coordinates, so the viewport maps it, not the tree with
  // its header. exec blocks until the menu closes, which lets the menu live on the stack.
  menu.exec(viewport()->mapToGlobal(position));
}

void PropertiesTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  if (index.isValid() && selectionModel() != nullptr && selectionModel()->isSelected(index)) {
    // The selected rows are what Copy takes: the whole row in the highlight colour with the
    // highlighted text; the style's own selection drawing is turned off in the option.
    const QPalette& pal = palette();
    // Painted before the base call, so the cells' text lands on top of it.
    painter->fillRect(option.rect, pal.brush(pal.currentColorGroup(), QPalette::Highlight));
    opt.showDecorationSelected = false;
    opt.backgroundBrush = Qt::NoBrush;
    const QBrush text(pal.color(QPalette::HighlightedText));
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase, QPalette::Highlight})
      opt.palette.setBrush(QPalette::All, role, Qt::NoBrush);
    // Both text roles get the same colour, because a style reads one or the other depending on
    // whether it treats the cell as selected.
    opt.palette.setBrush(QPalette::All, QPalette::Text, text);
    opt.palette.setBrush(QPalette::All, QPalette::HighlightedText, text);
    opt.state &= ~QStyle::State_Selected;
  }
  QTreeWidget::drawRow(painter, opt, index);

  // Drawn after the base call so that cell backgrounds can't cover the lines; save and restore
  // keep the pen from leaking into later painting.
  painter->save();
  painter->setPen(palette().color(QPalette::Mid));
  const QRect& r = option.rect;
  const QHeaderView* head = header();
  int x = 0;
  // Stops before the last section, which needs no line on its right. With widths 24 and 100 the
  // lines fall at x 23 and 123, the last pixel of each column.
  for (int section = 0; section + 1 < head->count(); ++section) {
    x += head->sectionSize(section);
    painter->drawLine(x - 1, r.top(), x - 1, r.top() + r.height());
  }
  painter->drawLine(r.left(), r.top() + r.height() - 1, r.right(), r.top() + r.height() - 1);
  painter->restore();
}

void PropertiesTreeWidget::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  SpatialStructureTreeWidget::paintBranches(*this, painter, rect, index);
}

} // namespace ui
