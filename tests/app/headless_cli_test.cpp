/*
 * Checks the command line layer inside the test process, without starting the program. Words go
 * through `parse` into a ParsedArguments, whose mode, error text and command fields are compared,
 * and the dispatch and the bar export then run against string streams in place of the console.
 * Expected texts are compared to the character, so a change of wording in the command line code
 * has to be repeated here. The last test replaces the IFC log sink for its own scope and works in
 * a temporary folder.
 */
#include "app/cli/headless_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/ifc_log.h"
#include "support/samples.h"

namespace {

using namespace app;
using exports::ExportPhase;
using exports::ExportProgressCallback;
using exports::ExportProgress;
using exports::ExportKind;
using exports::ExportSessionResult;
using app::HeadlessCli::Mode;

// Puts a program name at argv[0], as a real start does, so the words begin at index 1. The
// pointers lead into `words`, this function's own copy, which ends with the return: a result that
// kept them instead of copies of the text would dangle. The array has no closing null, so argc is
// its only bound.
HeadlessCli::ParsedArguments parse(std::vector<std::string> words) {
  std::vector<const char*> argv{"stelvane2"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return HeadlessCli::parseArguments(static_cast<int>(argv.size()), argv.data());
}

// `words` leaves out the program name, which `parse` adds. `error` is compared in full and is
// empty for the rows that parse.
struct ArgvCase {
  std::vector<std::string> words;
  Mode mode;
  std::string error;
};

TEST(HeadlessCli, ArgumentGrammar) {
  // The rows fix which complaint wins. A bad id is reported even with no command and ahead of
  // missing paths, as in the last row. "3,4x,abc" names abc and not 4x, since 4x is read as 4.
  // Options are matched with their case, so --Export-Rebar is no command and leaves the viewer
  // mode.
  const ArgvCase cases[] = {
      {{}, Mode::Gui, ""},
      {{"model.ifc"}, Mode::Gui, ""},
      {{"--ids", "1,2"}, Mode::Gui, ""},
      {{"--ids", "x"}, Mode::Error, "Invalid express id: x"},
      {{"--export-rebar", "a.ifc"}, Mode::Error, "Expected <source.ifc> and <output.dxf> after --export-rebar"},
      {{"--export-rebar", "a.ifc", "b.dxf", "c"}, Mode::Error, "Unknown argument: c"},
      {{"a.ifc", "--export-rebar", "b.dxf", "--ids", "5,,7,", "--ids", "9"}, Mode::ExportRebar, ""},
      {{"--export-rebar", "a.ifc", "b.dxf", "--ids"}, Mode::Error, "Missing value for --ids"},
      {{"--export-rebar", "a.ifc", "b.dxf", "--ids", "3,4x,abc"}, Mode::Error, "Invalid express id: abc"},
      {{"--export-rebar", "a", "b", "--ids", "3000000000"}, Mode::Error, "Invalid express id: 3000000000"},
      {{"--export-rebar", "--make-ifc", "a", "b"}, Mode::Error, "Cannot combine --export-rebar and --make-ifc"},
      {{"--make-ifc", "in.dxf", "out.ifc", "--ids", "1"}, Mode::Error, "--ids is not valid with --make-ifc"},
      {{"--make-ifc", "in.dxf", "out.ifc", "--ids", ""}, Mode::Error, "--ids is not valid with --make-ifc"},
      {{"--make-ifc", "in.dxf"}, Mode::Error, "Expected <in.dxf> and <out.ifc> after --make-ifc"},
      {{"--make-ifc", "a", "b", "c"}, Mode::Error, "Expected <in.dxf> and <out.ifc> after --make-ifc"},
      {{"--make-ifc", "in.dxf", "out.ifc"}, Mode::MakeIfc, ""},
      {{"--autoopen", "out.ifc", "--make-ifc", "in.dxf"}, Mode::MakeIfc, ""},
      {{"--autoopen"}, Mode::Error, "--autoopen is only valid with --make-ifc"},
      {{"--autoopen", "--export-rebar", "a", "b"}, Mode::Error, "--autoopen is only valid with --make-ifc"},
      {{"--Export-Rebar", "a", "b"}, Mode::Gui, ""},
      {{"--ids", "1", "--ids", "y", "--make-ifc"}, Mode::Error, "Invalid express id: y"},
  };
  for (const ArgvCase& c : cases) {
    // The brackets keep word borders visible in a failure trace, even around a blank word.
    std::string joined;
    for (const std::string& w : c.words) joined += "[" + w + "]";
    SCOPED_TRACE(joined);
    const HeadlessCli::ParsedArguments parsed = parse(c.words);
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(HeadlessCli, CommandsCarryTheirWords) {
  // The paths are taken in order from both sides of the option. The two --ids lists add up:
  // "5,,7," gives 5 and 7, its empty pieces being skipped, and " -9" then adds -9.
  const auto rebar = parse({"a.ifc", "--export-rebar", "b.dxf", "--ids", "5,,7,", "--ids", " -9"});
  ASSERT_EQ(rebar.mode, Mode::ExportRebar);
  EXPECT_EQ(rebar.exportRebar.source, "a.ifc");
  EXPECT_EQ(rebar.exportRebar.output, "b.dxf");
  EXPECT_EQ(rebar.exportRebar.ids, (std::vector<std::int32_t>{5, 7, -9}));

  const auto make = parse({"--autoopen", "", "--make-ifc", "out.ifc"});
  ASSERT_EQ(make.mode, Mode::MakeIfc);
  EXPECT_EQ(make.makeIfc.input, "");
  EXPECT_EQ(make.makeIfc.output, "out.ifc");
  EXPECT_TRUE(make.makeIfc.autoopen);
  EXPECT_FALSE(parse({"--make-ifc", "a", "b"}).makeIfc.autoopen);

  // With argc 0 there is no argv[0] to read, so the null array must not be touched.
  EXPECT_EQ(HeadlessCli::parseArguments(0, nullptr).mode, Mode::Gui);
}

TEST(HeadlessCli, IdListKeepsIdsBeforeTheFirstBadPiece) {
  // The list starts with an id in it to show that parsing appends and does not replace.
  std::vector<std::int32_t> ids{1};
  std::string error;
  EXPECT_TRUE(HeadlessCli::parseIdList("", ids, error));
  // Empty pieces are skipped, a leading space or plus sign is accepted, the lowest 32-bit value
  // still fits, and 12abc stops at the first letter and gives 12.
  EXPECT_TRUE(HeadlessCli::parseIdList(",, 2,+3,-2147483648,12abc,0", ids, error));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, INT32_MIN, 12, 0}));
  EXPECT_TRUE(error.empty());
  ids.clear();
  // 2147483648 is one above the highest 32-bit value. The 4 before it has already been appended
  // and stays, and the 5 after it is not reached, so a caller must not take a non-empty list for
  // success.
  EXPECT_FALSE(HeadlessCli::parseIdList("4,2147483648,5", ids, error));
  EXPECT_EQ(error, "Invalid express id: 2147483648");
  EXPECT_EQ(ids, (std::vector<std::int32_t>{4}));
  // The message quotes the piece untrimmed, hence the two spaces after its colon.
  EXPECT_FALSE(HeadlessCli::parseIdList(" - ", ids, error));
  EXPECT_EQ(error, "Invalid express id:  - ");
}

TEST(HeadlessCli, UsageText) {
  // The three hex escapes are the UTF-8 bytes of a right arrow. The space after them matters,
  // because a hex escape takes in every hex digit that follows it.
  const std::string expectedTail =
      "\n"
      "CPU-only paths; skip the viewer unless --autoopen is set.\n"
      "  --export-rebar  Orvelt reinforcement DXF. Omit --ids to export all bars.\n"
      "  --make-ifc      CAD DXF \xE2\x86\x92 new IFC4 (inbound dialect / MAKEIFC).\n"
      "  --autoopen      Open the generated IFC in the viewer after a successful conversion.\n";
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. A null or empty name falls back to Stelvane2, and a path is shown whole, not cut to
  // its last part.
  for (const char* name : {static_cast<const char*>(nullptr), "", "/opt/bin/stelvane2"}) {
    const std::string shown = name && *name ? name : "Stelvane2";
    std::ostringstream out;
    // Comparing addresses shows that the very stream passed in comes back, so calls can be
    // chained.
    EXPECT_EQ(&HeadlessCli::printUsage(out, name), &out);
    EXPECT_EQ(out.str(), "Usage:\n  " + shown + " --export-rebar <source.ifc> <output.dxf> [--ids 101,102,...]\n  " +
                             shown + " --make-ifc <in.dxf> <out.ifc> [--autoopen]\n" + expectedTail);
  }
}

// The program's dispatch, called as the entry calls it: argument errors and the viewer mode end
// with their text and the usage, exit code 1.
TEST(HeadlessCli, CommandLineDispatchesEachMode) {
  struct Case {
    std::vector<std::string> words;
    std::string errHead;
  };
  const Case cases[] = {
      {{"--make-ifc", "in.dxf"}, "Expected <in.dxf> and <out.ifc> after --make-ifc\nUsage:\n"},
      {{}, "This build has no viewer yet; it runs headless only.\nUsage:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errHead);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(HeadlessCli::runCommandLine(parse(c.words), "stelvane2", out, err), HeadlessCli::kExitFailure);
    EXPECT_EQ(out.str(), "");
    // Only the head is compared here; the full usage text is covered by UsageText.
    EXPECT_EQ(err.str().substr(0, c.errHead.size()), c.errHead);
  }
  // A caller can tell an unexpected error from a plain failure only while the codes differ.
  EXPECT_NE(HeadlessCli::kExitUnexpectedError, HeadlessCli::kExitFailure);
  EXPECT_NE(HeadlessCli::kExitUnexpectedError, HeadlessCli::kExitSuccess);
}

TEST(HeadlessCli, ConsoleProgressLines) {
  std::ostringstream out;
  // The callback writes to `out`, so the stream has to outlive it.
  const ExportProgressCallback progress = HeadlessCli::makeConsoleProgressCallback(out);
  progress(ExportPhase::ReadingSource, 0, 100);
  progress(ExportPhase::BuildingSubset, 0, 100);
  progress(ExportPhase::ExtractingBars, 100, 100);
  progress(ExportPhase::WritingFile, 1234567, 2000000);
  // Done prints no numbers, so a total of 0 does no harm. The next call passes 6, one past Done,
  // and gets the same line.
  progress(ExportPhase::Done, 5, 0);
  progress(static_cast<ExportPhase>(6), 0, -1);
  EXPECT_EQ(out.str(),
            "  Reading source: 0/100\n"
            "  Building subset: 0/100\n"
            "  Extracting bars: 100/100\n"
            "  Writing file: 1234567/2000000\n"
            "  Done\n"
            "  Done\n");
  EXPECT_EQ(HeadlessCli::phaseName(static_cast<ExportPhase>(0)), "Done");
}

TEST(ExportTypes, DefaultsAreIdleAndNotOk) {
  const ExportProgress progress;
  EXPECT_EQ(progress.phase, 0);
  EXPECT_EQ(progress.kind, ExportKind::None);
  EXPECT_EQ(progress.percent, 0);
  EXPECT_EQ(progress.count, 0u);
  EXPECT_TRUE(progress.outputPath.empty());
  EXPECT_TRUE(progress.error.empty());
  const ExportSessionResult result;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.count, 0u);
  EXPECT_TRUE(result.error.empty());
  // Checked at compile time: renumbering either enum stops the build here.
  static_assert(static_cast<int>(ExportKind::CadDxfToIfc) == 3 && static_cast<int>(ExportPhase::Done) == 5);
}


// Regression: a bar export whose scan ran out of memory said "No IfcReinforcingBar products
// found" of a file with bars. It fails as an export does, the memory and the stage on the log. A
// log sink that throws std::bad_alloc at the reader's warning stands in for the allocator.
TEST(HeadlessRebarRun, MemoryThatRunsOutInTheScanFailsTheExportAndSaysSo) {
  testsupport::TempDir dir;
  const std::string source = (dir / "warns.ifc").string();
  // The unknown entity makes the reader log a line with its name, which the sink below waits for.
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // export reads it.
  std::ofstream(source) << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                           "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                           "#1=IFCNOSUCHENTITY();\nENDSEC;\nEND-ISO-10303-21;\n";
  std::vector<std::string> warnings;
  // The throw comes before the push, so the line that triggers it is not recorded. `warnings` is
  // declared first and therefore outlives the sink that refers to it.
  const base::ScopedIfcLogSink sink([&](base::IfcLogLevel level, const std::string& line) {
    if (line.find("IFCNOSUCHENTITY") != std::string::npos) throw std::bad_alloc();
    if (level == base::IfcLogLevel::Warning) warnings.push_back(line);
  });
  std::ostringstream out, err;
  // `ids` stays empty, which makes the run scan the file for bars.
  HeadlessCli::ExportRebarCommand command;
  command.source = source;
  command.output = (dir / "out.dxf").string();
  EXPECT_EQ(HeadlessCli::runExportRebar(command, out, err), HeadlessCli::kExitFailure);
  EXPECT_EQ(err.str(), "DXF export failed\n");
  // The reason goes to the log only, while the error stream gets the fixed failure text.
  EXPECT_EQ(warnings, std::vector<std::string>{"[ifc] exportRebarDxf: memory ran out while scanning the file for "
                                               "reinforcing bars: " + source + "\n"});
  EXPECT_FALSE(std::filesystem::exists(command.output));
}

} // namespace
