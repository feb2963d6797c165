#pragma once
// The widget of the "Properties" dock: "No selection", a count of the selected products, or the
// tree of the single selected product's facts, property sets, quantity sets and type data. It
// only reads the core and sends no commands. It remembers which groups the user expanded while
// the same product stays the single selection (an empty selection in between keeps the memory, a
// multiple selection forgets it). GUI thread only.

#include <string>
#include <unordered_set>
#include <vector>

#include <QWidget>

#include "core/app/core_interfaces.h"
#include "ui/properties/properties_view_model.h"

class QLabel;
class QStackedWidget;
class QTreeWidgetItem;

namespace ui {

class PropertiesTreeWidget;

class PropertiesPanel : public QWidget {
  Q_OBJECT

public:
  // Neither source is owned; both must outlive every refresh.
  PropertiesPanel(core::ICommittedFactsSource& facts, core::ISelectionStateSource& selection, QWidget* parent);

  // Reads the selection and the committed facts afresh and rebuilds the shown page.
  void refresh();

private:
  void rebuildTree(const std::vector<PropertyRow>& rows);
  void onItemExpanded(QTreeWidgetItem* item);
  void onItemCollapsed(QTreeWidgetItem* item);
  void forgetExpandedGroup(QTreeWidgetItem* item);

  core::ICommittedFactsSource* facts;
  core::ISelectionStateSource* selection;
  QStackedWidget* pages;
  QLabel* noSelectionLabel;
  QLabel* countLabel;
  PropertiesTreeWidget* tree;
  std::unordered_set<std::string> expandedGroups{"general"};
  int lastExpressId = -1;
  bool rebuilding = false;
};

// The item data role under which a group item's column 1 carries its group key.
inline constexpr int kPropertyGroupKeyRole = Qt::UserRole + 1;

} // namespace ui
