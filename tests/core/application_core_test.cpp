// The core driven headless, frame step by frame step: loads begun, polled and committed; every
// command kind; picking one frame late; the frame packet; GPU loss with a load and an export
// running; commands submitted from inside a pumped reveal.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/app/application_core.h"
#include "core/frame/frame_packet_builder.h"
#include "core/visibility/visibility_reducer.h"
#include "core_test_support.h"
#include "support/samples.h"

namespace {

using core::ApplicationCore;
using core::UiCommand;
using coretest::FakeReadback;
using coretest::Gate;
using coretest::HookPump;

const render::GpuUploadContext kNoDevice{};

// A core over the synthetic load body, GPU session ready, 800 x 600 viewport.
struct CoreRun {
  testsupport::TempDir dir;
  std::string file = (dir / "synthetic.ifc").string();
  HookPump pump;
  FakeReadback readback;
  Gate loadGate;
  Gate exportGate;
  bool exportReturned = false;
  std::atomic<bool> loadReturned{false};
  std::unique_ptr<ApplicationCore> core;

  explicit CoreRun(bool gatedLoad = false, core::ProgramHooks hooks = {}) {
    std::ofstream(file) << "ISO-10303-21;";
    core::CoreSeams seams;
    seams.load.pipeline = coretest::handoffPipeline(coretest::defaultProducts(), gatedLoad ? &loadGate : nullptr,
                                                   &loadReturned);
    seams.exporter = coretest::gatedExporter(exportGate, exportReturned);
    core = std::make_unique<ApplicationCore>(&pump, &readback, std::move(seams), hooks);
    EXPECT_TRUE(core->onGpuReady(kNoDevice));
    core->setViewportSize(800, 600);
  }

  const render::FramePacket& frame() {
    const render::FramePacket& packet = core->prepareFrame(kNoDevice);
    (void)core->takePickRequest();
    core->finishFrame();
    return packet;
  }
  void submit(std::vector<UiCommand> commands) {
    for (UiCommand& c : commands) core->submit(std::move(c));
  }
  // Opens the file and runs frames until the load is committed (or fails).
  void load() {
    core->submit(core::OpenIfcCommand{file, std::nullopt});
    frame();
    while (core->loadProgress().active == 1 || core->needsAnotherFrame()) {
      frame();
      std::this_thread::yield();
    }
  }
  std::uint64_t revision() const { return core->committedFacts().revision; }
  std::vector<int> selectedIds() const {
    std::vector<int> ids;
    for (const auto& p : core->selectionState().products) ids.push_back(p.expressId);
    return ids;
  }
};

TEST(ApplicationCoreLoad, OpenPollCommitRaisesTheRevisionTwice) {
  CoreRun run;
  EXPECT_EQ(run.revision(), 0u);
  EXPECT_FALSE(run.core->needsAnotherFrame());
  run.load();
  const core::CommittedFacts facts = run.core->committedFacts();
  EXPECT_EQ(facts.revision, 2u) << "one for the new-load reset, one for the commit";
  EXPECT_EQ(facts.model->productsById.size(), 7u);
  EXPECT_EQ(facts.model->sourcePath, run.file);
  EXPECT_EQ(run.core->renderScene().objects.size(), 5u) << "one object per (storey, class)";
  EXPECT_TRUE(run.core->loadProgress().error.empty());
  EXPECT_FALSE(run.core->needsAnotherFrame()) << "idle after the reveal's extra frame";

  run.core->submit(core::OpenIfcCommand{"", std::nullopt});
  run.frame();
  EXPECT_EQ(run.revision(), 2u) << "an empty path neither resets nor loads";
  EXPECT_EQ(run.core->renderScene().objects.size(), 5u);
}

// A load is started with what the device has left once the scene is reset for it, the bound its
// reveal refuses a model by; without a device, with none.
TEST(ApplicationCoreLoad, ALoadIsGivenTheDeviceMemoryItsRevealWillHave) {
  constexpr std::uint64_t kHeap = std::uint64_t{1} << 30;
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "no device");
    testsupport::TempDir dir;
    const std::string file = (dir / "synthetic.ifc").string();
    std::ofstream(file) << "ISO-10303-21;";
    HookPump pump;
    FakeReadback readback;
    std::mutex mutex;
    std::optional<std::optional<std::uint64_t>> given;
    core::CoreSeams seams;
    const ifc::LoadPipelineFunction body = coretest::handoffPipeline();
    seams.load.pipeline = [&](const std::string& path, const ifc::LoadOptions& options,
                              ifc::LoadPipelineProgressCallback progress, void* user) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        given = options.deviceMemoryBytes;
      }
      return body(path, options, progress, user);
    };
    if (device) {
      seams.load.deviceMemoryBytes = [heap = kHeap](const render::GpuUploadContext&) {
        return std::optional<std::uint64_t>(heap);
      };
    }
    ApplicationCore core(&pump, &readback, std::move(seams));
    ASSERT_TRUE(core.onGpuReady(kNoDevice));
    core.setViewportSize(800, 600);
    core.submit(core::OpenIfcCommand{file, std::nullopt});
    do {
      (void)core.prepareFrame(kNoDevice);
      (void)core.takePickRequest();
      core.finishFrame();
      std::this_thread::yield();
    } while (core.loadProgress().active == 1 || core.needsAnotherFrame());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(given.has_value()) << "no load started";
    if (!device) {
      EXPECT_FALSE(given->has_value());
      continue;
    }
    ASSERT_TRUE(given->has_value());
    // The heap less what the store holds, which without a real device is nothing.
    EXPECT_EQ(**given, kHeap);
    EXPECT_EQ(core.renderScene().objects.size(), 5u) << "a model that fits is revealed";
  }
}

