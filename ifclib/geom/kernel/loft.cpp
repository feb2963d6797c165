/*
 * Builds solids whose cross-section changes from a start profile to an end profile, along a
 * straight line or round an axis. Both entry points check their numbers, pair the boundaries of
 * the two profiles by position and loft through wires made from each pair. The lofts of the voids
 * are then cut from the loft of the outer boundary, the parts are gathered into one shape, and the
 * position is applied last. Boundaries are turned the same way round before pairing, because the
 * lofts join sections in the order their edges run.
 */
#include "ifclib/geom/kernel/loft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepTools.hxx>
#include <BRepTools_ReShape.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <GeomLProp_SLProps.hxx>
#include <GeomLib_IsPlanarSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <gp_Pln.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::kernel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Gives the same piece of curve run from its end to its start. Swapping an arc's angles alone
// would select the rest of the circle, so the sense flips too: 0 to 90 degrees counter-clockwise
// becomes 90 to 0 clockwise.
CurveSegment reversedSegment(const CurveSegment& s) {
  if (const auto* l = std::get_if<LineSegment>(&s))
    return LineSegment{l->end, l->start};
  if (const auto* a = std::get_if<ArcThroughPoints>(&s))
    return ArcThroughPoints{a->end, a->mid, a->start};
  if (const auto* c = std::get_if<CircularArc>(&s)) {
    CircularArc r = *c;
    std::swap(r.startAngle, r.endAngle);
    r.counterClockwise = !c->counterClockwise;
    return r;
  }
  EllipticalArc r = std::get<EllipticalArc>(s);
  std::swap(r.startAngle, r.endAngle);
  r.counterClockwise = !r.counterClockwise;
  return r;
}

// The boundaries of a profile (outer first), each running counter-clockwise, so that the
// sections of a loft run the same way round whatever way their curves were written.
std::vector<Curve> orientedBoundaries(const Profile& profile) {
  std::vector<Curve> curves = profileBoundaries(profile);
  for (Curve& c : curves) {
    const double area = signedAreaXY(sampleCurve(c, 0.0));
    // Negated so that an area that is not a number is refused along with zero; neither tells which
    // way the boundary runs.
    if (!(std::abs(area) > 0.0))
      throw GeometryError("tapered sweep section of zero area");
    if (area < 0.0) {
      Curve r;
      for (auto it = c.segments.rbegin(); it != c.segments.rend(); ++it)
        r.segments.push_back(reversedSegment(*it));
      c = std::move(r);
    }
  }
  return curves;
}

// Returns the start boundaries and fills endOut with the end ones, both indexed by part and then
// by boundary. The count checks make an index pair valid in both, which the callers' loops rely
// on. endOut is appended to, so it has to come in empty.
std::vector<std::vector<Curve>> pairedBoundaries(const std::vector<Profile>& start, const std::vector<Profile>& end,
                                                 std::vector<std::vector<Curve>>& endOut) {
  if (start.empty() || start.size() != end.size())
    throw GeometryError("tapered sweep: start and end profiles have different numbers of parts");
  std::vector<std::vector<Curve>> out;
  for (std::size_t i = 0; i < start.size(); ++i) {
    out.push_back(orientedBoundaries(start[i]));
    endOut.push_back(orientedBoundaries(end[i]));
    if (out.back().size() != endOut.back().size())
      throw GeometryError("tapered sweep: start and end profiles have different numbers of voids");
  }
  return out;
}

int edgeCount(const TopoDS_Wire& wire) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(wire, TopAbs_EDGE, edges);
  return edges.Extent();
}

