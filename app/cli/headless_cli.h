#pragma once
// The command line of the headless modes: the argument parser that the program entry calls
// before anything else is set up, the usage text and the console progress lines.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/session/export_types.h"

namespace app::HeadlessCli {

enum class Mode : std::int32_t {
  Gui = 0,         // start the viewer
  ExportRebar = 1, // --export-rebar <source.ifc> <output.dxf> [--ids ...]
  MakeIfc = 2,     // --make-ifc <in.dxf> <out.ifc> [--autoopen]
  Error = 3,       // the arguments are wrong; ParsedArguments::error says why
};

struct ExportRebarCommand {
  std::string source; // the IFC file to read
  std::string output; // the DXF file to write
  std::vector<std::int32_t> ids; // the bars to export; empty means every IfcReinforcingBar
};

struct MakeIfcCommand {
  std::string input;  // the CAD DXF file to read
  std::string output; // the IFC file to write
  bool autoopen = false; // open the produced file in the viewer after a successful conversion
};

// All strings are the argument bytes as the process received them.
struct ParsedArguments {
  Mode mode = Mode::Gui;
  ExportRebarCommand exportRebar; // filled for ExportRebar; ids parsed in other modes stay here too
  MakeIfcCommand makeIfc;         // filled for MakeIfc
  std::string error;              // the message for Error, empty otherwise
};

// Reads main's arguments (argv[0] is the program name). Option words match exactly and may stand
// anywhere; --ids may repeat and appends to one list. Never fails otherwise.
[[nodiscard]] ParsedArguments parseArguments(int argc, const char* const* argv);

// Appends the comma-separated ids of one --ids value to `ids`, skipping empty pieces. Each piece
// reads like std::stoi: leading white space and a sign allowed, reading stops at the first
// non-digit ("12abc" is 12). At the first piece without a digit or outside 32 bits, sets `error`
// to "Invalid express id: <piece>" and returns false; ids appended before it stay.
[[nodiscard]] bool parseIdList(std::string_view text, std::vector<std::int32_t>& ids, std::string& error);

// Writes the usage text; a null or empty program name shows as "Stelvane2".
std::ostream& printUsage(std::ostream& out, const char* programName);

// "Reading source", "Building subset", "Extracting bars", "Writing file"; "Done" for any other
// value.
[[nodiscard]] std::string_view phaseName(exports::ExportPhase phase);

// A progress callback that writes one line per report to `out`: "  <phase>" and, when total > 0,
// ": <done>/<total>". `out` must outlive the callback; it is called on the exporter's thread,
// which in a headless run is the main thread.
[[nodiscard]] exports::ExportProgressCallback makeConsoleProgressCallback(std::ostream& out);

// The process exit codes of the headless runs.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;         // a run failed; its message says why
inline constexpr int kExitUnexpectedError = 2; // an exception escaped the run (the entry's one catch)

// The bar export of `--export-rebar`, run on the calling thread with no session: every
// IfcReinforcingBar of the source when the command names no ids. Progress and results go to
// `out`, failures to `err`: "Failed to open IFC file: <source>" (also for a source that is a
// FIFO, a device or a socket), "Output is not a regular file: <output>" (a device, FIFO or socket
// there, refused before anything is read or written), "No IfcReinforcingBar products found in
// <source>", "DXF export failed" (also for a std::exception of the export, whose text goes to the
// "[ifc] " log as "exportRebarDxf: <text>"). The export's reasons, one "[ifc] " line for each bar
// it leaves out among them, reach standard error before that line (exportRebarDxf). Returns
// kExitSuccess or kExitFailure; any other exception passes to the caller.
[[nodiscard]] int runExportRebar(const ExportRebarCommand& command, std::ostream& out, std::ostream& err);

// The conversion of `--make-ifc`, run on the calling thread with no session; `autoopen` is
// runCommandLine's business. Progress and "Wrote <n> CAD products to <output>" go to `out`;
// failures to `err`: "Failed to open DXF file: <input>" (also for a FIFO, a device or a socket),
// "Output is not a regular file: <output>" (as for the bar export), or "CAD DXF to IFC failed:
// <message>" with the converter's message or the text of a std::exception of the export ("CAD
// DXF to IFC failed" alone when there is no text). Returns kExitSuccess or kExitFailure; any other
// exception passes to the caller.
[[nodiscard]] int runMakeIfc(const MakeIfcCommand& command, std::ostream& out, std::ostream& err);

// The interactive viewer: given the converted file after a successful --make-ifc --autoopen, or
// nothing in the viewer mode; returns the process exit code.
using ViewerEntry = std::function<int(const std::optional<std::string>& autoOpenPath)>;

// What the program does with its parsed arguments: the argument error and the usage (1), the bar
// export, the conversion (with --autoopen, after a success, `viewer` with the converted file), or,
// for the viewer mode, `viewer` with nothing. Without a viewer: "The viewer is not available in
// this build; the converted file is at <output>" to `err` after a successful --autoopen
// conversion (0), and "This build has no viewer yet; it runs headless only." and the usage for the
// viewer mode (1). Exceptions of the runs pass to the caller, which ends the program with one
// "Error:" line and kExitUnexpectedError.
[[nodiscard]] int runCommandLine(const ParsedArguments& args, const char* programName, std::ostream& out,
                                 std::ostream& err, const ViewerEntry& viewer = {});

} // namespace app::HeadlessCli