TEST(ApplicationCoreLoad, VisibilityCommandsWaitForNoLoadAndFollowTheReducer) {
  CoreRun run(true);
  run.submit({core::OpenIfcCommand{run.file, std::nullopt}, core::SetStoreyVisibilityCommand{"S1", false}});
  run.frame();
  EXPECT_EQ(run.revision(), 1u);
  run.submit({core::SetStoreyVisibilityCommand{"S1", false}});
  run.frame();
  EXPECT_EQ(run.revision(), 1u) << "dropped while the load runs";
  EXPECT_TRUE(run.core->needsAnotherFrame());
  run.loadGate.open();
  while (run.revision() < 2) run.frame();
  EXPECT_TRUE(run.core->filterVisibilitySnapshot().hiddenStoreyKeys.empty());

  run.submit({core::SetStoreyVisibilityCommand{"S1", false}});
  run.frame();
  EXPECT_EQ(run.revision(), 3u);
  EXPECT_EQ(run.core->filterVisibilitySnapshot().hiddenStoreyKeys, (std::unordered_set<std::string>{"S1"}));
  run.submit({core::SetStoreyVisibilityCommand{"S1", false}, core::HoverClearCommand{}});
  run.frame();
  EXPECT_EQ(run.revision(), 3u) << "a batch that changes nothing leaves the revision";

  // Isolating one bar: the packet's hidden ids list every member hidden one by one.
  const ifc::LoadModelSnapshot model = run.core->loadModelSnapshot();
  run.submit(core::buildIsolateCommands(model, {records::ProductRef{106, "G106", "IfcReinforcingBar"}}));
  const render::FramePacket& packet = run.frame();
  EXPECT_EQ(packet.hiddenIds, (std::vector<std::int32_t>{101, 102, 103, 104, 105, 107}));
  std::size_t drawnObjects = 0;
  for (const auto& c : packet.drawCommands) drawnObjects += c.objectIndex >= 0 ? 1 : 0;
  EXPECT_EQ(drawnObjects, 1u) << "only the bars of S1 are drawn";
  EXPECT_EQ(core::visibleProductIds(model, run.core->filterVisibilitySnapshot()), (std::vector<int>{106}));
}

// The opt-in timing line of the program: the first frame that draws the model writes it once;
// frames of the grid and axes alone, and every frame without the opt-in, write nothing.
TEST(ApplicationCoreFramePacket, TheFirstModelFrameIsReportedOnceWhenTheProgramAsks) {
  const auto linesIn = [](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("first-model-frame\n"); at != std::string::npos;
         at = text.find("first-model-frame\n", at + 1))
      ++count;
    return count;
  };
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted ? "asked for" : "not asked for");
    core::ProgramHooks hooks;
    hooks.reportFirstModelFrame = wanted;
    CoreRun run(false, hooks);
    testing::internal::CaptureStderr();
    run.frame();
    const std::string beforeTheModel = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(beforeTheModel), 0u);
    testing::internal::CaptureStderr();
    run.load();
    run.frame();
    run.frame();
    const std::string withTheModel = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(withTheModel), wanted ? 1u : 0u);
  }
}

// The frame step keeps one filter index per loaded model: rules on one property reuse its column,
// a reveal and a clear follow the reducer, and a reload indexes the new model.
TEST(ApplicationCoreLoad, PropertyFilterStepsOverOneModelAndAfterAReload) {
  CoreRun run;
  run.load();
  records::PropertyFilterRule rule{"pset:Pset_Common", "IsExternal", 0, 0, "true"}; // Boolean Equals
  const auto filterHidden = [&] {
    const std::unordered_set<int> ids = run.core->filterVisibilitySnapshot().filterHiddenIds;
    return std::set<int>(ids.begin(), ids.end());
  };
  struct Step {
    const char* name;
    std::vector<UiCommand> batch;
    std::vector<std::int32_t> hidden;
  };
  const std::vector<Step> steps = {
      {"external only", {core::SetPropertyFilterCommand{rule}}, {102, 103, 104, 105, 106}},
      {"not external: 103 and 106 lack the property, 104 shares GW with 103",
       {core::SetPropertyFilterCommand{records::PropertyFilterRule{rule.group, rule.property, 0, 1, "true"}}},
       {101, 103, 104, 106, 107}},
      {"showing GW reveals both of its products", {core::SetProductVisibilityCommand{"GW", true}}, {101, 106, 107}},
      {"clear", {core::ClearPropertyFilterCommand{}}, {}},
  };
  for (int load = 0; load < 2; ++load) {
    if (load == 1) run.load();
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "load " << load << ": " << step.name);
      run.submit(step.batch);
      EXPECT_EQ(run.frame().hiddenIds, step.hidden);
      EXPECT_EQ(filterHidden(), std::set<int>(step.hidden.begin(), step.hidden.end()));
    }
  }
}

TEST(ApplicationCoreLoad, CommandsOfTheCommitFrameAndTwoOpensInOneBatch) {
  // The load finished before this step, so it was busy at the step's start: the visibility
  // command of the batch that commits it is dropped, its display command is not.
  CoreRun run(true);
  run.submit({core::OpenIfcCommand{run.file, std::nullopt}});
  run.frame();
  run.loadGate.open();
  while (run.core->nextFrame() != render::NextFrame::Now) std::this_thread::yield(); // the result waits
  run.submit({core::SetStoreyVisibilityCommand{"S1", false}, core::ShowEdgesCommand{false}});
  run.frame();
  EXPECT_EQ(run.revision(), 2u) << "committed, and nothing after";
  EXPECT_TRUE(run.core->filterVisibilitySnapshot().hiddenStoreyKeys.empty());
  EXPECT_FALSE(run.core->displayPreferences().showEdges);

  // Two opens in one batch reset the session once; the second load replaces the first.
  CoreRun twice;
  twice.submit({core::OpenIfcCommand{twice.file, std::nullopt}, core::OpenIfcCommand{twice.file, std::nullopt}});
  twice.frame();
  EXPECT_EQ(twice.revision(), 1u);
  while (twice.revision() < 2) twice.frame();
  EXPECT_EQ(twice.core->renderScene().objects.size(), 5u);
}