// The loft's faces are B-spline surfaces even where they are flat (between parallel edges of
// similar sections); planes instead keep the mesher from filling them with interior points.
TopoDS_Shape withPlanarFaces(const TopoDS_Shape& shape) {
  Handle(BRepTools_ReShape) reshape = new BRepTools_ReShape;
  bool changed = false;
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face face = TopoDS::Face(ex.Current());
    TopLoc_Location loc;
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
    if (surface.IsNull() || surface->DynamicType() == STANDARD_TYPE(Geom_Plane))
      continue;
    GeomLib_IsPlanarSurface planar(surface, 1e-7);
    if (!planar.IsPlanar())
      continue;
    gp_Pln plane = planar.Plan();
    // Keep the surface's own normal so that the face's orientation flag still holds.
    double u0, u1, v0, v1;
    surface->Bounds(u0, u1, v0, v1);
    GeomLProp_SLProps props(surface, (u0 + u1) / 2, (v0 + v1) / 2, 1, 1e-9);
    if (!props.IsNormalDefined())
      continue;
    if (props.Normal().Dot(plane.Axis().Direction()) < 0.0)
      plane = gp_Pln(plane.Location(), plane.Axis().Direction().Reversed());
    // The surface came without the face's location, so the plane was fitted and compared in local
    // coordinates and is moved to where the wires are only now.
    plane.Transform(loc.Transformation());
    const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
    const TopoDS_Wire outer = BRepTools::OuterWire(forward);
    BRepBuilderAPI_MakeFace make(plane, outer, false);
    for (TopExp_Explorer w(forward, TopAbs_WIRE); w.More(); w.Next())
      if (!w.Current().IsSame(outer))
        make.Add(TopoDS::Wire(w.Current()));
    if (!make.IsDone())
      continue;
    reshape->Replace(forward, make.Face());
    changed = true;
  }
  return changed ? reshape->Apply(shape) : shape;
}

// A solid through the sections in order, ruled between consecutive ones or smooth through all.
// Sections with equal edge counts are joined edge to edge as given; otherwise OpenCASCADE splits
// edges and picks origins to pair them up.
TopoDS_Shape loftThrough(const std::vector<TopoDS_Wire>& sections, bool ruled = true) {
  BRepOffsetAPI_ThruSections loft(true, ruled, 1e-6);
  bool compatible = true;
  for (const TopoDS_Wire& w : sections) {
    compatible = compatible && edgeCount(w) == edgeCount(sections.front());
    loft.AddWire(w);
  }
  // The check may pair edges otherwise than given, so it runs only when the counts differ:
  // sections of 4 and 4 edges skip it, 4 and 6 do not.
  loft.CheckCompatibility(!compatible);
  loft.Build();
  if (!loft.IsDone())
    throw GeometryError("tapered sweep loft failed");
  TopoDS_Shape s = withPlanarFaces(loft.Shape());
  // Inside out when a point at infinity classifies as inside (cheaper than the signed volume of
  // many B-spline faces).
  BRepClass3d_SolidClassifier classifier(s);
  classifier.PerformInfinitePoint(1e-7);
  if (classifier.State() == TopAbs_IN)
    s.Reverse();
  return s;
}

// One part: the loft of the outer boundaries minus the lofts of the voids.
TopoDS_Shape withVoids(const TopoDS_Shape& outer, const std::vector<TopoDS_Shape>& voids) {
  if (voids.empty())
    return outer;
  const CutResult cut = cutAll(outer, voids);
  // A void left uncut would leave too much material, so one failed cutter fails the sweep instead
  // of returning the partial result.
  if (cut.failedCutters > 0)
    throw GeometryError("tapered sweep: voids could not be cut");
  return cut.shape;
}

// A lone part is returned bare, without a compound around it. The lofts are built in the profile's
// coordinates, so position is applied once, after the parts are together.
TopoDS_Shape combine(const std::vector<TopoDS_Shape>& parts, const Matrix4& position) {
  TopoDS_Shape s;
  if (parts.size() == 1) {
    s = parts.front();
  } else {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TopoDS_Shape& p : parts)
      builder.Add(compound, p);
    s = compound;
  }
  return position.isIdentity(0.0) ? s : transformShape(s, position);
}

