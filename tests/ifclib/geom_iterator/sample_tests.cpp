// The iterator on real files from the shared samples. The full sweep over every sample, with
// timings, is the geometry benchmark's (bench/ifc_geometry_bench.cpp); this test takes a
// representative set that runs in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/kernel/curve.h"
#include "ifclib/model/attributes.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;

struct SampleCase {
  const char* file;
  std::size_t withGeometry;  // products that yield an element, at least (a regression lowers it)
  std::size_t partial;       // of those, products with a failed item or cut, at most
};

// Products per file that yield geometry, and how many of them are partial; every other body
// product must show up as a failure.
const SampleCase kSamples[] = {
    {"edge-cr-line-endings-sjis-vectorworks2013.ifc", 22, 0},
    {"edge-duplicate-guids-archicad14.ifc", 21, 0},
    {"edge-newlines-in-strings-strucad.ifc", 1, 0},
    {"ifc2x3-acad2010-architecture-objects.ifc", 69, 0},
    {"ifc2x3-advancesteel2019-beam.ifc", 1, 0},
    {"ifc2x3-allplan2014-slab-on-columns.ifc", 5, 0},
    {"ifc2x3-archicad11-institute.ifc", 1069, 0},  // bodies in 'Design' contexts
    {"ifc2x3-archicad16-japanese-unicode.ifc", 24, 0},
    {"ifc2x3-archicad17-wall.ifc", 1, 0},
    {"ifc2x3-archicad18-schependomlaan-hollowcore-floor.ifc", 50, 0},
    {"ifc2x3-archicad18-schependomlaan-prefab-balconies.ifc", 4, 0},
    {"ifc2x3-archicad18-schependomlaan-prefab-stairs.ifc", 10, 0},
    {"ifc2x3-archicad18-schependomlaan-steel.ifc", 78, 0},
    {"ifc2x3-archicad24-walls.ifc", 11, 0},
    {"ifc2x3-revit2008-quantities.ifc", 23, 0},
    {"ifc2x3-revit2011-wall-with-opening.ifc", 2, 0},
    {"ifc2x3-revit2014-japanese-unicode.ifc", 24, 0},
    {"ifc2x3-revit2014-wall-square-opening.ifc", 2, 0},
    {"ifc2x3-revit2016-rebar-mesh.ifc", 1, 0},
    {"ifc2x3-revit2016-structure-rebar.ifc", 1, 0},
    {"ifc2x3-revit2019-rebar.ifc", 1, 0},
    {"ifc2x3-revit2022-cpm.ifc", 54, 0},
    {"ifc2x3-tekla2017-rebar.ifc", 1, 1},
    {"ifc2x3-vectorworks12-curved-wall-windows.ifc", 5, 0},
    {"ifc4-archicad2018-walls.ifc", 2, 0},
    {"ifc4-bonsai-domestic-hot-water.ifc", 18, 0},
    {"ifc4-revit2018-rebar.ifc", 1, 0},
    {"ifc4-revit2018-tessellation.ifc", 1, 0},
    {"ifc4-revit2019-test-model.ifc", 32, 2},
    {"ifc4-revit2019-wall-instance.ifc", 5, 0},
    {"ifc4x3-bsi-mapped-shape-with-multiple-items.ifc", 1, 0},
    {"ifc4x3-bsi-reinforcing-assembly.ifc", 35, 0},
    {"ifc4x3-bsi-slab-openings.ifc", 3, 0},
    {"ifc4x3-bsi-tessellation-with-individual-colors.ifc", 1, 0},
    {"ifc4x3-bsi-wall-extruded-solid.ifc", 1, 0},
    {"ifc4x3-revit2026-wall-door-column.ifc", 4, 0},
};

struct SampleOutcome {
  std::string file;
  std::string problems;  // empty when everything holds
  std::size_t withGeometry = 0;
  std::size_t partial = 0;
};

