#include "ui/spatial/spatial_structure_tree_widget.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include "ui/theme/panel_tree_look.h"

namespace ui {
namespace {

constexpr int kFocusColumn = 0;
constexpr int kCheckColumn = 1;
const QChar kFocusMark(0x2713);

bool sameSelection(const QItemSelection& a, const QItemSelection& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

QColor meanColour(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2, 255);
}

// The press handler toggles check boxes; without this the delegate would toggle a second time on
// the release over its own indicator area, which lies inside the drawn box's cell.
class PressTogglesDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: return false;
      default: return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
  }
};

} // namespace

SpatialStructureTreeWidget::SpatialStructureTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setItemDelegate(new PressTogglesDelegate(this));
  setColumnCount(4);
  setHeaderLabels({QString(), tr("Active"), tr("Type"), tr("Name")});
  setTreePosition(2);
  applyPanelTreeLook(*this);
  setSelectionMode(QAbstractItemView::ExtendedSelection);

  QHeaderView* head = header();
  head->setSectionResizeMode(0, QHeaderView::Fixed);
  head->setSectionResizeMode(1, QHeaderView::Fixed);
  head->setSectionResizeMode(2, QHeaderView::Stretch);
  head->setSectionResizeMode(3, QHeaderView::Stretch);
  head->resizeSection(0, 24);
  head->resizeSection(1, 52);

  // The panel draws no focus rectangle on its rows (outline: 0); a keyboard user sees the focus
  // by the frame, which takes the highlight colour while the panel has the focus.
  setStyleSheet(QStringLiteral("ui--SpatialStructureTreeWidget { border: 2px solid transparent; outline: 0; } "
                               "ui--SpatialStructureTreeWidget:focus { border-color: palette(highlight); } "
                               "ui--SpatialStructureTreeWidget::item { padding: 2px 4px; border: none; }"));
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { viewport()->update(); });
}

void SpatialStructureTreeWidget::setFocusItem(QTreeWidgetItem* item) {
  focusItem = item;
  updateFocusColumn();
  viewport()->update();
}

void SpatialStructureTreeWidget::forEachItem(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit) {
  if (item == nullptr) return;
  visit(item);
  for (int i = 0; i < item->childCount(); ++i) forEachItem(item->child(i), visit);
}

void SpatialStructureTreeWidget::updateFocusColumn() {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    forEachItem(topLevelItem(i), [this](QTreeWidgetItem* item) {
      const QString text = item == focusItem ? QString(kFocusMark) : QString();
      if (item->text(kFocusColumn) != text) item->setText(kFocusColumn, text);
      if (item->textAlignment(kFocusColumn) != Qt::AlignCenter) item->setTextAlignment(kFocusColumn, Qt::AlignCenter);
    });
  }
}

void SpatialStructureTreeWidget::mousePressEvent(QMouseEvent* event) {
  // Only a left press selects. The base class would make the row under a right or middle press
  // the only selected one without anyone being told: the tree would show a selection the core
  // does not have, and the context menu would act on that row instead of the selected rows.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    viewport()->update();
    return;
  }
  const QPoint at = event->position().toPoint();
  const QModelIndex pressedIndex = indexAt(at);
  // The base handler can run slots that rebuild the items (expansion, current-item changes), so
  // the pressed row is held as a persistent index and resolved again afterwards.
  const QPersistentModelIndex pressed(pressedIndex.siblingAtColumn(0));
  QTreeWidgetItem* before = itemAt(at);
  const bool onCheckColumn = pressedIndex.isValid() && pressedIndex.column() == kCheckColumn;
  const Qt::CheckState rememberedState = before != nullptr && onCheckColumn ? before->checkState(kCheckColumn)
                                                                            : Qt::Unchecked;
  const QItemSelection selectionBefore = selectionModel()->selection();

  QTreeWidget::mousePressEvent(event);

  QTreeWidgetItem* item = pressed.isValid() ? itemFromIndex(pressed) : nullptr;
  const bool left = event->button() == Qt::LeftButton;
  if (left && onCheckColumn && item != nullptr && item->checkState(kCheckColumn) == rememberedState &&
      (item->flags() & Qt::ItemIsUserCheckable)) {
    const QPersistentModelIndex checked(pressed);
    item->setCheckState(kCheckColumn, rememberedState == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    item = checked.isValid() ? itemFromIndex(checked) : nullptr;
  }
  if (left && item != nullptr) {
    focusItem = item;
    updateFocusColumn();
    viewport()->update();
    if (!sameSelection(selectionBefore, selectionModel()->selection())) emit userSelectionChanged(item, event->modifiers());
  }
  viewport()->update();
}

void SpatialStructureTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
  // A plain press on a row that is one of several selected ones changes nothing, since it may
  // begin a drag; the view makes that row the only selected one on the release. Unreported, the
  // panel would show one row selected while the core kept the whole earlier selection.
  const QPersistentModelIndex released(indexAt(event->position().toPoint()).siblingAtColumn(0));
  const QItemSelection selectionBefore = selectionModel()->selection();
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || sameSelection(selectionBefore, selectionModel()->selection())) return;
  if (QTreeWidgetItem* item = released.isValid() ? itemFromIndex(released) : nullptr)
    emit userSelectionChanged(item, event->modifiers());
}

void SpatialStructureTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPersistentModelIndex pressed(indexAt(event->position().toPoint()).siblingAtColumn(0));
  QTreeWidget::mouseDoubleClickEvent(event);
  if (!pressed.isValid()) return;
  if (QTreeWidgetItem* item = itemFromIndex(pressed)) emit nodeDoubleClicked(item);
}

void SpatialStructureTreeWidget::keyPressEvent(QKeyEvent* event) {
  // Space toggles the current row's check box as a press on it does, wherever the row's current
  // cell is; the base class would toggle it only from the check column's own cell and otherwise
  // make the row the only selected one. Ctrl+Space keeps toggling the row's selection.
  const bool space = event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
  if (space && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    QTreeWidgetItem* item = currentItem();
    if (item != nullptr && (item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled)) {
      item->setCheckState(kCheckColumn, item->checkState(kCheckColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      event->accept();
      return;
    }
  }
  const QItemSelection selectionBefore = selectionModel()->selection();
  QTreeWidget::keyPressEvent(event);
  if (sameSelection(selectionBefore, selectionModel()->selection()) || currentItem() == nullptr) return;
  // Select All replaces the selection although Ctrl is held; with the modifier it would be taken
  // for a toggle of the current row alone.
  emit userSelectionChanged(currentItem(), event->matches(QKeySequence::SelectAll) ? Qt::KeyboardModifiers()
                                                                                     : event->modifiers());
}

void SpatialStructureTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  const QPalette& pal = option.palette;
  const bool selected = index.isValid() && selectionModel()->isSelected(index);
  QColor rowFill = pal.color(QPalette::Base);
  QColor ink = pal.color(QPalette::Text);
  if (selected) {
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor fill = itemFromIndex(index) == focusItem ? highlight : meanColour(rowFill, highlight);
    painter->fillRect(option.rect, fill);
    opt.backgroundBrush = Qt::NoBrush;
    opt.palette.setBrush(QPalette::All, QPalette::Base, Qt::NoBrush);
    opt.palette.setBrush(QPalette::All, QPalette::AlternateBase, Qt::NoBrush);
    opt.palette.setBrush(QPalette::All, QPalette::Highlight, Qt::NoBrush);
    const QColor text = fill.lightnessF() > 0.55 ? pal.color(QPalette::Text) : pal.color(QPalette::HighlightedText);
    opt.palette.setBrush(QPalette::All, QPalette::Text, text);
    opt.palette.setBrush(QPalette::All, QPalette::HighlightedText, text);
    opt.state &= ~QStyle::State_Selected;
    rowFill = fill;
    ink = text;
  }
  QTreeWidget::drawRow(painter, opt, index);

  const QModelIndex checkIndex = index.column() == kCheckColumn ? index : index.siblingAtColumn(kCheckColumn);
  const QVariant state = checkIndex.data(Qt::CheckStateRole);
  const QRect cell = visualRect(checkIndex);
  if (checkIndex.isValid() && state.isValid() && cell.isValid()) {
    painter->fillRect(cell, rowFill);
    drawCheckBox(painter, cell, state.toInt(), rowFill, ink);
  }

  painter->save();
  painter->setPen(pal.color(QPalette::Mid));
  const int top = option.rect.top();
  const int height = option.rect.height();
  const QHeaderView* head = header();
  int x = -1;
  for (int section = 0; section < head->count(); ++section) {
    x += head->sectionSize(section);
    if (section + 1 < head->count()) painter->drawLine(x, top, x, top + height);
  }
  painter->drawLine(option.rect.left(), top + height - 1, option.rect.right(), top + height - 1);
  painter->restore();
}

void SpatialStructureTreeWidget::drawCheckBox(QPainter* painter, const QRect& cell, int state, const QColor& fill,
                                              const QColor& ink) {
  const QPoint centre = cell.center();
  const QRect box(centre.x() - 7, centre.y() - 7, 14, 14);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(ink, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter->setBrush(QBrush(fill, Qt::SolidPattern));
  painter->drawRect(box.adjusted(0, 0, -1, -1));
  painter->setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->setRenderHint(QPainter::Antialiasing, true);
  const int left = box.left();
  const int top = box.top();
  const int right = left + 13;
  const int bottom = top + 13;
  const int cy = box.center().y();
  if (state == Qt::Checked) {
    painter->drawLine(QPoint(left + 3, cy), QPoint(left + 6, bottom - 3));
    painter->drawLine(QPoint(left + 6, bottom - 3), QPoint(right - 2, top + 3));
  } else if (state == Qt::PartiallyChecked) {
    painter->drawLine(QPoint(left + 3, cy), QPoint(right - 3, cy));
  }
  painter->restore();
}

void SpatialStructureTreeWidget::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  paintBranches(*this, painter, rect, index);
}

void SpatialStructureTreeWidget::paintBranches(const QTreeView& view, QPainter* painter, const QRect& rect,
                                               const QModelIndex& index) {
  if (!index.isValid()) return;
  const int indent = view.indentation();
  const QPalette palette = view.palette();
  const QPen connector(palette.color(QPalette::Mid), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
  const QAbstractItemModel* model = index.model();

  int depth = 0;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) ++depth;

  painter->save();
  painter->setPen(connector);
  const bool hasBox = model->hasChildren(index);
  QRect box;
  for (int level = 0; level <= depth; ++level) {
    const QRect cell(rect.left() + level * indent, rect.top(), indent, rect.height());
    const int cx = cell.left() + cell.width() / 2;
    const int cy = cell.top() + cell.height() / 2;
    if (level < depth) {
      QModelIndex ancestor = index;
      for (int up = 0; up < depth - level; ++up) ancestor = ancestor.parent();
      if (ancestor.row() < model->rowCount(ancestor.parent()) - 1) painter->drawLine(cx, cell.top(), cx, cell.bottom());
      continue;
    }
    const bool hasNext = index.row() < model->rowCount(index.parent()) - 1;
    if (hasBox) {
      box = QRect(cell.left() + (cell.width() - 11) / 2, cell.top() + (cell.height() - 11) / 2, 11, 11);
      const int by = box.top() + 5;
      if (index.row() > 0) painter->drawLine(cx, cell.top(), cx, box.top());
      painter->drawLine(box.right(), by, cell.right(), by);
      if (hasNext) painter->drawLine(cx, box.bottom(), cx, cell.bottom());
    } else {
      if (index.row() > 0) painter->drawLine(cx, cell.top(), cx, cy);
      painter->drawLine(cx, cy, cell.right(), cy);
      if (hasNext) painter->drawLine(cx, cy, cx, cell.bottom());
    }
  }
  if (hasBox) {
    const int bx = box.left() + 5;
    const int by = box.top() + 5;
    painter->setBrush(palette.color(QPalette::Button));
    painter->setPen(QPen(palette.color(QPalette::Mid), 1));
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->setPen(QPen(palette.color(QPalette::ButtonText), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawLine(bx - 3, by, bx + 3, by);
    if (!view.isExpanded(index)) painter->drawLine(bx, by - 3, bx, by + 3);
  }
  painter->restore();
}

} // namespace ui
