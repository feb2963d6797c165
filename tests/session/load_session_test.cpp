#include "session/load_session.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifc/common/load_options.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/orbit_camera.h"
#include "render/scene/render_scene.h"
#include "session_test_support.h"
#include "support/samples.h"

namespace {

using session::IfcLoadSession;
using session::LoadOutcome;
using session::LoadProgress;
using sessiontest::GatedPipeline;
using sessiontest::QtMessageCapture;

// The viewer state poll writes into; untouched unless a load is revealed.
struct SessionViewer {
  render::RenderScene scene;
  render::GpuMeshStore meshStore;
  render::OrbitCamera camera;
  std::optional<mesh::Vec3> modelCentre;
  // These point at this object's own members, so a copied viewer would still make poll write into
  // the original.
  session::ViewerSessionRefs refs{&scene, &camera, &meshStore, &modelCentre};
  render::GpuUploadContext ctx{};

  LoadOutcome poll(IfcLoadSession& session) { return session.poll(ctx, refs); }
};

// An ASCII text as QDebug quotes a string: in double quotes, quotes and backslashes escaped.
std::string debugQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// A file for the job's existence check.
std::string someFile(const testsupport::TempDir& dir, const std::string& name = "model.ifc") {
  const std::string path = (dir / name).string();
  std::ofstream(path) << "x";
  return path;
}

// Sends each load to the gated stand-in registered for its path.
struct PipelineByPath {
  std::map<std::string, GatedPipeline*> byPath;
  session::LoadSessionSeams seams(session::SteadyClockNs clock = {}) {
    return session::LoadSessionSeams{
        [this](const std::string& path, const ifc::LoadOptions& options, ifc::LoadPipelineProgressCallback cb,
               void* user) { return byPath.at(path)->function()(path, options, cb, user); },
        std::move(clock), {}};
  }
};

// Polls until the job has left the running state (the load thread is released by the test).
LoadOutcome pollUntilSettled(IfcLoadSession& session, SessionViewer& viewer) {
  for (;;) {
    LoadOutcome outcome = viewer.poll(session);
    // A failed job is not busy, but its result still waits for the poll.
    if (outcome.status != session::kOutcomeNothing) return outcome;
    // Both checks are needed: a job that fails between the poll above and isBusy() is no longer
    // busy but still holds a result, which the next round fetches.
    if (!session.isBusy() && !session.hasUnconsumedResult()) return outcome;
    std::this_thread::yield();
  }
}

TEST(OverallLoadPercent, StageSlicesRoundHalvesUpAndClamp) {
  struct Case {
    int stage, percent, expected;
  };
  // The result is the stage's start plus its width times the percent, with 50 added before
  // dividing by 100. Stage 1 spans 0 to 2, so 24 % gives (48 + 50) / 100 = 0 and 25 % gives (50 +
  // 50) / 100 = 1. A percent outside 0 to 100 counts as the nearer end: in stage 5, 150 gives 88
  // and -3 gives 58. Stages outside 1 to 7 give 0.
  const Case cases[] = {
      {3, 50, 21}, {8, 50, 0}, {-1, 50, 0}, {5, 150, 88}, {5, -3, 58}, {6, 0, 88}, {7, 0, 97},
      {7, 100, 100}, {0, 100, 0}, {1, 50, 1}, {1, 24, 0}, {1, 25, 1}, {2, 100, 4}, {4, 50, 48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session::overallLoadPercent(c.stage, c.percent), c.expected) << c.stage << " at " << c.percent;
  }
}

TEST(IfcLoadSession, PipelineReportsFoldIntoTheRecordWithAnOverallBarThatNeverFalls) {
  // No load is started; the reports are applied directly. One session takes all the steps because
  // the last two depend on the 88 reached before them.
  IfcLoadSession session(nullptr);
  struct Step {
    int phase;
    std::size_t done, total;
    int stage, stagePercent, overall;
  };
  const Step steps[] = {
      {0, 0, 0, 2, 0, 2},       // total 0 gives 0 %
      {1, 1, 3, 3, 33, 15},     // 33.33 truncated; 4 + (34 * 33 + 50) / 100
      {2, 2, 3, 4, 66, 51},     // single-precision 66.666 truncated
      {3, 10, 10, 5, 100, 88},
      {0, 1, 2, 2, 50, 88},     // back to listing: the overall bar keeps its value
      {7, 1, 4, 2, 25, 88},     // an unknown phase counts as listing
  };
  for (const Step& s : steps) {
    // The listed count is a constant 99, unlike the totals above, so mistaking it for the total
    // would show in p.total.
    session.applyPipelineProgress(ifc::LoadPipelineProgress{s.phase, s.done, s.total, 99});
    const LoadProgress p = session.progressSnapshot();
    SCOPED_TRACE(s.phase);
    EXPECT_EQ(p.stage, s.stage);
    EXPECT_EQ(p.mode, session::kBarDeterminate);
    EXPECT_EQ(p.stagePercent, s.stagePercent);
    EXPECT_EQ(p.active, 1);
    // On its own, stage 2 at 50 % is worth 2 + (2 * 50 + 50) / 100 = 3, yet the record keeps the
    // larger 88.
    EXPECT_EQ(p.overallPercent, s.overall);
    EXPECT_EQ(p.done, s.done);
    EXPECT_EQ(p.total, s.total);
  }
}

TEST(IfcLoadSession, StartSetsTheOpeningRecordAndCutsTheFileName) {
  struct Case {
    const char* path;
    const char* fileName;
  };
  // The name begins after the last separator of either kind: a.ifc follows a backslash and b.ifc a
  // slash, though both paths mix the two.
  const Case cases[] = {
      {"/data/models/tower.ifc", "tower.ifc"},
      {"C:\\models\\tower.ifc", "tower.ifc"},
      {"C:\\models/sub\\a.ifc", "a.ifc"},
      {"/data\\sub/b.ifc", "b.ifc"},
      {"plain.ifc", "plain.ifc"},
      {"/data/say \"hi\".ifc", "say \"hi\".ifc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QtMessageCapture messages;
    IfcLoadSession session(nullptr);
    // Earlier group counts and an error are what a previous load left behind.
    session.applyPipelineProgress(ifc::LoadPipelineProgress{3, 5, 10, 10});
    session.setFailed("old failure");
    // The paths need not exist: nothing polls this session, so the record read next is what start
    // wrote, whatever the job makes of the path.
    session.start(c.path, std::nullopt);
    const LoadProgress p = session.progressSnapshot();
    EXPECT_EQ(p.stage, session::kStageOpening);
    EXPECT_EQ(p.mode, session::kBarBusy);
    EXPECT_EQ(p.stagePercent, 0);
    EXPECT_EQ(p.active, 1);
    EXPECT_EQ(p.overallPercent, 0);
    EXPECT_EQ(p.done, 0u);
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(p.fileName, c.fileName);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(messages.texts(QtInfoMsg).front(), "IFC load started (background): " + debugQuoted(c.path));
  }
}

TEST(IfcLoadSession, EmptyPathChangesNothingAndWritesNothing) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  GatedPipeline running;
  PipelineByPath pipelines{{{file, &running}}};
  IfcLoadSession session(nullptr, pipelines.seams());
  session.start(file, std::nullopt);
  running.waitStarted();
  // The gate is still shut and nothing polls, so a difference from this snapshot could come only
  // from the empty start.
  const LoadProgress before = session.progressSnapshot();

  QtMessageCapture messages;
  sessiontest::IfcLineCapture lines;
  // With a usable path a preset writes its own "[ifc] " line, so the empty capture shows that
  // start returns before it handles the preset.
  session.start("", 2);
  EXPECT_EQ(session.progressSnapshot(), before);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(lines.infos().empty());
  EXPECT_TRUE(session.isBusy()) << "the running load is left alone";
  running.open();
}

TEST(IfcLoadSession, AFailedLoadIsReportedOnceAndAskedForUntilThen) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  GatedPipeline failing; // returns no result
  PipelineByPath pipelines{{{file, &failing}}};
  IfcLoadSession session(nullptr, pipelines.seams());
  SessionViewer viewer;
  session.start(file, std::nullopt);
  failing.waitStarted();
  // Nothing polls between this report and the failure, so the checks below also show that the last
  // report still reaches the record.
  failing.report(1, 3, 10, 10);
  EXPECT_TRUE(session.isBusy());
  EXPECT_FALSE(session.hasUnconsumedResult());
  failing.open();
  while (!failing.returned()) std::this_thread::yield();
  // The job settles right after the pipeline returns.
  while (session.isBusy()) std::this_thread::yield();

