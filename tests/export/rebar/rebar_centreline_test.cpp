/*
 * Checks the way from an IFC file and a list of express ids to one RebarCentreline record per id,
 * each holding either a valid centreline or the reason for its failure. The first tests read a
 * small fixture and compare points, identity, dimensions and property sets, followed by a missing
 * file and a set of sample models. The last tests call the geometry and number helpers directly,
 * without a file. Point lists are compared through expectPoints in all of them.
 */
#include "export/rebar/rebar_centreline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ifc_log.h"
#include "export/rebar/rebar_dxf_export.h"
#include "support/samples.h"

namespace {

using base::Point;
using exports::RebarCentreline;
using exports::RebarCentrelineExtract;
using exports::RebarExtraction;

std::string fixture() { return (testsupport::fixturesDir() / "export" / "rebar_cases.ifc").string(); }

// The size check comes first because the loop indexes both lists. A fatal failure here leaves only
// this helper; the calling test goes on. The 1e-9 tolerance is fine enough to tell apart the two
// points of bar 170 that lie 1e-6 from each other.
void expectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9);
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9);
    EXPECT_NEAR(actual[i].z, expected[i].z, 1e-9);
  }
}

struct BarCase {
  std::int32_t id;
  std::string error; // empty for a valid bar
  // Compared for failing bars too: 150 has no resolvable placement, yet its record still carries
  // two points.
  std::vector<Point> centreline;
};

TEST(RebarCentrelineExtract, EachBarOfTheFixtureGivesItsCentrelineOrItsReason) {
  const std::vector<BarCase> cases = {
      // The second segment runs against the curve's sense: it is walked from its end, so the
      // centreline goes straight up once; placed by a chain of two placements.
      {100, "", {{1100, 200, 300}, {1100, 200, 800}, {1100, 200, 1300}}},
      {110, "", {{0, 0, 0}, {0, 0, 100}}},
      {120, "failed to read SweptDiskSolid directrix", {}},
      {130, "no IfcSweptDiskSolid representation found", {}},
      {140, "not an IfcReinforcingBar (type: IfcBeam)", {}},
      {150, "failed to resolve object placement", {{0, 0, 0}, {0, 0, 100}}},
      {160, "failed to read SweptDiskSolid directrix", {}},
      // A joint 1e-6 apart is no joint: both points stay.
      {170, "", {{1130, 200, 400}, {1130, 200, 900}, {1130, 200, 900.000001}, {1130, 200, 1400}}},
      {999, "express id not found", {}},
      {1, "not an IfcReinforcingBar (type: IfcCartesianPoint)", {}},
  };
  // One call covers all the cases, so a failing id must not stop those behind it: 120 to 160 fail
  // and 170 still gives its four points. Taking the ids from the table in order lets record i be
  // checked against case i.
  std::vector<std::int32_t> ids;
  for (const BarCase& c : cases) ids.push_back(c.id);
  const RebarExtraction extraction = RebarCentrelineExtract(fixture(), ids);
  ASSERT_EQ(extraction.bars.size(), cases.size());
  // Only 100, 110 and 170 count as extracted. Bar 150 counts as failed although it has points, and
  // so do the unknown id 999 and the two ids that are not bars.
  EXPECT_EQ(extraction.extracted, 3u);
  EXPECT_EQ(extraction.failed, 7u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const RebarCentreline& bar = extraction.bars[i];
    EXPECT_EQ(bar.expressId, cases[i].id);
    EXPECT_EQ(bar.valid, cases[i].error.empty());
    EXPECT_EQ(bar.error, cases[i].error);
    expectPoints(bar.centreline, cases[i].centreline);
  }
}

