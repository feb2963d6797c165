/*
 * Shows the rows of a SpatialPanelModel as tree items and turns what the user does to them into
 * intents for that model. refresh() feeds facts and selection in; the tree's signals end in
 * dispatchIntent, which applies one intent, rebuilds the items if the generation changed and
 * submits the resulting commands. itemViews, itemOfView and viewOfHandleId all refer to positions
 * in shownNodes, so rebuildItems replaces the four together. While the code changes the tree
 * itself, `updating` is above zero and the handlers of check, selection, current-row and expansion
 * signals return early, so such changes are not taken for user input.
 */
#include "ui/spatial/spatial_structure_visibility_tree.h"

#include <set>
#include <unordered_map>

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/spatial/product_type_groups.h"
#include "ui/shown_text.h"
#include "ui/spatial/spatial_structure_tree_widget.h"

namespace ui {
namespace {

// Column 0, the focus marker, gets no text or check state from this class.
constexpr int kCheckColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kNameColumn = 3;

// 0 is unchecked, 2 is partial and every other value, 1 included, is checked. Qt's own enum has 1
// as partial and 2 as checked, so a plain cast would swap the two.
Qt::CheckState qtCheckState(int state) {
  if (state == 0) return Qt::Unchecked;
  if (state == 2) return Qt::PartiallyChecked;
  return Qt::Checked;
}

// The counterpart of nodeLabel: a type group shows its label here and its classes in the name
// column, a product its key here and its label there.
QString typeText(const SpatialPanelNodeView& view) {
  switch (view.kind) {
    case SpatialNodeKind::Building: return QStringLiteral("Building");
    case SpatialNodeKind::Storey: return QStringLiteral("Building Storey");
    case SpatialNodeKind::TypeGroup: return shownText(view.label);
    case SpatialNodeKind::Product: return shownText(view.key);
  }
  return {};
}

} // namespace

// Only stores the interfaces and connects the signals; the tree has no rows until the first
// refresh(). The two functions given to the model translate between a class and its group in both
// directions.
SpatialStructureVisibilityTree::SpatialStructureVisibilityTree(core::ICommittedFactsSource* factsSource,
                                                               core::ISelectionStateSource* selectionSource,
                                                               core::ICommandIngress* commandIngress, QWidget* parent)
    : QWidget(parent),
      facts(factsSource),
      selection(selectionSource),
      commands(commandIngress),
      model([](const std::string& ifcClass) { return groupOfIfcClass(ifcClass); },
            [](const std::string& group) { return ifcClassesOfGroup(group); }) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tree = new SpatialStructureTreeWidget(this);
  connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) { onItemChanged(item, column); });
  connect(tree, &SpatialStructureTreeWidget::userSelectionChanged, this,
          [this](QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers) { onUserSelectionChanged(item, modifiers); });
  connect(tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { onCurrentItemChanged(current, previous); });
  connect(tree, &SpatialStructureTreeWidget::nodeDoubleClicked, this,
          [this](QTreeWidgetItem* item) { onNodeDoubleClicked(item); });
  connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { onItemExpanded(item); });
  connect(tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { onItemCollapsed(item); });
  // With this policy the tree emits customContextMenuRequested instead of handling the event
  // itself. The position is in viewport coordinates, which is why the handler maps it through the
  // viewport and not through the tree.
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { onContextMenuRequested(position); });
  layout->addWidget(tree, 0);
}

void SpatialStructureVisibilityTree::setChangeCallback(std::function<void()> callback) {
  changeCallback = std::move(callback);
}

// The item serves only as a lookup key and is not dereferenced. The returned pointer leads into
// shownNodes.views and ends with the next rebuild, so it must not be kept across a dispatchIntent
// that may rebuild at once.
const SpatialPanelNodeView* SpatialStructureVisibilityTree::viewOfItem(QTreeWidgetItem* item) const {
  const auto found = itemViews.constFind(item);
  if (item == nullptr || found == itemViews.constEnd()) return nullptr;
  return &shownNodes.views[static_cast<std::size_t>(found.value())];
}

