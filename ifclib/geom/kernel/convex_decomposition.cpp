/*
 * Splits a planar polygon into convex pieces and extrudes them into convex polyhedra. A convex
 * polygon is passed on whole; another is triangulated, and the triangles are accepted when their
 * areas add up to the polygon's. convexExtrusionPieces feeds the parts from convexParts to
 * convexExtrusion and marks the side faces where two parts meet. A polygon that fails the checks
 * gives false or an empty result.
 */
#include "ifclib/geom/kernel/internal/convex_decomposition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"

namespace ifclib::geom::kernel {

namespace detail {

// `normal` has to be a unit vector, since the triangles' areas are measured along it and compared
// with the loop's own. When the result is false, `out` may already hold some triangles, so the
// caller has to discard them.
bool convexPieces(const Polygon& loop, const Vec3& normal, double tol, std::vector<Polygon>& out) {
  bool convex = true;
  for (std::size_t i = 0; i < loop.size() && convex; ++i) {
    const Vec3& a = loop[i];
    const Vec3 inward = cross(normal, loop[(i + 1) % loop.size()] - a);
    const double len = length(inward);
    if (!(len > 0.0))
      return false;
    for (const Vec3& p : loop)
      if (dot(p - a, inward) < -tol * len) {
        convex = false;
        break;
      }
  }
  if (convex) {
    out.push_back(loop);
    return true;
  }
  const std::vector<std::uint32_t> tris = triangulatePolygon(loop);
  // A simple loop of n corners has n - 2 triangles, so 6 corners need 12 indices.
  if (tris.size() != 3 * (loop.size() - 2))
    return false;
  const double area = length(newellNormal(loop));
  double sum = 0.0;
  for (std::size_t t = 0; t < tris.size(); t += 3) {
    Polygon tri{loop[tris[t]], loop[tris[t + 1]], loop[tris[t + 2]]};
    const double twice = dot(newellNormal(tri), normal);
    if (twice < -tol * tol)
      return false;
    sum += twice;
    if (twice > tol * tol)
      out.push_back(std::move(tri));
  }
  return std::abs(sum - area) <= 1e-9 * area + tol * tol;
}

} // namespace detail

std::vector<std::vector<Vec3>> convexParts(const std::vector<Vec3>& polygon) {
  if (polygon.size() < 3)
    return {};
  double scale = 0.0;
  for (const Vec3& c : polygon)
    scale = std::max({scale, std::abs(c.x), std::abs(c.y)});
  // The tolerance grows with the coordinates: a largest coordinate of 5000 gives 5e-6, while
  // anything up to 1 keeps 1e-9.
  const double tol = 1e-9 * std::max(scale, 1.0);
  const double total = std::abs(newellNormal(polygon).z);
  if (!(total > tol * tol))
    return {};
  // Convex: each edge's line has every corner on one side, the same side for all edges.
  int sign = 0;
  bool convex = true;
  for (std::size_t i = 0; i < polygon.size() && convex; ++i) {
    const Vec3& a = polygon[i];
    const Vec3& b = polygon[(i + 1) % polygon.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!(len > tol))
      return {};
    for (const Vec3& p : polygon) {
      // Signed distance of p from the edge's line in XY; z plays no part. Corners within tol count
      // for neither side, so collinear corners do not spoil convexity.
      const double side = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len;
      if (std::abs(side) <= tol)
        continue;
      const int s = side > 0.0 ? 1 : -1;
      if (sign == 0)
        sign = s;
      else if (s != sign)
        convex = false;
    }
  }
  if (convex)
    return {polygon};
  std::vector<std::vector<Vec3>> parts;
  const std::vector<std::uint32_t> triangles = triangulatePolygon(polygon);
  double area = 0.0;
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    std::vector<Vec3> tri{polygon[triangles[t]], polygon[triangles[t + 1]], polygon[triangles[t + 2]]};
    const double a = std::abs(newellNormal(tri).z);
    area += a;
    if (a > tol * tol)
      parts.push_back(std::move(tri));
  }
  if (parts.empty() || !(std::abs(area - total) <= 1e-9 * total))
    return {};
  return parts;
}

std::vector<ConvexPolyhedron> convexExtrusionPieces(const std::vector<Vec3>& polygon, const Vec3& delta,
                                                    const Matrix4& frame) {
  const std::vector<std::vector<Vec3>> parts = convexParts(polygon);
  std::vector<ConvexPolyhedron> out;
  out.reserve(parts.size());
  for (const std::vector<Vec3>& part : parts) {
    ConvexPolyhedron prism = convexExtrusion(part, delta, frame);
    if (parts.size() > 1) {
      // convexExtrusion gives the bottom, the top, then the side over each edge in order; a side
      // over an edge that is no edge of the polygon is shared with a neighbouring part.
      for (std::size_t i = 0; i < part.size(); ++i) {
        const Vec3& a = part[i];
        const Vec3& b = part[(i + 1) % part.size()];
        bool outer = false;
        for (std::size_t k = 0; k < polygon.size() && !outer; ++k) {
          const Vec3& p = polygon[k];
          const Vec3& q = polygon[(k + 1) % polygon.size()];
          // Exact comparison works because the parts copy their corners from the polygon
          // unchanged. Both directions are tried, as a part may be wound the other way. An
          // arrowhead of 4 corners cut into two triangles gets one inner side in each, over the
          // shared diagonal.
          outer = (p.x == a.x && p.y == a.y && q.x == b.x && q.y == b.y) ||
                  (p.x == b.x && p.y == b.y && q.x == a.x && q.y == a.y);
        }
        prism.faces[2 + i].inner = !outer;
      }
    }
    out.push_back(std::move(prism));
  }
  return out;
}

} // namespace ifclib::geom::kernel
