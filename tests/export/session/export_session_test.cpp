/*
 * Drives an export session through its life: idle, running on its own thread, finished or failed,
 * then reset or destroyed. Several tests put in an exporter of their own through the access class,
 * while others run the real bar export through the public start. Since the exporter works on
 * another thread, a test either steps it with a gate or polls the progress until phase 5 (done) or
 * 6 (failed). The last tests call the phase maps, the percentage function and the bar adapter
 * directly, without a session.
 */
#include "export/session/export_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/session/export_adapters.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/samples.h"

namespace exports {

// Starts exports with an exporter of the test's own in place of the kind's.
class ExportSessionTestAccess {
public:
  // The kind still matters although the exporter is given: startImpl refuses kinds outside its
  // table, and the kind decides the message of a failure that brings none. The ids are fixed at 1
  // and 2, which an exporter can check for.
  static bool start(ExportSession& session, ExportKind kind, ExportFunction exporter, std::string source = "a.ifc",
                    std::string output = "out.file") {
    ExportSessionRequest request;
    request.kind = kind;
    request.source = std::move(source);
    request.output = std::move(output);
    request.ids = {1, 2};
    return session.startImpl(request, std::move(exporter));
  }
};

} // namespace exports

namespace {

using exports::ExportFunction;
using exports::ExportKind;
using exports::ExportPhase;
using exports::ExportProgress;
using exports::ExportProgressCallback;
using exports::ExportSession;
using exports::ExportSessionResult;
using Access = exports::ExportSessionTestAccess;

// Lets an exporter run step by step: it calls pass() between its steps and waits there until the
// test opens the gate once more; awaitArrived(n) returns once it has reached its n-th pass().
class Gate {
public:
  // Permits add up, so an open() that comes before the exporter reaches its pass() is not lost:
  // that pass() takes the permit and goes on at once.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so awaitArrived() can return while the exporter is still held here.
    // All it did before this pass() has then happened, and the session's state stays still while
    // the test reads it.
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  // The count is a total since the gate was made, not a number of further arrivals, because
  // arrived_ never goes down.
  void awaitArrived(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }

private:
  std::mutex mutex_;
  // Shared by two different waits, for a permit and for an arrival. Both sides therefore use
  // notify_all, and each wait checks its own condition again.
  std::condition_variable changed_;
  int permits_ = 0;
  int arrived_ = 0;
};

// Returns the first snapshot in phase 5 or 6. After a timeout it records a failure that does not
// end the test and returns the state as it is. A session that was never started stays in phase 0
// and would use up the whole wait.
ExportProgress awaitFinished(ExportSession& session) {
  // A hang guard only: a loaded machine may take long to schedule the export thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const ExportProgress p = session.progress();
    if (p.phase == 5 || p.phase == 6) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "export did not finish";
  return session.progress();
}

// The exporter holds its own copy of the result and reports no progress, so what the test sees at
// the end comes from the result alone.
ExportFunction returning(ExportSessionResult result) {
  return [result](const std::string&, const std::string&, const std::vector<std::int32_t>&, ExportProgressCallback) {
    return result;
  };
}

TEST(ExportSession, IdleBeforeAnyStart) {
  ExportSession session;
  const ExportProgress p = session.progress();
  EXPECT_EQ(p.phase, 0);
  EXPECT_EQ(p.kind, ExportKind::None);
  EXPECT_EQ(p.percent, 0);
  EXPECT_EQ(p.count, 0u);
  EXPECT_TRUE(p.outputPath.empty());
  EXPECT_TRUE(p.error.empty());
}

TEST(ExportSession, RunsOneExportAtATimeAndRelaysOnlyRunningPhases) {
  ExportSession session;
  Gate gate;
  ExportFunction exporter = [&](const std::string& source, const std::string& output,
                                const std::vector<std::int32_t>& ids, ExportProgressCallback progress) {
    EXPECT_EQ(source, "a.ifc");
    EXPECT_EQ(output, "out.file");
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2}));
    const std::vector<std::pair<ExportPhase, std::pair<int, int>>> reports = {
        {ExportPhase::ExtractingBars, {1, 3}},       // 33 %
        {static_cast<ExportPhase>(0), {5, 10}},      // dropped
        {ExportPhase::Done, {5, 10}},                // dropped
        {ExportPhase::WritingFile, {150, 100}},      // clamped to 100 %
        {ExportPhase::WritingFile, {-5, 100}},       // clamped to 0 %
        {ExportPhase::BuildingSubset, {7, 0}},       // no total: 0 %
    };
    // Holds the exporter before its first report, so the checks of the starting state and of the
    // refused starts below cannot race with a report.
    gate.pass();
    for (const auto& [phase, counts] : reports) {
      progress(phase, counts.first, counts.second);
      gate.pass();
    }
    return ExportSessionResult{true, 42, ""};
  };
  ASSERT_TRUE(Access::start(session, ExportKind::RebarDxf, exporter));
  // The session sets phase 1 itself: no report has been made yet, as the gate is still closed.
  ExportProgress p = session.progress();
  EXPECT_EQ(p.phase, 1);
  EXPECT_EQ(p.kind, ExportKind::RebarDxf);
  EXPECT_EQ(p.percent, 0);

  // Refused while running; the running export and its kind stay.
  EXPECT_FALSE(Access::start(session, ExportKind::VisibleIfc, returning({true, 1, ""})));
  EXPECT_FALSE(session.start({ExportKind::VisibleIfc, "b.ifc", "c.ifc", {}}));
  EXPECT_EQ(session.progress().kind, ExportKind::RebarDxf);

  // Phase and percentage after each report. The two dropped reports leave the first one's 3 and 33
  // in place, so that pair comes three times. The last entry goes back from phase 4 to 2: the
  // session relays what it is told and does not force progress to rise.
  const std::vector<std::pair<int, int>> seen = {{3, 33}, {3, 33}, {3, 33}, {4, 100}, {4, 0}, {2, 0}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    gate.open();
    // The first pass() comes before any report and report i is followed by pass number i + 2, so
    // for i = 0 the test waits for the second arrival.
    gate.awaitArrived(static_cast<int>(i) + 2);
    p = session.progress();
    EXPECT_EQ(p.phase, seen[i].first);
    EXPECT_EQ(p.percent, seen[i].second);
  }
  // The exporter passes the gate seven times, once at the start and once after each of six
  // reports. The loop gave six permits, and this one lets it return.
  gate.open();
  p = awaitFinished(session);
  EXPECT_EQ(p.phase, 5);
  // The last report left 0 %, so the 100 comes from the successful end itself.
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(p.count, 42u);
  EXPECT_EQ(p.outputPath, "out.file");
  EXPECT_TRUE(p.error.empty());
  // A finished state stays until the next start.
  EXPECT_EQ(session.progress().phase, 5);
}

