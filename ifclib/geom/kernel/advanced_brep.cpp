#include "ifclib/geom/kernel/advanced_brep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomConvert.hxx>
#include <GeomConvert_CompCurveToBSplineCurve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfLinearExtrusion.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Precision.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeFix_Shell.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>

#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/parameter_bounds.h"

namespace ifclib::geom::kernel {

namespace {

gp_Ax3 frameAx3(const Matrix4& m) {
  return gp_Ax3(gp_Pnt(m[12], m[13], m[14]), gp_Dir(m[8], m[9], m[10]), gp_Dir(m[0], m[1], m[2]));
}

void fillKnots(const std::vector<double>& knots, const std::vector<int>& multiplicities, TColStd_Array1OfReal& k,
               TColStd_Array1OfInteger& m) {
  k.Resize(1, static_cast<int>(knots.size()), false);
  m.Resize(1, static_cast<int>(multiplicities.size()), false);
  for (std::size_t i = 0; i < knots.size(); ++i) {
    k.SetValue(static_cast<int>(i + 1), knots[i]);
    m.SetValue(static_cast<int>(i + 1), multiplicities[i]);
  }
}

Handle(Geom_BSplineCurve) bsplineCurve(const BSplineCurveData& c) {
  checkKnotVector(c.knots, pointsExtent(c.poles), "B-spline curve knots");
  TColgp_Array1OfPnt poles(1, static_cast<int>(c.poles.size()));
  for (std::size_t i = 0; i < c.poles.size(); ++i)
    poles.SetValue(static_cast<int>(i + 1), toPnt(c.poles[i]));
  TColStd_Array1OfReal knots(1, 1);
  TColStd_Array1OfInteger mults(1, 1);
  fillKnots(c.knots, c.multiplicities, knots, mults);
  if (!c.weights.empty()) {
    checkWeights(c.weights, "B-spline curve weights");
    TColStd_Array1OfReal weights(1, static_cast<int>(c.weights.size()));
    for (std::size_t i = 0; i < c.weights.size(); ++i)
      weights.SetValue(static_cast<int>(i + 1), c.weights[i]);
    return new Geom_BSplineCurve(poles, weights, knots, mults, c.degree);
  }
  return new Geom_BSplineCurve(poles, knots, mults, c.degree);
}

// The parameter on `curve` nearest to `p` and its distance: the orthogonal projections and, on a
// bounded curve, its two ends (a vertex just beyond an end projects nowhere).
[[nodiscard]] double nearestParameter(const Handle(Geom_Curve)& curve, const gp_Pnt& p, double& distance) {
  double best = 0.0;
  distance = std::numeric_limits<double>::infinity();
  GeomAPI_ProjectPointOnCurve projection(p, curve);
  for (int i = 1; i <= projection.NbPoints(); ++i)
    if (const double d = projection.Distance(i); d < distance) {
      distance = d;
      best = projection.Parameter(i);
    }
  for (const double u : {curve->FirstParameter(), curve->LastParameter()})
    if (!Precision::IsInfinite(u))
      if (const double d = p.Distance(curve->Value(u)); d < distance) {
        distance = d;
        best = u;
      }
  return best;
}

std::string metres(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g m", v);
  return buf;
}

// OpenCASCADE wants an ellipse's major axis along X: with semiAxis2 the longer, the frame turns
// by a quarter about Z, and the parameter with it.
[[nodiscard]] bool turnedEllipse(const EllipseCurve& e) { return !(e.semiAxis1 >= e.semiAxis2); }

Handle(Geom_Curve) geomCurve(const ExactCurve& curve, double tolerance);

struct CurveBuilder {
  double tolerance;

