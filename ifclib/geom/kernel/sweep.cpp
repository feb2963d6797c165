/*
 * Sweeps disks and profile faces along a curve, and trims curves by parameter to give such sweeps
 * their path. For a disk, each directrix segment becomes a piece with its end tangents, each piece
 * becomes its own solid, and sharp bends between neighbours are filled with a joint; everything
 * lands in one compound without being fused. A profile is first placed at the start of the
 * directrix, then its wires are swept along the whole path and the swept voids are cut out. The
 * two trimming functions stand apart from the sweeps and work on curves alone.
 */
#include "ifclib/geom/kernel/sweep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepOffsetAPI_MakePipe.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::kernel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Bends sharper than this get a ball at the joint; gentler ones leave a gap below a
// hundredth of the radius.
constexpr double kJointAngle = 0.02;

// A segment as the kernel sweeps it: a line, or a circular arc about `axis` through `centre`.
struct SweepPiece {
  bool arc = false;
  Vec3 start, end;
  Vec3 centre, axis;  // arc only: counter-clockwise about axis
  double span = 0.0;
  // Unit vectors pointing along the direction of travel; the joint angle is measured between one
  // piece's endTangent and the next one's startTangent.
  Vec3 startTangent, endTangent;
  // Points into the caller's directrix, so a piece must not outlive it.
  const CurveSegment* source = nullptr;
};

// Reduces both kinds of circular arc to centre, axis and a positive span, so that later code never
// meets a clockwise arc. It returns false, leaving piece untouched, for other segments and for
// arcs without a usable radius or span.
[[nodiscard]] bool circularArcPiece(const CurveSegment& s, SweepPiece& piece) {
  Vec3 centre, x, z;
  double r = 0.0, start = 0.0, span = 0.0;
  if (const auto* a = std::get_if<ArcThroughPoints>(&s)) {
    const Vec3 ab = a->mid - a->start, ac = a->end - a->start;
    const Vec3 n = cross(ab, ac);
    const double n2 = dot(n, n);
    const double scale = std::max(dot(ab, ab), dot(ac, ac));
    // n2 is zero when the three points lie on one line or when two of them coincide. Comparing it
    // with the fourth power of the longer chord makes the test independent of the units. Such an
    // arc has no finite circle, and makeSweptDisk then treats it as its chord.
    if (!(n2 > 1e-18 * scale * scale))
      return false;
    // Circumcentre of the three points. For (0,0), (1,1), (2,0): n = (0,0,-2), n2 = 4, and the
    // bracket is (8,-8) + (0,8) = (8,0), which times 1/8 gives the centre (1,0).
    centre = a->start + (cross(n, ab) * dot(ac, ac) + cross(ac, n) * dot(ab, ab)) * (1.0 / (2.0 * n2));
    z = normalized(n);
    x = normalized(a->start - centre);
    r = length(a->start - centre);
    const Vec3 y = cross(z, x);
    const Vec3 e = a->end - centre;
    // x points at the start, so the end's angle is the span itself. n is oriented so that the turn
    // runs from start through mid to end; an atan2 result of -pi/2 therefore means three quarters
    // of a turn, 3 pi/2.
    span = std::atan2(dot(e, y), dot(e, x));
    if (span <= 0.0)
      span += kTwoPi;
  } else if (const auto* c = std::get_if<CircularArc>(&s)) {
    centre = c->frame.transformPoint({});
    x = normalized(c->frame.transformVector({1, 0, 0}));
    // Taking the axis from the two transformed vectors keeps the turn right in a mirrored frame,
    // where the transformed Z could point the other way.
    z = normalized(cross(x, c->frame.transformVector({0, 1, 0})));
    r = c->radius * length(c->frame.transformVector({1, 0, 0}));
    start = c->startAngle;
    double d = c->endAngle - c->startAngle;
    // Seen from the other side of the plane, a clockwise arc runs counter-clockwise with negated
    // angles. From pi/2 clockwise to -pi/2 becomes a start of -pi/2 and a span of pi.
    if (!c->counterClockwise) {
      z = z * -1.0;
      start = -start;
      d = -d;
    }
    // A full circle has to be caught before fmod, which would turn 2 pi into 0 and lose it.
    if (std::abs(d) >= kTwoPi - 1e-9)
      span = kTwoPi;
    else {
      span = std::fmod(d, kTwoPi);
      if (span < 0.0)
        span += kTwoPi;
    }
  } else {
    return false;
  }
  if (!(r > 0.0) || !(span > 1e-12))
    return false;
  const Vec3 y = cross(z, x);
  auto at = [&](double t) { return centre + x * (r * std::cos(t)) + y * (r * std::sin(t)); };
  auto tangent = [&](double t) { return normalized(y * std::cos(t) - x * std::sin(t)); };
  piece.arc = true;
  piece.centre = centre;
  piece.axis = z;
  piece.span = span;
  piece.start = at(start);
  piece.end = at(start + span);
  piece.startTangent = tangent(start);
  piece.endTangent = tangent(start + span);
  return true;
}

