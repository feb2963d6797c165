#pragma once
// The reinforcing bars of an IFC file as a DXF R2000 drawing: one 3D polyline per bar record with
// the bar's identity ("Orvelt"), its property sets and its standard dimensions ("StdProps") as
// extended data. Bars of one name are merged for files of the application kind Exporter; per-bar
// offsets are kept for Exporter and Autodesk Revit files and dropped for the others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/dxf/rebar_dxf_records.h"
#include "export/rebar/rebar_centreline.h"

namespace exports {

enum class DxfExportPhase : std::int32_t {
  ReadingSource = 0,  // at the start of every run
  ExtractingBars = 1, // before and after the extraction
  WritingFile = 2,    // before the drawing is built and stored
  Done = 3,           // after the file was stored
  Failed = 4,         // on every failure that ends the run with a result
};

// Called synchronously on the thread that runs the export; may be empty.
using DxfExportProgressCallback = std::function<void(DxfExportPhase phase, int done, int total)>;

struct RebarDxfResult {
  bool ok = false;              // the file was written
  std::size_t polylineCount = 0; // bar records handed to the writer; 0 on failure
};

// The whole run: checks the inputs, extracts the bars, applies the authoring application's mode,
// moves the drawing near the origin, builds the records and stores the drawing through a
// temporary file, so the output either is the complete new drawing or stays as it was. Fails
// (reporting Failed first) for an empty id list, a missing source, an output that names the
// source file itself, an exception of the extraction, no bar extracted, memory that runs out at
// any stage and a failed store. The reasons go to the "[ifc] " error log: the same-file refusal,
// the exception's text and the store's error text on one line each, memory that ran out as
//   exportRebarDxf: memory ran out while <stage>: <source>
// (the stage one of "extracting the bars", "reading the authoring application", "building the
// bar records", "writing the drawing"), and every bar that the extraction could not read,
// whether the run then fails or succeeds, on a line of its own:
//   exportRebarDxf: bar #<express id> left out: <the record's error>
// Errors of the IFC library while the authoring application is read reach the caller.
//
// Runs on the caller's thread and calls `progress` there. Keeps nothing between runs.
[[nodiscard]] RebarDxfResult exportRebarDxf(const std::string& source, const std::string& output,
                                            const std::vector<std::int32_t>& ids,
                                            const DxfExportProgressCallback& progress);

// The express ids of every IfcReinforcingBar of the file in file order; empty for a missing or
// unreadable file and for one without bars; an unreadable file, and an error while reading it, is
// named on the "[ifc] " error log with its reason. Never throws an error of the IFC library;
// memory that runs out leaves as base::MemoryExhausted ("memory ran out while scanning the file
// for reinforcing bars"), since an empty list would say that the file has no bars.
[[nodiscard]] std::vector<std::int32_t> listReinforcingBarIds(const std::string& path);

// The polyline of one bar: its centreline, the "Orvelt" group (GlobalId, then the offsets when
// there are any), one group per property set that has typed items, and "StdProps".
[[nodiscard]] RebarPolylineRecord buildRebarPolylineRecord(const RebarCentreline& bar);

// One bar per distinct name (exact bytes; the empty name is a name), in order of first
// occurrence; a name with several bars becomes mergeBarGroup of them.
[[nodiscard]] std::vector<RebarCentreline> mergeBarsByName(const std::vector<RebarCentreline>& bars);
// The first bar, extended by the others' points (in allPoints) and by their start points'
// offsets from its axis (in offsets). Returns a list of one bar; empty for an empty group.
[[nodiscard]] std::vector<RebarCentreline> mergeBarGroup(const std::vector<RebarCentreline>& bars);

// Subtracts the centre of the bounding box of every bar's points (allPoints, else centreline)
// from every centreline point, when that centre lies 1 or more from the origin. Offsets and
// allPoints stay.
void recentreBars(std::vector<RebarCentreline>& bars);

} // namespace exports
