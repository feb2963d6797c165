// The three reuse settings: permissive reuse shares the mesh of rigidly moved mapped copies and
// folds the move into the placement; the shape cache and up-front mapping only change the time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/ifclib/geom_iterator/iterator_test_util.h"

namespace {

using namespace itertest;

ifclib::geom::Settings reuseSettings(bool permissive, bool cacheShapes, bool upFront) {
  ifclib::geom::Settings s = meshSettings(1e-3);
  s.set("permissive-shape-reuse", permissive);
  s.set("cache-shapes", cacheShapes);
  s.set("no-parallel-mapping", upFront);
  return s;
}

// The element's triangles in world coordinates, each as its three corners in order, sorted.
std::vector<std::array<double, 9>> worldTriangles(const Element& e) {
  std::vector<std::array<double, 9>> out;
  for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3) {
    std::array<double, 9> tri{};
    for (int k = 0; k < 3; ++k) {
      const auto p = world(e, static_cast<std::size_t>(e.faces[t + static_cast<std::size_t>(k)]));
      for (int c = 0; c < 3; ++c)
        tri[static_cast<std::size_t>(3 * k + c)] = p[static_cast<std::size_t>(c)];
    }
    out.push_back(tri);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Empty when both runs deliver the same elements: the same products, ids, placements and
// triangles, with coordinates and normals equal within 1e-9 m (a cached shape is a copy, and
// copying may round the last bit of a coordinate differently); else what differs first.
std::string difference(const RunResult& a, const RunResult& b) {
  if (a.elements.size() != b.elements.size())
    return std::to_string(a.elements.size()) + " vs " + std::to_string(b.elements.size()) + " elements";
  auto order = [](const RunResult& r) {
    std::vector<const Element*> out;
    for (const Element& e : r.elements)
      out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const Element* x, const Element* y) {
      return std::tie(x->productId, x->geometryId, x->context) < std::tie(y->productId, y->geometryId, y->context);
    });
    return out;
  };
  auto close = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size())
      return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::abs(x[i] - y[i]) > 1e-9)
        return false;
    return true;
  };
  const auto ea = order(a), eb = order(b);
  for (std::size_t i = 0; i < ea.size(); ++i) {
    const Element& x = *ea[i];
    const Element& y = *eb[i];
    const std::string what = "#" + std::to_string(x.productId) + " (" + x.geometryId + "): ";
    if (x.productId != y.productId || x.geometryId != y.geometryId || x.context != y.context)
      return what + "delivered as #" + std::to_string(y.productId) + " (" + y.geometryId + ")";
    if (x.placement != y.placement)
      return what + "placement";
    if (x.faces != y.faces)
      return what + "triangles";
    if (!close(x.vertices, y.vertices) || !close(x.normals, y.normals))
      return what + "coordinates";
  }
  return {};
}

TEST(GeometryReuse, PermissiveReuseSharesMovedCopiesAndKeepsTheWorldGeometry) {
  auto file = openFixture("reuse.ifc");
  const std::vector<std::int32_t> ids = allProducts(*file);
  const RunResult strict = run(*file, ids, 1, reuseSettings(false, false, false));
  const RunResult permissive = run(*file, ids, 1, reuseSettings(true, false, true));
  ASSERT_FALSE(strict.errors);
  ASSERT_FALSE(permissive.errors);
  ASSERT_EQ(strict.elements.size(), permissive.elements.size());

  const std::int32_t rotated = productNamed(*file, "rotated");
  const std::int32_t unchanged = productNamed(*file, "unchanged");
  const std::int32_t halfTurn = productNamed(*file, "half-turn");
  struct Case {
    const char* product;
    const char* strictId;
    const char* permissiveId;
  };
  // #20 is the mapped source; a mirror, a scale or a second item keeps a copy's own mesh, and a
  // cut host is never folded.
  const Case cases[] = {
      {"rotated", "35", "20"},      {"unchanged", "20", "20"},     {"half-turn", "54", "20"},
      {"mirrored", "63", "63"},     {"scaled", "72", "72"},        {"with-block", "82", "82"},
      {"cut-a", "35-openings-111", "35-openings-111"}, {"cut-b", "35-openings-116", "35-openings-116"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const std::int32_t id = productNamed(*file, c.product);
    const Element* a = elementOf(strict, id);
    const Element* b = elementOf(permissive, id);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->geometryId, c.strictId);
    EXPECT_EQ(b->geometryId, c.permissiveId);
    const auto ta = worldTriangles(*a);
    const auto tb = worldTriangles(*b);
    ASSERT_EQ(ta.size(), tb.size());
    double worst = 0.0;
    for (std::size_t t = 0; t < ta.size(); ++t)
      for (std::size_t k = 0; k < 9; ++k)
        worst = std::max(worst, std::abs(ta[t][k] - tb[t][k]));
    EXPECT_LT(worst, 1e-9);
  }
  // The three copies are one task and carry one mesh.
  const auto task = std::find(permissive.taskProducts.begin(), permissive.taskProducts.end(),
                              std::vector<std::int32_t>{rotated, unchanged, halfTurn});
  EXPECT_NE(task, permissive.taskProducts.end());
  EXPECT_EQ(elementOf(permissive, rotated)->vertices, elementOf(permissive, halfTurn)->vertices);
  EXPECT_EQ(permissive.tasks + 2, strict.tasks);
  // Each cut wall keeps the source minus its 0.5 m3 through hole.
  const double source = 6.0 + 3.14159265358979 * 0.4 * 0.4 * 0.5;
  EXPECT_NEAR(volume(*elementOf(permissive, productNamed(*file, "cut-a"))), source - 0.5, 0.01);
  EXPECT_NEAR(volume(*elementOf(permissive, productNamed(*file, "cut-b"))), source - 0.5, 0.01);
}

