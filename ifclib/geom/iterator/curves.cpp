// IFC curves to kernel curves: polylines, composite curves, trimmed circles, ellipses, lines and
// polylines, full circles and ellipses, indexed poly curves with arcs; alignment curves as
// polylines through their samples.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/kernel/parameter_bounds.h"
#include "ifclib/geom/kernel/sweep.h"

namespace ifclib::geom::detail {

using kernel::Curve;
using kernel::CurveSegment;
using kernel::Matrix4;
using kernel::Vec3;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A run against the original direction needs both changes on an angular arc: the angles swap and
// the direction flag flips. A counter-clockwise quarter from 0 to pi/2 becomes a clockwise one
// from pi/2 to 0, the same points backwards; swapping alone would give the other three quarters.
// Three-point arcs keep their middle point and only exchange ends.
CurveSegment reversed(const CurveSegment& s) {
  if (const auto* l = std::get_if<kernel::LineSegment>(&s))
    return kernel::LineSegment{l->end, l->start};
  if (const auto* a = std::get_if<kernel::ArcThroughPoints>(&s))
    return kernel::ArcThroughPoints{a->end, a->mid, a->start};
  if (const auto* c = std::get_if<kernel::CircularArc>(&s)) {
    kernel::CircularArc r = *c;
    std::swap(r.startAngle, r.endAngle);
    r.counterClockwise = !c->counterClockwise;
    return r;
  }
  // The last alternative is taken without a test, so a further segment type in the variant would
  // throw std::bad_variant_access here until it gets a branch of its own.
  kernel::EllipticalArc r = std::get<kernel::EllipticalArc>(s);
  std::swap(r.startAngle, r.endAngle);
  r.counterClockwise = !r.counterClockwise;
  return r;
}

// Segment order and each segment are both turned round, so that consecutive ends still meet: A-B,
// B-C becomes C-B, B-A.
Curve reversed(const Curve& c) {
  Curve r;
  for (auto it = c.segments.rbegin(); it != c.segments.rend(); ++it)
    r.segments.push_back(reversed(*it));
  return r;
}

// One trimming value: a point or a parameter.
struct Trim {
  // Both flags can be set at once, since a trim may state its point and its parameter together;
  // usePoint in curve() then picks one.
  bool hasPoint = false;
  Vec3 point;
  bool hasParameter = false;
  // Kept as written in the file, unscaled, because its meaning depends on the basis curve: an
  // angle on a conic, a multiple of the direction vector on a line.
  double parameter = 0.0;
};

} // namespace

// For a curve that is not a polyline the result is false and `out` keeps its former content.
bool Interpreter::polylinePoints(const Entity& c, std::vector<Vec3>& out) const {
  if (c.isA("IfcPolyline")) {
    out.clear();
    for (const Entity& p : entityListAttribute(c, "Points"))
      out.push_back(point(p));
    return true;
  }
  return false;
}

