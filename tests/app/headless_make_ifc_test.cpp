// The CAD conversion from the command line: the program binary run as a subprocess, with and
// without --autoopen, its exit code, its two streams and its output file.
// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program_run.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readText;
using CliRun = testsupport::ProgramRun;

// Runs the program with its standard streams captured in files of `dir`. With --autoopen the run
// reaches the viewer, which reads and writes the user's settings: it gets a settings folder in
// `dir`, never the real one that the viewers of the person at this machine use.
CliRun runMakeIfc(std::vector<std::string> args, const testsupport::TempDir& dir,
                   const std::string& environment = {}) {
  args.insert(args.begin(), STELVANE2_BINARY);
  const std::string settings = "env XDG_CONFIG_HOME=" + testsupport::shellQuoted((dir / "config").string()) + " ";
  return testsupport::runProgram(args, dir.path(), settings + environment);
}

std::string fixtureDrawing() { return (testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(); }

TEST(HeadlessMakeIfcProgram, ConvertsWithAndWithoutAutoopen) {
  testsupport::TempDir dir;
  const std::string output = (dir / "two-storeys.ifc").string();
  const std::string expectedOut = "Converting " + fixtureDrawing() + " to " + output +
                                  "...\n  Reading source: 0/100\n  Building subset: 0/100\n  Writing file: 0/100\n"
                                  "Wrote 5 CAD products to " + output + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int exitCode;
  };
  const Case cases[] = {
      {{"--make-ifc", fixtureDrawing(), output}, "", 0},
      // After the conversion the run goes on into the viewer, which here finds no display.
      {{"--autoopen", "--make-ifc", fixtureDrawing(), output},
       "Error: the viewer cannot start: no X display (DISPLAY is not set)\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    fs::remove(output);
    const CliRun run = runMakeIfc(c.args, dir, "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(readText(output).rfind("ISO-10303-21;", 0), 0u);
    EXPECT_FALSE(fs::exists(output + ".tmp"));
  }
}

TEST(HeadlessMakeIfcProgram, AFailedConversionEndsWithItsCodeAndNeverContinues) {
  testsupport::TempDir dir;
  const std::string output = (dir / "model.ifc").string();
  const std::string missing = (dir / "missing.dxf").string();
  const std::string noSettings = (dir / "no-settings.dxf").string();
  std::ofstream(noSettings, std::ios::binary) << "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n";
  struct Case {
    std::string input;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {missing, "", "Failed to open DXF file: " + missing + "\n[ifc] cannot open " + missing + ": No such file or directory\n"},
      {noSettings, "Converting " + noSettings + " to " + output + "...\n  Reading source: 0/100\n",
       "CAD DXF to IFC failed: CAD DXF has no Circle settings XData\n"},
  };
  for (const Case& c : cases) {
    for (const bool autoopen : {false, true}) {
      SCOPED_TRACE(c.input + (autoopen ? " --autoopen" : ""));
      std::ofstream(output, std::ios::binary) << "previous";
      std::vector<std::string> args = {"--make-ifc", c.input, output};
      if (autoopen) args.push_back("--autoopen");
      const CliRun run = runMakeIfc(args, dir);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(readText(output), "previous");
      EXPECT_FALSE(fs::exists(output + ".tmp"));
    }
  }
}

TEST(HeadlessMakeIfcProgram, ArgumentErrorsPrintTheMessageAndTheUsage) {
  testsupport::TempDir dir;
  const std::string usageHead = std::string("Usage:\n  ") + STELVANE2_BINARY +
                                " --export-rebar <source.ifc> <output.dxf> [--ids 101,102,...]\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--autoopen"}, "--autoopen is only valid with --make-ifc"},
      {{"--autoopen", fixtureDrawing(), "out.ifc"}, "--autoopen is only valid with --make-ifc"},
      {{"--make-ifc", fixtureDrawing()}, "Expected <in.dxf> and <out.ifc> after --make-ifc"},
      {{"--make-ifc", fixtureDrawing(), "out.ifc", "--ids", "1"}, "--ids is not valid with --make-ifc"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const CliRun run = runMakeIfc(args, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, message.size() + 1 + usageHead.size()), message + "\n" + usageHead);
    EXPECT_FALSE(fs::exists("out.ifc"));
  }
}

} // namespace
