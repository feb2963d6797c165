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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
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

// Everything in a folder: per name its kind, mode and content (a link's target).
using FolderState = std::map<std::string, std::string>;

FolderState stateOf(const fs::path& dir) {
  FolderState state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) value += fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) value += readText(entry.path());
    state[entry.path().filename().string()] = value;
  }
  return state;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string rebarFixture() { return (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string(); }
std::string drawingFixture() { return (testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(); }

struct Writer {
  const char* name;
  std::function<std::vector<std::string>(const std::string& output)> args;
  const char* written;       // how a written output begins
  std::string writeFailure;  // standard error when the write itself fails
};

const Writer kWriters[] = {
    {"--export-rebar",
     [](const std::string& output) {
       return std::vector<std::string>{"--export-rebar", rebarFixture(), output, "--ids", "100,110,120,170"};
     },
     "0\nSECTION", "DXF export failed\n"},
    {"--make-ifc",
     [](const std::string& output) { return std::vector<std::string>{"--make-ifc", drawingFixture(), output}; },
     "ISO-10303-21;", "CAD DXF to IFC failed: Failed to write IFC file\n"},
};

// A file holding "old" with the given mode.
bool oldFile(const fs::path& path, mode_t mode) {
  writeText(path, "old");
  return ::chmod(path.c_str(), mode) == 0;
}

// A null device node (1, 3), in the test's own folder; false when the process may not make one.
bool nullDevice(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && ::chmod(path.c_str(), 0666) == 0;
}

enum class Expect { Written, Refused, WriteFails };

struct OutputCase {
  const char* what;
  // Prepares the folder; returns false when the case cannot be made here.
  std::function<bool(const fs::path& dir)> make;
  const char* target; // where the content lands: the output or a link's target
  Expect expect;
  mode_t mode;        // the target's mode afterwards; 0 for the umask's default
  bool dropCapabilities = false;
};

const OutputCase kOutputCases[] = {
    {"regular file", [](const fs::path& d) { return oldFile(d / "out", 0644); },
     "out", Expect::Written, 0644},
    {"missing", [](const fs::path&) { return true; }, "out", Expect::Written, 0},
    {"0600 file", [](const fs::path& d) { return oldFile(d / "out", 0600); },
     "out", Expect::Written, 0600},
    {"link to a file",
     [](const fs::path& d) {
       fs::create_symlink("target", d / "out");
       return oldFile(d / "target", 0640);
     },
     "target", Expect::Written, 0640},
    {"dangling link", [](const fs::path& d) { fs::create_symlink("target", d / "out"); return true; }, "target",
     Expect::Written, 0},
    {"device", [](const fs::path& d) { return nullDevice(d / "out"); },
     "out", Expect::Refused, 0666},
    {"FIFO", [](const fs::path& d) { return ::mkfifo((d / "out").c_str(), 0644) == 0; }, "out", Expect::Refused,
     0644},
    {"link to a FIFO",
     [](const fs::path& d) {
       fs::create_symlink("fifo", d / "out");
       return ::mkfifo((d / "fifo").c_str(), 0644) == 0;
     },
     "fifo", Expect::Refused, 0644},
    {"directory",
     [](const fs::path& d) {
       fs::create_directory(d / "out");
       writeText(d / "out" / "inside", "kept");
       return true;
     },
     "out", Expect::WriteFails, 0755},
    {"read-only folder",
     [](const fs::path& d) { return oldFile(d / "out", 0644); }, "out",
     Expect::WriteFails, 0644, true},
};

// Each output case through each writer: the exit code, the message, the target's content and
// mode, and nothing else in the folder changed.
TEST(HeadlessOutputSafety, OutputsOfEveryKindThroughEachWriter) {
  const mode_t umaskMode = 0666 & ~currentUmask();
  for (const Writer& writer : kWriters) {
    for (const OutputCase& c : kOutputCases) {
      SCOPED_TRACE(std::string(writer.name) + ": " + c.what);
      testsupport::TempDir logs;
      testsupport::TempDir dir;
      const fs::path folder = dir / "folder";
      fs::create_directory(folder);
      if (!c.make(folder)) {
        std::cout << "  " << c.what << " cannot be made here; case skipped\n";
        continue;
      }
      std::string prefix;
      if (c.dropCapabilities) {
        prefix = withoutFileCapabilities();
        if (prefix.empty()) {
          std::cout << "  no setpriv to drop root's file capabilities; case skipped\n";
          continue;
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
      }
      const fs::path output = folder / "out";
      const FolderState before = stateOf(folder);
      const CliRun run = runLogged(writer.args(output.string()), logs.path(), prefix);
      ::chmod(folder.c_str(), 0755);

      FolderState after = stateOf(folder);
      switch (c.expect) {
      case Expect::Written:
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(readText(folder / c.target).rfind(writer.written, 0), 0u);
        EXPECT_EQ(modeOf(folder / c.target), c.mode ? c.mode : umaskMode);
        after.erase(c.target);
        break;
      case Expect::Refused:
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Output is not a regular file: " + output.string() + "\n");
        break;
      case Expect::WriteFails:
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, writer.writeFailure);
        break;
      }
      FolderState expected = before;
      expected.erase(c.expect == Expect::Written ? c.target : "");
      EXPECT_EQ(after, expected);
      if (c.expect != Expect::Written) {
        EXPECT_EQ(modeOf(folder / c.target), c.mode);
      }
      if (c.expect == Expect::WriteFails && fs::is_directory(output)) {
        EXPECT_EQ(readText(output / "inside"), "kept");
      }
    }
  }
}

// A FIFO input would block the run forever and a zero device would be read until memory runs
// out: both fail to open at once, with the command's message.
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
      EXPECT_EQ(run.err, message + input.string() + "\n");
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
