/*
 * Holds the current model and visibility as shared pointers to const snapshots, and swaps the
 * pointers under the mutex instead of editing what they point to. A CommittedFacts copy taken
 * earlier therefore keeps its old snapshots alive and unchanged after a swap. Load results enter
 * through commitLoadOutcome and filter edits through publishFilterIfChanged. The flag
 * modelSuperseded ties resetFilter to a later commitLoadOutcome: it decides whether a failed load
 * clears the model.
 */
#include "core/facts/committed_facts.h"

#include <utility>

#include "core/visibility/scene_visibility.h"

namespace core {

std::shared_ptr<const FilterVisibilitySnapshot> makeDefaultFilterVisibilitySnapshot() {
  return std::make_shared<const FilterVisibilitySnapshot>();
}

std::shared_ptr<const ifc::LoadModelSnapshot> makeEmptyLoadModelSnapshot() {
  return std::make_shared<const ifc::LoadModelSnapshot>();
}

CommittedFactsStore::CommittedFactsStore() {
  facts.model = makeEmptyLoadModelSnapshot();
  facts.visibility = makeDefaultFilterVisibilitySnapshot();
}

CommittedFacts CommittedFactsStore::committedFacts() const {
  std::lock_guard<std::mutex> lock(mutex);
  return facts;
}

ifc::LoadModelSnapshot CommittedFactsStore::loadModelSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  return *facts.model;
}

FilterVisibilitySnapshot CommittedFactsStore::filterVisibilitySnapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  return *facts.visibility;
}

void CommittedFactsStore::publishLoadedModel(session::LoadOutcome outcome) {
  if (outcome.status != session::kOutcomeRevealed || !outcome.model) return;
  FilterVisibilitySnapshot snapshot;
  snapshot.hiddenIfcTypes = std::move(outcome.hiddenTypes);
  // Only hiddenTypes has been moved from; the status and model that publishModelAndFilter tests
  // again are still intact.
  publishModelAndFilter(std::move(outcome), std::move(snapshot));
}

void CommittedFactsStore::publishModelAndFilter(session::LoadOutcome outcome, FilterVisibilitySnapshot snapshot) {
  if (outcome.status != session::kOutcomeRevealed || !outcome.model) return;
  auto visibility = std::make_shared<const FilterVisibilitySnapshot>(std::move(snapshot));
  std::lock_guard<std::mutex> lock(mutex);
  replaceLocked(std::move(outcome.model), std::move(visibility));
  modelSuperseded = false;
}

void CommittedFactsStore::publishFilterIfChanged(const FilterVisibilitySnapshot& snapshot) {
  auto copy = std::make_shared<const FilterVisibilitySnapshot>(snapshot);
  std::lock_guard<std::mutex> lock(mutex);
  // Compares contents, not pointers: an equal snapshot leaves revision 7 at 7, a different one
  // makes it 8. modelSuperseded stays as it is, so a filter edit during a load does not stop a
  // later failure from clearing the model.
  if (facts.visibility && *facts.visibility == *copy) return;
  ++facts.revision;
  facts.visibility = std::move(copy);
}

void CommittedFactsStore::reset() {
  auto model = makeEmptyLoadModelSnapshot();
  auto visibility = makeDefaultFilterVisibilitySnapshot();
  std::lock_guard<std::mutex> lock(mutex);
  replaceLocked(std::move(model), std::move(visibility));
  modelSuperseded = false;
}

void CommittedFactsStore::resetFilter() {
  auto visibility = makeDefaultFilterVisibilitySnapshot();
  std::lock_guard<std::mutex> lock(mutex);
  // Passes a copy of the current pointer, so the same model is put back, yet the revision rises
  // even if the visibility was already the default.
  replaceLocked(facts.model, std::move(visibility));
  modelSuperseded = true;
}

bool CommittedFactsStore::commitLoadOutcome(SceneVisibilityState& sceneVisibility, session::LoadOutcome outcome) {
  if (outcome.status == session::kOutcomeRevealed && outcome.model) {
    sceneVisibility.markDirty();
    publishLoadedModel(std::move(outcome));
    return true;
  }
  if (outcome.status != session::kOutcomeFailed) return false;
  // Kept while its successor loaded, the previous model would otherwise outlive the failure:
  // the panels, the filter and the exports would act on products that are no longer drawn.
  auto model = makeEmptyLoadModelSnapshot();
  auto visibility = makeDefaultFilterVisibilitySnapshot();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A failure with no resetFilter before it stops here and keeps the model; so does a second
    // failure in a row, since the first cleared the flag.
    if (!modelSuperseded) return false;
    replaceLocked(std::move(model), std::move(visibility));
    modelSuperseded = false;
  }
  sceneVisibility.markDirty();
  return true;
}

// Leaves modelSuperseded to the callers, because resetFilter needs it true and the others false.
void CommittedFactsStore::replaceLocked(std::shared_ptr<const ifc::LoadModelSnapshot> model,
                                        std::shared_ptr<const FilterVisibilitySnapshot> visibility) {
  ++facts.revision;
  facts.model = std::move(model);
  facts.visibility = std::move(visibility);
}

} // namespace core