// A disk (or ring) of the radii centred at `origin` in the plane normal to `normal`.
TopoDS_Face diskFace(const Vec3& origin, const Vec3& normal, double radius, double innerRadius) {
  const Vec3 n = normalized(normal);
  // Any vector clearly not parallel to n will do for the cross product; switching at 0.9 keeps it
  // well away from zero length.
  const Vec3 helper = std::abs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Profile profile;
  if (innerRadius > 0.0)
    profile.shape = CircleHollowProfile{radius, radius - innerRadius};
  else
    profile.shape = CircleProfile{radius};
  const TopoDS_Face face = makeProfileFace(profile);
  return TopoDS::Face(transformShape(face, Matrix4::placement(origin, n, cross(helper, n))));
}

// A ball, hollow when innerRadius > 0 (the inner sphere as a reversed second shell).
TopoDS_Shape ball(const Vec3& centre, double radius, double innerRadius) {
  const TopoDS_Shape outer = BRepPrimAPI_MakeSphere(toPnt(centre), radius).Shape();
  if (!(innerRadius > 0.0))
    return outer;
  TopoDS_Shape inner = BRepPrimAPI_MakeSphere(toPnt(centre), innerRadius).Shape();
  BRep_Builder builder;
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  for (TopExp_Explorer ex(outer, TopAbs_SHELL); ex.More(); ex.Next())
    builder.Add(solid, ex.Current());
  for (TopExp_Explorer ex(inner, TopAbs_SHELL); ex.More(); ex.Next())
    builder.Add(solid, ex.Current().Reversed());
  return solid;
}

// The outer half of the disk at a bend, turned about the bend's axis from the incoming to the
// outgoing segment: it fills exactly the wedge the two tubes leave open (the inner half lies
// inside both tubes already), so every point of it is at the radius from the joint.
TopoDS_Shape bendJoint(const Vec3& joint, const Vec3& a, const Vec3& b, double radius, double innerRadius) {
  const Vec3 axb = cross(a, b);
  // a and b are unit tangents, but rounding can push their dot product just past 1, where acos
  // gives NaN.
  const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
  // With parallel or opposite tangents there is no definite bend axis, so a ball covers every
  // direction.
  if (length(axb) < 1e-9 || angle > std::numbers::pi - 1e-6)
    return ball(joint, radius, innerRadius);
  const Vec3 n = normalized(axb);
  // For a bend from +X to +Y, n is +Z and outside is -Y, the side away from the turn.
  const Vec3 outside = normalized(cross(a, n));  // away from the bend's inner side
  // Half disk in the frame (X = outside, Y = n), on the X >= 0 side of its diameter along Y.
  ArbitraryProfile half;
  half.outer.segments = {LineSegment{{0, -radius, 0}, {0, radius, 0}},
                         CircularArc{Matrix4::identity(), radius, std::numbers::pi / 2, -std::numbers::pi / 2, false}};
  // For a tube the outline follows the wall: out along the lower cut, around the inner arc, along
  // the upper cut, and back around the outer arc. The opening stays clear through the bend.
  if (innerRadius > 0.0) {
    half.outer.segments = {LineSegment{{0, -radius, 0}, {0, -innerRadius, 0}},
                           CircularArc{Matrix4::identity(), innerRadius, -std::numbers::pi / 2, std::numbers::pi / 2, true},
                           LineSegment{{0, innerRadius, 0}, {0, radius, 0}},
                           CircularArc{Matrix4::identity(), radius, std::numbers::pi / 2, -std::numbers::pi / 2, false}};
  }
  const TopoDS_Face face = makeProfileFace(Profile{half, Matrix4::identity()});
  // This puts the half disk's X on outside and its Y on n, in the plane across the incoming
  // tangent. Its diameter thus lies on the axis of revolution, and turning by angle brings it
  // square to the outgoing tangent.
  const Matrix4 frame = Matrix4::placement(joint, cross(outside, n), outside);
  const TopoDS_Shape placed = transformShape(face, frame);
  BRepPrimAPI_MakeRevol revol(placed, gp_Ax1(toPnt(joint), toDir(n)), angle, true);
  return revol.Shape();
}

} // namespace