  Handle(Geom_Curve) operator()(const LineCurve& c) const {
    return new Geom_Line(toPnt(c.origin), toDir(c.direction));
  }
  Handle(Geom_Curve) operator()(const CircleCurve& c) const {
    return new Geom_Circle(gp_Circ(frameAx3(c.frame).Ax2(), c.radius));
  }
  Handle(Geom_Curve) operator()(const EllipseCurve& c) const {
    gp_Ax2 frame = frameAx3(c.frame).Ax2();
    if (!turnedEllipse(c))
      return new Geom_Ellipse(gp_Elips(frame, c.semiAxis1, c.semiAxis2));
    frame.SetXDirection(frame.YDirection());
    return new Geom_Ellipse(gp_Elips(frame, c.semiAxis2, c.semiAxis1));
  }
  Handle(Geom_Curve) operator()(const BSplineCurveData& c) const { return bsplineCurve(c); }
  Handle(Geom_Curve) operator()(const TrimmedCurve& c) const {
    const Handle(Geom_Curve) basis = geomCurve(*c.basis, tolerance);
    const EllipseCurve* ellipse = std::get_if<EllipseCurve>(&c.basis->shape);
    const bool conic = ellipse || std::holds_alternative<CircleCurve>(c.basis->shape);
    auto parameter = [&](const CurveTrim& trim) {
      if (trim.atPoint) {
        double d = 0.0;
        return nearestParameter(basis, toPnt(trim.point), d);
      }
      if (conic)
        checkConicAngle(trim.parameter, "trim parameter");
      return ellipse && turnedEllipse(*ellipse) ? trim.parameter - std::numbers::pi / 2 : trim.parameter;
    };
    const double u1 = parameter(c.start), u2 = parameter(c.end);
    if (c.senseAgreement)
      return new Geom_TrimmedCurve(basis, u1, u2);
    Handle(Geom_TrimmedCurve) t = new Geom_TrimmedCurve(basis, u2, u1);
    t->Reverse();
    return t;
  }
  Handle(Geom_Curve) operator()(const CompositeCurve& c) const {
    GeomConvert_CompCurveToBSplineCurve joined;
    for (const CompositeCurve::Segment& segment : c.segments) {
      Handle(Geom_Curve) part = geomCurve(*segment.curve, tolerance);
      if (Precision::IsInfinite(part->FirstParameter()) || Precision::IsInfinite(part->LastParameter()))
        throw GeometryError(c.name + ": unbounded composite curve segment");
      Handle(Geom_BSplineCurve) bs = GeomConvert::CurveToBSplineCurve(part);
      if (!segment.sameSense)
        bs->Reverse();
      if (!joined.Add(bs, tolerance, true))
        throw GeometryError(c.name + ": composite curve segments do not join");
    }
    if (c.segments.empty())
      throw GeometryError(c.name + ": composite curve without segments");
    return joined.BSplineCurve();
  }
};

Handle(Geom_Curve) geomCurve(const ExactCurve& curve, double tolerance) {
  return std::visit(CurveBuilder{tolerance}, curve.shape);
}

struct SurfaceBuilder {
  double tolerance;

  Handle(Geom_Surface) operator()(const PlaneSurface& s) const { return new Geom_Plane(frameAx3(s.frame)); }
  Handle(Geom_Surface) operator()(const CylindricalSurface& s) const {
    return new Geom_CylindricalSurface(frameAx3(s.frame), s.radius);
  }
  Handle(Geom_Surface) operator()(const SphericalSurface& s) const {
    return new Geom_SphericalSurface(frameAx3(s.frame), s.radius);
  }
  Handle(Geom_Surface) operator()(const ToroidalSurface& s) const {
    return new Geom_ToroidalSurface(frameAx3(s.frame), s.majorRadius, s.minorRadius);
  }
  Handle(Geom_Surface) operator()(const RevolutionSurface& s) const {
    const Matrix4& axis = s.axis;
    return new Geom_SurfaceOfRevolution(swept(s.profile, s.position),
                                        gp_Ax1(gp_Pnt(axis[12], axis[13], axis[14]), gp_Dir(axis[8], axis[9], axis[10])));
  }
  Handle(Geom_Surface) operator()(const ExtrusionSurface& s) const {
    return new Geom_SurfaceOfLinearExtrusion(swept(s.profile, s.position), toDir(s.direction));
  }
  Handle(Geom_Surface) operator()(const BSplineSurfaceData& s) const {
    std::vector<Vec3> all;
    for (const std::vector<Vec3>& row : s.poles)
      all.insert(all.end(), row.begin(), row.end());
    const double size = pointsExtent(all);
    checkKnotVector(s.uKnots, size, "B-spline surface U knots");
    checkKnotVector(s.vKnots, size, "B-spline surface V knots");
    const int rows = static_cast<int>(s.poles.size()), columns = static_cast<int>(s.poles.front().size());
    TColgp_Array2OfPnt poles(1, rows, 1, columns);
    for (std::size_t i = 0; i < s.poles.size(); ++i)
      for (std::size_t j = 0; j < s.poles[i].size() && j < s.poles.front().size(); ++j)
        poles.SetValue(static_cast<int>(i + 1), static_cast<int>(j + 1), toPnt(s.poles[i][j]));
    TColStd_Array1OfReal uk(1, 1), vk(1, 1);
    TColStd_Array1OfInteger um(1, 1), vm(1, 1);
    fillKnots(s.uKnots, s.uMultiplicities, uk, um);
    fillKnots(s.vKnots, s.vMultiplicities, vk, vm);
    if (!s.weights.empty()) {
      std::vector<double> flat;
      for (const std::vector<double>& row : s.weights)
        flat.insert(flat.end(), row.begin(), row.end());
      checkWeights(flat, "B-spline surface weights");
      TColStd_Array2OfReal weights(1, rows, 1, columns);
      for (std::size_t i = 0; i < s.weights.size(); ++i)
        for (std::size_t j = 0; j < s.weights[i].size(); ++j)
          weights.SetValue(static_cast<int>(i + 1), static_cast<int>(j + 1), s.weights[i][j]);
      return new Geom_BSplineSurface(poles, weights, uk, vk, um, vm, s.uDegree, s.vDegree);
    }
    return new Geom_BSplineSurface(poles, uk, vk, um, vm, s.uDegree, s.vDegree);
  }

