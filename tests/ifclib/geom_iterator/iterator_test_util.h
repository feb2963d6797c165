/*
 * Opens IFC files, drives a geometry iterator over chosen products and measures the triangles it
 * delivers. A test usually gets product ids from a file, passes them to `run`, and then hands the
 * elements in the returned `RunResult` to the box, volume, area and topology functions. Those
 * functions keep no state and read an element's flat arrays: three coordinates per vertex, three
 * vertex indices per triangle. They index without bounds checks, so `wellFormed` belongs before
 * them when the mesh itself is in doubt.
 */
#pragma once
// Shared helpers for the geometry iterator tests: running an iterator over a file, and measures
// computed here from the delivered triangles (not by the library under test).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"
#include "tests/support/samples.h"

namespace itertest {

constexpr double kPi = std::numbers::pi;

using ifclib::geom::Element;

// Owns copies of the elements, so it stays usable after the iterator in `run` is gone. When
// `initialized` is false, `elements` is empty, but the other fields are still filled from the
// iterator.
struct RunResult {
  std::vector<Element> elements;
  bool initialized = false;
  bool errors = false;
  std::vector<ifclib::geom::ConversionFailure> failures;
  std::size_t tasks = 0;
  std::vector<std::vector<std::int32_t>> taskProducts;
};

inline std::unique_ptr<ifclib::File> openFixture(const std::string& name) {
  auto f = ifclib::File::open(testsupport::fixturesDir() / "geom" / name);
  // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
  // value. A file that did not open is still returned, and the caller carries on with it.
  EXPECT_TRUE(f->good()) << name << ": " << f->error().message;
  return f;
}

inline std::vector<std::int32_t> allProducts(const ifclib::File& file) {
  std::vector<std::int32_t> ids;
  for (const ifclib::Entity& e : file.instancesOfType("IfcProduct"))
    ids.push_back(e.id());
  return ids;
}

// The product whose Name is `name` (fixtures name every product).
inline std::int32_t productNamed(const ifclib::File& file, const std::string& name) {
  for (const ifclib::Entity& e : file.instancesOfType("IfcProduct")) {
    const ifclib::Value v = e.get("Name");
    // The kind is tested first, so `asString` is reached only for a string value. If several
    // products share the name, the first one listed wins.
    if (v.kind() == ifclib::ValueKind::String && v.asString() == name)
      return e.id();
  }
  ADD_FAILURE() << "no product named " << name;
  return 0;
}

inline ifclib::geom::Settings meshSettings(double linearDeflection, bool worldCoords = false) {
  ifclib::geom::Settings s;
  s.set("mesher-linear-deflection", linearDeflection);
  s.set("mesher-angular-deflection", 0.2);
  s.set("use-world-coords", worldCoords);
  return s;
}

inline RunResult run(const ifclib::File& file, const std::vector<std::int32_t>& ids, int threads = 1,
                     const ifclib::geom::Settings& settings = meshSettings(1e-3)) {
  ifclib::geom::ProductFilter filter;
  filter.include.insert(ids.begin(), ids.end());
  ifclib::geom::GeometryIterator it(settings, file, filter, threads);
  RunResult r;
  r.initialized = it.initialize();
  // `get` gives the first element and `next` each later one, until null. Failures and tasks are
  // read after this loop, so whatever is recorded during delivery is included.
  if (r.initialized)
    for (const Element* e = it.get(); e; e = it.next())
      r.elements.push_back(*e);
  r.errors = it.hadConversionErrors();
  r.failures = it.failures();
  r.tasks = it.taskCount();
  for (std::size_t t = 0; t < it.taskCount(); ++t)
    r.taskProducts.push_back(it.taskProducts(t));
  return r;
}

// Returns the first match, or null if the product delivered nothing. The pointer refers into
// `r.elements`, so `r` must outlive it and its vector must not change meanwhile.
inline const Element* elementOf(const RunResult& r, std::int32_t product) {
  for (const Element& e : r.elements)
    if (e.productId == product)
      return &e;
  return nullptr;
}

// Starts inverted so that the first vertex replaces both bounds. An element without vertices
// leaves `min` above `max`.
struct Box {
  std::array<double, 3> min{1e300, 1e300, 1e300};
  std::array<double, 3> max{-1e300, -1e300, -1e300};
};

// Vertices mapped by the element's placement (column-major).
inline std::array<double, 3> world(const Element& e, std::size_t v) {
  // Entries 12 to 14 hold the translation: with an identity rotation and m[12] = 5, vertex (1, 2,
  // 3) becomes (6, 2, 3). The bottom row (3, 7, 11, 15) is not read, so the placement is taken to
  // be affine.
  const auto& m = e.placement;
  const double x = e.vertices[3 * v], y = e.vertices[3 * v + 1], z = e.vertices[3 * v + 2];
  return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
          m[2] * x + m[6] * y + m[10] * z + m[14]};
}

