#pragma once
// Placements by distance along a curve (internal): IfcPointByDistanceExpression,
// IfcAxis2PlacementLinear and IfcLinearPlacement.

#include <string>

#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

// The offsets of one IfcPointByDistanceExpression, in metres. DistanceAlong is a length along
// the basis curve (a parameter value is taken as one); the offsets default to 0.
struct DistanceExpression {
  double distanceAlong = 0.0;
  double offsetLateral = 0.0;       // along the curve frame's lateral axis (left positive)
  double offsetVertical = 0.0;      // along its up axis
  double offsetLongitudinal = 0.0;  // along its tangent
};
[[nodiscard]] DistanceExpression readDistanceExpression(const Entity& pointByDistance, double lengthUnit);

// The point of `e` on `curve`: the curve's frame at the distance (plus the longitudinal offset),
// moved by the lateral and vertical offsets.
[[nodiscard]] CurveFrame placeByDistance(const AlignmentCurve& curve, const DistanceExpression& e);

// An IfcAxis2PlacementLinear on `curve`: at its location, with its Axis as z and its
// RefDirection as x, both model directions (the coordinates the curve is written in); an omitted
// one is the curve frame's there (up, the tangent), so with neither the frame is the curve's.
[[nodiscard]] kernel::Matrix4 axis2PlacementLinear(const Entity& placement, const AlignmentCurve& curve,
                                                   double lengthUnit);

// One IfcLinearPlacement relative to its PlacementRelTo, and what its reading found to say.
struct LinearPlacementLink {
  kernel::Matrix4 matrix;
  // Empty, or the line for the "[ifc] " log: both positions and how far they lie apart, where the
  // placement along the curve and the CartesianPosition the writer stored disagree.
  std::string disagreement;
};

// An IfcLinearPlacement: its RelativePlacement on the location's BasisCurve whenever that curve is
// read here; its CartesianPosition, a fallback for readers without curves, only where the curve
// is missing or not one read here. Where both are there and the CartesianPosition lies more than
// a millimetre away or is turned by more than 1e-4 rad, the placement along the curve still
// stands and `disagreement` says so. Throws UnsupportedItem when neither can be read and
// ifclib::Error for a curve that cannot be evaluated.
[[nodiscard]] LinearPlacementLink linearPlacementMatrix(const Entity& linearPlacement, double lengthUnit);

} // namespace ifclib::geom::detail