// Returns a copy of the handle, which stays usable after a rebuild has replaced the view and the
// item.
std::optional<SpatialPanelNodeHandle> SpatialStructureVisibilityTree::handleForItem(QTreeWidgetItem* item) const {
  const SpatialPanelNodeView* view = viewOfItem(item);
  if (view == nullptr) return std::nullopt;
  return view->handle;
}

QTreeWidgetItem* SpatialStructureVisibilityTree::findItem(const SpatialPanelNodeHandle& handle) const {
  // Looked up by id rather than by a walk over every row: isolating many selected rows finds each.
  const auto found = viewOfHandleId.find(handle.id);
  // The id only finds the position; the complete handle must match as well. A handle from an
  // earlier list whose id now belongs to a differing handle therefore gives null instead of some
  // other row.
  if (found == viewOfHandleId.end() || found->second >= itemOfView.size() ||
      !(shownNodes.views[found->second].handle == handle))
    return nullptr;
  return itemOfView[found->second];
}

void SpatialStructureVisibilityTree::refresh() {
  const core::CommittedFacts committed = facts->committedFacts();
  // If no visibility snapshot has been committed, a default-constructed one takes its place, so
  // the model gets a value in either case.
  SpatialPanelFacts next{committed.model, committed.visibility ? *committed.visibility : core::FilterVisibilitySnapshot{},
                         selection->selectionState()};
  const SpatialPanelNodeList list = model.sync(std::move(next));
  // The generation is compared first because a rebuild copies the whole list, selection marks
  // included. If generation 7 with revision 3 is shown, a list 7/4 only moves the marks, while 8/4
  // recreates the items; 7/3 changes nothing.
  if (list.generation != shownNodes.generation) {
    rebuildItems(list);
  } else if (list.selectionRevision != shownNodes.selectionRevision) {
    showSelection(list);
  }
}

void SpatialStructureVisibilityTree::showSelection(const SpatialPanelNodeList& list) {
  // The rows are those of the items: only their marks change, so the items stay, and they end
  // up expanded, selected and current as a rebuild would leave them.
  ++updating;
  // Storing the revision keeps the next refresh from doing the same work again.
  shownNodes.selectionRevision = list.selectionRevision;
  // Marks are copied by position, which holds because an equal generation means the same rows in
  // the same order.
  for (std::size_t i = 0; i < list.views.size() && i < shownNodes.views.size(); ++i) {
    shownNodes.views[i].selected = list.views[i].selected;
    shownNodes.views[i].primary = list.views[i].primary;
  }
  expandShownRows();
  // Both arguments are read before selectShownRows replaces the selection. Product rows among the
  // selected items do no harm: they are skipped there, and only the marks decide about them.
  selectShownRows(tree->currentItem(), tree->selectedItems());
  --updating;
}

// The one path from a user action to the model. `deferRebuild` is for callers that run inside the
// tree's own event handling; it delays only the items, while the commands are submitted right away
// in both cases.
void SpatialStructureVisibilityTree::dispatchIntent(const SpatialPanelIntent& intent, bool notifyOwner,
                                                    bool deferRebuild) {
  SpatialPanelUpdate update = model.apply(intent);
  if (update.generation != shownNodes.generation) {
    // The update brings no selection revision, so 0 is entered. The next refresh that reports
    // another revision then runs showSelection, even if the rows are the same.
    SpatialPanelNodeList list{update.generation, update.nodes, 0};
    if (deferRebuild) {
      // `this` as context object drops the call if the widget is destroyed first. The list travels
      // inside the closure, so it does not depend on `update`, which is gone by then.
      QTimer::singleShot(0, this, [this, list = std::move(list)] { applyDeferredRebuild(list); });
    } else {
      rebuildItems(list);
    }
  }
  for (core::UiCommand& command : update.commands) commands->submit(std::move(command));
  // The core is woken once for the whole batch, after the last command is queued. An intent
  // without commands wakes nothing and does not reach the callback, even with `notifyOwner` set.
  if (!update.commands.empty()) {
    commands->wake();
    if (notifyOwner && changeCallback) changeCallback();
  }
}

