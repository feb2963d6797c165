// The CAD conversion behind the export signature: its adapter, the session running it on the
// export thread, and the `--make-ifc` driver with its texts and exit codes, all on real
// conversions of small drawings.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dialect_fixture.h"
#include "export/session/export_adapters.h"
#include "export/session/export_session.h"
#include "app/cli/headless_cli.h"
#include "platform/replace_file.h"
#include "support/log_capture.h"
#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::readText;
using testsupport::writeText;

namespace fs = std::filesystem;
using exports::ExportKind;
using exports::ExportPhase;
using exports::ExportProgress;
using exports::ExportSessionResult;
using Report = std::tuple<ExportPhase, int, int>;

// The tests below count on exactly 5 products from this drawing, both in the result's count and in
// the driver's "Wrote 5 CAD products" line, so a change to the fixture changes those checks too.
std::string fixtureDrawing() { return (testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(); }

// A drawing with its settings and nothing to convert.
std::string settingsOnly() { return cadtest::DialectDrawing().dxf(); }

// rfind limited to position 0 is a prefix test: it matches only at the very start of the text. The
// rest of the file is not examined, so a true result says nothing about its entities.
bool isIfcFile(const fs::path& path) { return readText(path).rfind("ISO-10303-21;", 0) == 0; }

TEST(MakeIfcExportAdapter, RelaysTheConvertersPhasesAndPassesItsMessageOn) {
  const exports::ExportFunction exporter = exports::MakeIfcExportAdapter::make();
  testsupport::TempDir dir;
  const fs::path output = dir / "model.ifc";
  // The ids are ignored: the same conversion runs with and without them.
  for (const std::vector<std::int32_t>& ids : {std::vector<std::int32_t>{}, std::vector<std::int32_t>{4, 5}}) {
    SCOPED_TRACE(ids.size());
    std::vector<Report> reports;
    const ExportSessionResult result = exporter(fixtureDrawing(), output.string(), ids,
                                                [&](ExportPhase phase, int done, int total) {
                                                  reports.emplace_back(phase, done, total);
                                                });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 5u);
    EXPECT_EQ(result.error, "");
    // The converter's Done report is dropped; its building step shows as BuildingSubset.
    EXPECT_EQ(reports, (std::vector<Report>{{ExportPhase::ReadingSource, 0, 100},
                                            {ExportPhase::BuildingSubset, 0, 100},
                                            {ExportPhase::WritingFile, 0, 100}}));
    EXPECT_TRUE(isIfcFile(output));
  }

  const fs::path input = dir / "empty.dxf";
  writeText(input, settingsOnly());
  std::vector<Report> reports;
  // A conversion that fails comes back as a result with ok false, a count of 0 and the converter's
  // own message, with no exception for the caller to catch.
  const ExportSessionResult failed =
      exporter(input.string(), (dir / "none.ifc").string(), {},
               [&](ExportPhase phase, int done, int total) { reports.emplace_back(phase, done, total); });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.count, 0u);
  EXPECT_EQ(failed.error, "No CAD products in DXF");
  // Reading is the last phase reported here: the lack of products is found before the building
  // step, so nothing has been created at the output path either.
  EXPECT_EQ(reports, (std::vector<Report>{{ExportPhase::ReadingSource, 0, 100}}));
  EXPECT_FALSE(fs::exists(dir / "none.ifc"));
  // An empty callback is allowed.
  EXPECT_TRUE(exporter(fixtureDrawing(), output.string(), {}, nullptr).ok);
}

// Polls the session once a millisecond until its export has ended, and returns the very snapshot
// that showed the end, so its fields belong together. On a timeout it records a non-fatal failure
// and returns the latest snapshot, which lets the caller's own checks still run and show how far
// the export got.
ExportProgress awaitFinished(exports::ExportSession& session) {
  // A hang guard only: a loaded machine may take long to schedule the export thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const ExportProgress p = session.progress();
    // Phase 5 is an export that succeeded and 6 one that failed, as the session test below checks
    // for both.
    if (p.phase == 5 || p.phase == 6) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "export did not finish";
  return session.progress();
}

