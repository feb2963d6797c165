// The bar export from the command line: the program binary run as a subprocess, its exit code,
// its two streams, its output file, and the drawing checked against the source by an independent
// reader (check_rebar_export.py).
// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program_run.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readText;
using testsupport::runProgram;
using CliRun = testsupport::ProgramRun;

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

// words[0] is the program to run. The captured streams land in `dir`, so two runs whose streams
// must both be kept need separate folders.
CliRun runCommand(const std::vector<std::string>& words, const testsupport::TempDir& dir) {
  return runProgram(words, dir.path());
}

// Takes `args` by value because the program's path is put in front of them.
CliRun runStelvane(std::vector<std::string> args, const testsupport::TempDir& dir) {
  args.insert(args.begin(), STELVANE2_BINARY);
  return runCommand(args, dir);
}

// An empty interpreter path ends the test before a shell is started. Otherwise Python is asked to
// import the module, and only exit status 0 counts as present.
bool haveEzdxf() {
  const std::string python = STELVANE_TEST_PYTHON3;
  return !python.empty() && std::system((quoted(python) + " -c 'import ezdxf' >/dev/null 2>&1").c_str()) == 0;
}

// The independent check of a drawing ("-" for none) against its source; its summary line and
// problems go to the test log.
void expectIndependentCheckPasses(const std::string& source, const fs::path& drawing, const std::string& ids = {}) {
  // A folder of its own keeps the script's captured streams apart from those of the run under
  // check.
  testsupport::TempDir dir;
  std::vector<std::string> words = {STELVANE_TEST_PYTHON3, STELVANE_CHECK_REBAR_EXPORT_SCRIPT, source,
                                    fs::exists(drawing) ? drawing.string() : "-"};
  // Without ids the argument is left out altogether, not passed as an empty word.
  if (!ids.empty()) words.push_back(ids);
  const CliRun check = runCommand(words, dir);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  std::cout << "  independent check: " << check.out;
}

// Standard error without the "[ifc] " diagnostics of the IFC reader.
std::string withoutIfcLog(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  // getline drops the line end, so it is put back for the lines that are kept. Text that does not
  // end in a newline would gain one.
  while (std::getline(in, line))
    if (line.rfind("[ifc] ", 0) != 0) out += line + "\n";
  return out;
}

// What a run prints between "Exporting" and the writing step. It is the same whether or not a bar
// could be drawn, so the tests add the "Writing file" line themselves where the run gets that far.
const char* const kProgressLines =
    "  Reading source: 0/100\n  Extracting bars: 0/100\n  Extracting bars: 100/100\n";

// `polylines` is at most `bars`, and the difference is the number of bars the run must report as
// left out. With `polylines` 0 nothing can be drawn and the run has to fail: the 63 bars of the
// tekla20 sample mean 63 such reports, exit code 1 and no output file.
struct SampleCase {
  const char* file;
  int bars;      // IfcReinforcingBar instances
  int polylines; // bars with a swept disk on a composite curve of polylines
};

// Only the Revit samples draw their bars with swept disks directly in the shape representation;
// the others place them through mapped items, which the export does not follow.
const SampleCase kSamples[] = {
    {"ifc2x3-allplan2014-rebar-walls.ifc", 13, 0}, {"ifc2x3-revit2016-structure-rebar.ifc", 1, 1},
    {"ifc2x3-revit2019-rebar.ifc", 1, 1},          {"ifc2x3-tekla20-rebar.ifc", 63, 0},
    {"ifc2x3-tekla2017-rebar.ifc", 1, 0},          {"ifc2x3-tekla21-rebar-mapped.ifc", 1, 0},
    {"ifc4-revit2018-rebar.ifc", 1, 1},            {"ifc4x3-bsi-reinforcing-assembly.ifc", 34, 0},
};