  // Not busy, yet the failure waits to be reported: the render loop keeps asking for a frame.
  EXPECT_TRUE(session.hasUnconsumedResult());

  QtMessageCapture messages;
  const LoadOutcome first = viewer.poll(session);
  EXPECT_EQ(first.status, session::kOutcomeFailed);
  EXPECT_EQ(first.model, nullptr);
  EXPECT_TRUE(first.hiddenTypes.empty());
  const LoadProgress p = session.progressSnapshot();
  EXPECT_EQ(p.stage, session::kStageIdle);
  EXPECT_EQ(p.mode, session::kBarNone);
  EXPECT_EQ(p.active, 0);
  EXPECT_EQ(p.error, "IFC load failed: " + file);
  EXPECT_EQ(p.fileName, "model.ifc") << "the failure keeps what the load had shown";
  // 3 of 10 is 30 %, so 4 + (34 * 30 + 50) / 100 = 4 + 10.
  EXPECT_EQ(p.overallPercent, 14); // extraction at 30 %
  EXPECT_EQ(messages.texts(QtWarningMsg),
            std::vector<std::string>{"IFC load finished (failed): \"IFC load failed: " + file + "\""});

  for (int i = 0; i < 3; ++i) EXPECT_EQ(viewer.poll(session).status, session::kOutcomeNothing);
  EXPECT_FALSE(session.hasUnconsumedResult());
  EXPECT_FALSE(session.isBusy());
  EXPECT_EQ(messages.texts(QtWarningMsg).size(), 1u);
  EXPECT_TRUE(viewer.scene.objects.empty());
}

