#pragma once
// The records in which an export is requested, reported and concluded. Shared by the desktop
// export actions, the export session, the export adapters and the headless command line; they
// carry no behaviour of their own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace exports {

// What an export writes. Stored as a 32-bit signed integer; any other value is not a kind and the
// export session refuses a request that carries one.
enum class ExportKind : std::int32_t {
  None = 0,        // no export: the status before any export and after a reset
  VisibleIfc = 1,  // the given products to a new IFC file
  RebarDxf = 2,    // the given reinforcing bars to a DXF drawing
  CadDxfToIfc = 3, // a CAD DXF drawing to a new IFC4 file
};

struct ExportSessionRequest {
  ExportKind kind = ExportKind::None;
  std::string source; // the loaded IFC file (VisibleIfc, RebarDxf) or the CAD DXF file (CadDxfToIfc)
  std::string output; // the file to write
  std::vector<std::int32_t> ids; // products (VisibleIfc) or bars (RebarDxf); empty for CadDxfToIfc
};

// What an exporter returns. A default result is a failure with no message.
struct ExportSessionResult {
  bool ok = false;
  std::uint64_t count = 0; // things written: kept entities, bar records or CAD products
  std::string error;       // the failure message; empty on success
};

enum class ExportSessionState : std::int32_t { Idle = 0, Running = 1, Succeeded = 2, Failed = 3 };

// The phase of a running export as the user sees it. ExportProgress::phase also uses
// kProgressPhaseIdle and kProgressPhaseFailed, which have no name here.
enum class ExportPhase : std::int32_t {
  ReadingSource = 1,
  BuildingSubset = 2,
  ExtractingBars = 3,
  WritingFile = 4,
  Done = 5,
};

inline constexpr std::int32_t kProgressPhaseIdle = 0;
inline constexpr std::int32_t kProgressPhaseFailed = 6;

// Called synchronously on the thread that runs the exporter. At the session level `done` and
// `total` arrive as a percentage and 100.
using ExportProgressCallback = std::function<void(ExportPhase phase, std::int32_t done, std::int32_t total)>;

// One exporter behind a uniform signature: (source, output, ids, progress) -> result.
using ExportFunction = std::function<ExportSessionResult(
    const std::string& source, const std::string& output, const std::vector<std::int32_t>& ids,
    ExportProgressCallback progress)>;

// The export session's status snapshot.
struct ExportProgress {
  std::int32_t phase = kProgressPhaseIdle; // 0 idle; 1..4 running (an ExportPhase); 5 done; 6 failed
  ExportKind kind = ExportKind::None;      // of the last started export; None before the first and after a reset
  std::int32_t percent = 0;                // 0..100 while running, 100 when done, 0 otherwise
  std::uint64_t count = 0;                 // the exporter's count when done, 0 otherwise
  std::string outputPath;                  // the request's output when done, empty otherwise
  std::string error;                       // the failure message when failed, empty otherwise
};

} // namespace exports
