// The iterator on the hand-written fixtures in tests/fixtures/geom/, against values worked out
// by hand from the fixtures' dimensions (areas, volumes, boxes, placements).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "ifclib/error.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/warnings.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;
using ifclib::geom::Settings;

TEST(GeometrySettings, DefaultsAndTypedNames) {
  Settings s;
  EXPECT_FALSE(s.getBool("use-world-coords"));
  EXPECT_TRUE(s.getBool("weld-vertices"));
  EXPECT_TRUE(s.getBool("apply-default-materials"));
  EXPECT_DOUBLE_EQ(s.getDouble("mesher-linear-deflection"), 0.001);
  EXPECT_DOUBLE_EQ(s.getDouble("mesher-angular-deflection"), 0.5);
  EXPECT_FALSE(s.getBool("no-parallel-mapping"));
  EXPECT_FALSE(s.getBool("permissive-shape-reuse"));
  EXPECT_FALSE(s.getBool("cache-shapes"));
  s.set("cache-shapes", true);
  s.set("mesher-linear-deflection", 0.05);
  EXPECT_TRUE(s.cacheShapes());
  EXPECT_DOUBLE_EQ(s.linearDeflection(), 0.05);

  EXPECT_THROW(s.set("no-such-setting", true), ifclib::Error);
  EXPECT_THROW(s.set("weld-vertices", 1.0), ifclib::Error);
  EXPECT_THROW(s.set("mesher-linear-deflection", true), ifclib::Error);
  EXPECT_THROW(s.set("mesher-linear-deflection", 0.0), ifclib::Error);
  EXPECT_THROW((void)s.getDouble("weld-vertices"), ifclib::Error);
  EXPECT_THROW((void)s.get("Use-World-Coords"), ifclib::Error);
}

// One extrusion (depth 1 m, millimetre file) per profile type; volume = profile area.
struct ProfileCase {
  const char* name;
  double area;       // m2; 0 = not checked
  double halfX;      // m; 0 = not checked
  double halfY;
  std::size_t vertices;  // after welding; 0 = not checked (curved)
  double tolerance;  // relative, on the volume
};

const ProfileCase kProfiles[] = {
    {"rectangle", 0.06, 0.15, 0.1, 8, 1e-9},
    {"rounded-rectangle", 0.06 - (4 - kPi) * 0.0025, 0.15, 0.1, 0, 1e-3},
    {"rectangle-hollow", 0.06 - 0.26 * 0.16, 0.15, 0.1, 16, 1e-9},
    {"circle", kPi * 0.01, 0.1, 0.1, 0, 2e-3},
    {"circle-hollow", kPi * (0.01 - 0.0064), 0.1, 0.1, 0, 2e-3},
    {"ellipse", kPi * 0.15 * 0.05, 0.15, 0.05, 0, 2e-3},
    {"i-shape", 2 * 0.2 * 0.02 + 0.26 * 0.01, 0.1, 0.15, 24, 1e-9},
    {"l-shape", 0.2 * 0.01 + 0.09 * 0.01, 0.05, 0.1, 12, 1e-9},
    {"t-shape", 0.15 * 0.02 + 0.18 * 0.01, 0.075, 0.1, 16, 1e-9},
    {"u-shape", 0.2 * 0.01 + 2 * 0.07 * 0.015, 0.04, 0.1, 16, 1e-9},
    {"c-shape", 0.0, 0.04, 0.1, 0, 0.0},
    {"z-shape", 0.2 * 0.01 + 2 * 0.07 * 0.015, 0.075, 0.1, 16, 1e-9},
    {"asymmetric-i", 0.3 * 0.02 + 0.15 * 0.015 + 0.365 * 0.01, 0.15, 0.2, 24, 1e-9},
    {"trapezium", 0.5 * (0.4 + 0.2) * 0.1, 0.0, 0.05, 8, 1e-9},
    {"arbitrary-polyline", 0.12, 0.0, 0.0, 8, 1e-9},
    {"arbitrary-with-voids", 0.11, 0.0, 0.0, 16, 1e-9},
    {"composite-trimmed-circle", kPi * 0.01 / 2, 0.1, 0.0, 0, 2e-3},
    {"indexed-poly-curve-arc", 0.04 + kPi * 0.01 / 2, 0.0, 0.0, 0, 2e-3},
    {"derived", 0.24, 0.0, 0.0, 8, 1e-9},
    {"composite", 0.01 + kPi * 0.0025, 0.0, 0.0, 0, 2e-3},
    {"bspline-curve", 0.04, 0.0, 0.0, 0, 3e-3},
};

TEST(GeometryFixtures, ProfilesExtrudeToTheirAreaTimesDepth) {
  auto file = openFixture("profiles.ifc");
  const RunResult r = run(*file, allProducts(*file), 1, meshSettings(1e-4));
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  for (std::size_t i = 0; i < std::size(kProfiles); ++i) {
    const ProfileCase& c = kProfiles[i];
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, productNamed(*file, c.name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    // Product i sits at x = 2 m * i; the translation is in the placement, not in the vertices.
    EXPECT_NEAR(e->placement[12], 2.0 * static_cast<double>(i), 1e-12);
    EXPECT_EQ(e->context, "Body");
    const double v = volume(*e);
    EXPECT_GT(v, 0.0);
    if (c.area > 0.0) {
      EXPECT_NEAR(v, c.area * 1.0, c.area * c.tolerance + 1e-12);
    }
    const Box b = localBox(*e);
    EXPECT_NEAR(b.min[2], 0.0, 1e-9);
    EXPECT_NEAR(b.max[2], 1.0, 1e-9);
    // Curved outlines are chords of the curve: their extremes may fall short by the deflection.
    const double tol = c.vertices > 0 ? 1e-9 : 1e-4;
    if (c.halfX > 0.0) {
      EXPECT_NEAR(b.min[0], -c.halfX, tol);
      EXPECT_NEAR(b.max[0], c.halfX, tol);
    }
    if (c.halfY > 0.0) {
      EXPECT_NEAR(b.max[1], c.halfY, tol);
      if (std::string(c.name) != "composite-trimmed-circle") {
        EXPECT_NEAR(b.min[1], -c.halfY, tol);
      }
    }
    if (c.vertices > 0) {
      EXPECT_EQ(e->vertices.size() / 3, c.vertices);
    }
  }
}

// Profiles whose outline lies off the origin, so that their boxes show a lost mirror or a band
// drawn on the wrong side of its centre line: mirrored copies of the 400 x 300 polyline profile
// and of the profile with an arc (once cut by a square hole, which takes it through the general
// boolean), and bands 20 mm thick along an L-shaped polyline (mitred corner, square ends), a half circle of
// radius 100 and a closed 400 x 300 loop.
// tests/fixtures/geom/broken-profiles.ifc: a profile that encloses no area is refused with what
// is wrong with its curve: one that does not return to its start (curve segments whose lengths
// leave it 1 m short) or that crosses itself (a bow tie, whose lobes cancel), and only one whose
// points all lie on a line is "of zero area". Curve segments that do close make their triangle.
TEST(GeometryFixtures, AProfileOfNoAreaIsRefusedWithWhatIsWrongWithItsCurve) {
  struct Case {
    const char* name;
    const char* reason;  // empty: built, of `area` m2 extruded 1 m
    double area;
    const char* item = "IfcExtrudedAreaSolid";
  };
  const Case cases[] = {
      {"bow-tie", "profile curve crosses itself", 0.0},
      {"bow-tie-revolved", "profile curve crosses itself", 0.0, "IfcRevolvedAreaSolid"},
      {"out-and-back", "profile curve does not close (gap 1 m)", 0.0},
      {"on-a-line", "profile of zero area", 0.0},
      {"triangle", "", 0.5},
  };
  auto file = openFixture("broken-profiles.ifc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(*file, {productNamed(*file, c.name)});
    if (!*c.reason) {
      EXPECT_TRUE(r.failures.empty());
      ASSERT_EQ(r.elements.size(), 1u);
      ASSERT_TRUE(wellFormed(r.elements.front()));
      EXPECT_TRUE(closedOriented(r.elements.front()));
      EXPECT_NEAR(volume(r.elements.front()), c.area, 1e-9);
      continue;
    }
    EXPECT_TRUE(r.elements.empty());
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures.front().entityType, c.item);
    EXPECT_EQ(r.failures.front().reason, c.reason);
  }
}

TEST(GeometryFixtures, MirroredAndCentreLineProfilesKeepTheirOutlines) {
  struct Case {
    const char* name;
    double area;  // m2
    double tolerance;  // relative, on the volume
    double minX, minY, maxX, maxY;  // m
  };
  const Case cases[] = {
      {"mirrored", 0.12, 1e-9, -0.4, 0.0, 0.0, 0.3},
      {"mirrored-arc", 0.04 + kPi * 0.01 / 2, 2e-3, -0.3, 0.0, 0.0, 0.2},
      {"mirrored-arc-cut", 0.04 + kPi * 0.01 / 2 - 0.05 * 0.05, 2e-3, -0.3, 0.0, 0.0, 0.2},
      {"centre-line-polyline", 0.7 * 0.02, 1e-9, 0.0, -0.01, 0.41, 0.3},
      {"centre-line-arc", kPi / 2 * (0.11 * 0.11 - 0.09 * 0.09), 2e-3, -0.11, 0.0, 0.11, 0.11},
      {"centre-line-closed", 1.4 * 0.02, 1e-9, -0.01, -0.01, 0.41, 0.31},
  };
  auto file = openFixture("profiles.ifc");
  const RunResult r = run(*file, allProducts(*file), 1, meshSettings(1e-4));
  EXPECT_FALSE(r.errors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, productNamed(*file, c.name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), c.area, c.area * c.tolerance + 1e-12);
    const Box b = localBox(*e);
    EXPECT_NEAR(b.min[0], c.minX, 1e-4);
    EXPECT_NEAR(b.min[1], c.minY, 1e-4);
    EXPECT_NEAR(b.max[0], c.maxX, 1e-4);
    EXPECT_NEAR(b.max[1], c.maxY, 1e-4);
    EXPECT_NEAR(b.min[2], 0.0, 1e-9);
    EXPECT_NEAR(b.max[2], 1.0, 1e-9);
  }
}

