/*
 * Checks the mesh of a solid spanned between two planes over a footprint, from its input checks
 * and cap triangulation to the finished shell. Expected faces are spelled out for a unit square;
 * for other shapes the tests rely on properties that hold whatever diagonals the triangulation
 * picks, such as matching edges, enclosed volume, winding and covered area. Cap triangles index
 * the contour they came from, while mesh faces index the joined point list, bottom points first
 * and top points after them. Degenerate input is checked by its exact error text, which also pins
 * down which check reports first.
 */
#include "cad/internal/faceted_brep.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::errorOf;

using cad::BrepTriangle;
using cad::CadPlane;
using cad::Contour;
using cad::Point;

// A plane is a normal and an offset, holding the points whose dot product with the normal equals
// the offset. This one is z = 0.
const CadPlane kGround{{0, 0, 1}, 0};

CadPlane horizontal(double z) { return {{0, 0, 1}, z}; }

// Independent checks of a closed shell: every directed edge is used once and its reverse once
// (closed and consistently oriented), and the signed volume by the divergence theorem is positive
// when the loops run counter-clockwise seen from outside.
double signedVolume(const cad::FacetedBrepMesh& mesh) {
  // Each term is the triple product a · (b × c), six times the signed volume of the tetrahedron
  // from the origin to the triangle. The parts outside the solid cancel, so the origin may lie
  // anywhere.
  double six = 0.0;
  for (const BrepTriangle& t : mesh.faces) {
    const Point& a = mesh.points[t.a];
    const Point& b = mesh.points[t.b];
    const Point& c = mesh.points[t.c];
    six += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  return six / 6.0;
}

// In the unit square shell, face {3, 0, 1} uses edge 0-1 and face {0, 5, 1} uses 1-0. A doubled or
// flipped face breaks that pairing, but a shell with all its loops reversed still passes, which is
// why callers also check the sign of signedVolume.
void expectClosedAndOriented(const cad::FacetedBrepMesh& mesh) {
  std::map<std::pair<std::size_t, std::size_t>, int> edges;
  for (const BrepTriangle& t : mesh.faces) {
    ++edges[{t.a, t.b}];
    ++edges[{t.b, t.c}];
    ++edges[{t.c, t.a}];
  }
  for (const auto& [edge, count] : edges) {
    EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
    const auto reverse = edges.find({edge.second, edge.first});
    EXPECT_TRUE(reverse != edges.end() && reverse->second == 1) << edge.first << "-" << edge.second;
  }
}

// Positive for a counter-clockwise triangle and negative for a clockwise one; z is ignored. The
// indices must refer to this contour, as those from triangulateCapContour do.
double areaXY(const Contour& contour, const BrepTriangle& t) {
  const Point& a = contour[t.a];
  const Point& b = contour[t.b];
  const Point& c = contour[t.c];
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

TEST(FacetedBrep, UnitSquareGivesTheKnownShell) {
  const Contour square{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}; // clockwise
  const cad::FacetedBrepMesh mesh = cad::buildFacetedBrepMesh(kGround, horizontal(3), square, square);
  ASSERT_EQ(mesh.points.size(), 8u);
  EXPECT_EQ(mesh.points[0], (Point{0, 0, 0}));
  EXPECT_EQ(mesh.points[6], (Point{1, 1, 3}));
  // Top point i + 4 stands above bottom point i. The bottom keeps the clockwise outline and so
  // faces down, while the top loops run the other way and face up.
  const std::vector<BrepTriangle> expected = {
      {3, 0, 1}, {3, 1, 2},                                                                // bottom
      {0, 4, 5}, {0, 5, 1}, {1, 5, 6}, {1, 6, 2}, {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}, // sides
      {7, 5, 4}, {7, 6, 5},                                                                // top
  };
  EXPECT_EQ(mesh.faces, expected);
  expectClosedAndOriented(mesh);
  EXPECT_NEAR(signedVolume(mesh), 3.0, 1e-12);
}

TEST(FacetedBrep, ProjectsContoursOntoTiltedPlanes) {
  const Contour square{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}};
  // The plane 0.6y + 0.8z = 4 lies at z = 5 for y = 0 and at z = 3.5 for y = 2. At the centre, y =
  // 1, the height is 4.25, which over an area of 4 gives a volume of 17.
  const CadPlane tilted{{0, 0.6, 0.8}, 4};
  const cad::FacetedBrepMesh mesh = cad::buildFacetedBrepMesh(kGround, tilted, square, square);
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& t = mesh.points[4 + i];
    // The projection runs along z, so x and y must come through exactly, without a tolerance.
    EXPECT_EQ(t.x, square[i].x);
    EXPECT_EQ(t.y, square[i].y);
    EXPECT_NEAR(t.z, (4 - 0.6 * t.y) / 0.8, 1e-12);
  }
  expectClosedAndOriented(mesh);
  EXPECT_NEAR(signedVolume(mesh), 4.0 * (4 - 0.6) / 0.8, 1e-9); // area times the height at the centre
}

