// The bounds dump's per-product bounds file (tools/ifc_bounds_dump.cpp) for a fixture whose boxes
// are known from its dimensions, and the geometry benchmark's count and list of partial products.
//
// These run the dump and the bench as subprocesses on purpose: what they pin is their own output
// (the TSV that the comparison with an independent reader consumes, and the bench's count
// fields), which only their main() writes. The conversion itself is tested on the iterator
// directly; here nothing is timed, and the fixture is small enough to cost well under a second.
// The last test runs that comparison (tests/tools/compare_bounds.py, with the web-ifc package) on
// a few samples and pins the counts of disagreements whose reasons are known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/samples.h"
#include "support/web_ifc.h"

namespace {

std::vector<std::string> lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(BoundsDump, BoundsFileListsWorldBoxesInMetresByExpressId) {
  const std::string dump = STELVANE_BOUNDS_DUMP;
  if (dump.empty() || !std::filesystem::exists(dump))
    GTEST_SKIP() << "ifc-bounds-dump is not built";
  testsupport::TempDir dir;
  const auto tsv = dir / "bounds.tsv";
  const auto fixture = testsupport::fixturesDir() / "geom" / "openings.ifc";
  const std::string cmd = "\"" + dump + "\" --threads 2 --bounds \"" + tsv.string() + "\" \"" + fixture.string() +
                          "\" > \"" + (dir / "out.txt").string() + "\" 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const std::vector<std::string> rows = lines(tsv);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "guid\tid\ttype\ttriangles\tminx\tminy\tminz\tmaxx\tmaxy\tmaxz");
  // The walls, two parts, the slab and all 22 openings (listed like any other product), each once.
  ASSERT_EQ(rows.size(), 1u + 2u + 2u + 1u + 22u - 1u);  // the aggregate wall has no body

  long previous = 0;
  std::map<std::string, std::string> byGuid;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::istringstream s(rows[i]);
    std::string guid, id;
    std::getline(s, guid, '\t');
    std::getline(s, id, '\t');
    EXPECT_GT(std::stol(id), previous) << rows[i];
    previous = std::stol(id);
    byGuid[guid] = rows[i].substr(guid.size() + 1 + id.size() + 1);
  }
  // Wall 4 x 0.2 x 3 m at (1, 2, 0), cut by a 1 x 1.2 m opening: 32 triangles.
  EXPECT_EQ(byGuid["G000000000000000000001"], "IfcWall\t32\t1.0000\t2.0000\t0.0000\t5.0000\t2.2000\t3.0000");
  // The opening itself, uncut: 1 x 0.4 x 1.2 m centred on the wall's thickness.
  EXPECT_EQ(byGuid["G000000000000000000002"], "IfcOpeningElement\t12\t2.5000\t1.9000\t0.9000\t3.5000\t2.3000\t2.1000");
  // The slab of 10 x 1 x 0.2 m at (0, 20, 0).
  const std::string slab = byGuid["G000000000000000000010"];
  EXPECT_EQ(slab.substr(slab.find('\t', 8)), "\t0.0000\t20.0000\t0.0000\t10.0000\t21.0000\t0.2000");
}

TEST(GeometryBench, ProductsMissingAnItemAreCountedAndListedAsPartial) {
  const std::string bench = STELVANE_GEOMETRY_BENCH;
  if (bench.empty() || !std::filesystem::exists(bench))
    GTEST_SKIP() << "ifc-geometry-bench is not built";
  testsupport::TempDir dir;
  const auto out = dir / "out.txt";
  const auto fixture = testsupport::fixturesDir() / "geom" / "items.ifc";
  const std::string cmd = "\"" + bench + "\" --threads 1 --verbose \"" + fixture.string() + "\" > \"" + out.string() +
                          "\" 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> rows = lines(out);
  std::string summary;
  std::vector<std::string> partial;
  for (const std::string& row : rows) {
    if (row.rfind("file=", 0) == 0)
      summary = row;
    if (row.rfind("  partial ", 0) == 0)
      partial.push_back(row);
  }
  // Of the 23 body products, the one with an unsupported item beside its cube is shown without
  // it: delivered, and partial.
  EXPECT_NE(summary.find(" with_geometry=23 partial=1 "), std::string::npos) << summary;
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial.front(), "  partial product=#414 type=IfcBuildingElementProxy");
}

// The web-ifc package folder, or nothing with the reason (node, python3 or the package missing).
std::optional<std::filesystem::path> webIfcModules(std::string& whyNot) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) {
    whyNot = "python3 is not installed";
    return std::nullopt;
  }
  return testsupport::webIfcModules(whyNot);
}

// Per sample, the comparison's summary after "file=": products each side delivers, and the
// disagreements, all of them understood:
//   only_ours: the reference streams no openings and no spaces (it meshes them when asked for
//   one), and makes nothing of swept disks on trimmed or composite directrices (bars);
//   differ: the reference trims a bar whose EndParam is 1 on a multi-segment polyline to its
//   first segment (the whole polyline is the bar), and applies 0.75 where the mapping operator
//   scales x and y by 0.5 (as the buildingSMART example that the file comes from intends).
const char* const kAgreedCounts[] = {
    "ifc4-geometrygym-basin-advanced-brep.ifc ours=1 reference=1 both=1 only_ours=0 only_reference=0 differ=0",
    "ifc4-revit2018-railing.ifc ours=1 reference=1 both=1 only_ours=0 only_reference=0 differ=0",
    "ifc2x3-revit2011-wall-with-opening.ifc ours=2 reference=1 both=1 only_ours=1 only_reference=0 differ=0",
    "ifc4-revit2018-rebar.ifc ours=1 reference=0 both=0 only_ours=1 only_reference=0 differ=0",
    "ifc2x3-allplan2014-rebar-walls.ifc ours=18 reference=18 both=18 only_ours=0 only_reference=0 differ=10",
    "ifc4x3-bsi-mapped-shape-with-multiple-items.ifc ours=1 reference=1 both=1 only_ours=0 only_reference=0 differ=1",
};

TEST(BoundsDump, IndependentReaderAgreesButForKnownDifferences) {
  STELVANE_REQUIRE_SAMPLES();
  const std::string dump = STELVANE_BOUNDS_DUMP;
  if (dump.empty() || !std::filesystem::exists(dump))
    GTEST_SKIP() << "ifc-bounds-dump is not built";
  std::string whyNot;
  const std::optional<std::filesystem::path> modules = webIfcModules(whyNot);
  if (!modules)
    GTEST_SKIP() << whyNot;
  testsupport::TempDir dir;
  const auto out = dir / "out.txt";
  const auto script = testsupport::fixturesDir().parent_path() / "tools" / "compare_bounds.py";
  std::string cmd = "timeout 600 python3 \"" + script.string() + "\" --dump \"" + dump + "\" --node-modules \"" +
                    modules->string() + "\"";
  for (const char* row : kAgreedCounts) {
    const std::string name(row, std::string_view(row).find(' '));
    cmd += " \"" + (testsupport::samplesDir() / name).string() + "\"";
  }
  cmd += " > \"" + out.string() + "\" 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> summaries;
  for (const std::string& row : lines(out))
    if (row.rfind("file=", 0) == 0)
      summaries.push_back(row.substr(5));
  ASSERT_EQ(summaries.size(), std::size(kAgreedCounts));
  for (std::size_t i = 0; i < summaries.size(); ++i)
    EXPECT_EQ(summaries[i], kAgreedCounts[i]);
}

} // namespace