struct ItemCase {
  const char* name;
  std::size_t vertices;  // 0 = not checked
  double volume;         // m3; NaN = not a closed solid
  double tolerance;      // absolute
  Box box;               // local frame; min > max = not checked
};

const double kNaN = std::nan("");
const Box kAny{};

const ItemCase kItems[] = {
    {"triangulated-face-set", 8, 1.0, 1e-12, {{0, 0, 0}, {1, 1, 1}}},
    {"polygonal-face-set", 8, 1.0, 1e-12, {{0, 0, 0}, {1, 1, 1}}},
    {"faceted-brep", 8, 1.0, 1e-12, {{0, 0, 0}, {1, 1, 1}}},
    {"faceted-brep-with-voids", 16, 8.0 - 1.0, 1e-12, {{0, 0, 0}, {2, 2, 2}}},
    {"shell-based-surface-model", 8, 1.0, 1e-12, {{0, 0, 0}, {1, 1, 1}}},
    {"face-based-surface-model", 8, kNaN, 0, {{0, 0, 0}, {1, 1, 1}}},
    {"mapped-identity-a", 8, 6.0, 1e-12, {{0, 0, 0}, {1, 2, 3}}},
    {"mapped-mirrored", 8, 6.0, 1e-12, {{-1, 0, 0}, {0, 2, 3}}},
    {"mapped-non-uniform", 8, 18.0, 1e-12, {{1, 0, 0}, {3, 6, 1.5}}},
    {"boolean-difference", 0, 8.0 - kPi * 0.25 * 2.0, 2e-3, {{0, 0, 0}, {2, 2, 2}}},
    {"clipping-half-space", 8, 6.0, 1e-9, {{0, 0, 0}, {2, 2, 1.5}}},
    {"clipping-polygonal-bounded", 0, 8.0 - 1.0, 1e-9, {{0, 0, 0}, {2, 2, 2}}},
    {"csg-block", 8, 6.0, 1e-12, {{0, 0, 0}, {1, 2, 3}}},
    {"csg-cylinder", 0, kPi * 0.25 * 2.0, 2e-3, {{-0.5, -0.5, 0}, {0.5, 0.5, 2}}},
    {"csg-cone", 0, kPi * 3.0 / 3.0, 5e-3, {{-1, -1, 0}, {1, 1, 3}}},
    {"csg-sphere", 0, 4.0 / 3.0 * kPi, 5e-3, {{-1, -1, -1}, {1, 1, 1}}},
    {"csg-pyramid", 5, 2.0 * 1.0 * 3.0 / 3.0, 1e-12, {{0, 0, 0}, {2, 1, 3}}},
    // Pappus: area 1 m2, centroid 1.5 m from the axis.
    {"revolved", 0, 2 * kPi * 1.5, 5e-3, {{-2, 0, -2}, {2, 1, 2}}},
    {"fixed-reference-sweep", 8, 3.0 * 0.2 * 0.1, 1e-9, kAny},
    // Five planar faces and a bilinear B-spline top, with edges shared between faces.
    {"advanced-brep", 8, 1.0, 1e-9, {{0, 0, 0}, {1, 1, 1}}},
};

TEST(GeometryFixtures, ItemFamiliesHaveTheirVolumesAndBoxes) {
  auto file = openFixture("items.ifc");
  const RunResult r = run(*file, allProducts(*file));
  ASSERT_TRUE(r.initialized);
  for (const ItemCase& c : kItems) {
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, productNamed(*file, c.name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    if (c.vertices > 0) {
      EXPECT_EQ(e->vertices.size() / 3, c.vertices);
    }
    if (!std::isnan(c.volume)) {
      EXPECT_NEAR(volume(*e), c.volume, c.tolerance * std::max(1.0, c.volume));
      EXPECT_TRUE(closedOriented(*e));
    }
    if (c.box.min[0] <= c.box.max[0]) {
      const Box b = localBox(*e);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(b.min[k], c.box.min[k], 1e-3) << "axis " << k;
        EXPECT_NEAR(b.max[k], c.box.max[k], 1e-3) << "axis " << k;
      }
    }
  }
}

// Tapered sweeps: the section changes linearly from the start profile to the end profile.
// Extrusions between similar sections are frustums: V = h / 3 * (A1 + A2 + sqrt(A1 * A2)).
const ItemCase kTapered[] = {
    // 2 x 1 m to 1 x 0.5 m over 3 m: 3 / 3 * (2 + 0.5 + 1).
    {"tapered-rectangle", 8, 3.5, 1e-9, {{-1, -0.5, 0}, {1, 0.5, 3}}},
    // The end profile as the start profile scaled by one half.
    {"tapered-derived", 8, 3.5, 1e-9, {{-1, -0.5, 0}, {1, 0.5, 3}}},
    // Radius 1 m to 0.5 m over 3 m: pi * 3 / 3 * (1 + 0.25 + 0.5).
    {"tapered-circle", 0, kPi * 1.75, 2e-3, {{-1, -1, 0}, {1, 1, 3}}},
    // The same rectangles along (0, 1, 1): height 3 / sqrt(2), the end centred at y = 3 / sqrt(2).
    {"tapered-oblique", 8, 3.5 / std::sqrt(2.0), 1e-9,
     {{-1, -0.5, 0}, {1, 3 / std::sqrt(2.0) + 0.25, 3 / std::sqrt(2.0)}}},
    // 2 x 2 m walls 0.2 m to 1 x 1 m walls 0.1 m: (4 + 1 + 2) minus (2.56 + 0.64 + 1.28).
    {"tapered-hollow", 16, 7.0 - 4.48, 1e-9, {{-1, -1, 0}, {1, 1, 3}}},
    // Squares 2 m to 1 m whose boundaries have four and five edges: 3 / 3 * (4 + 1 + 2).
    {"tapered-mismatched-edges", 0, 7.0, 1e-9, {{-1, -1, 0}, {1, 1, 3}}},
};

TEST(GeometryFixtures, TaperedExtrusionsAreFrustums) {
  auto file = openFixture("tapered.ifc");
  std::vector<std::int32_t> ids;
  for (const ItemCase& c : kTapered)
    ids.push_back(productNamed(*file, c.name));
  // The default deflection: finer ones make the mesher slow on cones.
  const RunResult r = run(*file, ids);
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  for (const auto& f : r.failures)
    ADD_FAILURE() << f.entityType << ": " << f.reason;
  for (const ItemCase& c : kTapered) {
    SCOPED_TRACE(c.name);
    const Element* e = elementOf(r, productNamed(*file, c.name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    if (c.vertices > 0) {
      EXPECT_EQ(e->vertices.size() / 3, c.vertices);
    }
    EXPECT_NEAR(volume(*e), c.volume, c.tolerance * c.volume);
    // Curved outlines are chords of the curve: their extremes may fall short by the deflection.
    const double tol = c.vertices > 0 ? 1e-6 : 1e-3;
    const Box b = localBox(*e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], tol) << "axis " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], tol) << "axis " << k;
    }
  }
}

// A square 1 x 1 m centred 2 m from the Y axis turned by 90 degrees while it shrinks to
// 0.5 x 0.5 m about the same centre. Each slice d(theta) adds A(theta) * 2 m * d(theta), so with
// side s(t) = 1 - t / 2 over t = theta / (pi / 2) the volume is
// 2 * pi / 2 * integral of s(t)^2 dt = pi * (1 + 1 / 2 + 1 / 4) / 3 = 7 pi / 12.
TEST(GeometryFixtures, TaperedRevolutionShrinksAlongItsAngle) {
  auto file = openFixture("tapered.ifc");
  const RunResult r = run(*file, {productNamed(*file, "tapered-revolution")});
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_FALSE(r.errors);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  EXPECT_TRUE(closedOriented(e));
  // Sections lie between sampled angles as chords: a small shortfall is expected.
  EXPECT_NEAR(volume(e), 7.0 * kPi / 12.0, 2e-3 * 7.0 * kPi / 12.0);
  // Turning +X about +Y by theta gives (cos theta, 0, -sin theta); the outer edge is
  // 2 + s(t) / 2 from the axis.
  double zMin = 0.0;
  for (int i = 0; i <= 10000; ++i) {
    const double t = i / 10000.0;
    zMin = std::min(zMin, -(2.0 + (1.0 - t / 2.0) / 2.0) * std::sin(t * kPi / 2.0));
  }
  const Box b = localBox(e);
  EXPECT_NEAR(b.min[0], 0.0, 1e-6);
  EXPECT_NEAR(b.max[0], 2.5, 1e-6);
  EXPECT_NEAR(b.min[1], -0.5, 1e-6);
  EXPECT_NEAR(b.max[1], 0.5, 1e-6);
  EXPECT_NEAR(b.min[2], zMin, 2e-3);
  EXPECT_NEAR(b.max[2], 0.0, 1e-6);
  // The end face: the small square in the plane x = 0, from z = -2.25 to -1.75.
  std::size_t endVertices = 0;
  for (std::size_t v = 0; v < e.vertices.size() / 3; ++v) {
    if (std::abs(e.vertices[3 * v]) > 1e-6)
      continue;
    ++endVertices;
    EXPECT_LE(std::abs(e.vertices[3 * v + 1]), 0.25 + 1e-6);
    EXPECT_GE(-e.vertices[3 * v + 2], 1.75 - 1e-6);
    EXPECT_LE(-e.vertices[3 * v + 2], 2.25 + 1e-6);
  }
  EXPECT_GE(endVertices, 4u);
}