TEST(ExportSession, FailuresBecomeMessages) {
  struct Case {
    const char* what;
    ExportKind kind;
    ExportFunction exporter;
    std::string error;
  };
  // Works for a thrown value of any copyable type. The int 17 is no std::exception and has no
  // what(), so that case must end in the kind's own message.
  const auto throwing = [](auto exception) {
    return ExportFunction([exception](const std::string&, const std::string&, const std::vector<std::int32_t>&,
                                      ExportProgressCallback) -> ExportSessionResult { throw exception; });
  };
  const Case cases[] = {
      {"failed result without message", ExportKind::RebarDxf, returning({false, 7, ""}), "DXF export failed: a.ifc"},
      {"failed result with message", ExportKind::CadDxfToIfc, returning({false, 0, "No CAD products in DXF"}),
       "No CAD products in DXF"},
      {"standard exception", ExportKind::VisibleIfc, throwing(std::runtime_error("disk on fire")), "disk on fire"},
      {"other exception", ExportKind::VisibleIfc, throwing(17), "Visible IFC export failed: a.ifc"},
  };
  // One session serves all the cases, so a kind or error left over from the case before would show
  // up in the next.
  ExportSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each start after a finished export is accepted and joins the previous thread.
    ASSERT_TRUE(Access::start(session, c.kind, c.exporter));
    // The start must have replaced the phase 6 of the case before by now, or this would return
    // that old failure at once.
    const ExportProgress p = awaitFinished(session);
    EXPECT_EQ(p.phase, 6);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.percent, 0);
    // The first case returns a count of 7, which must not show, since a failed export reports no
    // records.
    EXPECT_EQ(p.count, 0u);
    EXPECT_TRUE(p.outputPath.empty());
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(ExportSession, KindsOutsideTheTableAreRefused) {
  ExportSession session;
  ASSERT_TRUE(Access::start(session, ExportKind::RebarDxf, returning({true, 1, ""})));
  awaitFinished(session);
  // A refused start must also leave the finished export's state alone, so kind and phase are read
  // again after each try.
  for (const std::int32_t kind : {0, 4, -1}) {
    EXPECT_FALSE(Access::start(session, static_cast<ExportKind>(kind), returning({true, 1, ""})));
    EXPECT_EQ(session.progress().kind, ExportKind::RebarDxf);
    EXPECT_EQ(session.progress().phase, 5);
  }
}