TEST(ApplicationCoreLoad, NewLoadDoesNotRevealTheSupersededOne) {
  CoreRun run(true);
  run.submit({core::OpenIfcCommand{run.file, std::nullopt}});
  run.frame();
  run.loadGate.open();
  // The first load's body has returned; its result waits for a poll that must not come.
  while (!run.loadReturned.load()) std::this_thread::yield();
  run.submit({core::OpenIfcCommand{run.file, std::nullopt}});
  run.frame();
  EXPECT_EQ(run.revision(), 2u) << "two resets, no commit of the old load in between";
  EXPECT_EQ(run.core->committedFacts().model->productsById.size(), 0u);
  while (run.revision() < 3) run.frame();
  EXPECT_EQ(run.core->committedFacts().model->productsById.size(), 7u);
  EXPECT_EQ(run.core->renderScene().objects.size(), 5u) << "only the new load's objects";
}

TEST(ApplicationCoreLoad, CommandSubmittedInsideAPumpedRevealLandsInTheNextStep) {
  CoreRun run;
  bool submitted = false;
  run.pump.hook = [&] {
    if (submitted) return;
    submitted = true;
    run.core->submit(core::ShowEdgesCommand{false});
    EXPECT_EQ(run.core->committedFacts().revision, 1u) << "reads answer inside the reveal";
  };
  run.load();
  ASSERT_TRUE(submitted);
  // load() ran frames until nothing was pending, so the command has been applied by now; check
  // that it was not applied in the step that pumped.
  EXPECT_FALSE(run.core->displayPreferences().showEdges);

  CoreRun second;
  bool inside = false;
  second.pump.hook = [&] {
    if (inside) return;
    inside = true;
    second.core->submit(core::ShowGridCommand{false});
  };
  second.core->submit(core::OpenIfcCommand{second.file, std::nullopt});
  second.frame();
  while (!inside) second.frame();
  EXPECT_TRUE(second.core->displayPreferences().showGrid) << "not applied by the step that pumped";
  EXPECT_TRUE(second.core->needsAnotherFrame());
  second.frame();
  EXPECT_FALSE(second.core->displayPreferences().showGrid);
}