  // The profile of a swept surface, from the frame of `position` into the surface's.
  Handle(Geom_Curve) swept(const ExactCurve& profile, const Matrix4& position) const {
    const gp_Trsf toWorld = toTrsf(position);
    return Handle(Geom_Curve)::DownCast(geomCurve(profile, tolerance)->Transformed(toWorld));
  }
};

// How far points lie from a swept surface, measured against its profile sampled within a fraction
// of the tolerance: a surface of linear extrusion seen along its direction is its profile, a
// surface of revolution cut by a plane through its axis is its profile turned into that plane.
// Nothing when the profile is unbounded (a line), which cannot be sampled.
class SweptSurfaceDistance {
public:
  SweptSurfaceDistance(const Handle(Geom_Curve)& profile, double deflection, bool revolution, const gp_Ax1& axis,
                       const gp_Dir& direction)
      : revolution_(revolution), axis_(axis), direction_(direction) {
    if (Precision::IsInfinite(profile->FirstParameter()) || Precision::IsInfinite(profile->LastParameter()))
      return;
    GeomAdaptor_Curve adaptor(profile);
    GCPnts_QuasiUniformDeflection points(adaptor, deflection);
    if (!points.IsDone() || points.NbPoints() < 2)
      return;
    for (int i = 1; i <= points.NbPoints(); ++i)
      samples_.push_back(flat(points.Value(i)));
  }

  [[nodiscard]] bool usable() const { return !samples_.empty(); }

  [[nodiscard]] double distance(const gp_Pnt& p) const {
    const gp_XYZ q = flat(p);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < samples_.size(); ++i) {
      const gp_XYZ a = samples_[i], ab = samples_[i + 1] - a;
      const double l2 = ab.SquareModulus();
      const double t = l2 > 0.0 ? std::clamp((q - a).Dot(ab) / l2, 0.0, 1.0) : 0.0;
      best = std::min(best, (q - (a + ab * t)).Modulus());
    }
    return best;
  }

private:
  // A point of space where the surface is its profile: along the extrusion's direction onto the
  // plane across it, or about the axis into (distance from the axis, height along it, 0).
  [[nodiscard]] gp_XYZ flat(const gp_Pnt& p) const {
    const gp_XYZ v = p.XYZ() - axis_.Location().XYZ();
    if (!revolution_)
      return v - direction_.XYZ() * v.Dot(direction_.XYZ());
    const double z = v.Dot(axis_.Direction().XYZ());
    const double r = (v - axis_.Direction().XYZ() * z).Modulus();
    return gp_XYZ(r, z, 0.0);
  }

  bool revolution_;
  gp_Ax1 axis_;
  gp_Dir direction_;
  std::vector<gp_XYZ> samples_;
};

} // namespace

BSplineCurveData polylineBSpline(const std::vector<Vec3>& points) {
  BSplineCurveData out;
  out.poles = points;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    out.knots.push_back(static_cast<double>(i));
    out.multiplicities.push_back(i == 0 || i + 1 == n ? 2 : 1);
  }
  out.degree = 1;
  return out;
}

std::vector<Vec3> sampleBSpline(const BSplineCurveData& data, double deflection) {
  const Handle(Geom_BSplineCurve) curve = bsplineCurve(data);
  GeomAdaptor_Curve adaptor(curve);
  GCPnts_QuasiUniformDeflection points(adaptor, deflection);
  if (!points.IsDone() || points.NbPoints() < 2)
    return {};
  std::vector<Vec3> out;
  for (int i = 1; i <= points.NbPoints(); ++i)
    out.push_back(fromPnt(points.Value(i)));
  return out;
}

