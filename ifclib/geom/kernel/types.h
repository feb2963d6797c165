#pragma once
// Plain records the geometry kernel takes and gives: points, directions, 4x4 transforms (the
// project's own, base/matrix4.h) and triangle meshes. All lengths are metres; all angles radians.
// Nothing here knows IFC entities.

#include <cstdint>
#include <vector>

#include "base/matrix4.h"

namespace ifclib::geom::kernel {

// A kernel operation could not build its shape from its input (bad dimensions, a degenerate
// profile, an OpenCASCADE failure). The caller drops the item and counts a conversion error.
using GeometryError = base::GeometryError;

using base::Matrix4;
using base::Vec2;
using base::Vec3;
using base::cross;
using base::dot;
using base::inverse;
using base::length;
using base::normalized;

struct Bounds {
  Vec3 min;
  Vec3 max;
  bool valid = false;  // false for an empty mesh
};

// A triangle mesh of one item or one product.
// Invariants: vertices.size() % 3 == 0; faces.size() % 3 == 0 and every index < vertexCount();
// normals is empty or has vertices.size() entries (unit vectors). Triangles wind
// counter-clockwise seen from outside the solid.
struct Mesh {
  std::vector<double> vertices;      // x, y, z per vertex
  std::vector<std::uint32_t> faces;  // three indices per triangle
  std::vector<double> normals;       // x, y, z per vertex, or empty

  [[nodiscard]] std::size_t vertexCount() const { return vertices.size() / 3; }
  [[nodiscard]] std::size_t triangleCount() const { return faces.size() / 3; }
  [[nodiscard]] bool empty() const { return faces.empty(); }
  [[nodiscard]] Vec3 vertex(std::size_t i) const { return {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]}; }
};

} // namespace ifclib::geom::kernel
