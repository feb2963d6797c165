// Advanced Breps of tests/fixtures/geom/advanced-breps.ifc (metres, Precision 1e-5): faces on
// surfaces of revolution and of linear extrusion, on spheres and tori, a brep with a void, edges
// on curves on surfaces, ellipse and rational B-spline edges, a vertex off its edge curves within
// the tolerance, a sphere bounded by a vertex alone, and a face that cannot be built among good
// ones.
// Volumes and boxes are worked out by hand from the fixture's dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/model/warnings.h"

#include "iterator_test_util.h"

namespace {

using namespace itertest;

// The run reports one failure: against `product`, of `entityType`, with `reasonPart` in its reason.
void expectOneFailure(const RunResult& r, std::int32_t product, const char* entityType, const char* reasonPart) {
  EXPECT_TRUE(r.errors);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures.front().productId, product);
  EXPECT_EQ(r.failures.front().entityType, entityType);
  EXPECT_NE(r.failures.front().reason.find(reasonPart), std::string::npos) << r.failures.front().reason;
}

struct BrepCase {
  const char* name;
  double volume;     // m3
  double tolerance;  // relative, on the volume: curved faces are meshed as chords
  Box box;           // local frame
};

const BrepCase kBreps[] = {
    // A frustum of radii 1 and 0.5 m, 2 m high: pi h / 3 (R^2 + R r + r^2).
    {"revolution", kPi * 2.0 / 3.0 * (1.0 + 0.5 + 0.25), 2e-3, {{-1, -1, 0}, {1, 1, 2}}},
    // The same frustum, its seam and base circle given as curves on its surfaces.
    {"surface-curves", kPi * 2.0 / 3.0 * (1.0 + 0.5 + 0.25), 2e-3, {{-1, -1, 0}, {1, 1, 2}}},
    // Half an ellipse of semi-axes 0.5 and 1 m (the second the longer), 2 m deep.
    {"linear-extrusion", kPi * 0.5 * 1.0 / 2.0 * 2.0, 2e-3, {{0, -1, 0}, {0.5, 1, 2}}},
    // An elliptic cylinder of semi-axes 2 and 1 m, 1 m high, its caps bounded by closed ellipses.
    {"ellipse-edge", kPi * 2.0 * 1.0 * 1.0, 2e-3, {{-2, -1, 0}, {2, 1, 1}}},
    // A quarter of a cylinder of radius 1 m whose arcs are rational B-splines: exact circles, so
    // the quarter disc's area is pi / 4 (the same poles unweighted would bulge past the cylinder).
    {"rational-bspline-edge", kPi / 4.0, 2e-3, {{0, 0, 0}, {1, 1, 1}}},
    // A unit cube whose vertex at (1, 0, 0) is 25 micrometres off its three edges.
    {"off-curve-vertex", 1.0, 1e-4, {{0, 0, 0}, {1, 1, 1}}},
    // A hemisphere of radius 1 m: 2 pi / 3.
    {"sphere", kPi * 2.0 / 3.0, 3e-3, {{-1, -1, 0}, {1, 1, 1}}},
    // A quarter of a torus of radii 2 and 0.5 m: pi r^2 times a quarter of the circle of radius 2.
    {"torus", kPi * 0.25 * kPi, 3e-3, {{0, 0, -0.5}, {2.5, 2.5, 0.5}}},
    // A 4 m cube with that hemisphere as its void.
    {"hollow", 64.0 - kPi * 2.0 / 3.0, 2e-4, {{-2, -2, -1}, {2, 2, 3}}},
    // A ball of radius 1 m whose one face is bounded by a vertex alone: 4 pi / 3.
    {"whole-sphere", kPi * 4.0 / 3.0, 3e-3, {{-1, -1, -1}, {1, 1, 1}}},
};

