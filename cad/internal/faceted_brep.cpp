/*
 * Builds a closed shell as plain points and index triples. Both contours are projected first, then
 * the planes, the sides and the caps are checked, and only after that is the mesh filled. Bottom
 * vertex i and top vertex n + i form a pair, and the side faces depend on that numbering. The
 * corner test takes its arithmetic from the shared ear helpers, so its tolerances are set there.
 */
#include "cad/internal/faceted_brep.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "base/numtext.h"
#include "cad/internal/ear_test.h"

namespace cad {
namespace {

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The text in `what` brings its own leading space, since none is added after the label.
[[noreturn]] void failCap(std::string_view label, const char* what) {
  throw std::runtime_error("Faceted Brep " + std::string(label) + what);
}

} // namespace

// Shoelace sum with the last point joined back to the first. The unit square (0,0), (1,0), (1,1),
// (0,1) gives 0 + 1 + 1 + 0 = 2, and the reverse order gives -2. An empty list gives 0.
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
  // Finite coordinates can still overflow in the products, hence the second finiteness test. A
  // zero sum also catches outlines whose loops cancel out, such as a symmetric figure eight.
  if (!std::isfinite(area) || area == 0.0) failCap(label, " contour has zero projected area");
}

bool isEar(const Contour& contour, const std::vector<std::size_t>& indices, std::size_t position,
           bool counterClockwise) {
  const std::size_t size = indices.size();
  // Adding the size before subtracting keeps the unsigned value from wrapping below zero at
  // position 0.
  const std::size_t prev = (position + size - 1) % size;
  const std::size_t next = (position + 1) % size;
  const ear::Corner k =
      ear::makeCorner(contour[indices[prev]], contour[indices[position]], contour[indices[next]], counterClockwise);
  if (!k.convex) return false;
  for (std::size_t i = 0; i < size; ++i) {
    // The corner's own entries are skipped by list position; a different entry at the same XY is
    // let through by the blocks test instead.
    if (i == prev || i == position || i == next) continue;
    if (ear::blocks(k, contour[indices[i]])) return false;
  }
  return true;
}

void checkSideTriangles(const Contour& projectedBottom, const Contour& projectedTop) {
  const std::size_t n = projectedBottom.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t u = (i + 1) % n;
    const Point& bi = projectedBottom[i];
    const Point& bu = projectedBottom[u];
    const Point& ti = projectedTop[i];
    const Point& tu = projectedTop[u];
    // These are the two triangles that buildFacetedBrepMesh emits for the side, sharing the
    // diagonal from bi to tu. A change to the split there must be made here too, or other
    // triangles are checked than are built.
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
  // Offsets are compared only when the planes are parallel. Normal (0,0,1) with offset 5 and
  // normal (0,0,-1) with offset -5 give e = 5 + (-5) = 0, so the pair is refused.
  if (std::fabs(std::fabs(dot) - 1.0) <= 1e-9) {
    // Opposite normals describe the same plane when the offsets are opposite too.
    const double e = dot >= 0.0 ? bottomPlane.offset - topPlane.offset : bottomPlane.offset + topPlane.offset;
    if (std::fabs(e) <= 1e-12) throw std::runtime_error("Faceted Brep top and bottom planes are coincident");
  }

  // The size check at the top must come before this call, which indexes both contours by the
  // bottom one's count.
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
    // With n = 4 the last edge, o = 3, wraps to u = 0 and gives (3, 7, 4) and (3, 4, 0). The two
    // triangles run along their shared diagonal in opposite directions, which keeps their
    // orientation consistent.
    mesh.faces.push_back({o, n + o, n + u});
    mesh.faces.push_back({o, n + u, u});
  }
  // The top cap turned over so that it faces up.
  for (const BrepTriangle& t : topCap) mesh.faces.push_back({n + t.a, n + t.c, n + t.b});
  return mesh;
}

} // namespace cad
