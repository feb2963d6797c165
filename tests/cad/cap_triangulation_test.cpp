// The cap triangulation against the clipping rule written plainly: at every step the first ear of
// the remaining outline (cad::isEar, a scan over every listed point), else the first flat corner
// dropped, else the smallest corner clipped. The library finds the same sequence from kept state
// and a point index; both must give the same triangles in the same order.
#include "cad/internal/faceted_brep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using cad::BrepTriangle;
using cad::Contour;
using cad::Point;

constexpr double kPi = 3.141592653589793;

double cornerArea(const Point& a, const Point& q, const Point& w) {
  return std::fabs((w.x - a.x) * (q.y - a.y) - (w.y - a.y) * (q.x - a.x));
}

std::vector<BrepTriangle> plainEarClipping(const Contour& contour) {
  std::vector<std::size_t> list(contour.size());
  std::iota(list.begin(), list.end(), std::size_t{0});
  const bool counterClockwise = cad::signedAreaXY(contour, list) > 0.0;
  std::vector<BrepTriangle> triangles;
  auto around = [&](std::size_t p) {
    const std::size_t size = list.size();
    return BrepTriangle{list[(p + size - 1) % size], list[p], list[(p + 1) % size]};
  };
  auto area = [&](std::size_t p) {
    const BrepTriangle t = around(p);
    return cornerArea(contour[t.a], contour[t.b], contour[t.c]);
  };
  while (list.size() >= 3) {
    std::size_t chosen = list.size();
    for (std::size_t p = 0; p < list.size() && chosen == list.size(); ++p) {
      if (cad::isEar(contour, list, p, counterClockwise)) chosen = p;
    }
    if (chosen == list.size()) {
      for (std::size_t p = 0; p < list.size() && chosen == list.size(); ++p) {
        if (area(p) <= 1e-14 || std::isnan(area(p))) chosen = p;
      }
      if (chosen < list.size()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen));
        continue;
      }
      chosen = 0;
      double smallest = std::numeric_limits<double>::infinity();
      for (std::size_t p = 0; p < list.size(); ++p) {
        if (area(p) < smallest) {
          smallest = area(p);
          chosen = p;
        }
      }
    }
    triangles.push_back(around(chosen));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return triangles;
}

enum class Shape {
  Star,          // random radii at sorted random angles
  GridStar,      // the same on a coarse integer grid: collinear runs, reflex corners on diagonals
  MidpointStar,  // a star on even integers with exact midpoints on a third of its edges
  RepeatedStar,  // a star with some vertices repeated exactly and some repeated 1e-13 away
  FarStar,       // a star of size 10 placed 1e6 from the origin
  Comb,          // teeth of random heights along a base: ears far from the start
  Tangle,        // random points in a square: self-intersecting, the fallback steps
};

struct Case {
  Shape shape;
  std::size_t size;
  unsigned seed;
  bool clockwise;
};

std::string shapeName(Shape shape) {
  switch (shape) {
  case Shape::Star: return "Star";
  case Shape::GridStar: return "GridStar";
  case Shape::MidpointStar: return "MidpointStar";
  case Shape::RepeatedStar: return "RepeatedStar";
  case Shape::FarStar: return "FarStar";
  case Shape::Comb: return "Comb";
  case Shape::Tangle: return "Tangle";
  }
  return "?";
}

Contour star(std::size_t n, std::mt19937& random, double scale, double grid, Point centre) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> angles(n);
  for (double& a : angles) a = 2.0 * kPi * unit(random);
  std::sort(angles.begin(), angles.end());
  Contour contour;
  for (const double a : angles) {
    const double r = scale * (0.2 + 0.8 * unit(random));
    Point p{r * std::cos(a), r * std::sin(a), 0.0};
    if (grid > 0.0) {
      p.x = grid * std::round(p.x / grid);
      p.y = grid * std::round(p.y / grid);
    }
    p.x += centre.x;
    p.y += centre.y;
    contour.push_back(p);
  }
  return contour;
}

