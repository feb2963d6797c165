#include "cad/internal/faceted_brep.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "base/numtext.h"

namespace cad {
namespace {

double cross2(double x1, double y1, double x2, double y2) { return x1 * y2 - y1 * x2; }

bool sameXY(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= 1e-12 && std::fabs(a.y - b.y) <= 1e-12;
}

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

[[noreturn]] void failCap(std::string_view label, const char* what) {
  throw std::runtime_error("Faceted Brep " + std::string(label) + what);
}

struct Corner {
  const Point& a; // prev
  const Point& q; // the corner itself
  const Point& w; // next
};

Corner cornerAt(const Contour& contour, const std::vector<std::size_t>& indices, std::size_t position) {
  const std::size_t size = indices.size();
  const std::size_t prev = (position + size - 1) % size;
  const std::size_t next = (position + 1) % size;
  return {contour[indices[prev]], contour[indices[position]], contour[indices[next]]};
}

// |(W - A) x (Q - A)|: twice the corner triangle's area, NaN when a coordinate is not a number.
double cornerArea(const Corner& k) {
  return std::fabs(cross2(k.w.x - k.a.x, k.w.y - k.a.y, k.q.x - k.a.x, k.q.y - k.a.y));
}

} // namespace

double signedAreaXY(const Contour& contour, const std::vector<std::size_t>& indices) {
  const std::size_t n = indices.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = contour[indices[i]];
    const Point& q = contour[indices[(i + 1) % n]];
    sum += p.x * q.y - p.y * q.x;
  }
  return sum;
}

void validateCapContour(const Contour& contour, std::string_view label) {
  if (contour.size() < 3) failCap(label, " contour has fewer than 3 vertices");
  for (const Point& p : contour) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      failCap(label, " contour contains a non-finite vertex");
  }
  std::vector<std::size_t> all(contour.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  const double area = signedAreaXY(contour, all);
  if (!std::isfinite(area) || area == 0.0) failCap(label, " contour has zero projected area");
}

bool isEar(const Contour& contour, const std::vector<std::size_t>& indices, std::size_t position,
           bool counterClockwise) {
  const std::size_t size = indices.size();
  const Corner k = cornerAt(contour, indices, position);
  const double d = cross2(k.q.x - k.a.x, k.q.y - k.a.y, k.w.x - k.a.x, k.w.y - k.a.y);
  const double lengths = std::hypot(k.w.x - k.a.x, k.w.y - k.a.y) * std::hypot(k.q.x - k.a.x, k.q.y - k.a.y);
  // The sine of the corner's angle: scale-free, so a nearly straight corner is never an ear.
  const double s = lengths > 1e-18 ? d / lengths : 0.0;
  if (counterClockwise ? s <= 1e-9 : s >= -1e-9) return false;

  const double eps = (std::fabs(d) + 1.0) * 1e-14;
  const std::size_t prev = (position + size - 1) % size;
  const std::size_t next = (position + 1) % size;
  for (std::size_t i = 0; i < size; ++i) {
    if (i == prev || i == position || i == next) continue;
    const Point& r = contour[indices[i]];
    // A repeated vertex of the outline touches the corner without entering it.
    if (sameXY(r, k.a) || sameXY(r, k.q) || sameXY(r, k.w)) continue;
    const double f = cross2(k.q.x - k.a.x, k.q.y - k.a.y, r.x - k.a.x, r.y - k.a.y);
    const double g = cross2(k.w.x - k.q.x, k.w.y - k.q.y, r.x - k.q.x, r.y - k.q.y);
    const double h = cross2(k.a.x - k.w.x, k.a.y - k.w.y, r.x - k.w.x, r.y - k.w.y);
    // A point on the triangle's border blocks it too: a reflex vertex lying exactly on the
    // diagonal (the inner corner of an L with equal arms) would otherwise let the triangle
    // reach across the outline and leave a folded one behind.
    if ((d > 0.0 && f >= -eps && g >= -eps && h >= -eps) || (d < 0.0 && f <= eps && g <= eps && h <= eps))
      return false;
  }
  return true;
}

