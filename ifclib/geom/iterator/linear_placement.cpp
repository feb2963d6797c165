// Placements by distance along a curve: IfcLinearPlacement and the IfcAxis2PlacementLinear
// frames that sectioned solids put their cross sections at.
#include <cmath>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/placement_reading.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Vec3;

DistanceExpression readDistanceExpression(const Entity& e, double lengthUnit) {
  if (!e.isA("IfcPointByDistanceExpression"))
    throw UnsupportedItem("point of type " + std::string(e.typeName()));
  DistanceExpression out;
  const Value along = unwrapped(attributeValue(e, "DistanceAlong"));
  if (!isNumber(along))
    throw Error(e.label() + ": DistanceAlong is not a number");
  out.distanceAlong = along.asReal() * lengthUnit;
  out.offsetLateral = realAttribute(e, "OffsetLateral").value_or(0.0) * lengthUnit;
  out.offsetVertical = realAttribute(e, "OffsetVertical").value_or(0.0) * lengthUnit;
  out.offsetLongitudinal = realAttribute(e, "OffsetLongitudinal").value_or(0.0) * lengthUnit;
  return out;
}

CurveFrame placeByDistance(const AlignmentCurve& curve, const DistanceExpression& e) {
  CurveFrame f = curve.frameAt(e.distanceAlong + e.offsetLongitudinal);
  f.point = f.point + f.lateral * e.offsetLateral + f.up * e.offsetVertical;
  return f;
}

Matrix4 axis2PlacementLinear(const Entity& placement, const AlignmentCurve& curve, double lengthUnit) {
  const CurveFrame f = placeByDistance(curve, readDistanceExpression(requireEntity(placement, "Location"), lengthUnit));
  const Entity axis = entityAttribute(placement, "Axis");
  const Entity ref = entityAttribute(placement, "RefDirection");
  if (!axis && !ref)
    return f.matrix();
  // Axis and RefDirection in the curve's frame, made orthonormal as for IfcAxis2Placement3D.
  Vec3 z = axis ? directionOf(axis) : Vec3{0, 0, 1};
  z = kernel::length(z) > 1e-12 ? kernel::normalized(z) : Vec3{0, 0, 1};
  Vec3 x = ref ? directionOf(ref) : Vec3{1, 0, 0};
  x = x - z * kernel::dot(x, z);
  if (kernel::length(x) < 1e-9)
    x = std::abs(z.x) < 0.9 ? Vec3{1, 0, 0} - z * z.x : Vec3{0, 1, 0} - z * z.y;
  x = kernel::normalized(x);
  const Vec3 y = kernel::cross(z, x);
  Matrix4 local;
  local.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1};
  return f.matrix() * local;
}

Matrix4 linearPlacementMatrix(const Entity& p, double lengthUnit) {
  const Entity relative = entityAttribute(p, "RelativePlacement");
  const Entity location = relative ? entityAttribute(relative, "Location") : Entity();
  const Entity basis = location ? entityAttribute(location, "BasisCurve") : Entity();
  if (relative && !relative.isA("IfcAxis2PlacementLinear"))
    throw UnsupportedItem(p.label() + ": relative placement of type " + std::string(relative.typeName()));
  if (basis && isAlignmentCurve(basis)) {
    const std::shared_ptr<const AlignmentCurve> curve = readAlignmentCurve(basis, lengthUnit);
    return axis2PlacementLinear(relative, *curve, lengthUnit);
  }
  // The cartesian equivalent the writer stored, for a basis curve not read here or not written.
  if (const Entity cartesian = entityAttribute(p, "CartesianPosition"))
    return axesOf(cartesian, lengthUnit);
  throw UnsupportedItem(p.label() + ": linear placement on " +
                        (basis ? basis.label() + " (" + std::string(basis.typeName()) + ")" : std::string("no basis curve")));
}

} // namespace ifclib::geom::detail
