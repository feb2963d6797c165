// What the command line does with outputs and inputs that are not plain files, with hostile text
// and with concurrent runs: the program binary run as a subprocess. Device nodes are made only in
// the tests' own folders.
// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/files.h"
#include "support/output_cases.h"
#include "support/program_run.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readText;
using testsupport::writeText;
using CliRun = testsupport::ProgramRun;

std::string shellArg(const std::string& text) { return testsupport::shellQuoted(text); }

// The program with a time limit (a blocked run ends as exit code 124), its streams captured in
// `logs`. `prefix` goes before the program (a privilege change).
CliRun runLogged(std::vector<std::string> args, const fs::path& logs, const std::string& prefix = {}) {
  args.insert(args.begin(), STELVANE2_BINARY);
  return testsupport::runProgram(args, logs, prefix + "timeout 60 ");
}

// As root every folder is writable; without the two capabilities that allow it, the folder's
// mode decides again. Empty when no such tool is present (the case is then skipped).
std::string withoutFileCapabilities() {
  if (::geteuid() != 0) return " ";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return {};
  return "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search -- ";
}

std::string rebarFixture() { return (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string(); }
std::string drawingFixture() { return (testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(); }

struct Writer {
  const char* name;
  std::function<std::vector<std::string>(const std::string& output)> args;
  const char* written;       // how a written output begins
  std::string writtenErr;    // standard error of a run that writes its output
  std::string storeReason;   // how the logged reason of a failed write begins (the reason itself
                             // depends on the case: "Cannot ...", "Folder is not writable: ..."); empty: none is logged
  std::string writeFailure;  // the last line of standard error when the write itself fails
};

const Writer kWriters[] = {
    // Bar 120 has a bare polyline directrix: it is left out, with its reason, whatever the output.
    {"--export-rebar",
     [](const std::string& output) {
       return std::vector<std::string>{"--export-rebar", rebarFixture(), output, "--ids", "100,110,120,170"};
     },
     "0\nSECTION", "[ifc] exportRebarDxf: bar #120 left out: failed to read SweptDiskSolid directrix\n",
     "[ifc] exportRebarDxf: ", "DXF export failed\n"},
    {"--make-ifc",
     [](const std::string& output) { return std::vector<std::string>{"--make-ifc", drawingFixture(), output}; },
     "ISO-10303-21;", "", "[ifc] CAD conversion: ", "CAD DXF to IFC failed: Failed to write IFC file\n"},
};

// Each output case through each writer: the exit code, the message, the target's content and
// mode, and nothing else in the folder changed.
class HeadlessOutput : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(HeadlessOutput, ThroughEachWriter) {
  using Expect = testsupport::OutputExpect;
  const mode_t umaskMode = 0666 & ~testsupport::currentUmask();
  const Writer& writer = kWriters[std::get<0>(GetParam())];
  const testsupport::OutputCase& c = testsupport::outputCases()[std::get<1>(GetParam())];
  testsupport::TempDir logs;
  testsupport::TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  if (!c.make(folder)) GTEST_SKIP() << c.what << " cannot be made here";
  std::string prefix;
  if (c.readOnlyFolder) {
    prefix = withoutFileCapabilities();
    if (prefix.empty()) GTEST_SKIP() << "no setpriv to drop root's file capabilities";
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  const fs::path output = folder / "out";
  const testsupport::FolderState before = testsupport::folderState(folder);
  const CliRun run = runLogged(writer.args(output.string()), logs.path(), prefix);
  ::chmod(folder.c_str(), 0755);

  testsupport::FolderState after = testsupport::folderState(folder);
  switch (c.expect) {
  case Expect::Written:
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, writer.writtenErr);
    EXPECT_EQ(readText(folder / c.target).rfind(writer.written, 0), 0u);
    EXPECT_EQ(testsupport::modeOf(folder / c.target), c.mode ? c.mode : umaskMode);
    after.erase(c.target);
    break;
  case Expect::Refused:
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Output is not a regular file: " + output.string() + "\n");
    break;
  case Expect::WriteFails: {
    EXPECT_EQ(run.exitCode, 1);
    // What a written run says, then the store's reason on one line when the writer logs it,
    // then the run's failure text.
    const std::string head = writer.writtenErr + writer.storeReason;
    EXPECT_EQ(run.err.substr(0, head.size()), head);
    EXPECT_TRUE(run.err.ends_with(writer.writeFailure)) << run.err;
    const std::size_t lines = std::count(run.err.begin(), run.err.end(), '\n');
    EXPECT_EQ(lines, std::count(head.begin(), head.end(), '\n') + (writer.storeReason.empty() ? 1 : 2)) << run.err;
    break;
  }
  }
  testsupport::FolderState expected = before;
  expected.erase(c.expect == Expect::Written ? c.target : "");
  EXPECT_EQ(after, expected);
  if (c.expect != Expect::Written) {
    EXPECT_EQ(testsupport::modeOf(folder / c.target), c.mode);
  }
  if (c.expect == Expect::WriteFails && fs::is_directory(output)) {
    EXPECT_EQ(readText(output / "inside"), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutputsOfEveryKind, HeadlessOutput,
    testing::Combine(testing::Range<std::size_t>(0, std::size(kWriters)),
                     testing::Range<std::size_t>(0, testsupport::outputCases().size())),
    [](const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& testInfo) {
      const std::string writer = kWriters[std::get<0>(testInfo.param)].name;
      return testsupport::caseTestName(writer.substr(2) + " " + testsupport::outputCases()[std::get<1>(testInfo.param)].what);
    });

// A FIFO input would block the run forever and a zero device would be read until memory runs
// out: both fail to open at once, with the command's message and the reason.
TEST(HeadlessOutputSafety, InputsThatAreNotFilesFailToOpen) {
  testsupport::TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<fs::path> inputs = {fifo};
  if (::mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) inputs.push_back(dir / "zero");
  fs::create_symlink("fifo", dir / "link");
  inputs.push_back(dir / "link");
  for (const fs::path& input : inputs) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--make-ifc", input.string(), (dir / "out.ifc").string()}, "Failed to open DXF file: "},
        {{"--export-rebar", input.string(), (dir / "out.dxf").string(), "--ids", "1"}, "Failed to open IFC file: "},
    };
    for (const auto& [args, message] : cases) {
      SCOPED_TRACE(args.front() + " " + input.string());
      testsupport::TempDir logs;
      const CliRun run = runLogged(args, logs.path());
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, message + input.string() + "\n[ifc] not a readable file: " + input.string() + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out.ifc"));
  EXPECT_FALSE(fs::exists(dir / "out.dxf"));
}

// A drawing with a 1 MB line that starts with terminal escapes: the message quotes 80 characters,
// escaped.
TEST(HeadlessOutputSafety, HostileTextReachesTheTerminalShortAndEscaped) {
  testsupport::TempDir dir;
  const fs::path input = dir / "hostile.dxf";
  const std::string line = "\x1b]0;owned\x07\x1b[2J" + std::string(1 << 20, '7');
  writeText(input, "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n" + line + "\n0\nENDSEC\n0\nEOF\n");
  const CliRun run = runLogged({"--make-ifc", input.string(), (dir / "out.ifc").string()}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "CAD DXF to IFC failed: Failed to parse DXF: " + input.string() +
                         ": Invalid real DXF LINE group code 10: '\\x1b]0;owned\\x07\\x1b[2J" + std::string(66, '7') +
                         "...'\n");
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

// Two and three conversions to one output at the same time: each reports success, and the
// output is whole, the drawing of one of them (its storey name tells which).
TEST(HeadlessOutputSafety, ConcurrentConversionsToOneOutput) {
  testsupport::TempDir dir;
  const std::string drawing = readText(drawingFixture());
  const std::string storey = "Erdgeschoss";
  ASSERT_NE(drawing.find(storey), std::string::npos);
  constexpr int kRuns = 3;
  for (int k = 0; k < kRuns; ++k) {
    std::string copy = drawing;
    copy.replace(copy.find(storey), storey.size(), "RunNumber" + std::to_string(k));
    writeText(dir / ("in" + std::to_string(k) + ".dxf"), copy);
  }
  fs::create_directory(dir / "out");
  const fs::path output = dir / "out" / "model.ifc";
  for (const int runs : {2, 3}) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      std::string command;
      for (int k = 0; k < runs; ++k) {
        const std::string n = std::to_string(k);
        command += "( timeout 60 " + shellArg(STELVANE2_BINARY) + " --make-ifc " +
                   shellArg((dir / ("in" + n + ".dxf")).string()) + " " + shellArg(output.string()) +
                   " >/dev/null 2>&1; echo $? >" + shellArg((dir / ("rc" + n)).string()) + " ) & ";
      }
      command += "wait";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::string written = readText(output);
      int owner = -1;
      for (int k = 0; k < runs; ++k) {
        EXPECT_EQ(readText(dir / ("rc" + std::to_string(k))), "0\n") << "run " << k;
        if (written.find("'RunNumber" + std::to_string(k) + "'") != std::string::npos) owner = k;
      }
      ASSERT_NE(owner, -1) << "the output is no run's drawing";
      EXPECT_NE(written.find("END-ISO-10303-21;"), std::string::npos);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"model.ifc"});
    }
  }
}

} // namespace
