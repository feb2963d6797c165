/*
 * Turns selected bars of an IFC file into a DXF drawing on disk. exportRebarDxf wraps exportBars,
 * which runs input checks, extraction, detection of the authoring application, merging or dropping
 * of offsets, recentring, record building and storing in that order. Recentring has to precede the
 * records because buildRebarPolylineRecord copies the centreline. Ordinary failures return through
 * failed, while exhausted memory travels as an exception up to exportRebarDxf.
 */
#include "export/rebar/rebar_dxf_export.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "export/dxf/dxf_drawing.h"
#include "export/rebar/internal/authoring_detection.h"
#include "export/rebar/internal/rebar_xdata_items.h"
#include "ifclib/model/file.h"
#include "platform/replace_file.h"

namespace exports {
namespace {

// A path whose status cannot be read counts as missing; a directory exists.
bool pathExists(const std::string& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  return exists && !error;
}

// Whether writing `output` would replace the file at `source`.
bool sameFile(const std::string& source, const std::string& output) {
  std::error_code error;
  // Compares what the paths refer to on disk, so a link to the source counts as the source under
  // another name.
  if (std::filesystem::equivalent(source, output, error) && !error) return true;
  // Without such a match, as when the output does not exist yet, the resolved paths decide, so two
  // spellings of one path still come out equal. A path that cannot be resolved counts as a
  // different file.
  error.clear();
  const std::filesystem::path a = std::filesystem::weakly_canonical(source, error);
  if (error) return false;
  const std::filesystem::path b = std::filesystem::weakly_canonical(output, error);
  return !error && a == b;
}

// Calling an empty std::function throws, so this test is what lets callers pass no callback.
void report(const DxfExportProgressCallback& progress, DxfExportPhase phase, int done, int total) {
  if (progress) progress(phase, done, total);
}

RebarDxfResult failed(const DxfExportProgressCallback& progress) {
  report(progress, DxfExportPhase::Failed, 0, 0);
  return {false, 0};
}

} // namespace

std::vector<std::int32_t> listReinforcingBarIds(const std::string& path) {
  std::vector<std::int32_t> ids;
  if (!pathExists(path)) return ids;
  try {
    const std::unique_ptr<ifclib::File> file = ifclib::File::open(path);
    if (!file->good()) {
      // The caller can only say that no bar was found; the log says that the file was not read.
      const std::string& reason = file->error().message;
      base::logIfcWarning("listReinforcingBarIds: source not good: " + path + (reason.empty() ? "" : " (" + reason + ")"));
      return ids;
    }
    for (const ifclib::Entity& bar : file->findInstancesOfType("IfcReinforcingBar"))
      if (bar) ids.push_back(bar.id());
  } catch (const std::bad_alloc&) {
    // A file with bars would be taken for one without.
    throw base::MemoryExhausted("scanning the file for reinforcing bars");
  } catch (const std::exception& error) {
    // The scan may have stopped midway, and a partial list would pass for a complete one.
    ids.clear();
    base::logIfcWarning("listReinforcingBarIds: reading failed: " + path + " (" + error.what() + ")");
  }
  return ids;
}

// Each variable part is preceded by its count. A bar with two offsets gives the identity items
// GlobalId, 2, offset, offset; without offsets the count is left out too.
RebarPolylineRecord buildRebarPolylineRecord(const RebarCentreline& bar) {
  RebarPolylineRecord record;
  record.points = bar.centreline;

  RebarXDataGroup identity;
  identity.application = "Orvelt";
  identity.items.push_back(makeTextItem(bar.globalId));
  if (!bar.offsets.empty()) {
    identity.items.push_back(makeInt32Item(static_cast<std::int32_t>(bar.offsets.size())));
    for (const base::Point& offset : bar.offsets) identity.items.push_back(makePointItem(offset));
  }
  record.xdata.push_back(std::move(identity));

  for (const PropertySet& set : bar.propertySets) {
    std::vector<RebarXDataItem> items;
    // Counts properties, not items: growth of the list shows whether a property was typed. Three
    // properties of which one appends nothing give 2.
    std::int32_t typed = 0;
    for (const auto& [name, value] : set.items) {
      const std::size_t before = items.size();
      appendTypedPropertyItems(name, value, items);
      if (items.size() != before) ++typed;
    }
    if (typed == 0) continue;
    RebarXDataGroup group;
    group.application = set.name;
    group.items.push_back(makeInt32Item(typed));
    // The count must stand first but is known only after the loop, so the items are gathered apart
    // and moved in behind it.
    group.items.insert(group.items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    record.xdata.push_back(std::move(group));
  }

  RebarXDataGroup standard;
  standard.application = "StdProps";
  // Names and values alternate, and all four pairs are written for every bar, so a field left at
  // its default appears as empty text or 0.
  standard.items = {makeTextItem("NominalDiameter"), makeRealItem(bar.nominalDiameter),
                    makeTextItem("BarLength"),       makeRealItem(bar.barLength),
                    makeTextItem("Name"),            makeTextItem(bar.name),
                    makeTextItem("ObjectType"),      makeTextItem(bar.objectType)};
  record.xdata.push_back(std::move(standard));
  return record;
}

// The first bar supplies the identity, property sets, dimensions and drawn centreline; the others
// contribute points and start offsets, so their GlobalIds do not reach the record.
std::vector<RebarCentreline> mergeBarGroup(const std::vector<RebarCentreline>& bars) {
  if (bars.empty()) return {};
  RebarCentreline merged = bars.front();
  std::vector<base::Point> startPoints;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const RebarCentreline& bar = bars[i];
    if (bar.centreline.empty()) continue;
    startPoints.push_back(bar.centreline.front());
    merged.allPoints.insert(merged.allPoints.end(), bar.allPoints.begin(), bar.allPoints.end());
    merged.allPoints.insert(merged.allPoints.end(), bar.centreline.begin(), bar.centreline.end());
  }
  // The axis runs from the first to the last point of the first bar's centreline. With an axis
  // from (0,0,0) to (10,0,0), a bar starting at (2,0.2,0) gets the offset (0,0.2,0). New offsets
  // follow those the first bar already had.
  if (!startPoints.empty() && !merged.centreline.empty()) {
    const std::vector<base::Point> offsets =
        perpendicularOffsets(merged.centreline.front(), merged.centreline.back(), startPoints);
    merged.offsets.insert(merged.offsets.end(), offsets.begin(), offsets.end());
  }
  return {std::move(merged)};
}

// A first pass gathers indexes per name and a second walks the bars again, so the output order
// does not depend on the hash map. Names A, B, A give the groups A {0, 2} and B {1}; the result is
// the merged A, then B, and index 2 is passed over because its group starts at 0.
std::vector<RebarCentreline> mergeBarsByName(const std::vector<RebarCentreline>& bars) {
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < bars.size(); ++i) byName[bars[i].name].push_back(i);
  std::vector<RebarCentreline> out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::vector<std::size_t>& group = byName[bars[i].name];
    if (group.front() != i) continue; // emitted at the name's first bar
    if (group.size() == 1) {
      out.push_back(bars[i]);
      continue;
    }
    std::vector<RebarCentreline> members;
    members.reserve(group.size());
    for (const std::size_t index : group) members.push_back(bars[index]);
    for (RebarCentreline& merged : mergeBarGroup(members)) out.push_back(std::move(merged));
  }
  return out;
}