TopoDS_Shape makeSweptDisk(const Curve& directrix, double radius, double innerRadius) {
  if (!(radius > 0.0) || !std::isfinite(radius))
    throw GeometryError("swept disk radius must be positive");
  // An inner radius that is zero, negative, NaN or not below the outer one gives a solid disk, not
  // an error.
  if (!(innerRadius > 0.0 && innerRadius < radius))
    innerRadius = 0.0;
  // Relative to the radius: at 0.05 m, straight pieces up to 5e-8 m are dropped, and the joint is
  // then formed between their neighbours.
  const double minLength = radius * 1e-6;
  std::vector<SweepPiece> pieces;
  for (const CurveSegment& s : directrix.segments) {
    SweepPiece piece;
    piece.source = &s;
    if (circularArcPiece(s, piece)) {
      pieces.push_back(piece);
      continue;
    }
    // An ellipse has no single revolve axis, so it keeps its source segment for a pipe sweep. Its
    // end tangents are chords over the first and last 1e-4 of the segment's parameter.
    if (std::holds_alternative<EllipticalArc>(s)) {
      piece.start = segmentStart(s);
      piece.end = segmentEnd(s);
      const double h = 1e-4;
      piece.startTangent = normalized(segmentPointAt(s, h) - piece.start);
      piece.endTangent = normalized(piece.end - segmentPointAt(s, 1.0 - h));
      pieces.push_back(piece);
      continue;
    }
    // Lines arrive here, and so do arcs that circularArcPiece turned down; those are swept along
    // their chord, or skipped when it has no length.
    piece.start = segmentStart(s);
    piece.end = segmentEnd(s);
    if (length(piece.end - piece.start) <= minLength)
      continue;
    piece.startTangent = piece.endTangent = normalized(piece.end - piece.start);
    pieces.push_back(piece);
  }
  if (pieces.empty())
    throw GeometryError("swept disk directrix has no length");

  try {
    // The pieces overlap on the inner side of each bend, so adding up their volumes counts that
    // part more than once.
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const SweepPiece& p = pieces[i];
      if (p.arc) {
        const TopoDS_Face disk = diskFace(p.start, p.startTangent, radius, innerRadius);
        BRepPrimAPI_MakeRevol revol(disk, gp_Ax1(toPnt(p.centre), toDir(p.axis)), std::min(p.span, kTwoPi), true);
        builder.Add(compound, revol.Shape());
      } else if (p.source && std::holds_alternative<EllipticalArc>(*p.source)) {
        Curve one{{*p.source}};
        const TopoDS_Wire spine = makeWire(one);
        const TopoDS_Face disk = diskFace(p.start, p.startTangent, radius, innerRadius);
        BRepOffsetAPI_MakePipe pipe(spine, disk, GeomFill_IsCorrectedFrenet);
        builder.Add(compound, pipe.Shape());
      } else if (innerRadius > 0.0) {
        const TopoDS_Face ring = diskFace(p.start, p.startTangent, radius, innerRadius);
        builder.Add(compound, BRepPrimAPI_MakePrism(ring, toVec(p.end - p.start), true).Shape());
      } else {
        const Vec3 axis = p.end - p.start;
        const Vec3 helper = std::abs(p.startTangent.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
        const gp_Ax2 frame(toPnt(p.start), toDir(axis), toDir(cross(helper, p.startTangent)));
        builder.Add(compound, BRepPrimAPI_MakeCylinder(frame, radius, length(axis)).Shape());
      }
      if (i + 1 < pieces.size()) {
        const SweepPiece& next = pieces[i + 1];
        const double c = std::clamp(dot(p.endTangent, next.startTangent), -1.0, 1.0);
        // Tangents +X and +Y give c = 0 and an angle of pi/2, so the wedge is filled; a smooth
        // line-to-arc transition gives an angle near 0 and needs nothing.
        if (std::acos(c) > kJointAngle)
          builder.Add(compound, bendJoint(p.end, p.endTangent, next.startTangent, radius, innerRadius));
      }
    }
    return compound;
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("swept disk failed: ") + e.GetMessageString());
  }
}

