#pragma once
// The presentation records and their pure reduction. The main window's poll reads the core once
// per tick into PresentationInputs and reduces them, with the small state it keeps between
// ticks, into a PresentationView: what the loading dialog, the status bar, the panels, the View
// menu and the export and filter actions show, and the one-time outcome of a finished export.
//
// Pure functions on the GUI thread; the state belongs to the one main window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/facts/filter_visibility_snapshot.h"
#include "core/frame/frame_step.h"
#include "core/selection/selection.h"
#include "export/session/export_types.h"
#include "ifc/common/load_model_snapshot.h"
#include "session/load_progress.h"

namespace ui {

// Filled once per tick. Neither pointer is null in a filled record; a null pointer reads as no
// model and no visibility state.
struct PresentationInputs {
  session::LoadProgress load;
  exports::ExportProgress exportProgress;
  std::shared_ptr<const ifc::LoadModelSnapshot> model = std::make_shared<const ifc::LoadModelSnapshot>();
  std::shared_ptr<const core::FilterVisibilitySnapshot> visibility =
      std::make_shared<const core::FilterVisibilitySnapshot>();
  core::SelectionState selection;
  core::DisplayPreferences display;
  std::uint64_t factsRevision = 0;
  // Commands submitted but not yet taken by a frame: what they change is not published yet.
  bool commandsQueued = false;
};

enum PresentationStatusKind : int {
  kStatusReady = 0,             // nothing running, no error
  kStatusLoadFailed = 1,        // the last load failed; `error` holds its text
  kStatusLoading = 2,           // status-bar summary of a running load
  kStatusOpening = 3,           // load stages 1 to 7, in order
  kStatusListing = 4,
  kStatusExtracting = 5,
  kStatusTessellating = 6,
  kStatusMerging = 7,
  kStatusUploading = 8,
  kStatusPreparingViewport = 9,
  kStatusExporting = 10,        // an export runs
  kStatusExportComplete = 11,   // the last export succeeded
  kStatusExportFailed = 12,     // the last export failed
};

// One status line; which fields mean something depends on `kind`.
struct PresentationStatus {
  int kind = kStatusReady;
  std::string fileName;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t groupDone = 0;
  std::uint64_t groupTotal = 0;
  int percent = 0;
  std::uint64_t count = 0;
  int exportKind = 0;
  std::string outputPath;
  std::string error;

  friend bool operator==(const PresentationStatus&, const PresentationStatus&) = default;
};

// mode 1 determinate, 2 busy, anything else idle; value in percent.
struct ProgressBarView {
  int mode = 0;
  int value = 0;

  friend bool operator==(const ProgressBarView&, const ProgressBarView&) = default;
};

struct ExportOutcome {
  int exportKind = 0;
  bool ok = false;
  std::string outputPath;
  std::string error;

  friend bool operator==(const ExportOutcome&, const ExportOutcome&) = default;
};

struct PresentationView {
  PresentationStatus dialogStatus;
  PresentationStatus barStatus;
  ProgressBarView stageBar;
  ProgressBarView overallBar;
  bool showLoadingDialog = false;
  bool exportVisibleEnabled = false;
  bool exportDxfEnabled = false;
  bool importCadDxfEnabled = false;
  bool filterEnabled = false;
  bool refreshPanels = false;
  bool keepPolling = false;
  // The published display preferences, and whether they are current: while commands wait for a
  // frame they may predate a switch the user has just made, whose menu check mark then stays.
  core::DisplayPreferences display;
  bool displayCurrent = true;
  std::optional<ExportOutcome> exportOutcome; // set in exactly one view per finished export
};

// Which of the load and the export did something last; decides the idle status line.
enum PresentationLatestEvent : int { kLatestNone = 0, kLatestLoad = 1, kLatestExport = 2 };

// Kept by the main window between ticks; all empty at construction.
struct PresentationReducerState {
  std::optional<std::uint64_t> lastRevision;       // set only when the panels were refreshed
  std::optional<core::SelectionState> lastSelection;
  bool holdActive = false;                          // a dirty mark keeps the poll alive
  int holdCount = 0;
  bool exportOutcomeTaken = false;                  // follows the export session's phase
  // Change detection for the idle status line: the load error and export phase seen last tick,
  // and which of the two changed most recently.
  std::string lastLoadError;
  std::int32_t lastExportPhase = exports::kProgressPhaseIdle;
  int latestEvent = kLatestNone;
};

// Stage 0 gives LoadFailed with the error when there is one, else Ready; stages 1 to 7 give
// Opening to PreparingViewport without the error; any other stage Ready. Counts and the file name
// are copied.
[[nodiscard]] PresentationStatus loadStatusFrom(const session::LoadProgress& load);

// Phase 5 ExportComplete, 6 ExportFailed, anything else Exporting; percent, count, kind, output
// path and error are copied.
[[nodiscard]] PresentationStatus exportStatusFrom(const exports::ExportProgress& progress);

// One tick. `dirty` is the main window's stale mark, consumed by this call: it keeps the poll
// alive until the facts' revision changes or for seven further ticks. While nothing runs, the
// status line shows whichever of the load and the export changed last, so a load that fails
// after an export shows its failure rather than the old export's result.
[[nodiscard]] PresentationView reducePresentation(PresentationReducerState& state, const PresentationInputs& inputs,
                                                  bool dirty);

} // namespace ui