TEST(GeometryReuse, ShapeCacheAndUpFrontMappingChangeNothingButTime) {
  std::vector<std::unique_ptr<ifclib::File>> files;
  files.push_back(openFixture("reuse.ifc"));
  files.push_back(openFixture("openings.ifc"));
  if (!testsupport::samplesDir().empty())
    for (const char* name : {"ifc2x3-archicad18-schependomlaan-window-frames.ifc", "ifc4-revit2019-test-model.ifc"}) {
      files.push_back(ifclib::File::open(testsupport::samplesDir() / name));
      ASSERT_TRUE(files.back()->good()) << name;
    }
  for (const auto& file : files) {
    SCOPED_TRACE(file->path());
    const std::vector<std::int32_t> ids = allProducts(*file);
    const RunResult plain = run(*file, ids, 1, reuseSettings(false, false, false));
    ASSERT_FALSE(plain.elements.empty());
    struct Combo {
      bool cacheShapes, upFront;
      int threads;
    };
    for (const Combo c : {Combo{true, false, 1}, Combo{false, true, 4}, Combo{true, true, 4}}) {
      SCOPED_TRACE("cache-shapes " + std::to_string(c.cacheShapes) + ", no-parallel-mapping " +
                   std::to_string(c.upFront) + ", threads " + std::to_string(c.threads));
      const RunResult r = run(*file, ids, c.threads, reuseSettings(false, c.cacheShapes, c.upFront));
      EXPECT_EQ(r.errors, plain.errors);
      EXPECT_EQ(r.tasks, plain.tasks);
      EXPECT_EQ(difference(plain, r), "");
    }
  }
}

// A representation that reaches itself through mapped items, directly or through another, fails
// the products that use it with the reason, in every reuse mode and on any number of threads
// (a cache entry waited for by its own builder would hang), and the rest are delivered.
TEST(GeometryReuse, RepresentationsThatMapThemselvesFailTheirProductsOnly) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
  } cases[] = {
      {"itself", {{"#202=IFCSHAPEREPRESENTATION(#7,'Body','SweptSolid',(#201));",
                   "#202=IFCSHAPEREPRESENTATION(#7,'Body','SweptSolid',(#201,#209));"}}},
      {"through another", {{"#202=IFCSHAPEREPRESENTATION(#7,'Body','SweptSolid',(#201));",
                            "#202=IFCSHAPEREPRESENTATION(#7,'Body','SweptSolid',(#201,#902));\n"
                            "#901=IFCREPRESENTATIONMAP(#204,#216);\n#902=IFCMAPPEDITEM(#901,#207);"}}},
  };
  std::ifstream in(testsupport::fixturesDir() / "geom" / "items.ifc", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& c : cases) {
    std::string text = original;
    for (const auto& [from, to] : c.edits) {
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    const auto file = ifclib::File::openBuffer(text);
    ASSERT_TRUE(file->good());
    const std::int32_t mapped = productNamed(*file, "mapped-identity-a");
    const std::int32_t plain = productNamed(*file, "csg-block");
    for (const bool cacheShapes : {false, true})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::string(c.what) + ", cache-shapes " + std::to_string(cacheShapes) + ", threads " +
                     std::to_string(threads));
        const RunResult r = run(*file, {mapped, plain}, threads, reuseSettings(false, cacheShapes, false));
        std::set<std::int32_t> delivered;
        for (const Element& e : r.elements)
          delivered.insert(e.productId);
        EXPECT_FALSE(delivered.count(mapped));
        EXPECT_TRUE(delivered.count(plain));
        bool reported = false;
        for (const auto& f : r.failures)
          reported = reported || (f.productId == mapped && f.reason.find("map") != std::string::npos);
        EXPECT_TRUE(reported);
      }
  }
}

} // namespace
