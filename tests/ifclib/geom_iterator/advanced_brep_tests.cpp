// Advanced Breps of tests/fixtures/geom/advanced-breps.ifc (metres, Precision 1e-5): faces on
// surfaces of revolution and of linear extrusion, on spheres and tori, a brep with a void, edges
// on curves on surfaces, ellipse and rational B-spline edges, a vertex off its edge curves within
// the tolerance, a sphere bounded by a vertex alone, and a face that cannot be built among good
// ones.
// Volumes and boxes are worked out by hand from the fixture's dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

#include "iterator_test_util.h"

namespace {

using namespace itertest;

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
  EXPECT_TRUE(r.errors);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures.front().productId, id);
  EXPECT_EQ(r.failures.front().entityType, "IfcAdvancedFace");
  EXPECT_NE(r.failures.front().reason.find("off the curve"), std::string::npos) << r.failures.front().reason;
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
  EXPECT_TRUE(r.errors);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures.front().productId, id);
  EXPECT_EQ(r.failures.front().entityType, "IfcClosedShell");
  EXPECT_NE(r.failures.front().reason.find("void left out"), std::string::npos) << r.failures.front().reason;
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
      // The mantle's loop loses its seam and one end: the face is built but meshes to nothing.
      {"loop that does not close", "#753=IFCEDGELOOP((#749,#750,#751,#752));", "#753=IFCEDGELOOP((#749,#750));",
       "torus", true, "IfcAdvancedBrep", "could not be meshed"},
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

} // namespace
