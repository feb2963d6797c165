// The converter's output as the viewer sees it: a drawing converted to IFC, then loaded through
// the IFC load pipeline. Every authored product must come back with a mesh in its place, of the
// volume its drawing describes (openings and intersections applied), in the colour the drawing
// gave it, contained in the storey of its stage.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cad/cad_conversion.h"
#include "dialect_fixture.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifc/reading/product_appearance.h"
#include "records/storey_entry.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using cadtest::DialectDrawing;
using cadtest::int16;
using cadtest::rectangle;

using Vec = std::array<double, 3>;

// What the load made of one product, gathered from the draw groups by the stamped product id.
struct LoadedGeometry {
  std::size_t triangles = 0;
  double volume = 0.0; // of the closed mesh, by the divergence theorem
  Vec lower{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::max()};
  Vec upper{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::lowest()};
  std::vector<std::array<float, 3>> colours; // distinct vertex colours
};

std::map<std::int32_t, LoadedGeometry> geometryByProduct(const ifc::IfcLoadHandoff& handoff) {
  std::map<std::int32_t, LoadedGeometry> result;
  const ifc::WorldPoint& origin = handoff.sceneOriginPrecise;
  for (const mesh::DrawGroup& group : handoff.drawGroups) {
    auto world = [&](std::uint32_t index) {
      const mesh::MeshVertex& v = group.vertices.at(index);
      return Vec{v.position.x + origin[0], v.position.y + origin[1], v.position.z + origin[2]};
    };
    for (std::size_t t = 0; t + 2 < group.indices.size(); t += 3) {
      const mesh::MeshVertex& first = group.vertices.at(group.indices[t]);
      LoadedGeometry& g = result[first.productId];
      ++g.triangles;
      const Vec a = world(group.indices[t]), b = world(group.indices[t + 1]), c = world(group.indices[t + 2]);
      g.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.0;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t index = group.indices[t + k];
        const mesh::MeshVertex& v = group.vertices.at(index);
        EXPECT_EQ(v.productId, first.productId) << "a triangle mixes two products";
        const Vec p = world(index);
        for (int axis = 0; axis < 3; ++axis) {
          g.lower[axis] = std::min(g.lower[axis], p[axis]);
          g.upper[axis] = std::max(g.upper[axis], p[axis]);
        }
        const std::array<float, 3> colour{v.colour.x, v.colour.y, v.colour.z};
        if (std::find(g.colours.begin(), g.colours.end(), colour) == g.colours.end()) g.colours.push_back(colour);
      }
    }
  }
  return result;
}

struct ExpectedProduct {
  const char* name;
  const char* ifcType;
  const char* storey;
  Vec lower;
  Vec upper;
  double volume;
  std::optional<std::array<int, 3>> rgb; // the drawing's colour; nullopt: none set
};

ifc::LoadOptions defaultLoadOptions() {
  ifc::LoadOptions options;
  options.typeFilter = ifc::makeStructuralTypeFilter();
  return options;
}

