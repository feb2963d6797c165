// The volume check's per-product volumes (--all): on a fixture whose volumes follow from its
// dimensions, on sample products whose volumes were worked by hand from their STEP text, and set
// beside the volumes of an independent reader (tests/tools/compare_volumes.py, with the web-ifc
// package) on a few samples, pinning the counts of disagreements whose reasons are known.
//
// These run the tool as a subprocess on purpose: what they pin is its output, the product lines
// the comparison consumes, which only its main() writes. Curved faces are tessellated finely
// (1 mm, 0.1 rad) so that a circle's polygon costs under 0.2 % of its area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/samples.h"
#include "support/web_ifc.h"

namespace {

constexpr const char* kFineLoad =
    "GLIBC_TUNABLES=glibc.malloc.hugetlb=1 STELVANE2_IFC_TYPE_FILTER=all STELVANE2_IFC_LINEAR_DEFLECTION=0.001 "
    "STELVANE2_IFC_ANGULAR_DEFLECTION=0.1 ";

std::vector<std::string> outputLines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::string lineField(const std::string& line, std::string_view key) {
  const std::string needle = " " + std::string(key) + "=";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos)
    return {};
  const std::size_t from = at + needle.size();
  return line.substr(from, line.find(' ', from) - from);
}

// The product lines of `ifc-volume-check --all FILE`, by express id; empty when the run fails.
std::map<int, std::string> productLines(const std::string& check, const std::filesystem::path& file) {
  testsupport::TempDir dir;
  const auto out = dir / "out.txt";
  const std::string cmd = std::string(kFineLoad) + "\"" + check + "\" --all \"" + file.string() + "\" > \"" +
                          out.string() + "\" 2> /dev/null";
  std::map<int, std::string> products;
  if (std::system(cmd.c_str()) != 0)
    return products;
  for (const std::string& line : outputLines(out))
    if (line.rfind("product ", 0) == 0)
      products[std::stoi(lineField(line, "id"))] = line;
  return products;
}

TEST(VolumeCheck, AllListsEveryDrawnProductsVolume) {
  const std::string check = STELVANE_VOLUME_CHECK;
  if (check.empty() || !std::filesystem::exists(check))
    GTEST_SKIP() << "ifc-volume-check is not built";
  const auto products = productLines(check, testsupport::fixturesDir() / "geom" / "openings.ifc");
  // Two walls' worth of parts and walls, the slab and all 22 openings; the aggregate wall has no
  // body of its own and no line.
  ASSERT_EQ(products.size(), 26u);
  struct Case {
    int id;
    const char* type;
    double m3;
  };
  const Case cases[] = {
      {22, "IfcWall", 4.0 * 0.2 * 3.0 - 1.0 * 0.2 * 1.2},      // cut through by its 1 x 1.2 m opening
      {35, "IfcOpeningElement", 1.0 * 0.4 * 1.2},             // drawn whole
      {94, "IfcSlab", 10.0 * 1.0 * 0.2 - 20 * 0.1 * 0.1 * 0.2}, // twenty 100 mm holes through it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(products.count(c.id));
    const std::string& line = products.at(c.id);
    EXPECT_EQ(lineField(line, "type"), c.type);
    EXPECT_NEAR(std::stod(lineField(line, "ours_m3")), c.m3, 1e-5);
    EXPECT_EQ(lineField(line, "closed"), "1");
    EXPECT_EQ(lineField(line, "open_edges"), "0");
  }
}

// Sample products whose volume the independent reader gets wrong or does not draw, worked by hand
// from the file (cubic metres).
struct HandWorked {
  const char* file;
  int id;
  double m3;
  const char* how;
};
const HandWorked kHandWorked[] = {
    {"ifc2x3-acad2010-architecture-objects.ifc", 1566, 4.955319,
     "trapezoid (9277.44 + 9038.33) / 2 x 240 mm, 3 m high, less three 1110 x 2050 mm doors through it"},
    {"ifc2x3-axisvm12-steel-frame.ifc", 88, 0.0056647,
     "HE 140 A with its root fillets: the file's own section area 31.42 cm2 x 1.8028 m"},
    {"ifc2x3-axisvm12-steel-frame.ifc", 1308, 0.0041669,
     "L 75 x 75 x 6 with root and toe radii: the file's own section area 8.748 cm2 x 4.7634 m"},
    {"ifc4-ddscad13-timber-studs.ifc", 1858, 0.018035,
     "polygonal IPE of 3848.25 mm2, 4686.57 mm between its two clipping planes"},
    {"ifc4-ddscad13-timber-studs.ifc", 1955, 0.035178,
     "polygonal HE-B of 7817.28 mm2, 4500.04 mm between its two clipping planes"},
    {"ifc4x3-bsi-mapped-shape-with-multiple-items.ifc", 1000, 2.0,
     "four maps of a 1 x 1 x 2 m box scaled 0.5 in x and, Scale2 being unset, 0.5 in y"},
    {"ifc2x3-vectorworks12-curved-wall-windows.ifc", 9171, 3.23943,
     "half annulus r 2925..3075 mm, 2.5 m high, less two 787.4 x 1244.6 mm straight openings"},
    {"ifc2x3-allplan2014-rebar-walls.ifc", 19560, 0.0075168,
     "fourteen maps of a 12 mm bar along a 4747.36 mm polyline"},
    {"ifc4-revit2018-rebar.ifc", 76, 0.0028000,
     "20 mm bar: two lines and a 0.885 degree arc, 8912.4 mm"},
    {"ifc4-revit2028-truncated-cone-advanced-brep.ifc", 144, 36.770132,
     "frustum of radii 10 and 2 ft, 10 ft high, in two half cones whose axes are given unplaced: "
     "pi h / 3 (R^2 + R r + r^2)"},
};

