#include "export/rebar/placement_resolution.h"

#include <cmath>
#include <exception>
#include <vector>

#include "ifclib/model/value.h"

namespace exports {
namespace {

constexpr double kParallelTolerance = 1e-7;
constexpr double kZeroDirection = 1e-9;

Point cross(const Point& a, const Point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Point& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

Point normalised(const Point& a) {
  const double n = length(a);
  return n > 0.0 ? Point{a.x / n, a.y / n, a.z / n} : a;
}

ResolvedPlacement unresolved() { return {kIdentityMatrix4, false}; }

ResolvedPlacement resolved(const Matrix4& matrix) { return {matrix, true}; }

} // namespace

ResolvedPlacement resolveObjectPlacement(const ifclib::Entity& product) {
  if (!product) return unresolved();
  const ifclib::Value value = product.get("ObjectPlacement");
  if (value.isNull()) return resolved(kIdentityMatrix4);
  if (!value.isEntity()) return unresolved();
  std::unordered_set<std::int32_t> visited;
  return resolvePlacementChain(value.asEntity(), visited, 0);
}

ResolvedPlacement resolvePlacementChain(const ifclib::Entity& placement, std::unordered_set<std::int32_t>& visited,
                                        std::int32_t depth) {
  if (!placement) return resolved(kIdentityMatrix4);
  if (depth > kMaxPlacementDepth) return unresolved();
  if (!visited.insert(placement.id()).second) return unresolved();
  if (placement.typeName() != "IfcLocalPlacement") return unresolved();

  const ifclib::Value relative = placement.get("RelativePlacement");
  if (!relative.isEntity()) return unresolved();
  const ifclib::Entity axes = relative.asEntity();
  if (!axes || axes.typeName() != "IfcAxis2Placement3D") return unresolved();
  const Matrix4 local = axis2Placement3DMatrix(axes);

  const ifclib::Value parentValue = placement.get("PlacementRelTo");
  if (parentValue.isNull()) return resolved(local);
  if (!parentValue.isEntity()) return unresolved();
  const ResolvedPlacement parent = resolvePlacementChain(parentValue.asEntity(), visited, depth + 1);
  if (!parent.ok) return unresolved();
  return resolved(multiplyMatrix4(parent.matrix, local));
}

Matrix4 axis2Placement3DMatrix(const ifclib::Entity& placement) {
  if (!placement || placement.typeName() != "IfcAxis2Placement3D") return kIdentityMatrix4;
  const ifclib::Value location = placement.get("Location");
  if (location.isNull()) return kIdentityMatrix4;
  const Point origin = location.isEntity() ? placementPointCoordinates(location.asEntity()) : Point{};

  const ifclib::Value axisValue = placement.get("Axis");
  const ifclib::Value refValue = placement.get("RefDirection");
  const Point defaultZ{0, 0, 1};
  const Point defaultX{1, 0, 0};
  Point z = axisValue.isNull() ? defaultZ
                               : placementDirectionRatios(axisValue.isEntity() ? axisValue.asEntity() : ifclib::Entity(),
                                                          defaultZ);
  const Point r = refValue.isNull() ? defaultX
                                    : placementDirectionRatios(refValue.isEntity() ? refValue.asEntity() : ifclib::Entity(),
                                                               defaultX);
  z = normalised(z);
  Point y = cross(z, r);
  if (length(y) < kParallelTolerance) y = cross(z, Point{0, 0, 1});
  // Both RefDirection and Axis along the global z: the x axis is the only finite choice left
  // that keeps the system right-handed.
  if (length(y) < kParallelTolerance) y = cross(z, Point{1, 0, 0});
  y = normalised(y);
  const Point x = normalised(cross(y, z));
  return {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, origin.x, origin.y, origin.z, 1};
}

Point placementPointCoordinates(const ifclib::Entity& point) {
  if (!point || point.typeName() != "IfcCartesianPoint") return {};
  std::vector<double> c;
  try {
    c = point.get("Coordinates").asRealList();
  } catch (const std::exception&) {
    return {};
  }
  if (c.size() >= 3) return {c[0], c[1], c[2]};
  if (c.size() == 2) return {c[0], c[1], 0.0};
  return {};
}

Point placementDirectionRatios(const ifclib::Entity& direction, const Point& fallback) {
  if (!direction || direction.typeName() != "IfcDirection") return fallback;
  std::vector<double> r;
  try {
    r = direction.get("DirectionRatios").asRealList();
  } catch (const std::exception&) {
    return fallback;
  }
  if (r.size() >= 3) {
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (n > kZeroDirection) return {r[0] / n, r[1] / n, r[2] / n};
    return fallback;
  }
  if (r.size() == 2) {
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    if (n > kZeroDirection) return {r[0] / n, r[1] / n, 0.0};
  }
  return fallback;
}

Matrix4 multiplyMatrix4(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = sum;
    }
  return out;
}

Point transformPoint(const Matrix4& m, const Point& p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

} // namespace exports
