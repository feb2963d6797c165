/*
 * Shows the current selection as one of three stacked pages and fills the tree page from a flat
 * list of rows that refer to their parents by index. refresh pulls the selection and the facts,
 * has them reduced to a view, and picks the page; for a single product it rebuilds the whole tree.
 * Since a rebuild discards the items, the open groups live in a set of keys that the expand and
 * collapse signals maintain and the rebuild applies again.
 */
#include "ui/properties/properties_panel.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "ui/properties/properties_tree_widget.h"
#include "ui/shown_text.h"

namespace ui {

namespace {

// These are positions in the stacked widget, so they must match the order of the addWidget calls
// in the constructor.
constexpr int kNoSelectionPage = 0;
constexpr int kCountPage = 1;
constexpr int kTreePage = 2;

QString text(const std::string& value) { return QString::fromStdString(value); }

} // namespace

PropertiesPanel::PropertiesPanel(core::ICommittedFactsSource& facts, core::ISelectionStateSource& selection,
                                 QWidget* parent)
    : QWidget(parent), facts(&facts), selection(&selection) {
  pages = new QStackedWidget(this);
  noSelectionLabel = new QLabel(tr("No selection"), pages);
  noSelectionLabel->setProperty("uiRole", QStringLiteral("panel-state-muted"));
  noSelectionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  countLabel = new QLabel(pages);
  countLabel->setProperty("uiRole", QStringLiteral("panel-state"));
  countLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  tree = new PropertiesTreeWidget(pages);
  pages->addWidget(noSelectionLabel);
  pages->addWidget(countLabel);
  pages->addWidget(tree);
  pages->setCurrentIndex(kNoSelectionPage);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pages);

  connect(tree, &QTreeWidget::itemExpanded, this, &PropertiesPanel::onItemExpanded);
  connect(tree, &QTreeWidget::itemCollapsed, this, &PropertiesPanel::onItemCollapsed);
}

void PropertiesPanel::refresh() {
  const core::SelectionState state = selection->selectionState();
  const core::CommittedFacts committed = facts->committedFacts();
  const PropertiesView view = buildPropertiesView(state.products, *committed.model);
  switch (view.state) {
  case kOneSelected: {
    const int expressId = state.products.empty() ? -1 : state.products.front().expressId;
    // Another product starts with only "general" open. Selecting 42, opening a group, clearing the
    // selection and selecting 42 again finds lastExpressId still 42 and keeps the group open.
    if (expressId != lastExpressId) {
      expandedGroups = {"general"};
      lastExpressId = expressId;
    }
    rebuildTree(view.rows);
    pages->setCurrentIndex(kTreePage);
    break;
  }
  case kManySelected:
    // Drops the remembered product, so going from 42 to several products and back to 42 resets the
    // groups.
    lastExpressId = -1;
    countLabel->setText(tr("%n product(s) selected", nullptr, view.selectedCount));
    pages->setCurrentIndex(kCountPage);
    break;
  default:
    // The expansions stay remembered, so that selecting the same product again keeps them.
    pages->setCurrentIndex(kNoSelectionPage);
    break;
  }
}

void PropertiesPanel::rebuildTree(const std::vector<PropertyRow>& rows) {
  // setExpanded emits itemExpanded at once; the flag makes the handlers ignore it, so that only
  // changes from outside a rebuild alter expandedGroups.
  rebuilding = true;
  tree->clear();
  // Runs parallel to rows: a group row's item sits at the row's own index, and the entry of any
  // other row stays null.
  std::vector<QTreeWidgetItem*> items(rows.size(), nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PropertyRow& row = rows[i];
    if (row.kind != kPropertyGroupRow) continue;
    // A group's parent must come earlier in the list, because its item has to exist already. Row 5
    // with parent 2 goes under items[2]; with parent 7, or a parent that is no group, it becomes a
    // top-level item.
    QTreeWidgetItem* parentItem =
        row.parent >= 0 && static_cast<std::size_t>(row.parent) < i ? items[static_cast<std::size_t>(row.parent)]
                                                                    : nullptr;
    auto* item = parentItem != nullptr ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree);
    item->setText(1, shownText(row.label));
    item->setData(1, kPropertyGroupKeyRole, text(row.key));
    items[i] = item;
  }
  // Values come in a second pass, so their group may stand anywhere in the list. It also puts a
  // group's subgroups above its values. A value whose parent is out of range or not a group is
  // left out.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PropertyRow& row = rows[i];
    if (row.kind != kPropertyValueRow || row.parent < 0 || static_cast<std::size_t>(row.parent) >= rows.size())
      continue;
    QTreeWidgetItem* parentItem = items[static_cast<std::size_t>(row.parent)];
    if (parentItem == nullptr) continue;
    auto* item = new QTreeWidgetItem(parentItem);
    item->setText(1, shownText(row.label));
    const QString shown = shownText(row.value);
    item->setText(2, shown);
    // The full text is kept beside the cell only when a long value is shown differently; copying
    // then prefers it. The size counts UTF-8 bytes and spares shorter values the comparison.
    if (row.value.size() > static_cast<std::size_t>(kMaxShownChars) && shown != text(row.value))
      item->setData(2, kPropertyWholeValueRole, text(row.value));
    // Editable only so that the tree's read-only value editor can open on column 2.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  // Expanded after all children exist: an item without children cannot show as expanded.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Groups are matched by key, not by position, so rows that share a key open together.
    if (items[i] != nullptr && expandedGroups.count(rows[i].key) != 0) items[i]->setExpanded(true);
  }
  rebuilding = false;
}

void PropertiesPanel::onItemExpanded(QTreeWidgetItem* item) {
  if (rebuilding || item == nullptr) return;
  const QVariant key = item->data(1, kPropertyGroupKeyRole);
  // Only group items carry a key; an item without one has nothing to remember.
  if (!key.isValid()) return;
  expandedGroups.insert(key.toString().toStdString());
}

void PropertiesPanel::onItemCollapsed(QTreeWidgetItem* item) { forgetExpandedGroup(item); }

void PropertiesPanel::forgetExpandedGroup(QTreeWidgetItem* item) {
  if (rebuilding || item == nullptr) return;
  const QVariant key = item->data(1, kPropertyGroupKeyRole);
  if (!key.isValid()) return;
  expandedGroups.erase(key.toString().toStdString());
}

} // namespace ui
