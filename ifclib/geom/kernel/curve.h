#pragma once
// Curves as the kernel takes them: an ordered chain of line and conic segments, already trimmed
// and in metres. The IFC layer resolves polylines, composite curves, trimmed circles and
// ellipses and indexed poly curves into this form; the kernel turns it into OpenCASCADE wires.

#include <variant>
#include <vector>

#include <TopoDS_Wire.hxx>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

struct LineSegment {
  Vec3 start;
  Vec3 end;
};

// The circular arc from `start` through `mid` to `end` (an indexed poly curve's arc segment).
// Collinear points make a straight line from start to end.
struct ArcThroughPoints {
  Vec3 start;
  Vec3 mid;
  Vec3 end;
};

// A circle of `radius` in the XY plane of `frame` (centre at the frame's origin), from
// `startAngle` to `endAngle` (radians from the frame's X axis). counterClockwise: the arc runs
// with increasing angle about the frame's Z axis; otherwise with decreasing angle. A full circle
// is 0 to 2*pi.
struct CircularArc {
  Matrix4 frame;
  double radius = 0.0;
  double startAngle = 0.0;
  double endAngle = 0.0;
  bool counterClockwise = true;
};

// As CircularArc for an ellipse with semiAxis1 along the frame's X axis and semiAxis2 along Y;
// the angles are the ellipse's parameter (x = a cos t, y = b sin t).
struct EllipticalArc {
  Matrix4 frame;
  double semiAxis1 = 0.0;
  double semiAxis2 = 0.0;
  double startAngle = 0.0;
  double endAngle = 0.0;
  bool counterClockwise = true;
};

using CurveSegment = std::variant<LineSegment, ArcThroughPoints, CircularArc, EllipticalArc>;

struct Curve {
  std::vector<CurveSegment> segments;
};

// A polyline through `points` (consecutive duplicates dropped); `close` adds the closing segment
// when the last point differs from the first.
[[nodiscard]] Curve polylineCurve(const std::vector<Vec3>& points, bool close = false);
[[nodiscard]] Curve polylineCurve(const std::vector<Vec2>& points, bool close = false);

// A chain of lines with every corner rounded by an arc of `radius` tangent to both lines (IFC's
// fillet of a polygonal swept disk). A corner whose lines are too short for the radius takes at
// most half of each and a smaller radius. Curves with other segments, a radius that is not
// positive, and straight or reversing corners are kept as they are.
[[nodiscard]] Curve filletCorners(const Curve& curve, double radius);

// Start and end point of one segment and its point at parameter fraction t in [0, 1].
Vec3 segmentStart(const CurveSegment& segment);
Vec3 segmentEnd(const CurveSegment& segment);
Vec3 segmentPointAt(const CurveSegment& segment, double t);

// The part of `segment` between fractions t0 and t1 (0 <= t0 < t1 <= 1) of the parameter of
// segmentPointAt: the angle on conics, so a conic's part is a conic again.
[[nodiscard]] CurveSegment subSegment(const CurveSegment& segment, double t0, double t1);

// Points along the curve: on arcs at most `maxDeviation` from it and at most `maxAngle` radians
// apart, but never closer than 0.001 radians, which bounds the points of any arc (segment ends
// always included, junctions once).
std::vector<Vec3> sampleCurve(const Curve& curve, double maxDeviation, double maxAngle = 0.7853981633974483);

struct WireOptions {
  // Close the wire with a straight segment when its ends differ.
  bool close = false;
  // Ends of consecutive segments closer than this are joined; farther ones are bridged by a line.
  double joinTolerance = 1e-6;
};

// An OpenCASCADE wire with one edge per segment (segments shorter than joinTolerance dropped).
// Throws GeometryError when no edge remains or a conic is degenerate.
[[nodiscard]] TopoDS_Wire makeWire(const Curve& curve, const WireOptions& options = {});

} // namespace ifclib::geom::kernel
