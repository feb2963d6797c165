#include "base/ifc_log.h"
#include "export/rebar/rebar_dxf_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "export/rebar/internal/authoring_detection.h"
#include "ifclib/model/warnings.h"
#include "support/log_capture.h"
#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::readText;

using exports::DxfExportPhase;
using base::Point;
using exports::RebarCentreline;
using exports::RebarPolylineRecord;
using exports::RebarXDataGroup;
using exports::RebarXDataItemKind;

std::string rebarCasesFixture() { return (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string(); }

RebarCentreline bar(std::string name, std::vector<Point> centreline, std::vector<Point> offsets = {}) {
  RebarCentreline b;
  b.valid = true;
  b.name = std::move(name);
  b.globalId = "g-" + b.name;
  b.centreline = centreline;
  b.allPoints = std::move(centreline);
  b.offsets = std::move(offsets);
  return b;
}

// One item as text: "S:text", "I:12", "R:2.5", "P:x,y,z".
std::string itemText(const exports::RebarXDataItem& item) {
  switch (item.kind) {
  case RebarXDataItemKind::String: return "S:" + item.text;
  case RebarXDataItemKind::Int16: return "H:" + std::to_string(item.integer);
  case RebarXDataItemKind::Int32: return "I:" + std::to_string(item.integer);
  case RebarXDataItemKind::Real: {
    std::ostringstream s;
    s << "R:" << item.real;
    return s.str();
  }
  case RebarXDataItemKind::Point: {
    std::ostringstream s;
    s << "P:" << item.point.x << "," << item.point.y << "," << item.point.z;
    return s.str();
  }
  }
  return "?";
}

std::vector<std::pair<std::string, std::vector<std::string>>> groupsOf(const RebarPolylineRecord& record) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const RebarXDataGroup& group : record.xdata) {
    std::vector<std::string> items;
    for (const auto& item : group.items) items.push_back(itemText(item));
    groups.emplace_back(group.application, items);
  }
  return groups;
}

TEST(RebarDxfRecords, GroupsOfOneBar) {
  RebarCentreline b = bar("Bar 1", {{0, 0, 0}, {0, 0, 1}}, {{10, 0, 0}});
  b.nominalDiameter = 12;
  b.barLength = 2500.5;
  b.objectType = "bent";
  b.propertySets = {
      {"Pset_Typed",
       {{"Count", "12"}, {"Size", "2.50"}, {"Grade", "B500B"}, {"Note", "null"}, {"", "x"}, {"Empty", ""}}},
      {"Pset_Nothing", {{"Note", "null"}, {"Empty", ""}}},
      {"Pset_Numbers", {{"Spaced", " 42\t"}, {"Mixed", "42abc"}, {"Big", "2147483648"}, {"Least", "-2147483648"},
                        {"Hex", "0x1A"}, {"Inf", "inf"}}},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Orvelt", {"S:g-Bar 1", "I:1", "P:10,0,0"}},
      {"Pset_Typed", {"I:3", "S:Count", "I:12", "S:Size", "R:2.5", "S:Grade", "S:B500B"}},
      {"Pset_Numbers",
       {"I:6", "S:Spaced", "I:42", "S:Mixed", "S:42abc", "S:Big", "R:2.14748e+09", "S:Least", "I:-2147483648",
        "S:Hex", "R:26", "S:Inf", "S:inf"}},
      {"StdProps",
       {"S:NominalDiameter", "R:12", "S:BarLength", "R:2500.5", "S:Name", "S:Bar 1", "S:ObjectType", "S:bent"}},
  };
  const RebarPolylineRecord record = exports::buildRebarPolylineRecord(b);
  EXPECT_EQ(groupsOf(record), expected);
  ASSERT_EQ(record.points.size(), 2u);

  // Without offsets the identity group holds the GlobalId alone; the standard group is always there.
  RebarCentreline plain = bar("", {{1, 2, 3}});
  plain.globalId.clear();
  const std::vector<std::pair<std::string, std::vector<std::string>>> plainGroups = {
      {"Orvelt", {"S:"}},
      {"StdProps", {"S:NominalDiameter", "R:0", "S:BarLength", "R:0", "S:Name", "S:", "S:ObjectType", "S:"}},
  };
  EXPECT_EQ(groupsOf(exports::buildRebarPolylineRecord(plain)), plainGroups);
}