namespace {

// The diagonal of the box of a face's bounds: their polygons' corners and their edges' vertices.
[[nodiscard]] double boundsExtent(const BrepTopology& topology, const BrepFace& face) {
  std::vector<Vec3> points;
  for (const BrepBound& bound : face.bounds) {
    points.insert(points.end(), bound.polygon.begin(), bound.polygon.end());
    for (const BrepBound::OrientedEdge& oriented : bound.edges) {
      const BrepEdge& edge = topology.edges[oriented.edge];
      points.push_back(topology.vertices[edge.start].point);
      points.push_back(topology.vertices[edge.end].point);
    }
  }
  return pointsExtent(points);
}

// A cylinder, sphere or torus as wide as a planet around a face a few centimetres across (one
// number of the file gone wrong) sends the mesher's search structures, sized to the face's
// parameter range, past any memory. Its radii are held within kMaxParameterScale of the size of
// the face's bounds, as a B-spline's knots are within that of its poles.
void checkRadii(const ExactSurface& surface, double extent) {
  if (!(extent > 0.0))
    return;
  auto check = [extent](double radius, const char* what) {
    if (!(radius <= kMaxParameterScale * extent))
      throw GeometryError(std::string(what) + " " + metres(radius) + " is beyond 1e9 times the " + metres(extent) +
                          " across its face's bounds");
  };
  if (const auto* c = std::get_if<CylindricalSurface>(&surface))
    check(c->radius, "cylinder radius");
  else if (const auto* sphere = std::get_if<SphericalSurface>(&surface))
    check(sphere->radius, "sphere radius");
  else if (const auto* torus = std::get_if<ToroidalSurface>(&surface)) {
    check(torus->majorRadius, "torus major radius");
    check(torus->minorRadius, "torus minor radius");
  }
}

// How far a face's edges may stray from its swept surface: this many times the tolerance, or this
// fraction of the size of its bounds.
constexpr double kOffSurfaceFactor = 10.0;
constexpr double kOffSurfaceFraction = 1e-3;

} // namespace

struct AdvancedBrepBuilder::State {
  double tol = 0.0;
  BRep_Builder builder;
  std::vector<TopoDS_Vertex> vertices;  // per topology vertex; null until built
  // Per topology edge, oriented from its start to its end; null for an edge shorter than the
  // tolerance on an open curve, which its loop leaves out. An edge that could not be built keeps
  // its reason instead, for every face that names it.
  std::vector<std::optional<TopoDS_Edge>> edges;
  std::vector<std::optional<std::string>> edgeFailures;

  const TopoDS_Vertex& vertexOf(const BrepTopology& topology, std::size_t index) {
    if (vertices.size() < topology.vertices.size())
      vertices.resize(topology.vertices.size());
    TopoDS_Vertex& v = vertices[index];
    if (v.IsNull())
      builder.MakeVertex(v, toPnt(topology.vertices[index].point), Precision::Confusion());
    return v;
  }

  // Widens the vertex's tolerance to reach its curve `distance` away.
  void reach(const TopoDS_Vertex& v, double distance) {
    if (distance > BRep_Tool::Tolerance(v))
      builder.UpdateVertex(v, distance * 1.01 + Precision::Confusion());
  }

  // The edge, built on first use; throws, on every use, why it could not be built.
  TopoDS_Edge edgeOf(const BrepTopology& topology, std::size_t index) {
    if (edges.size() < topology.edges.size()) {
      edges.resize(topology.edges.size());
      edgeFailures.resize(topology.edges.size());
    }
    if (edges[index])
      return *edges[index];
    if (edgeFailures[index])
      throw GeometryError(*edgeFailures[index]);
    try {
      return *(edges[index] = buildEdge(topology, index));
    } catch (...) {
      edgeFailures[index] = currentFailureReason();
      throw;
    }
  }