TEST(FacetedBrep, ReflexFootprintIsTriangulatedInside) {
  // An L with equal arms, clockwise, whose reflex corner (1, 1) lies exactly on the diagonal from
  // (2, 0) to (0, 2); and a comb with several reflex corners on such diagonals.
  const Contour l{{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}};
  const Contour comb{{0, 0, 0}, {0, 3, 0}, {1, 3, 0}, {1, 1, 0}, {2, 1, 0}, {2, 3, 0},
                     {3, 3, 0}, {3, 1, 0}, {4, 1, 0}, {4, 0, 0}};
  // The L is a 2 by 1 bar plus a unit square, area 3; the comb is a 4 by 1 base plus two teeth of
  // 1 by 2, area 8. Cutting the L's corner (0, 0) off along the diagonal would leave two pieces
  // that meet only at (1, 1), so a vertex touching the diagonal has to block that cut.
  for (const auto& [contour, area] : {std::pair{l, 3.0}, std::pair{comb, 8.0}}) {
    SCOPED_TRACE(contour.size());
    const auto triangles = cad::triangulateCapContour(contour, "bottom");
    EXPECT_EQ(triangles.size(), contour.size() - 2);
    double sum = 0.0;
    for (const BrepTriangle& t : triangles) {
      const double a = areaXY(contour, t);
      EXPECT_LT(a, 0.0); // same winding as the clockwise outline: no triangle folds over
      sum += a;
    }
    EXPECT_NEAR(-sum, area, 1e-12); // triangles covering anything outside would exceed the area
    const cad::FacetedBrepMesh mesh = cad::buildFacetedBrepMesh(kGround, horizontal(1), contour, contour);
    expectClosedAndOriented(mesh);
    EXPECT_NEAR(signedVolume(mesh), area, 1e-12);
  }
}

