/*
 * Keeps a column of checkable buttons in step with the storeys of the committed model and turns a
 * toggle into visibility commands. refresh compares the storey keys stored on the buttons with the
 * committed rows, rebuilds the buttons when they differ, and then sets texts and check marks. A
 * toggle reads the committed facts anew, submits its commands, shows the predicted check marks,
 * and then wakes the core and calls the owner back.
 */
#include "ui/spatial/building_storey_selector.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/visibility/visibility_reducer.h"
#include "ui/mnemonic_text.h"
#include "ui/shown_text.h"

namespace ui {
namespace {

bool hasContent(const ifc::LoadModelSnapshot& model) { return !model.storeys.empty() || !model.ifcTypes.empty(); }

} // namespace

BuildingStoreySelector::BuildingStoreySelector(core::ICommittedFactsSource* factsSource,
                                               core::ICommandIngress* commandIngress, QWidget* parent)
    : QWidget(parent), facts(factsSource), commands(commandIngress) {
  // The buttons scroll: stacked in the widget itself, a tower's storeys would make the dock, and
  // with it the main window, taller than the screen, out of reach below its edge.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* panel = new QWidget(scroll);
  layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  // The stretch stays the last item, since buttons are inserted before it, and it takes the spare
  // height so that they stay packed at the top.
  layout->addStretch(0);
  scroll->setWidget(panel);
  outer->addWidget(scroll);
}

void BuildingStoreySelector::setChangeCallback(std::function<void()> callback) { changeCallback = std::move(callback); }

void BuildingStoreySelector::refresh() {
  const core::CommittedFacts committed = facts->committedFacts();
  if (!committed.model || !hasContent(*committed.model)) {
    clearButtons();
    return;
  }
  // Requires that the facts hold a visibility whenever they hold a model.
  const core::StoreySelectorRows rows = core::storeyVisibilityEntries(*committed.model, *committed.visibility);

  // Keys are compared position by position, so the same storeys in a new order also rebuild the
  // buttons.
  bool sameKeys = buttons.size() == static_cast<qsizetype>(rows.rows.size());
  for (qsizetype i = 0; sameKeys && i < buttons.size(); ++i)
    sameKeys = buttons[i]->property("storeyId").toString().toStdString() == rows.rows[static_cast<std::size_t>(i)].storeyKey;
  if (!sameKeys) {
    // A button added to a shown widget is shown on its own later, and each such show lays out the
    // whole main window again: with a hundred storeys that took most of a second. Built while
    // the selector is hidden, the buttons are shown with it, in one layout pass.
    const bool shown = isVisible();
    if (shown) setVisible(false);
    clearButtons();
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      auto* button = new QPushButton(layout->parentWidget());
      button->setCheckable(true);
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      // The lambda below holds its own copy of the key, because rows is gone by the time a button
      // is toggled.
      const std::string key = rows.rows[i].storeyKey;
      button->setProperty("storeyId", QString::fromStdString(key));
      connect(button, &QPushButton::toggled, this, [this, key](bool checked) { onStoreyToggled(key, checked); });
      buttons.append(button);
      layout->insertWidget(static_cast<int>(i), button, 0);
    }
    if (shown) setVisible(true);
  }
  const std::size_t count = std::min(rows.rows.size(), static_cast<std::size_t>(buttons.size()));
  for (std::size_t i = 0; i < count; ++i) {
    QPushButton* button = buttons[static_cast<qsizetype>(i)];
    const QSignalBlocker blocker(button);
    button->setText(withLiteralAmpersands(shownText(rows.rows[i].label)));
  }
  applyCheckStates(rows);
}

void BuildingStoreySelector::applyCheckStates(const core::StoreySelectorRows& rows) {
  const std::size_t count = std::min(rows.rows.size(), static_cast<std::size_t>(buttons.size()));
  for (std::size_t i = 0; i < count; ++i) {
    QPushButton* button = buttons[static_cast<qsizetype>(i)];
    // setChecked emits toggled when the state changes, which would run onStoreyToggled and submit
    // commands nobody asked for.
    const QSignalBlocker blocker(button);
    button->setChecked(rows.rows[i].isolated);
  }
}

void BuildingStoreySelector::onStoreyToggled(const std::string& storeyKey, bool checked) {
  const core::CommittedFacts committed = facts->committedFacts();
  if (!committed.model || !hasContent(*committed.model)) return;
  const ifc::LoadModelSnapshot& model = *committed.model;
  const core::StoreySelectorRows rows = core::storeyVisibilityEntries(model, *committed.visibility);
  const std::vector<core::SetStoreyVisibilityCommand> changes =
      checked ? core::isolateStoreyVisibility(rows.storeys, storeyKey) : core::showAllStoreysVisibility(rows.storeys);

  std::vector<core::UiCommand> batch;
  batch.reserve(changes.size());
  for (const core::SetStoreyVisibilityCommand& change : changes) {
    // The same commands go to the core and into the batch, so the prediction below rests on
    // exactly what was submitted.
    batch.emplace_back(change);
    commands->submit(change);
  }
  const core::FilterVisibilitySnapshot predicted = core::reduceFilterVisibility(*committed.visibility, model, batch);
  // With A isolated, checking B makes B the only visible storey in the prediction, so A's button
  // is unchecked here without a further command.
  applyCheckStates(core::storeyVisibilityEntries(model, predicted));
  commands->wake();
  if (changeCallback) changeCallback();
}

void BuildingStoreySelector::clearButtons() {
  for (QPushButton* button : buttons) {
    layout->removeWidget(button);
    // Deletion waits for the event loop, so a button whose own toggled signal led here through the
    // change callback outlives that signal. Until then it is still a child of the panel and has to
    // be hidden.
    button->hide();
    button->deleteLater();
  }
  buttons.clear();
}

} // namespace ui