TEST(AdvancedBrep, FacesOnSweptSurfacesAndCurvedEdgesHaveTheirVolumes) {
  auto file = openFixture("advanced-breps.ifc");
  for (const BrepCase& c : kBreps) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(*file, {productNamed(*file, c.name)}, 1, meshSettings(1e-3));
    for (const auto& f : r.failures)
      ADD_FAILURE() << f.entityType << " #" << f.item << ": " << f.reason;
    EXPECT_EQ(r.elements.size(), 1u);
    if (r.elements.size() != 1 || !wellFormed(r.elements.front())) {
      ADD_FAILURE() << "no well-formed element";
      continue;
    }
    const Element& e = r.elements.front();
    EXPECT_TRUE(closedOriented(e));
    EXPECT_NEAR(volume(e), c.volume, c.volume * c.tolerance);
    const Box b = localBox(e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], 1e-3) << "axis " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], 1e-3) << "axis " << k;
    }
  }
}

// A face on a surface of linear extrusion is bounded by its edges, not by the surface's Depth.
// The half cylinder of radius 1 m and 2 m high has its curved side (pi r h = 2 pi m2) on a surface
// written 2 / 254 m deep, its profile at the foot of the face or (moved) at its top: whole, the
// solid has that side, the 2 m x 2 m flat one and two half discs of pi / 2 m2, 3 pi + 4 m2 in all,
// and encloses pi r^2 h / 2 = pi m3.
TEST(AdvancedBrep, AFaceOnAShortExtrusionSurfaceIsBoundedByItsEdges) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"edges past the Depth", "", ""},
      {"edges behind the profile", "#1036=IFCSURFACEOFLINEAREXTRUSION(#1035,#1009,", "#1036=IFCSURFACEOFLINEAREXTRUSION(#1035,#1013,"},
  };
  std::ifstream in(testsupport::fixturesDir() / "geom" / "advanced-breps.ifc", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = original;
    if (*c.from) {
      const std::size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.from;
      text.replace(at, std::string(c.from).size(), c.to);
    }
    const auto file = ifclib::File::openBuffer(text);
    ASSERT_TRUE(file->good());
    const RunResult r = run(*file, {productNamed(*file, "short-extrusion")}, 1, meshSettings(1e-3));
    for (const auto& f : r.failures)
      ADD_FAILURE() << f.entityType << " #" << f.item << ": " << f.reason;
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    ASSERT_TRUE(wellFormed(e));
    EXPECT_TRUE(closedOriented(e));
    // The curved side is meshed as chords of at most 1 mm sag, a few 1e-4 short of the circle.
    EXPECT_NEAR(surfaceArea(e), 3.0 * kPi + 4.0, 1e-3 * (3.0 * kPi + 4.0));
    EXPECT_NEAR(volume(e), kPi, 2e-3 * kPi);
    const Box b = localBox(e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], (std::array<double, 3>{0.0, -1.0, 0.0})[k], 1e-3) << "axis " << k;
      EXPECT_NEAR(b.max[k], (std::array<double, 3>{1.0, 1.0, 2.0})[k], 1e-3) << "axis " << k;
    }
  }
}

TEST(AdvancedBrep, AFaceThatCannotBeBuiltIsLeftOutAndTheRestDelivered) {
  // The cube's top face has an edge whose line passes 5 cm from its vertices: the five other
  // faces make an open box, and the product is reported with the one face missing.
  auto file = openFixture("advanced-breps.ifc");
  const std::int32_t id = productNamed(*file, "bad-face");
  const RunResult r = run(*file, {id});
  ASSERT_EQ(r.elements.size(), 1u);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  EXPECT_EQ(e.faces.size() / 3, 10u);  // five squares of two triangles
  const Box b = localBox(e);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.min[k], 0.0, 1e-9);
    EXPECT_NEAR(b.max[k], 1.0, 1e-9);
  }
  for (std::size_t t = 0; t < e.faces.size(); t += 3) {
    bool allTop = true;
    for (std::size_t k = 0; k < 3; ++k)
      allTop = allTop && e.vertices[3 * static_cast<std::size_t>(e.faces[t + k]) + 2] > 1.0 - 1e-9;
    EXPECT_FALSE(allTop) << "triangle " << t / 3 << " lies in the left-out top face";
  }
  expectOneFailure(r, id, "IfcAdvancedFace", "off the curve");
}

