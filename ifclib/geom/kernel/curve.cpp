/*
 * Builds, rounds, trims and samples chains of line and conic segments, and turns them into
 * OpenCASCADE wires. Conics are first brought by asArc into one counter-clockwise form, from which
 * points, samples and edges are computed; what asArc declines is handled as a straight line
 * between two end points. makeWire works in passes: segments become pieces, the pieces are joined
 * into a chain without gaps wider than the tolerance, and the chain becomes edges that share their
 * vertices. Arcs without a usable radius or angle raise GeometryError.
 */
#include "ifclib/geom/kernel/curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRep_Builder.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Line.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>

#include "ifclib/geom/kernel/occt_util.h"

namespace ifclib::geom::kernel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The least angle between two points of a sampled arc: at most some 6300 points on a whole circle.
constexpr double kFinestArcStep = 1e-3;

// A conic arc normalised to run counter-clockwise about its frame's Z axis from `start` over
// `span` radians (0 < span <= 2 pi).
struct NormalArc {
  Vec3 centre;
  Vec3 xAxis;
  Vec3 zAxis;
  double a = 0.0;  // semi-axis along xAxis
  double b = 0.0;  // semi-axis along zAxis x xAxis
  double start = 0.0;
  double span = 0.0;
};

// Counter-clockwise angle from start to end, in (0, 2 pi]. From 350 to 10 degrees the difference
// is -340, which wraps to 20. The full turn is tested first because wrapping would reduce it to
// zero, and equal angles throw instead of being read as a full circle.
double ccwSpan(double start, double end) {
  const double d = end - start;
  if (std::abs(d) >= kTwoPi - 1e-9)
    return kTwoPi;
  double span = std::fmod(d, kTwoPi);
  if (span < 0.0)
    span += kTwoPi;
  if (span < 1e-12)
    throw GeometryError("arc of zero angle");
  return span;
}

// The frame's scale moves into the semi-axes, so the stored axes are unit vectors. zAxis comes
// from the transformed X and Y, so a mirroring frame still has its angles run from X towards Y. X
// and Y have to stay perpendicular under the frame, because arcPoint rebuilds Y from zAxis and
// xAxis.
NormalArc normalArc(const Matrix4& frame, double a, double b, double start, double end, bool ccw) {
  if (!(a > 0.0) || !(b > 0.0) || !std::isfinite(a) || !std::isfinite(b))
    throw GeometryError("arc with a non-positive radius");
  NormalArc arc;
  arc.centre = frame.transformPoint({});
  arc.xAxis = normalized(frame.transformVector({1, 0, 0}));
  arc.zAxis = normalized(cross(arc.xAxis, frame.transformVector({0, 1, 0})));
  arc.a = a * length(frame.transformVector({1, 0, 0}));
  arc.b = b * length(frame.transformVector({0, 1, 0}));
  if (ccw) {
    arc.start = start;
    arc.span = ccwSpan(start, end);
  } else {
    // Clockwise about Z is counter-clockwise about -Z with the angles negated.
    arc.zAxis = arc.zAxis * -1.0;
    // From 90 to 0 degrees clockwise becomes -90 to 0 with a span of 90. Flipping zAxis also flips
    // the derived Y axis, so the negated angle gives the same point as before.
    arc.start = -start;
    arc.span = ccwSpan(-start, -end);
  }
  return arc;
}

// Finds the centre of the circle through the three points. The normal ab x ac makes start, mid,
// end run counter-clockwise, so the arc begins at angle 0 on the X axis through `start` and `mid`
// needs no further check. For (1,0), (0,1), (-1,0) the centre is the origin, the radius 1 and the
// span pi.
[[nodiscard]] bool arcThroughPoints(const ArcThroughPoints& s, NormalArc& arc) {
  const Vec3 ab = s.mid - s.start;
  const Vec3 ac = s.end - s.start;
  const Vec3 n = cross(ab, ac);
  const double n2 = dot(n, n);
  const double scale = std::max(dot(ab, ab), dot(ac, ac));
  // The test is relative to the size of the arc, so it works alike for small and large ones.
  // Coinciding start and end points also fail it, as ac is then zero. `arc` is left untouched on
  // false.
  if (!(n2 > 1e-18 * scale * scale))
    return false;
  const Vec3 centre = s.start + (cross(n, ab) * dot(ac, ac) + cross(ac, n) * dot(ab, ab)) * (1.0 / (2.0 * n2));
  const Vec3 x = s.start - centre;
  const double r = length(x);
  arc.centre = centre;
  arc.xAxis = normalized(x);
  arc.zAxis = normalized(n);
  arc.a = r;
  arc.b = r;
  arc.start = 0.0;
  const Vec3 y = cross(arc.zAxis, arc.xAxis);
  const Vec3 e = s.end - centre;
  double endAngle = std::atan2(dot(e, y), dot(e, arc.xAxis));
  if (endAngle <= 0.0)
    endAngle += kTwoPi;
  arc.span = endAngle;
  return true;
}