TEST(GeometryFixtures, MappedItemsShareGeometryAndKeepNormalsOutward) {
  auto file = openFixture("items.ifc");
  const std::int32_t a = productNamed(*file, "mapped-identity-a");
  const std::int32_t b = productNamed(*file, "mapped-identity-b");
  const std::int32_t m = productNamed(*file, "mapped-mirrored");
  const RunResult r = run(*file, {a, b, m});
  const Element* ea = elementOf(r, a);
  const Element* eb = elementOf(r, b);
  const Element* em = elementOf(r, m);
  ASSERT_TRUE(ea && eb && em);
  // Two untransformed mapped items of one source: one task, the source's id, identical meshes.
  EXPECT_EQ(ea->geometryId, eb->geometryId);
  EXPECT_NE(ea->geometryId, em->geometryId);
  EXPECT_EQ(ea->vertices, eb->vertices);
  EXPECT_EQ(ea->faces, eb->faces);
  EXPECT_EQ(r.tasks, 2u);
  const auto task = std::find_if(r.taskProducts.begin(), r.taskProducts.end(),
                                 [](const auto& p) { return p.size() == 2; });
  ASSERT_NE(task, r.taskProducts.end());
  EXPECT_EQ(*task, (std::vector<std::int32_t>{a, b}));
  // The mirrored copy winds outward (positive volume); its normals point away from its centre.
  EXPECT_GT(volume(*em), 0.0);
  ASSERT_EQ(em->normals.size(), em->vertices.size());
  for (std::size_t v = 0; v < em->vertices.size() / 3; ++v) {
    const double d = (em->vertices[3 * v] + 0.5) * em->normals[3 * v] + (em->vertices[3 * v + 1] - 1.0) * em->normals[3 * v + 1] +
                     (em->vertices[3 * v + 2] - 1.5) * em->normals[3 * v + 2];
    EXPECT_GT(d, 0.0) << "vertex " << v;
  }
}

TEST(GeometryFixtures, SweptDiskFollowsItsWholePolyline) {
  auto file = openFixture("items.ifc");
  const RunResult r = run(*file, {productNamed(*file, "swept-disk")});
  ASSERT_EQ(r.elements.size(), 1u);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  // EndParam 1 on a two-segment polyline means the whole bar: from (0, 0, 0) to (2, 1, 0), with
  // flat ends and a rounded bend.
  const Box b = localBox(e);
  EXPECT_NEAR(b.min[0], 0.0, 1e-6);
  EXPECT_NEAR(b.max[0], 2.05, 1e-3);
  EXPECT_NEAR(b.max[1], 1.0, 1e-6);
  EXPECT_NEAR(b.max[2], 0.05, 1e-3);
  // The mantle's vertices (not those of the flat end disks) lie about r = 0.05 from the
  // directrix: no part of the bar may be hidden inside the rest of it.
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t v = 0; v < e.vertices.size() / 3; ++v) {
    const double x = e.vertices[3 * v], y = e.vertices[3 * v + 1], z = e.vertices[3 * v + 2];
    if (x < 1e-9 || y > 1.0 - 1e-9)
      continue;
    ++n;
    const double d1 = std::hypot(y, z) + std::max(0.0, std::max(-x, x - 2.0)) * 1e3;
    const double d2 = std::hypot(x - 2.0, z) + std::max(0.0, std::max(-y, y - 1.0)) * 1e3;
    sum += std::min({d1, d2, std::hypot(x - 2.0, y, z)});
  }
  ASSERT_GT(n, 0u);
  EXPECT_NEAR(sum / static_cast<double>(n), 0.05, 0.05 * 0.06);
}

// One cube per product, its representation(s) in the context named; `context` is what the
// element reports, empty where nothing may be delivered.
struct ContextCase {
  const char* product;
  const char* context;
};

const ContextCase kContexts[] = {
    {"model-body", "Body"},
    {"design-body", "Body"},
    {"model-view-body", "Body"},
    {"detail-view-body", "Body"},
    {"unset-type-body", "Body"},
    {"design-sub-context-body", "Body"},
    {"design-unidentified", "Design"},
    {"two-dimensional-body", ""},
    {"two-dimensional-sub-context-body", ""},
    {"sketch-body", ""},
    {"design-body-before-model-facetation", "Body"},
};

TEST(GeometryFixtures, BodiesOfThreeDimensionalModelAndDesignContextsAreDrawn) {
  auto file = openFixture("contexts.ifc");
  for (const ContextCase& c : kContexts) {
    SCOPED_TRACE(c.product);
    const RunResult r = run(*file, {productNamed(*file, c.product)});
    if (std::string(c.context).empty()) {
      EXPECT_TRUE(r.elements.empty());
      continue;
    }
    ASSERT_EQ(r.elements.size(), 1u);
    EXPECT_EQ(r.elements.front().context, c.context);
    EXPECT_NEAR(volume(r.elements.front()), 1.0, 1e-12);
  }
}

// A product whose shape reference names an entity of another kind, and a face set whose
// coordinates do, are failures with their reasons and one warning per failing product, naming it;
// a product with no shape, or with an axis only, shows nothing and is none.
TEST(GeometryFixtures, MisplacedShapeReferencesAreReported) {
  auto file = openFixture("misplaced-shapes.ifc");
  std::vector<std::string> warnings;
  ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
  const RunResult r = run(*file, allProducts(*file));
  ifclib::setWarningSink({});
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements.front().productId, 100);
  EXPECT_TRUE(r.errors);
  std::vector<std::string> failures;
  for (const auto& f : r.failures) failures.push_back(std::to_string(f.productId) + " " + f.entityType + ": " + f.reason);
  EXPECT_EQ(failures, (std::vector<std::string>{"110 IfcWall: shape of type IfcCartesianPoint",
                                                "120 IfcBeam: representation of type IfcBuildingElementProxy",
                                                "150 IfcTriangulatedFaceSet: coordinates of type IfcProject"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "geometry: cannot convert IfcWall (#110): shape of type IfcCartesianPoint",
                          "geometry: cannot convert IfcBeam (#120): representation of type IfcBuildingElementProxy",
                          "geometry: cannot convert IfcPlate (#150): IfcTriangulatedFaceSet (#153): coordinates of type "
                          "IfcProject"}));
}

// Bars of radius 10 mm on one composite directrix (millimetres, degrees): 2000 mm of polyline
// (parameter range 1), a quarter circle of radius 1000 mm (90) and 2000 mm of trimmed line (2000).
struct BarCase {
  const char* product;
  double length;  // m, swept along the directrix
};

const BarCase kBars[] = {
    {"whole-composite", 4.0 + kPi / 2},         // EndParam 2091, the sum of the ranges
    {"partial-composite", 2.0 + kPi / 2},       // 0.5 (1000 mm in) to 1091 (1000 mm up the line)
};

TEST(GeometryFixtures, SweptDiskParametersFollowTheCompositeDirectrix) {
  auto file = openFixture("rebars.ifc");
  const Settings settings = meshSettings(1e-5);
  for (const BarCase& c : kBars) {
    SCOPED_TRACE(c.product);
    const RunResult r = run(*file, {productNamed(*file, c.product)}, 1, settings);
    ASSERT_EQ(r.elements.size(), 1u);
    ASSERT_TRUE(wellFormed(r.elements.front()));
    const double swept = volume(r.elements.front()) / (kPi * 0.01 * 0.01);
    EXPECT_NEAR(swept, c.length, c.length * 0.01);
  }
  // The file's BarLength is the whole bar's.
  const double barLength = ifclib::realAttribute(file->byId(productNamed(*file, "whole-composite")), "BarLength").value_or(0);
  EXPECT_NEAR(barLength * 1e-3, kBars[0].length, kBars[0].length * 1e-4);
}

TEST(GeometryFixtures, PolygonalSweptDiskBendsRoundItsCornersByTheFilletRadius) {
  // 1000 mm along X, then 1000 mm along Y, the corner rounded by 200 mm: 1600 mm of line and a
  // quarter circle of 200 mm, and no part of the bar near the sharp corner at (1000, 0).
  auto file = openFixture("rebars.ifc");
  const RunResult r = run(*file, {productNamed(*file, "polygonal-fillet")}, 1, meshSettings(1e-5));
  EXPECT_FALSE(r.errors);
  ASSERT_EQ(r.elements.size(), 1u);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  EXPECT_TRUE(closedOriented(e));
  EXPECT_NEAR(volume(e) / (kPi * 0.01 * 0.01), 1.6 + 0.1 * kPi, 0.01 * (1.6 + 0.1 * kPi));
  double nearest = 1e300;
  for (std::size_t v = 0; v < e.vertices.size() / 3; ++v)
    nearest = std::min(nearest, std::hypot(e.vertices[3 * v] - 1.0, e.vertices[3 * v + 1]));
  // The bend's centre line passes 200 (sqrt 2 - 1) = 83 mm from the corner, its surface 10 less.
  EXPECT_NEAR(nearest, 0.2 * (std::sqrt(2.0) - 1.0) - 0.01, 1e-3);
}