TEST(RebarCentrelineExtract, ReadsIdentityDimensionsAndPropertySets) {
  const RebarExtraction extraction = RebarCentrelineExtract(fixture(), {100, 110});
  ASSERT_EQ(extraction.bars.size(), 2u);
  const RebarCentreline& a = extraction.bars[0];
  EXPECT_EQ(a.globalId, "0A1x2y3z4w5v6u7t8s9r0q");
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.objectType, "bent");
  EXPECT_EQ(a.nominalDiameterText, "12");
  EXPECT_EQ(a.nominalDiameter, 12.0);
  // The number alone cannot tell a missing length from a length of zero; the empty text can.
  EXPECT_EQ(a.barLengthText, "");
  EXPECT_EQ(a.barLength, 0.0);
  ASSERT_EQ(a.propertySets.size(), 2u);
  EXPECT_EQ(a.propertySets[0].name, "Pset_ReinforcingBarCommon");
  // Property reals are written with 17 significant digits, so 0.1 becomes 0.10000000000000001,
  // unlike the trimmed diameter text "12". The items are compared in order.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Spacing", "0.10000000000000001"}, {"Count", "5"}, {"Grade", "B500B"}};
  EXPECT_EQ(a.propertySets[0].items, items);
  // A set without named single values is still listed.
  EXPECT_EQ(a.propertySets[1].name, "Pset_Empty");
  EXPECT_TRUE(a.propertySets[1].items.empty());
  // Offsets describe the disks after the first, so a bar without further disks has none and its
  // allPoints equal its centreline.
  EXPECT_TRUE(a.offsets.empty());
  expectPoints(a.allPoints, a.centreline);

  // Three disks: two offsets from the first disk's axis, and every disk's points.
  const RebarCentreline& b = extraction.bars[1];
  EXPECT_EQ(b.nominalDiameterText, "8.5");
  EXPECT_EQ(b.barLengthText, "2500");
  // The part along the axis is removed: the third disk starts at (0, -5, 50), the axis runs along
  // z from the origin, so 50 drops out and (0, -5, 0) remains. The allPoints list below keeps the
  // 50.
  expectPoints(b.offsets, {{10, 0, 0}, {0, -5, 0}});
  expectPoints(b.allPoints, {{0, 0, 0}, {0, 0, 100}, {10, 0, 0}, {10, 0, 100}, {0, -5, 50}, {0, -5, 150}});
}

TEST(RebarCentrelineExtract, RepeatedIdsGiveRepeatedRecords) {
  const RebarExtraction extraction = RebarCentrelineExtract(fixture(), {110, 110});
  ASSERT_EQ(extraction.bars.size(), 2u);
  // The counters count records, not distinct ids.
  EXPECT_EQ(extraction.extracted, 2u);
  expectPoints(extraction.bars[1].allPoints, extraction.bars[0].allPoints);
}

TEST(RebarCentrelineExtract, AnUnreadableSourceLogsTheFailureWithItsReasonAndGivesNothing) {
  // Declared before the sink, whose callback appends to it, so that it outlives the sink.
  std::vector<std::string> lines;
  base::ScopedIfcLogSink sink([&](base::IfcLogLevel, const std::string& line) { lines.push_back(line); });
  testsupport::TempDir dir;
  const std::string missing = (dir / "missing.ifc").string();
  const RebarExtraction extraction = RebarCentrelineExtract(missing, {1, 2});
  EXPECT_TRUE(extraction.bars.empty());
  EXPECT_EQ(extraction.extracted, 0u);
  // The requested ids are not counted as failed when the file itself cannot be opened. A caller
  // sees this from the empty bars and the log, not from the counters.
  EXPECT_EQ(extraction.failed, 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{"[ifc] RebarCentrelineExtract: source not good: " + missing + "\n",
                                             "[ifc] cannot open " + missing + ": No such file or directory\n"}));
}