TEST(ExportSession, ResetAndDestructionWaitForTheRunningExport) {
  // Atomic because the export thread writes it while the test thread reads it.
  std::atomic<bool> finished{false};
  const ExportFunction slow = [&](const std::string&, const std::string&, const std::vector<std::int32_t>&,
                                  ExportProgressCallback) {
    // Long enough that the export is most likely still running when reset() or the destructor is
    // called, so one that did not wait would find the flag false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    return ExportSessionResult{true, 1, ""};
  };
  {
    ExportSession session;
    ASSERT_TRUE(Access::start(session, ExportKind::RebarDxf, slow));
    session.reset();
    EXPECT_TRUE(finished);
    // The export succeeded with a count of 1, yet after the reset nothing of it remains.
    const ExportProgress p = session.progress();
    EXPECT_EQ(p.phase, 0);
    EXPECT_EQ(p.kind, ExportKind::None);
    EXPECT_EQ(p.count, 0u);
  }
  // Cleared so that the second half cannot pass on the flag set by the first.
  finished = false;
  {
    ExportSession session;
    ASSERT_TRUE(Access::start(session, ExportKind::RebarDxf, slow));
  }
  // The flag lives outside the session's scope, so it can be read after the destructor has waited
  // for the export thread.
  EXPECT_TRUE(finished);
}

TEST(ExportSession, TheBarExportRunsThroughItsAdapterOnTheExportThread) {
  ExportSession session;
  // The public start chooses the exporter by kind, so the failure below comes from the real bar
  // export on a source that does not exist.
  ASSERT_TRUE(session.start({ExportKind::RebarDxf, "/nonexistent/model.ifc", "/nonexistent/out.dxf", {5}}));
  const ExportProgress p = awaitFinished(session);
  EXPECT_EQ(p.phase, 6);
  EXPECT_EQ(p.error, "DXF export failed: /nonexistent/model.ifc");
}

