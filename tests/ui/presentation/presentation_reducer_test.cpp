/*
 * Pins down how one poll tick turns the load, export, model, selection and display inputs into the
 * view the window shows. Each call of reducePresentation is one tick, and its last argument is the
 * dirty mark that starts a hold on polling. Most tests keep one state across several calls and
 * change the inputs in between, so the order of calls is part of what they check. The state holds
 * what a single tick cannot know, such as the last revision and the progress of the hold. The
 * first two tests check the mapping of load and export progress to a status without the reducer.
 */
#include "ui/presentation/presentation_reducer.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ui::PresentationInputs;
using ui::PresentationReducerState;
using ui::PresentationView;
using ui::reducePresentation;

// The model is never null: without content it is an empty snapshot that has no storeys and no
// types but still carries the path given. That lets a test vary content and source path
// independently.
std::shared_ptr<const ifc::LoadModelSnapshot> modelWith(bool content, std::string sourcePath) {
  auto model = std::make_shared<ifc::LoadModelSnapshot>();
  if (content) {
    model->storeys.push_back({"S1", "Ground", 0.0});
    model->ifcTypes.push_back("IfcWall");
  }
  model->sourcePath = std::move(sourcePath);
  return model;
}

// A stage other than 0 is what makes the reducer treat a load as running.
session::LoadProgress runningLoad(int stage) {
  session::LoadProgress load;
  load.stage = stage;
  load.active = 1;
  return load;
}

// Takes the phase as a plain number so that the tables can write it as a digit. Phase 5 is a
// finished export with percentage, count and path, and 6 a failed one with an error. Other phases
// leave those fields at their defaults.
exports::ExportProgress exportAt(int phase) {
  exports::ExportProgress progress;
  progress.phase = phase;
  progress.kind = exports::ExportKind::VisibleIfc;
  if (phase == static_cast<int>(exports::ExportPhase::Done)) {
    progress.percent = 100;
    progress.count = 12;
    progress.outputPath = "/out/subset.ifc";
  }
  if (phase == exports::kProgressPhaseFailed) progress.error = "disk full";
  return progress;
}

TEST(PresentationStatusMapping, LoadStagesMapToTheirKinds) {
  struct Case {
    int stage;
    std::string error;
    int kind;
    bool errorCopied;
  };
  // An error counts only at the idle stage, where it turns Ready into LoadFailed. At the preparing
  // stage the text "stale" changes neither the kind nor the status's error. Stages outside the
  // known range, on either side, fall back to Ready.
  const std::vector<Case> cases = {
      {session::kStageIdle, "", ui::kStatusReady, false},
      {session::kStageIdle, "cannot open", ui::kStatusLoadFailed, true},
      {session::kStageOpening, "", ui::kStatusOpening, false},
      {session::kStageListing, "", ui::kStatusListing, false},
      {session::kStageExtracting, "", ui::kStatusExtracting, false},
      {session::kStageTessellating, "", ui::kStatusTessellating, false},
      {session::kStageMerging, "", ui::kStatusMerging, false},
      {session::kStageUploading, "", ui::kStatusUploading, false},
      {session::kStagePreparing, "stale", ui::kStatusPreparingViewport, false},
      {session::kStagePreparing + 1, "", ui::kStatusReady, false}, // past the last stage
      {-1, "", ui::kStatusReady, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    session::LoadProgress load;
    load.stage = c.stage;
    load.error = c.error;
    // The name and counters are the same for every row, so they must be copied at each stage, the
    // idle one included.
    load.fileName = "a.ifc";
    load.done = 3;
    load.total = 9;
    load.groupDone = 2;
    load.groupTotal = 40;
    const ui::PresentationStatus status = ui::loadStatusFrom(load);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.error, c.errorCopied ? c.error : std::string());
    EXPECT_EQ(status.fileName, "a.ifc");
    EXPECT_EQ(status.done, 3u);
    EXPECT_EQ(status.total, 9u);
    EXPECT_EQ(status.groupDone, 2u);
    EXPECT_EQ(status.groupTotal, 40u);
  }
}