// Recurses into the parents of composite segments and into some trimmed bases, and flattens what
// it gets into one segment list. A null entity or an unhandled class throws rather than giving an
// empty curve.
Curve Interpreter::curve(const Entity& c) const {
  if (!c)
    throw Error("missing curve");
  const OnNestingPath onPath(c);
  if (c.isA("IfcPolyline")) {
    std::vector<Vec3> pts;
    (void)polylinePoints(c, pts);
    return kernel::polylineCurve(pts);
  }
  // Has to stay ahead of the composite branch: IFC4X3 derives IfcGradientCurve from
  // IfcCompositeCurve, so an alignment curve could otherwise be read there segment by segment.
  if (isAlignmentCurve(c))
    return kernel::polylineCurve(
        readAlignmentCurve(c, units_.length)->samplePoints(meshOptions_.linearDeflection, meshOptions_.angularDeflection));
  if (c.isA("IfcCompositeCurve")) {
    Curve out;
    for (const Entity& seg : entityListAttribute(c, "Segments")) {
      const Entity parent = entityAttribute(seg, "ParentCurve");
      if (!parent)
        throw UnsupportedItem("composite curve segment of type " + std::string(seg.typeName()));
      Curve part = curve(parent);
      // An absent SameSense counts as true. The whole parent is reversed, which matters when it
      // consists of several segments itself.
      if (boolAttribute(seg, "SameSense").value_or(true) == false)
        part = reversed(part);
      out.segments.insert(out.segments.end(), part.segments.begin(), part.segments.end());
    }
    return out;
  }
  if (c.isA("IfcIndexedPolyCurve")) {
    const Entity list = requireEntity(c, "Points");
    std::vector<Vec3> pts;
    const Value coords = attributeValue(list, "CoordList");
    if (coords.isList())
      for (Value row : coords.asList()) {
        const std::vector<double> v = realMembers(row);
        // Short rows are filled with zeros, so a 2D list lies in z = 0: with a length unit of
        // 0.001, (1500, 200) becomes (1.5, 0.2, 0).
        pts.push_back(Vec3{v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0, v.size() > 2 ? v[2] : 0.0} *
                      units_.length);
      }
    // File indices start at 1. With four points 1 to 4 are accepted, while 0 and 5 throw instead
    // of reading outside the list.
    auto at = [&](std::int64_t i) {
      if (i < 1 || static_cast<std::size_t>(i) > pts.size())
        throw Error(c.label() + ": segment index out of range");
      return pts[static_cast<std::size_t>(i - 1)];
    };
    const Value segs = attributeValue(c, "Segments");
    if (!segs.isList())
      return kernel::polylineCurve(pts);
    Curve out;
    for (Value s : segs.asList()) {
      // The type name is all that tells an arc from a line run, as both hold plain integer lists.
      // A line run of n indices gives n - 1 segments: (1, 2, 3) yields 1-2 and 2-3.
      const bool arc = s.isTyped() && equalsIgnoreCase(s.typeName(), "IfcArcIndex");
      const std::vector<std::int64_t> idx = unwrapped(s).asIntList();
      if (arc && idx.size() == 3) {
        out.segments.push_back(kernel::ArcThroughPoints{at(idx[0]), at(idx[1]), at(idx[2])});
      } else {
        for (std::size_t i = 1; i < idx.size(); ++i)
          out.segments.push_back(kernel::LineSegment{at(idx[i - 1]), at(idx[i])});
      }
    }
    return out;
  }
  if (c.isA("IfcCircle") || c.isA("IfcEllipse")) {
    const Matrix4 frame = axisPlacement(entityAttribute(c, "Position"));
    if (c.isA("IfcCircle"))
      return Curve{{kernel::CircularArc{frame, len(requireReal(c, "Radius")), 0.0, kTwoPi, true}}};
    return Curve{{kernel::EllipticalArc{frame, len(requireReal(c, "SemiAxis1")), len(requireReal(c, "SemiAxis2")), 0.0,
                                        kTwoPi, true}}};
  }
  if (c.isA("IfcTrimmedCurve")) {
    const Entity basis = requireEntity(c, "BasisCurve");
    const bool sense = boolAttribute(c, "SenseAgreement").value_or(true);
    const std::string_view master = enumAttribute(c, "MasterRepresentation").value_or("");
    auto readTrim = [&](std::string_view name) {
      Trim t;
      const Value v = attributeValue(c, name);
      if (v.isList())
        for (Value m : v.asList()) {
          // Taken before unwrapping, which leaves only the bare number; the name is needed below
          // to accept IfcParameterValue and pass over numbers of other types.
          const std::string_view typed = m.isTyped() ? m.typeName() : std::string_view();
          m = unwrapped(m);
          if (m.isEntity() && m.asEntity().isA("IfcCartesianPoint")) {
            t.hasPoint = true;
            t.point = point(m.asEntity());
          } else if (isNumber(m) && (typed.empty() || equalsIgnoreCase(typed, "IfcParameterValue"))) {
            t.hasParameter = true;
            t.parameter = m.asReal();
          }
        }
      return t;
    };
    const Trim t1 = readTrim("Trim1");
    const Trim t2 = readTrim("Trim2");
    const bool preferPoint = master == "CARTESIAN";
    // The parameter wins when both forms are given, unless the master representation is CARTESIAN.
    // A trim with only one form uses that one whatever the master says.
    auto usePoint = [&](const Trim& t) { return t.hasPoint && (preferPoint || !t.hasParameter); };
    if (!(t1.hasPoint || t1.hasParameter) || !(t2.hasPoint || t2.hasParameter))
      throw Error(c.label() + ": trimmed curve without trims");

    if (basis.isA("IfcCircle") || basis.isA("IfcEllipse")) {
      const Matrix4 frame = axisPlacement(entityAttribute(basis, "Position"));
      const Matrix4 inv = kernel::inverse(frame);
      const bool circle = basis.isA("IfcCircle");
      const double a = circle ? len(requireReal(basis, "Radius")) : len(requireReal(basis, "SemiAxis1"));
      const double b = circle ? a : len(requireReal(basis, "SemiAxis2"));
      auto angleOf = [&](const Trim& t) {
        // Dividing by the semi-axes gives the ellipse's own parameter, not the geometric angle.
        // With a = 2 and b = 1 the point (1.414, 0.707) yields 45 degrees, though it is seen from
        // the centre at about 27.
        if (usePoint(t)) {
          const Vec3 q = inv.transformPoint(t.point);
          return std::atan2(q.y / b, q.x / a);
        }
        const double radians = angle(t.parameter);
        kernel::checkConicAngle(radians, c.label() + ": trim parameter");
        return radians;
      };
      double s = angleOf(t1);
      double e = angleOf(t2);
      // The arc runs from trim 1 to trim 2, with increasing angle when the senses agree; trims
      // turns apart are first brought within a turn of each other, so that the turns below are
      // never counted one by one.
      if (std::abs(e - s) > 2.0 * kTwoPi)
        e = s + std::fmod(e - s, kTwoPi);
      // Afterwards the sweep is more than zero and at most one turn, in the direction of the
      // sense. From 270 to 90 degrees with agreeing senses, the end becomes 450, a half turn
      // through 0. Equal trims give a full circle, and the 1e-12 keeps rounding from reducing that
      // full turn to nothing.
      if (sense) {
        while (e <= s) e += kTwoPi;
        while (e - s > kTwoPi + 1e-12) e -= kTwoPi;
      } else {
        while (e >= s) e -= kTwoPi;
        while (s - e > kTwoPi + 1e-12) e += kTwoPi;
      }
      if (circle)
        return Curve{{kernel::CircularArc{frame, a, s, e, sense}}};
      return Curve{{kernel::EllipticalArc{frame, a, b, s, e, sense}}};
    }
    if (basis.isA("IfcLine")) {
      const Vec3 origin = point(requireEntity(basis, "Pnt"));
      const Entity vec = requireEntity(basis, "Dir");
      const Vec3 dir =
          kernel::normalized(direction(requireEntity(vec, "Orientation"))) * len(requireReal(vec, "Magnitude"));
      // Parameters count in lengths of the direction vector: with Magnitude 2, parameter 3 lies 6
      // length units from Pnt.
      auto at = [&](const Trim& t) { return usePoint(t) ? t.point : origin + dir * t.parameter; };
      return Curve{{kernel::LineSegment{at(t1), at(t2)}}};
    }
    if (basis.isA("IfcPolyline")) {
      std::vector<Vec3> pts;
      (void)polylinePoints(basis, pts);
      if (!t1.hasParameter || !t2.hasParameter)
        return kernel::polylineCurve(pts);
      // The cut is made on an ascending range and turned round afterwards, so trims 2.5 and 1 give
      // the stretch from 1 to 2.5, run backwards.
      Curve out = kernel::trimPolyline(pts, std::min(t1.parameter, t2.parameter), std::max(t1.parameter, t2.parameter));
      return t1.parameter > t2.parameter ? reversed(out) : out;
    }
    if (basis.isA("IfcCompositeCurve") || basis.isA("IfcTrimmedCurve") || basis.isA("IfcIndexedPolyCurve"))
      return curve(basis);
    throw UnsupportedItem("trimmed curve on " + std::string(basis.typeName()));
  }
  if (c.isA("IfcBSplineCurveWithKnots") || c.isA("IfcBezierCurve"))
    return bsplineAsPolyline(c);
  throw UnsupportedItem("curve of type " + std::string(c.typeName()));
}