TEST(IfcLoadSession, SetFailedWithoutTextUsesTheDefault) {
  IfcLoadSession session(nullptr);
  session.applyPipelineProgress(ifc::LoadPipelineProgress{2, 1, 2, 2});
  session.setFailed("");
  const LoadProgress p = session.progressSnapshot();
  EXPECT_EQ(p.error, "IFC load failed");
  EXPECT_EQ(p.stage, 0);
  EXPECT_EQ(p.stagePercent, 50) << "everything but stage, modes and error is kept";
}

TEST(IfcLoadSession, AReadyLoadIsBusyAndUnconsumedUntilPolled) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  // An empty handoff still counts as a result, unlike std::nullopt, which makes the load fail
  // before any reveal.
  GatedPipeline ready([] { return std::optional<ifc::IfcLoadHandoff>(ifc::IfcLoadHandoff{}); });
  PipelineByPath pipelines{{{file, &ready}}};
  IfcLoadSession session(nullptr, pipelines.seams());
  SessionViewer viewer;
  session.start(file, std::nullopt);
  ready.waitStarted();
  ready.open();
  while (!ready.returned()) std::this_thread::yield();
  while (!session.hasUnconsumedResult()) std::this_thread::yield();
  // A ready result keeps the session busy until poll takes it, whereas a failed load is no longer
  // busy while it waits.
  EXPECT_TRUE(session.isBusy());

  // A handoff without draw groups fails its reveal.
  QtMessageCapture messages;
  EXPECT_EQ(viewer.poll(session).status, session::kOutcomeFailed);
  EXPECT_EQ(session.progressSnapshot().error, "GPU/scene reveal failed");
  EXPECT_EQ(messages.texts(QtWarningMsg),
            std::vector<std::string>{"IFC load finished (failed): GPU/scene reveal failed"});
  EXPECT_FALSE(session.isBusy());
  EXPECT_FALSE(session.hasUnconsumedResult());
  EXPECT_FALSE(session.takeRevealedFlag());
  EXPECT_EQ(viewer.poll(session).status, session::kOutcomeNothing);
}