// The viewer's bar export names every bar it leaves out on the log, as the command line does,
// while its message stays the adapter's.
TEST(ExportSession, TheBarExportLogsEachBarLeftOut) {
  const std::string source = (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string();
  testsupport::TempDir dir;
  const std::string output = (dir / "bars.dxf").string();
  const std::string directrix = "exportRebarDxf: bar #120 left out: failed to read SweptDiskSolid directrix";
  const std::string mapped = "exportRebarDxf: bar #130 left out: no IfcSweptDiskSolid representation found";
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    int phase;
    std::string error;
  };
  // Bar 100 can be exported, and one such bar is enough for phase 5 with an empty error, although
  // the other two are left out.
  const Case cases[] = {
      {"every bar fails", {120, 130}, 6, "DXF export failed: " + source},
      {"some bars fail", {120, 100, 130}, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the session and so destroyed after it: the session's destructor waits for
    // the export thread while the capture is still there to take its lines.
    ifctest::ConcurrentLogCapture log;
    ExportSession session;
    ASSERT_TRUE(session.start({ExportKind::RebarDxf, source, output, c.ids}));
    const ExportProgress p = awaitFinished(session);
    EXPECT_EQ(p.phase, c.phase);
    EXPECT_EQ(p.error, c.error);
    // Both cases expect the same two lines in the order of the ids, as bar 100 adds none.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ifc] " + directrix + "\n", "[ifc] " + mapped + "\n"}));
  }
}

TEST(ExportAdapters, PhaseMapsAndPercentages) {
  using exports::mapMakeIfcExportPhase;
  using exports::mapRebarDxfExportPhase;
  using exports::mapSubsetExportPhase;
  using Map = std::optional<ExportPhase> (*)(std::int32_t);
  // The maps take plain integers, so values that stand for no running phase can be tried as well.
  // Of the three running values, only 1 differs between the maps.
  const Map maps[] = {&mapSubsetExportPhase, &mapRebarDxfExportPhase, &mapMakeIfcExportPhase};
  const ExportPhase second[] = {ExportPhase::BuildingSubset, ExportPhase::ExtractingBars, ExportPhase::BuildingSubset};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(maps[m](0), ExportPhase::ReadingSource);
    EXPECT_EQ(maps[m](1), second[m]);
    EXPECT_EQ(maps[m](2), ExportPhase::WritingFile);
    // No value means that the report is not relayed. The end of an export is told by its result,
    // not by a report.
    for (const std::int32_t dropped : {3, 4, 5, -1}) EXPECT_FALSE(maps[m](dropped).has_value()) << dropped;
  }
  EXPECT_EQ(exports::progressPercent(1, 3), 33);
  EXPECT_EQ(exports::progressPercent(5, 0), 0);
  // 9 of 4 would be 225 % and is cut to 100, and -2 of 4 would be -50 % and is raised to 0.
  EXPECT_EQ(exports::progressPercent(9, 4), 100);
  EXPECT_EQ(exports::progressPercent(-2, 4), 0);
  // Multiplying by 100 in 32 bits would overflow here, so the calculation needs a wider type to
  // reach 100.
  EXPECT_EQ(exports::progressPercent(INT32_MAX, INT32_MAX), 100);
}

TEST(ExportAdapters, TheBarAdapterRelaysPercentagesAndNamesTheSourceOnFailure) {
  const ExportFunction exporter = exports::RebarDxfExportAdapter::make();
  // The adapter passes on a percentage out of 100 instead of the exporter's own counts, so its
  // reading report of 0 of 0 arrives as 0 of 100.
  std::vector<std::tuple<ExportPhase, int, int>> reports;
  const ExportSessionResult failed =
      exporter("/nonexistent/model.ifc", "/nonexistent/out.dxf", {1},
               [&](ExportPhase phase, int done, int total) { reports.emplace_back(phase, done, total); });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.count, 0u);
  EXPECT_EQ(failed.error, "DXF export failed: /nonexistent/model.ifc");
  // The exporter's own Failed report is dropped.
  EXPECT_EQ(reports, (std::vector<std::tuple<ExportPhase, int, int>>{{ExportPhase::ReadingSource, 0, 100}}));
  // An empty callback is allowed.
  EXPECT_FALSE(exporter("/nonexistent/model.ifc", "/nonexistent/out.dxf", {1}, nullptr).ok);
}

} // namespace