// Converts `input` into a temporary folder, loads the result with the viewer's default filter and
// checks the products against `expected` (in any order) and the storeys against `storeys`.
// Openings void their host and are contained in no storey: the loader lists them under the
// unassigned storey, which must then hold nothing else.
void convertLoadAndCheck(const fs::path& input, const std::vector<ExpectedProduct>& expected,
                         std::vector<std::string> storeys, std::size_t openings) {
  testsupport::TempDir dir;
  const fs::path output = dir / "converted.ifc";
  const cad::MakeIfcResult converted = cad::convertCadDxfToIfc(input.string(), output.string(), {});
  ASSERT_TRUE(converted.ok) << converted.message;
  ASSERT_EQ(converted.productsAuthored, expected.size());

  const std::optional<ifc::IfcLoadHandoff> loaded =
      ifc::runIfcLoadPipeline(output.string(), defaultLoadOptions(), nullptr, nullptr);
  ASSERT_TRUE(loaded.has_value()) << "the converted file did not load";
  const ifc::IfcLoadHandoff& handoff = *loaded;
  EXPECT_FALSE(handoff.maxProductsCapApplied);
  EXPECT_FALSE(handoff.maxTrianglesCapApplied);

  // Storeys: one per stage with the drawing's names; equal elevations leave their order open.
  std::map<std::string, std::string> storeyNameByKey;
  std::vector<std::string> loadedStoreys;
  for (const records::StoreyEntry& storey : handoff.storeys) {
    storeyNameByKey[storey.key] = storey.name;
    loadedStoreys.push_back(storey.name);
  }
  if (openings > 0) storeys.emplace_back(records::kUnassignedStoreyName);
  std::sort(loadedStoreys.begin(), loadedStoreys.end());
  std::sort(storeys.begin(), storeys.end());
  EXPECT_EQ(loadedStoreys, storeys);

  const std::map<std::int32_t, LoadedGeometry> geometry = geometryByProduct(handoff);
  std::vector<bool> matched(expected.size(), false);
  std::size_t authored = 0, loadedOpenings = 0;
  for (const ifc::LoadedProduct& product : handoff.products) {
    if (product.ifcType == "IfcOpeningElement") {
      ++loadedOpenings;
      EXPECT_EQ(product.storeyKey, records::kUnassignedStoreyKey);
      continue;
    }
    ++authored;
    SCOPED_TRACE(product.ifcType + " #" + std::to_string(product.expressId) + " \"" + product.name + "\"");
    const auto found = geometry.find(product.expressId);
    ASSERT_NE(found, geometry.end()) << "no triangles";
    const LoadedGeometry& g = found->second;
    EXPECT_GT(g.triangles, 0u);

    // The product's row: same name and type, same box.
    const ExpectedProduct* row = nullptr;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const ExpectedProduct& e = expected[i];
      if (matched[i] || product.name != e.name || product.ifcType != e.ifcType) continue;
      bool sameBox = true;
      for (int axis = 0; axis < 3; ++axis)
        sameBox = sameBox && std::fabs(g.lower[axis] - e.lower[axis]) < 1e-4 &&
                  std::fabs(g.upper[axis] - e.upper[axis]) < 1e-4;
      if (!sameBox) continue;
      matched[i] = true;
      row = &e;
      break;
    }
    ASSERT_NE(row, nullptr) << "no expected product with its box (" << g.lower[0] << ", " << g.lower[1] << ", "
                            << g.lower[2] << ") to (" << g.upper[0] << ", " << g.upper[1] << ", " << g.upper[2]
                            << ")";
    EXPECT_NEAR(g.volume, row->volume, 1e-4);
    EXPECT_EQ(storeyNameByKey.count(product.storeyKey) ? storeyNameByKey[product.storeyKey] : "<none>", row->storey);

    ASSERT_EQ(g.colours.size(), 1u) << "one colour for the whole product";
    const std::array<float, 3> colour = g.colours.front();
    if (row->rgb) {
      EXPECT_FALSE(product.appearanceIsDefault);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], (*row->rgb)[c] / 255.0, 1e-6) << "channel " << c;
    } else {
      EXPECT_TRUE(product.appearanceIsDefault);
      EXPECT_EQ(colour, (std::array<float, 3>{ifc::kDefaultProductColour.r, ifc::kDefaultProductColour.g,
                                              ifc::kDefaultProductColour.b}));
    }
  }
  EXPECT_EQ(authored, converted.productsAuthored);
  EXPECT_EQ(loadedOpenings, openings);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(matched[i]) << "missing: " << expected[i].name;
}

// The committed drawing with every object kind. Its wall opening is exactly as thick as the wall
// and the intersection's cutter is flush with the extrusion's ends: faces that coincide.
TEST(CadLoadEndToEnd, FixtureDrawingLoadsWithGeometryAndColours) {
  const char* ground = "Erdgeschoss";
  const char* upper = "1. Obergescho\xC3\x9F";
  const std::vector<ExpectedProduct> expected{
      // 5 x 0.3 x 3 less the 1 x 0.3 x 1.2 window.
      {"Wall", "IfcWallStandardCase", ground, {0, 0, 0}, {5, 0.3, 3}, 4.5 - 0.36, std::array{0xCC, 0x66, 0x33}},
      // 5 x 4 x 0.25 less the 1 x 1 shaft.
      {"Slab", "IfcSlab", upper, {0, 0, 3}, {5, 4, 3.25}, 5.0 - 0.25, std::array{128, 128, 128}},
      {"Beam", "IfcBeamStandardCase", upper, {0, -0.1, 2.9}, {5, 0.1, 3.1}, 0.2 * 0.2 * 5, std::nullopt},
      {"Extrudeable", "IfcSlab", ground, {4, 3, 0}, {4.5, 3.5, 3}, 0.75, std::nullopt},
      // The cutter covers the whole extrusion.
      {"Composite", "IfcBeam", upper, {0, 3, 3.25}, {5, 3.2, 3.75}, 5 * 0.2 * 0.5, std::nullopt},
  };
  convertLoadAndCheck(testsupport::fixturesDir() / "cad" / "two-storeys.dxf", expected, {ground, upper}, 2);
}