TEST(MakeIfcExportSession, ConvertsOnTheExportThreadAndLeavesTheOutputOnFailure) {
  testsupport::TempDir dir;
  const fs::path output = dir / "model.ifc";
  exports::ExportSession session;

  // Asserted, because waiting on an export that never started would run into the full 120 seconds
  // of the hang guard.
  ASSERT_TRUE(session.start({ExportKind::CadDxfToIfc, fixtureDrawing(), output.string(), {}}));
  ExportProgress p = awaitFinished(session);
  EXPECT_EQ(p.phase, 5);
  EXPECT_EQ(p.kind, ExportKind::CadDxfToIfc);
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(p.count, 5u);
  EXPECT_EQ(p.outputPath, output.string());
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(isIfcFile(output));

  const fs::path input = dir / "empty.dxf";
  writeText(input, settingsOnly());
  // Puts recognisable text in place of the first export's IFC, so that an output left alone can be
  // told from one written again.
  writeText(output, "the previous model");
  // The same session runs a second export once the first has ended. The checks after it also show
  // that the first run's count of 5 and its output path do not linger in the progress of a failed
  // one.
  ASSERT_TRUE(session.start({ExportKind::CadDxfToIfc, input.string(), output.string(), {}}));
  p = awaitFinished(session);
  EXPECT_EQ(p.phase, 6);
  EXPECT_EQ(p.kind, ExportKind::CadDxfToIfc);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.outputPath, "");
  EXPECT_EQ(p.error, "No CAD products in DXF");
  EXPECT_EQ(readText(output), "the previous model");
  EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
}