std::vector<BrepTriangle> triangulateCapContour(const Contour& contour, std::string_view label) {
  validateCapContour(contour, label);
  const std::size_t n = contour.size();
  std::vector<std::size_t> list(n);
  std::iota(list.begin(), list.end(), std::size_t{0});
  const bool counterClockwise = signedAreaXY(contour, list) > 0.0;

  std::vector<BrepTriangle> triangles;
  auto emit = [&](std::size_t p) {
    const std::size_t size = list.size();
    triangles.push_back({list[(p + size - 1) % size], list[p], list[(p + 1) % size]});
  };
  for (std::size_t step = 0; step < n * n && list.size() >= 3; ++step) {
    std::size_t chosen = list.size();
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (isEar(contour, list, p, counterClockwise)) {
        chosen = p;
        break;
      }
    }
    if (chosen < list.size()) {
      emit(chosen);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen));
      continue;
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
      const double area = cornerArea(cornerAt(contour, list, p));
      if (area <= 1e-14 || std::isnan(area)) {
        chosen = p;
        break;
      }
    }
    if (chosen < list.size()) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen));
      continue;
    }
    // No ear and no flat corner (a self-intersecting outline): cut the smallest corner so the
    // loop still ends.
    chosen = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < list.size(); ++p) {
      const double area = cornerArea(cornerAt(contour, list, p));
      if (area < smallest) {
        smallest = area;
        chosen = p;
      }
    }
    emit(chosen);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return triangles;
}

void checkSideTriangles(const Contour& projectedBottom, const Contour& projectedTop) {
  const std::size_t n = projectedBottom.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t u = (i + 1) % n;
    const Point& bi = projectedBottom[i];
    const Point& bu = projectedBottom[u];
    const Point& ti = projectedTop[i];
    const Point& tu = projectedTop[u];
    if (vectorLength(crossProduct(minus(ti, bi), minus(tu, bi))) <= 1e-14 ||
        vectorLength(crossProduct(minus(tu, bi), minus(bu, bi))) <= 1e-14)
      throw std::runtime_error("Faceted Brep side contains a degenerate triangle");
  }
}

FacetedBrepMesh buildFacetedBrepMesh(const CadPlane& bottomPlane, const CadPlane& topPlane,
                                     const Contour& bottomContour, const Contour& topContour) {
  const std::size_t n = bottomContour.size();
  if (topContour.size() != n || n < 3)
    throw std::runtime_error("Faceted Brep contours mismatch " + base::formatInt(static_cast<std::int64_t>(n)) + "/" +
                             base::formatInt(static_cast<std::int64_t>(topContour.size())));
  const Contour bottom = projectPointsOntoPlane(bottomPlane, bottomContour);
  const Contour top = projectPointsOntoPlane(topPlane, topContour);

  const Point nb = normalizeOrUp(bottomPlane.normal);
  const Point nt = normalizeOrUp(topPlane.normal);
  const double dot = dotProduct(nb, nt);
  if (std::fabs(std::fabs(dot) - 1.0) <= 1e-9) {
    // Opposite normals describe the same plane when the offsets are opposite too.
    const double e = dot >= 0.0 ? bottomPlane.offset - topPlane.offset : bottomPlane.offset + topPlane.offset;
    if (std::fabs(e) <= 1e-12) throw std::runtime_error("Faceted Brep top and bottom planes are coincident");
  }

  checkSideTriangles(bottom, top);
  const std::vector<BrepTriangle> bottomCap = triangulateCapContour(bottom, "bottom");
  const std::vector<BrepTriangle> topCap = triangulateCapContour(top, "top");

  FacetedBrepMesh mesh;
  mesh.points.reserve(2 * n);
  mesh.points.insert(mesh.points.end(), bottom.begin(), bottom.end());
  mesh.points.insert(mesh.points.end(), top.begin(), top.end());
  mesh.faces.reserve(bottomCap.size() + 2 * n + topCap.size());
  for (const BrepTriangle& t : bottomCap) mesh.faces.push_back(t);
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t u = (o + 1) % n;
    mesh.faces.push_back({o, n + o, n + u});
    mesh.faces.push_back({o, n + u, u});
  }
  // The top cap turned over so that it faces up.
  for (const BrepTriangle& t : topCap) mesh.faces.push_back({n + t.a, n + t.c, n + t.b});
  return mesh;
}

} // namespace cad
