#include "export/rebar/placement_resolution.h"

#include <cmath>
#include <optional>
#include <vector>

#include "ifclib/geom/iterator/object_placement.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/value.h"

namespace exports {
namespace {

constexpr double kParallelTolerance = 1e-7;
constexpr double kZeroDirection = 1e-9;

base::Point normalised(const base::Point& a) {
  const double n = base::length(a);
  return n > 0.0 ? base::Point{a.x / n, a.y / n, a.z / n} : a;
}

// This export's axes for one IfcLocalPlacement: an IfcAxis2Placement3D only.
std::optional<Matrix4> relativeAxes(const ifclib::Entity& axes) {
  if (!ifclib::isExactly(axes, "IfcAxis2Placement3D")) return std::nullopt;
  return axis2Placement3DMatrix(axes);
}

// The numbers of an aggregate of numbers; nothing for any other value and for an aggregate with
// any member that is not a plain real or integer (an unset or a typed member), which a reading
// as a list of reals would refuse.
std::optional<std::vector<double>> numberList(const ifclib::Value& value) {
  if (!value.isList()) return std::nullopt;
  std::vector<double> numbers;
  for (const ifclib::Value member : value.asList()) {
    if (!ifclib::isNumber(member)) return std::nullopt;
    numbers.push_back(member.asReal());
  }
  return numbers;
}

// The file's own units: the bar export writes its numbers as the model has them.
const ifclib::geom::PlacementReading& reading() {
  static const ifclib::geom::PlacementReading kReading{1.0, relativeAxes};
  return kReading;
}

} // namespace

ResolvedPlacement resolveObjectPlacement(const ifclib::Entity& product) {
  if (!product) return {};
  const ifclib::Value value = product.get("ObjectPlacement");
  if (value.isNull()) return {Matrix4::identity(), true};
  if (!value.isEntity()) return {};
  const ifclib::geom::ObjectPlacement placement = ifclib::geom::resolveObjectPlacement(value.asEntity(), reading());
  if (!placement.resolved()) return {};
  return {placement.matrix, true};
}

Matrix4 axis2Placement3DMatrix(const ifclib::Entity& placement) {
  if (!ifclib::isExactly(placement, "IfcAxis2Placement3D")) return Matrix4::identity();
  const ifclib::Value location = ifclib::attributeValue(placement, "Location");
  if (location.isNull()) return Matrix4::identity();
  const base::Point origin = location.isEntity() ? placementPointCoordinates(location.asEntity()) : base::Point{};

  const ifclib::Entity axis = ifclib::entityAttribute(placement, "Axis");
  const ifclib::Entity ref = ifclib::entityAttribute(placement, "RefDirection");
  const base::Point defaultZ{0, 0, 1};
  const base::Point defaultX{1, 0, 0};
  // An unset direction and one that is no reference both give the default.
  base::Point z = placementDirectionRatios(axis, defaultZ);
  const base::Point r = placementDirectionRatios(ref, defaultX);
  z = normalised(z);
  base::Point y = base::cross(z, r);
  if (base::length(y) < kParallelTolerance) y = base::cross(z, base::Point{0, 0, 1});
  // Both RefDirection and Axis along the global z: the x axis is the only finite choice left
  // that keeps the system right-handed.
  if (base::length(y) < kParallelTolerance) y = base::cross(z, base::Point{1, 0, 0});
  y = normalised(y);
  const base::Point x = normalised(base::cross(y, z));
  return {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, origin.x, origin.y, origin.z, 1};
}

base::Point placementPointCoordinates(const ifclib::Entity& point) {
  if (!ifclib::isExactly(point, "IfcCartesianPoint")) return {};
  const std::optional<std::vector<double>> read = numberList(ifclib::attributeValue(point, "Coordinates"));
  if (!read) return {};
  const std::vector<double>& c = *read;
  if (c.size() >= 3) return {c[0], c[1], c[2]};
  if (c.size() == 2) return {c[0], c[1], 0.0};
  return {};
}

base::Point placementDirectionRatios(const ifclib::Entity& direction, const base::Point& fallback) {
  if (!ifclib::isExactly(direction, "IfcDirection")) return fallback;
  const std::optional<std::vector<double>> read = numberList(ifclib::attributeValue(direction, "DirectionRatios"));
  if (!read) return fallback;
  const std::vector<double>& r = *read;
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

} // namespace exports
