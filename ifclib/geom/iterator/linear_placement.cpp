// Placements by distance along a curve: IfcLinearPlacement and the IfcAxis2PlacementLinear
// frames that sectioned solids put their cross sections at.
#include <algorithm>
#include <cmath>

#include "base/numtext.h"
#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/placement_reading.h"
#include "ifclib/model/warnings.h"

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

namespace {

Vec3 column(const Matrix4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

double angleBetween(const Vec3& a, const Vec3& b) {
  return std::atan2(kernel::length(kernel::cross(a, b)), kernel::dot(a, b));
}

// How far a linear placement may lie from the CartesianPosition its writer stored before the
// stored one is taken: a millimetre (in the reading's lengths, metres for the geometry), and a
// turn that moves a point 10 m away by no more. Writers round their coordinates and evaluate
// their spirals well within that.
constexpr double kCartesianGap = 1e-3;
constexpr double kCartesianTurn = 1e-4;

} // namespace

Matrix4 axis2PlacementLinear(const Entity& placement, const AlignmentCurve& curve, double lengthUnit) {
  const CurveFrame f = placeByDistance(curve, readDistanceExpression(requireEntity(placement, "Location"), lengthUnit));
  const Entity axis = entityAttribute(placement, "Axis");
  const Entity ref = entityAttribute(placement, "RefDirection");
  if (!axis && !ref)
    return f.matrix();
  // Given directions are model directions (in the coordinates the curve is written in), as the
  // infrastructure writers write them and as their own CartesianPosition says; an omitted one is
  // the curve frame's (up for Axis, the tangent for RefDirection). Made orthonormal as for
  // IfcAxis2Placement3D: Axis exact, RefDirection turned square to it.
  Vec3 z = axis ? directionOf(axis) : f.up;
  z = kernel::length(z) > 1e-12 ? kernel::normalized(z) : f.up;
  Vec3 x = ref ? directionOf(ref) : f.tangent;
  x = x - z * kernel::dot(x, z);
  if (kernel::length(x) < 1e-9)
    x = f.tangent - z * kernel::dot(f.tangent, z);
  if (kernel::length(x) < 1e-9)
    x = std::abs(z.x) < 0.9 ? Vec3{1, 0, 0} - z * z.x : Vec3{0, 1, 0} - z * z.y;
  x = kernel::normalized(x);
  const Vec3 y = kernel::cross(z, x);
  Matrix4 m;
  m.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, f.point.x, f.point.y, f.point.z, 1};
  return m;
}

Matrix4 linearPlacementMatrix(const Entity& p, double lengthUnit) {
  const Entity relative = entityAttribute(p, "RelativePlacement");
  const Entity location = relative ? entityAttribute(relative, "Location") : Entity();
  const Entity basis = location ? entityAttribute(location, "BasisCurve") : Entity();
  if (relative && !relative.isA("IfcAxis2PlacementLinear"))
    throw UnsupportedItem(p.label() + ": relative placement of type " + std::string(relative.typeName()));
  const Entity cartesian = entityAttribute(p, "CartesianPosition");
  if (basis && isAlignmentCurve(basis)) {
    const std::shared_ptr<const AlignmentCurve> curve = readAlignmentCurve(basis, lengthUnit);
    const Matrix4 along = axis2PlacementLinear(relative, *curve, lengthUnit);
    if (!cartesian)
      return along;
    // The writer's own cartesian equivalent decides where the two readings part.
    const Matrix4 stored = axesOf(cartesian, lengthUnit);
    const double gap = kernel::length(column(stored, 3) - column(along, 3));
    const double turn = std::max(angleBetween(column(stored, 0), column(along, 0)),
                                 angleBetween(column(stored, 2), column(along, 2)));
    if (!(gap <= kCartesianGap) || !(turn <= kCartesianTurn)) {
      warn(p.label() + ": placed along " + basis.label() + " it lies " + base::formatGeneral(gap, 6) +
           " from its CartesianPosition " + cartesian.label() + ", turned by " + base::formatGeneral(turn, 6) +
           " rad; using the CartesianPosition");
      return stored;
    }
    return along;
  }
  // The cartesian equivalent the writer stored, for a basis curve not read here or not written.
  if (cartesian)
    return axesOf(cartesian, lengthUnit);
  throw UnsupportedItem(p.label() + ": linear placement on " +
                        (basis ? basis.label() + " (" + std::string(basis.typeName()) + ")" : std::string("no basis curve")));
}

} // namespace ifclib::geom::detail
