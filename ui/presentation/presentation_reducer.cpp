#include "ui/presentation/presentation_reducer.h"

namespace ui {

namespace {

bool hasModel(const PresentationInputs& inputs) {
  return inputs.model && (!inputs.model->storeys.empty() || !inputs.model->ifcTypes.empty());
}

bool hasVisibilityChange(const PresentationInputs& inputs) {
  if (!inputs.visibility) return false;
  const core::FilterVisibilitySnapshot& v = *inputs.visibility;
  return !v.hiddenStoreyKeys.empty() || !v.hiddenIfcTypes.empty() || !v.hiddenProductKeys.empty() ||
         records::isPropertyFilterActive(v.propertyFilter);
}

// Same primary, same count and the same products position by position.
bool sameSelection(const core::SelectionState& a, const core::SelectionState& b) {
  return a.hasPrimary == b.hasPrimary && a.primaryIndex == b.primaryIndex && a.products == b.products;
}

// Marks the load or the export as the latest event when it started, runs, or newly finished or
// failed since the last tick.
void trackLatestEvent(PresentationReducerState& state, const PresentationInputs& inputs) {
  const std::int32_t phase = inputs.exportProgress.phase;
  const bool exportRunning = phase >= 1 && phase <= 4;
  const bool exportFinished = phase == 5 || phase == 6;
  if (inputs.load.stage != session::kStageIdle) {
    state.latestEvent = kLatestLoad;
  } else if (!inputs.load.error.empty() && inputs.load.error != state.lastLoadError) {
    state.latestEvent = kLatestLoad;
  }
  if (exportRunning || (exportFinished && phase != state.lastExportPhase)) state.latestEvent = kLatestExport;
  state.lastLoadError = inputs.load.error;
  state.lastExportPhase = phase;
}

} // namespace

PresentationStatus loadStatusFrom(const session::LoadProgress& load) {
  PresentationStatus status;
  status.fileName = load.fileName;
  status.done = load.done;
  status.total = load.total;
  status.groupDone = load.groupDone;
  status.groupTotal = load.groupTotal;
  if (load.stage == session::kStageIdle) {
    if (!load.error.empty()) {
      status.kind = kStatusLoadFailed;
      status.error = load.error;
    }
  } else if (load.stage >= session::kStageOpening && load.stage <= session::kStagePreparing) {
    status.kind = kStatusOpening + (load.stage - session::kStageOpening);
  }
  return status;
}

PresentationStatus exportStatusFrom(const exports::ExportProgress& progress) {
  PresentationStatus status;
  if (progress.phase == 5) {
    status.kind = kStatusExportComplete;
  } else if (progress.phase == exports::kProgressPhaseFailed) {
    status.kind = kStatusExportFailed;
  } else {
    status.kind = kStatusExporting;
  }
  status.percent = progress.percent;
  status.count = progress.count;
  status.exportKind = static_cast<int>(progress.kind);
  status.outputPath = progress.outputPath;
  status.error = progress.error;
  return status;
}

PresentationView reducePresentation(PresentationReducerState& state, const PresentationInputs& inputs, bool dirty) {
  PresentationView view;
  view.display = inputs.display;
  view.displayCurrent = !inputs.commandsQueued;
  const int stage = inputs.load.stage;
  const std::int32_t phase = inputs.exportProgress.phase;
  const bool exportRunning = phase >= 1 && phase <= 4;
  const bool exportFinished = phase == 5 || phase == 6;
  trackLatestEvent(state, inputs);

  if (!exportFinished) {
    state.exportOutcomeTaken = false;
  } else if (!state.exportOutcomeTaken) {
    view.exportOutcome = ExportOutcome{static_cast<int>(inputs.exportProgress.kind), phase == 5,
                                       inputs.exportProgress.outputPath, inputs.exportProgress.error};
    state.exportOutcomeTaken = true;
  }

  if (stage != session::kStageIdle) {
    view.dialogStatus = loadStatusFrom(inputs.load);
    view.barStatus.kind = kStatusLoading;
    view.stageBar = {inputs.load.mode != 0 ? inputs.load.mode : session::kBarBusy, inputs.load.stagePercent};
    view.overallBar = {inputs.load.active != 0 ? inputs.load.active : session::kBarDeterminate,
                       inputs.load.overallPercent};
    view.showLoadingDialog = true;
  } else if (exportRunning) {
    view.barStatus = exportStatusFrom(inputs.exportProgress);
  } else if (exportFinished && state.latestEvent != kLatestLoad) {
    view.barStatus = exportStatusFrom(inputs.exportProgress);
  } else {
    view.barStatus = loadStatusFrom(inputs.load);
  }

  const bool model = hasModel(inputs);
  const bool busy = stage != session::kStageIdle || exportRunning;
  const bool exportable = model && !inputs.model->sourcePath.empty() && !busy;
  view.exportVisibleEnabled = exportable;
  view.exportDxfEnabled = exportable;
  view.importCadDxfEnabled = !busy;
  view.filterEnabled = model;

  const bool revisionChanged = state.lastRevision.has_value() && *state.lastRevision != inputs.factsRevision;
  const bool selectionChanged =
      state.lastSelection.has_value() && !sameSelection(*state.lastSelection, inputs.selection);
  if (dirty) {
    state.holdActive = true;
    state.holdCount = 0;
  }
  const bool hasContent = stage == session::kStageIdle &&
                          (model || !inputs.load.error.empty() || hasVisibilityChange(inputs) ||
                           !inputs.selection.products.empty());
  const bool firstContent = !state.lastRevision.has_value() && !state.holdActive && hasContent;
  // A load error does not hold the panels back: a load that fails after the scene was emptied
  // commits the empty model, and the panels must show that rather than the model that was there.
  view.refreshPanels = stage == session::kStageIdle && (revisionChanged || firstContent || selectionChanged);
  if (view.refreshPanels) {
    state.lastRevision = inputs.factsRevision;
    state.lastSelection = inputs.selection;
  }

  if (state.holdActive) {
    if (revisionChanged) {
      state.holdCount = 0;
      state.holdActive = false;
    } else if (stage == session::kStageIdle && !exportRunning && !inputs.commandsQueued) {
      // Ticks before a frame has taken the commands don't count: on a slow viewport (a large
      // model, a software rasteriser) the first frame after a change can come later than the
      // hold would otherwise last, and the panels would never see the revision it publishes.
      if (state.holdCount >= 7) {
        state.holdActive = false;
      } else {
        ++state.holdCount;
      }
    }
  }
  // Queued commands keep the poll until a frame has taken them and published what they changed.
  view.keepPolling = state.holdActive || exportRunning || stage != session::kStageIdle || inputs.commandsQueued;
  return view;
}

} // namespace ui