// Points on `a` and `b` that correspond: segment by segment when both have as many segments
// (each pair sampled with the finer of the two counts), otherwise at the same fractions of the
// boundary length, taking in the corners of both.
void matchedPoints(const Curve& a, const Curve& b, double maxDeviation, double maxAngle, std::vector<Vec3>& pa,
                   std::vector<Vec3>& pb) {
  pa.clear();
  pb.clear();
  if (a.segments.size() == b.segments.size()) {
    for (std::size_t s = 0; s < a.segments.size(); ++s) {
      const std::size_t na = sampleCurve(Curve{{a.segments[s]}}, maxDeviation, maxAngle).size();
      const std::size_t nb = sampleCurve(Curve{{b.segments[s]}}, maxDeviation, maxAngle).size();
      // Intervals are one fewer than samples: 5 and 9 samples give n = 8 and t from 0 to 7/8. The
      // end at t = 1 is left out because the next segment starts there and the point would be
      // repeated.
      const std::size_t n = std::max<std::size_t>(1, std::max(na, nb) - 1);
      for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) / static_cast<double>(n);
        pa.push_back(segmentPointAt(a.segments[s], t));
        pb.push_back(segmentPointAt(b.segments[s], t));
      }
    }
    return;
  }
  auto polygon = [&](const Curve& c) {
    std::vector<Vec3> p = sampleCurve(c, maxDeviation, maxAngle);
    if (p.size() > 1 && length(p.back() - p.front()) < 1e-12)
      p.pop_back();
    if (p.size() < 3)
      throw GeometryError("tapered sweep section is degenerate");
    return p;
  };
  // Turns corners into running shares of the perimeter, one entry more than there are corners. A 4
  // by 2 rectangle has edges 4, 2, 4, 2 and gives 0, 1/3, 1/2, 5/6, 1.
  auto fractions = [](const std::vector<Vec3>& p) {
    std::vector<double> f{0.0};
    double total = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      total += length(p[(i + 1) % p.size()] - p[i]);
      f.push_back(total);
    }
    for (double& x : f)
      x /= total;
    return f;  // f[i] for vertex i; f[size] = 1 closes the loop
  };
  auto at = [](const std::vector<Vec3>& p, const std::vector<double>& f, double x) {
    // Finds the edge holding x. In that rectangle x = 0.4 is first exceeded by entry 2, so i
    // becomes 1 and t = (0.4 - 1/3) / (1/6) = 0.4, a point 0.8 along the second edge. The clamp
    // keeps i on an existing edge.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(f.begin(), f.end(), x) - f.begin());
    i = std::clamp<std::size_t>(i, 1, p.size()) - 1;
    const double span = f[i + 1] - f[i];
    const double t = span > 0.0 ? (x - f[i]) / span : 0.0;
    return p[i] + (p[(i + 1) % p.size()] - p[i]) * t;
  };
  const std::vector<Vec3> qa = polygon(a), qb = polygon(b);
  const std::vector<double> fa = fractions(qa), fb = fractions(qb);
  std::vector<double> all(fa.begin(), fa.end() - 1);
  all.insert(all.end(), fb.begin(), fb.end() - 1);
  std::sort(all.begin(), all.end());
  // Corners at the same share of both loops are kept once. A square (0, 1/4, 1/2, 3/4) and an
  // equilateral triangle (0, 1/3, 2/3) have 0 in common and give six points on either curve.
  all.erase(std::unique(all.begin(), all.end(), [](double x, double y) { return y - x < 1e-9; }), all.end());
  for (double x : all) {
    pa.push_back(at(qa, fa, x));
    pb.push_back(at(qb, fb, x));
  }
}

TopoDS_Wire polygonWire(const std::vector<Vec3>& pts) {
  WireOptions options;
  options.close = true;
  return makeWire(polylineCurve(pts, true), options);
}

template <typename Fn>
TopoDS_Shape guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("tapered sweep failed: ") + e.GetMessageString());
  }
}

} // namespace