SampleOutcome checkSample(const SampleCase& c) {
  SampleOutcome out;
  out.file = c.file;
  auto file = ifclib::File::open(testsupport::samplesDir() / c.file);
  if (!file->good()) {
    out.problems = "did not open";
    return out;
  }
  const RunResult r = run(*file, allProducts(*file), 1, meshSettings(0.01));
  std::set<std::int32_t> delivered, failed, planned;
  for (const auto& products : r.taskProducts)
    planned.insert(products.begin(), products.end());
  for (const auto& f : r.failures)
    failed.insert(f.productId);
  for (const Element& e : r.elements) {
    delivered.insert(e.productId);
    if (auto ok = wellFormed(e); !ok)
      out.problems += std::string(ok.message()) + "; ";
    else if (closedOriented(e) && !(volume(e) > 0.0))
      out.problems += "#" + std::to_string(e.productId) + ": closed mesh with volume " + std::to_string(volume(e)) + "; ";
  }
  for (std::int32_t p : planned)
    if (!delivered.count(p) && !failed.count(p))
      out.problems += "#" + std::to_string(p) + " (" + std::string(file->byId(p).typeName()) +
                      ") yields nothing and reports no failure; ";
  for (const auto& f : r.failures)
    if (f.entityType.empty())
      out.problems += "failure without entity type; ";
  out.withGeometry = delivered.size();
  for (std::int32_t p : failed)
    out.partial += delivered.count(p);
  return out;
}

TEST(GeometrySamples, BodyProductsYieldGeometryOrAReportedFailure) {
  STELVANE_REQUIRE_SAMPLES();
  std::vector<SampleOutcome> outcomes(std::size(kSamples));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < std::size(kSamples); i = next++)
        outcomes[i] = checkSample(kSamples[i]);
    });
  for (auto& w : workers)
    w.join();
  for (std::size_t i = 0; i < std::size(kSamples); ++i) {
    SCOPED_TRACE(kSamples[i].file);
    EXPECT_EQ(outcomes[i].problems, "");
    EXPECT_GE(outcomes[i].withGeometry, kSamples[i].withGeometry);
    EXPECT_LE(outcomes[i].partial, kSamples[i].partial);
  }
}

// Directrices of a bar's swept disks, with their radii, mapped by the transform collectDirectrices is given.
struct Directrix {
  std::vector<ifclib::geom::kernel::Vec3> points;
  double radius = 0.0;
};

void collectDirectrices(const ifclib::geom::detail::Interpreter& in, const std::vector<ifclib::Entity>& items,
                        const ifclib::geom::kernel::Matrix4& m, std::vector<Directrix>& out, int depth = 0) {
  for (const ifclib::Entity& item : items) {
    if (item.isA("IfcSweptDiskSolid")) {
      Directrix dx;
      dx.radius = in.len(ifclib::requireReal(item, "Radius"));
      for (const auto& p : ifclib::geom::kernel::sampleCurve(in.curve(ifclib::requireEntity(item, "Directrix")), 1e-5))
        dx.points.push_back(m.transformPoint(p));
      out.push_back(std::move(dx));
    } else if (item.isA("IfcMappedItem") && depth < 8) {
      const ifclib::Entity rep = ifclib::requireEntity(ifclib::requireEntity(item, "MappingSource"), "MappedRepresentation");
      collectDirectrices(in, ifclib::entityListAttribute(rep, "Items"), m * in.mappedItemTransform(item), out, depth + 1);
    }
  }
}

double distanceTo(const std::vector<ifclib::geom::kernel::Vec3>& pts, const ifclib::geom::kernel::Vec3& p) {
  double best = 1e300;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto a = pts[i - 1], b = pts[i];
    // Skip segments whose box is already farther than the best distance.
    const double gx = std::max({0.0, std::min(a.x, b.x) - p.x, p.x - std::max(a.x, b.x)});
    const double gy = std::max({0.0, std::min(a.y, b.y) - p.y, p.y - std::max(a.y, b.y)});
    const double gz = std::max({0.0, std::min(a.z, b.z) - p.z, p.z - std::max(a.z, b.z)});
    if (gx * gx + gy * gy + gz * gz >= best * best)
      continue;
    const auto dv = b - a;
    const double l2 = ifclib::geom::kernel::dot(dv, dv);
    const double t = l2 > 0 ? std::clamp(ifclib::geom::kernel::dot(p - a, dv) / l2, 0.0, 1.0) : 0.0;
    best = std::min(best, ifclib::geom::kernel::length(p - (a + dv * t)));
  }
  return best;
}