TEST(PresentationStatusMapping, ExportPhasesMapToTheirKinds) {
  const auto running = [](exports::ExportPhase phase) { return static_cast<int>(phase); };
  // Taken alone, the mapping turns even the idle phase into Exporting. The reducer's table below
  // expects Ready for phase 0, so it is the reducer that has to keep an idle export out of the
  // status bar.
  const std::vector<std::pair<int, int>> cases = {
      {exports::kProgressPhaseIdle, ui::kStatusExporting},
      {running(exports::ExportPhase::ReadingSource), ui::kStatusExporting},
      {running(exports::ExportPhase::WritingFile), ui::kStatusExporting},
      {running(exports::ExportPhase::Done), ui::kStatusExportComplete},
      {exports::kProgressPhaseFailed, ui::kStatusExportFailed}};
  for (const auto& [phase, kind] : cases) {
    SCOPED_TRACE(phase);
    exports::ExportProgress progress = exportAt(phase);
    // exportAt() sets another kind, so the kind expected below can only come from this progress
    // and not from a fixed value.
    progress.kind = exports::ExportKind::RebarDxf;
    const ui::PresentationStatus status = ui::exportStatusFrom(progress);
    EXPECT_EQ(status.kind, kind);
    EXPECT_EQ(status.exportKind, static_cast<int>(exports::ExportKind::RebarDxf));
    EXPECT_EQ(status.percent, progress.percent);
    EXPECT_EQ(status.count, progress.count);
    EXPECT_EQ(status.outputPath, progress.outputPath);
    EXPECT_EQ(status.error, progress.error);
  }
}

