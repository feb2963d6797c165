#pragma once
// Shared pieces of the spatial panel tests: an offscreen application, fake core interfaces that
// record what the panels submit and can apply it the way the core's frame step would, and the
// headless load of a sample file into a model snapshot.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "core/app/core_interfaces.h"
#include "ifc/common/load_model_snapshot.h"

class QWidget;

namespace spatialtest {

// Creates the QApplication once (offscreen platform unless one is set).
void ensureApplication();

// A fixture's first member, so that the application exists before any widget member.
struct ApplicationScope {
  ApplicationScope() { ensureApplication(); }
};

// Committed facts, selection and command ingress in one object. Submitted commands are recorded
// in `submitted` (in order), and `wakes` counts wake calls; nothing is applied until commit().
class FakeCore final : public core::ICommittedFactsSource,
                       public core::ISelectionStateSource,
                       public core::ICommandIngress {
public:
  FakeCore();

  core::CommittedFacts committedFacts() const override { return facts; }
  bool hasSelection() const override { return !selection.products.empty(); }
  core::SelectionList selectionList() const override { return {}; }
  core::SelectionState selectionState() const override { return selection; }
  void submit(core::UiCommand command) override { submitted.push_back(std::move(command)); }
  void wake() override { ++wakes; }

  // A new model with a default visibility snapshot (revision + 1).
  void publishModel(std::shared_ptr<const ifc::LoadModelSnapshot> model);
  void publishVisibility(core::FilterVisibilitySnapshot visibility);
  // Folds the submitted visibility commands into the visibility snapshot and applies the
  // selection commands (replace or toggle, primary on the first or the toggled-in product),
  // leaving out the products the visibility hides, as the frame step does; then forgets them.
  void commit();
  void clearRecord() {
    submitted.clear();
    wakes = 0;
  }

  core::CommittedFacts facts;
  core::SelectionState selection;
  std::vector<core::UiCommand> submitted;
  int wakes = 0;
};

// The model snapshot of a sample file loaded headless through the application core (all types),
// or null when the samples or the file are absent; `error` says why.
std::shared_ptr<const ifc::LoadModelSnapshot> loadSample(const std::string& fileName, std::string& error);

// Saves the widget's image beside the test binary and returns the path.
QString saveScreenshot(QWidget& widget, const QString& name);

} // namespace spatialtest