// Counts the edges crossed by a ray going right from (x, y); an odd count means inside. Comparing
// with > on both ends skips horizontal edges, so the division by b.y - a.y cannot be by zero, and
// a vertex at the ray's height is not counted twice where the outline passes through it.
bool insidePolygon(const Contour& polygon, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point& a = polygon[i];
    const Point& b = polygon[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Star-shaped outlines through grid points, full of collinear vertices and reflex corners on
// diagonals: every triangle keeps the outline's winding, lies inside it (its centroid is tested
// by an even-odd ray cast), and together they cover exactly its area.
TEST(FacetedBrep, GridOutlinesTriangulateInside) {
  // The fixed seed repeats the same outlines from run to run with a given standard library, so a
  // reported attempt number can be reproduced.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(-5, 5);
  int tested = 0;
  for (int attempt = 0; attempt < 2000 && tested < 300; ++attempt) {
    const int n = 5 + attempt % 10;
    std::map<double, Point> byAngle; // one point per direction, clockwise order below
    for (int k = 0; k < n; ++k) {
      const Point p{static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random)), 0};
      // Negating the angle makes the map's ascending order clockwise. The origin has no direction
      // and is skipped, and emplace keeps the first point when two share a direction.
      if (p.x != 0 || p.y != 0) byAngle.emplace(-std::atan2(p.y, p.x), p);
    }
    if (byAngle.size() < 4) continue;
    Contour outline;
    std::vector<double> angles;
    for (const auto& [angle, p] : byAngle) {
      outline.push_back(p);
      angles.push_back(angle);
    }
    bool simple = true;
    for (std::size_t i = 0; i < angles.size(); ++i) {
      // The gap after the last direction wraps round to the first, hence the added full turn. If
      // each gap is under half a turn, the outline goes once round the origin without crossing
      // itself; a wider gap could leave the origin outside, so the outline is skipped.
      const double next = i + 1 < angles.size() ? angles[i + 1] : angles[0] + 2 * 3.141592653589793;
      if (next - angles[i] >= 3.141592653589793 - 1e-9) simple = false;
    }
    if (!simple) continue;
    ++tested;
    for (const bool clockwise : {true, false}) {
      SCOPED_TRACE(testing::Message() << "attempt " << attempt << (clockwise ? " clockwise" : " counter-clockwise"));
      const Contour contour = clockwise ? outline : cad::reversePoints(outline);
      std::vector<std::size_t> all(contour.size());
      std::iota(all.begin(), all.end(), std::size_t{0});
      // signedAreaXY returns twice the area, so it is halved to compare with the sum from areaXY.
      const double area = cad::signedAreaXY(contour, all) / 2.0;
      ASSERT_EQ(area < 0.0, clockwise);
      const auto triangles = cad::triangulateCapContour(contour, "bottom");
      // A triangulation of n points has n - 2 triangles, but a flat corner may be dropped without
      // giving one, so fewer is allowed here.
      EXPECT_LE(triangles.size(), contour.size() - 2);
      double sum = 0.0;
      for (const BrepTriangle& t : triangles) {
        const double a = areaXY(contour, t);
        EXPECT_EQ(a < 0.0, clockwise);
        EXPECT_NE(a, 0.0);
        sum += a;
        const double cx = (contour[t.a].x + contour[t.b].x + contour[t.c].x) / 3.0;
        const double cy = (contour[t.a].y + contour[t.b].y + contour[t.c].y) / 3.0;
        EXPECT_TRUE(insidePolygon(contour, cx, cy)) << t.a << " " << t.b << " " << t.c;
      }
      EXPECT_NEAR(sum, area, 1e-9);
    }
  }
  // Keeps the test from passing on a handful of outlines if the filters above reject nearly all
  // attempts.
  EXPECT_GE(tested, 100);
}