// Lofts from the start section in the profile plane to the end section moved by the unit direction
// times depth. Depth is thus measured along the direction: (0, 3, 4) with depth 10 shifts the end
// by (0, 6, 8), which puts it 8 above the plane.
TopoDS_Shape extrudeTapered(const std::vector<Profile>& start, const std::vector<Profile>& end, const Vec3& direction,
                            double depth, const Matrix4& position) {
  if (!(depth > 0.0) || !std::isfinite(depth))
    throw GeometryError("extrusion depth must be positive");
  const Vec3 d = normalized(direction);
  if (std::abs(d.z) < 1e-9)
    throw GeometryError("extrusion direction lies in the profile plane");
  std::vector<std::vector<Curve>> endCurves;
  const std::vector<std::vector<Curve>> startCurves = pairedBoundaries(start, end, endCurves);
  return guarded([&] {
    gp_Trsf shift;
    const Vec3 v = d * depth;
    shift.SetTranslation(gp_Vec(v.x, v.y, v.z));
    const TopLoc_Location atEnd(shift);
    WireOptions options;
    options.close = true;
    std::vector<TopoDS_Shape> parts;
    for (std::size_t i = 0; i < startCurves.size(); ++i) {
      std::vector<TopoDS_Shape> lofts;
      for (std::size_t k = 0; k < startCurves[i].size(); ++k) {
        const TopoDS_Wire w0 = makeWire(startCurves[i][k], options);
        const TopoDS_Wire w1 = TopoDS::Wire(makeWire(endCurves[i][k], options).Moved(atEnd));
        lofts.push_back(loftThrough({w0, w1}));
      }
      parts.push_back(withVoids(lofts.front(), std::vector<TopoDS_Shape>(lofts.begin() + 1, lofts.end())));
    }
    return combine(parts, position);
  });
}

// Approximates the turning, changing section by a row of polygons and a smooth loft through them.
// The angle is in radians; its sign gives the sense of the turn and its size is cut to one full
// turn.
TopoDS_Shape revolveTapered(const std::vector<Profile>& start, const std::vector<Profile>& end,
                            const Vec3& axisOrigin, const Vec3& axisDirection, double angle, const Matrix4& position,
                            double maxStep, double maxDeviation) {
  if (!std::isfinite(angle) || std::abs(angle) < 1e-12)
    throw GeometryError("revolution angle must be non-zero");
  if (!(length(axisDirection) > 0.0))
    throw GeometryError("revolution axis has no direction");
  const Vec3 axis = normalized(axisDirection);
  const double a = std::copysign(std::min(std::abs(angle), kTwoPi), angle);
  // A quarter turn with maxStep 0.3 gives ceil(5.24) = 6 steps and so 7 sections. The floor of
  // 1e-3 keeps a zero or negative maxStep out of the division and holds a full turn to 6284 steps.
  const int steps = std::max(3, static_cast<int>(std::ceil(std::abs(a) / std::max(maxStep, 1e-3))));
  std::vector<std::vector<Curve>> endCurves;
  const std::vector<std::vector<Curve>> startCurves = pairedBoundaries(start, end, endCurves);
  return guarded([&] {
    std::vector<TopoDS_Shape> parts;
    std::vector<Vec3> p0, p1, section;
    for (std::size_t i = 0; i < startCurves.size(); ++i) {
      std::vector<TopoDS_Shape> lofts;
      for (std::size_t k = 0; k < startCurves[i].size(); ++k) {
        // Matched once per boundary, before the loop over the steps, so that its sections have
        // equal numbers of points and point j corresponds from one to the next.
        matchedPoints(startCurves[i][k], endCurves[i][k], maxDeviation, 0.2, p0, p1);
        std::vector<TopoDS_Wire> wires;
        for (int s = 0; s <= steps; ++s) {
          const double t = static_cast<double>(s) / steps;
          // Read from the right: the axis is brought to the origin, the turn is made there, and
          // the axis is moved back.
          const Matrix4 turn = Matrix4::translation(axisOrigin) * Matrix4::rotation(axis, a * t) *
                               Matrix4::translation(axisOrigin * -1.0);
          section.clear();
          // The profiles are blended in their own plane before the turn: halfway through a quarter
          // turn a point is the mean of p0 and p1, turned by 45 degrees. Blending points already
          // turned would cut across the arc.
          for (std::size_t j = 0; j < p0.size(); ++j)
            section.push_back(turn.transformPoint(p0[j] + (p1[j] - p0[j]) * t));
          wires.push_back(polygonWire(section));
        }
        lofts.push_back(loftThrough(wires, false));
      }
      parts.push_back(withVoids(lofts.front(), std::vector<TopoDS_Shape>(lofts.begin() + 1, lofts.end())));
    }
    return combine(parts, position);
  });
}

} // namespace ifclib::geom::kernel
