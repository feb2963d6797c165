/*
 * Gives a tree the shared look through view and header properties alone, without touching columns
 * or items, so it can run before or after the caller fills the tree.
 */
#include "ui/theme/panel_tree_look.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace ui {

void applyPanelTreeLook(QTreeWidget& tree) {
  tree.setRootIsDecorated(true);
  tree.setIndentation(18);
  tree.setUniformRowHeights(true);
  tree.setAnimated(false);
  tree.setExpandsOnDoubleClick(false);
  tree.setSelectionBehavior(QAbstractItemView::SelectRows);
  tree.setAllColumnsShowFocus(false);
  tree.setAlternatingRowColors(false);
  tree.setMouseTracking(false);
  tree.viewport()->setAttribute(Qt::WA_Hover, false);

  QHeaderView* head = tree.header();
  head->setStretchLastSection(true);
  head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

} // namespace ui