TEST(RebarDxfRecords, BarsOfOneNameMergeIntoTheFirst) {
  const std::vector<RebarCentreline> bars = {
      bar("A", {{0, 0, 0}, {0, 0, 100}}, {{1, 1, 1}}),
      bar("B", {{50, 0, 0}, {50, 0, 10}}),
      bar("A", {{7, 0, 30}, {7, 0, 60}}),
      bar("A", {}),
      bar("", {{0, 3, 0}}),
  };
  const std::vector<RebarCentreline> merged = exports::mergeBarsByName(bars);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].globalId, "g-A");
  EXPECT_EQ(merged[1].globalId, "g-B");
  EXPECT_EQ(merged[2].globalId, "g-");
  EXPECT_EQ(merged[0].centreline.size(), 2u);
  // Its own offset, then the offset of the second A's start from the first A's axis.
  ASSERT_EQ(merged[0].offsets.size(), 2u);
  EXPECT_DOUBLE_EQ(merged[0].offsets[1].x, 7);
  EXPECT_DOUBLE_EQ(merged[0].offsets[1].z, 0);
  // Its points, then the second A's points and centreline; the empty A adds nothing.
  EXPECT_EQ(merged[0].allPoints.size(), 6u);
  EXPECT_TRUE(merged[1].offsets.empty());
}

TEST(RebarDxfRecords, RecentringMovesOnlyCentrelinesAndOnlyFarFromTheOrigin) {
  std::vector<RebarCentreline> far = {bar("a", {{900, 0, 0}}), bar("b", {{1100, 0, 0}})};
  far[1].allPoints = {{1100, 0, 0}, {1100, 10, 0}};
  exports::recentreBars(far);
  EXPECT_DOUBLE_EQ(far[0].centreline[0].x, -100);
  EXPECT_DOUBLE_EQ(far[0].centreline[0].y, -5);
  EXPECT_DOUBLE_EQ(far[1].centreline[0].x, 100);
  EXPECT_DOUBLE_EQ(far[1].allPoints[1].x, 1100);

  std::vector<RebarCentreline> near = {bar("a", {{0, 0, 0}, {1, 1, 0}})};
  exports::recentreBars(near);
  EXPECT_DOUBLE_EQ(near[0].centreline[1].x, 1);
}

struct ExportRun {
  exports::RebarDxfResult result;
  std::vector<std::pair<DxfExportPhase, std::pair<int, int>>> reports;
};

ExportRun run(const std::string& source, const std::string& output, const std::vector<std::int32_t>& ids) {
  ExportRun r;
  r.result = exports::exportRebarDxf(source, output, ids, [&](DxfExportPhase phase, int done, int total) {
    r.reports.push_back({phase, {done, total}});
  });
  return r;
}

using Reports = std::vector<std::pair<DxfExportPhase, std::pair<int, int>>>;