// One table over the flags a tick derives from what runs and whether a model is loaded.
TEST(PresentationReducer, StatusesBarsAndEnableFlags) {
  // Stage and export phase are raw numbers, and 0 means that nothing runs. Phases 5 and 6 are
  // finished exports, so they neither block the actions nor keep the poll going.
  struct Case {
    const char* name;
    int stage;
    int exportPhase;
    bool model;
    const char* sourcePath;
    int barKind;
    bool dialog;
    bool exportEnabled;
    bool importEnabled;
    bool filterEnabled;
    bool keepPolling;
  };
  // A load wins over an export in the status bar: stage 6 with phase 2 shows Loading. Exporting
  // needs a model with a source path and nothing running, importing only that nothing runs, and
  // filtering only a model with content, even during a load.
  const std::vector<Case> cases = {
      {"nothing loaded", 0, 0, false, "", ui::kStatusReady, false, false, true, false, false},
      {"model idle", 0, 0, true, "/m.ifc", ui::kStatusReady, false, true, true, true, false},
      {"model without source", 0, 0, true, "", ui::kStatusReady, false, false, true, true, false},
      {"load runs", 3, 0, true, "/m.ifc", ui::kStatusLoading, true, false, false, true, true},
      {"load runs while exporting", 6, 2, true, "/m.ifc", ui::kStatusLoading, true, false, false, true, true},
      {"load runs after export", 1, 5, true, "/m.ifc", ui::kStatusLoading, true, false, false, true, true},
      {"export runs", 0, 3, true, "/m.ifc", ui::kStatusExporting, false, false, false, true, true},
      {"export done", 0, 5, true, "/m.ifc", ui::kStatusExportComplete, false, true, true, true, false},
      {"export failed", 0, 6, false, "", ui::kStatusExportFailed, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each row makes every call a first tick, so no row depends on the one before
    // it.
    PresentationReducerState state;
    PresentationInputs inputs;
    inputs.load = c.stage != 0 ? runningLoad(c.stage) : session::LoadProgress{};
    inputs.exportProgress = exportAt(c.exportPhase);
    inputs.model = modelWith(c.model, c.sourcePath);
    const PresentationView view = reducePresentation(state, inputs, false);
    EXPECT_EQ(view.barStatus.kind, c.barKind);
    EXPECT_EQ(view.showLoadingDialog, c.dialog);
    EXPECT_EQ(view.exportVisibleEnabled, c.exportEnabled);
    EXPECT_EQ(view.exportDxfEnabled, c.exportEnabled);
    EXPECT_EQ(view.importCadDxfEnabled, c.importEnabled);
    EXPECT_EQ(view.filterEnabled, c.filterEnabled);
    EXPECT_EQ(view.keepPolling, c.keepPolling);
    // The rows with a load all have a model, which on a first tick would otherwise refresh the
    // panels as first content. The running load is what holds that back.
    if (c.stage != 0) {
      EXPECT_FALSE(view.refreshPanels) << "panels never refresh while a load runs";
    }
  }
}

TEST(PresentationReducer, RunningLoadFillsDialogAndDefaultsItsBarModes) {
  PresentationReducerState state;
  PresentationInputs inputs;
  // The stage is set by hand because runningLoad() would set active to 1, and this case needs both
  // bar modes left at 0.
  inputs.load.stage = 4;
  inputs.load.mode = 0;
  inputs.load.active = 0;
  inputs.load.stagePercent = 30;
  inputs.load.overallPercent = 44;
  inputs.load.done = 5;
  inputs.load.total = 50;
  inputs.load.fileName = "house.ifc";
  PresentationView view = reducePresentation(state, inputs, false);
  EXPECT_EQ(view.dialogStatus.kind, ui::kStatusTessellating);
  EXPECT_EQ(view.dialogStatus.done, 5u);
  // The file name and counts go to the dialog only. Comparing with a status that has nothing but
  // its kind set catches any of them that leak into the status bar.
  ui::PresentationStatus loading;
  loading.kind = ui::kStatusLoading;
  EXPECT_EQ(view.barStatus, loading) << "only the kind is set";
  // With both modes at 0 the stage bar defaults to busy (2) and the overall bar to a percentage
  // (1). The percentages are passed on either way.
  EXPECT_EQ(view.stageBar, (ui::ProgressBarView{2, 30}));
  EXPECT_EQ(view.overallBar, (ui::ProgressBarView{1, 44}));

  // Modes that are set replace the defaults, here with each bar in the opposite mode.
  inputs.load.mode = 1;
  inputs.load.active = 2;
  view = reducePresentation(state, inputs, false);
  EXPECT_EQ(view.stageBar, (ui::ProgressBarView{1, 30}));
  EXPECT_EQ(view.overallBar, (ui::ProgressBarView{2, 44}));
}

TEST(PresentationReducer, DisplayPreferencesAreCopied) {
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.display = {false, true, false, 0};
  EXPECT_EQ(reducePresentation(state, inputs, false).display, inputs.display);
}

TEST(PresentationReducer, FinishedExportYieldsItsOutcomeOnce) {
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.exportProgress = exportAt(5);
  const PresentationView first = reducePresentation(state, inputs, false);
  ASSERT_TRUE(first.exportOutcome.has_value());
  // The path comes from the finished progress, and the error stays empty on success.
  EXPECT_EQ(*first.exportOutcome, (ui::ExportOutcome{1, true, "/out/subset.ifc", ""}));
  EXPECT_FALSE(reducePresentation(state, inputs, false).exportOutcome.has_value());

  // Going from 5 straight to 6 is no new export. Without a phase between that is not finished, the
  // second result is not reported.
  inputs.exportProgress = exportAt(6);
  EXPECT_FALSE(reducePresentation(state, inputs, false).exportOutcome.has_value())
      << "the session never left the finished phases";

  // A running phase arms the report again, so the failure that follows is delivered once more as
  // an outcome.
  inputs.exportProgress = exportAt(2);
  EXPECT_FALSE(reducePresentation(state, inputs, false).exportOutcome.has_value());
  inputs.exportProgress = exportAt(6);
  const PresentationView failed = reducePresentation(state, inputs, false);
  ASSERT_TRUE(failed.exportOutcome.has_value());
  EXPECT_EQ(*failed.exportOutcome, (ui::ExportOutcome{1, false, "", "disk full"}));
}

TEST(PresentationReducer, DirtyMarkHoldsThePollForSevenMoreTicks) {
  // With no load, export or queued command, only the hold can keep the poll going. The false
  // entries at the end of the list show that it stops by itself.
  PresentationReducerState state;
  PresentationInputs inputs;
  std::vector<bool> polling;
  polling.push_back(reducePresentation(state, inputs, true).keepPolling);
  for (int tick = 0; tick < 9; ++tick) polling.push_back(reducePresentation(state, inputs, false).keepPolling);
  // The marked tick counts 0 -> 1, the next six count on up to 7, the seventh after it ends the hold.
  EXPECT_EQ(polling, (std::vector<bool>{true, true, true, true, true, true, true, false, false, false}));
}

TEST(PresentationReducer, HoldDoesNotCountWhileSomethingRuns) {
  PresentationReducerState state;
  PresentationInputs inputs;
  (void)reducePresentation(state, inputs, true);
  inputs.exportProgress = exportAt(3);
  // Twenty ticks are far more than the hold lasts when nothing runs. The count must stay at the 1
  // it got from the marked tick, so that the whole wait is still ahead when the export ends.
  for (int tick = 0; tick < 20; ++tick) (void)reducePresentation(state, inputs, false);
  EXPECT_EQ(state.holdCount, 1);
  EXPECT_TRUE(state.holdActive);
}

TEST(PresentationReducer, HoldWaitsForAFrameToTakeTheCommands) {
  // A slow viewport: the frame that takes the filter command comes two seconds after the mark.
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.model = modelWith(true, "/m.ifc");
  // This first tick uses up the refresh for first content at revision 1, so the refresh expected
  // at the end can only come from revision 2.
  inputs.factsRevision = 1;
  (void)reducePresentation(state, inputs, false);
  inputs.commandsQueued = true;
  (void)reducePresentation(state, inputs, true);
  // Thirteen ticks go past the point where an idle hold gives up. The queued commands are what
  // keeps it waiting for the frame.
  for (int tick = 0; tick < 13; ++tick) ASSERT_TRUE(reducePresentation(state, inputs, false).keepPolling) << tick;
  // The frame takes the commands and raises the revision together. The next tick must then refresh
  // the panels and stop polling at once, with nothing left of the hold to count down.
  inputs.commandsQueued = false;
  inputs.factsRevision = 2;
  const PresentationView view = reducePresentation(state, inputs, false);
  EXPECT_TRUE(view.refreshPanels) << "the panels follow the frame's revision";
  EXPECT_FALSE(view.keepPolling);
}

TEST(PresentationReducer, QueuedCommandsKeepThePollAndHoldBackTheDisplay) {
  // A display switch wakes the poll without a dirty mark; its tick may come before the frame.
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.display.showGrid = true; // still the old preference
  inputs.commandsQueued = true;
  // No mark is passed, so there is no hold and the queued command alone keeps the poll alive. The
  // view still carries the old preference but flags it as not current.
  const PresentationView early = reducePresentation(state, inputs, false);
  EXPECT_TRUE(early.keepPolling);
  EXPECT_FALSE(early.displayCurrent) << "the stale preference would undo the user's check mark";
  inputs.commandsQueued = false;
  inputs.display.showGrid = false;
  // Once the queue is empty, one tick hands over the new preference and ends the poll, though the
  // revision has not changed.
  const PresentationView after = reducePresentation(state, inputs, false);
  EXPECT_TRUE(after.displayCurrent);
  EXPECT_FALSE(after.display.showGrid);
  EXPECT_FALSE(after.keepPolling);
}

TEST(PresentationReducer, NewRevisionEndsTheHoldAndRefreshesThePanels) {
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.model = modelWith(true, "/m.ifc");
  inputs.factsRevision = 1;
  EXPECT_TRUE(reducePresentation(state, inputs, false).refreshPanels) << "first content";
  // The mark starts a hold but refreshes nothing, because the revision is still 1 and the panels
  // already show it.
  EXPECT_FALSE(reducePresentation(state, inputs, true).refreshPanels);
  EXPECT_TRUE(state.holdActive);
  // The new revision is what the hold was waiting for, so it ends on this tick instead of counting
  // on to its limit.
  inputs.factsRevision = 2;
  const PresentationView view = reducePresentation(state, inputs, false);
  EXPECT_TRUE(view.refreshPanels);
  EXPECT_FALSE(view.keepPolling);
  EXPECT_FALSE(state.holdActive);
  EXPECT_EQ(state.lastRevision, 2u);
}

TEST(PresentationReducer, FirstContentWaitsForTheHoldAndForContent) {
  PresentationReducerState state;
  PresentationInputs inputs;
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels) << "no content yet";
  inputs.model = modelWith(true, "");
  // The model has content and nothing was shown yet, but the mark starts a hold on this same tick,
  // and the refresh has to wait for it.
  EXPECT_FALSE(reducePresentation(state, inputs, true).refreshPanels) << "a held tick is not first content";

  // Uses a state of its own, because the first one is now in a hold. A hidden type counts as
  // content by itself, even when no storey or type has been loaded.
  PresentationReducerState hidden;
  PresentationInputs onlyHidden;
  auto visibility = std::make_shared<core::FilterVisibilitySnapshot>();
  visibility->hiddenIfcTypes.insert("IfcOpeningElement");
  onlyHidden.visibility = visibility;
  EXPECT_TRUE(reducePresentation(hidden, onlyHidden, false).refreshPanels);
}