TEST(GeometryFixtures, CutSweptDiskKeepsItsWholeDirectrix) {
  // The bar voided across its last leg goes through the solid path; it still reaches the
  // directrix's end at (3000, 3000) mm.
  auto file = openFixture("rebars.ifc");
  const RunResult r = run(*file, {productNamed(*file, "cut-composite")}, 1, meshSettings(1e-4));
  ASSERT_EQ(r.elements.size(), 1u);
  const Element& e = r.elements.front();
  ASSERT_TRUE(wellFormed(e));
  EXPECT_NE(e.geometryId.find('-'), std::string::npos);
  const Box b = localBox(e);
  EXPECT_NEAR(b.min[0], 0.0, 1e-6);
  EXPECT_NEAR(b.max[0], 3.01, 1e-4);
  EXPECT_NEAR(b.min[1], -0.01, 1e-4);
  EXPECT_NEAR(b.max[1], 3.0, 1e-6);
}

TEST(GeometryFixtures, UnsupportedItemSetsTheErrorFlagAndKeepsTheRest) {
  auto file = openFixture("items.ifc");
  const std::int32_t id = productNamed(*file, "unsupported-item");
  const RunResult r = run(*file, {id});
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_NEAR(volume(r.elements.front()), 1.0, 1e-12);
  EXPECT_TRUE(r.errors);
  ASSERT_FALSE(r.failures.empty());
  EXPECT_EQ(r.failures.front().productId, id);
  EXPECT_EQ(r.failures.front().entityType, "IfcSectionedSpine");

  const RunResult clean = run(*file, {productNamed(*file, "csg-block")});
  EXPECT_FALSE(clean.errors);
}

// Entities that name themselves below themselves (a boolean among its own operands, directly or
// through another; a curve or a profile inside itself) fail as items: the conversion ends, the
// failure is reported and every product that does not use them is delivered as before.
TEST(GeometryFixtures, EntitiesInsideThemselvesFailAndTheRestIsDelivered) {
  struct Case {
    const char* what;
    const char* fixture;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> affected; // products that may lose what they had
    std::vector<std::string> kept;     // of those, the ones whose item stands without the edited part
  };
  const std::string difference = "#249=IFCBOOLEANRESULT(.DIFFERENCE.,#245,#248);";
  const std::string clipping = "#267=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#262,#266);";
  const Case cases[] = {
      {"first operand itself", "items.ifc", {{difference, "#249=IFCBOOLEANRESULT(.DIFFERENCE.,#249,#248);"}},
       {"boolean-difference"}, {}},
      {"second operand itself", "items.ifc", {{difference, "#249=IFCBOOLEANRESULT(.DIFFERENCE.,#245,#249);"}},
       {"boolean-difference"}, {"boolean-difference"}},
      {"union of itself", "items.ifc", {{difference, "#249=IFCBOOLEANRESULT(.UNION.,#249,#248);"}},
       {"boolean-difference"}, {}},
      {"two first operands of each other", "items.ifc",
       {{difference, "#249=IFCBOOLEANRESULT(.DIFFERENCE.,#267,#248);"},
        {clipping, "#267=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#249,#266);"}},
       {"boolean-difference", "clipping-half-space"}, {}},
      {"composite curve among its segments", "profiles.ifc",
       {{"#76=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#71);", "#76=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#78);"}},
       {"composite-trimmed-circle"}, {}},
      {"trimmed curve of itself", "profiles.ifc",
       {{"#75=IFCTRIMMEDCURVE(#74,", "#75=IFCTRIMMEDCURVE(#75,"}}, {"composite-trimmed-circle"}, {}},
      {"derived profile of itself", "profiles.ifc",
       {{"#89=IFCDERIVEDPROFILEDEF(.AREA.,$,#85,#88,$);", "#89=IFCDERIVEDPROFILEDEF(.AREA.,$,#89,#88,$);"}},
       {"derived"}, {}},
      // An advanced Brep's edge on a trimmed curve of itself: the two faces bounded by that edge
      // are left out, the frustum's top face is kept.
      {"edge curve trimmed from itself", "advanced-breps.ifc",
       {{"#16=IFCEDGECURVE(#10,#10,#15,.T.);",
         "#16=IFCEDGECURVE(#10,#10,#999,.T.);\n#999=IFCTRIMMEDCURVE(#999,(IFCPARAMETERVALUE(0.)),"
         "(IFCPARAMETERVALUE(6.283185307179586)),.T.,.PARAMETER.);"}},
       {"revolution"}, {"revolution"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ifstream in(testsupport::fixturesDir() / "geom" / c.fixture, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto original = ifclib::File::openBuffer(text);
    ASSERT_TRUE(original->good());
    std::set<std::int32_t> before;
    for (const Element& e : run(*original, allProducts(*original)).elements) before.insert(e.productId);
    for (const auto& [from, to] : c.edits) {
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    const auto file = ifclib::File::openBuffer(text);
    ASSERT_TRUE(file->good());
    const RunResult r = run(*file, allProducts(*file));
    EXPECT_TRUE(r.errors);
    std::set<std::int32_t> delivered;
    for (const Element& e : r.elements) delivered.insert(e.productId);
    std::set<std::int32_t> affected;
    for (const std::string& name : c.affected) affected.insert(productNamed(*file, name));
    for (const std::string& name : c.kept) EXPECT_TRUE(delivered.count(productNamed(*file, name))) << name;
    for (const std::int32_t id : before) {
      if (!affected.count(id)) {
        EXPECT_TRUE(delivered.count(id)) << "#" << id;
      } else if (std::find(c.kept.begin(), c.kept.end(), file->byId(id).get("Name").asString()) == c.kept.end()) {
        EXPECT_FALSE(delivered.count(id)) << "#" << id;
      }
    }
  }
}

TEST(GeometryFixtures, FilterDecidesWhatIsDelivered) {
  auto file = openFixture("items.ifc");
  // A product with only an Axis representation yields nothing; an empty filter plans nothing.
  const RunResult axis = run(*file, {productNamed(*file, "axis-only")});
  EXPECT_FALSE(axis.initialized);
  EXPECT_EQ(axis.tasks, 0u);
  const RunResult none = run(*file, {});
  EXPECT_FALSE(none.initialized);
  // Ids that are no product are ignored.
  const std::int32_t block = productNamed(*file, "csg-block");
  const RunResult some = run(*file, {block, 1, 2, 999999});
  ASSERT_EQ(some.elements.size(), 1u);
  EXPECT_EQ(some.elements.front().productId, block);
}

TEST(GeometryFixtures, OpeningsAreCutFromHostsAndParts) {
  auto file = openFixture("openings.ifc");
  const std::int32_t wall = productNamed(*file, "wall");
  const std::int32_t opening = productNamed(*file, "opening");
  const std::int32_t part0 = productNamed(*file, "part0");
  const std::int32_t part1 = productNamed(*file, "part1");
  const std::int32_t slab = productNamed(*file, "slab");
  // Only hosts listed: the openings are used for the cut but not delivered.
  const RunResult r = run(*file, {wall, part0, part1, slab});
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  EXPECT_EQ(r.elements.size(), 4u);

  const Element* w = elementOf(r, wall);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wellFormed(*w));
  EXPECT_TRUE(closedOriented(*w));
  // 4 x 0.2 x 3 m wall minus a 1 x 1.2 m opening through its 0.2 m.
  EXPECT_NEAR(volume(*w), 2.4 - 1.0 * 1.2 * 0.2, 1e-9);
  EXPECT_TRUE(w->geometryId.ends_with("-openings-" + std::to_string(opening))) << w->geometryId;
  EXPECT_NEAR(w->placement[12], 1.0, 1e-12);
  EXPECT_NEAR(w->placement[13], 2.0, 1e-12);

  // The aggregate's opening spans the joint of its two parts: half of it from each.
  for (std::int32_t p : {part0, part1}) {
    const Element* e = elementOf(r, p);
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(volume(*e), 1.2 - 0.5 * 1.0 * 0.2, 1e-9);
    EXPECT_NE(e->geometryId.find("-openings-"), std::string::npos);
  }
  // Twenty 0.1 x 0.1 m holes through a 10 x 1 x 0.2 m slab, cut in one batch.
  const Element* s = elementOf(r, slab);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(volume(*s), 2.0 - 20 * 0.1 * 0.1 * 0.2, 1e-9);
  EXPECT_TRUE(closedOriented(*s));

  // A listed opening is delivered whole.
  const RunResult o = run(*file, {opening});
  ASSERT_EQ(o.elements.size(), 1u);
  EXPECT_NEAR(volume(o.elements.front()), 1.0 * 0.4 * 1.2, 1e-9);
  EXPECT_EQ(o.elements.front().geometryId.find('-'), std::string::npos);
}

// Two wall layers cut by the wall's two openings, whose reveal faces lie within micrometres of the
// layers' faces (a leaning face, a warped clipping block): the batched cut once left the lower
// layer short of material and the upper one with most of its cut missing.
TEST(GeometryFixtures, OpeningsNearlyOnTheLayersFacesCutTheirWholeReveals) {
  auto file = openFixture("near-coplanar-cuts.ifc");
  const std::int32_t lower = productNamed(*file, "leaning-layer");
  const std::int32_t upper = productNamed(*file, "clipped-layer");
  const RunResult r = run(*file, {lower, upper});
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  // 9.87 m layers less each opening's through piece: 2.42 and 1.67 m wide, up from 0.03 and
  // 0.415 m to 2.52 m.
  const double lowerVolume =
      9.87 * (0.16 * 0.55 + 0.55 * (2.5e-6 - 1.8e-8) / 2) - 0.16 * (2.42 * 0.52 + 1.67 * 0.135);
  const double upperVolume = 9.87 * 0.18 * 2.49 - 0.18 * 1.97 * (2.42 + 1.67);
  struct Case {
    std::int32_t product;
    double volume;
    Box box;
  };
  for (const Case& c : {Case{lower, lowerVolume, {{0, -2.5e-6, 0}, {9.87, 0.16, 0.55}}},
                        Case{upper, upperVolume, {{0, 0, 0.55}, {9.87, 0.18, 3.04}}}}) {
    SCOPED_TRACE("#" + std::to_string(c.product));
    const Element* e = elementOf(r, c.product);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), c.volume, 1e-5);
    const Box b = worldBox(*e);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], c.box.min[k], 1e-5) << "axis " << k;
      EXPECT_NEAR(b.max[k], c.box.max[k], 1e-5) << "axis " << k;
    }
  }
}