// In the product's own frame: the sweep against the directrix the interpreter reads. Where the
// placements put the bars is checked against hand-worked numbers below.
TEST(GeometrySamples, ReinforcingBarsLieAroundTheirDirectrixInTheProductFrame) {
  STELVANE_REQUIRE_SAMPLES();
  namespace d = ifclib::geom::detail;
  const char* files[] = {"ifc2x3-revit2019-rebar.ifc", "ifc4-revit2018-rebar.ifc", "ifc2x3-revit2016-structure-rebar.ifc",
                         "ifc2x3-tekla2017-rebar.ifc", "ifc4x3-bsi-reinforcing-assembly.ifc",
                         "ifc2x3-tekla21-rebar-mapped.ifc", "ifc2x3-allplan2014-rebar-walls.ifc", "ifc2x3-tekla20-rebar.ifc"};
  std::size_t bars = 0;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    auto file = ifclib::File::open(testsupport::samplesDir() / name);
    ASSERT_TRUE(file->good());
    std::vector<std::int32_t> ids;
    for (const ifclib::Entity& e : file->instancesOfType("IfcReinforcingBar"))
      ids.push_back(e.id());
    const RunResult r = run(*file, ids, 2, meshSettings(0.002));
    d::Interpreter in(*file, d::readUnits(*file), {});
    for (const Element& e : r.elements) {
      const ifclib::Entity bar = file->byId(e.productId);
      std::vector<Directrix> dirs;
      for (const ifclib::Entity& rep : ifclib::entityListAttribute(ifclib::entityAttribute(bar, "Representation"), "Representations"))
        if (ifclib::textAttribute(rep, "RepresentationIdentifier") == "Body")
          collectDirectrices(in, ifclib::entityListAttribute(rep, "Items"), ifclib::geom::kernel::Matrix4::identity(), dirs);
      if (dirs.empty())
        continue;
      double sum = 0.0, radius = 0.0;
      const std::size_t n = e.vertices.size() / 3;
      // At most 1000 vertices per bar are plenty for the mean, spread by a multiplicative hash: a
      // fixed stride can fall on the same few corners of every ring of the tube.
      const std::size_t samples = std::min<std::size_t>(n, 1000);
      std::size_t counted = 0;
      for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t v = samples == n ? i : static_cast<std::size_t>((i * 2654435761ull) % n);
        ++counted;
        const ifclib::geom::kernel::Vec3 p{e.vertices[3 * v], e.vertices[3 * v + 1], e.vertices[3 * v + 2]};
        double best = 1e300;
        for (const Directrix& dx : dirs) {
          const double dist = distanceTo(dx.points, p);
          if (dist < best) {
            best = dist;
            radius = dx.radius;
          }
        }
        sum += best;
      }
      ++bars;
      EXPECT_NEAR(sum / static_cast<double>(counted), radius, 0.05 * radius) << "bar #" << e.productId;
    }
  }
  EXPECT_GT(bars, 30u);
}