TEST(PresentationReducer, ChangedSelectionRefreshesUnlessALoadRuns) {
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.model = modelWith(true, "/m.ifc");
  // Takes the first content out of the way, and the unchanged tick after it shows that later
  // refreshes come from the selection.
  ASSERT_TRUE(reducePresentation(state, inputs, false).refreshPanels);
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels);

  inputs.selection.products = {{7, "G7", "IfcWall"}};
  inputs.selection.hasPrimary = true;
  EXPECT_TRUE(reducePresentation(state, inputs, false).refreshPanels);
  // The selection is compared by more than its ids: product 7 stays selected, and its changed
  // class alone must refresh the panels.
  inputs.selection.products[0].ifcType = "IfcSlab";
  EXPECT_TRUE(reducePresentation(state, inputs, false).refreshPanels) << "same id, other class";

  // The selection changes while a load runs. The panels must not follow yet, but the change must
  // not be lost either: the first tick after the load refreshes them, and the one after that stays
  // quiet.
  inputs.selection.products.push_back({8, "G8", "IfcWall"});
  inputs.load = runningLoad(3);
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels);
  inputs.load = {};
  inputs.load.error = "broken file";
  EXPECT_TRUE(reducePresentation(state, inputs, false).refreshPanels) << "a load error holds nothing back";
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels);
  // Clearing the error changes the status but not what the panels show, so it is no reason to
  // refresh.
  inputs.load.error.clear();
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels) << "nothing changed";
}