TEST(AdvancedBrep, AVoidThatDoesNotCloseIsReportedAndTheSolidKept) {
  auto file = openFixture("advanced-breps.ifc");
  const std::int32_t id = productNamed(*file, "open-void");
  const RunResult r = run(*file, {id}, 1, meshSettings(1e-3));
  ASSERT_EQ(r.elements.size(), 1u);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  EXPECT_TRUE(closedOriented(e));
  EXPECT_NEAR(volume(e), 64.0, 1e-9);
  expectOneFailure(r, id, "IfcClosedShell", "void left out");
}

TEST(AdvancedBrep, FacesAndVoidsThatCannotBeBuiltAreReportedNotSilentlyLost) {
  // Each edit of the fixture spoils one face or void. The spoiled part is reported against the
  // entity named, with the reason; what is left of the product is delivered, or nothing.
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* product;
    bool delivered;
    const char* entityType;
    const char* reason;
  };
  const Case cases[] = {
      // Without the check the dome meshed to nothing and the product came as its flat disk alone.
      {"sphere of no radius", "#706=IFCSPHERICALSURFACE(#703,1.);", "#706=IFCSPHERICALSURFACE(#703,0.);", "sphere",
       true, "IfcAdvancedFace", "Radius not positive"},
      {"sphere of a negative radius", "#706=IFCSPHERICALSURFACE(#703,1.);", "#706=IFCSPHERICALSURFACE(#703,-1.);",
       "sphere", true, "IfcAdvancedFace", "Radius not positive"},
      {"torus of no minor radius", "#748=IFCTOROIDALSURFACE(#703,2.,0.5);", "#748=IFCTOROIDALSURFACE(#703,2.,0.);",
       "torus", true, "IfcAdvancedFace", "MinorRadius not positive"},
      // The mantle's loop loses its seam and one end: the face is built but meshes to nothing,
      // and is named.
      {"loop that does not close", "#753=IFCEDGELOOP((#749,#750,#751,#752));", "#753=IFCEDGELOOP((#749,#750));",
       "torus", true, "IfcAdvancedFace", "left out: it could not be meshed"},
      // A corner of the cube off its faces' planes: no cut of the void passes, and the report
      // says why the first attempt failed.
      {"void that cannot be subtracted", "#781=IFCCARTESIANPOINT((2.,-2.,-1.));",
       "#781=IFCCARTESIANPOINT((-1.,-2.,-1.));", "hollow", true, "IfcClosedShell",
       "1 void(s) left out: they could not be subtracted (first failure: "},
      // The cube voided by itself: the cut leaves nothing, which used to vanish unreported.
      {"void that is the solid itself", "#831=IFCADVANCEDBREPWITHVOIDS(#830,(#716));",
       "#831=IFCADVANCEDBREPWITHVOIDS(#830,(#830));", "hollow", false, "IfcAdvancedBrepWithVoids",
       "leave nothing"},
  };
  std::ifstream in(testsupport::fixturesDir() / "geom" / "advanced-breps.ifc", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = original;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    const auto file = ifclib::File::openBuffer(text);
    ASSERT_TRUE(file->good());
    const std::int32_t id = productNamed(*file, c.product);
    const RunResult r = run(*file, {id});
    EXPECT_TRUE(r.errors);
    ASSERT_EQ(r.elements.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_TRUE(wellFormed(r.elements.front()));
    }
    bool reported = false;
    std::string all;
    for (const auto& f : r.failures) {
      reported = reported || (f.productId == id && f.entityType == c.entityType &&
                              f.reason.find(c.reason) != std::string::npos);
      all += "\n  " + f.entityType + " #" + std::to_string(f.item) + ": " + f.reason;
    }
    EXPECT_TRUE(reported) << "reported:" << all;
  }
}