// Something else may have rebuilt the rows since the call was queued. If list 5 was queued and a
// refresh has already shown 5 or 6, the queued list is dropped, so the rows never go back to an
// older state.
void SpatialStructureVisibilityTree::applyDeferredRebuild(const SpatialPanelNodeList& list) {
  if (list.generation > shownNodes.generation) rebuildItems(list);
}

// The item already holds the toggled state when the signal arrives, so its check state is the
// wanted one. Only a full check is sent as true; unchecked and partial both give false.
void SpatialStructureVisibilityTree::onItemChanged(QTreeWidgetItem* item, int column) {
  if (updating > 0 || column != kCheckColumn) return;
  const std::optional<SpatialPanelNodeHandle> handle = handleForItem(item);
  if (!handle) return;
  // Like a storey button, a check box changes the visibility the other panels show: the owner is
  // told, so it keeps its poll alive until the core has taken the commands.
  dispatchIntent(SetChecked{*handle, item->checkState(kCheckColumn) == Qt::Checked}, true, true);
}

// Appends to `out` in the order the tree reports its selection. An empty selection succeeds and
// adds nothing; after a false return `out` may hold part of the handles, so callers discard it.
bool SpatialStructureVisibilityTree::selectedHandles(std::vector<SpatialPanelNodeHandle>& out) const {
  for (QTreeWidgetItem* selected : tree->selectedItems()) {
    const std::optional<SpatialPanelNodeHandle> handle = handleForItem(selected);
    if (!handle) return false;
    out.push_back(*handle);
  }
  return true;
}

void SpatialStructureVisibilityTree::onUserSelectionChanged(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers) {
  if (updating > 0 || item == nullptr) return;
  // With Ctrl or Meta held, only the row that was pressed goes to the model, with the second field
  // set to true. The rest of the tree's selection is not sent.
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
    const std::optional<SpatialPanelNodeHandle> handle = handleForItem(item);
    if (!handle) return;
    dispatchIntent(SelectionChanged{{*handle}, true}, false, false);
    return;
  }
  // Without those modifiers the tree's complete selection is sent, so a range made with Shift
  // arrives as one list. If nothing is selected, an empty list is still dispatched.
  std::vector<SpatialPanelNodeHandle> handles;
  if (!selectedHandles(handles)) return;
  dispatchIntent(SelectionChanged{std::move(handles), false}, false, false);
}

// The tick follows the current row. During a rebuild the guard matters: clearing the tree can
// change the current item, and the tick must not land on an item about to be deleted.
// selectShownRows places it at the end instead.
void SpatialStructureVisibilityTree::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (updating > 0) return;
  tree->setFocusItem(current);
}

void SpatialStructureVisibilityTree::onNodeDoubleClicked(QTreeWidgetItem* item) {
  const std::optional<SpatialPanelNodeHandle> handle = handleForItem(item);
  if (!handle) return;
  dispatchIntent(DoubleClicked{*handle}, false, false);
}

// Opening a storey is only noted by key, for expandShownRows to repeat after later rebuilds.
// Opening a type group goes to the model, which may answer with a new row list. A building needs
// neither, since expandShownRows opens it each time.
void SpatialStructureVisibilityTree::onItemExpanded(QTreeWidgetItem* item) {
  if (updating > 0) return;
  const SpatialPanelNodeView* view = viewOfItem(item);
  if (view == nullptr) return;
  if (view->kind == SpatialNodeKind::Storey) {
    expandedStoreyKeys.insert(QString::fromStdString(view->key));
  } else if (view->kind == SpatialNodeKind::TypeGroup) {
    // The expansion comes from inside the tree's own mouse or key handling: the items must stay
    // alive until that handler has returned.
    dispatchIntent(Expanded{view->handle}, false, true);
  }
}

// Mirrors onItemExpanded. With its key removed, a storey stays closed after the next rebuild
// unless a group below it has its children loaded.
void SpatialStructureVisibilityTree::onItemCollapsed(QTreeWidgetItem* item) {
  if (updating > 0) return;
  const SpatialPanelNodeView* view = viewOfItem(item);
  if (view == nullptr) return;
  if (view->kind == SpatialNodeKind::Storey) {
    expandedStoreyKeys.remove(QString::fromStdString(view->key));
  } else if (view->kind == SpatialNodeKind::TypeGroup) {
    // Deferred for the same reason as the expansion: the tree is still working with the item that
    // was collapsed.
    dispatchIntent(Collapsed{view->handle}, false, true);
  }
}

