#pragma once
// Shared checks for the geometry kernel tests.

#include <gtest/gtest.h>

#include <numbers>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/mesher.h"
#include "ifclib/geom/kernel/types.h"

namespace kerneltest {

constexpr double kPi = std::numbers::pi;

using namespace ifclib::geom::kernel;

// A fine mesh, so that curved solids come within a fraction of a percent of their true volume.
inline Mesh fineMesh(const TopoDS_Shape& shape, double deflection = 1e-4, double angle = 0.05) {
  MeshOptions options;
  options.linearDeflection = deflection;
  options.angularDeflection = angle;
  return triangulate(shape, options);
}

inline void expectBounds(const Mesh& mesh, const Vec3& min, const Vec3& max, double tol = 1e-6) {
  const Bounds b = meshBounds(mesh);
  ASSERT_TRUE(b.valid);
  EXPECT_NEAR(b.min.x, min.x, tol);
  EXPECT_NEAR(b.min.y, min.y, tol);
  EXPECT_NEAR(b.min.z, min.z, tol);
  EXPECT_NEAR(b.max.x, max.x, tol);
  EXPECT_NEAR(b.max.y, max.y, tol);
  EXPECT_NEAR(b.max.z, max.z, tol);
}

// Every index in range, every coordinate finite, normals complete.
inline void expectWellFormed(const Mesh& mesh) {
  ASSERT_EQ(mesh.vertices.size() % 3, 0u);
  ASSERT_EQ(mesh.faces.size() % 3, 0u);
  ASSERT_FALSE(mesh.faces.empty());
  for (std::uint32_t i : mesh.faces)
    ASSERT_LT(i, mesh.vertexCount());
  for (double v : mesh.vertices)
    ASSERT_TRUE(std::isfinite(v));
  ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
}

inline double distanceToSegment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const double l2 = dot(ab, ab);
  double t = l2 > 0 ? dot(p - a, ab) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return length(p - (a + ab * t));
}

// Distance from a point to a polyline through `pts`.
inline double distanceToPolyline(const Vec3& p, const std::vector<Vec3>& pts) {
  double d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < pts.size(); ++i)
    d = std::min(d, distanceToSegment(p, pts[i - 1], pts[i]));
  return d;
}

inline double meanDistanceToPolyline(const Mesh& mesh, const std::vector<Vec3>& pts) {
  double sum = 0.0;
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i)
    sum += distanceToPolyline(mesh.vertex(i), pts);
  return sum / static_cast<double>(mesh.vertexCount());
}

} // namespace kerneltest
