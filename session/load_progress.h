#pragma once
// What the loading dialog reads of a load, and what one frame step's load work hands on.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "ifc/common/load_model_snapshot.h"

namespace session {

// The stages of a load as the progress record shows them; each covers a slice of the overall bar
// (see overallLoadPercent).
enum LoadStage : int {
  kStageIdle = 0,        // idle or failed            0
  kStageOpening = 1,     //                           0 ..   2
  kStageListing = 2,     //                           2 ..   4
  kStageExtracting = 3,  //                           4 ..  38
  kStageTessellating = 4, //                         38 ..  58
  kStageMerging = 5,     //                          58 ..  88
  kStageUploading = 6,   //                          88 ..  97
  kStagePreparing = 7,   // preparing the viewport    97 .. 100
};

// Codes of LoadProgress::mode and ::active.
enum ProgressBarMode : int { kBarNone = 0, kBarDeterminate = 1, kBarBusy = 2 };

// Always copied whole; every number starts at 0 and both texts empty.
struct LoadProgress {
  int stage = kStageIdle;
  int mode = kBarNone;          // the stage bar
  int stagePercent = 0;         // 0 to 100 when mode is determinate
  int active = 0;               // 1 while a load is under way; read as the mode of the overall bar
  int overallPercent = 0;       // 0 to 100
  std::size_t done = 0;         // items finished in the current stage (draw groups while uploading)
  std::size_t total = 0;        // items of the current stage
  std::string fileName;         // the file-name part of the path being loaded
  std::string error;            // the failure text; empty unless the load failed
  std::size_t groupDone = 0;    // draw groups uploaded so far
  std::size_t groupTotal = 0;   // draw groups to upload

  friend bool operator==(const LoadProgress&, const LoadProgress&) = default;
};

enum LoadOutcomeStatus : int {
  kOutcomeNothing = 0,   // nothing to commit
  kOutcomeReset = 1,     // the viewer session was reset for a new load (written by the frame step)
  kOutcomeRevealed = 2,  // a load was revealed: model and hiddenTypes are set
  kOutcomeFailed = 3,    // the load, its reveal or the reset for it failed
};

struct LoadOutcome {
  int status = kOutcomeNothing;
  std::shared_ptr<const ifc::LoadModelSnapshot> model;      // with kOutcomeRevealed only
  std::unordered_set<std::string> hiddenTypes;         // with kOutcomeRevealed: loaded, hidden by default
};

// lo + ((hi - lo) * p + 50) / 100 in integers, with p clamped to 0..100 and [lo, hi] the stage's
// slice; 0 for a stage outside 0..7.
[[nodiscard]] int overallLoadPercent(int stage, int stagePercent);

} // namespace session