TEST(IfcLoadSession, AReplacedLoadIsWaitedForAndNoneOfItsReportsReachTheNewLoad) {
  testsupport::TempDir dir;
  const std::string first = someFile(dir, "first.ifc");
  const std::string second = someFile(dir, "second.ifc");
  GatedPipeline replaced([] { return std::optional<ifc::IfcLoadHandoff>(ifc::IfcLoadHandoff{}); });
  GatedPipeline next; // fails, so that its report tells which load was polled
  // The replaced load keeps reporting until it ends, well into the new start.
  replaced.setAfterGate([](ifc::LoadPipelineProgressCallback cb, void* user) {
    for (std::size_t i = 1; i <= 2000; ++i) cb(ifc::LoadPipelineProgress{3, i, 2000, 77}, user);
  });
  PipelineByPath pipelines{{{first, &replaced}, {second, &next}}};
  IfcLoadSession session(nullptr, pipelines.seams());
  SessionViewer viewer;
  session.start(first, std::nullopt);
  replaced.waitStarted();

  // Released from another thread while the GUI thread is inside start.
  std::thread releaser([&] { replaced.open(); });
  // This call blocks until the first load ends, so the gate has to be opened from a second thread;
  // an open() placed after it on this thread would never be reached.
  session.start(second, 0);
  releaser.join();
  EXPECT_TRUE(replaced.returned()) << "start returns only after the replaced load has ended";

  // The second load is now held at its own gate, so an advanced record could come only from the
  // replaced one, whose phase 3 reports would show as stage 5 with a nonzero count.
  next.waitStarted();
  const LoadProgress p = session.progressSnapshot();
  EXPECT_EQ(p.stage, session::kStageOpening);
  EXPECT_EQ(p.overallPercent, 0);
  EXPECT_EQ(p.done, 0u);
  EXPECT_EQ(p.fileName, "second.ifc");

  next.open();
  const LoadOutcome outcome = pollUntilSettled(session, viewer);
  EXPECT_EQ(outcome.status, session::kOutcomeFailed);
  EXPECT_EQ(session.progressSnapshot().error, "IFC load failed: " + second)
      << "the replaced load's ready result is never revealed";
  EXPECT_TRUE(viewer.scene.objects.empty());
}

