/*
 * Lets a panel be built and refreshed without a load, a scene or a frame. The fakes notify nobody,
 * so a test changes one and then makes the panel read it again.
 */
#pragma once
// Fake core interfaces for the panel tests: committed facts and a selection the test sets, and a
// command ingress that records what it is given.

#include <memory>
#include <utility>
#include <vector>

#include "core/app/core_interfaces.h"

namespace uitest {

class FakeFacts final : public core::ICommittedFactsSource {
public:
  // Starts with empty snapshots instead of null pointers, so a reader can look into both before
  // anything is published.
  FakeFacts() {
    facts.model = std::make_shared<const ifc::LoadModelSnapshot>();
    facts.visibility = std::make_shared<const core::FilterVisibilitySnapshot>();
  }
  core::CommittedFacts committedFacts() const override { return facts; }

  // Each publish raises the revision by one. Writing to facts directly leaves it as it was.
  void publish(std::shared_ptr<const ifc::LoadModelSnapshot> model) {
    facts.model = std::move(model);
    ++facts.revision;
  }
  void publish(core::FilterVisibilitySnapshot visibility) {
    facts.visibility = std::make_shared<const core::FilterVisibilitySnapshot>(std::move(visibility));
    ++facts.revision;
  }

  core::CommittedFacts facts;
};

class FakeSelection final : public core::ISelectionStateSource {
public:
  bool hasSelection() const override { return !state.products.empty(); }
  core::SelectionList selectionList() const override { return {}; }
  core::SelectionState selectionState() const override { return state; }

  void select(std::vector<records::ProductRef> products) {
    // The flag below is read from the stored list, because the parameter has been moved from by
    // then.
    state.products = std::move(products);
    state.hasPrimary = !state.products.empty();
    state.primaryIndex = 0;
  }

  core::SelectionState state;
};

class FakeCommands final : public core::ICommandIngress {
public:
  void submit(core::UiCommand command) override { submitted.push_back(std::move(command)); }
  void wake() override { ++wakes; }

  std::vector<core::UiCommand> submitted;
  int wakes = 0;
};

} // namespace uitest