// Pairs each segment with the parameter length the file's own counting gives it. Kinds without
// such a rule here return nullopt, and one such part voids the whole composite, since later
// parameters would be shifted. Errors thrown by curve() pass through.
std::optional<std::vector<kernel::ParameterisedSegment>> Interpreter::parameterisedCurve(const Entity& c,
                                                                                         int depth) const {
  using Segments = std::vector<kernel::ParameterisedSegment>;
  // The depth grows with each composite level, so a composite that contains itself ends in nullopt
  // instead of endless recursion.
  if (!c || depth > 16)
    return std::nullopt;
  if (c.isA("IfcPolyline")) {
    std::vector<Vec3> pts;
    (void)polylinePoints(c, pts);
    Segments out;
    // Each edge counts 1 whatever its length: four points span a parameter range of 3.
    for (std::size_t i = 1; i < pts.size(); ++i)
      out.push_back({kernel::LineSegment{pts[i - 1], pts[i]}, 1.0});
    return out;
  }
  if (c.isA("IfcCompositeCurve")) {
    Segments out;
    for (const Entity& seg : entityListAttribute(c, "Segments")) {
      auto part = parameterisedCurve(entityAttribute(seg, "ParentCurve"), depth + 1);
      if (!part)
        return std::nullopt;
      // Order and directions are reversed, but each segment keeps its parameter length.
      if (boolAttribute(seg, "SameSense").value_or(true) == false) {
        std::reverse(part->begin(), part->end());
        for (kernel::ParameterisedSegment& p : *part)
          p.segment = reversed(p.segment);
      }
      out.insert(out.end(), part->begin(), part->end());
    }
    return out;
  }
  const bool conic = c.isA("IfcCircle") || c.isA("IfcEllipse");
  // Stays null for anything but a trimmed curve, so the basis tests below fail and such curves
  // reach the final nullopt.
  const Entity basis = c.isA("IfcTrimmedCurve") ? entityAttribute(c, "BasisCurve") : Entity();
  const bool trimmedConic = basis && (basis.isA("IfcCircle") || basis.isA("IfcEllipse"));
  if (conic || trimmedConic) {
    const Curve arc = curve(c);
    if (arc.segments.size() != 1)
      return std::nullopt;
    double span = 0.0;
    if (const auto* a = std::get_if<kernel::CircularArc>(&arc.segments.front()))
      span = std::abs(a->endAngle - a->startAngle);
    else if (const auto* e = std::get_if<kernel::EllipticalArc>(&arc.segments.front()))
      span = std::abs(e->endAngle - e->startAngle);
    // The angles are in radians, and dividing by one file unit brings them back to the file's
    // counting: a quarter circle spans 90 in a file using degrees.
    return Segments{{arc.segments.front(), span / angle(1.0)}};
  }
  if (basis && basis.isA("IfcLine")) {
    const Curve line = curve(c);
    const Entity vec = requireEntity(basis, "Dir");
    const double unit = len(requireReal(vec, "Magnitude"));
    if (line.segments.size() != 1 || !(unit > 0.0))
      return std::nullopt;
    const Vec3 a = kernel::segmentStart(line.segments.front());
    const Vec3 b = kernel::segmentEnd(line.segments.front());
    return Segments{{line.segments.front(), kernel::length(b - a) / unit}};
  }
  return std::nullopt;
}

} // namespace ifclib::geom::detail