  TopoDS_Edge buildEdge(const BrepTopology& topology, std::size_t index) {
    const BrepEdge& edge = topology.edges[index];
    const TopoDS_Vertex v1 = vertexOf(topology, edge.start), v2 = vertexOf(topology, edge.end);
    // Measured from the file's points: what the edges built so far did to the shared vertices
    // (their tolerances) must not decide whether this one is built.
    const gp_Pnt p1 = toPnt(topology.vertices[edge.start].point), p2 = toPnt(topology.vertices[edge.end].point);
    Handle(Geom_Curve) curve = geomCurve(edge.curve, tol);
    const bool sameSense = edge.sameSense;
    double d1 = 0.0, d2 = 0.0;
    double u1 = nearestParameter(curve, p1, d1);
    double u2 = nearestParameter(curve, p2, d2);
    for (const auto& [d, v] : {std::pair{d1, edge.start}, std::pair{d2, edge.end}})
      if (d > tol)
        throw GeometryError(topology.vertices[v].name + " lies " + metres(d) + " off the curve of " + edge.name +
                            " (tolerance " + metres(tol) + ")");
    const double first = curve->FirstParameter(), last = curve->LastParameter();
    const bool closedCurve = curve->IsPeriodic() || curve->IsClosed() ||
                             (!Precision::IsInfinite(first) && !Precision::IsInfinite(last) &&
                              curve->Value(first).Distance(curve->Value(last)) <= tol);
    const double uTol = 1e-9 * std::max(1.0, std::abs(last - first));
    if (edge.start == edge.end || p1.Distance(p2) <= tol) {
      if (!closedCurve)
        return TopoDS_Edge();
      // The whole closed curve, starting and ending at the vertex. A closed B-spline (a closed
      // polyline, a composite curve) whose ends lie elsewhere on it is made periodic, so that it
      // can start at the vertex.
      if (!curve->IsPeriodic() && p1.Distance(curve->Value(first)) > tol)
        if (const Handle(Geom_BSplineCurve) bs = Handle(Geom_BSplineCurve)::DownCast(curve); !bs.IsNull()) {
          Handle(Geom_BSplineCurve) periodic = Handle(Geom_BSplineCurve)::DownCast(bs->Copy());
          periodic->SetPeriodic();
          curve = periodic;
          u1 = nearestParameter(curve, p1, d1);
        }
      if (curve->IsPeriodic()) {
        u2 = u1 + curve->Period();
      } else {
        u1 = first;
        u2 = last;
        if (const double d = p1.Distance(curve->Value(first)); d > tol)
          throw GeometryError(topology.vertices[edge.start].name + " lies " + metres(d) + " from the ends of " +
                              edge.name + ", a closed curve (tolerance " + metres(tol) + ")");
      }
      if (!sameSense)
        std::swap(u1, u2);
    } else if (curve->IsPeriodic()) {
      const double period = curve->Period();
      if (sameSense) {
        while (u2 <= u1 + uTol) u2 += period;
        while (u2 - u1 > period) u2 -= period;
      } else {
        while (u1 <= u2 + uTol) u1 += period;
        while (u1 - u2 > period) u1 -= period;
      }
    } else if (closedCurve && (sameSense ? u2 < u1 : u1 < u2)) {
      // On a closed, non-periodic curve a vertex at the seam may have projected on either end.
      auto atFirst = [&](double u) { return std::abs(u - first) <= uTol; };
      auto atLast = [&](double u) { return std::abs(u - last) <= uTol; };
      if (sameSense) {
        if (atFirst(u2)) u2 = last;
        else if (atLast(u1)) u1 = first;
      } else {
        if (atFirst(u1)) u1 = last;
        else if (atLast(u2)) u2 = first;
      }
    }
    reach(v1, p1.Distance(curve->Value(u1)));
    reach(v2, p2.Distance(curve->Value(u2)));
    const bool forward = u1 <= u2;
    BRepBuilderAPI_MakeEdge make(curve, forward ? v1 : v2, forward ? v2 : v1, std::min(u1, u2), std::max(u1, u2));
    if (!make.IsDone())
      throw GeometryError(edge.name + ": edge not built (error " + std::to_string(make.Error()) + ")");
    return forward ? make.Edge() : TopoDS::Edge(make.Edge().Reversed());
  }

  // Builds every edge the shell's faces name, each face's in order as far as the face was read,
  // before any face is built: the vertices the edges share then have their final tolerances
  // whatever the order of the faces. An edge that fails fails the faces that name it.
  void buildEdges(const BrepTopology& topology, const BrepShell& shell) {
    for (const BrepFace& face : shell.faces) {
      if (!face.surface)
        continue;
      for (const BrepBound& bound : face.bounds)
        if (bound.kind == BrepBound::Kind::Edges)
          for (const BrepBound::OrientedEdge& oriented : bound.edges) {
            try {
              (void)edgeOf(topology, oriented.edge);
            } catch (const std::bad_alloc&) {
              throw;
            } catch (...) {
              // Kept with the edge; the faces that name it fail with it.
            }
          }
    }
  }

  // Points along a face's bounds: its polygons' corners and points along its edges, ends
  // included. Throws, as building the face would, for an edge that cannot be built.
  std::vector<gp_Pnt> boundsPoints(const BrepTopology& topology, const BrepFace& face) {
    std::vector<gp_Pnt> points;
    for (const BrepBound& bound : face.bounds) {
      for (const Vec3& p : bound.polygon)
        points.push_back(toPnt(p));
      for (const BrepBound::OrientedEdge& oriented : bound.edges) {
        const TopoDS_Edge e = edgeOf(topology, oriented.edge);
        if (e.IsNull())
          continue;
        double first = 0.0, last = 0.0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(e, first, last);
        if (curve.IsNull())
          continue;
        constexpr int kSteps = 8;
        for (int k = 0; k <= kSteps; ++k)
          points.push_back(curve->Value(first + (last - first) * k / kSteps));
      }
    }
    return points;
  }

  // How far the farthest of `points` lies from a swept surface; nothing for another surface or
  // one that cannot be judged so.
  [[nodiscard]] std::optional<double> offSweptSurface(const ExactSurface& surface,
                                                      const std::vector<gp_Pnt>& points) const {
    std::optional<SweptSurfaceDistance> distance;
    if (const auto* r = std::get_if<RevolutionSurface>(&surface)) {
      const Matrix4& a = r->axis;
      distance.emplace(SurfaceBuilder{tol}.swept(r->profile, r->position), tol / 4, true,
                       gp_Ax1(gp_Pnt(a[12], a[13], a[14]), gp_Dir(a[8], a[9], a[10])), gp::DZ());
    } else if (const auto* e = std::get_if<ExtrusionSurface>(&surface)) {
      distance.emplace(SurfaceBuilder{tol}.swept(e->profile, e->position), tol / 4, false,
                       gp_Ax1(gp::Origin(), gp::DZ()), toDir(e->direction));
    }
    if (!distance || !distance->usable() || points.empty())
      return std::nullopt;
    double off = 0.0;
    for (const gp_Pnt& p : points)
      off = std::max(off, distance->distance(p));
    return off;
  }

