#pragma once
// The exporters behind the export session's one signature: each adapter relays its exporter's
// progress as session phases with a percentage (done of 100) and maps the exporter's result into
// an ExportSessionResult with a failure message.
//
// Phase maps (exporter phase -> ExportPhase); the exporters' own Done and Failed phases, and any
// other value, are dropped, since the session sets the finished state itself:
//   subset export  ReadingSource 0 -> ReadingSource, BuildingSubset 1 -> BuildingSubset,
//                  WritingFile 2 -> WritingFile
//   bar DXF        ReadingSource 0 -> ReadingSource, ExtractingBars 1 -> ExtractingBars,
//                  WritingFile 2 -> WritingFile
//   CAD to IFC     ReadingDxf 0 -> ReadingSource, BuildingIfc 1 -> BuildingSubset,
//                  WritingIfc 2 -> WritingFile

#include <cstdint>
#include <optional>

#include "export/session/export_types.h"

namespace exports {

// The session-level phase of an exporter phase value for each adapter's map; nothing when the
// report is dropped.
[[nodiscard]] std::optional<ExportPhase> mapSubsetExportPhase(std::int32_t phase);
[[nodiscard]] std::optional<ExportPhase> mapRebarDxfExportPhase(std::int32_t phase);
[[nodiscard]] std::optional<ExportPhase> mapMakeIfcExportPhase(std::int32_t phase);

// clamp(done, 0, total) * 100 / total in 64-bit integers, truncated; 0 when total <= 0.
[[nodiscard]] std::int32_t progressPercent(std::int64_t done, std::int64_t total);

class VisibleIfcExportAdapter {
public:
  // (source IFC, output IFC, product ids, progress): exportIfcSubset on the caller's thread. ok
  // and elementCount pass through; a failure reads "Visible IFC export failed: <source>", since
  // the subset export gives its reasons to the "[ifc] " log, except for an output folder that
  // takes no new file, which reads as the exporter's message ("Folder is not writable: <folder>").
  // Exceptions of the exporter pass to the caller.
  [[nodiscard]] static ExportFunction make();
};

class RebarDxfExportAdapter {
public:
  // (source IFC, output DXF, bar ids, progress): exportRebarDxf on the caller's thread. ok and
  // polylineCount pass through; a failure reads "DXF export failed: <source>". Exceptions of the
  // exporter pass to the caller.
  [[nodiscard]] static ExportFunction make();
};

class MakeIfcExportAdapter {
public:
  // (source DXF, output IFC, ids ignored, progress): convertCadDxfToIfc on the caller's thread.
  // ok and productsAuthored pass through; a failure carries the converter's own message, or
  // "CAD DXF to IFC failed: <source>" when it gave none. A success never carries a message.
  [[nodiscard]] static ExportFunction make();
};

} // namespace exports