Vec3 arcPoint(const NormalArc& arc, double t) {
  const Vec3 y = cross(arc.zAxis, arc.xAxis);
  return arc.centre + arc.xAxis * (arc.a * std::cos(t)) + y * (arc.b * std::sin(t));
}

// The segment as a normalised arc, or false for a straight segment.
[[nodiscard]] bool asArc(const CurveSegment& segment, NormalArc& arc) {
  // Collinear points give false here, and the callers then treat the segment as a line from start
  // to end.
  if (const auto* s = std::get_if<ArcThroughPoints>(&segment))
    return arcThroughPoints(*s, arc);
  if (const auto* c = std::get_if<CircularArc>(&segment)) {
    arc = normalArc(c->frame, c->radius, c->radius, c->startAngle, c->endAngle, c->counterClockwise);
    return true;
  }
  if (const auto* e = std::get_if<EllipticalArc>(&segment)) {
    arc = normalArc(e->frame, e->semiAxis1, e->semiAxis2, e->startAngle, e->endAngle, e->counterClockwise);
    return true;
  }
  return false;
}

// Valid just for segments that asArc declined: a circular or elliptical arc here would make
// std::get throw.
Vec3 lineStart(const CurveSegment& segment) {
  if (const auto* l = std::get_if<LineSegment>(&segment))
    return l->start;
  return std::get<ArcThroughPoints>(segment).start;
}

Vec3 lineEnd(const CurveSegment& segment) {
  if (const auto* l = std::get_if<LineSegment>(&segment))
    return l->end;
  return std::get<ArcThroughPoints>(segment).end;
}

// One edge to be: a straight piece (curve null) or a conic between two parameters.
struct Piece {
  Handle(Geom_Curve) curve;
  double p0 = 0.0;
  double p1 = 0.0;
  Vec3 a;
  Vec3 b;
};

Handle(Geom_Curve) conicOf(const NormalArc& arc) {
  if (std::abs(arc.a - arc.b) <= 1e-12 * std::max(arc.a, arc.b)) {
    const gp_Ax2 ax(toPnt(arc.centre), toDir(arc.zAxis), toDir(arc.xAxis));
    return new Geom_Circle(gp_Circ(ax, arc.a));
  }
  if (arc.a >= arc.b) {
    const gp_Ax2 ax(toPnt(arc.centre), toDir(arc.zAxis), toDir(arc.xAxis));
    return new Geom_Ellipse(gp_Elips(ax, arc.a, arc.b));
  }
  // gp_Elips wants the major axis first: turn the frame a quarter and shift the parameter.
  const Vec3 y = cross(arc.zAxis, arc.xAxis);
  // The new X axis is the old Y, so a point at parameter t is now at t - pi/2. makeWire applies
  // that shift under the same condition as this branch; the two have to change together.
  const gp_Ax2 ax(toPnt(arc.centre), toDir(arc.zAxis), toDir(y));
  return new Geom_Ellipse(gp_Elips(ax, arc.b, arc.a));
}

} // namespace

// Duplicates are dropped on exact equality. Two distinct points are not closed, since the closing
// line would just run back over the first, and fewer than two leave a curve without segments.
Curve polylineCurve(const std::vector<Vec3>& points, bool close) {
  Curve curve;
  std::vector<Vec3> pts;
  for (const Vec3& p : points)
    if (pts.empty() || !(pts.back() == p))
      pts.push_back(p);
  for (std::size_t i = 1; i < pts.size(); ++i)
    curve.segments.push_back(LineSegment{pts[i - 1], pts[i]});
  if (close && pts.size() > 2 && !(pts.back() == pts.front()))
    curve.segments.push_back(LineSegment{pts.back(), pts.front()});
  return curve;
}