  // Some writers give a swept surface's profile (or its axis of revolution) in the object's
  // coordinates and set the surface's Position as well, which then places the surface a second
  // time, away from its face's edges. The readings with that placement left out, each with what
  // it leaves out.
  [[nodiscard]] static std::vector<std::pair<ExactSurface, std::string>> unplacedReadings(const ExactSurface& surface) {
    std::vector<std::pair<ExactSurface, std::string>> out;
    if (const auto* r = std::get_if<RevolutionSurface>(&surface)) {
      if (r->position.isIdentity())
        return out;
      const Matrix4 givenAxis = inverse(r->position) * r->axis;
      out.push_back({RevolutionSurface{r->profile, r->position, givenAxis}, "its axis"});
      out.push_back({RevolutionSurface{r->profile, Matrix4::identity(), givenAxis}, "its profile and axis"});
    } else if (const auto* e = std::get_if<ExtrusionSurface>(&surface)) {
      if (e->position.isIdentity())
        return out;
      out.push_back({ExtrusionSurface{e->profile, Matrix4::identity(), inverse(e->position).transformVector(e->direction)},
                     "its profile and direction"});
    }
    return out;
  }

  // The surface a face is built on: its own where its edges lie on it (or where that cannot be
  // told), else a reading of it with its Position left out that they lie on, else none: the face
  // of one loop in a plane is then built on its edges alone, and any other is left out with
  // `offSurface` as its reason. `note` says what was done otherwise than as given.
  struct SurfaceReading {
    const ExactSurface* surface = nullptr;
    std::optional<ExactSurface> unplaced;
    bool fromEdges = false;
    std::optional<std::string> offSurface;
    std::string note;
  };

  SurfaceReading surfaceReading(const BrepTopology& topology, const BrepFace& face) {
    SurfaceReading out;
    out.surface = &*face.surface;
    if (face.unread)
      return out;
    std::vector<gp_Pnt> points;
    try {
      points = boundsPoints(topology, face);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return out;  // the face fails on that edge as it is built
    }
    // Edges refitted by their writer stray from the surface by more than the vertices do from the
    // edges: a face is off its surface only beyond ten times that tolerance or a thousandth of its
    // size, far less than a second placement moves it.
    const double slack = std::max(kOffSurfaceFactor * tol, kOffSurfaceFraction * boundsExtent(topology, face));
    const std::optional<double> off = offSweptSurface(*face.surface, points);
    if (!off || *off <= slack)
      return out;
    for (auto& [reading, what] : unplacedReadings(*face.surface))
      if (const std::optional<double> o = offSweptSurface(reading, points); o && *o <= slack) {
        out.unplaced = std::move(reading);
        out.surface = &*out.unplaced;
        out.note = "built on its surface with the surface's Position left out of " + what + ": its edges lie " +
                   metres(*off) + " off the surface as placed";
        return out;
      }
    out.offSurface = "its edges lie " + metres(*off) + " off its surface, placed or with its Position left out";
    out.fromEdges = face.bounds.size() == 1 && face.bounds.front().kind != BrepBound::Kind::Vertex;
    out.note = "built from its edges alone: they lie " + metres(*off) +
               " off its surface, placed or with its Position left out";
    return out;
  }