// `item` must not be null; the item itself is not expanded. `updating` is left alone on purpose of
// its effect: each storey that opens here passes through onItemExpanded, which records its key, so
// it is open again after the rebuild that may follow.
void SpatialStructureVisibilityTree::expandAncestors(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) tree->expandItem(up);
}

void SpatialStructureVisibilityTree::onContextMenuRequested(const QPoint& position) {
  QTreeWidgetItem* clicked = tree->itemAt(position);
  const std::optional<SpatialPanelNodeHandle> clickedHandle = handleForItem(clicked);
  if (!clickedHandle) return;
  // Handles are collected before the menu opens, because exec runs an event loop in which a
  // refresh can delete the items. A handle can be looked up again afterwards, an item pointer
  // cannot.
  std::vector<SpatialPanelNodeHandle> handles;
  if (!selectedHandles(handles)) return;

  QMenu menu(this);
  QAction* isolate = menu.addAction(tr("Isolate"));
  QAction* showAll = menu.addAction(tr("Show All"));
  const QPointer<SpatialStructureVisibilityTree> alive(this);
  QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(position));
  if (alive.isNull() || chosen == nullptr) return;
  // Show All needs no row, so it works even if the rows were replaced while the menu was open.
  if (chosen == showAll) {
    dispatchIntent(ShowAll{}, true, false);
    return;
  }
  if (chosen != isolate) return;
  // The rows may have been replaced while the menu ran; then no handle finds its item.
  if (handles.size() >= 2) {
    // Every handle is resolved before the first row is expanded, so one missing row cancels the
    // command with the tree unchanged.
    std::vector<QTreeWidgetItem*> items;
    for (const SpatialPanelNodeHandle& handle : handles) {
      QTreeWidgetItem* found = findItem(handle);
      if (found == nullptr) return;
      items.push_back(found);
    }
    // Expanding comes before the dispatch, which may rebuild at once and delete these items.
    // Rebuilds asked for by the expansions themselves are deferred, so the pointers hold
    // throughout the loop.
    for (QTreeWidgetItem* found : items) expandAncestors(found);
    dispatchIntent(IsolateNodes{std::move(handles)}, true, false);
    return;
  }
  // With no or one selected row the clicked row is isolated, whichever row is selected. With two
  // or more, the branch above takes the selection, even if the clicked row is not part of it.
  if (QTreeWidgetItem* found = findItem(*clickedHandle)) {
    expandAncestors(found);
    dispatchIntent(IsolateNode{*clickedHandle}, true, false);
  }
}

QString SpatialStructureVisibilityTree::nodeLabel(const SpatialPanelNodeView& view) {
  switch (view.kind) {
    case SpatialNodeKind::Building: return QStringLiteral("Building");
    case SpatialNodeKind::Storey:
    case SpatialNodeKind::Product: return shownText(view.label);
    // A group lists its classes: IfcWall and IfcSlab give "IfcWall, IfcSlab", and a group without
    // classes gives an empty text.
    case SpatialNodeKind::TypeGroup: {
      QStringList classes;
      for (const std::string& ifcClass : view.ifcClasses) classes.append(QString::fromStdString(ifcClass));
      return classes.join(QStringLiteral(", "));
    }
  }
  return {};
}