// A tessellated wall written with its hole already in it and the opening that fills that hole
// exactly, as Revit writes them; its collinear points and coordinates of 1e-21 where 0 is meant
// give slivers of no width among the triangles. The cut leaves the wall as it is, without an error.
TEST(GeometryFixtures, OpeningThatFillsAHoleAlreadyInTheHostLeavesItAsItIs) {
  auto file = openFixture("prefilled-hole.ifc");
  const std::int32_t wall = productNamed(*file, "wall");
  const RunResult r = run(*file, {wall});
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  const Element* e = elementOf(r, wall);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(wellFormed(*e));
  EXPECT_TRUE(closedOriented(*e));
  // 12 x 0.2 x 8 m less the 0.915 x 1.22 m hole.
  EXPECT_NEAR(volume(*e), 12.0 * 0.2 * 8.0 - 0.915 * 1.22 * 0.2, 1e-9);
  EXPECT_NE(e->geometryId.find('-'), std::string::npos) << e->geometryId;
  const Box b = worldBox(*e);
  const double lo[3] = {-6.06502280914634, 3.88030679663611, 0}, hi[3] = {5.93497719085366, 4.08030679663611, 8};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.min[k], lo[k], 1e-9) << "axis " << k;
    EXPECT_NEAR(b.max[k], hi[k], 1e-9) << "axis " << k;
  }
}

// Tessellated walls cut by their openings straight from their faces, beside the same walls
// written as mapped items, which are cut through solids and the general boolean: both give the
// volume worked out by hand, closed, in the same box. The wall layer's posts meet its lintel
// through fins written back to back (a face and its reverse), as Revit writes such layers; as
// faces of a solid they made it non-manifold, and its cut was judged implausible and left out.
TEST(GeometryFixtures, TessellatedHostsCutFromTheirFacesAsThroughSolids) {
  auto file = openFixture("tessellated-openings.ifc");
  struct Case {
    const char* direct;
    const char* mapped;
    double volume;  // by hand, m3
  };
  const Case cases[] = {
      // Two posts 1 x 0.1 x 2.5 and a lintel 10 x 0.1 x 0.3 less the opening's 8 x 0.1 x 0.1.
      {"layer with fins", "mapped layer with fins", 2 * 0.25 + 0.3 - 0.08},
      // An L of 6 x 2 and 4 x 1.5 m, 0.2 thick, less a window of 1 x 1.5 and a door of 1 x 1.8.
      {"L-shaped wall", "mapped L-shaped wall", 0.2 * (12.0 + 6.0 - 1.5 - 1.8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct);
    const std::int32_t direct = productNamed(*file, c.direct), mapped = productNamed(*file, c.mapped);
    const RunResult r = run(*file, {direct, mapped});
    ASSERT_TRUE(r.initialized);
    EXPECT_FALSE(r.errors);
    const Element* a = elementOf(r, direct);
    const Element* b = elementOf(r, mapped);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (const Element* e : {a, b}) {
      ASSERT_TRUE(wellFormed(*e));
      EXPECT_TRUE(closedOriented(*e));
      EXPECT_NEAR(volume(*e), c.volume, 1e-9);
      EXPECT_NE(e->geometryId.find('-'), std::string::npos) << e->geometryId;
    }
    const Box ba = worldBox(*a), bb = worldBox(*b);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(ba.min[k], bb.min[k], 1e-9) << "axis " << k;
      EXPECT_NEAR(ba.max[k], bb.max[k], 1e-9) << "axis " << k;
    }
  }
}

TEST(GeometryFixtures, UnitsAndPlacementsReachWorldMetres) {
  auto file = openFixture("units-placements.ifc");
  constexpr double ft = 0.3048;
  const RunResult r = run(*file, allProducts(*file), 1, meshSettings(1e-4, true));
  ASSERT_EQ(r.elements.size(), 3u);  // the storey has no body

  // A 1 x 2 x 3 ft block at (1, 0, 0) ft in a storey at (10, 0, 5) ft turned 90 degrees.
  const Element* box = elementOf(r, productNamed(*file, "box"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->placement, (base::Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  const Box b = worldBox(*box);
  const double expMin[3] = {8 * ft, 1 * ft, 5 * ft}, expMax[3] = {10 * ft, 2 * ft, 8 * ft};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.min[k], expMin[k], 1e-9) << k;
    EXPECT_NEAR(b.max[k], expMax[k], 1e-9) << k;
  }
  EXPECT_NEAR(volume(*box), 6 * ft * ft * ft, 1e-12);

  // 180 degrees of a 1 ft square, 1.5 ft from the axis: half of Pappus' volume.
  const Element* rev = elementOf(r, productNamed(*file, "half-turn"));
  ASSERT_NE(rev, nullptr);
  EXPECT_NEAR(volume(*rev), kPi * 1.5 * ft * ft * ft, 5e-3 * kPi * 1.5 * ft * ft * ft);
  const Box rb = worldBox(*rev);
  EXPECT_NEAR(rb.min[2], -2 * ft, 1e-4);  // the turn about +Y takes +X towards -Z
  EXPECT_NEAR(rb.max[2], 0.0, 1e-4);
  EXPECT_NEAR(rb.max[0] - rb.min[0], 4 * ft, 1e-6);

  // Grid placement: at the intersection (3, 4) ft of the grid at (100, 0, 0) ft, 2 ft up.
  const Element* col = elementOf(r, productNamed(*file, "on-grid"));
  ASSERT_NE(col, nullptr);
  const Box cb = worldBox(*col);
  EXPECT_NEAR(cb.min[0], 103 * ft, 1e-9);
  EXPECT_NEAR(cb.min[1], 4 * ft, 1e-9);
  EXPECT_NEAR(cb.min[2], 2 * ft, 1e-9);

  // Local frame: the same world geometry through the element placement.
  const RunResult local = run(*file, {productNamed(*file, "box")});
  ASSERT_EQ(local.elements.size(), 1u);
  const Box lb = worldBox(local.elements.front());
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lb.min[k], expMin[k], 1e-9);
    EXPECT_NEAR(lb.max[k], expMax[k], 1e-9);
  }
  EXPECT_NEAR(local.elements.front().placement[12], 10 * ft, 1e-12);
  EXPECT_NEAR(local.elements.front().placement[13], 1 * ft, 1e-12);
}