TEST(VolumeCheck, SampleVolumesMatchTheOnesWorkedByHand) {
  STELVANE_REQUIRE_SAMPLES();
  const std::string check = STELVANE_VOLUME_CHECK;
  if (check.empty() || !std::filesystem::exists(check))
    GTEST_SKIP() << "ifc-volume-check is not built";
  std::map<std::string, std::map<int, std::string>> byFile;
  for (const HandWorked& c : kHandWorked) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.id) + ": " + c.how);
    auto it = byFile.find(c.file);
    if (it == byFile.end())
      it = byFile.emplace(c.file, productLines(check, testsupport::samplesDir() / c.file)).first;
    ASSERT_TRUE(it->second.count(c.id));
    const std::string& line = it->second.at(c.id);
    EXPECT_NEAR(std::stod(lineField(line, "ours_m3")), c.m3, 0.005 * c.m3) << line;
    EXPECT_EQ(lineField(line, "closed"), "1") << line;
  }
}

// Per sample, the comparison's summary after "file=", all its disagreements understood (each
// worked by hand, see kHandWorked):
//   beyond_open: the reader's boolean leaves the wall open with a tenth of its volume
//   (acad2010) and the clipped steel beams open with the wrong volumes (ddscad);
//   beyond: the reader gives an I section's four root fillets 2 r2 of area where they add
//   (4 - pi) r2 (axisvm, 3.7 to 5.3 %); sweeps only part of a bar's directrix (allplan); leaves y
//   unscaled where the operator's Scale2 defaults to its Scale (bsi);
//   within, though 1.8 % short: the reader's L sections (axisvm);
//   only_ours: openings, and bars on composite directrices (revit2018).
const char* const kAgreedVolumeCounts[] = {
    "ifc2x3-acad2010-architecture-objects.ifc ours=69 reference=52 both=52 within=51 beyond=0 beyond_open=1 "
    "only_ours=17 only_reference=0",
    "ifc2x3-allplan2014-rebar-walls.ifc ours=18 reference=18 both=18 within=6 beyond=12 beyond_open=0 only_ours=0 "
    "only_reference=0",
    "ifc4-ddscad13-timber-studs.ifc ours=425 reference=425 both=425 within=423 beyond=0 beyond_open=2 only_ours=0 "
    "only_reference=0",
    "ifc2x3-axisvm12-steel-frame.ifc ours=86 reference=86 both=86 within=25 beyond=61 beyond_open=0 only_ours=0 "
    "only_reference=0",
    "ifc4x3-bsi-mapped-shape-with-multiple-items.ifc ours=1 reference=1 both=1 within=0 beyond=1 beyond_open=0 "
    "only_ours=0 only_reference=0",
    "ifc2x3-vectorworks12-curved-wall-windows.ifc ours=5 reference=2 both=2 within=2 beyond=0 beyond_open=0 "
    "only_ours=3 only_reference=0",
    "ifc4-revit2018-rebar.ifc ours=1 reference=0 both=0 within=0 beyond=0 beyond_open=0 only_ours=1 "
    "only_reference=0",
};

TEST(VolumeCheck, IndependentReaderVolumesAgreeButForKnownDifferences) {
  STELVANE_REQUIRE_SAMPLES();
  const std::string check = STELVANE_VOLUME_CHECK;
  if (check.empty() || !std::filesystem::exists(check))
    GTEST_SKIP() << "ifc-volume-check is not built";
  if (std::system("python3 --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  std::string whyNot;
  const std::optional<std::filesystem::path> modules = testsupport::webIfcModules(whyNot);
  if (!modules)
    GTEST_SKIP() << whyNot;
  testsupport::TempDir dir;
  const auto out = dir / "out.txt";
  const auto script = testsupport::fixturesDir().parent_path() / "tools" / "compare_volumes.py";
  std::string cmd = std::string(kFineLoad) + "timeout 600 python3 \"" + script.string() + "\" --check \"" + check +
                    "\" --node-modules \"" + modules->string() + "\"";
  for (const char* row : kAgreedVolumeCounts) {
    const std::string name(row, std::string_view(row).find(' '));
    cmd += " \"" + (testsupport::samplesDir() / name).string() + "\"";
  }
  cmd += " > \"" + out.string() + "\" 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> summaries;
  for (const std::string& row : outputLines(out))
    if (row.rfind("file=", 0) == 0)
      summaries.push_back(row.substr(5));
  ASSERT_EQ(summaries.size(), std::size(kAgreedVolumeCounts));
  for (std::size_t i = 0; i < summaries.size(); ++i)
    EXPECT_EQ(summaries[i], kAgreedVolumeCounts[i]);
}

} // namespace