  // A face of one loop on its edges alone, in their plane, the loop counter-clockwise about its
  // normal; null where they lie in no plane. (A surface filled in between curved edges strays far
  // from the faces around it, and is not tried.)
  [[nodiscard]] TopoDS_Shape edgesAloneFace(const TopoDS_Wire& wire) const {
    // The loop's own turn says which way the face points, whatever the surface found.
    gp_XYZ newell(0, 0, 0);
    std::vector<gp_Pnt> points;
    // Edge by edge as they join, each the way the loop runs it, also in a wire turned as a whole.
    for (BRepTools_WireExplorer it(wire); it.More(); it.Next()) {
      const TopoDS_Edge& e = it.Current();
      double first = 0.0, last = 0.0;
      const Handle(Geom_Curve) curve = BRep_Tool::Curve(e, first, last);
      if (curve.IsNull())
        continue;
      const bool forward = e.Orientation() != TopAbs_REVERSED;
      constexpr int kSteps = 16;
      for (int k = 0; k < kSteps; ++k) {
        const double t = forward ? first + (last - first) * k / kSteps : last - (last - first) * k / kSteps;
        points.push_back(curve->Value(t));
      }
    }
    for (std::size_t i = 0; i < points.size(); ++i)
      newell += points[i].XYZ() ^ points[(i + 1) % points.size()].XYZ();
    if (!(newell.Modulus() > 0.0))
      return {};
    TopoDS_Face face;
    BRepBuilderAPI_MakeFace found(wire, /*OnlyPlane=*/true);
    if (found.IsDone()) {
      if (const Handle(Geom_Plane) plane = Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(found.Face()));
          !plane.IsNull()) {
        gp_Pln pln = plane->Pln();
        if (newell.Dot(pln.Axis().Direction().XYZ()) < 0.0)
          pln.SetAxis(pln.Axis().Reversed());
        BRepBuilderAPI_MakeFace make(pln, wire, true);
        if (make.IsDone())
          face = make.Face();
      }
    }
    if (face.IsNull())
      return {};
    ShapeFix_Face fix(face);
    fix.SetPrecision(tol);
    fix.SetMaxTolerance(tol);
    fix.Perform();
    return fix.Face();
  }

  // One face on its surface from its bounds; throws when it cannot be built. `note` is set where
  // the face is built otherwise than on its surface as placed.
  TopoDS_Shape faceOf(const BrepTopology& topology, const BrepFace& face, std::string& note) {
    if (!face.surface)
      throw GeometryError(*face.unread);
    checkRadii(*face.surface, boundsExtent(topology, face));
    const SurfaceReading reading = surfaceReading(topology, face);
    const Handle(Geom_Surface) surface = std::visit(SurfaceBuilder{tol}, *reading.surface);
    // The bounds run counter-clockwise about the face's normal; a face against its surface's
    // normal has them reversed onto the surface, and the face itself is turned at the end.
    const bool sameSense = face.sameSense;
    TopoDS_Face f;
    builder.MakeFace(f, surface, tol);
    bool vertexBounds = false;
    for (const BrepBound& bound : face.bounds) {
      TopoDS_Wire w;
      if (bound.kind == BrepBound::Kind::Polygon) {
        BRepBuilderAPI_MakePolygon poly;
        for (const Vec3& p : bound.polygon)
          poly.Add(toPnt(p));
        poly.Close();
        if (!poly.IsDone())
          throw GeometryError(bound.name + ": degenerate polygon");
        w = poly.Wire();
      } else if (bound.kind == BrepBound::Kind::Edges) {
        BRepBuilderAPI_MakeWire wire;
        for (const BrepBound::OrientedEdge& oriented : bound.edges) {
          TopoDS_Edge e = edgeOf(topology, oriented.edge);
          if (e.IsNull())
            continue;
          if (!oriented.forward)
            e = TopoDS::Edge(e.Reversed());
          wire.Add(e);
          if (!wire.IsDone())
            throw GeometryError(bound.name + ": edges do not join");
        }
        if (!bound.complete)
          break;
        if (!wire.IsDone())
          throw GeometryError(bound.name + ": no edges");
        w = wire.Wire();
      } else {
        vertexBounds = true;  // an apex or a pole: nothing to bound
        continue;
      }
      if (bound.reversed)
        w.Reverse();
      builder.Add(f, w);
      if (reading.fromEdges) {
        TopoDS_Shape alone = edgesAloneFace(w);
        if (!alone.IsNull()) {
          note = reading.note;
          if (!sameSense)
            alone.Reverse();
          return alone;
        }
      }
    }
    if (face.unread)
      throw GeometryError(*face.unread);
    // Built on a surface its edges do not lie on, the face would be drawn where the file has no
    // face (a flat wedge for a cone) or not at all.
    if (reading.offSurface)
      throw GeometryError(*reading.offSurface);
    if (reading.unplaced)
      note = reading.note;
    if (f.NbChildren() == 0) {
      // A closed surface bounded by vertices alone (a whole sphere with a vertex at a pole, a whole
      // torus) is all of the surface; an unbounded one (a plane, a cylinder) has no such face.
      if (!vertexBounds)
        throw GeometryError(face.name + ": no bounds");
      double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
      surface->Bounds(u0, u1, v0, v1);
      if (Precision::IsInfinite(u0) || Precision::IsInfinite(u1) || Precision::IsInfinite(v0) ||
          Precision::IsInfinite(v1))
        throw GeometryError(face.name + ": unbounded surface bounded by vertices alone");
      BRepBuilderAPI_MakeFace whole(surface, u0, u1, v0, v1, tol);
      if (!whole.IsDone())
        throw GeometryError(face.name + ": face on the whole surface not built");
      TopoDS_Shape result = whole.Face();
      if (!sameSense)
        result.Reverse();
      return result;
    }
    // Curves on the surface for every edge, seams on closed surfaces, and the outer wire the
    // right way round where the file's orientations were off. The fix works on a copy of the
    // face: it widens and moves vertices and edges in place, and those of the shared topology
    // would carry one face's fix into the faces built after it. The sewing joins the copies.
    BRepBuilderAPI_Copy copy(f, /*copyGeom=*/false, /*copyMesh=*/false);
    ShapeFix_Face fix(TopoDS::Face(copy.Shape()));
    fix.SetPrecision(tol);
    fix.SetMaxTolerance(tol);
    fix.Perform();
    TopoDS_Shape result = fix.Face();
    if (result.IsNull())
      throw GeometryError(face.name + ": face not built");
    if (!sameSense)
      result.Reverse();
    return result;
  }
};