// Saves what the user would miss, deletes the old items, builds new ones and restores the saved
// state. Everything is saved as kind and key, copied out of the views, because item pointers and
// the old list do not survive the middle step.
void SpatialStructureVisibilityTree::rebuildItems(const SpatialPanelNodeList& list) {
  std::optional<std::pair<SpatialNodeKind, std::string>> rememberedCurrent;
  if (const SpatialPanelNodeView* current = viewOfItem(tree->currentItem()))
    rememberedCurrent = std::make_pair(current->kind, current->key);
  // onItemExpanded misses storeys that were opened while `updating` was raised, for instance as
  // ancestors of an open group. Reading the items here catches those too, and must happen before
  // the tree is cleared.
  for (auto it = itemViews.constBegin(); it != itemViews.constEnd(); ++it) {
    const SpatialPanelNodeView& view = shownNodes.views[static_cast<std::size_t>(it.value())];
    if (view.kind == SpatialNodeKind::Storey && it.key()->isExpanded())
      expandedStoreyKeys.insert(QString::fromStdString(view.key));
  }
  // Only product rows carry selection marks; the other selected rows are found again by key.
  std::set<std::pair<SpatialNodeKind, std::string>> selectedGroupingRows;
  for (QTreeWidgetItem* selected : tree->selectedItems()) {
    const SpatialPanelNodeView* view = viewOfItem(selected);
    if (view != nullptr && view->kind != SpatialNodeKind::Product) selectedGroupingRows.emplace(view->kind, view->key);
  }

  ++updating;
  tree->setUpdatesEnabled(false);
  tree->setFocusItem(nullptr);
  // The lookups are emptied before the tree deletes its items, so none of them is left with
  // pointers to deleted rows.
  itemViews.clear();
  itemOfView.clear();
  viewOfHandleId.clear();
  tree->clear();
  shownNodes = list;

  // The items are assembled detached and handed to the tree in one call, which keeps the
  // rebuild linear in the row count; parents are found by handle id.
  std::vector<QTreeWidgetItem*>& items = itemOfView;
  items.reserve(shownNodes.views.size());
  std::unordered_map<std::uint64_t, QTreeWidgetItem*> itemOfId;
  itemOfId.reserve(shownNodes.views.size());
  QList<QTreeWidgetItem*> topLevel;
  // A parent has to come before its children in the list, because itemOfId holds only the rows
  // handled so far. A row whose parent is not found becomes a top-level row.
  for (std::size_t i = 0; i < shownNodes.views.size(); ++i) {
    const SpatialPanelNodeView& view = shownNodes.views[i];
    auto* item = new QTreeWidgetItem(0);
    item->setText(kTypeColumn, typeText(view));
    item->setText(kNameColumn, nodeLabel(view));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(kCheckColumn, qtCheckState(view.checkState));
    QTreeWidgetItem* parent = nullptr;
    if (view.parentHandle) {
      // As in findItem, an equal id is not enough: the parent's whole handle must match, or the
      // row goes to the top level.
      const auto found = itemOfId.find(view.parentHandle->id);
      if (found != itemOfId.end() && shownNodes.views[static_cast<std::size_t>(itemViews.value(found->second))].handle ==
                                         *view.parentHandle)
        parent = found->second;
    }
    if (parent != nullptr) {
      parent->addChild(item);
    } else {
      topLevel.append(item);
    }
    // Shows the expander even while the row has no child items, so a group whose products are not
    // loaded can still be opened.
    if (view.expandable) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    itemViews.insert(item, static_cast<qsizetype>(i));
    // If an id occurs twice, emplace keeps the first row in both maps.
    itemOfId.emplace(view.handle.id, item);
    viewOfHandleId.emplace(view.handle.id, i);
    items.push_back(item);
  }
  tree->addTopLevelItems(topLevel);

  // Runs only now because setExpanded has no effect on an item that is not yet in a tree.
  expandShownRows();
  QTreeWidgetItem* remembered = nullptr;
  if (rememberedCurrent) {
    // The first row with the same kind and key becomes the fallback for the current row; if there
    // is none, it stays null.
    for (std::size_t i = 0; i < shownNodes.views.size(); ++i) {
      const SpatialPanelNodeView& view = shownNodes.views[i];
      if (view.kind == rememberedCurrent->first && view.key == rememberedCurrent->second) {
        remembered = items[i];
        break;
      }
    }
  }
  QList<QTreeWidgetItem*> keptRows;
  if (!selectedGroupingRows.empty()) {
    for (std::size_t i = 0; i < shownNodes.views.size(); ++i) {
      const SpatialPanelNodeView& view = shownNodes.views[i];
      if (view.kind != SpatialNodeKind::Product && selectedGroupingRows.contains({view.kind, view.key}))
        keptRows.append(items[i]);
    }
  }
  selectShownRows(remembered, keptRows);
  tree->setUpdatesEnabled(true);
  tree->viewport()->update();
  --updating;
}

