// The geometry benchmark's per-product bounds file (--bounds) for a fixture whose boxes are known
// from its dimensions, and its count and list of partial products.
//
// These run the bench as a subprocess on purpose: what they pin is the bench's own output (the
// TSV that the comparison with an independent reader consumes, and its count fields), which only
// its main() writes. The conversion itself is tested on the iterator directly; here nothing is
// timed, and the fixture is small enough to cost well under a second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/samples.h"

namespace {

std::vector<std::string> lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(GeometryBench, BoundsFileListsWorldBoxesInMetresByExpressId) {
  const std::string bench = STELVANE_GEOMETRY_BENCH;
  if (bench.empty() || !std::filesystem::exists(bench))
    GTEST_SKIP() << "ifc-geometry-bench is not built";
  testsupport::TempDir dir;
  const auto tsv = dir / "bounds.tsv";
  const auto fixture = testsupport::fixturesDir() / "geom" / "openings.ifc";
  const std::string cmd = "\"" + bench + "\" --threads 2 --bounds \"" + tsv.string() + "\" \"" + fixture.string() +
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

} // namespace