TopoDS_Shape sweepProfile(const TopoDS_Shape& profile, const Curve& directrix, const Vec3& xReference,
                          const Matrix4& position) {
  if (directrix.segments.empty())
    throw GeometryError("sweep without a directrix");
  const CurveSegment& first = directrix.segments.front();
  const Vec3 origin = segmentStart(first);
  Vec3 tangent;
  {
    SweepPiece piece;
    // An arc's start tangent is exact; for other segments it is the chord over the first 1e-4,
    // which for a line is its own direction.
    if (circularArcPiece(first, piece))
      tangent = piece.startTangent;
    else
      tangent = normalized(segmentPointAt(first, 1e-4) - origin);
  }
  // Removes the part of the reference that runs along the path. With tangent +X, a reference of
  // (1, 0, 1) leaves (0, 0, 1). If nothing is left, an arbitrary perpendicular takes its place.
  Vec3 x = xReference - tangent * dot(xReference, tangent);
  if (!(length(x) > 1e-9)) {
    const Vec3 helper = std::abs(tangent.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    x = cross(helper, tangent);
  }
  // Maps the profile's origin to the start of the directrix, its normal to the tangent and its X
  // axis to x.
  const Matrix4 frame = Matrix4::placement(origin, tangent, x);
  try {
    const TopoDS_Wire spine = makeWire(directrix);
    const TopoDS_Shape placed = transformShape(profile, frame);
    TopoDS_Shape result;
    std::vector<TopoDS_Shape> solids;
    for (TopExp_Explorer fx(placed, TopAbs_FACE); fx.More(); fx.Next()) {
      const TopoDS_Face face = TopoDS::Face(fx.Current());
      const TopoDS_Wire outer = BRepTools::OuterWire(face);
      auto sweepWire = [&](const TopoDS_Wire& w) {
        BRepOffsetAPI_MakePipeShell pipe(spine);
        // The reference's angle to the section stays fixed along the sweep.
        pipe.SetMode(toDir(length(xReference) > 0.0 ? xReference : x));
        // At a kink in the directrix the two sides are extended until they meet in a mitre.
        pipe.SetTransitionMode(BRepBuilderAPI_RightCorner);
        // Both flags are false, so the section is swept from where it lies, neither moved to the
        // spine nor turned square to it. That is why the profile must already have been placed by
        // frame.
        pipe.Add(w, false, false);
        pipe.Build();
        if (!pipe.IsDone() || !pipe.MakeSolid())
          throw GeometryError("profile sweep failed");
        return pipe.Shape();
      };
      TopoDS_Shape solid = sweepWire(outer);
      // The sweep takes wires, not faces, so each void is swept into a solid of its own along the
      // same spine and subtracted from the outer one.
      for (TopExp_Explorer wx(face, TopAbs_WIRE); wx.More(); wx.Next()) {
        const TopoDS_Wire w = TopoDS::Wire(wx.Current());
        if (w.IsSame(outer))
          continue;
        const TopoDS_Shape hole = sweepWire(w);
        TopTools_ListOfShape args, tools;
        args.Append(solid);
        tools.Append(hole);
        BRepAlgoAPI_Cut cut;
        cut.SetArguments(args);
        cut.SetTools(tools);
        buildBounded(cut, faceCount(solid) + faceCount(hole), BooleanOptions{});
        if (cut.IsDone())
          solid = cut.Shape();
      }
      solids.push_back(solid);
    }
    if (solids.empty())
      throw GeometryError("sweep profile has no face");
    if (solids.size() == 1)
      result = solids.front();
    else {
      BRep_Builder builder;
      TopoDS_Compound compound;
      builder.MakeCompound(compound);
      for (const TopoDS_Shape& s : solids)
        builder.Add(compound, s);
      result = compound;
    }
    return position.isIdentity(0.0) ? result : transformShape(result, position);
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("profile sweep failed: ") + e.GetMessageString());
  }
}