TEST(IfcLoadSession, PresetsReplaceTheTypeFilterFromTheEnvironment) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  const ifc::TypeFilter loadAll{true, {}, {}};
  struct Case {
    const char* name;
    std::optional<int> preset;
    const char* env;
    ifc::TypeFilter expected;
    bool presetLine;
  };
  // The first case gives both sources, so its structural result shows that the preset wins over
  // "all". Preset 7 selects nothing and leaves the filter to the environment, but the line is
  // still expected, since it depends on a preset being given.
  const std::vector<Case> cases = {
      {"structural", 0, "all", ifc::makeStructuralTypeFilter(), true},
      {"extended", 1, nullptr, ifc::makeExtendedStructuralTypeFilter(), true},
      {"all types", 2, nullptr, loadAll, true},
      {"unknown preset keeps the environment", 7, "all", loadAll, true},
      {"no preset, environment", std::nullopt, "extended", ifc::makeExtendedStructuralTypeFilter(), false},
      {"no preset, default", std::nullopt, nullptr, ifc::makeStructuralTypeFilter(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::MapEnvironment environment =
        ifctest::environmentWith("STELVANE2_IFC_TYPE_FILTER", c.env ? std::optional<std::string>(c.env) : std::nullopt);

    GatedPipeline pipeline;
    PipelineByPath pipelines{{{file, &pipeline}}};
    sessiontest::IfcLineCapture lines;
    {
      // The inner scope ends the session, and with it the load, before the captured lines are
      // read.
      IfcLoadSession session(nullptr, pipelines.seams(), ifc::ProcessHooks{&environment, nullptr});
      session.start(file, c.preset);
      pipeline.waitStarted();
      const ifc::LoadOptions seen = pipeline.options();
      EXPECT_EQ(seen.typeFilter.loadAll, c.expected.loadAll);
      EXPECT_EQ(seen.typeFilter.types, c.expected.types);
      EXPECT_EQ(seen.typeFilter.hiddenTypes, c.expected.hiddenTypes);
      EXPECT_EQ(seen.process.environment, &environment) << "the pipeline reads its variables there";
      pipeline.open();
    }
    const std::vector<std::string> infos = lines.infos();
    const bool hasLine =
        std::find(infos.begin(), infos.end(), "IFC type filter: command preset overrides env") != infos.end();
    EXPECT_EQ(hasLine, c.presetLine);
  }
}

TEST(IfcLoadSession, ProgressLinesAreThrottledToChangedCountsEveryTwoSeconds) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  GatedPipeline pipeline;
  PipelineByPath pipelines{{{file, &pipeline}}};
  std::int64_t now = 5;
  // The clock reads now by reference, so time passes only when a step advances it.
  IfcLoadSession session(nullptr, pipelines.seams([&now] { return now; }));
  SessionViewer viewer;
  session.start(file, std::nullopt);
  pipeline.waitStarted();

  // Before any report the job is at listing, 0 of 0: the first poll moves the record there.
  EXPECT_EQ(viewer.poll(session).status, session::kOutcomeNothing);
  LoadProgress p = session.progressSnapshot();
  EXPECT_EQ(p.stage, session::kStageListing);
  EXPECT_EQ(p.mode, session::kBarDeterminate);
  EXPECT_EQ(p.stagePercent, 0);
  EXPECT_EQ(p.overallPercent, 2);

  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Step {
    const char* name;
    int phase;
    std::size_t done;
    std::int64_t advance;
    const char* line; // nullptr: no line
  };
  // Take t as the time of the first line. The repeated count is polled at t + 3 s, the step of -2
  // s moves the clock back to t + 1 s, and the next one reaches t + 2 s, which is just enough to
  // log the count of 20 held back before. The post-processing line comes at t + 5 s.
  const Step steps[] = {
      {"listing is never logged", 0, 4, 10 * kSecond, nullptr},
      {"first extraction count", 1, 10, 1, "IFC load in progress: 10 tessellated of 100 listed"},
      {"same count later", 1, 10, 3 * kSecond, nullptr},
      {"new count within two seconds of the line", 1, 20, -2 * kSecond, nullptr},
      {"exactly two seconds after the line", 1, 20, kSecond, "IFC load in progress: 20 tessellated of 100 listed"},
      {"post-processing counts are logged", 2, 5, 3 * kSecond, "IFC load in progress: 5 tessellated of 100 listed"},
      {"merging is never logged", 3, 9, 10 * kSecond, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The report is made on this thread and returns before the poll, so the poll sees this step's
    // counts.
    pipeline.report(s.phase, s.done, 100, 100);
    now += s.advance;
    QtMessageCapture messages;
    EXPECT_EQ(viewer.poll(session).status, session::kOutcomeNothing);
    const std::vector<std::string> infos = messages.texts(QtInfoMsg);
    if (s.line) {
      EXPECT_EQ(infos, std::vector<std::string>{s.line});
    } else {
      // The message is built only when the check fails, so front() is not called on an empty list.
      EXPECT_TRUE(infos.empty()) << infos.front();
    }
  }
  pipeline.open();
}

TEST(IfcLoadSession, DestructionAndResetWaitForARunningLoad) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  for (const bool viaReset : {false, true}) {
    SCOPED_TRACE(viaReset ? "reset" : "destructor");
    GatedPipeline pipeline;
    // These reports arrive while the session is being torn down, so the callback's target has to
    // live until the last of them.
    pipeline.setAfterGate([](ifc::LoadPipelineProgressCallback cb, void* user) {
      for (std::size_t i = 1; i <= 2000; ++i) cb(ifc::LoadPipelineProgress{2, i, 2000, 2000}, user);
    });
    PipelineByPath pipelines{{{file, &pipeline}}};
    auto session = std::make_unique<IfcLoadSession>(nullptr, pipelines.seams());
    SessionViewer viewer;
    session->start(file, 2);
    pipeline.waitStarted();
    std::thread releaser([&] { pipeline.open(); });
    if (viaReset) {
      // This is the session's own reset: it waits for the load, then restores a default record and
      // leaves an object that can still be polled.
      session->reset();
      EXPECT_TRUE(pipeline.returned());
      EXPECT_EQ(session->progressSnapshot(), LoadProgress{});
      EXPECT_FALSE(session->isBusy());
      EXPECT_FALSE(session->hasUnconsumedResult());
      EXPECT_EQ(viewer.poll(*session).status, session::kOutcomeNothing);
    }
    // This is unique_ptr's reset, which destroys the session. In the destructor pass it is the
    // call that has to wait for the load; after session->reset() no load is left.
    session.reset();
    releaser.join();
    // Joining the releaser only proves that the gate was opened; that the pipeline has also
    // returned depends on the session's wait.
    EXPECT_TRUE(pipeline.returned());
  }
}

} // namespace