// A good model, then a load that fails after the scene was emptied: the core commits the empty
// model, and while the error stands the panels show it and the model's actions are off.
TEST(PresentationReducer, AFailedLoadsEmptyModelRefreshesThePanelsAndDisablesTheModelsActions) {
  PresentationReducerState state;
  PresentationInputs inputs;
  inputs.model = modelWith(true, "/m.ifc");
  inputs.factsRevision = 2;
  ASSERT_TRUE(reducePresentation(state, inputs, false).refreshPanels);

  inputs.load = runningLoad(3);
  // The revision moves while the load runs, and the panels still wait. They would otherwise be
  // rebuilt from a scene that is only partly loaded.
  inputs.factsRevision = 3; // the new load began
  EXPECT_FALSE(reducePresentation(state, inputs, false).refreshPanels);

  inputs.load = {};
  inputs.load.error = "invalid STEP syntax: /bad.ifc";
  // The empty model arrives together with the error and a higher revision. The refresh must come
  // from that revision, since an empty model does not count as first content.
  inputs.model = modelWith(false, "");
  inputs.factsRevision = 4; // the failure committed the empty model
  const PresentationView failed = reducePresentation(state, inputs, false);
  EXPECT_EQ(failed.barStatus.kind, ui::kStatusLoadFailed);
  EXPECT_TRUE(failed.refreshPanels) << "the panels would go on showing the previous model";
  EXPECT_EQ(state.lastRevision, 4u);
  EXPECT_FALSE(failed.filterEnabled);
  EXPECT_FALSE(failed.exportVisibleEnabled);
  EXPECT_FALSE(failed.exportDxfEnabled);
  // Importing needs no model, so it comes back as soon as the load has ended, even in failure.
  EXPECT_TRUE(failed.importCadDxfEnabled);
  EXPECT_FALSE(failed.keepPolling);
}