// Where a bar's directrix begins and ends in world coordinates, worked out by hand from the
// STEP text: the end points of the directrix (the first and last polyline or line of its
// composite curve), carried through the mapped item's target where there is one and up the chain
// of local placements, in metres. The bar's mesh must close each end with a ring of vertices
// at its radius round that point.
TEST(GeometrySamples, ReinforcingBarsEndWhereTheirSourcePlacesThem) {
  STELVANE_REQUIRE_SAMPLES();
  struct BarEnds {
    const char* file;
    std::int32_t bar;
    double radius; // m
    ifclib::geom::kernel::Vec3 start, end;
  };
  const BarEnds cases[] = {
      // Seven segments in a 257 m high building; every placement of the chain is the identity.
      {"ifc2x3-revit2019-rebar.ifc", 479334, 0.006, {33.0388694138598, 56.2796759286105, 257.506},
       {33.0421738812064, 56.2662950442386, 257.506}},
      // The storey 10 m up, the bar's own placement turned 61.18 degrees about Z: the local
      // ends (39125.608, 11029.344, 3741) and (39125.608, 12009.344, 3741) mm land at
      // x = 0.48209 x - 0.87612 y, y = 0.87612 x + 0.48209 y, z + 10000.
      {"ifc2x3-revit2016-structure-rebar.ifc", 1055067, 0.008, {9.198791879, 39.595982421, 13.741},
       {8.340189927, 40.068425739, 13.741}},
      {"ifc4-revit2018-rebar.ifc", 76, 0.010, {140.611844369826, 162.068497722235, 0.295259249670205},
       {145.398355996336, 169.560382076745, -0.327268979264352}},
      // The second mapped item: a line 2497.617 mm along local Z from the mapping target
      // (175.0, -29.5, -2347.617) mm, under a tilted placement at (30760.470, -1974.199, 178.130)
      // mm on a storey 23.26 m up.
      {"ifc2x3-tekla2017-rebar.ifc", 469495, 0.0045, {32.272544544, -3.176774933, 24.783581528},
       {30.576943684, -2.063025777, 23.326670488}},
  };
  for (const BarEnds& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.bar));
    auto file = ifclib::File::open(testsupport::samplesDir() / c.file);
    ASSERT_TRUE(file->good());
    const RunResult r = run(*file, {c.bar}, 1, meshSettings(0.002, true));
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    for (const ifclib::geom::kernel::Vec3& end : {c.start, c.end}) {
      std::size_t ring = 0;
      for (std::size_t v = 0; v < e.vertices.size() / 3; ++v) {
        const ifclib::geom::kernel::Vec3 p{e.vertices[3 * v], e.vertices[3 * v + 1], e.vertices[3 * v + 2]};
        const double d = ifclib::geom::kernel::length(p - end);
        if (d > c.radius * 0.99 && d < c.radius * 1.02)
          ++ring;
      }
      EXPECT_GE(ring, 8u) << "no end ring round (" << end.x << ", " << end.y << ", " << end.z << ")";
    }
  }
}

// The distance from `p` to the polyline and the arc length along it of the nearest point.
std::pair<double, double> nearestOnPolyline(const std::vector<ifclib::geom::kernel::Vec3>& pts,
                                            const ifclib::geom::kernel::Vec3& p) {
  namespace k = ifclib::geom::kernel;
  double best = 1e300, along = 0.0, at = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto dv = pts[i] - pts[i - 1];
    const double l2 = k::dot(dv, dv);
    const double t = l2 > 0 ? std::clamp(k::dot(p - pts[i - 1], dv) / l2, 0.0, 1.0) : 0.0;
    const double d = k::length(p - (pts[i - 1] + dv * t));
    if (d < best) {
      best = d;
      along = at + t * std::sqrt(l2);
    }
    at += std::sqrt(l2);
  }
  return {best, along};
}

double polylineLength(const std::vector<ifclib::geom::kernel::Vec3>& pts) {
  double l = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i)
    l += ifclib::geom::kernel::length(pts[i] - pts[i - 1]);
  return l;
}