// The triangles of an element as a sorted list of corner triples, each triangle starting at its
// smallest corner (its winding kept), rounded to a nanometre: equal for the same surface
// triangulated the same way, whatever the order of the triangles and of the vertices.
std::vector<std::array<std::array<long long, 3>, 3>> triangleSet(const Element& e) {
  std::vector<std::array<std::array<long long, 3>, 3>> out;
  for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3) {
    std::array<std::array<long long, 3>, 3> tri{};
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t a = 0; a < 3; ++a)
        tri[k][a] = std::llround(e.vertices[3 * static_cast<std::size_t>(e.faces[t + k]) + a] * 1e9);
    std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
    out.push_back(tri);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Triangles of `e` whose corners all lie in x0 <= x <= x1.
std::size_t trianglesWithin(const Element& e, double x0, double x1) {
  std::size_t n = 0;
  for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3) {
    bool inside = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const double x = e.vertices[3 * static_cast<std::size_t>(e.faces[t + k])];
      inside = inside && x >= x0 - 1e-9 && x <= x1 + 1e-9;
    }
    n += inside ? 1 : 0;
  }
  return n;
}

// tests/fixtures/geom/brep-shells.ifc: one closed shell whose faces sew into two unit cubes (x 0..1
// and 2..3) and two loose unit squares in the plane z = 0 (x 4..5 and 6..7), in both orders of
// its faces. Every part is drawn: 12 + 12 + 2 + 2 triangles; the squares lie in a plane through
// the origin, so the enclosed volume is the cubes' 2 m3. Only the first sewn shell used to be
// kept, a different cube in each order, and nothing said.
TEST(AdvancedBrep, AShellThatSewsIntoSeveralPartsKeepsThemAllAndReportsTheSplit) {
  auto file = openFixture("brep-shells.ifc");
  std::vector<std::array<std::array<long long, 3>, 3>> firstOrder;
  for (const char* name : {"split-shell", "split-shell-reversed"}) {
    SCOPED_TRACE(name);
    const std::int32_t id = productNamed(*file, name);
    std::vector<std::string> warnings;
    ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
    const RunResult r = run(*file, {id});
    ifclib::setWarningSink({});
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    ASSERT_TRUE(wellFormed(e));
    EXPECT_EQ(e.faces.size() / 3, 28u);
    EXPECT_EQ(trianglesWithin(e, 0, 1), 12u);
    EXPECT_EQ(trianglesWithin(e, 2, 3), 12u);
    EXPECT_EQ(trianglesWithin(e, 4, 5), 2u);
    EXPECT_EQ(trianglesWithin(e, 6, 7), 2u);
    EXPECT_NEAR(volume(e), 2.0, 1e-9);
    const Box b = localBox(e);
    const std::array<double, 3> lo{0, 0, 0}, hi{7, 1, 1};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], lo[k], 1e-9) << "axis " << k;
      EXPECT_NEAR(b.max[k], hi[k], 1e-9) << "axis " << k;
    }
    EXPECT_TRUE(r.errors);
    ASSERT_EQ(r.failures.size(), 1u);
    const ifclib::geom::ConversionFailure& f = r.failures.front();
    EXPECT_EQ(f.productId, id);
    EXPECT_EQ(f.entityType, "IfcClosedShell");
    EXPECT_EQ(f.reason, "its faces do not close as one shell: kept as 2 solid(s) and 2 open face(s)");
    EXPECT_EQ(warnings, (std::vector<std::string>{"geometry: cannot convert IfcBuildingElementProxy (#" +
                                                  std::to_string(id) + "): IfcClosedShell (#" + std::to_string(f.item) +
                                                  "): " + f.reason}));
    if (firstOrder.empty())
      firstOrder = triangleSet(e);
    else
      EXPECT_EQ(triangleSet(e), firstOrder) << "the faces' order changed the triangles";
  }
}