TEST(RebarDxfExport, FailuresReportFailedAndLeaveTheOutputAsItWas) {
  testsupport::TempDir dir;
  const std::filesystem::path output = dir / "out.dxf";
  { std::ofstream(output) << "previous"; }
  const Reports early = {{DxfExportPhase::ReadingSource, {0, 0}}, {DxfExportPhase::Failed, {0, 0}}};
  const Reports afterExtraction = {{DxfExportPhase::ReadingSource, {0, 0}},
                                   {DxfExportPhase::ExtractingBars, {0, 0}},
                                   {DxfExportPhase::ExtractingBars, {1, 1}},
                                   {DxfExportPhase::Failed, {0, 0}}};
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::int32_t> ids;
    Reports reports;
  };
  const Case cases[] = {
      {"no ids", rebarCasesFixture(), {}, early},
      {"missing source", (dir / "missing.ifc").string(), {100}, early},
      {"a directory", dir.path().string(), {100}, afterExtraction},
      {"no bar extracted", rebarCasesFixture(), {120, 130, 140}, afterExtraction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExportRun r = run(c.source, output.string(), c.ids);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.polylineCount, 0u);
    EXPECT_EQ(r.reports, c.reports);
    EXPECT_EQ(readText(output), "previous");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dxf.tmp"));
  }

  // An output that names the source file would replace the model with the drawing.
  const std::filesystem::path model = dir / "model.ifc";
  std::filesystem::copy_file(rebarCasesFixture(), model);
  const std::string modelText = readText(model);
  for (const std::filesystem::path& same : {model, dir / "." / "model.ifc"}) {
    SCOPED_TRACE(same);
    const ExportRun r = run(model.string(), same.string(), {100});
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.reports, early);
    EXPECT_EQ(readText(model), modelText);
  }

  // A store that cannot happen (the output's folder is missing) fails after the writing phase.
  const ExportRun unwritable = run(rebarCasesFixture(), (dir / "no-such-folder" / "out.dxf").string(), {100});
  EXPECT_FALSE(unwritable.result.ok);
  ASSERT_GE(unwritable.reports.size(), 2u);
  EXPECT_EQ(unwritable.reports[unwritable.reports.size() - 2].first, DxfExportPhase::WritingFile);
  EXPECT_EQ(unwritable.reports.back().first, DxfExportPhase::Failed);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(RebarDxfExport, SuccessReplacesTheOutputWholeAndCountsTheRecords) {
  testsupport::TempDir dir;
  const std::filesystem::path output = dir / "out.dxf";
  { std::ofstream(output) << "previous"; }
  const ExportRun r = run(rebarCasesFixture(), output.string(), {100, 120, 110, 170});
  EXPECT_TRUE(r.result.ok);
  EXPECT_EQ(r.result.polylineCount, 3u);
  const Reports expected = {{DxfExportPhase::ReadingSource, {0, 0}}, {DxfExportPhase::ExtractingBars, {0, 0}},
                            {DxfExportPhase::ExtractingBars, {1, 1}}, {DxfExportPhase::WritingFile, {0, 0}},
                            {DxfExportPhase::Done, {1, 1}}};
  EXPECT_EQ(r.reports, expected);
  const std::string text = readText(output);
  EXPECT_EQ(text.rfind("0\nSECTION\n", 0), 0u);
  EXPECT_TRUE(text.ends_with("\n0\nEOF\n"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.dxf.tmp"));
}

// The lines of the bars left out, in the order the log got them.
std::vector<std::string> barLines(const ifctest::IfcLineCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& w : log.warnings())
    if (w.rfind("exportRebarDxf: bar #", 0) == 0) lines.push_back(w);
  return lines;
}

// Regression: a bar that could not be read was dropped without a word, so a run whose bars all
// failed ended in a bare "failed". Each record left out now gives one line with its own reason,
// whether the run fails or succeeds.
TEST(RebarDxfExport, EveryBarLeftOutIsNamedWithItsReason) {
  testsupport::TempDir dir;
  const std::string output = (dir / "out.dxf").string();
  const std::string directrix = "failed to read SweptDiskSolid directrix";
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    bool ok;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"every bar fails",
       {120, 130, 140, 999, 150},
       false,
       {"exportRebarDxf: bar #120 left out: " + directrix,
        "exportRebarDxf: bar #130 left out: no IfcSweptDiskSolid representation found",
        "exportRebarDxf: bar #140 left out: not an IfcReinforcingBar (type: IfcBeam)",
        "exportRebarDxf: bar #999 left out: express id not found",
        "exportRebarDxf: bar #150 left out: failed to resolve object placement"}},
      {"some bars fail",
       {100, 120, 110, 160, 170},
       true,
       {"exportRebarDxf: bar #120 left out: " + directrix, "exportRebarDxf: bar #160 left out: " + directrix}},
      {"a repeated id is a record of its own", {120, 100, 120}, true,
       {"exportRebarDxf: bar #120 left out: " + directrix, "exportRebarDxf: bar #120 left out: " + directrix}},
      {"no bar fails", {100, 110}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ifctest::IfcLineCapture log;
    const ExportRun r = run(rebarCasesFixture(), output, c.ids);
    EXPECT_EQ(r.result.ok, c.ok);
    EXPECT_EQ(barLines(log), c.lines);
    // Nothing else is said about a run that fails only for its bars.
    EXPECT_EQ(log.warnings().size(), c.lines.size());
  }
}