// The idle status line follows whichever of the load and the export changed last.
TEST(PresentationReducer, IdleStatusFollowsTheMostRecentEvent) {
  // One tick's inputs and the status kind expected after it. A finished export keeps its phase of
  // 5 or 6 on the ticks that follow, as nothing resets it.
  struct Tick {
    int stage;
    const char* loadError;
    int exportPhase;
    int expectedKind;
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // What counts is when a change happened. A load that starts after an export ended replaces its
  // result, so phase 6 followed by stage 4 ends in Ready. An export that finishes during a load is
  // newer than that load's start, so phase 5 reached at stage 3 shows ExportComplete once the load
  // is over. A load that fails between two ticks is noticed by its new error alone.
  const std::vector<Case> cases = {
      {"export finishes, then a load fails",
       {{0, "", 2, ui::kStatusExporting},
        {0, "", 5, ui::kStatusExportComplete},
        {1, "", 5, ui::kStatusLoading},
        {0, "cannot open", 5, ui::kStatusLoadFailed},
        {0, "cannot open", 5, ui::kStatusLoadFailed}}},
      {"a load fails too fast to be seen running",
       {{0, "", 5, ui::kStatusExportComplete}, {0, "no such file", 5, ui::kStatusLoadFailed}}},
      {"export finishes, then a load succeeds",
       {{0, "", 6, ui::kStatusExportFailed}, {4, "", 6, ui::kStatusLoading}, {0, "", 6, ui::kStatusReady}}},
      {"load fails, then an export finishes",
       {{0, "bad", 0, ui::kStatusLoadFailed}, {0, "bad", 1, ui::kStatusExporting},
        {0, "bad", 5, ui::kStatusExportComplete}}},
      {"export finishes while a load runs",
       {{3, "", 2, ui::kStatusLoading}, {3, "", 5, ui::kStatusLoading}, {0, "", 5, ui::kStatusExportComplete}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state lives for the whole case, because the ticks only make sense as a sequence.
    PresentationReducerState state;
    PresentationInputs inputs;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      SCOPED_TRACE(i);
      const Tick& tick = c.ticks[i];
      inputs.load = tick.stage != 0 ? runningLoad(tick.stage) : session::LoadProgress{};
      // Set after the line above, which replaces the whole load progress and with it any earlier
      // error.
      inputs.load.error = tick.loadError;
      inputs.exportProgress = exportAt(tick.exportPhase);
      EXPECT_EQ(reducePresentation(state, inputs, false).barStatus.kind, tick.expectedKind);
    }
  }
}

} // namespace