// A generated drawing that colours every kind, sets the wall opening through a thicker cutter,
// puts an uncut twin beside the cut wall and lets the intersection keep half of its extrusion.
TEST(CadLoadEndToEnd, GeneratedDrawingLoadsWithGeometryAndColours) {
  DialectDrawing drawing(int16(1000), {"Keller", "Erdgeschoss"});
  cadtest::WallSpec cut;
  cut.outline = rectangle(0, 0, 5, 0.3);
  cut.stage = int16(-1);
  cut.openings.push_back(drawing.opening(rectangle(1, -0.1, 2, 0.4), 0.9, 1.2));
  cut.extra.push_back(cadtest::colorGroup(1, 0x3366CC));
  drawing.wall(cut);

  cadtest::WallSpec whole = cut;
  whole.outline = rectangle(10, 0, 15, 0.3);
  whole.openings.clear();
  whole.extra = {cadtest::colorGroup(3, 0x00FF00)};
  drawing.wall(whole);

  cadtest::SlabSpec slab;
  slab.outline = rectangle(0, 0, 5, 4);
  slab.stage = int16(0);
  slab.planes = cadtest::horizontalPlanes(3.0, 3.25);
  slab.extra.push_back(cadtest::colorGroup(8, 0x808080));
  drawing.slab(slab);

  cadtest::BeamSpec beam;
  beam.start = {0, 6, 3};
  beam.end = {5, 6, 3};
  beam.stage = int16(0);
  beam.extra.push_back(cadtest::colorGroup(1, 0x0000FF));
  drawing.beam(beam);

  cadtest::ExtrusionSpec column;
  column.outline = rectangle(20, 0, 20.5, 0.5);
  column.depth = cadtest::XYZ{0, 0, 3};
  column.stage = int16(-1);
  column.extra.push_back(cadtest::colorGroup(5, 0x123456));
  drawing.extrusion(column);

  cadtest::ExtrusionSpec composite;
  composite.outline = rectangle(30, 0, 34, 1);
  composite.depth = cadtest::XYZ{0, 0, 1};
  composite.stage = int16(0);
  composite.cutter = drawing.polyline("CUTTER", rectangle(30, -1, 32, 2));
  drawing.extrusion(composite);

  testsupport::TempDir dir;
  const fs::path input = dir / "generated.dxf";
  std::ofstream(input, std::ios::binary) << drawing.dxf();

  const std::vector<ExpectedProduct> expected{
      {"Wall", "IfcWallStandardCase", "Keller", {0, 0, 0}, {5, 0.3, 3}, 4.5 - 0.36, std::array{0xCC, 0x66, 0x33}},
      {"Wall", "IfcWallStandardCase", "Keller", {10, 0, 0}, {15, 0.3, 3}, 4.5, std::array{0x00, 0xFF, 0x00}},
      {"Slab", "IfcSlab", "Erdgeschoss", {0, 0, 3}, {5, 4, 3.25}, 5.0, std::array{0x80, 0x80, 0x80}},
      {"Beam", "IfcBeamStandardCase", "Erdgeschoss", {0, 5.9, 2.9}, {5, 6.1, 3.1}, 0.2, std::array{0xFF, 0x00, 0x00}},
      {"Extrudeable", "IfcSlab", "Keller", {20, 0, 0}, {20.5, 0.5, 3}, 0.75, std::array{0x56, 0x34, 0x12}},
      {"Composite", "IfcBeam", "Erdgeschoss", {30, 0, 0}, {32, 1, 1}, 2.0, std::nullopt},
  };
  convertLoadAndCheck(input, expected, {"Keller", "Erdgeschoss"}, 1);
}

} // namespace