TEST(GeometryFixtures, DeliveryOrderIsTasksByGeometryIdThenProducts) {
  auto file = openFixture("items.ifc");
  const RunResult r = run(*file, allProducts(*file));
  std::vector<std::pair<long, std::int32_t>> order;
  for (const Element& e : r.elements)
    order.emplace_back(std::stol(e.geometryId), e.productId);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(GeometryFixtures, OneAndEightThreadsDeliverTheSameElements) {
  for (const char* name : {"items.ifc", "openings.ifc", "profiles.ifc"}) {
    SCOPED_TRACE(name);
    auto file = openFixture(name);
    const RunResult one = run(*file, allProducts(*file), 1);
    const RunResult eight = run(*file, allProducts(*file), 8);
    std::vector<std::string> a, b;
    for (const Element& e : one.elements)
      a.push_back(serialize(e));
    for (const Element& e : eight.elements)
      b.push_back(serialize(e));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(one.errors, eight.errors);
    EXPECT_EQ(one.tasks, eight.tasks);
  }
}

// The start of the small models in metres, before their own records (numbered from #8): the
// units, the context #5 at the origin's placement #4, the project, and #7 the Z direction.
const std::string kMetreModelHead =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#2=IFCUNITASSIGNMENT((#1));\n"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
    "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
    "#6=IFCPROJECT('0000000000000000000000',$,'p',$,$,$,$,(#5),#2);\n"
    "#7=IFCDIRECTION((0.,0.,1.));\n";

// A 12 m wall (0.2 m thick, 3 m high, metres) voided by `openings` 0.05 x 1 m openings at
// 0.1 m spacing, and a plain wall beside it.
std::string perforatedWallModel(int openings) {
  std::string s = kMetreModelHead;
  int id = 8;
  auto guid = [](int n) {
    const std::string digits = std::to_string(n);
    return std::string(22 - digits.size(), '0') + digits;
  };
  // A box-shaped product placed at `at` in the frame of placement `relativeTo` (0: the world);
  // returns the id of its local placement.
  auto product = [&](const std::string& type, double cx, double cy, double dx, double dy, double dz,
                     const std::string& at, int relativeTo, int& productId) {
    const int first = id;
    s += "#" + std::to_string(id++) + "=IFCCARTESIANPOINT((" + std::to_string(cx) + "," + std::to_string(cy) + "));\n";
    s += "#" + std::to_string(id++) + "=IFCAXIS2PLACEMENT2D(#" + std::to_string(first) + ",$);\n";
    s += "#" + std::to_string(id++) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#" + std::to_string(first + 1) + "," +
         std::to_string(dx) + "," + std::to_string(dy) + ");\n";
    s += "#" + std::to_string(id++) + "=IFCEXTRUDEDAREASOLID(#" + std::to_string(first + 2) + ",#4,#7," +
         std::to_string(dz) + ");\n";
    s += "#" + std::to_string(id++) + "=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#" + std::to_string(first + 3) +
         "));\n";
    s += "#" + std::to_string(id++) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" + std::to_string(first + 4) + "));\n";
    s += "#" + std::to_string(id++) + "=IFCCARTESIANPOINT((" + at + "));\n";
    s += "#" + std::to_string(id++) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(first + 6) + ",$,$);\n";
    s += "#" + std::to_string(id++) + "=IFCLOCALPLACEMENT(" + (relativeTo ? "#" + std::to_string(relativeTo) : "$") +
         ",#" + std::to_string(first + 7) + ");\n";
    productId = id;
    s += "#" + std::to_string(id++) + "=" + type + "('" + guid(productId) + "',$,'" + type +
         "',$,$,#" + std::to_string(first + 8) + ",#" + std::to_string(first + 5) + ",$" +
         (type == "IFCOPENINGELEMENT" ? ",.OPENING.);\n" : ",$);\n");
    return first + 8;
  };
  int wall = 0, other = 0, opening = 0;
  const int wallPlacement = product("IFCWALL", 6.0, 0.1, 12.0, 0.2, 3.0, "0.,0.,0.", 0, wall);
  product("IFCWALL", 6.0, 0.1, 12.0, 0.2, 3.0, "0.,5.,0.", 0, other);
  for (int i = 0; i < openings; ++i) {
    product("IFCOPENINGELEMENT", 0.025, 0.1, 0.05, 0.4, 1.0, std::to_string(0.05 + 0.1 * i) + ",0.,1.",
            wallPlacement, opening);
    s += "#" + std::to_string(id) + "=IFCRELVOIDSELEMENT('" + guid(id) + "',$,$,$,#" +
         std::to_string(wall) + ",#" + std::to_string(opening) + ");\n";
    ++id;
  }
  return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(GeometryFixtures, ManyOpeningsCutTheSameOnAnyThreadCount) {
  // 110 openings: the cut runs in slabs, which the iterator may give threads its two tasks leave
  // free. The elements must be the same bytes whatever the thread count.
  const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(perforatedWallModel(110));
  ASSERT_TRUE(file->good());
  std::vector<std::int32_t> walls;
  for (const ifclib::Entity& e : file->instancesOfType("IfcWall"))
    walls.push_back(e.id());
  ASSERT_EQ(walls.size(), 2u);
  const RunResult one = run(*file, walls, 1);
  ASSERT_EQ(one.elements.size(), 2u);
  EXPECT_FALSE(one.errors);
  const Element* cut = elementOf(one, walls.front());
  ASSERT_NE(cut, nullptr);
  EXPECT_NEAR(volume(*cut), 7.2 - 110 * 0.05 * 0.2 * 1.0, 1e-6);
  EXPECT_TRUE(closedOriented(*cut));
  for (int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const RunResult many = run(*file, walls, threads);
    ASSERT_EQ(many.elements.size(), one.elements.size());
    for (std::size_t i = 0; i < one.elements.size(); ++i)
      EXPECT_EQ(serialize(many.elements[i]), serialize(one.elements[i])) << "element " << i;
    EXPECT_EQ(many.errors, one.errors);
  }
}

// An L-shaped wall in millimetres as a faceted Brep (footprint 4000 x 1000 along X and
// 1000 x 3000 along Y, 3000 high: 18 m3; one side written reversed with its bound's Orientation
// false), placed at x = 10 m, voided by a 1 m cube through the long leg and a 1 m cube over the
// concave corner, three quarters of which is wall. With `clipped`, the Brep is the first operand
// of a clipping that takes all above 2 m, flush with the openings' heads.
std::string facetedLWallModel(bool clipped = false) {
  std::string s = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                  "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
                  "#1=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n#2=IFCUNITASSIGNMENT((#1));\n"
                  "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
                  "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
                  "#6=IFCPROJECT('0000000000000000000000',$,'p',$,$,$,$,(#5),#2);\n"
                  "#7=IFCDIRECTION((0.,0.,1.));\n";
  int id = 8;
  auto add = [&](const std::string& record) {
    s += "#" + std::to_string(id) + "=" + record + ";\n";
    return "#" + std::to_string(id++);
  };
  const double foot[6][2] = {{0, 0}, {4000, 0}, {4000, 1000}, {1000, 1000}, {1000, 3000}, {0, 3000}};
  auto point = [&](int i, double z) {
    return add("IFCCARTESIANPOINT((" + std::to_string(foot[i][0]) + "," + std::to_string(foot[i][1]) + "," +
               std::to_string(z) + "))");
  };
  std::string bottom[6], top[6];
  for (int i = 0; i < 6; ++i) {
    bottom[i] = point(i, 0.0);
    top[i] = point(i, 3000.0);
  }
  std::vector<std::string> faces;
  auto face = [&](const std::vector<std::string>& loop, bool orientation) {
    std::string list;
    for (const std::string& p : loop)
      list += (list.empty() ? "" : ",") + p;
    const std::string polyLoop = add("IFCPOLYLOOP((" + list + "))");
    const std::string bound = add("IFCFACEOUTERBOUND(" + polyLoop + (orientation ? ",.T.)" : ",.F.)"));
    faces.push_back(add("IFCFACE((" + bound + "))"));
  };
  face({bottom[5], bottom[4], bottom[3], bottom[2], bottom[1], bottom[0]}, true);
  face({top[0], top[1], top[2], top[3], top[4], top[5]}, true);
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    if (i == 2)
      face({top[i], top[j], bottom[j], bottom[i]}, false);
    else
      face({bottom[i], bottom[j], top[j], top[i]}, true);
  }
  std::string list;
  for (const std::string& f : faces)
    list += (list.empty() ? "" : ",") + f;
  std::string brep = add("IFCFACETEDBREP(" + add("IFCCLOSEDSHELL((" + list + "))") + ")");
  if (clipped) {
    const std::string plane =
        add("IFCPLANE(" + add("IFCAXIS2PLACEMENT3D(" + add("IFCCARTESIANPOINT((0.,0.,2000.))") + ",$,$)") + ")");
    brep = add("IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + brep + "," + add("IFCHALFSPACESOLID(" + plane + ",.F.)") + ")");
  }
  const std::string wallShape =
      add("IFCPRODUCTDEFINITIONSHAPE($,$,(" +
          add("IFCSHAPEREPRESENTATION(#5,'Body','" + std::string(clipped ? "Clipping" : "Brep") + "',(" + brep + "))") +
          "))");
  const std::string wallPlacement = add(
      "IFCLOCALPLACEMENT($," + add("IFCAXIS2PLACEMENT3D(" + add("IFCCARTESIANPOINT((10000.,0.,0.))") + ",$,$)") + ")");
  const std::string wall = add("IFCWALL('" + std::string(21, '0') + "W',$,'wall',$,$," + wallPlacement + "," +
                               wallShape + ",$)");
  int n = 0;
  for (const char* centre : {"2500.,500.", "1000.,1000."}) {
    const std::string profile = add("IFCRECTANGLEPROFILEDEF(.AREA.,$," +
                                    add("IFCAXIS2PLACEMENT2D(" + add(std::string("IFCCARTESIANPOINT((") + centre + "))") +
                                        ",$)") +
                                    "," + (n == 0 ? "1000.,2000." : "1000.,1000.") + ")");
    const std::string solid = add("IFCEXTRUDEDAREASOLID(" + profile + ",#4,#7,1000.)");
    const std::string shape =
        add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + add("IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(" + solid + "))") +
            "))");
    const std::string placement =
        add("IFCLOCALPLACEMENT(" + wallPlacement + "," +
            add("IFCAXIS2PLACEMENT3D(" + add("IFCCARTESIANPOINT((0.,0.,1000.))") + ",$,$)") + ")");
    const std::string opening = add("IFCOPENINGELEMENT('" + std::string(21, '0') + std::to_string(n) +
                                    "',$,'opening',$,$," + placement + "," + shape + ",$)");
    add("IFCRELVOIDSELEMENT('" + std::string(20, '0') + "V" + std::to_string(n) + "',$,$,$," + wall + "," + opening +
        ")");
    ++n;
  }
  return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(GeometryFixtures, FacetedBrepHostIsCutByItsOpenings) {
  struct Case {
    bool clipped;
    double volume;  // by hand
    double top;
  };
  for (const Case& c : {Case{false, 18.0 - 1.0 - 0.75, 3.0}, Case{true, 12.0 - 1.0 - 0.75, 2.0}}) {
    SCOPED_TRACE(c.clipped ? "clipped at 2 m" : "as written");
    const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(facetedLWallModel(c.clipped));
    ASSERT_TRUE(file->good());
    const std::int32_t wall = productNamed(*file, "wall");
    const RunResult r = run(*file, {wall});
    ASSERT_TRUE(r.initialized);
    EXPECT_FALSE(r.errors);
    const Element* w = elementOf(r, wall);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(wellFormed(*w));
    EXPECT_TRUE(closedOriented(*w));
    EXPECT_NEAR(volume(*w), c.volume, 1e-9);
    const Box b = worldBox(*w);
    const double lo[3] = {10, 0, 0}, hi[3] = {14, 3, c.top};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], lo[k], 1e-9) << "axis " << k;
      EXPECT_NEAR(b.max[k], hi[k], 1e-9) << "axis " << k;
    }
  }
}