// tests/fixtures/geom/brep-shells.ifc: the log tells a loss from a note. A closed shell whose faces
// close as two unit cubes and nothing else (as a basin whose cavity closes on its own) is drawn
// whole: 24 triangles, 2 m3; a note, no failure. A unit cube given a seventh face on a sphere of
// no radius is drawn without that face, which is a failure, and its line names the face by id.
// So is a face that is built but cannot be meshed (a side whose loop runs along two of its four
// edges): the cube is drawn open, its other five sides as 10 triangles.
TEST(AdvancedBrep, TheLogTellsALossFromANote) {
  auto file = openFixture("brep-shells.ifc");
  struct Case {
    const char* product;
    std::size_t triangles;
    double volume;  // of a closed result; 0 for an open one
    std::vector<std::string> lost;  // "#item type: reason"
    std::string line;               // after "geometry: ", with <id> for the product's id
  };
  const Case cases[] = {
      {"two-solids-shell", 24, 2.0, {},
       "note on IfcBuildingElementProxy (#<id>): IfcClosedShell (#505): its faces close as 2 separate solids, all "
       "kept"},
      {"cube-with-bad-face", 12, 1.0, {"#512 IfcAdvancedFace: left out: #511=IFCSPHERICALSURFACE: Radius not positive"},
       "cannot convert IfcBuildingElementProxy (#<id>): face #512 left out: #511=IFCSPHERICALSURFACE: Radius not positive"},
      {"cube-with-unmeshable-face", 10, 0.0, {"#521 IfcAdvancedFace: left out: it could not be meshed"},
       "cannot convert IfcBuildingElementProxy (#<id>): face #521 left out: it could not be meshed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const std::int32_t id = productNamed(*file, c.product);
    std::vector<std::string> warnings;
    ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
    const RunResult r = run(*file, {id});
    ifclib::setWarningSink({});
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    ASSERT_TRUE(wellFormed(e));
    EXPECT_EQ(closedOriented(e), c.volume > 0.0);
    EXPECT_EQ(e.faces.size() / 3, c.triangles);
    if (c.volume > 0.0) {
      EXPECT_NEAR(volume(e), c.volume, 1e-9);
    }
    std::vector<std::string> lost;
    for (const auto& f : r.failures)
      lost.push_back("#" + std::to_string(f.item) + " " + f.entityType + ": " + f.reason);
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(r.errors, !c.lost.empty());
    std::string line = "geometry: " + c.line;
    line.replace(line.find("<id>"), 4, std::to_string(id));
    EXPECT_EQ(warnings, std::vector<std::string>{line});
  }
}

// tests/fixtures/geom/brep-shells.ifc: the open cube whose side at x = 1 cannot be meshed, cut
// by a difference (a block over its corner at the origin's top, x and y -0.5..0.5, z 0.5..1.5) and,
// as a body, by an opening (a square hole x and y 0.25..0.75 through its top and bottom). The cut
// faces are new, and with the shape cache on the body is cut as a copy whose faces are all new;
// either way the unmeshable side is named as on the uncut path, and nothing of the cube is drawn
// inside the cutter. Mapped at twice its size (a hole x and y 0.5..1.5), the cube's faces and
// surfaces are built anew and the side can no longer be traced: it is counted against the mapped
// item.
TEST(AdvancedBrep, AFaceThatCannotBeMeshedIsReportedAfterACut) {
  auto file = openFixture("brep-shells.ifc");
  const std::string named = "left out: it could not be meshed";
  const std::string counted = "1 face(s) left out: they could not be meshed";
  struct Case {
    const char* product;
    double size;  // of the cube, m
    Box cutter;
    std::string lost;  // "#item type: reason"
    std::string line;  // after "geometry: cannot convert IfcBuildingElementProxy (#<id>): "
  };
  const Case cases[] = {
      {"cut-cube-with-unmeshable-face", 1.0, {{-0.5, -0.5, 0.5}, {0.5, 0.5, 1.5}}, "#521 IfcAdvancedFace: " + named,
       "face #521 " + named},
      {"voided-cube-with-unmeshable-face", 1.0, {{0.25, 0.25, -0.5}, {0.75, 0.75, 1.5}},
       "#521 IfcAdvancedFace: " + named, "face #521 " + named},
      {"scaled-voided-cube-with-unmeshable-face", 2.0, {{0.5, 0.5, -0.5}, {1.5, 1.5, 2.5}},
       "#555 IfcMappedItem: " + counted, "IfcMappedItem (#555): " + counted},
  };
  for (const Case& c : cases) {
    for (const bool cache : {false, true}) {
      SCOPED_TRACE(std::string(c.product) + (cache ? ", shapes cached" : ""));
      const std::int32_t id = productNamed(*file, c.product);
      ifclib::geom::Settings settings = meshSettings(1e-3);
      settings.set("cache-shapes", cache);
      std::vector<std::string> warnings;
      ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
      const RunResult r = run(*file, {id}, 1, settings);
      ifclib::setWarningSink({});
      ASSERT_EQ(r.elements.size(), 1u);
      const Element& e = r.elements.front();
      ASSERT_TRUE(wellFormed(e));
      EXPECT_FALSE(closedOriented(e));
      const Box b = localBox(e);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(b.min[k], 0.0, 1e-9) << "axis " << k;
        EXPECT_NEAR(b.max[k], c.size, 1e-9) << "axis " << k;
      }
      for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3) {
        bool inside = true;
        for (std::size_t k = 0; k < 3; ++k) {
          double centre = 0.0;
          for (std::size_t v = 0; v < 3; ++v)
            centre += e.vertices[3 * static_cast<std::size_t>(e.faces[t + v]) + k] / 3.0;
          inside = inside && centre > c.cutter.min[k] + 1e-9 && centre < c.cutter.max[k] - 1e-9;
        }
        EXPECT_FALSE(inside) << "triangle " << t / 3 << " lies inside the cutter";
      }
      std::vector<std::string> lost;
      for (const auto& f : r.failures)
        lost.push_back("#" + std::to_string(f.item) + " " + f.entityType + ": " + f.reason);
      EXPECT_EQ(lost, std::vector<std::string>{c.lost});
      EXPECT_TRUE(r.errors);
      EXPECT_EQ(warnings, std::vector<std::string>{"geometry: cannot convert IfcBuildingElementProxy (#" +
                                                   std::to_string(id) + "): " + c.line});
    }
  }
}