TEST(HeadlessRebarExport, EachRebarSample) {
  STELVANE_REQUIRE_SAMPLES();
  // Asked once before the loop, since each call starts a Python process.
  const bool ezdxf = haveEzdxf();
  for (const SampleCase& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    testsupport::TempDir dir;
    const std::string source = (testsupport::samplesDir() / sample.file).string();
    const fs::path output = dir / "bars.dxf";
    // No --ids, so the program first scans the source for its bars.
    const CliRun run = runStelvane({"--export-rebar", source, output.string()}, dir);

    // "Found" and "Exporting" both give the number of bars scanned; only the closing "Exported"
    // line gives the number drawn.
    std::string expectedOut = "Scanning " + source + " for IfcReinforcingBar products...\nFound " +
                              std::to_string(sample.bars) + " IfcReinforcingBar products\nExporting " +
                              std::to_string(sample.bars) + " bars to " + output.string() + "...\n" + kProgressLines;
    // When no bar can be drawn the run ends before the writing step, so neither of these lines
    // appears.
    if (sample.polylines > 0) {
      expectedOut += "  Writing file: 0/100\nExported " + std::to_string(sample.polylines) + " bars to " +
                     output.string() + "\n";
    }
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(run.exitCode, sample.polylines > 0 ? 0 : 1);
    EXPECT_EQ(withoutIfcLog(run.err), sample.polylines > 0 ? "" : "DXF export failed\n");
    // One line for each bar left out (through mapped items, or with a bare polyline directrix).
    std::size_t leftOut = 0;
    // Each search starts one character past the last hit, so an occurrence is counted once and the
    // loop ends at npos.
    for (std::size_t at = run.err.find("[ifc] exportRebarDxf: bar #"); at != std::string::npos;
         at = run.err.find("[ifc] exportRebarDxf: bar #", at + 1))
      ++leftOut;
    // For the allplan2014 sample this is 13 - 0 = 13, for the Revit samples 1 - 1 = 0.
    EXPECT_EQ(leftOut, static_cast<std::size_t>(sample.bars - sample.polylines)) << run.err;
    EXPECT_EQ(fs::exists(output), sample.polylines > 0);
    // No temporary file may stay beside the output, whether the run succeeded or failed.
    EXPECT_FALSE(fs::exists(dir / "bars.dxf.tmp"));
    // Called for the failed runs too; the script is then told that there is no drawing.
    if (ezdxf) expectIndependentCheckPasses(source, output);
  }
  // The skip comes last so that the checks that need no Python have already run. A failure among
  // them still counts, since GoogleTest reports a test that failed and then skipped as failed.
  if (!ezdxf) GTEST_SKIP() << "python3 with ezdxf (Debian package python3-ezdxf) not available for the drawing check";
}

// The fixture with its authoring texts replaced, so that each application mode shows.
std::string fixtureAs(const testsupport::TempDir& dir, const std::string& field, const std::string& text) {
  std::string content = readText(testsupport::fixturesDir() / "export" / "rebar_cases.ifc");
  // Only the first occurrence is replaced. A field that the fixture does not contain makes find
  // return npos and replace throw std::out_of_range, so a changed fixture cannot quietly turn a
  // case into the unmodified one. An empty field leaves the text as it is.
  if (!field.empty()) content.replace(content.find(field), field.size(), text);
  const fs::path path = dir / "source.ifc";
  // The unnamed stream is closed at the end of the statement, so the program later reads a
  // complete file.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

TEST(HeadlessRebarExport, ApplicationModesWithGivenIds) {
  const bool ezdxf = haveEzdxf();
  // `records` is the number in the "Exported" line, which can be lower than the number of ids
  // given: bars are left out or merged on the way.
  struct Case {
    const char* what;
    const char* field;
    const char* text;
    int records;
  };
  // Four ids less bar 120 leave 3 records, and merging the two bars named A leaves 2. The count
  // cannot tell kept offsets from dropped ones, as three rows expect 3; the drawing itself is
  // looked at only by the independent check.
  const Case cases[] = {
      {"unknown: offsets dropped", "", "", 3},
      {"exporter: the two bars named A merge", "ORIGINATING_SYSTEM", "IFC Exporter 7.3", 2},
      {"Revit: offsets kept", "APPLICATION_FULL_NAME", "Autodesk Revit 2024 (ENU)", 3},
      {"Tekla: offsets dropped", "ORIGINATING_SYSTEM", "Tekla Structures 2017i", 3},
  };
  // Bars 100, 110 and 170 can be drawn; 120 is there to show that one unusable bar does not fail
  // the run.
  const std::string ids = "100,110,120,170";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string source = fixtureAs(dir, c.field, c.text);
    const fs::path output = dir / "bars.dxf";
    const CliRun run = runStelvane({"--export-rebar", source, output.string(), "--ids", ids}, dir);
    EXPECT_EQ(run.exitCode, 0);
    // With ids given there is no scan.
    EXPECT_EQ(run.out, "Exporting 4 bars to " + output.string() + "...\n" + kProgressLines +
                           "  Writing file: 0/100\nExported " + std::to_string(c.records) + " bars to " +
                           output.string() + "\n");
    // Bar 120 (a bare polyline directrix) is left out with its reason; the run succeeds.
    EXPECT_EQ(run.err, "[ifc] exportRebarDxf: bar #120 left out: failed to read SweptDiskSolid directrix\n");
    // The script gets the same ids, because the drawing was made from these bars alone.
    if (ezdxf) expectIndependentCheckPasses(source, output, ids);
  }
  if (!ezdxf) GTEST_SKIP() << "python3 with ezdxf (Debian package python3-ezdxf) not available for the drawing check";
}