// A 4 x 3 x 0.2 m plate (metres) voided by a 1 x 1 m square opening and a round one of 0.3 m
// radius: both are cut, the round one as the polygon a round extrusion is meshed with. A rod has
// the round opening's body.
std::string squareAndRoundHolesModel() {
  return kMetreModelHead +
         "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#12,4.,3.);\n#11=IFCCARTESIANPOINT((2.,1.5));\n"
         "#12=IFCAXIS2PLACEMENT2D(#11,$);\n#13=IFCEXTRUDEDAREASOLID(#10,#4,#7,0.2);\n"
         "#14=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#13));\n#15=IFCPRODUCTDEFINITIONSHAPE($,$,(#14));\n"
         "#16=IFCLOCALPLACEMENT($,#4);\n#17=IFCPLATE('P000000000000000000000',$,'plate',$,$,#16,#15,$,$);\n"
         "#20=IFCCARTESIANPOINT((0.,0.,-0.1));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
         "#22=IFCLOCALPLACEMENT(#16,#4);\n"
         "#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,#32,1.,1.);\n#31=IFCCARTESIANPOINT((1.,1.5));\n"
         "#32=IFCAXIS2PLACEMENT2D(#31,$);\n#33=IFCEXTRUDEDAREASOLID(#30,#21,#7,0.4);\n"
         "#34=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#33));\n#35=IFCPRODUCTDEFINITIONSHAPE($,$,(#34));\n"
         "#36=IFCOPENINGELEMENT('O000000000000000000000',$,'square',$,$,#22,#35,$,.OPENING.);\n"
         "#37=IFCRELVOIDSELEMENT('V000000000000000000000',$,$,$,#17,#36);\n"
         "#40=IFCCIRCLEPROFILEDEF(.AREA.,$,#42,0.3);\n#41=IFCCARTESIANPOINT((3.,1.5));\n"
         "#42=IFCAXIS2PLACEMENT2D(#41,$);\n#43=IFCEXTRUDEDAREASOLID(#40,#21,#7,0.4);\n"
         "#44=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#43));\n#45=IFCPRODUCTDEFINITIONSHAPE($,$,(#44));\n"
         "#46=IFCOPENINGELEMENT('O000000000000000000001',$,'round',$,$,#22,#45,$,.OPENING.);\n"
         "#47=IFCRELVOIDSELEMENT('V000000000000000000001',$,$,$,#17,#46);\n"
         "#48=IFCCOLUMN('C000000000000000000000',$,'rod',$,$,#22,#45,$,$);\n"
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A 2 m cube with a cube of void from voidLo to voidHi on each axis (by default 1 m in its middle),
// as a brep with voids, in both schemas that have one (IFC2X3 derives it from the manifold brep,
// IFC4 from the faceted brep); once as it is, once pierced by an opening.
std::string brepWithVoidsModel(const std::string& schema, double voidLo = 0.5, double voidHi = 1.5) {
  std::string s = kMetreModelHead;
  s.replace(s.find("IFC4"), 4, schema);
  int id = 100;
  // A closed shell of the box from `lo` to `hi`, its faces wound outward; returns the shell's id.
  auto box = [&](double lo, double hi) {
    const int first = id;
    for (int k = 0; k < 8; ++k) {
      s += "#" + std::to_string(id++) + "=IFCCARTESIANPOINT((" + std::to_string(k & 1 ? hi : lo) + "," +
           std::to_string(k & 2 ? hi : lo) + "," + std::to_string(k & 4 ? hi : lo) + "));\n";
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::string faces;
    for (const auto& q : quads) {
      const int loop = id++, bound = id++, face = id++;
      s += "#" + std::to_string(loop) + "=IFCPOLYLOOP((#" + std::to_string(first + q[0]) + ",#" +
           std::to_string(first + q[1]) + ",#" + std::to_string(first + q[2]) + ",#" + std::to_string(first + q[3]) +
           "));\n#" + std::to_string(bound) + "=IFCFACEOUTERBOUND(#" + std::to_string(loop) + ",.T.);\n#" +
           std::to_string(face) + "=IFCFACE((#" + std::to_string(bound) + "));\n";
      faces += (faces.empty() ? "#" : ",#") + std::to_string(face);
    }
    const int shell = id++;
    s += "#" + std::to_string(shell) + "=IFCCLOSEDSHELL((" + faces + "));\n";
    return shell;
  };
  const int outer = box(0.0, 2.0), inner = box(voidLo, voidHi);
  s += "#20=IFCFACETEDBREPWITHVOIDS(#" + std::to_string(outer) + ",(#" + std::to_string(inner) + "));\n"
       "#21=IFCSHAPEREPRESENTATION(#5,'Body','Brep',(#20));\n#22=IFCPRODUCTDEFINITIONSHAPE($,$,(#21));\n"
       "#23=IFCLOCALPLACEMENT($,#4);\n"
       "#24=IFCBUILDINGELEMENTPROXY('P000000000000000000000',$,'hollow',$,$,#23,#22,$,$);\n"
       // The same brep pierced by a 0.2 m square hole through its middle, which takes it through
       // the boolean.
       "#25=IFCBUILDINGELEMENTPROXY('P000000000000000000001',$,'pierced',$,$,#23,#22,$,$);\n"
       "#30=IFCCARTESIANPOINT((1.,1.));\n#31=IFCAXIS2PLACEMENT2D(#30,$);\n"
       "#32=IFCRECTANGLEPROFILEDEF(.AREA.,$,#31,0.2,0.2);\n#33=IFCCARTESIANPOINT((0.,0.,-1.));\n"
       "#34=IFCAXIS2PLACEMENT3D(#33,$,$);\n#35=IFCEXTRUDEDAREASOLID(#32,#34,#7,4.);\n"
       "#36=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#35));\n#37=IFCPRODUCTDEFINITIONSHAPE($,$,(#36));\n"
       "#38=IFCOPENINGELEMENT('O000000000000000000000',$,'hole',$,$,#23,#37,$" +
       std::string(schema == "IFC2X3" ? "" : ",.OPENING.") + ");\n"
       "#39=IFCRELVOIDSELEMENT('V000000000000000000000',$,$,$,#25,#38);\n"
       "ENDSEC;\nEND-ISO-10303-21;\n";
  return s;
}

TEST(GeometryFixtures, BrepsWithVoidsAreHollowInEverySchema) {
  for (const char* schema : {"IFC2X3", "IFC4"}) {
    SCOPED_TRACE(schema);
    const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(brepWithVoidsModel(schema));
    ASSERT_TRUE(file->good());
    const RunResult r = run(*file, allProducts(*file));
    EXPECT_FALSE(r.errors);
    // The hole takes 0.2 x 0.2 m off the walls above and below the void, 1 m of its length.
    for (const auto& [name, expected] : {std::pair{"hollow", 8.0 - 1.0}, std::pair{"pierced", 8.0 - 1.0 - 0.04}}) {
      SCOPED_TRACE(name);
      const Element* e = elementOf(r, productNamed(*file, name));
      ASSERT_NE(e, nullptr);
      ASSERT_TRUE(wellFormed(*e));
      EXPECT_NEAR(volume(*e), expected, 1e-6);
      const Box b = localBox(*e);
      EXPECT_NEAR(b.min[0], 0.0, 1e-9);
      EXPECT_NEAR(b.max[2], 2.0, 1e-9);
    }
  }
}

// IFC2X3 writes B-splines without knots, as Bezier pieces: a square outline of degree 1 and a
// quarter circle of radius 1 m as one rational piece of degree 2 (weights 1, 1/sqrt 2, 1) between
// two lines, each profile extruded 1 m.
TEST(GeometryFixtures, BezierCurvesOfTheOlderSchemaBoundProfiles) {
  std::string s = kMetreModelHead;
  s.replace(s.find("IFC4"), 4, "IFC2X3");
  s += "#10=IFCCARTESIANPOINT((0.,0.));\n#11=IFCCARTESIANPOINT((0.2,0.));\n#12=IFCCARTESIANPOINT((0.2,0.2));\n"
       "#13=IFCCARTESIANPOINT((0.,0.2));\n"
       "#14=IFCBEZIERCURVE(1,(#10,#11,#12,#13,#10),.POLYLINE_FORM.,.T.,.F.);\n"
       "#15=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#14);\n#16=IFCEXTRUDEDAREASOLID(#15,#4,#7,1.);\n"
       "#17=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#16));\n#18=IFCPRODUCTDEFINITIONSHAPE($,$,(#17));\n"
       "#19=IFCLOCALPLACEMENT($,#4);\n"
       "#20=IFCBUILDINGELEMENTPROXY('P000000000000000000000',$,'bezier-square',$,$,#19,#18,$,$);\n"
       "#30=IFCCARTESIANPOINT((1.,0.));\n#31=IFCCARTESIANPOINT((1.,1.));\n#32=IFCCARTESIANPOINT((0.,1.));\n"
       "#33=IFCPOLYLINE((#10,#30));\n"
       "#34=IFCRATIONALBEZIERCURVE(2,(#30,#31,#32),.CIRCULAR_ARC.,.F.,.F.,(1.,0.7071067811865476,1.));\n"
       "#35=IFCPOLYLINE((#32,#10));\n#36=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#33);\n"
       "#37=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#34);\n#38=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#35);\n"
       "#39=IFCCOMPOSITECURVE((#36,#37,#38),.F.);\n#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#39);\n"
       "#41=IFCEXTRUDEDAREASOLID(#40,#4,#7,1.);\n#42=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#41));\n"
       "#43=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));\n"
       "#44=IFCBUILDINGELEMENTPROXY('P000000000000000000001',$,'rational-bezier-quarter',$,$,#19,#43,$,$);\n"
       "ENDSEC;\nEND-ISO-10303-21;\n";
  const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(s);
  ASSERT_TRUE(file->good());
  const RunResult r = run(*file, allProducts(*file), 1, meshSettings(1e-5));
  EXPECT_FALSE(r.errors);
  for (const auto& [name, area, maxXY] :
       {std::tuple{"bezier-square", 0.04, 0.2}, std::tuple{"rational-bezier-quarter", kPi / 4, 1.0}}) {
    SCOPED_TRACE(name);
    const Element* e = elementOf(r, productNamed(*file, name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), area, area * 1e-3);
    const Box b = localBox(*e);
    EXPECT_NEAR(b.max[0], maxXY, 1e-6);
    EXPECT_NEAR(b.max[1], maxXY, 1e-6);
  }
}

TEST(GeometryFixtures, BrepVoidsThatCannotLieInsideTheSolidAreReported) {
  // Drawn as they are (hollow), such voids showed as a second, inside-out cube beside the solid or
  // cancelled it out; cut (pierced), one outside was skipped and the solid itself came to nothing,
  // without a word. Now the void is left out and reported, or the item fails with the reason.
  struct Case {
    const char* what;
    double lo, hi;
    bool piercedDelivered;
  };
  const Case cases[] = {
      {"void beside the solid", 3.0, 4.0, true},
      {"void that is the solid", 0.0, 2.0, false},
      {"void round the solid", -1.0, 3.0, false},
  };
  for (const char* schema : {"IFC2X3", "IFC4"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(schema) + ", " + c.what);
      const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(brepWithVoidsModel(schema, c.lo, c.hi));
      ASSERT_TRUE(file->good());
      const RunResult r = run(*file, allProducts(*file));
      EXPECT_TRUE(r.errors);
      const std::int32_t hollow = productNamed(*file, "hollow"), pierced = productNamed(*file, "pierced");
      const Element* e = elementOf(r, hollow);
      ASSERT_NE(e, nullptr);
      ASSERT_TRUE(wellFormed(*e));
      EXPECT_TRUE(closedOriented(*e));
      EXPECT_NEAR(volume(*e), 8.0, 1e-6);
      const Element* p = elementOf(r, pierced);
      EXPECT_EQ(p != nullptr, c.piercedDelivered);
      if (p) {
        ASSERT_TRUE(wellFormed(*p));
        EXPECT_NEAR(volume(*p), 8.0 - 0.08, 1e-6);
      }
      std::size_t hollowReports = 0, piercedReports = 0;
      for (const auto& f : r.failures) {
        SCOPED_TRACE(f.entityType + ": " + f.reason);
        EXPECT_NE(f.reason.find("void"), std::string::npos);
        hollowReports += f.productId == hollow;
        piercedReports += f.productId == pierced;
      }
      EXPECT_EQ(hollowReports, 1u);
      EXPECT_GE(piercedReports, 1u);
    }
}

TEST(GeometryFixtures, SquareAndRoundOpeningsAreCutTogether) {
  const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(squareAndRoundHolesModel());
  ASSERT_TRUE(file->good());
  const std::int32_t plate = productNamed(*file, "plate"), rod = productNamed(*file, "rod");
  const RunResult r = run(*file, {plate, rod});
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  const Element* p = elementOf(r, plate);
  const Element* body = elementOf(r, rod);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(wellFormed(*p));
  EXPECT_TRUE(closedOriented(*p));
  // The round hole is meshed as a polygon inside its circle: a little less than its area, and
  // exactly the rod's polygon, half of whose 0.4 m length lies in the plate.
  const double roundHole = kPi * 0.3 * 0.3 * 0.2;
  EXPECT_LT(volume(*p), 2.4 - 0.2 - roundHole * 0.97);
  EXPECT_GT(volume(*p), 2.4 - 0.2 - roundHole);
  EXPECT_NEAR(volume(*p), 2.4 - 0.2 - volume(*body) / 2, 1e-9);
}

// A curved wall (metres): 60 degrees of a ring between radii 2.8 and 3, 3 high, with a window
// whose box starts 2.778 from the centre, inside the inner face over the window's 0.6 width but
// beyond the chords a coarse polygon of that face would have.
std::string curvedWallWindowModel() {
  return kMetreModelHead + "#16=IFCLOCALPLACEMENT($,#4);\n#22=IFCLOCALPLACEMENT(#16,#4);\n"
         "#50=IFCCARTESIANPOINT((0.,0.));\n#51=IFCAXIS2PLACEMENT2D(#50,$);\n"
         "#52=IFCCIRCLE(#51,3.);\n#53=IFCCIRCLE(#51,2.8);\n"
         "#54=IFCCARTESIANPOINT((2.598076211353316,-1.5));\n#55=IFCCARTESIANPOINT((2.598076211353316,1.5));\n"
         "#56=IFCCARTESIANPOINT((2.424871130596428,1.4));\n#57=IFCCARTESIANPOINT((2.424871130596428,-1.4));\n"
         "#58=IFCTRIMMEDCURVE(#52,(#54),(#55),.T.,.CARTESIAN.);\n#59=IFCPOLYLINE((#55,#56));\n"
         "#60=IFCTRIMMEDCURVE(#53,(#56),(#57),.F.,.CARTESIAN.);\n#61=IFCPOLYLINE((#57,#54));\n"
         "#62=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#58);\n#63=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#59);\n"
         "#64=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#60);\n#65=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#61);\n"
         "#66=IFCCOMPOSITECURVE((#62,#63,#64,#65),.F.);\n#67=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#66);\n"
         "#68=IFCEXTRUDEDAREASOLID(#67,#4,#7,3.);\n#69=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#68));\n"
         "#70=IFCPRODUCTDEFINITIONSHAPE($,$,(#69));\n#71=IFCWALL('W000000000000000000000',$,'wall',$,$,#16,#70,$,$);\n"
         "#80=IFCCARTESIANPOINT((2.939,0.));\n#81=IFCAXIS2PLACEMENT2D(#80,$);\n"
         "#82=IFCRECTANGLEPROFILEDEF(.AREA.,$,#81,0.322,0.6);\n#83=IFCCARTESIANPOINT((0.,0.,1.));\n"
         "#84=IFCAXIS2PLACEMENT3D(#83,$,$);\n#85=IFCEXTRUDEDAREASOLID(#82,#84,#7,1.);\n"
         "#86=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#85));\n#87=IFCPRODUCTDEFINITIONSHAPE($,$,(#86));\n"
         "#88=IFCOPENINGELEMENT('O000000000000000000000',$,'window',$,$,#22,#87,$,.OPENING.);\n"
         "#89=IFCRELVOIDSELEMENT('V000000000000000000000',$,$,$,#71,#88);\n"
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(GeometryFixtures, AWindowFittedToACurvedWallGoesThroughIt) {
  const std::unique_ptr<ifclib::File> file = ifclib::File::openBuffer(curvedWallWindowModel());
  ASSERT_TRUE(file->good());
  const std::int32_t wall = productNamed(*file, "wall");
  // Coarse arcs (10 degrees a segment), whose chords pass inside the window's box.
  const RunResult r = run(*file, {wall}, 1, meshSettings(0.1));
  ASSERT_TRUE(r.initialized);
  EXPECT_FALSE(r.errors);
  const Element* w = elementOf(r, wall);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wellFormed(*w));
  EXPECT_TRUE(closedOriented(*w));
  // No face is left across the window: none with its centre inside the box (short of its sides).
  std::size_t across = 0;
  for (std::size_t t = 0; t + 2 < w->faces.size(); t += 3) {
    std::array<double, 3> c{0, 0, 0};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto p = world(*w, static_cast<std::size_t>(w->faces[t + k]));
      for (int i = 0; i < 3; ++i)
        c[i] += p[i] / 3.0;
    }
    if (c[0] > 2.7 && c[0] < 3.09 && std::abs(c[1]) < 0.29 && c[2] > 1.01 && c[2] < 1.99)
      ++across;
  }
  EXPECT_EQ(across, 0u);
}

TEST(GeometryFixtures, SeveralIteratorsOverOneModelAtOnce) {
  auto file = openFixture("openings.ifc");
  const RunResult reference = run(*file, allProducts(*file), 1);
  std::vector<RunResult> runs(4);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
      threads.emplace_back([&, i] { runs[i] = run(*file, allProducts(*file), 2); });
    for (auto& t : threads)
      t.join();
  }
  for (const RunResult& r : runs) {
    ASSERT_EQ(r.elements.size(), reference.elements.size());
    for (std::size_t i = 0; i < r.elements.size(); ++i)
      EXPECT_EQ(serialize(r.elements[i]), serialize(reference.elements[i]));
  }
}

} // namespace
