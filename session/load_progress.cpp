/*
 * Maps a stage's own percentage onto its slice of the overall loading bar.
 */
#include "session/load_progress.h"

#include <algorithm>
#include <array>

namespace session {

namespace {

struct StageSlice {
  int lo;
  int hi;
};

constexpr std::array<StageSlice, 8> kStageSlices = {{
    {0, 0}, {0, 2}, {2, 4}, {4, 38}, {38, 58}, {58, 88}, {88, 97}, {97, 100},
}};

} // namespace

int overallLoadPercent(int stage, int stagePercent) {
  if (stage < 0 || stage >= static_cast<int>(kStageSlices.size())) return 0;
  const int p = std::clamp(stagePercent, 0, 100);
  const StageSlice s = kStageSlices[static_cast<std::size_t>(stage)];
  // Adding 50 rounds to the nearest: stage 3 at 50 gives 4 + 1750 / 100 = 21.
  return s.lo + ((s.hi - s.lo) * p + 50) / 100;
}

} // namespace session