Curve polylineCurve(const std::vector<Vec2>& points, bool close) {
  std::vector<Vec3> pts;
  pts.reserve(points.size());
  for (const Vec2& p : points)
    pts.push_back({p.x, p.y, 0.0});
  return polylineCurve(pts, close);
}

// The lines are taken as connected: after the first start point just their end points are read.
// The first and last points are kept, and the points between them are the corners. `from` is how
// far the output has got, so each new line starts where the previous arc or sharp corner ended.
Curve filletCorners(const Curve& curve, double radius) {
  if (!(radius > 0.0) || !std::isfinite(radius) || curve.segments.size() < 2)
    return curve;
  for (const CurveSegment& s : curve.segments)
    if (!std::holds_alternative<LineSegment>(s))
      return curve;
  // The corners' points, then each line kept between the tangent points of its two ends.
  std::vector<Vec3> pts{std::get<LineSegment>(curve.segments.front()).start};
  for (const CurveSegment& s : curve.segments)
    pts.push_back(std::get<LineSegment>(s).end);
  Curve out;
  Vec3 from = pts.front();
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const Vec3 in = pts[i] - pts[i - 1], onward = pts[i + 1] - pts[i];
    const double inLength = length(in), onwardLength = length(onward);
    // A corner kept sharp (a repeated point, no turn or a reversal) is passed through as it is.
    auto keepCorner = [&] {
      if (length(pts[i] - from) > 0.0)
        out.segments.push_back(LineSegment{from, pts[i]});
      from = pts[i];
    };
    if (!(inLength > 0.0) || !(onwardLength > 0.0)) {
      keepCorner();
      continue;
    }
    const Vec3 d1 = in * (1.0 / inLength), d2 = onward * (1.0 / onwardLength);
    const double turn = std::acos(std::clamp(dot(d1, d2), -1.0, 1.0));
    // Without a turn the division by tan(turn / 2) would break down and the bisector would vanish;
    // near a reversal the tangent would grow without bound.
    if (turn < 1e-9 || turn > std::numbers::pi - 1e-6) {
      keepCorner();
      continue;
    }
    // The arc touches both lines at `tangent` from the corner; where the lines are too short for
    // the radius, it takes at most half of each (neighbouring corners share a line) and bends
    // tighter.
    const double tangent = std::min({radius * std::tan(turn / 2.0), inLength / 2.0, onwardLength / 2.0});
    const double r = tangent / std::tan(turn / 2.0);
    const Vec3 t1 = pts[i] - d1 * tangent, t2 = pts[i] + d2 * tangent;
    // The arc's midpoint lies on the corner's bisector, r (1 / cos(turn / 2) - 1) in from it.
    const Vec3 bisector = normalized(d2 - d1);
    const Vec3 mid = pts[i] + bisector * (r / std::cos(turn / 2.0) - r);
    // Nothing is left of a line when the corners at its two ends have each taken half of it.
    if (length(t1 - from) > 0.0)
      out.segments.push_back(LineSegment{from, t1});
    out.segments.push_back(ArcThroughPoints{t1, mid, t2});
    from = t2;
  }
  if (length(pts.back() - from) > 0.0)
    out.segments.push_back(LineSegment{from, pts.back()});
  return out;
}

// On conics t divides the angle, so on an ellipse equal steps of t are not equal lengths along the
// curve.
Vec3 segmentPointAt(const CurveSegment& segment, double t) {
  NormalArc arc;
  if (asArc(segment, arc)) {
    const double angle = arc.start + arc.span * t;
    return arcPoint(arc, angle);
  }
  const Vec3 a = lineStart(segment);
  const Vec3 b = lineEnd(segment);
  return a + (b - a) * t;
}