// The run's own failures after the inputs are checked say why, too.
TEST(RebarDxfExport, ARefusedOrFailedStoreIsNamedOnTheLog) {
  testsupport::TempDir dir;
  const std::filesystem::path model = dir / "model.ifc";
  std::filesystem::copy_file(rebarCasesFixture(), model);
  {
    ifctest::IfcLineCapture log;
    EXPECT_FALSE(run(model.string(), model.string(), {100}).result.ok);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"exportRebarDxf: output is the source file: " + model.string()});
  }
  ifctest::IfcLineCapture log;
  const std::string unwritable = (dir / "no-such-folder" / "out.dxf").string();
  EXPECT_FALSE(run(model.string(), unwritable, {100}).result.ok);
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0].rfind("exportRebarDxf: Cannot create temporary file ", 0), 0u) << log.warnings()[0];
}

TEST(RebarBarIds, EveryReinforcingBarOfTheFileInFileOrder) {
  testsupport::TempDir dir;
  EXPECT_EQ(exports::listReinforcingBarIds(rebarCasesFixture()), (std::vector<std::int32_t>{100, 110, 120, 130, 150, 160, 170}));
  EXPECT_TRUE(exports::listReinforcingBarIds((dir / "missing.ifc").string()).empty());
  { std::ofstream(dir / "broken.ifc") << "ISO-10303-21;\nHEADER;\n"; }
  // An unreadable file gives no bars, as one without bars does, but is named on the log: the
  // headless run can only say that it found no bars.
  for (const std::string& unreadable : {(dir / "broken.ifc").string(), dir.path().string()}) {
    SCOPED_TRACE(unreadable);
    ifctest::IfcLineCapture log;
    EXPECT_TRUE(exports::listReinforcingBarIds(unreadable).empty());
    const std::vector<std::string> warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().rfind("listReinforcingBarIds: source not good: " + unreadable, 0), 0u) << warnings.front();
  }
  ifctest::IfcLineCapture log;
  EXPECT_FALSE(exports::listReinforcingBarIds(rebarCasesFixture()).empty());
  EXPECT_TRUE(log.warnings().empty());
}

// Opening a file throws only when memory runs out. A log sink that throws at the reader's warning
// stands in for that: a record of an entity the schema lacks makes the open warn, so the open
// throws the sink's error (std::bad_alloc itself, or any other error). The sink keeps every other
// warning.
class ThrowingOpen {
public:
  explicit ThrowingOpen(const testsupport::TempDir& dir, bool badAlloc = false)
      : path_((dir / "warns.ifc").string()),
        sink_([this, badAlloc](base::IfcLogLevel level, const std::string& line) {
          if (line.find("IFCNOSUCHENTITY") != std::string::npos) {
            if (badAlloc) throw std::bad_alloc();
            throw std::runtime_error("out of memory");
          }
          if (level == base::IfcLogLevel::Warning) warnings_.push_back(line.substr(6, line.size() - 7));
        }) {
    std::ofstream(path_) << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                            "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                            "#1=IFCNOSUCHENTITY();\nENDSEC;\nEND-ISO-10303-21;\n";
  }
  ThrowingOpen(const ThrowingOpen&) = delete;
  ThrowingOpen& operator=(const ThrowingOpen&) = delete;
  const std::string& path() const { return path_; }
  // The warnings logged since the last call.
  std::vector<std::string> takeWarnings() { return std::exchange(warnings_, {}); }

private:
  std::string path_;
  std::vector<std::string> warnings_;
  base::ScopedIfcLogSink sink_;
};

// Regression: an error while the file was read gave an empty bar list, and a failed export,
// without a word of why.
TEST(RebarReadingErrors, ReachTheLogWithTheirReason) {
  testsupport::TempDir dir;
  ThrowingOpen open(dir);
  EXPECT_TRUE(exports::listReinforcingBarIds(open.path()).empty());
  EXPECT_EQ(open.takeWarnings(),
            std::vector<std::string>{"listReinforcingBarIds: reading failed: " + open.path() + " (out of memory)"});
  const ExportRun r = run(open.path(), (dir / "out.dxf").string(), {1});
  EXPECT_FALSE(r.result.ok);
  EXPECT_EQ(r.reports.back().first, DxfExportPhase::Failed);
  EXPECT_EQ(open.takeWarnings(),
            std::vector<std::string>{"exportRebarDxf: bar extraction failed: " + open.path() + " (out of memory)"});
}