TEST(FacetedBrep, FlatCornersGiveNoTriangle) {
  // (1, 0) lies on the edge from (0, 0) to (2, 0): never an ear, dropped once nothing else is.
  const Contour contour{{0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}, {1, 0, 0}};
  std::vector<std::size_t> all(contour.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  // Index 4 is (1, 0), whose neighbours (2, 0) and (0, 0) are in line with it. The last argument
  // tells whether the outline is counter-clockwise; this one is clockwise.
  EXPECT_FALSE(cad::isEar(contour, all, 4, false));
  EXPECT_FALSE(cad::isEar(contour, all, 1, true)); // wrong winding: not convex
  const auto triangles = cad::triangulateCapContour(contour, "top");
  double sum = 0.0;
  for (const BrepTriangle& t : triangles) {
    EXPECT_GT(std::fabs(areaXY(contour, t)), 1e-9);
    sum += areaXY(contour, t);
  }
  // The outline is a 2 by 1 rectangle run clockwise, so the area stays -2 although the flat corner
  // is dropped.
  EXPECT_NEAR(sum, -2.0, 1e-12);
}

// The result is twice the area, with its sign given by the order of the index list and not by the
// contour: 4 for the 2 by 1 rectangle, -4 with the indices reversed, and 2 for the triangle of the
// first three points.
TEST(FacetedBrep, SignedArea) {
  const Contour ccw{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(cad::signedAreaXY(ccw, {0, 1, 2, 3}), 4.0);
  EXPECT_EQ(cad::signedAreaXY(ccw, {3, 2, 1, 0}), -4.0);
  EXPECT_EQ(cad::signedAreaXY(ccw, {0, 1, 2}), 2.0);
}

TEST(FacetedBrep, RefusesDegenerateSolids) {
  const Contour square{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const Contour five{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, -1, 0}};
  const Contour two{{0, 0, 0}, {1, 0, 0}};
  const Contour collinear{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Contour repeated{{0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}};
  const Contour nonFinite{{0, 0, 0}, {0, 1, 0}, {NAN, 1, 0}, {1, 0, 0}};
  struct Case {
    const char* name;
    CadPlane bottom, top;
    Contour bottomContour, topContour;
    std::string message;
  };
  // Each message shows which check speaks first. Two points against two match in number but are
  // still refused as a mismatch, and the repeated point passes the cap checks, as its footprint
  // has area 0.5, and fails only at the side triangles.
  const Case cases[] = {
      {"counts differ", kGround, horizontal(3), square, five, "Faceted Brep contours mismatch 4/5"},
      {"too few points", kGround, horizontal(3), two, two, "Faceted Brep contours mismatch 2/2"},
      {"default planes", kGround, kGround, square, square, "Faceted Brep top and bottom planes are coincident"},
      {"opposite normals, same plane", kGround, {{0, 0, -1}, 0}, square, square,
       "Faceted Brep top and bottom planes are coincident"},
      {"vertical top plane", kGround, {{1, 0, 0}, 1}, square, square,
       "The line is parallel to the plane and does not intersect."},
      {"collinear footprint", kGround, horizontal(1), collinear, collinear,
       "Faceted Brep bottom contour has zero projected area"},
      {"repeated point", kGround, horizontal(1), repeated, repeated, "Faceted Brep side contains a degenerate triangle"},
      {"non-finite point", kGround, horizontal(1), nonFinite, nonFinite,
       "Faceted Brep bottom contour contains a non-finite vertex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { (void)cad::buildFacetedBrepMesh(c.bottom, c.top, c.bottomContour, c.topContour); }),
              c.message);
  }
  // z = 3 written with a downward normal, and crossing planes, are real solids.
  EXPECT_NO_THROW((void)cad::buildFacetedBrepMesh(kGround, {{0, 0, -1}, -3}, square, square));
  // The plane 0.6y + 0.8z = 0.3 runs from z = 0.375 at y = 0 to z = -0.375 at y = 1, crossing the
  // ground at y = 0.5. Planes that share only a line do not count as coincident.
  EXPECT_NO_THROW((void)cad::buildFacetedBrepMesh(kGround, cad::CadPlane{{0, 0.6, 0.8}, 0.3}, square, square));
}

TEST(FacetedBrep, CapChecks) {
  struct Case {
    Contour contour;
    std::string message;
  };
  // The infinite value sits in z, so the finite check covers more than the projected coordinates.
  // In the last case the vertices are finite but their products overflow a double, and that is
  // reported as zero area too.
  const Case cases[] = {
      {{{0, 0, 0}, {1, 1, 0}}, "Faceted Brep top contour has fewer than 3 vertices"},
      {{{0, 0, 0}, {1, 1, INFINITY}, {1, 0, 0}}, "Faceted Brep top contour contains a non-finite vertex"},
      {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, "Faceted Brep top contour has zero projected area"},
      {{{0, 0, 0}, {1e300, 1e300, 0}, {-1e300, 1e300, 0}}, "Faceted Brep top contour has zero projected area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(errorOf([&] { cad::validateCapContour(c.contour, "top"); }), c.message);
  }
  // The first top point equals the first bottom point, so the side edge between them has no length
  // and a triangle built on it has no area.
  EXPECT_EQ(errorOf([] {
              cad::checkSideTriangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}});
            }),
            "Faceted Brep side contains a degenerate triangle");
}

} // namespace