struct DriverRun {
  // Starts at a value that no test expects, since the driver's codes checked here are 0 and 1.
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the driver inside the test process with string streams for its two outputs, so that the
// tests can compare both texts to the letter.
DriverRun runMakeIfc(const std::string& input, const std::string& output, bool autoopen = false) {
  std::ostringstream out;
  std::ostringstream err;
  DriverRun run;
  run.code = app::HeadlessCli::runMakeIfc({input, output, autoopen}, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(HeadlessMakeIfc, SuccessPrintsTheConversionAndItsThreePhases) {
  testsupport::TempDir dir;
  const std::string output = (dir / "model.ifc").string();
  // The old text lacks the IFC header, so the first round passes isIfcFile only if the driver
  // really replaced the file.
  writeText(output, "replaced");
  // autoopen is the program entry's concern; the driver runs the same either way.
  for (const bool autoopen : {false, true}) {
    SCOPED_TRACE(autoopen);
    const DriverRun run = runMakeIfc(fixtureDrawing(), output, autoopen);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Converting " + fixtureDrawing() + " to " + output +
                           "...\n  Reading source: 0/100\n  Building subset: 0/100\n  Writing file: 0/100\n"
                           "Wrote 5 CAD products to " + output + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(isIfcFile(output));
    EXPECT_FALSE(fs::exists(output + ".tmp"));
  }
}

// The expected output of each case shows how far the run got: nothing for an input that does not
// open, the "Converting" line alone when both paths are one file, the reading phase when the
// drawing is unusable, and all three phases when only the write fails. The exit code is 1
// throughout, so the texts alone tell the failures apart.
TEST(HeadlessMakeIfc, EachFailureClassWithItsTextAndExitCode) {
  testsupport::TempDir dir;
  const std::string output = (dir / "model.ifc").string();
  const std::string missing = (dir / "missing.dxf").string();
  const std::string garbage = (dir / "garbage.dxf").string();
  writeText(garbage, "999\n");
  const std::string noSettings = (dir / "no-settings.dxf").string();
  // Well-formed, with an empty ENTITIES section: it gets past the parser and fails on the missing
  // settings circle instead.
  writeText(noSettings, "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
  const std::string empty = (dir / "empty.dxf").string();
  writeText(empty, settingsOnly());
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  const std::string elsewhere = (dir / "no" / "such" / "model.ifc").string();

  const std::string reading = "  Reading source: 0/100\n";
  const std::string allPhases = reading + "  Building subset: 0/100\n  Writing file: 0/100\n";
  const auto converting = [](const std::string& in, const std::string& out) {
    return "Converting " + in + " to " + out + "...\n";
  };
  struct Case {
    const char* what;
    std::string input;
    std::string output;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"missing input", missing, output, "", "Failed to open DXF file: " + missing + "\n"},
      {"a folder fails to open at once", folder, output, "", "Failed to open DXF file: " + folder + "\n"},
      {"not a drawing", garbage, output, converting(garbage, output) + reading,
       "CAD DXF to IFC failed: Failed to parse DXF: " + garbage +
           ": Malformed DXF: missing value for group code at line 1\n"},
      {"no settings circle", noSettings, output, converting(noSettings, output) + reading,
       "CAD DXF to IFC failed: CAD DXF has no Circle settings XData\n"},
      {"nothing to convert", empty, output, converting(empty, output) + reading,
       "CAD DXF to IFC failed: No CAD products in DXF\n"},
      {"output is the input", empty, empty, converting(empty, empty),
       "CAD DXF to IFC failed: Input DXF and output IFC paths refer to the same file\n"},
      {"output folder missing", fixtureDrawing(), elsewhere, converting(fixtureDrawing(), elsewhere) + allPhases,
       "CAD DXF to IFC failed: Failed to write IFC file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so damage done by one case cannot show up as a failure of the
    // next.
    writeText(output, "previous");
    const DriverRun run = runMakeIfc(c.input, c.output);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(readText(output), "previous");
    EXPECT_FALSE(fs::exists(output + ".tmp"));
  }
  // This file was input and output at once in one of the cases, so its text must have survived
  // that run.
  EXPECT_EQ(readText(empty), settingsOnly());
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// A failed write keeps its message and says, on the log, which path failed and why.
TEST(HeadlessMakeIfc, AFailedWriteNamesThePathAndTheReason) {
  testsupport::TempDir dir;
  const std::string folderOutput = (dir / "model.ifc").string();
  // A folder standing at the output path lets the temporary file be created beside it and makes
  // only the final replace fail. The second case fails one step earlier, because the parent folder
  // of the temporary file does not exist.
  fs::create_directory(folderOutput);
  const std::string elsewhere = (dir / "no" / "model.ifc").string();
  const std::pair<std::string, std::string> cases[] = {
      {folderOutput, "CAD conversion: Cannot replace " + folderOutput + ": Is a directory"},
      {elsewhere, "CAD conversion: Cannot create temporary file beside " + elsewhere + ": No such file or directory"},
  };
  for (const auto& [output, reason] : cases) {
    SCOPED_TRACE(output);
    // Created anew for each case and before the run, so the single warning counted below belongs
    // to this run.
    ifctest::IfcLineCapture log;
    const DriverRun run = runMakeIfc(fixtureDrawing(), output);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.ends_with("CAD DXF to IFC failed: Failed to write IFC file\n")) << run.err;
    EXPECT_EQ(log.countWarnings(reason), 1u);
  }
  EXPECT_TRUE(fs::is_empty(folderOutput));
}

// A conversion ended by a termination signal in the middle of its write, in a child process: the
// write's test hook tells the test through a pipe that half of the output is in the temporary
// file and waits there; the test sends the signal. The child sets up the handlers as the program
// entry does. The write runs on the main thread (the headless driver) or on the export thread of
// the viewer's export session, while the main thread waits.
int gMidWritePipe = -1;

// Never returns, which holds the write at its halfway point until a signal ends the process. An
// announcement that fails exits with 98, distinct from the 99 of convertInChild, and the parent
// prints the status.
void announceAndWait(const fs::path&) {
  const char byte = 'w';
  if (::write(gMidWritePipe, &byte, 1) != 1) ::_exit(98);
  // pause returns after a signal handler has returned, hence the loop.
  for (;;) ::pause();
}

enum class Writer { HeadlessDriver, ExportSession };

struct InterruptedWrite {
  int signal;
  const char* signalName;
  Writer writer;
};

// Sorted because directory iteration has no fixed order. A name sorts before its own extensions,
// so "model.ifc" comes first and its temporary file second, which the test below relies on when it
// looks at index 1.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves only through a signal or _exit, so the forked copy never returns into GoogleTest to run
// further tests or report results. The pipe is stored before the hook is installed, because the
// hook writes to it.
[[noreturn]] void convertInChild(Writer writer, const fs::path& output, int pipeOut) {
  gMidWritePipe = pipeOut;
  platform::removeTemporariesOnTermination();
  platform::setMidWriteHook(announceAndWait);
  if (writer == Writer::HeadlessDriver) {
    std::ostringstream out;
    std::ostringstream err;
    (void)app::HeadlessCli::runMakeIfc({fixtureDrawing(), output.string(), false}, out, err);
  } else {
    exports::ExportSession session;
    // A refused start falls through to the exit below, which closes the pipe and lets the parent's
    // read return 0.
    if (session.start({ExportKind::CadDxfToIfc, fixtureDrawing(), output.string(), {}})) {
      for (;;) ::pause();
    }
  }
  ::_exit(99); // the write ended without pausing
}

class InterruptedWriteTest : public testing::TestWithParam<InterruptedWrite> {};

// The parent blocks on the pipe until the child is held in mid-write, lists the folder, and only
// then sends the signal, so the outcome does not depend on timing.
TEST_P(InterruptedWriteTest, LeavesOnlyTheOldOutput) {
  const InterruptedWrite c = GetParam();
  testsupport::TempDir dir;
  const fs::path output = dir / "model.ifc";
  writeText(output, "the previous model");
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    convertInChild(c.writer, output, pipeEnds[1]);
  }
  ::close(pipeEnds[1]);
  char byte = 0;
  // The end of the child can be seen here only because the parent has closed its own write end:
  // while that stayed open, the read would block even after the child was gone.
  const ssize_t paused = ::read(pipeEnds[0], &byte, 1); // 0 when the child ended first
  ::close(pipeEnds[0]);
  std::vector<std::string> duringWrite;
  if (paused == 1) {
    duringWrite = entriesOf(dir.path());
    ::kill(child, c.signal);
  }
  int status = 0;
  // The child is reaped before the checks on the pause and the folder, since a failing ASSERT
  // leaves the test at once.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(paused, 1) << "the write did not pause; child status " << status;
  ASSERT_EQ(duringWrite.size(), 2u);
  EXPECT_TRUE(duringWrite[1].starts_with("model.ifc.") && duringWrite[1].ends_with(".tmp")) << duringWrite[1];
  // The child must die of the signal itself; a handler that cleaned up and then called exit would
  // fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal) << "ended by the signal it was sent, as without the handler";
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"model.ifc"});
  EXPECT_EQ(readText(output), "the previous model");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest,
                         testing::Values(InterruptedWrite{SIGTERM, "Term", Writer::HeadlessDriver},
                                         InterruptedWrite{SIGINT, "Int", Writer::HeadlessDriver},
                                         InterruptedWrite{SIGHUP, "Hup", Writer::HeadlessDriver},
                                         InterruptedWrite{SIGTERM, "Term", Writer::ExportSession},
                                         InterruptedWrite{SIGINT, "Int", Writer::ExportSession},
                                         InterruptedWrite{SIGHUP, "Hup", Writer::ExportSession}),
                         [](const testing::TestParamInfo<InterruptedWrite>& param) {
                           // Joins both parameters, as in "TermExportSession": each signal occurs
                           // with both writers, and GoogleTest requires the names within a suite
                           // to be unique.
                           return std::string(param.param.signalName) +
                                  (param.param.writer == Writer::HeadlessDriver ? "HeadlessDriver" : "ExportSession");
                         });

} // namespace