inline Box localBox(const Element& e) {
  Box b;
  // Runs over single coordinates, with `i % 3` as the axis: i = 4 is the y of the second vertex.
  for (std::size_t i = 0; i < e.vertices.size(); ++i) {
    b.min[i % 3] = std::min(b.min[i % 3], e.vertices[i]);
    b.max[i % 3] = std::max(b.max[i % 3], e.vertices[i]);
  }
  return b;
}

inline Box worldBox(const Element& e) {
  Box b;
  // Maps every vertex instead of the local box's corners, which would give too large a box under a
  // rotation.
  for (std::size_t v = 0; v < e.vertices.size() / 3; ++v) {
    const auto p = world(e, v);
    for (int k = 0; k < 3; ++k) {
      b.min[k] = std::min(b.min[k], p[k]);
      b.max[k] = std::max(b.max[k], p[k]);
    }
  }
  return b;
}

// Calls f(a, b, c) with the three corners' coordinates of every triangle.
template <typename F>
void forEachTriangle(const Element& e, F f) {
  for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3) {
    f(&e.vertices[3 * static_cast<std::size_t>(e.faces[t])], &e.vertices[3 * static_cast<std::size_t>(e.faces[t + 1])],
      &e.vertices[3 * static_cast<std::size_t>(e.faces[t + 2])]);
  }
}

// Enclosed volume by the divergence theorem (positive when wound outward).
inline double volume(const Element& e) {
  double sum = 0.0;
  forEachTriangle(e, [&sum](const double* a, const double* b, const double* c) {
    // Six times the signed volume of the tetrahedron from the origin to the triangle. For (1,0,0),
    // (0,1,0), (0,0,1) the sum is 1, giving 1/6; swapping two corners gives -1/6. Parts outside
    // the solid cancel only if the mesh is closed. The placement is not applied.
    sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  });
  return sum / 6.0;
}

// Area of the triangles, whatever their winding.
inline double surfaceArea(const Element& e) {
  double sum = 0.0;
  forEachTriangle(e, [&sum](const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Half the length of the cross product of two sides: (0,0,0), (3,0,0), (0,4,0) gives n = (0,
    // 0, 12) and an area of 6.
    sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  });
  return sum;
}

// Stops at the first problem and reports it with the product id. At least nine vertex values are
// required, enough for one triangle. Normals may be absent, but if present must match the vertices
// in number; their values are not checked.
inline ::testing::AssertionResult wellFormed(const Element& e) {
  if (e.vertices.size() % 3 != 0 || e.vertices.size() < 9)
    return ::testing::AssertionFailure() << "#" << e.productId << ": " << e.vertices.size() << " vertex values";
  if (e.faces.empty() || e.faces.size() % 3 != 0)
    return ::testing::AssertionFailure() << "#" << e.productId << ": " << e.faces.size() << " face values";
  const std::size_t n = e.vertices.size() / 3;
  for (int f : e.faces)
    if (f < 0 || static_cast<std::size_t>(f) >= n)
      return ::testing::AssertionFailure() << "#" << e.productId << ": index " << f << " of " << n;
  for (double v : e.vertices)
    if (!std::isfinite(v))
      return ::testing::AssertionFailure() << "#" << e.productId << ": non-finite vertex";
  if (!e.normals.empty() && e.normals.size() != e.vertices.size())
    return ::testing::AssertionFailure() << "#" << e.productId << ": " << e.normals.size() << " normal values";
  for (double v : e.placement)
    if (!std::isfinite(v))
      return ::testing::AssertionFailure() << "#" << e.productId << ": non-finite placement";
  return ::testing::AssertionSuccess();
}

// Every edge used by exactly two triangles in opposite directions.
inline bool closedOriented(const Element& e) {
  // Counts directed edges: triangle (0, 1, 2) adds 0-1, 1-2 and 2-0, and a neighbour must add 1-0.
  // A count above one means two triangles run along an edge the same way. Edges match by index,
  // not position, so coincident vertices with different indices read as a gap. A mesh without
  // faces passes.
  std::map<std::pair<int, int>, int> edges;
  for (std::size_t t = 0; t + 2 < e.faces.size(); t += 3)
    for (int k = 0; k < 3; ++k)
      ++edges[{e.faces[t + k], e.faces[t + (k + 1) % 3]}];
  for (const auto& [edge, count] : edges) {
    if (count != 1)
      return false;
    auto it = edges.find({edge.second, edge.first});
    if (it == edges.end() || it->second != 1)
      return false;
  }
  return true;
}

// A byte-exact text of an element, for multiset comparisons.
inline std::string serialize(const Element& e) {
  std::string s = std::to_string(e.productId) + "|" + e.context + "|" + e.geometryId + "|";
  // Appends raw memory with an explicit length, so zero bytes are kept. Nothing is rounded: values
  // differing in the last bit, or 0.0 and -0.0, give different texts.
  auto bytes = [&](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); s += '|'; };
  bytes(e.placement.data(), sizeof(double) * 16);
  bytes(e.vertices.data(), sizeof(double) * e.vertices.size());
  bytes(e.faces.data(), sizeof(int) * e.faces.size());
  bytes(e.normals.data(), sizeof(double) * e.normals.size());
  return s;
}

} // namespace itertest
