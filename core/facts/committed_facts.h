#pragma once
// The committed facts: what every panel reads of the core. A revision number plus the current
// loaded model and visibility snapshot; every replacement raises the revision by exactly one, so
// a reader that remembers the revision it last saw knows whether anything changed.
//
// Threads: GUI thread only. Each operation takes the store's mutex once, and only to read or
// replace the value; new snapshots are made before the lock is taken, so readers running inside
// a pumped event loop never block.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/facts/filter_visibility_snapshot.h"
#include "ifc/common/load_model_snapshot.h"
#include "session/load_progress.h"

namespace core {

class SceneVisibilityState;

// A value: copying it copies the two pointers. Neither pointer is ever null.
struct CommittedFacts {
  std::uint64_t revision = 0;
  std::shared_ptr<const ifc::LoadModelSnapshot> model;
  std::shared_ptr<const FilterVisibilitySnapshot> visibility;
};

class CommittedFactsStore {
public:
  // Revision 0, an empty model and a default visibility snapshot.
  CommittedFactsStore();
  CommittedFactsStore(const CommittedFactsStore&) = delete;
  CommittedFactsStore& operator=(const CommittedFactsStore&) = delete;

  [[nodiscard]] CommittedFacts committedFacts() const;
  // Deep copies made while the mutex is held.
  [[nodiscard]] ifc::LoadModelSnapshot loadModelSnapshot() const;
  [[nodiscard]] FilterVisibilitySnapshot filterVisibilitySnapshot() const;

  // For a revealed outcome with a model: the model with a fresh visibility snapshot that hides
  // only the outcome's hidden-by-default types (taken over). Anything else changes nothing.
  void publishLoadedModel(session::LoadOutcome outcome);
  // For a revealed outcome with a model: that model and `snapshot`, revision + 1.
  void publishModelAndFilter(session::LoadOutcome outcome, FilterVisibilitySnapshot snapshot);
  // Replaces the visibility (revision + 1) only when it differs from the current one.
  void publishFilterIfChanged(const FilterVisibilitySnapshot& snapshot);
  // An empty model and a default visibility snapshot (GPU session lost).
  void reset();
  // A default visibility snapshot, the model kept (a new load begins: the scene no longer draws
  // that model, which stays committed only until the new load's outcome).
  void resetFilter();

  // The frame step's commit of one load step; true when the committed facts changed. A revealed
  // outcome marks the scene visibility dirty and is published as by publishLoadedModel. A failed
  // one after a new load began (resetFilter) also marks it dirty and commits an empty model with
  // a default visibility snapshot, since the scene the failed load left holds none of the previous
  // model; without that beginning it changes nothing. Every other status is discarded.
  bool commitLoadOutcome(SceneVisibilityState& sceneVisibility, session::LoadOutcome outcome);

private:
  // The caller holds `mutex`.
  void replaceLocked(std::shared_ptr<const ifc::LoadModelSnapshot> model,
                     std::shared_ptr<const FilterVisibilitySnapshot> visibility);

  mutable std::mutex mutex;
  CommittedFacts facts;
  // Set by resetFilter, cleared by every other replacement of the model: the committed model is
  // the previous one, no longer in the scene, awaiting the outcome of the load that replaces it.
  bool modelSuperseded = false;
};

} // namespace core