// tests/fixtures/geom/brep-shells.ifc: a unit cube whose top face is bounded by one edge on a
// closed polyline that begins at (0,0,1) while the edge's vertex is the corner (1,1,1). The data
// is exact; the cube is 12 triangles, closed, of volume 1, in either order of its faces. The edge
// used to end at the polyline's start, its vertex stretched 1.4 m to reach it; fixing that face
// then moved the vertices it shares, and faces built after it were refused for lying "1 m off the
// curve", or, in the other order, the cube came out open and half its volume.
TEST(AdvancedBrep, SharedVerticesAreNotChangedByTheFacesBuiltBefore) {
  auto file = openFixture("brep-shells.ifc");
  std::vector<std::array<std::array<long long, 3>, 3>> firstOrder;
  for (const char* name : {"closed-polyline-top", "closed-polyline-top-reversed"}) {
    SCOPED_TRACE(name);
    const RunResult r = run(*file, {productNamed(*file, name)});
    for (const auto& f : r.failures)
      ADD_FAILURE() << f.entityType << " #" << f.item << ": " << f.reason;
    EXPECT_FALSE(r.errors);
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    ASSERT_TRUE(wellFormed(e));
    EXPECT_TRUE(closedOriented(e));
    EXPECT_EQ(e.faces.size() / 3, 12u);
    EXPECT_NEAR(volume(e), 1.0, 1e-9);
    const Box b = localBox(e);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], 0.0, 1e-9) << "axis " << k;
      EXPECT_NEAR(b.max[k], 1.0, 1e-9) << "axis " << k;
    }
    if (firstOrder.empty())
      firstOrder = triangleSet(e);
    else
      EXPECT_EQ(triangleSet(e), firstOrder) << "the faces' order changed the triangles";
  }
}