TEST(ApplicationCoreCommands, DisplayCameraAndFramingCommands) {
  CoreRun run;
  run.load();
  struct Case {
    const char* name;
    std::vector<UiCommand> batch;
    core::DisplayPreferences expected;
  };
  const std::vector<Case> cases = {
      {"edges off", {core::ShowEdgesCommand{false}}, {false, true, true, 2}},
      {"last of a kind wins", {core::ShowLightingCommand{false}, core::ShowLightingCommand{true}, core::ShowGridCommand{false}},
       {false, true, false, 2}},
      {"background stored as given", {core::SetBackgroundCommand{7}}, {false, true, false, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.submit(c.batch);
    const render::FramePacket& packet = run.frame();
    EXPECT_EQ(run.core->displayPreferences(), c.expected);
    EXPECT_EQ(packet.showEdges, c.expected.showEdges);
    EXPECT_EQ(packet.background, c.expected.background);
    EXPECT_EQ(run.core->renderScene().nodes[0].visible, c.expected.showGrid);
  }
  run.submit({core::ShowLightingCommand{false}});
  const render::FramePacket& unlit = run.frame();
  EXPECT_EQ(unlit.ambient, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(unlit.diffuse, 0.0f);
  const float len = std::sqrt(unlit.lightDirView[0] * unlit.lightDirView[0] + unlit.lightDirView[1] * unlit.lightDirView[1] +
                              unlit.lightDirView[2] * unlit.lightDirView[2]);
  EXPECT_NEAR(len, 1.0f, 1e-5f) << "the light direction is still computed";

  // Framing one product frames its whole draw group; hidden products leave the camera alone.
  const render::OrbitCamera before = run.core->orbitCamera();
  run.submit({core::FrameProductsCommand{{records::ProductRef{999, "none", "IfcWall"}}}, core::FrameProductsCommand{}});
  run.frame();
  EXPECT_EQ(run.core->orbitCamera().target, before.target);
  run.submit({core::FrameProductsCommand{{records::ProductRef{105, "G105", "IfcSlab"}}}});
  run.frame();
  const render::SceneObject* slab = nullptr;
  for (const auto& o : run.core->renderScene().objects) slab = o.ifcType == "IfcSlab" ? &o : slab;
  ASSERT_NE(slab, nullptr);
  const mesh::Vec3 t = run.core->orbitCamera().target, c = slab->bounds.centre();
  EXPECT_NEAR(t.x, c.x, 1e-4f);
  EXPECT_NEAR(t.y, c.y, 1e-4f);
  EXPECT_NEAR(t.z, c.z, 1e-4f);

  // Two products of one group, the first hidden: the visible one still frames the group.
  run.submit({core::SetProductVisibilityCommand{"G101", false}});
  run.frame();
  run.submit({core::FrameProductsCommand{{records::ProductRef{101, "G101", "IfcWall"}, records::ProductRef{102, "G102", "IfcWall"}}}});
  run.frame();
  const render::SceneObject* walls = nullptr;
  for (const auto& o : run.core->renderScene().objects) walls = o.ifcType == "IfcWall" && o.storeyKey == "S1" ? &o : walls;
  EXPECT_NEAR(run.core->orbitCamera().target.x, walls->bounds.centre().x, 1e-4f);

  run.submit({core::OrbitDragCommand{50, 0}});
  run.frame();
  run.submit({core::ZoomExtentsCommand{}});
  run.frame();
  const mesh::Vec3 d = run.core->orbitCamera().viewDirection, def = render::defaultViewDirection();
  EXPECT_NEAR(d.x, def.x, 1e-5f);
  EXPECT_NEAR(d.y, def.y, 1e-5f);

  const float distance = run.core->orbitCamera().distance;
  run.core->setViewportSize(0, 0);
  run.submit({core::ZoomCommand{120, 400, 300, 0, 0}});
  run.frame();
  EXPECT_NE(run.core->orbitCamera().distance, distance) << "a zoom without a size still zooms";
}

TEST(ApplicationCorePicking, ClickAndHoverResolveOneFrameLate) {
  CoreRun run;
  run.load();
  int wakes = 0;
  run.core->setWakeHandler([&] { ++wakes; });

  // Click and hover in one frame at different pixels: only the click is read back.
  run.submit({core::HoverCommand{10, 10}, core::ClickSelectCommand{400, 300, false}});
  (void)run.core->prepareFrame(kNoDevice);
  const render::PickRequest request = run.core->takePickRequest();
  EXPECT_TRUE(request.requested);
  EXPECT_EQ(request.x, 400.0f);
  run.readback.result = {105, 0.5f, true};
  EXPECT_TRUE(run.selectedIds().empty()) << "nothing selected before the read-back resolves";
  run.core->finishFrame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{105}));
  EXPECT_EQ(run.core->hoveredExpressId(), 0) << "the hover was not read back";
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(run.core->orbitPivot().has_value()) << "the pivot moves to the clicked point";

  // A Ctrl-click whose press and release fall in one frame: a hover at the same pixel first.
  run.submit({core::HoverCommand{200, 100}, core::ClickSelectCommand{200, 100, true}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {107, 0.5f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{105, 107})) << "merged requests keep the click's toggle";
  EXPECT_EQ(run.core->hoveredExpressId(), 107);

  // A pick on a hidden product counts as nothing: the hover goes to 0, the click clears.
  run.submit({core::SetTypeVisibilityCommand{"IfcSlab", false}});
  run.frame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{107})) << "hiding prunes the selection in the same step";
  run.submit({core::HoverCommand{5, 5}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {105, 0.5f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.core->hoveredExpressId(), 0);
  run.submit({core::ClickSelectCommand{5, 5, false}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {0, 0.0f, true};
  run.core->finishFrame();
  EXPECT_TRUE(run.selectedIds().empty()) << "a click on the background clears";

  // Selection commands through the frame step, shown in the next packet.
  run.submit({core::SelectProductsCommand{{records::ProductRef{103, "GW", "IfcWall"}, records::ProductRef{101, "G101", "IfcWall"}}, false}});
  const render::FramePacket& packet = run.frame();
  EXPECT_EQ(packet.selectedIds, (std::vector<std::int32_t>{101, 103}));
  EXPECT_TRUE(run.core->hasSelection());
  EXPECT_EQ(run.core->selectionList().entries.size(), 2u);
}

// With a product hidden one by one, a filter on and every product selected, the batches that
// change neither the scene nor the visibility (hover, camera, display, a visibility command that
// changes nothing) keep the hidden ids and the selection as they were, without marking the
// hidden list for a rebuild; a batch that changes the visibility rebuilds it and prunes the
// selection, also after a pick changed the selection in between.
TEST(ApplicationCoreFrameStep, OnlyVisibilityChangesRebuildTheHiddenListAndPruneTheSelection) {
  CoreRun run;
  run.load();
  records::PropertyFilterRule rule;
  rule.property = "Type";
  rule.op = 6; // Contains
  rule.value = "Wall";
  std::vector<records::ProductRef> all;
  for (const auto& [id, product] : run.core->loadModelSnapshot().productsById)
    all.push_back(records::ProductRef{id, product.globalId, product.ifcType});
  run.submit({core::SetProductVisibilityCommand{"G101", false}, core::SetPropertyFilterCommand{rule},
              core::SelectProductsCommand{all, false}});
  const std::vector<std::int32_t> hidden{101, 105, 106, 107};
  EXPECT_EQ(run.frame().hiddenIds, hidden);
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{102, 103, 104})) << "the selection keeps what is shown";
  const core::SelectionState selected = run.core->selectionState();
  const std::uint64_t generation = run.core->sceneVisibilityGeneration();

  const std::vector<std::vector<UiCommand>> quiet = {
      {core::HoverCommand{10, 10}},
      {core::HoverClearCommand{}},
      {core::OrbitStartCommand{5, 5}, core::OrbitDragCommand{3, 2}, core::OrbitEndCommand{}},
      {core::ZoomCommand{120, 400, 300}},
      {core::ZoomExtentsCommand{}},
      {core::ShowEdgesCommand{false}, core::SetBackgroundCommand{1}},
      {core::SetProductVisibilityCommand{"G101", false}, core::SetPropertyFilterCommand{rule}},
  };
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    SCOPED_TRACE(i);
    run.submit(quiet[i]);
    EXPECT_EQ(run.frame().hiddenIds, hidden);
    EXPECT_EQ(run.core->selectionState(), selected);
    EXPECT_EQ(run.core->sceneVisibilityGeneration(), generation) << "the hidden list was marked for a rebuild";
  }

  run.submit({core::SetProductVisibilityCommand{"G102", false}, core::HoverCommand{1, 1}});
  EXPECT_EQ(run.frame().hiddenIds, (std::vector<std::int32_t>{101, 102, 105, 106, 107}));
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{103, 104}));
  EXPECT_GT(run.core->sceneVisibilityGeneration(), generation);

  // Shown again, 102 is Ctrl-clicked into the selection, kept through a hover, pruned when hidden.
  run.submit({core::SetProductVisibilityCommand{"G102", true}});
  run.frame();
  run.submit({core::ClickSelectCommand{7, 7, true}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {102, 0.5f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{102, 103, 104}));
  run.submit({core::HoverCommand{2, 2}});
  run.frame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{102, 103, 104})) << "a hover keeps a picked, shown product";
  run.submit({core::SetProductVisibilityCommand{"G102", false}});
  run.frame();
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{103, 104}));
  run.submit({core::ClearPropertyFilterCommand{}, core::SetProductVisibilityCommand{"G101", true},
              core::SetProductVisibilityCommand{"G102", true}});
  EXPECT_TRUE(run.frame().hiddenIds.empty());
  EXPECT_EQ(run.selectedIds(), (std::vector<int>{103, 104})) << "showing products does not select them";
}

