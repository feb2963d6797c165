// The visible-products export: the subset exporter behind its adapter (progress as session phases
// with a percentage, the result with the session's failure text) and run by the export session on
// its thread, on the hand-written building of tests/fixtures/export_subset.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/ifc_log.h"
#include "export/session/export_adapters.h"
#include "export/session/export_session.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/samples.h"

namespace {

using testsupport::readText;
using testsupport::withoutFileName;
using testsupport::writeText;

namespace fs = std::filesystem;
using exports::ExportFunction;
using exports::ExportKind;
using exports::ExportPhase;
using exports::ExportProgress;
using exports::ExportSession;
using exports::ExportSessionResult;
using Report = std::tuple<ExportPhase, std::int32_t, std::int32_t>;

fs::path building() { return testsupport::fixturesDir() / "export_subset" / "building.ifc"; }

// Collects the "[ifc] " lines of the exports, which may log from the export thread.
using LogCapture = ifctest::ConcurrentLogCapture;

ExportProgress awaitExport(ExportSession& session) {
  // A hang guard only: a loaded machine may take long to schedule the export thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const ExportProgress p = session.progress();
    if (p.phase == 5 || p.phase == 6) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "export did not finish";
  return session.progress();
}

TEST(VisibleIfcExportAdapter, RelaysTheSubsetPhasesAsPercentagesAndPassesTheProductCount) {
  LogCapture log;
  testsupport::TempDir dir;
  const fs::path output = dir / "subset.ifc";
  const ExportFunction exporter = exports::VisibleIfcExportAdapter::make();
  std::vector<Report> reports;
  const ExportSessionResult result =
      exporter(building().string(), output.string(), {37, 57, 67},
               [&](ExportPhase phase, std::int32_t done, std::int32_t total) { reports.emplace_back(phase, done, total); });
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(result.count, 3u); // wall, chair and slab; storeys, placements and relationships are not counted
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(readText(output).starts_with("ISO-10303-21;"));
  // The exporter's (0, 0) and (1, 1) become 0 and 100 of 100; its Done report is dropped.
  EXPECT_EQ(reports, (std::vector<Report>{{ExportPhase::ReadingSource, 0, 100},
                                          {ExportPhase::ReadingSource, 100, 100},
                                          {ExportPhase::BuildingSubset, 0, 100},
                                          {ExportPhase::BuildingSubset, 100, 100},
                                          {ExportPhase::WritingFile, 0, 100}}));

  // Without a callback the export runs the same.
  const fs::path quiet = dir / "quiet.ifc";
  const ExportSessionResult again = exporter(building().string(), quiet.string(), {37, 57, 67}, nullptr);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.count, 3u);
  EXPECT_EQ(withoutFileName(readText(quiet)), withoutFileName(readText(output)));
}

TEST(VisibleIfcExportAdapter, AFailureNamesTheSourceWhateverTheExporterLogged) {
  LogCapture log;
  testsupport::TempDir dir;
  const fs::path output = dir / "out.ifc";
  writeText(output, "previous output\n");
  std::vector<Report> reports;
  const ExportSessionResult result = exports::VisibleIfcExportAdapter::make()(
      building().string(), output.string(), {37, 999999},
      [&](ExportPhase phase, std::int32_t done, std::int32_t total) { reports.emplace_back(phase, done, total); });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(result.error, "Visible IFC export failed: " + building().string());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ifc] exportIfcSubset: product #999999 not found\n"}));
  // The exporter's Failed report is dropped.
  EXPECT_EQ(reports, (std::vector<Report>{{ExportPhase::ReadingSource, 0, 100},
                                          {ExportPhase::ReadingSource, 100, 100},
                                          {ExportPhase::BuildingSubset, 0, 100}}));
  EXPECT_EQ(readText(output), "previous output\n");
}

TEST(VisibleIfcExport, TheSessionWritesTheVisibleProductsOnItsThread) {
  LogCapture log;
  testsupport::TempDir dir;
  const fs::path output = dir / "visible.ifc";
  writeText(output, "previous output\n");
  ExportSession session;
  ASSERT_TRUE(session.start({ExportKind::VisibleIfc, building().string(), output.string(), {37, 57, 67}}));
  const ExportProgress p = awaitExport(session);
  EXPECT_EQ(p.phase, 5) << p.error;
  EXPECT_EQ(p.kind, ExportKind::VisibleIfc);
  EXPECT_EQ(p.percent, 100);
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(p.outputPath, output.string());
  EXPECT_TRUE(p.error.empty());

  // The session's file is the adapter's, which replaced the previous output whole.
  const fs::path direct = dir / "direct.ifc";
  ASSERT_TRUE(exports::VisibleIfcExportAdapter::make()(building().string(), direct.string(), {37, 57, 67}, nullptr).ok);
  EXPECT_EQ(withoutFileName(readText(output)), withoutFileName(readText(direct)));
}

TEST(VisibleIfcExport, AFailedSessionExportReportsItsMessageAndLeavesFilesAsTheyWere) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    bool outputIsSource;
  };
  const Case cases[] = {
      {"unknown product", {37, 999999}, false},
      {"no products", {}, false},
      {"output is the source", {37}, true},
  };
  ExportSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    testsupport::TempDir dir;
    const fs::path source = dir / "source.ifc";
    fs::copy_file(building(), source);
    const std::string sourceText = readText(source);
    const fs::path output = c.outputIsSource ? source : dir / "out.ifc";
    if (!c.outputIsSource) writeText(output, "previous output\n");

    ASSERT_TRUE(session.start({ExportKind::VisibleIfc, source.string(), output.string(), c.ids}));
    const ExportProgress p = awaitExport(session);
    EXPECT_EQ(p.phase, 6);
    EXPECT_EQ(p.kind, ExportKind::VisibleIfc);
    EXPECT_EQ(p.percent, 0);
    EXPECT_EQ(p.count, 0u);
    EXPECT_TRUE(p.outputPath.empty());
    EXPECT_EQ(p.error, "Visible IFC export failed: " + source.string());
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(readText(source), sourceText);
    if (!c.outputIsSource) {
      EXPECT_EQ(readText(output), "previous output\n");
    }
    // Nothing besides the files the test made is left behind.
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), c.outputIsSource ? 1u : 2u) << ::testing::PrintToString(left);
  }
}

} // namespace