// Every advanced brep of the fixtures, its shells' faces listed in the opposite order, gives the
// same triangles: no face's construction depends on the faces before it.
TEST(AdvancedBrep, TheOrderOfAShellsFacesDoesNotChangeItsTriangles) {
  std::ifstream in(testsupport::fixturesDir() / "geom" / "advanced-breps.ifc", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each "IFCCLOSEDSHELL((#a,#b,...))" with its list turned round.
  std::string reversed;
  std::size_t at = 0;
  for (std::size_t shell; (shell = original.find("IFCCLOSEDSHELL((", at)) != std::string::npos;) {
    const std::size_t open = shell + std::string_view("IFCCLOSEDSHELL((").size();
    const std::size_t close = original.find(')', open);
    std::vector<std::string> faces;
    for (std::size_t p = open; p < close;) {
      const std::size_t comma = std::min(original.find(',', p), close);
      faces.push_back(original.substr(p, comma - p));
      p = comma + 1;
    }
    std::reverse(faces.begin(), faces.end());
    reversed += original.substr(at, open - at);
    for (std::size_t i = 0; i < faces.size(); ++i)
      reversed += (i ? "," : "") + faces[i];
    at = close;
  }
  reversed += original.substr(at);
  ASSERT_NE(reversed, original);
  const auto forward = ifclib::File::openBuffer(original);
  const auto backward = ifclib::File::openBuffer(reversed);
  ASSERT_TRUE(forward->good());
  ASSERT_TRUE(backward->good());
  const RunResult a = run(*forward, allProducts(*forward));
  const RunResult b = run(*backward, allProducts(*backward));
  ASSERT_EQ(a.elements.size(), b.elements.size());
  for (std::size_t i = 0; i < a.elements.size(); ++i) {
    SCOPED_TRACE(a.elements[i].productId);
    EXPECT_EQ(a.elements[i].productId, b.elements[i].productId);
    EXPECT_EQ(triangleSet(a.elements[i]), triangleSet(b.elements[i]));
  }
  EXPECT_EQ(a.failures.size(), b.failures.size());
}

} // namespace

// tests/fixtures/geom/swept-surface-placements.ifc: faces on swept surfaces placed once, as the
// schema reads them, or placed twice, their profile or axis given in the object's coordinates and
// the surface's Position set as well. A face whose edges lie on its surface only with the
// Position left out is built there, and a face of one loop whose edges lie on neither is built
// in their plane, each with a note naming it; nothing is lost. A face off its surface either way
// whose edges bound no plane is left out, named. The frustum of radii 1 and 0.5 m, 2 m high, holds
// pi h / 3 (R^2 + R r + r^2); the half cylinder of radius 1 m, 2 m high, pi m3 within pi r h +
// 2 x 2 + 2 (pi / 2) = 3 pi + 4 m2; the unit cube 1 m3 within 6 m2.
TEST(AdvancedBrep, AFaceOnASurfacePlacedTwiceIsBuiltOnItsEdgesWithANote) {
  auto file = openFixture("swept-surface-placements.ifc");
  const double frustum = kPi * 2.0 / 3.0 * (1.0 + 0.5 + 0.25);
  struct Case {
    const char* product;
    double volume;
    double area;      // 0: not checked
    double tolerance;  // relative: curved faces are meshed as chords
    Box box;
    std::vector<std::string> notes;  // the note line's entries after "): "
  };
  const std::string axisLeftOut =
      "built on its surface with the surface's Position left out of its axis: its edges lie ";
  const Case cases[] = {
      {"half-cones-axis-unplaced", frustum, 0.0, 3e-3, {{-1, -1, 0}, {1, 1, 2}},
       {"face #55 " + axisLeftOut + "1 m off the surface as placed",
        "face #62 " + axisLeftOut + "1 m off the surface as placed"}},
      {"half-cones-by-the-schema", frustum, 0.0, 3e-3, {{-1, -1, 0}, {1, 1, 2}}, {}},
      {"extrusion-placed-twice", kPi, 3.0 * kPi + 4.0, 2e-3, {{0, -1, 0}, {1, 1, 2}},
       {"face #138 built on its surface with the surface's Position left out of its profile and direction: its "
        "edges lie 1 m off the surface as placed"}},
      {"edges-alone", 1.0, 6.0, 1e-9, {{0, 0, 0}, {1, 1, 1}},
       {"face #245 built from its edges alone: they lie 6 m off its surface, placed or with its Position left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const std::int32_t id = productNamed(*file, c.product);
    std::vector<std::string> warnings;
    ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
    const RunResult r = run(*file, {id}, 1, meshSettings(1e-3));
    ifclib::setWarningSink({});
    for (const auto& f : r.failures)
      ADD_FAILURE() << f.entityType << " #" << f.item << ": " << f.reason;
    EXPECT_FALSE(r.errors);
    ASSERT_EQ(r.elements.size(), 1u);
    const Element& e = r.elements.front();
    ASSERT_TRUE(wellFormed(e));
    EXPECT_TRUE(closedOriented(e));
    EXPECT_NEAR(volume(e), c.volume, c.volume * c.tolerance);
    if (c.area > 0.0) {
      EXPECT_NEAR(surfaceArea(e), c.area, c.area * c.tolerance);
    }
    const Box b = localBox(e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], 1e-3) << "axis " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], 1e-3) << "axis " << k;
    }
    if (c.notes.empty()) {
      EXPECT_EQ(warnings, std::vector<std::string>{});
      continue;
    }
    std::string line = "geometry: note on IfcBuildingElementProxy (#" + std::to_string(id) + "): ";
    for (std::size_t i = 0; i < c.notes.size(); ++i)
      line += (i ? "; " : "") + c.notes[i];
    EXPECT_EQ(warnings, std::vector<std::string>{line});
  }
  // Curved edges off the surface either way bound no plane either: the face is left out and
  // named, the rest of the half cylinder drawn, and nothing drawn where the file has no face.
  const RunResult r = run(*file, {productNamed(*file, "edges-alone-curved")}, 1, meshSettings(1e-3));
  EXPECT_TRUE(r.errors);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures.front().item, 265);
  EXPECT_EQ(r.failures.front().reason,
            "left out: its edges lie 4 m off its surface, placed or with its Position left out");
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_NEAR(surfaceArea(r.elements.front()), 4.0 + kPi, 1e-9 + 2e-3 * (4.0 + kPi));
}

