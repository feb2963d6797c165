#pragma once
// The "Building Storey" panel: one checkable button per storey of the committed model, top to
// bottom in storey order. Checking a button isolates its storey, unchecking it shows every storey
// again; a button shows checked exactly when its storey is the only visible one, whichever panel
// or command made it so. The widget changes nothing itself: it submits storey-visibility commands
// and predicts their outcome so that the buttons react before the core republishes its facts.
//
// GUI thread only. The two interfaces are not owned and must outlive the widget.

#include <functional>
#include <string>

#include <QList>
#include <QWidget>

#include "core/app/core_interfaces.h"
#include "core/visibility/visibility_reducer.h"

class QPushButton;
class QVBoxLayout;

namespace ui {

class BuildingStoreySelector : public QWidget {
public:
  BuildingStoreySelector(core::ICommittedFactsSource* facts, core::ICommandIngress* commands,
                         QWidget* parent = nullptr);

  // Brings the buttons in line with the committed facts: removes them for a model without
  // storeys and types, recreates them when the storey keys changed, and otherwise only updates
  // texts and check states (with the buttons' signals blocked, so no command is sent).
  void refresh();
  // Called after the widget submitted commands; an empty function clears it.
  void setChangeCallback(std::function<void()> callback);

  // The storey buttons, in storey order (for the owner's tests and layout checks).
  [[nodiscard]] const QList<QPushButton*>& storeyButtons() const { return buttons; }

private:
  void onStoreyToggled(const std::string& storeyKey, bool checked);
  void clearButtons();
  void applyCheckStates(const core::StoreySelectorRows& rows);

  core::ICommittedFactsSource* facts;
  core::ICommandIngress* commands;
  QVBoxLayout* layout;
  QList<QPushButton*> buttons;
  std::function<void()> changeCallback;
};

} // namespace ui