Curve trimPolyline(const std::vector<Vec3>& points, double start, double end) {
  Curve curve;
  if (points.size() < 2)
    return curve;
  const double last = static_cast<double>(points.size() - 1);
  // On a line of three or more points, the range 0 to 1 is read as the whole line, not as its
  // first segment: with four points, end becomes 3.
  if (points.size() > 2 && std::abs(end - 1.0) < 1e-9 && std::abs(start) < 1e-9)
    end = last;
  // Point i sits at parameter i, so clamping to the last index keeps the index arithmetic below
  // within the points.
  start = std::clamp(start, 0.0, last);
  end = std::clamp(end, 0.0, last);
  if (end < start)
    std::swap(start, end);
  auto at = [&](double t) {
    // The last parameter belongs to the end of the last segment: with four points, t = 3 gives i =
    // 2 and f = 1, so points[i + 1] stays in range.
    const std::size_t i = std::min(static_cast<std::size_t>(std::floor(t)), points.size() - 2);
    const double f = t - static_cast<double>(i);
    return points[i] + (points[i + 1] - points[i]) * f;
  };
  std::vector<Vec3> pts{at(start)};
  // Adds only the points strictly between the two ends, so that an end falling on a point does not
  // repeat it. From 0.5 to 2.5 this adds points 1 and 2; from 1 to 2 it adds none.
  for (std::size_t i = static_cast<std::size_t>(std::floor(start)) + 1; static_cast<double>(i) < end; ++i)
    pts.push_back(points[i]);
  pts.push_back(at(end));
  return polylineCurve(pts);
}

Curve trimByParameter(const std::vector<ParameterisedSegment>& segments, double start, double end) {
  Curve whole;
  double total = 0.0;
  // Repeated polyline points span parameter but no length: they count, and draw nothing.
  auto degenerate = [](const CurveSegment& c) {
    const auto* l = std::get_if<LineSegment>(&c);
    return l && l->start == l->end;
  };
  for (const ParameterisedSegment& s : segments) {
    if (s.range > 0.0 && !degenerate(s.segment))
      whole.segments.push_back(s.segment);
    // A negative range counts as zero, matching the second pass, which skips such segments; both
    // passes must agree on where each segment begins.
    total += std::max(0.0, s.range);
  }
  if (end < start)
    std::swap(start, end);
  start = std::clamp(start, 0.0, total);
  end = std::clamp(end, 0.0, total);
  // Parameters are written with a few digits; a sliver below this stays whole.
  const double slack = 1e-9 * std::max(1.0, total);
  // A trim that selects nothing returns the whole curve. With a total of 3, the range 5 to 7
  // clamps to 3 and 3 and ends here.
  if (!(end - start > slack))
    return whole;
  Curve out;
  double at = 0.0;
  for (const ParameterisedSegment& s : segments) {
    if (!(s.range > 0.0))
      continue;
    const double a = at, b = at + s.range;
    at = b;
    // t0 and t1 are fractions of this segment. With ranges 2 and 4 trimmed from 1 to 4, the first
    // segment keeps 0.5 to 1 and the second 0 to 0.5. Segments outside the trim get t1 no greater
    // than t0 and are skipped below.
    const double t0 = start <= a + slack ? 0.0 : (start - a) / s.range;
    const double t1 = end >= b - slack ? 1.0 : (end - a) / s.range;
    if (!(t1 - t0 > 1e-9) || degenerate(s.segment))
      continue;
    // Exact comparison works because the lines above assign 0.0 and 1.0 literally; an untrimmed
    // segment is then copied unchanged and does not pass through subSegment.
    out.segments.push_back(t0 == 0.0 && t1 == 1.0 ? s.segment : subSegment(s.segment, t0, t1));
  }
  // If the trim covers only repeated points, nothing was collected, and the whole curve is
  // returned here too.
  return out.segments.empty() ? whole : out;
}

} // namespace ifclib::geom::kernel