CurveSegment subSegment(const CurveSegment& segment, double t0, double t1) {
  if (const auto* l = std::get_if<LineSegment>(&segment))
    return LineSegment{l->start + (l->end - l->start) * t0, l->start + (l->end - l->start) * t1};
  // The new middle point is taken halfway between the fractions, so it lies on the same circle and
  // the part bends the same way. With collinear points the three results stay on the line.
  if (std::holds_alternative<ArcThroughPoints>(segment))
    return ArcThroughPoints{segmentPointAt(segment, t0), segmentPointAt(segment, 0.5 * (t0 + t1)),
                            segmentPointAt(segment, t1)};
  // Clockwise arcs run with decreasing angle: their span is measured on the negated angles.
  auto trimAngles = [&](double& start, double& end, bool ccw) {
    const double sign = ccw ? 1.0 : -1.0;
    const double span = ccwSpan(sign * start, sign * end);
    const double from = start;
    start = from + sign * span * t0;
    end = from + sign * span * t1;
  };
  if (const auto* c = std::get_if<CircularArc>(&segment)) {
    CircularArc r = *c;
    trimAngles(r.startAngle, r.endAngle, r.counterClockwise);
    return r;
  }
  EllipticalArc r = std::get<EllipticalArc>(segment);
  trimAngles(r.startAngle, r.endAngle, r.counterClockwise);
  return r;
}

Vec3 segmentStart(const CurveSegment& segment) { return segmentPointAt(segment, 0.0); }
Vec3 segmentEnd(const CurveSegment& segment) {
  // The given end point is returned as it is, without the rounding of a trip through centre and
  // angle.
  if (std::holds_alternative<ArcThroughPoints>(segment))
    return std::get<ArcThroughPoints>(segment).end;
  return segmentPointAt(segment, 1.0);
}

// Neighbouring segments both deliver their junction, and `push` keeps it once when the two points
// agree to 1e-12.
std::vector<Vec3> sampleCurve(const Curve& curve, double maxDeviation, double maxAngle) {
  std::vector<Vec3> out;
  auto push = [&out](const Vec3& p) {
    if (out.empty() || length(out.back() - p) > 1e-12)
      out.push_back(p);
  };
  for (const CurveSegment& segment : curve.segments) {
    NormalArc arc;
    if (asArc(segment, arc)) {
      const double r = std::max(arc.a, arc.b);
      double step = std::clamp(maxAngle, kFinestArcStep, kTwoPi / 8.0);
      // Never finer than the finest angle either: an arc kilometres wide (a wrong length unit)
      // asked to a fraction of a millimetre would otherwise take millions of points.
      if (maxDeviation > 0.0 && maxDeviation < r)
        step = std::min(step, std::max(2.0 * std::acos(1.0 - maxDeviation / r), kFinestArcStep));
      // At least two intervals keep a point inside a short arc, which would otherwise collapse to
      // its chord.
      const int n = std::max(2, static_cast<int>(std::ceil(arc.span / step)));
      for (int i = 0; i <= n; ++i)
        push(arcPoint(arc, arc.start + arc.span * i / n));
    } else {
      push(lineStart(segment));
      push(lineEnd(segment));
    }
  }
  return out;
}