// Call this once per list: allPoints keeps its world coordinates, so a second call would find the
// same centre and shift the centrelines again.
void recentreBars(std::vector<RebarCentreline>& bars) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  base::Point low{inf, inf, inf};
  base::Point high{-inf, -inf, -inf};
  bool seen = false;
  for (const RebarCentreline& bar : bars) {
    for (const base::Point& p : bar.allPoints.empty() ? bar.centreline : bar.allPoints) {
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
      seen = true;
    }
  }
  if (!seen) return;
  // A box from (1000,2000,0) to (1010,2000,4) has the centre (1005,2000,2), which moves the point
  // (1000,2000,0) to (-5,0,-2). All bars share the one shift, so their relative positions hold.
  const base::Point c{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  // The comparison is negated so that a NaN distance, for which it is false, also leaves the bars
  // where they are.
  if (!(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) >= 1.0)) return;
  for (RebarCentreline& bar : bars)
    for (base::Point& p : bar.centreline) p = {p.x - c.x, p.y - c.y, p.z - c.z};
}

namespace {

// exportRebarDxf but for memory running out, which leaves as base::MemoryExhausted naming its
// stage.
RebarDxfResult exportBars(const std::string& source, const std::string& output, const std::vector<std::int32_t>& ids,
                          const DxfExportProgressCallback& progress) {
  using base::withMemoryStage;
  report(progress, DxfExportPhase::ReadingSource, 0, 0);
  if (ids.empty()) return failed(progress);
  if (!pathExists(source)) return failed(progress);
  // The drawing would replace the model it is read from.
  if (sameFile(source, output)) {
    base::logIfcWarning("exportRebarDxf: output is the source file: " + output);
    return failed(progress);
  }

  RebarExtraction extraction;
  report(progress, DxfExportPhase::ExtractingBars, 0, 0);
  try {
    extraction = withMemoryStage("extracting the bars", [&] { return RebarCentrelineExtract(source, ids); });
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is a std::exception, so this handler must come first to keep exhausted memory
    // from being logged as an extraction failure.
    throw;
  } catch (const std::exception& error) {
    // The result only says that the run failed; the log says why.
    base::logIfcWarning("exportRebarDxf: bar extraction failed: " + source + " (" + error.what() + ")");
    return failed(progress);
  }
  report(progress, DxfExportPhase::ExtractingBars, 1, 1);
  // The result counts only what was written, and the callers' failure text is fixed: each bar
  // left out is named on the log with the reason its record gives.
  for (const RebarCentreline& bar : extraction.bars) {
    if (!bar.valid)
      base::logIfcWarning("exportRebarDxf: bar #" + std::to_string(bar.expressId) + " left out: " + bar.error);
  }
  if (extraction.extracted == 0) return failed(progress);

  const AuthoringApplication application =
      withMemoryStage("reading the authoring application", [&] { return detectAuthoringApplication(source); });

  std::vector<RebarPolylineRecord> records = withMemoryStage("building the bar records", [&] {
    std::vector<RebarCentreline> bars;
    bars.reserve(static_cast<std::size_t>(extraction.extracted));
    for (RebarCentreline& bar : extraction.bars)
      if (bar.valid) bars.push_back(std::move(bar));

    switch (application) {
    case AuthoringApplication::Exporter:
      // Bars of one name become a single polyline, so the drawing can hold fewer polylines than
      // there were valid bars.
      bars = mergeBarsByName(bars);
      break;
    case AuthoringApplication::AutodeskRevit:
      break;
    case AuthoringApplication::Tekla:
    case AuthoringApplication::Archicad:
    case AuthoringApplication::Unknown:
      // With the offsets cleared, the identity group holds the GlobalId alone.
      for (RebarCentreline& bar : bars) bar.offsets.clear();
      break;
    }

    recentreBars(bars);

    std::vector<RebarPolylineRecord> built;
    built.reserve(bars.size());
    for (const RebarCentreline& bar : bars) built.push_back(buildRebarPolylineRecord(bar));
    // The records hold all that is written; with many bars, keeping the bars and a copy of the
    // records beside the text would need several times the drawing's size.
    std::vector<RebarCentreline>().swap(extraction.bars);
    return built;
  });
  // Taken now because the records are moved into the writer below.
  const std::size_t recordCount = records.size();

  report(progress, DxfExportPhase::WritingFile, 0, 0);
  std::string storeError;
  const bool stored = withMemoryStage("writing the drawing", [&] {
    // The whole text exists before the output is touched, so a failure while building it leaves an
    // earlier drawing in place.
    const std::string text = writeRebarDxf(std::move(records));
    return platform::writeFileViaTemporary(output, text, &storeError);
  });
  if (!stored) {
    base::logIfcWarning("exportRebarDxf: " + storeError);
    return failed(progress);
  }
  report(progress, DxfExportPhase::Done, 1, 1);
  return {true, recordCount};
}

} // namespace

RebarDxfResult exportRebarDxf(const std::string& source, const std::string& output,
                              const std::vector<std::int32_t>& ids, const DxfExportProgressCallback& progress) {
  try {
    return exportBars(source, output, ids, progress);
  } catch (const base::MemoryExhausted& error) {
    // Like every other failure of the run: the result says it failed, the log says why.
    base::logIfcWarning(std::string("exportRebarDxf: ") + error.what() + ": " + source);
    // exportBars lets exhausted memory through without reporting Failed, so the phase is reported
    // here.
    return failed(progress);
  }
}

} // namespace exports