AdvancedBrepBuilder::AdvancedBrepBuilder(double tolerance) : state_(std::make_unique<State>()) {
  state_->tol = tolerance;
}

AdvancedBrepBuilder::~AdvancedBrepBuilder() = default;

BrepShellResult AdvancedBrepBuilder::shell(const BrepTopology& topology, const BrepShell& shell,
                                           const FaceLeftOut& leftOut, const FaceNoted& noted) {
  State& s = *state_;
  BrepShellResult out;
  s.buildEdges(topology, shell);
  BRepBuilderAPI_Sewing sewing(s.tol);
  std::vector<BrepShellResult::BuiltFace> added;
  for (std::size_t i = 0; i < shell.faces.size(); ++i) {
    try {
      std::string note;
      TopoDS_Shape face = s.faceOf(topology, shell.faces[i], note);
      sewing.Add(face);
      added.push_back({std::move(face), i});
      if (!note.empty() && noted)
        noted(i, note);
    } catch (...) {
      leftOut(i, currentFailureReason());
    }
  }
  if (added.empty())
    return out;
  sewing.Perform();
  const TopoDS_Shape sewn = sewing.SewedShape();
  // Every part is kept: each closed shell as a solid (so that its mesh winds outward), the open
  // shells and the faces that joined nothing as they are.
  BRep_Builder builder;
  TopoDS_Compound parts;
  builder.MakeCompound(parts);
  std::size_t count = 0;
  // Sewn face -> what the fixing of its shell made of it, for the shells kept as fixed.
  TopTools_DataMapOfShapeShape fixedFaces;
  auto addShell = [&](const TopoDS_Shell& sewnShell) {
    ShapeFix_Shell fixShell(sewnShell);
    fixShell.Perform();
    std::vector<TopoDS_Shell> fixed;
    bool anyClosed = false;
    for (TopExp_Explorer ex(fixShell.Shape(), TopAbs_SHELL); ex.More(); ex.Next()) {
      fixed.push_back(TopoDS::Shell(ex.Current()));
      anyClosed = anyClosed || fixed.back().Closed();
    }
    if (!anyClosed) {
      // Nothing closes: the faces as they were sewn.
      builder.Add(parts, sewnShell);
      ++count;
      out.openFaces += static_cast<std::size_t>(sewnShell.NbChildren());
      return;
    }
    for (TopExp_Explorer ex(sewnShell, TopAbs_FACE); ex.More(); ex.Next())
      fixedFaces.Bind(ex.Current(), fixShell.Context()->Value(ex.Current()));
    for (const TopoDS_Shell& shell : fixed) {
      ++count;
      if (shell.Closed()) {
        BRepBuilderAPI_MakeSolid solid(shell);
        if (solid.IsDone()) {
          builder.Add(parts, solid.Solid());
          ++out.solids;
          continue;
        }
      }
      builder.Add(parts, shell);
      out.openFaces += static_cast<std::size_t>(shell.NbChildren());
    }
  };
  const auto addPart = [&](const auto& self, const TopoDS_Shape& part) -> void {
    if (part.ShapeType() == TopAbs_COMPOUND) {
      for (TopoDS_Iterator it(part); it.More(); it.Next())
        self(self, it.Value());
      return;
    }
    if (part.ShapeType() == TopAbs_SHELL) {
      addShell(TopoDS::Shell(part));
      return;
    }
    builder.Add(parts, part);
    ++count;
    for (TopExp_Explorer ex(part, TopAbs_FACE); ex.More(); ex.Next())
      ++out.openFaces;
  };
  addPart(addPart, sewn);
  for (BrepShellResult::BuiltFace& face : added) {
    TopoDS_Shape now = sewing.IsModified(face.face) ? sewing.Modified(face.face) : face.face;
    if (const TopoDS_Shape* fixedFace = fixedFaces.Seek(now))
      now = *fixedFace;
    if (now.IsNull())
      continue;
    face.face = std::move(now);
    out.faces.push_back(std::move(face));
  }
  out.parts = count;
  out.solid = count == 1 && out.solids == 1;
  out.shape = count == 0 ? sewn : count == 1 ? TopoDS_Iterator(parts).Value() : TopoDS_Shape(parts);
  return out;
}

TopoDS_Shape outwardSolid(const TopoDS_Shape& solid) {
  TopoDS_Solid out = TopoDS::Solid(solid);
  BRepLib::OrientClosedSolid(out);
  return out;
}

} // namespace ifclib::geom::kernel