TEST(ApplicationCorePicking, PivotRequestsAndHoverMerge) {
  CoreRun run;
  run.load();
  run.core->setWakeHandler({});
  // Hover read back at a pixel, then an orbit press there adopts that hit as the pivot.
  run.submit({core::HoverCommand{300, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {101, 0.25f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.core->hoveredExpressId(), 101);
  const std::optional<mesh::Vec3> pivotBefore = run.core->orbitPivot();

  run.submit({core::HoverClearCommand{}, core::OrbitStartCommand{300, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  EXPECT_TRUE(run.core->orbitCamera().hasPivot);
  const std::optional<mesh::Vec3> adopted = run.core->orbitPivot();
  ASSERT_TRUE(adopted.has_value());
  EXPECT_NE(adopted, pivotBefore);
  const render::PickRequest request = run.core->takePickRequest();
  EXPECT_TRUE(request.requested);
  run.readback.result = {102, 0.9f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.core->orbitPivot(), adopted) << "while the orbit's cache lives, a pivot read-back does not move it";
  EXPECT_EQ(run.core->hoveredExpressId(), 0) << "the hover clear takes effect at the frame's end";
  run.submit({core::OrbitEndCommand{}});
  run.frame();
  EXPECT_FALSE(run.core->orbitCamera().hasPivot);
}

TEST(ApplicationCorePicking, AResizeForgetsWhatTheLastPickFoundUnderThePointer) {
  CoreRun run;
  run.load();
  run.core->setWakeHandler({});
  run.submit({core::HoverCommand{300, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {101, 0.25f, true};
  run.core->finishFrame();
  ASSERT_EQ(run.core->hoveredExpressId(), 101);
  const std::optional<mesh::Vec3> pivotBefore = run.core->orbitPivot();

  run.core->setViewportSize(1200, 700); // maximised, the pointer not moved
  run.frame();
  EXPECT_EQ(run.core->hoveredExpressId(), 0) << "the picture under the pointer changed";
  run.submit({core::OrbitStartCommand{300, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  EXPECT_EQ(run.core->orbitPivot(), pivotBefore) << "the hit from before the resize is not adopted";
  (void)run.core->takePickRequest();
  run.core->finishFrame();
  run.submit({core::OrbitEndCommand{}});
  run.frame();

  // The same size again, every frame, changes nothing.
  run.submit({core::HoverCommand{310, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  (void)run.core->takePickRequest();
  run.readback.result = {102, 0.5f, true};
  run.core->finishFrame();
  run.core->setViewportSize(1200, 700);
  run.frame();
  EXPECT_EQ(run.core->hoveredExpressId(), 102);
}

TEST(ApplicationCorePicking, TheLastHoverWordOfAFrameDecides) {
  struct Case {
    const char* name;
    std::vector<UiCommand> batch;
    int hovered;
  };
  // A click whose press and release reach one frame: the press clears the hover, the release
  // clicks and hovers the same pixel. A clear after a hover in one frame still clears it.
  const std::vector<Case> cases = {
      {"press, click and hover", {core::HoverClearCommand{}, core::ClickSelectCommand{300, 200, false},
                                  core::HoverCommand{300, 200}}, 101},
      {"hover then clear", {core::HoverCommand{300, 200}, core::HoverClearCommand{}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run;
    run.load();
    run.submit(c.batch);
    (void)run.core->prepareFrame(kNoDevice);
    EXPECT_TRUE(run.core->takePickRequest().requested);
    run.readback.result = {101, 0.25f, true};
    run.core->finishFrame();
    EXPECT_EQ(run.core->hoveredExpressId(), c.hovered);
  }
}

TEST(ApplicationCorePicking, HoverWithAPivotRequestAndWithoutAReadback) {
  CoreRun run;
  run.load();
  // A hover and a pan press at one pixel merge into one read-back: it sets the hovered id and
  // leaves the pivot where the press put it.
  run.submit({core::HoverCommand{300, 200}, core::PanStartCommand{300, 200}});
  (void)run.core->prepareFrame(kNoDevice);
  const std::optional<mesh::Vec3> pivot = run.core->orbitPivot();
  EXPECT_TRUE(run.core->takePickRequest().requested);
  run.readback.result = {101, 0.25f, true};
  run.core->finishFrame();
  EXPECT_EQ(run.core->hoveredExpressId(), 101);
  EXPECT_EQ(run.core->orbitPivot(), pivot);
  run.submit({core::PanEndCommand{}});
  run.frame();

  // Without a read-back nothing is read or resolved, but a press still finds a pivot.
  run.core->setPickReadback(nullptr);
  run.submit({core::HoverCommand{10, 10}, core::ClickSelectCommand{300, 200, false}});
  (void)run.core->prepareFrame(kNoDevice);
  EXPECT_TRUE(run.core->takePickRequest().requested) << "the click is queued";
  run.core->finishFrame();
  EXPECT_TRUE(run.selectedIds().empty()) << "and dropped unresolved";
  EXPECT_EQ(run.core->hoveredExpressId(), 101);
  run.submit({core::HoverCommand{20, 20}});
  (void)run.core->prepareFrame(kNoDevice);
  EXPECT_FALSE(run.core->takePickRequest().requested) << "hovers are not queued";
  run.core->finishFrame();
  run.submit({core::OrbitStartCommand{300, 200}});
  run.frame();
  EXPECT_TRUE(run.core->orbitCamera().hasPivot);
}

TEST(ApplicationCoreFramePacket, GizmoFollowsThePivotAndTheViewport) {
  CoreRun run;
  run.load();
  const render::FramePacket& packet = run.frame();
  ASSERT_TRUE(packet.gizmo.visible) << "the model centre is in view after a load";
  EXPECT_NEAR(packet.gizmo.halfWidth, 4.0f / 600.0f, 1e-7f);

  render::PivotGizmo gizmo;
  render::OrbitCamera camera;
  camera.setAspect(800.0f / 600.0f);
  const mesh::Mat4 view = camera.viewMatrix();
  const mesh::Mat4 projection = camera.projectionMatrix();
  struct Case {
    const char* name;
    std::optional<mesh::Vec3> centre;
    int width, height;
    bool visible;
  };
  const mesh::Vec3 behind = camera.eyePosition() + (camera.eyePosition() - camera.target);
  const std::vector<Case> cases = {
      {"no pivot: camera target", std::nullopt, 800, 600, true},
      {"no viewport", std::nullopt, 0, 600, false},
      {"behind the camera", behind, 800, 600, false},
      {"off screen", mesh::Vec3{1000, -1000, 0}, 800, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::PivotGizmoInput input{&camera, &c.centre, {}, c.width, c.height};
    core::projectPivotGizmo(input, view, projection, gizmo);
    EXPECT_EQ(gizmo.visible, c.visible);
  }
  core::PivotGizmoInput atTarget{&camera, nullptr, {}, 800, 600};
  core::projectPivotGizmo(atTarget, view, projection, gizmo);
  EXPECT_NEAR(gizmo.originNdc[0], 0.0f, 1e-5f);
  EXPECT_NEAR(gizmo.originNdc[1], 0.0f, 1e-5f);
  // Axes span 40 pixels: a tip's offset from the origin is at most 40 px in NDC units.
  const float dx = (gizmo.zTipNdc[0] - gizmo.originNdc[0]) * 400.0f, dy = (gizmo.zTipNdc[1] - gizmo.originNdc[1]) * 300.0f;
  EXPECT_LE(std::sqrt(dx * dx + dy * dy), 40.5f);
  EXPECT_GT(std::sqrt(dx * dx + dy * dy), 10.0f);
}

TEST(ApplicationCoreInterfaces, FramesPolicyViewportAndWake) {
  CoreRun run;
  EXPECT_FALSE(run.core->needsAnotherFrame());
  for (int i = 0; i < 3; ++i) run.core->submit(core::HoverClearCommand{});
  EXPECT_TRUE(run.core->needsAnotherFrame());
  EXPECT_FALSE(run.core->needsAnotherFrame()) << "true exactly once after any number of submits";
  run.submit({core::HoverClearCommand{}, core::HoverClearCommand{}});
  run.frame();
  EXPECT_FALSE(run.core->needsAnotherFrame()) << "the frame took the commands: no extra frame after them";
  run.core->wake(); // no handler: nothing happens

  const float aspect = run.core->orbitCamera().aspect;
  run.core->setViewportSize(-5, 300);
  EXPECT_EQ(run.core->orbitCamera().aspect, aspect);
  run.submit({core::HoverCommand{1, 1}});
  const render::FramePacket& packet = run.frame();
  EXPECT_FALSE(packet.gizmo.visible) << "the dispatch context keeps the negative width";
  EXPECT_EQ(run.core->hoveredExpressId(), 0);

  core::ICommandIngress* ingress = run.core.get();
  core::ICommittedFactsSource* facts = run.core.get();
  EXPECT_EQ(facts->committedFacts().revision, 0u);
  ingress->submit(core::ShowEdgesCommand{false});
  render::IFrameOrchestrator* orchestrator = run.core.get();
  EXPECT_FALSE(orchestrator->prepareFrame(kNoDevice).showEdges);
}

TEST(ApplicationCoreGpuSession, LossWithARunningLoadAndExport) {
  CoreRun run(true);
  run.submit({core::ShowEdgesCommand{false}, core::OpenIfcCommand{run.file, std::nullopt}});
  run.frame();
  run.loadGate.waitArrived();
  exports::ExportSessionRequest request{exports::ExportKind::VisibleIfc, run.file, (run.dir / "out.ifc").string(), {101}};
  ASSERT_TRUE(run.core->startExport(request));
  EXPECT_FALSE(run.core->startExport(request)) << "a second export is refused while one runs";
  run.exportGate.waitArrived();
  EXPECT_NE(run.core->exportProgress().phase, exports::kProgressPhaseIdle);
  run.core->submit(core::ShowGridCommand{false});
  const std::uint64_t before = run.revision();

  // Both threads are released from here; the GPU loss must wait for both to end.
  std::thread opener([&] {
    run.loadGate.open();
    run.exportGate.open();
  });
  run.core->onGpuLost(render::GpuTeardownContext{});
  opener.join();
  EXPECT_TRUE(run.exportReturned) << "the loss waited for the export";
  EXPECT_EQ(run.core->exportProgress().phase, exports::kProgressPhaseIdle);
  EXPECT_EQ(run.core->loadProgress(), session::LoadProgress{});
  EXPECT_EQ(run.revision(), before + 1);
  EXPECT_TRUE(run.core->committedFacts().model->productsById.empty());
  EXPECT_EQ(run.core->displayPreferences(), core::DisplayPreferences{});
  EXPECT_TRUE(run.core->renderScene().nodes.empty());
  EXPECT_EQ(run.core->hoveredExpressId(), 0);

  ASSERT_TRUE(run.core->onGpuReady(kNoDevice));
  EXPECT_EQ(run.core->renderScene().nodes.size(), 2u);
  const render::FramePacket& packet = run.frame();
  EXPECT_TRUE(run.core->renderScene().nodes[0].visible) << "the grid command queued before the loss was dropped";
  EXPECT_TRUE(packet.showEdges);
  EXPECT_EQ(run.revision(), before + 1);

  // The core works again after the loss: a new load commits.
  CoreRun fresh;
  fresh.load();
  EXPECT_EQ(fresh.revision(), 2u);
}

TEST(ApplicationCoreLoad, OnlyARunningLoadIsPacedItsResultAndTheInputMeanwhileAreNot) {
  using render::NextFrame;
  CoreRun run(true);
  EXPECT_EQ(run.core->nextFrame(), NextFrame::None);
  run.submit({core::OpenIfcCommand{run.file, std::nullopt}});
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Now);
  run.frame();
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Paced) << "only the load runs";
  EXPECT_TRUE(run.core->needsAnotherFrame()) << "a paced frame is still a wanted frame";
  run.submit({core::OrbitStartCommand{10.0f, 10.0f}, core::OrbitDragCommand{4.0f, 2.0f}});
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Now) << "camera input during the load";
  run.frame();
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Paced);

  run.loadGate.open();
  NextFrame next = NextFrame::Paced;
  while ((next = run.core->nextFrame()) == NextFrame::Paced) std::this_thread::yield();
  EXPECT_EQ(next, NextFrame::Now) << "a ready result is taken at once";
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Now) << "until a frame takes it";
  run.frame();
  EXPECT_EQ(run.revision(), 2u) << "that frame revealed it";
  EXPECT_EQ(run.core->nextFrame(), NextFrame::Now) << "the reveal's extra frame";
  EXPECT_EQ(run.core->nextFrame(), NextFrame::None);

  // A failure is reported as soon as the load thread has it.
  CoreRun failing;
  failing.submit({core::OpenIfcCommand{(failing.dir / "missing.ifc").string(), std::nullopt}});
  failing.frame();
  while ((next = failing.core->nextFrame()) == NextFrame::Paced) std::this_thread::yield();
  EXPECT_EQ(next, NextFrame::Now);
  failing.frame();
  EXPECT_FALSE(failing.core->loadProgress().error.empty());
  EXPECT_EQ(failing.core->nextFrame(), NextFrame::None);
}

// The tree keeps showing the previous model while a load runs, and selection commands apply
// meanwhile; once the new model is committed, only entries that name one of its products stay.
TEST(ApplicationCoreLoad, SelectionMadeDuringALoadKeepsOnlyProductsOfTheNewModel) {
  testsupport::TempDir dir;
  const std::string file = (dir / "model.ifc").string();
  std::ofstream(file) << "ISO-10303-21;";
  std::vector<coretest::ProductSpec> next = coretest::defaultProducts();
  next[4].globalId = "OTHER"; // id 105 is another product in the new model
  next.erase(next.begin() + 5); // 106 is gone
  Gate gate;
  std::atomic<int> calls{0};
  core::CoreSeams seams;
  seams.load.pipeline = [&](const std::string& path, const ifc::LoadOptions& options,
                            ifc::LoadPipelineProgressCallback callback, void* user) {
    if (calls++ == 0) return coretest::handoffPipeline()(path, options, callback, user);
    return coretest::handoffPipeline(next, &gate)(path, options, callback, user);
  };
  FakeReadback readback;
  ApplicationCore core(nullptr, &readback, std::move(seams));
  ASSERT_TRUE(core.onGpuReady(kNoDevice));
  core.setViewportSize(800, 600);
  const auto frame = [&] {
    (void)core.prepareFrame(kNoDevice);
    (void)core.takePickRequest();
    core.finishFrame();
  };
  core.submit(core::OpenIfcCommand{file, std::nullopt});
  while (core.committedFacts().revision < 2) frame();

  core.submit(core::OpenIfcCommand{file, std::nullopt});
  frame();
  const std::vector<records::ProductRef> chosen{{101, "G101", "IfcWall"}, {105, "G105", "IfcSlab"},
                                             {106, "G106", "IfcReinforcingBar"}};
  core.submit(core::SelectProductsCommand{chosen, false});
  frame();
  EXPECT_EQ(core.selectionState().products, chosen) << "applied while the load runs";
  gate.open();
  while (core.committedFacts().revision < 4) frame();
  const core::SelectionState state = core.selectionState();
  EXPECT_EQ(state.products, (std::vector<records::ProductRef>{chosen[0]}));
  EXPECT_TRUE(state.hasPrimary);
  EXPECT_EQ(core.renderScene().objects.size(), 4u) << "the new model was revealed";
}

// A load that fails after its new-load reset emptied the scene: the committed facts become the
// empty model, so nothing acts on the previous model's products any more, and a selection made
// while the load ran goes with it. Whether the load itself or its reveal fails.
TEST(ApplicationCoreLoad, AFailedLoadAfterTheResetCommitsTheEmptyModel) {
  struct Case {
    const char* name;
    const char* file;            // the second open's file name
    bool emptyHandoff;           // the second load yields no draw groups, so its reveal fails
  };
  const Case cases[] = {
      {"the load fails", "missing.ifc", false},
      {"the reveal fails", "model.ifc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string good = (dir / "model.ifc").string();
    std::ofstream(good) << "ISO-10303-21;";
    std::atomic<int> calls{0};
    core::CoreSeams seams;
    seams.load.pipeline = [&](const std::string& path, const ifc::LoadOptions& options,
                              ifc::LoadPipelineProgressCallback callback, void* user) {
      if (calls++ > 0 && c.emptyHandoff) return coretest::handoffPipeline({})(path, options, callback, user);
      return coretest::handoffPipeline()(path, options, callback, user);
    };
    FakeReadback readback;
    ApplicationCore core(nullptr, &readback, std::move(seams));
    ASSERT_TRUE(core.onGpuReady(kNoDevice));
    core.setViewportSize(800, 600);
    const auto frame = [&]() -> const render::FramePacket& {
      const render::FramePacket& packet = core.prepareFrame(kNoDevice);
      (void)core.takePickRequest();
      core.finishFrame();
      return packet;
    };
    core.submit(core::OpenIfcCommand{good, std::nullopt});
    while (core.committedFacts().revision < 2) frame();
    ASSERT_EQ(core.committedFacts().model->productsById.size(), 7u);

    // The panels still list the previous model while the next load runs.
    const std::vector<records::ProductRef> chosen{{101, "G101", "IfcWall"}, {105, "G105", "IfcSlab"}};
    core.submit(core::OpenIfcCommand{(dir / c.file).string(), std::nullopt});
    core.submit(core::SelectProductsCommand{chosen, false});
    frame();
    ASSERT_EQ(core.selectionState().products, chosen);
    while (core.loadProgress().error.empty()) {
      frame();
      std::this_thread::yield();
    }
    const render::FramePacket& packet = frame();

    const core::CommittedFacts facts = core.committedFacts();
    EXPECT_EQ(facts.revision, 4u) << "one for the new-load reset, one for the failure";
    EXPECT_TRUE(facts.model->productsById.empty());
    EXPECT_TRUE(facts.model->storeys.empty() && facts.model->ifcTypes.empty());
    EXPECT_TRUE(facts.model->sourcePath.empty()) << "no export names the previous file";
    EXPECT_EQ(*facts.visibility, core::FilterVisibilitySnapshot{});
    EXPECT_EQ(core.loadModelSnapshot().productsById.size(), 0u);
    EXPECT_TRUE(core.renderScene().objects.empty()) << "the viewport draws no model either";
    EXPECT_TRUE(core.selectionState().products.empty());
    EXPECT_TRUE(packet.selectedIds.empty());
    EXPECT_EQ(core::prepareExportRequest(*facts.model, *facts.visibility, false, true).reason,
              core::kExportPlanNoModel);
  }
}

// Products of a type the new model hides by default, selected while it loaded, leave the
// selection in the step that reveals it, not in the next batch's.
TEST(ApplicationCoreLoad, TheRevealDropsSelectedProductsItsVisibilityHides) {
  std::vector<coretest::ProductSpec> products = coretest::defaultProducts();
  products.push_back({108, "G108", "IfcOpeningElement", "S1", ""});
  testsupport::TempDir dir;
  const std::string file = (dir / "model.ifc").string();
  std::ofstream(file) << "ISO-10303-21;";
  Gate gate;
  std::atomic<int> calls{0};
  core::CoreSeams seams;
  seams.load.pipeline = [&](const std::string& path, const ifc::LoadOptions& options,
                            ifc::LoadPipelineProgressCallback callback, void* user) {
    return coretest::handoffPipeline(products, calls++ > 0 ? &gate : nullptr)(path, options, callback, user);
  };
  FakeReadback readback;
  ApplicationCore core(nullptr, &readback, std::move(seams));
  ASSERT_TRUE(core.onGpuReady(kNoDevice));
  core.setViewportSize(800, 600);
  const auto frame = [&]() -> const render::FramePacket& {
    const render::FramePacket& packet = core.prepareFrame(kNoDevice);
    (void)core.takePickRequest();
    core.finishFrame();
    return packet;
  };
  core.submit(core::OpenIfcCommand{file, std::nullopt});
  while (core.committedFacts().revision < 2) frame();
  ASSERT_EQ(core.filterVisibilitySnapshot().hiddenIfcTypes, (std::unordered_set<std::string>{"IfcOpeningElement"}));

  core.submit(core::OpenIfcCommand{file, std::nullopt});
  frame();
  const std::vector<records::ProductRef> chosen{{101, "G101", "IfcWall"}, {108, "G108", "IfcOpeningElement"}};
  core.submit(core::SelectProductsCommand{chosen, false});
  frame();
  ASSERT_EQ(core.selectionState().products, chosen) << "nothing is hidden while the load runs";
  gate.open();
  const render::FramePacket* packet = nullptr;
  while (core.committedFacts().revision < 4) packet = &frame();
  EXPECT_EQ(core.selectionState().products, (std::vector<records::ProductRef>{chosen[0]}));
  EXPECT_TRUE(core.selectionState().hasPrimary);
  EXPECT_EQ(packet->selectedIds, (std::vector<std::int32_t>{101})) << "the reveal's own frame";
}

} // namespace
