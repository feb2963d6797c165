// Placements by distance along a curve: IfcLinearPlacement and the IfcAxis2PlacementLinear
// frames that sectioned solids put their cross sections at.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/numtext.h"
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

namespace {

Vec3 column(const Matrix4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

double angleBetween(const Vec3& a, const Vec3& b) {
  return std::atan2(kernel::length(kernel::cross(a, b)), kernel::dot(a, b));
}

// How far a linear placement may lie from the CartesianPosition its writer stored before the two
// are reported as parting: a millimetre (in the reading's lengths, metres for the geometry), and
// a turn that moves a point 10 m away by no more. Writers round their coordinates and evaluate
// their spirals well within that.
constexpr double kCartesianGap = 1e-3;
constexpr double kCartesianTurn = 1e-4;

std::string pointText(const Vec3& p) {
  std::string out(1, '(');
  for (const double c : {p.x, p.y, p.z}) {
    if (out.size() > 1)
      out.append(", ");
    out.append(base::formatGeneral(c, 6));
  }
  out.push_back(')');
  return out;
}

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

LinearPlacementLink linearPlacementMatrix(const Entity& p, double lengthUnit) {
  const Entity relative = entityAttribute(p, "RelativePlacement");
  const Entity location = relative ? entityAttribute(relative, "Location") : Entity();
  const Entity basis = location ? entityAttribute(location, "BasisCurve") : Entity();
  if (relative && !relative.isA("IfcAxis2PlacementLinear"))
    throw UnsupportedItem(p.label() + ": relative placement of type " + std::string(relative.typeName()));
  const Entity cartesian = entityAttribute(p, "CartesianPosition");
  LinearPlacementLink out;
  if (basis && isAlignmentCurve(basis)) {
    const std::shared_ptr<const AlignmentCurve> curve = readAlignmentCurve(basis, lengthUnit);
    out.matrix = axis2PlacementLinear(relative, *curve, lengthUnit);
    if (!cartesian)
      return out;
    // The stored position is only a copy for readers without curves; writers have been seen to
    // store lateral offsets of the wrong sign and vertical offsets taken straight up on a grade,
    // so the curve decides and a copy that parts from it is only reported.
    const Matrix4 stored = axesOf(cartesian, lengthUnit);
    const Vec3 along = column(out.matrix, 3), copy = column(stored, 3);
    const double gap = kernel::length(copy - along);
    const double turn = std::max(angleBetween(column(stored, 0), column(out.matrix, 0)),
                                 angleBetween(column(stored, 2), column(out.matrix, 2)));
    if (!(gap <= kCartesianGap) || !(turn <= kCartesianTurn))
      out.disagreement = p.label() + ": placed along " + basis.label() + " at " + pointText(along) +
                         "; its CartesianPosition " + cartesian.label() + " is at " + pointText(copy) + ", " +
                         base::formatGeneral(gap, 6) + " away and turned by " + base::formatGeneral(turn, 6) +
                         " rad; the placement along the curve is used";
    return out;
  }
  // The cartesian equivalent the writer stored, for a basis curve not read here or not written.
  if (cartesian) {
    out.matrix = axesOf(cartesian, lengthUnit);
    return out;
  }
  throw UnsupportedItem(p.label() + ": linear placement on " +
                        (basis ? basis.label() + " (" + std::string(basis.typeName()) + ")" : std::string("no basis curve")));
}

} // namespace ifclib::geom::detail