Contour makeContour(const Case& c) {
  std::mt19937 random(c.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Contour contour;
  switch (c.shape) {
  case Shape::Star: contour = star(c.size, random, 100.0, 0.0, {}); break;
  case Shape::GridStar: contour = star(c.size, random, 12.0, 1.0, {}); break;
  case Shape::FarStar: contour = star(c.size, random, 10.0, 0.0, {1e6, -1e6, 0.0}); break;
  case Shape::MidpointStar: {
    const Contour corners = star(c.size * 3 / 4, random, 400.0, 2.0, {});
    for (std::size_t i = 0; i < corners.size(); ++i) {
      contour.push_back(corners[i]);
      if (i % 3 == 0) {
        const Point& next = corners[(i + 1) % corners.size()];
        contour.push_back({(corners[i].x + next.x) / 2.0, (corners[i].y + next.y) / 2.0, 0.0});
      }
    }
    break;
  }
  case Shape::RepeatedStar: {
    const Contour corners = star(c.size * 3 / 4, random, 100.0, 0.0, {});
    for (std::size_t i = 0; i < corners.size(); ++i) {
      contour.push_back(corners[i]);
      if (i % 5 == 1) contour.push_back(corners[i]);
      if (i % 7 == 3) contour.push_back({corners[i].x + 1e-13, corners[i].y - 1e-13, 0.0});
    }
    break;
  }
  case Shape::Comb: {
    const std::size_t teeth = std::max<std::size_t>(1, c.size / 4);
    for (std::size_t t = 0; t < teeth; ++t) {
      const double x = static_cast<double>(2 * t);
      const double height = 1.0 + 50.0 * unit(random);
      contour.push_back({x, 0.5, 0.0});
      contour.push_back({x, height, 0.0});
      contour.push_back({x + 1.0, height, 0.0});
      contour.push_back({x + 1.0, 0.5, 0.0});
    }
    contour.push_back({static_cast<double>(2 * teeth), 0.0, 0.0});
    contour.push_back({-1.0, 0.0, 0.0});
    break;
  }
  case Shape::Tangle:
    for (std::size_t i = 0; i < c.size; ++i) contour.push_back({100.0 * unit(random), 100.0 * unit(random), 0.0});
    break;
  }
  return c.clockwise ? cad::reversePoints(contour) : contour;
}

class CapTriangulationTest : public testing::TestWithParam<Case> {};

TEST_P(CapTriangulationTest, GivesThePlainRulesTriangles) {
  const Contour contour = makeContour(GetParam());
  const std::vector<BrepTriangle> expected = plainEarClipping(contour);
  const std::vector<BrepTriangle> actual = cad::triangulateCapContour(contour, "bottom");
  ASSERT_EQ(actual.size(), expected.size());
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (mismatch.first != actual.end()) {
    const BrepTriangle& a = *mismatch.first;
    const BrepTriangle& e = *mismatch.second;
    FAIL() << "triangle " << (mismatch.first - actual.begin()) << " is " << a.a << " " << a.b << " " << a.c
           << ", the plain rule gives " << e.a << " " << e.b << " " << e.c;
  }
}

std::vector<Case> makeCases() {
  std::vector<Case> cases;
  const std::size_t sizes[] = {3, 4, 7, 40, 300, 2000};
  unsigned seed = 1;
  for (const Shape shape : {Shape::Star, Shape::GridStar, Shape::MidpointStar, Shape::RepeatedStar, Shape::FarStar,
                            Shape::Comb, Shape::Tangle}) {
    for (const std::size_t size : sizes) {
      if (size < 8 && (shape == Shape::GridStar || shape == Shape::MidpointStar || shape == Shape::RepeatedStar || shape == Shape::Comb)) continue;
      for (const bool clockwise : {true, false}) cases.push_back({shape, size, seed++, clockwise});
    }
  }
  for (unsigned extra = 0; extra < 16; ++extra) cases.push_back({Shape::Star, 500, 1000 + extra, extra % 2 == 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CapTriangulationTest, testing::ValuesIn(makeCases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return shapeName(param.param.shape) + std::to_string(param.param.size) + "Seed" +
                                  std::to_string(param.param.seed) + (param.param.clockwise ? "Cw" : "Ccw");
                         });

// A footprint of 100,000 vertices: the triangles cover its area exactly once. The test's time
// limit is the only bound on how long it may take (the quadratic scan took about a minute).
TEST(CapTriangulation, LargeFootprintIsTriangulatedWhole) {
  std::mt19937 random(52);
  const Contour contour = star(100000, random, 50.0, 0.0, {});
  std::vector<std::size_t> all(contour.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  const double area = cad::signedAreaXY(contour, all) / 2.0;
  const std::vector<BrepTriangle> triangles = cad::triangulateCapContour(contour, "bottom");
  EXPECT_EQ(triangles.size(), contour.size() - 2);
  double sum = 0.0;
  for (const BrepTriangle& t : triangles) {
    const Point& a = contour[t.a];
    const Point& b = contour[t.b];
    const Point& c = contour[t.c];
    const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(twice, 0.0);
    sum += twice / 2.0;
  }
  EXPECT_NEAR(sum, area, 1e-9 * area);
}

} // namespace