TEST(HeadlessRebarExport, FailuresWithTheirTextsAndExitCodes) {
  testsupport::TempDir dir;
  const std::string fixture = (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string();
  // The output that most cases name. It holds older content before each run, which a failed export
  // must leave in place.
  const fs::path output = dir / "kept.dxf";
  const std::string missing = (dir / "missing.ifc").string();
  const std::string noBars = (dir / "walls.ifc").string();
  // A well-formed file whose only entity is a point, so the scan itself works and finds nothing.
  std::ofstream(noBars) << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                           "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                           "#1=IFCCARTESIANPOINT((0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n";
  const std::string garbage = (dir / "garbage.ifc").string();
  std::ofstream(garbage) << "not a STEP file\n";
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  const std::string out = output.string();

  // `out` and `err` are the full expected streams, so an additional line in either fails the case.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string scanning = " for IfcReinforcingBar products...\n";
  // The rows follow how far a run gets. A source that cannot be opened leaves standard output
  // empty. The garbage file does open, so it is scanned, and its rejection is logged before the
  // message that no bars were found. Given ids skip the scan, and a run with no usable bar stops
  // after extraction. Only the last row reaches the writing step, where the missing folder stops
  // it.
  const Case cases[] = {
      {"missing source", {"--export-rebar", missing, out}, "",
       "Failed to open IFC file: " + missing + "\n[ifc] cannot open " + missing + ": No such file or directory\n"},
      {"no bars", {"--export-rebar", noBars, out}, "Scanning " + noBars + scanning,
       "No IfcReinforcingBar products found in " + noBars + "\n"},
      {"not a STEP file", {"--export-rebar", garbage, out}, "Scanning " + garbage + scanning,
       "[ifc] listReinforcingBarIds: source not good: " + garbage + " (missing ISO-10303-21; at the start of the file)\n"
       "No IfcReinforcingBar products found in " + garbage + "\n"},
      {"a folder fails to open at once", {"--export-rebar", folder, out, "--ids", "5"}, "",
       "Failed to open IFC file: " + folder + "\n[ifc] not a readable file: " + folder + "\n"},
      // Each bar left out is named with its reason before the run's fixed failure text.
      {"no bar extracted", {"--export-rebar", fixture, out, "--ids", "120,130,140,999"},
       "Exporting 4 bars to " + out + "...\n" + kProgressLines,
       "[ifc] exportRebarDxf: bar #120 left out: failed to read SweptDiskSolid directrix\n"
       "[ifc] exportRebarDxf: bar #130 left out: no IfcSweptDiskSolid representation found\n"
       "[ifc] exportRebarDxf: bar #140 left out: not an IfcReinforcingBar (type: IfcBeam)\n"
       "[ifc] exportRebarDxf: bar #999 left out: express id not found\n"
       "DXF export failed\n"},
      {"output folder missing", {"--export-rebar", fixture, (dir / "none" / "x.dxf").string(), "--ids", "100"},
       "Exporting 1 bars to " + (dir / "none" / "x.dxf").string() + "...\n" + kProgressLines +
           "  Writing file: 0/100\n",
       "[ifc] exportRebarDxf: Cannot create temporary file beside " + (dir / "none" / "x.dxf").string() +
           ": No such file or directory\n"
       "DXF export failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so damage done by one run cannot carry over into the next case's
    // check.
    std::ofstream(output, std::ios::binary) << "previous";
    const CliRun run = runStelvane(c.args, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // The last case names another output, so there this only shows that an unrelated file was not
    // touched.
    EXPECT_EQ(readText(output), "previous");
    EXPECT_FALSE(fs::exists(out + ".tmp"));
  }
  // The export must not create a missing output folder on its own.
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(HeadlessRebarExport, ArgumentErrorsPrintTheMessageAndTheUsage) {
  testsupport::TempDir dir;
  // The usage shows the program name as it was called, which here is the full path of the binary.
  const std::string usageHead = std::string("Usage:\n  ") + STELVANE2_BINARY +
                                " --export-rebar <source.ifc> <output.dxf> [--ids 101,102,...]\n";
  // The sources named here are never created. The expected messages speak of the arguments alone,
  // so parsing has to fail before a file is opened.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--export-rebar", "a.ifc"}, "Expected <source.ifc> and <output.dxf> after --export-rebar"},
      {{"--export-rebar", "a.ifc", "b.dxf", "c"}, "Unknown argument: c"},
      {{"--export-rebar", "a.ifc", "b.dxf", "--ids"}, "Missing value for --ids"},
      {{"--export-rebar", "a.ifc", "b.dxf", "--ids", "3,4x,abc"}, "Invalid express id: abc"},
      {{"--autoopen", "--export-rebar", "a.ifc", "b.dxf"}, "--autoopen is only valid with --make-ifc"},
      {{"--export-rebar", "--make-ifc", "a", "b"}, "Cannot combine --export-rebar and --make-ifc"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const CliRun run = runStelvane(args, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // The added 1 is the newline between message and usage. The comparison stops after the first
    // usage line.
    EXPECT_EQ(run.err.substr(0, message.size() + 1 + usageHead.size()), message + "\n" + usageHead);
    // "b.dxf" is a relative name, so this looks in the test's own working folder and not in `dir`.
    EXPECT_FALSE(fs::exists("b.dxf"));
  }
}

} // namespace