// tests/fixtures/geom/swept-surface-placements.ifc: a shell-based surface model may hold advanced
// faces; they are built as the faces of an advanced brep. The open shell of a half cone (lateral
// area pi (R + r) s / 2, s = sqrt 4.25 m the slant) and the base disc (pi m2) stays open; the
// closed shell of the whole frustum closes on its volume.
TEST(AdvancedBrep, AShellBasedSurfaceModelOfAdvancedFacesIsBuiltAsTheBrepFacesAre) {
  auto file = openFixture("swept-surface-placements.ifc");
  const double slant = std::sqrt(4.25);
  struct Case {
    const char* product;
    bool closed;
    double volume;  // of a closed one
    double area;
  };
  const Case cases[] = {
      {"surface-model-open", false, 0.0, kPi * 1.5 * slant / 2.0 + kPi},
      {"surface-model-closed", true, kPi * 2.0 / 3.0 * (1.0 + 0.5 + 0.25), kPi * 1.5 * slant + kPi * 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    for (const bool cacheShapes : {false, true}) {
      SCOPED_TRACE(cacheShapes ? "shapes cached" : "shapes not cached");
      ifclib::geom::Settings settings = meshSettings(1e-3);
      settings.set("cache-shapes", cacheShapes);
      const RunResult r = run(*file, {productNamed(*file, c.product)}, 1, settings);
      for (const auto& f : r.failures)
        ADD_FAILURE() << f.entityType << " #" << f.item << ": " << f.reason;
      ASSERT_EQ(r.elements.size(), 1u);
      const Element& e = r.elements.front();
      ASSERT_TRUE(wellFormed(e));
      EXPECT_EQ(closedOriented(e), c.closed);
      if (c.closed) {
        EXPECT_NEAR(volume(e), c.volume, 3e-3 * c.volume);
      }
      EXPECT_NEAR(surfaceArea(e), c.area, 3e-3 * c.area);
    }
  }
}
