// Inputs that are no IFC files through every entry point that reads one, each run as a
// subprocess with a time limit (a run blocked on a FIFO ends as exit code 124): the program's
// two commands and the three tools. Each refuses at once, with its own message and the reason
// on an "[ifc] " line, and ends non-zero.
// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program_run.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

// The empty file is a regular file that can be opened, so it gets further into each program than
// the other two, which are turned away as not readable. That is why the expected texts split on
// Empty alone.
enum class Input { Fifo, Empty, Folder };

// One command or tool with its expected behaviour. The members are functions because the texts
// contain the input's path, which is known only once a run has its temporary folder.
struct EntryPoint {
  const char* name;
  // Gives the whole command line, program first. `dir` is the run's own folder, which holds the
  // input and receives the named output files.
  std::function<std::vector<std::string>(const std::string& input, const fs::path& dir)> words;
  // The standard output and error of a run on `input` of that kind.
  std::function<std::string(Input kind, const std::string& input)> out;
  std::function<std::string(Input kind, const std::string& input)> err;
};

// For the tools that are expected to leave standard output empty whatever the input.
std::string nothing(Input, const std::string&) { return ""; }

// The texts are compared whole, so rewording or reordering a message in one of the programs needs
// the same change here.
const EntryPoint kEntryPoints[] = {
    {"--export-rebar",
     [](const std::string& input, const fs::path& dir) {
       return std::vector<std::string>{STELVANE2_BINARY, "--export-rebar", input, (dir / "out.dxf").string(), "--ids", "1"};
     },
     [](Input kind, const std::string& input) {
       // The output path is rebuilt from the input's parent, as this function is not given `dir`:
       // a/input leads to a/out.dxf. Only the empty file gets as far as the progress lines; the
       // other kinds are refused before anything is printed here.
       return kind == Input::Empty ? "Exporting 1 bars to " + (fs::path(input).parent_path() / "out.dxf").string() +
                                         "...\n  Reading source: 0/100\n  Extracting bars: 0/100\n"
                                         "  Extracting bars: 100/100\n"
                                   : "";
     },
     [](Input kind, const std::string& input) -> std::string {
       // The extraction has already begun when the empty file is noticed, so its messages come
       // first and the command's own failure line last.
       if (kind == Input::Empty)
         return "[ifc] RebarCentrelineExtract: source not good: " + input + "\n[ifc] empty file: " + input +
                "\nDXF export failed\n";
       return "Failed to open IFC file: " + input + "\n[ifc] not a readable file: " + input + "\n";
     }},
    {"--make-ifc",
     [](const std::string& input, const fs::path& dir) {
       return std::vector<std::string>{STELVANE2_BINARY, "--make-ifc", input, (dir / "out.ifc").string()};
     },
     [](Input kind, const std::string& input) {
       return kind == Input::Empty
                  ? "Converting " + input + " to " + (fs::path(input).parent_path() / "out.ifc").string() +
                        "...\n  Reading source: 0/100\n"
                  : "";
     },
     [](Input kind, const std::string& input) -> std::string {
       // An empty file passes the opening step and is refused by the DXF parser for its missing
       // SECTION marker, so this text has no "[ifc] " line.
       if (kind == Input::Empty)
         return "CAD DXF to IFC failed: Failed to parse DXF: " + input + ": DXF has no SECTION marker\n";
       return "Failed to open DXF file: " + input + "\n[ifc] not a readable file: " + input + "\n";
     }},
    {"ifc-products-dump", [](const std::string& input, const fs::path&) {
       return std::vector<std::string>{STELVANE_PRODUCTS_DUMP, input};
     },
     nothing,
     [](Input kind, const std::string& input) {
       const std::string reason = kind == Input::Empty ? "empty file: " : "not a readable file: ";
       return "[ifc] read error: " + input + "\n[ifc] " + reason + input + "\nError: the load of " + input + " failed\n";
     }},
    {"ifc-volume-check", [](const std::string& input, const fs::path&) {
       return std::vector<std::string>{STELVANE_VOLUME_CHECK, input};
     },
     [](Input, const std::string& input) { return "file=" + input + " status=1\n"; },
     [](Input kind, const std::string& input) {
       // The conditional yields a plain character pointer, which cannot be added to a literal;
       // making the prefix a std::string first lets the concatenation work.
       return std::string("[ifc] ") + (kind == Input::Empty ? "empty file: " : "not a readable file: ") + input + "\n";
     }},
    {"ifc-bounds-dump", [](const std::string& input, const fs::path& dir) {
       return std::vector<std::string>{STELVANE_BOUNDS_DUMP, "--bounds", (dir / "bounds.txt").string(), input};
     },
     nothing,
     [](Input kind, const std::string& input) {
       // The status line is expected on standard error here, ahead of the reason, whereas
       // ifc-volume-check prints its own on standard output.
       return "file=" + input + " status=1\n[ifc] " + (kind == Input::Empty ? "empty file: " : "not a readable file: ") +
              input + "\n";
     }},
};

// Five entry points with three kinds of input make fifteen runs.
TEST(BadInput, EveryEntryPointRefusesAFifoAnEmptyFileAndAFolderWithTheReason) {
  for (const EntryPoint& entry : kEntryPoints) {
    for (const Input kind : {Input::Fifo, Input::Empty, Input::Folder}) {
      // A new folder for each run: mkfifo would fail on a path that already exists, and an output
      // left by an earlier run would upset the checks at the end.
      testsupport::TempDir dir;
      const std::string input = (dir / "input").string();
      const char* kindName = kind == Input::Fifo ? "FIFO" : kind == Input::Empty ? "empty file" : "folder";
      // Names the combination in a failure message, which the loops would otherwise leave unclear.
      SCOPED_TRACE(std::string(entry.name) + ", " + kindName);
      switch (kind) {
      // A failed assertion leaves the whole test, so the remaining combinations are not run
      // either.
      case Input::Fifo: ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0); break;
      case Input::Empty: testsupport::writeText(input, ""); break;
      case Input::Folder: fs::create_directory(input); break;
      }
      // Kept apart from `dir`, so what the run helper writes cannot mix with the input and the
      // program's output.
      testsupport::TempDir logs;
      const testsupport::ProgramRun run = testsupport::runProgram(entry.words(input, dir.path()), logs.path(), "timeout 60 ");
      // Exactly 1 is required, which also tells a refusal from a run stopped by the time limit
      // with 124.
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, entry.out(kind, input));
      EXPECT_EQ(run.err, entry.err(kind, input));
      // A refused input must not leave even a partial output file. Both names are checked after
      // each run, although only the two commands are given them.
      EXPECT_FALSE(fs::exists(dir / "out.dxf"));
      EXPECT_FALSE(fs::exists(dir / "out.ifc"));
    }
  }
}

} // namespace