TEST(RebarCentrelineExtract, RebarSamplesGiveCentrelinesOnlyForDirectSweptDisks) {
  STELVANE_REQUIRE_SAMPLES();
  const char* const mapped = "no IfcSweptDiskSolid representation found";
  struct Case {
    const char* file;
    std::uint64_t extracted;
    std::uint64_t failed; // all for the one reason `mapped`: their swept disks sit in mapped items
    std::size_t firstCentrelinePoints;
  };
  const Case cases[] = {
      {"ifc2x3-allplan2014-rebar-walls.ifc", 0, 13, 0},
      {"ifc2x3-revit2016-structure-rebar.ifc", 1, 0, 14},
      {"ifc2x3-revit2019-rebar.ifc", 1, 0, 8},
      {"ifc2x3-tekla20-rebar.ifc", 0, 63, 0},
      {"ifc2x3-tekla2017-rebar.ifc", 0, 1, 0},
      {"ifc2x3-tekla21-rebar-mapped.ifc", 0, 1, 0},
      // Two polylines around an arc segment that is not a polyline: the arc is left out.
      {"ifc4-revit2018-rebar.ifc", 1, 0, 4},
      {"ifc4x3-bsi-reinforcing-assembly.ifc", 0, 34, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (testsupport::samplesDir() / c.file).string();
    // The ids are listed from the same file, so the counts in the table cover all the bars that
    // listing finds.
    const RebarExtraction extraction = RebarCentrelineExtract(path, exports::listReinforcingBarIds(path));
    EXPECT_EQ(extraction.extracted, c.extracted);
    EXPECT_EQ(extraction.failed, c.failed);
    for (const RebarCentreline& bar : extraction.bars) {
      if (!bar.valid) {
        EXPECT_EQ(bar.error, mapped) << bar.expressId;
      }
      // Required of failing bars too: the identity must be filled even when no centreline is
      // found.
      EXPECT_FALSE(bar.globalId.empty());
    }
    // Rows with nothing extracted have no centreline to measure. In the other rows the single bar
    // is the extracted one, so front() is the right record.
    if (c.extracted > 0) {
      EXPECT_EQ(extraction.bars.front().centreline.size(), c.firstCentrelinePoints);
    }
  }
}

TEST(RebarGeometry, JoinsSegmentsSharingTheirJointPointOnce) {
  using exports::joinPolylineSegments;
  // Five input points give three: the second segment starts 5e-10 from the end of the first and
  // shares its joint, the empty segment adds nothing, and the last single point repeats (2, 0, 0).
  expectPoints(joinPolylineSegments({{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 5e-10}, {2, 0, 0}}, {}, {{2, 0, 0}}}),
               {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // A gap of 2e-9 is already too wide for a shared joint, so both points stay.
  expectPoints(joinPolylineSegments({{{0, 0, 0}, {1, 0, 0}}, {{1, 2e-9, 0}, {2, 0, 0}}}),
               {{0, 0, 0}, {1, 0, 0}, {1, 2e-9, 0}, {2, 0, 0}});
}

TEST(RebarGeometry, OffsetsArePerpendicularToTheAxis) {
  using exports::perpendicularOffsets;
  // The axis counts as an endless line: (3, 4, 7) loses its 7 along z, and (0, 0, -2), which lies
  // before the start point, still gives a zero offset.
  expectPoints(perpendicularOffsets({0, 0, 0}, {0, 0, 10}, {{3, 4, 7}, {0, 0, -2}}), {{3, 4, 0}, {0, 0, 0}});
  // A closed loop has no axis: the plain differences.
  expectPoints(perpendicularOffsets({1, 1, 1}, {1, 1, 1}, {{3, 4, 7}}), {{2, 3, 6}});
}

TEST(RebarGeometry, TrimmedRealTexts) {
  using exports::formatTrimmedReal;
  // Trailing zeros and a bare decimal point are dropped, and no exponent is used even for 1e20.
  // The decimals are limited: 0.0001 survives, while 0.0000001 comes out as "0".
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12.5"}, {16.0, "16"}, {0.0001, "0.0001"}, {-3.25, "-3.25"}, {0.0000001, "0"}, {1e20, "100000000000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(formatTrimmedReal(value), text) << value;
}

} // namespace