// Regression: memory that ran out while the bars were listed gave an empty list, and the headless
// run said that the file had no bars. Listing lets it leave, naming the stage; the export fails
// with the memory and the stage on the log.
TEST(RebarReadingErrors, MemoryThatRunsOutIsNamedAndNeverTakenForNoBars) {
  testsupport::TempDir dir;
  ThrowingOpen open(dir, true);
  std::string what = "<nothing thrown>";
  try {
    (void)exports::listReinforcingBarIds(open.path());
  } catch (const std::bad_alloc& error) {
    what = error.what();
  }
  EXPECT_EQ(what, "memory ran out while scanning the file for reinforcing bars");
  EXPECT_TRUE(open.takeWarnings().empty());
  const ExportRun r = run(open.path(), (dir / "out.dxf").string(), {1});
  EXPECT_FALSE(r.result.ok);
  EXPECT_EQ(r.reports.back().first, DxfExportPhase::Failed);
  EXPECT_EQ(open.takeWarnings(), std::vector<std::string>{"exportRebarDxf: memory ran out while extracting the bars: " +
                                                          open.path()});
  EXPECT_FALSE(std::filesystem::exists(dir / "out.dxf"));
}

// Regression: a source shortened by another program while the bars were read killed the export
// with SIGBUS. A second thread shortens it as soon as the reader maps it: the scan and the export
// live on, and where the reader had not read the whole file first, the log says it changed.
TEST(RebarReadingErrors, ASourceShortenedWhileItIsReadIsNamedAsChanged) {
  testsupport::TempDir dir;
  const std::filesystem::path path = dir / "shortened.ifc";
  const std::string text = testsupport::largePointModel(24);
  const std::string changed = "file changed while it was read: " + path.string();
  for (const bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "export");
    testsupport::writeText(path, text);
    ifctest::IfcLineCapture log;
    {
      const testsupport::ShortenWhenMapped shorten(path, text.size() / 2);
      if (scan)
        EXPECT_TRUE(exports::listReinforcingBarIds(path.string()).empty());
      else
        EXPECT_FALSE(run(path.string(), (dir / "out.dxf").string(), {1}).result.ok);
    }
    for (const std::string& warning : log.warnings()) {
      if (warning.find("file changed") == std::string::npos) continue;
      EXPECT_NE(warning.find(changed), std::string::npos) << warning;
    }
  }
}

TEST(AuthoringDetection, EachRebarSampleFromItsOwnTexts) {
  STELVANE_REQUIRE_SAMPLES();
  using exports::AuthoringApplication;
  const std::pair<const char*, AuthoringApplication> cases[] = {
      // "Allplan 2014.0" names no known tool.
      {"ifc2x3-allplan2014-rebar-walls.ifc", AuthoringApplication::Unknown},
      // The application names Revit before the header names the exporter.
      {"ifc2x3-revit2016-structure-rebar.ifc", AuthoringApplication::AutodeskRevit},
      {"ifc2x3-revit2019-rebar.ifc", AuthoringApplication::AutodeskRevit},
      {"ifc4-revit2018-rebar.ifc", AuthoringApplication::AutodeskRevit},
      // The first IfcApplication is anonymised; the header names Tekla.
      {"ifc2x3-tekla20-rebar.ifc", AuthoringApplication::Tekla},
      {"ifc2x3-tekla2017-rebar.ifc", AuthoringApplication::Tekla},
      {"ifc2x3-tekla21-rebar-mapped.ifc", AuthoringApplication::Tekla},
      {"ifc4x3-bsi-reinforcing-assembly.ifc", AuthoringApplication::Unknown},
      {"ifc2x3-archicad17-wall.ifc", AuthoringApplication::Archicad},
  };
  for (const auto& [name, application] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exports::detectAuthoringApplication((testsupport::samplesDir() / name).string()), application);
  }
}

TEST(AuthoringDetection, PathsThatAreNoReadableFileAreUnknown) {
  testsupport::TempDir dir;
  { std::ofstream(dir / "tekla.ifc") << "Tekla Structures, but no STEP file\n"; }
  for (const std::filesystem::path& path : {dir / "missing.ifc", dir.path(), dir / "tekla.ifc"})
    EXPECT_EQ(exports::detectAuthoringApplication(path.string()), exports::AuthoringApplication::Unknown) << path;
}

} // namespace