// Only opens rows and never closes one. Both callers hold `updating` above zero, so these
// expansions send no intents and leave expandedStoreyKeys as it is.
void SpatialStructureVisibilityTree::expandShownRows() {
  for (std::size_t i = 0; i < shownNodes.views.size() && i < itemOfView.size(); ++i) {
    const SpatialPanelNodeView& view = shownNodes.views[i];
    QTreeWidgetItem* item = itemOfView[i];
    if (view.kind == SpatialNodeKind::Building) {
      item->setExpanded(true);
    } else if (view.kind == SpatialNodeKind::Storey) {
      if (expandedStoreyKeys.contains(QString::fromStdString(view.key))) item->setExpanded(true);
    } else if (view.kind == SpatialNodeKind::TypeGroup && view.childrenLoaded) {
      item->setExpanded(true);
      for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) up->setExpanded(true);
    }
  }
}

void SpatialStructureVisibilityTree::selectShownRows(QTreeWidgetItem* fallbackCurrent,
                                                     const QList<QTreeWidgetItem*>& keptRows) {
  // Adjacent selected rows of one parent form one range, so a large selection stays cheap.
  QItemSelection ranges;
  const int lastColumn = tree->columnCount() - 1;
  QTreeWidgetItem* current = nullptr;
  // If several views are marked primary, the last one that has an item becomes current, whether or
  // not it is selected.
  for (std::size_t i = 0; i < shownNodes.views.size() && i < itemOfView.size(); ++i) {
    const SpatialPanelNodeView& view = shownNodes.views[i];
    if (view.primary) current = itemOfView[i];
    if (!view.selected) continue;
    const QModelIndex first = tree->indexFromItem(itemOfView[i], 0);
    if (!first.isValid()) continue;
    if (!ranges.isEmpty()) {
      QItemSelectionRange& last = ranges.last();
      // Selected rows 2, 3 and 4 of one parent grow into one range 2 to 4, and row 6 starts
      // another. Only the latest range is compared, so a selected row of another parent in between
      // also starts a new one.
      if (last.parent() == first.parent() && last.bottom() + 1 == first.row()) {
        last = QItemSelectionRange(last.topLeft(), first.siblingAtColumn(lastColumn));
        continue;
      }
    }
    ranges.append(QItemSelectionRange(first, first.siblingAtColumn(lastColumn)));
  }
  if (current == nullptr) current = fallbackCurrent;
  // A building, storey or group row the user selected stands for its products, which may have no
  // rows (a large selection opens no group): it stays selected while the selection holds them
  // all, so Isolate and the other row commands still reach them.
  for (QTreeWidgetItem* kept : keptRows) {
    const SpatialPanelNodeView* view = viewOfItem(kept);
    if (view == nullptr || view->kind == SpatialNodeKind::Product || !model.selectionCovers(view->handle)) continue;
    const QModelIndex first = tree->indexFromItem(kept, 0);
    if (first.isValid()) ranges.append(QItemSelectionRange(first, first.siblingAtColumn(lastColumn)));
  }

  // Blocks the signals of the tree, not those of its selection model, so the view still follows
  // the new selection while no handler of this class hears of it.
  const bool wasBlocked = tree->blockSignals(true);
  QItemSelectionModel* selectionModel = tree->selectionModel();
  if (ranges.isEmpty()) {
    selectionModel->clearSelection();
  } else {
    selectionModel->select(ranges, QItemSelectionModel::ClearAndSelect);
  }
  // NoUpdate: making a row current must not replace the selection just set.
  selectionModel->setCurrentIndex(current != nullptr ? tree->indexFromItem(current, 0) : QModelIndex(),
                                  QItemSelectionModel::NoUpdate);
  // onCurrentItemChanged does not run while the signals are blocked, so the tick is set here; null
  // removes it.
  tree->setFocusItem(current);
  tree->blockSignals(wasBlocked);
}

} // namespace ui
