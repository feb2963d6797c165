#pragma once
// The curves of infrastructure alignments evaluated by distance along them (internal):
// IfcCompositeCurve of IfcCurveSegment (lines, circles, clothoids and the other spirals,
// polynomial curves), IfcGradientCurve (a horizontal composite curve with its vertical
// segments), IfcSegmentedReferenceCurve (a gradient curve with cant), IfcOffsetCurveByDistances,
// and an IfcAlignment given only by its horizontal and vertical layout segments.
//
// Everything is computed in double, in metres, in the frame the curve is written in. A spiral's
// heading is its closed form; its position is the heading integrated by Gauss-Legendre
// quadrature over pieces short enough that the heading turns little on each, so a point far
// from the start is still exact to well below a millimetre.
//
// A read curve is immutable and safe to share between threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

// A point on a curve and the curve's frame there: `tangent` along the curve (with its slope on
// a gradient curve), `lateral` horizontal to the left of the direction of travel, turned about
// the tangent by the cant, and `up` = tangent x lateral. All three are unit vectors.
struct CurveFrame {
  kernel::Vec3 point;
  kernel::Vec3 tangent{1, 0, 0};
  kernel::Vec3 lateral{0, 1, 0};
  kernel::Vec3 up{0, 0, 1};
  double cant = 0.0;  // roll about the tangent in radians; positive lifts the right side

  // Columns tangent, lateral, up and the point.
  [[nodiscard]] kernel::Matrix4 matrix() const;
};

// One curve evaluated by its distance parameter. The distance runs from 0 to length(): along the
// curve for composite curves, along the horizontal curve for gradient and reference curves and
// for offset curves along their basis. Distances outside that range extend the end segments.
class AlignmentCurve {
public:
  virtual ~AlignmentCurve() = default;

  [[nodiscard]] virtual double length() const = 0;
  [[nodiscard]] virtual CurveFrame frameAt(double distance) const = 0;
  // Distances at which the curve is sampled so that its chords stay within `maxDeviation` of it
  // and the tangent turns by at most `maxAngle` between samples: 0, length() and every joint of
  // segments among them, ascending.
  [[nodiscard]] virtual std::vector<double> sampleDistances(double maxDeviation, double maxAngle) const = 0;
  // Distances of the joints between segments (empty for a curve of one segment).
  [[nodiscard]] virtual std::vector<double> joints() const = 0;

  [[nodiscard]] std::vector<kernel::Vec3> samplePoints(double maxDeviation, double maxAngle) const;

protected:
  AlignmentCurve() = default;
  AlignmentCurve(const AlignmentCurve&) = default;
  AlignmentCurve& operator=(const AlignmentCurve&) = default;
};

// True for the curve types read here (a composite curve qualifies when it has an
// IfcCurveSegment; one of IfcCompositeCurveSegment is the ordinary curve path's).
[[nodiscard]] bool isAlignmentCurve(const Entity& curve);

// The curve, its lengths times `lengthUnit` (metres per file unit). Throws UnsupportedItem for a
// segment's parent curve of a type not read here and ifclib::Error for a curve that cannot be
// evaluated (no segments, a zero radius, a missing attribute).
[[nodiscard]] std::shared_ptr<const AlignmentCurve> readAlignmentCurve(const Entity& curve, double lengthUnit);

// An IfcAlignment evaluated from its layout (the IfcAlignmentHorizontalSegment and
// IfcAlignmentVerticalSegment design parameters nested in it), for alignments written without
// a geometric curve. Lines, circular arcs and clothoids are exact; the other transition types
// are taken with their curvature varying linearly along them. Directions are read times
// `angleUnit` (radians per file unit). Without vertical segments the curve lies at height 0. Throws ifclib::Error when the alignment has no horizontal segments.
[[nodiscard]] std::shared_ptr<const AlignmentCurve> readAlignmentLayout(const Entity& alignment, double lengthUnit,
                                                                        double angleUnit = 1.0);

// The joints of a layout as written and as evaluated: each horizontal segment's evaluated end
// against the next one's StartPoint and StartDirection, each vertical segment's evaluated end
// height against the next one's StartHeight.
struct LayoutJoint {
  std::int32_t segment = 0;   // the express id of the design parameter segment that ends here
  double positionGap = 0.0;   // metres
  double headingGap = 0.0;    // radians (horizontal) or gradient difference (vertical)
  bool vertical = false;
};
[[nodiscard]] std::vector<LayoutJoint> layoutJoints(const Entity& alignment, double lengthUnit, double angleUnit = 1.0);

} // namespace ifclib::geom::detail