// These exporters write StartParam and EndParam for the whole bar (on composite directrices, as
// the sum of the segments' parameter ranges): the mesh must reach both ends of every directrix.
TEST(GeometrySamples, ReinforcingBarsAreSweptAlongTheirWholeDirectrix) {
  STELVANE_REQUIRE_SAMPLES();
  namespace d = ifclib::geom::detail;
  struct BarFile {
    const char* name;
    bool barLengthInFileUnits;  // Revit 2018's IFC4 export writes BarLength in feet
  };
  const BarFile files[] = {{"ifc2x3-revit2019-rebar.ifc", true},           {"ifc4-revit2018-rebar.ifc", false},
                           {"ifc2x3-revit2016-structure-rebar.ifc", true}, {"ifc2x3-tekla2017-rebar.ifc", true},
                           {"ifc2x3-tekla20-rebar.ifc", true},             {"ifc2x3-tekla21-rebar-mapped.ifc", true}};
  std::size_t bars = 0;
  for (const auto& [name, barLengthInFileUnits] : files) {
    SCOPED_TRACE(name);
    auto file = ifclib::File::open(testsupport::samplesDir() / name);
    ASSERT_TRUE(file->good());
    std::vector<std::int32_t> ids;
    for (const ifclib::Entity& e : file->instancesOfType("IfcReinforcingBar"))
      ids.push_back(e.id());
    // In the product's own frame, as above.
    const RunResult r = run(*file, ids, 2, meshSettings(0.002));
    const d::Units units = d::readUnits(*file);
    d::Interpreter in(*file, units, {});
    for (const Element& e : r.elements) {
      const ifclib::Entity bar = file->byId(e.productId);
      std::vector<Directrix> dirs;
      for (const ifclib::Entity& rep : ifclib::entityListAttribute(ifclib::entityAttribute(bar, "Representation"), "Representations"))
        if (ifclib::textAttribute(rep, "RepresentationIdentifier") == "Body")
          collectDirectrices(in, ifclib::entityListAttribute(rep, "Items"), ifclib::geom::kernel::Matrix4::identity(), dirs);
      if (dirs.empty())
        continue;
      std::vector<double> from(dirs.size(), 1e300), to(dirs.size(), -1e300);
      // Each directrix's box grown by its radius and a margin: a vertex is looked for only on
      // the directrices whose box holds it.
      std::vector<std::array<double, 6>> boxes;
      for (const Directrix& dx : dirs) {
        std::array<double, 6> b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        for (const auto& q : dx.points) {
          const double c[3] = {q.x, q.y, q.z};
          for (int k = 0; k < 3; ++k) {
            b[k] = std::min(b[k], c[k] - 2 * dx.radius);
            b[k + 3] = std::max(b[k + 3], c[k] + 2 * dx.radius);
          }
        }
        boxes.push_back(b);
      }
      // The end rings project onto the directrix's ends, so every vertex is taken.
      for (std::size_t v = 0; v < e.vertices.size() / 3; ++v) {
        const ifclib::geom::kernel::Vec3 p{e.vertices[3 * v], e.vertices[3 * v + 1], e.vertices[3 * v + 2]};
        std::size_t nearest = 0;
        std::pair<double, double> best{1e300, 0.0};
        for (std::size_t k = 0; k < dirs.size(); ++k) {
          const auto& b = boxes[k];
          if (p.x < b[0] || p.y < b[1] || p.z < b[2] || p.x > b[3] || p.y > b[4] || p.z > b[5])
            continue;
          if (const auto hit = nearestOnPolyline(dirs[k].points, p); hit.first < best.first) {
            best = hit;
            nearest = k;
          }
        }
        from[nearest] = std::min(from[nearest], best.second);
        to[nearest] = std::max(to[nearest], best.second);
      }
      double swept = 0.0, directrix = 0.0;
      for (std::size_t k = 0; k < dirs.size(); ++k) {
        directrix += polylineLength(dirs[k].points);
        if (to[k] >= from[k])
          swept += to[k] - from[k];
      }
      ++bars;
      EXPECT_NEAR(swept, directrix, 0.01 * directrix) << "bar #" << e.productId;
      if (const auto barLength = ifclib::realAttribute(bar, "BarLength"); barLength && barLengthInFileUnits && dirs.size() == 1) {
        EXPECT_NEAR(swept, *barLength * units.length, 0.01 * *barLength * units.length) << "bar #" << e.productId;
      }
    }
  }
  EXPECT_GT(bars, 20u);
}

TEST(GeometrySamples, OneAndEightThreadsGiveTheSameElements) {
  STELVANE_REQUIRE_SAMPLES();
  // The steel frames list enough products for the plan to be read on several threads.
  for (const char* name : {"ifc2x3-archicad24-walls.ifc", "ifc4-revit2019-test-model.ifc",
                           "ifc4x3-bsi-reinforcing-assembly.ifc", "ifc2x3-tekla20-steel-frames.ifc"}) {
    SCOPED_TRACE(name);
    auto file = ifclib::File::open(testsupport::samplesDir() / name);
    ASSERT_TRUE(file->good());
    const RunResult one = run(*file, allProducts(*file), 1, meshSettings(0.01));
    const RunResult eight = run(*file, allProducts(*file), 8, meshSettings(0.01));
    std::vector<std::string> a, b;
    for (const Element& e : one.elements)
      a.push_back(serialize(e));
    for (const Element& e : eight.elements)
      b.push_back(serialize(e));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(one.errors, eight.errors);
  }
}

} // namespace