TopoDS_Wire makeWire(const Curve& curve, const WireOptions& options) {
  const double tol = std::max(options.joinTolerance, 1e-9);
  std::vector<Piece> pieces;
  for (const CurveSegment& segment : curve.segments) {
    NormalArc arc;
    Piece piece;
    if (asArc(segment, arc)) {
      piece.curve = conicOf(arc);
      double start = arc.start;
      // Matches the quarter turn in conicOf for ellipses whose longer axis is Y; near-equal axes
      // gave a circle there and need no shift.
      if (arc.a < arc.b && std::abs(arc.a - arc.b) > 1e-12 * arc.b)
        start -= std::numbers::pi / 2.0;
      piece.p0 = start;
      piece.p1 = start + arc.span;
      piece.a = arcPoint(arc, arc.start);
      piece.b = arcPoint(arc, arc.start + arc.span);
      // Sine and cosine of angles a full turn apart may round differently, so the end is set equal
      // to the start.
      if (arc.span >= kTwoPi)
        piece.b = piece.a;
    } else {
      piece.a = lineStart(segment);
      piece.b = lineEnd(segment);
      // A dropped line leaves a gap of at most tol, which the joining below closes.
      if (length(piece.b - piece.a) <= tol)
        continue;
    }
    pieces.push_back(piece);
  }
  if (pieces.empty())
    throw GeometryError("curve without segments");

  // Join the chain: straight pieces take their neighbour's end exactly, gaps wider than the
  // tolerance get a bridging line.
  std::vector<Piece> chain;
  for (Piece& piece : pieces) {
    if (!chain.empty()) {
      Piece& prev = chain.back();
      const double gap = length(piece.a - prev.b);
      if (gap > tol) {
        // push_back may move the chain's storage, so `prev` must not be used after this.
        chain.push_back(Piece{{}, 0, 0, prev.b, piece.a});
      } else if (piece.curve.IsNull()) {
        // Two conics that meet within the tolerance are both left as they are; the tolerance of
        // their shared vertex covers the gap.
        piece.a = prev.b;
      } else if (prev.curve.IsNull()) {
        prev.b = piece.a;
      }
    }
    chain.push_back(piece);
  }
  const bool closedAlready = chain.size() > 0 && length(chain.front().a - chain.back().b) <= tol;
  if (options.close && !closedAlready)
    chain.push_back(Piece{{}, 0, 0, chain.back().b, chain.front().a});
  else if (closedAlready && chain.size() > 1) {
    if (chain.back().curve.IsNull())
      chain.back().b = chain.front().a;
    else if (chain.front().curve.IsNull())
      chain.front().a = chain.back().b;
  }
  // A straight piece degenerated by the snapping above is dropped.
  chain.erase(std::remove_if(chain.begin(), chain.end(),
                             [tol](const Piece& p) { return p.curve.IsNull() && length(p.b - p.a) <= tol; }),
              chain.end());
  if (chain.empty())
    throw GeometryError("curve without segments");
  // Measured anew, since a closing line may have been added and short pieces removed.
  const bool closed = length(chain.front().a - chain.back().b) <= tol;

  try {
    BRep_Builder builder;
    // Edge i runs from vertex i to vertex i + 1, so neighbouring edges share a vertex object and
    // connect by topology, not just by position. Each inner vertex sits at the start of the later
    // piece, with a tolerance that reaches the end of the earlier one: a gap of 5e-7 gives
    // 5.05e-7.
    std::vector<TopoDS_Vertex> vertices(chain.size() + 1);
    auto makeVertex = [&](const Vec3& p, double gap) {
      TopoDS_Vertex v;
      builder.MakeVertex(v, toPnt(p), std::max(1e-7, gap * 1.01));
      return v;
    };
    vertices[0] = makeVertex(chain.front().a, 0.0);
    for (std::size_t i = 1; i < chain.size(); ++i)
      vertices[i] = makeVertex(chain[i].a, length(chain[i].a - chain[i - 1].b));
    if (closed) {
      // Copies of a TopoDS_Vertex share the underlying shape, so the tolerance update below
      // reaches both ends of the chain.
      vertices[chain.size()] = vertices[0];
      const double gap = length(chain.front().a - chain.back().b);
      if (gap > 1e-7)
        builder.UpdateVertex(vertices[0], gap * 1.01);
    } else {
      vertices[chain.size()] = makeVertex(chain.back().b, 0.0);
    }
    BRepBuilderAPI_MakeWire wire;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Piece& p = chain[i];
      const TopoDS_Vertex& v0 = vertices[i];
      const TopoDS_Vertex& v1 = vertices[i + 1];
      TopoDS_Edge edge;
      if (p.curve.IsNull()) {
        BRepBuilderAPI_MakeEdge make(v0, v1);
        if (!make.IsDone())
          throw GeometryError("line segment could not be built");
        edge = make.Edge();
      } else if (v0.IsSame(v1) && chain.size() == 1) {
        BRepBuilderAPI_MakeEdge make(p.curve, p.p0, p.p1);
        if (!make.IsDone())
          throw GeometryError("closed conic could not be built");
        edge = make.Edge();
      } else {
        BRepBuilderAPI_MakeEdge make(p.curve, v0, v1, p.p0, p.p1);
        if (!make.IsDone())
          throw GeometryError("arc segment could not be built");
        edge = make.Edge();
      }
      wire.Add(edge);
      if (!wire.IsDone())
        throw GeometryError("curve segments do not connect");
    }
    // OpenCASCADE failures are rethrown as GeometryError, so callers have one exception type to
    // handle for a wire that cannot be built.
    return wire.Wire();
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("wire construction failed: ") + e.GetMessageString());
  }
}

} // namespace ifclib::geom::kernel
