// Advanced boundary representations: faces on planes, cylinders, B-spline surfaces and surfaces
// of revolution or linear extrusion, bounded by loops of edges on lines, conics, polylines,
// B-spline curves (rational too) and trimmed or composite curves of those. B-spline curves in
// profiles and directrices are sampled into polylines within the mesher's deflection.
//
// Each item's vertices and edges are built once and shared by the faces that use them, so that
// neighbouring faces meet on the very same edge. Exporters write vertices a little off their
// edge curves (rounded coordinates, curves refitted after the vertices were placed): a vertex
// within the model's tolerance of a curve takes that tolerance, so the edges meeting at it still
// join; one farther off fails its face. A face that fails is left out and reported, and the item
// goes on with the others; what remains is sewn, and a closed result becomes a solid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRep_Builder.hxx>
#include <BRepLib.hxx>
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
#include <ShapeFix_Face.hxx>
#include <ShapeFix_Shell.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/kernel/occt_util.h"

namespace ifclib::geom::detail {

namespace {

using kernel::Matrix4;
using kernel::Vec3;

// Vertices may lie this many times the context's Precision off their curves; the result is kept
// between a micrometre (files that claim a finer precision still sew) and a millimetre (a coarse
// Precision must not merge distinct vertices of small details).
constexpr double kToleranceFactor = 10.0;
constexpr double kMinTolerance = 1e-6;
constexpr double kMaxTolerance = 1e-3;
// Without any Precision: a common exporter default of 1e-5 m.
constexpr double kDefaultPrecision = 1e-5;

gp_Ax3 frameAx3(const Matrix4& m) {
  return gp_Ax3(gp_Pnt(m[12], m[13], m[14]), gp_Dir(m[8], m[9], m[10]), gp_Dir(m[0], m[1], m[2]));
}

std::vector<std::vector<Value>> rows(const Value& v) {
  std::vector<std::vector<Value>> out;
  if (!v.isList())
    return out;
  for (Value row : v.asList()) {
    std::vector<Value> r;
    if (row.isList())
      for (Value m : row.asList())
        r.push_back(unwrapped(m));
    out.push_back(std::move(r));
  }
  return out;
}

void readKnots(const Entity& e, std::string_view mults, std::string_view knots, TColStd_Array1OfReal& k,
               TColStd_Array1OfInteger& m) {
  const std::vector<std::int64_t> mm = attributeValue(e, mults).asIntList();
  const std::vector<double> kk = realMembers(attributeValue(e, knots));
  if (mm.size() != kk.size() || kk.empty())
    throw kernel::GeometryError(e.label() + ": knots and multiplicities differ");
  k.Resize(1, static_cast<int>(kk.size()), false);
  m.Resize(1, static_cast<int>(mm.size()), false);
  for (std::size_t i = 0; i < kk.size(); ++i) {
    k.SetValue(static_cast<int>(i + 1), kk[i]);
    m.SetValue(static_cast<int>(i + 1), static_cast<int>(mm[i]));
  }
}

// The parameter on `curve` nearest to `p` and its distance: the orthogonal projections and, on a
// bounded curve, its two ends (a vertex just beyond an end projects nowhere).
double nearestParameter(const Handle(Geom_Curve)& curve, const gp_Pnt& p, double& distance) {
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

std::string failureText(const Standard_Failure& e) {
  return std::string("OpenCASCADE: ") + (e.GetMessageString() ? e.GetMessageString() : "");
}

} // namespace

Handle(Geom_BSplineCurve) Interpreter::bsplineCurve(const Entity& c) const {
  const std::vector<Entity> cps = entityListAttribute(c, "ControlPointsList");
  if (cps.size() < 2)
    throw kernel::GeometryError(c.label() + ": too few control points");
  TColgp_Array1OfPnt poles(1, static_cast<int>(cps.size()));
  for (std::size_t i = 0; i < cps.size(); ++i)
    poles.SetValue(static_cast<int>(i + 1), kernel::toPnt(point(cps[i])));
  TColStd_Array1OfReal knots(1, 1);
  TColStd_Array1OfInteger mults(1, 1);
  const int degree = static_cast<int>(attributeValue(c, "Degree").asInt());
  if (c.isA("IfcBezierCurve")) {
    // IFC2X3's knotless form: Bezier pieces of the degree joined end to end, so the knots are
    // 0, 1, ..., pieces, each inner one of multiplicity degree, the ends of degree + 1.
    const int spans = static_cast<int>(cps.size()) - 1;
    if (degree < 1 || spans % degree != 0)
      throw kernel::GeometryError(c.label() + ": control points do not make whole Bezier pieces");
    const int pieces = spans / degree;
    knots.Resize(1, pieces + 1, false);
    mults.Resize(1, pieces + 1, false);
    for (int i = 0; i <= pieces; ++i) {
      knots.SetValue(i + 1, static_cast<double>(i));
      mults.SetValue(i + 1, i == 0 || i == pieces ? degree + 1 : degree);
    }
  } else {
    readKnots(c, "KnotMultiplicities", "Knots", knots, mults);
  }
  if (c.isA("IfcRationalBSplineCurveWithKnots") || c.isA("IfcRationalBezierCurve")) {
    const std::vector<double> w = realMembers(attributeValue(c, "WeightsData"));
    TColStd_Array1OfReal weights(1, static_cast<int>(cps.size()));
    for (std::size_t i = 0; i < cps.size(); ++i)
      weights.SetValue(static_cast<int>(i + 1), i < w.size() ? w[i] : 1.0);
    return new Geom_BSplineCurve(poles, weights, knots, mults, degree);
  }
  return new Geom_BSplineCurve(poles, knots, mults, degree);
}

kernel::Curve Interpreter::bsplineAsPolyline(const Entity& c) const {
  const Handle(Geom_BSplineCurve) curve = bsplineCurve(c);
  GeomAdaptor_Curve adaptor(curve);
  GCPnts_QuasiUniformDeflection points(adaptor, std::max(meshOptions_.linearDeflection, 1e-6));
  if (!points.IsDone() || points.NbPoints() < 2)
    throw kernel::GeometryError(c.label() + ": B-spline curve could not be sampled");
  std::vector<Vec3> pts;
  for (int i = 1; i <= points.NbPoints(); ++i)
    pts.push_back(kernel::fromPnt(points.Value(i)));
  return kernel::polylineCurve(pts);
}

double Interpreter::brepTolerance() const {
  std::call_once(brepToleranceOnce_, [this] {
    // Sub-contexts derive their Precision from their parent, so the parents decide.
    double precision = 0.0;
    for (const Entity& c : file_.instancesOfType("IfcGeometricRepresentationContext", false))
      if (integerAttribute(c, "CoordinateSpaceDimension").value_or(3) == 3)
        if (const std::optional<double> p = realAttribute(c, "Precision"); p && std::isfinite(*p) && *p > 0.0)
          precision = std::max(precision, len(*p));
    if (precision == 0.0)
      precision = kDefaultPrecision;
    brepTolerance_ = std::clamp(kToleranceFactor * precision, kMinTolerance, kMaxTolerance);
  });
  return brepTolerance_;
}

Handle(Geom_Curve) Interpreter::geomCurve(const Entity& c) const {
  if (!c)
    throw Error("missing curve");
  const OnNestingPath onPath(c);
  if (c.isA("IfcLine")) {
    const Vec3 o = point(requireEntity(c, "Pnt"));
    const Vec3 d = direction(requireEntity(requireEntity(c, "Dir"), "Orientation"));
    return new Geom_Line(kernel::toPnt(o), kernel::toDir(d));
  }
  if (c.isA("IfcCircle")) {
    const Matrix4 f = axisPlacement(entityAttribute(c, "Position"));
    return new Geom_Circle(gp_Circ(frameAx3(f).Ax2(), len(requireReal(c, "Radius"))));
  }
  if (c.isA("IfcEllipse")) {
    // OpenCASCADE wants the major axis along X: with SemiAxis2 the longer, the frame turns by a
    // quarter about Z, and the parameter with it (see the trims below).
    const Matrix4 f = axisPlacement(entityAttribute(c, "Position"));
    const double a = len(requireReal(c, "SemiAxis1")), b = len(requireReal(c, "SemiAxis2"));
    if (!(a > 0.0) || !(b > 0.0))
      throw kernel::GeometryError(c.label() + ": ellipse semi-axis not positive");
    gp_Ax2 frame = frameAx3(f).Ax2();
    if (a >= b)
      return new Geom_Ellipse(gp_Elips(frame, a, b));
    frame.SetXDirection(frame.YDirection());
    return new Geom_Ellipse(gp_Elips(frame, b, a));
  }
  if (c.isA("IfcBSplineCurveWithKnots") || c.isA("IfcBezierCurve"))
    return bsplineCurve(c);
  // A curve on surfaces (a seam or an intersection among them) is followed in space.
  if (c.isA("IfcSurfaceCurve"))
    return geomCurve(requireEntity(c, "Curve3D"));
  if (c.isA("IfcPolyline")) {
    // A polyline of n points is a degree-1 B-spline with the IFC parameter 0..n-1.
    std::vector<Vec3> pts;
    polylinePoints(c, pts);
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const Vec3& p, const Vec3& q) { return kernel::length(p - q) <= 1e-12; }),
              pts.end());
    if (pts.size() < 2)
      throw kernel::GeometryError(c.label() + ": polyline of fewer than two points");
    const int n = static_cast<int>(pts.size());
    TColgp_Array1OfPnt poles(1, n);
    TColStd_Array1OfReal knots(1, n);
    TColStd_Array1OfInteger mults(1, n);
    for (int i = 1; i <= n; ++i) {
      poles.SetValue(i, kernel::toPnt(pts[static_cast<std::size_t>(i - 1)]));
      knots.SetValue(i, i - 1);
      mults.SetValue(i, i == 1 || i == n ? 2 : 1);
    }
    return new Geom_BSplineCurve(poles, knots, mults, 1);
  }
  if (c.isA("IfcTrimmedCurve")) {
    const Entity basisEntity = requireEntity(c, "BasisCurve");
    const Handle(Geom_Curve) basis = geomCurve(basisEntity);
    const bool preferPoint = enumAttribute(c, "MasterRepresentation").value_or("") == "CARTESIAN";
    // The IFC parameter of the basis curve on OpenCASCADE's: lines run by length, conics by
    // angle (a turned ellipse a quarter behind), the rest as written.
    auto fromIfc = [&](double t) {
      if (basisEntity.isA("IfcLine"))
        return len(t * requireReal(requireEntity(basisEntity, "Dir"), "Magnitude"));
      if (basisEntity.isA("IfcCircle"))
        return angle(t);
      if (basisEntity.isA("IfcEllipse"))
        return requireReal(basisEntity, "SemiAxis1") >= requireReal(basisEntity, "SemiAxis2")
                   ? angle(t)
                   : angle(t) - std::numbers::pi / 2;
      return t;
    };
    auto trim = [&](std::string_view name) {
      std::optional<gp_Pnt> p;
      std::optional<double> u;
      const Value v = attributeValue(c, name);
      if (v.isList())
        for (Value m : v.asList()) {
          const std::string_view typed = m.isTyped() ? m.typeName() : std::string_view();
          m = unwrapped(m);
          if (m.isEntity() && m.asEntity().isA("IfcCartesianPoint"))
            p = kernel::toPnt(point(m.asEntity()));
          else if (isNumber(m) && (typed.empty() || equalsIgnoreCase(typed, "IfcParameterValue")))
            u = fromIfc(m.asReal());
        }
      if (p && (preferPoint || !u)) {
        double d = 0.0;
        return nearestParameter(basis, *p, d);
      }
      if (!u)
        throw Error(c.label() + ": trimmed curve without " + std::string(name));
      return *u;
    };
    const double u1 = trim("Trim1"), u2 = trim("Trim2");
    if (boolAttribute(c, "SenseAgreement").value_or(true))
      return new Geom_TrimmedCurve(basis, u1, u2);
    // Against the basis: the same points as from trim 2 to trim 1 along it, run backwards.
    Handle(Geom_TrimmedCurve) t = new Geom_TrimmedCurve(basis, u2, u1);
    t->Reverse();
    return t;
  }
  if (c.isA("IfcCompositeCurve")) {
    GeomConvert_CompCurveToBSplineCurve joined;
    bool any = false;
    for (const Entity& seg : entityListAttribute(c, "Segments")) {
      Handle(Geom_Curve) part = geomCurve(requireEntity(seg, "ParentCurve"));
      if (Precision::IsInfinite(part->FirstParameter()) || Precision::IsInfinite(part->LastParameter()))
        throw kernel::GeometryError(c.label() + ": unbounded composite curve segment");
      Handle(Geom_BSplineCurve) bs = GeomConvert::CurveToBSplineCurve(part);
      if (boolAttribute(seg, "SameSense").value_or(true) == false)
        bs->Reverse();
      if (!joined.Add(bs, brepTolerance(), true))
        throw kernel::GeometryError(c.label() + ": composite curve segments do not join");
      any = true;
    }
    if (!any)
      throw kernel::GeometryError(c.label() + ": composite curve without segments");
    return joined.BSplineCurve();
  }
  throw UnsupportedItem("edge curve of type " + std::string(c.typeName()));
}

Handle(Geom_Surface) Interpreter::geomSurface(const Entity& s) const {
  if (s.isA("IfcPlane"))
    return new Geom_Plane(frameAx3(axisPlacement(entityAttribute(s, "Position"))));
  // OpenCASCADE builds a sphere or torus of no radius without complaint, and its faces then mesh
  // to nothing; a negative radius throws without a message.
  auto radius = [&](std::string_view name) {
    const double r = len(requireReal(s, name));
    if (!(r > 0.0) || !std::isfinite(r))
      throw kernel::GeometryError(s.label() + ": " + std::string(name) + " not positive");
    return r;
  };
  if (s.isA("IfcCylindricalSurface"))
    return new Geom_CylindricalSurface(frameAx3(axisPlacement(entityAttribute(s, "Position"))), radius("Radius"));
  if (s.isA("IfcSphericalSurface"))
    return new Geom_SphericalSurface(frameAx3(axisPlacement(entityAttribute(s, "Position"))), radius("Radius"));
  if (s.isA("IfcToroidalSurface"))
    return new Geom_ToroidalSurface(frameAx3(axisPlacement(entityAttribute(s, "Position"))), radius("MajorRadius"),
                                    radius("MinorRadius"));
  if (s.isA("IfcSurfaceOfRevolution") || s.isA("IfcSurfaceOfLinearExtrusion")) {
    // The profile's curve, in the plane of the surface's Position; the axis or the extrusion
    // direction is given in that frame too.
    const Entity profile = requireEntity(s, "SweptCurve");
    Entity curveEntity;
    if (profile.isA("IfcArbitraryOpenProfileDef"))
      curveEntity = requireEntity(profile, "Curve");
    else if (profile.isA("IfcArbitraryClosedProfileDef"))
      curveEntity = requireEntity(profile, "OuterCurve");
    else
      throw UnsupportedItem("swept surface profile of type " + std::string(profile.typeName()));
    const Matrix4 position = axisPlacement(entityAttribute(s, "Position"));
    const gp_Trsf toWorld = kernel::toTrsf(position);
    Handle(Geom_Curve) swept = Handle(Geom_Curve)::DownCast(geomCurve(curveEntity)->Transformed(toWorld));
    if (s.isA("IfcSurfaceOfRevolution")) {
      const Matrix4 axis = position * axisPlacement(requireEntity(s, "AxisPosition"));
      return new Geom_SurfaceOfRevolution(swept, gp_Ax1(gp_Pnt(axis[12], axis[13], axis[14]),
                                                        gp_Dir(axis[8], axis[9], axis[10])));
    }
    const Vec3 d = direction(requireEntity(s, "ExtrudedDirection"));
    const gp_Dir dir = kernel::toDir(position.transformVector(d));
    return new Geom_SurfaceOfLinearExtrusion(swept, dir);
  }
  if (s.isA("IfcBSplineSurfaceWithKnots")) {
    const auto grid = rows(attributeValue(s, "ControlPointsList"));
    if (grid.empty() || grid.front().empty())
      throw kernel::GeometryError(s.label() + ": no control points");
    TColgp_Array2OfPnt poles(1, static_cast<int>(grid.size()), 1, static_cast<int>(grid.front().size()));
    for (std::size_t i = 0; i < grid.size(); ++i)
      for (std::size_t j = 0; j < grid[i].size() && j < grid.front().size(); ++j)
        poles.SetValue(static_cast<int>(i + 1), static_cast<int>(j + 1), kernel::toPnt(point(grid[i][j].asEntity())));
    TColStd_Array1OfReal uk(1, 1), vk(1, 1);
    TColStd_Array1OfInteger um(1, 1), vm(1, 1);
    readKnots(s, "UMultiplicities", "UKnots", uk, um);
    readKnots(s, "VMultiplicities", "VKnots", vk, vm);
    const int ud = static_cast<int>(attributeValue(s, "UDegree").asInt());
    const int vd = static_cast<int>(attributeValue(s, "VDegree").asInt());
    if (s.isA("IfcRationalBSplineSurfaceWithKnots")) {
      const auto w = rows(attributeValue(s, "WeightsData"));
      TColStd_Array2OfReal weights(1, static_cast<int>(grid.size()), 1, static_cast<int>(grid.front().size()));
      for (std::size_t i = 0; i < grid.size(); ++i)
        for (std::size_t j = 0; j < grid.front().size(); ++j)
          weights.SetValue(static_cast<int>(i + 1), static_cast<int>(j + 1),
                           i < w.size() && j < w[i].size() && isNumber(w[i][j]) ? w[i][j].asReal() : 1.0);
      return new Geom_BSplineSurface(poles, weights, uk, vk, um, vm, ud, vd);
    }
    return new Geom_BSplineSurface(poles, uk, vk, um, vm, ud, vd);
  }
  throw UnsupportedItem("face surface of type " + std::string(s.typeName()));
}

TopoDS_Shape Interpreter::advancedBrep(const Entity& item, std::vector<ItemFailure>& failures) const {
  const double tol = brepTolerance();
  BRep_Builder builder;
  std::map<std::int32_t, TopoDS_Vertex> vertices;
  // Each IfcEdgeCurve once, oriented from its EdgeStart to its EdgeEnd; null for an edge shorter
  // than the tolerance on an open curve, which its loop leaves out.
  std::map<std::int32_t, TopoDS_Edge> edges;

  auto vertexOf = [&](const Entity& vertex) {
    auto it = vertices.find(vertex.id());
    if (it != vertices.end())
      return it->second;
    TopoDS_Vertex v;
    builder.MakeVertex(v, kernel::toPnt(point(requireEntity(vertex, "VertexGeometry"))), Precision::Confusion());
    return vertices.emplace(vertex.id(), v).first->second;
  };
  // Widens the vertex's tolerance to reach its curve `distance` away.
  auto reach = [&](const TopoDS_Vertex& v, double distance) {
    if (distance > BRep_Tool::Tolerance(v))
      builder.UpdateVertex(v, distance * 1.01 + Precision::Confusion());
  };
  auto edgeOf = [&](const Entity& edgeCurve) -> TopoDS_Edge {
    if (auto it = edges.find(edgeCurve.id()); it != edges.end())
      return it->second;
    const Entity start = requireEntity(edgeCurve, "EdgeStart");
    const Entity end = requireEntity(edgeCurve, "EdgeEnd");
    const TopoDS_Vertex v1 = vertexOf(start), v2 = vertexOf(end);
    const gp_Pnt p1 = BRep_Tool::Pnt(v1), p2 = BRep_Tool::Pnt(v2);
    const Handle(Geom_Curve) curve = geomCurve(requireEntity(edgeCurve, "EdgeGeometry"));
    const bool sameSense = boolAttribute(edgeCurve, "SameSense").value_or(true);
    double d1 = 0.0, d2 = 0.0;
    double u1 = nearestParameter(curve, p1, d1);
    double u2 = nearestParameter(curve, p2, d2);
    for (const auto& [d, v] : {std::pair{d1, start}, std::pair{d2, end}})
      if (d > tol)
        throw kernel::GeometryError(v.label() + " lies " + metres(d) + " off the curve of " + edgeCurve.label() +
                                    " (tolerance " + metres(tol) + ")");
    const double first = curve->FirstParameter(), last = curve->LastParameter();
    const bool closedCurve = curve->IsPeriodic() || curve->IsClosed() ||
                             (!Precision::IsInfinite(first) && !Precision::IsInfinite(last) &&
                              curve->Value(first).Distance(curve->Value(last)) <= tol);
    const double uTol = 1e-9 * std::max(1.0, std::abs(last - first));
    if (start.id() == end.id() || p1.Distance(p2) <= tol) {
      if (!closedCurve)
        return edges.emplace(edgeCurve.id(), TopoDS_Edge()).first->second;
      // The whole closed curve, starting and ending at the vertex.
      if (curve->IsPeriodic()) {
        u2 = u1 + curve->Period();
      } else {
        u1 = first;
        u2 = last;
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
      throw kernel::GeometryError(edgeCurve.label() + ": edge not built (error " + std::to_string(make.Error()) + ")");
    const TopoDS_Edge e = forward ? make.Edge() : TopoDS::Edge(make.Edge().Reversed());
    return edges.emplace(edgeCurve.id(), e).first->second;
  };

  // One face on its surface from its bounds; throws when it cannot be built.
  auto faceOf = [&](const Entity& face) -> TopoDS_Shape {
    if (!face.isA("IfcFaceSurface"))
      throw UnsupportedItem("face of type " + std::string(face.typeName()));
    const Handle(Geom_Surface) surface = geomSurface(requireEntity(face, "FaceSurface"));
    // The bounds run counter-clockwise about the face's normal; a face against its surface's
    // normal has them reversed onto the surface, and the face itself is turned at the end.
    const bool sameSense = boolAttribute(face, "SameSense").value_or(true);
    TopoDS_Face f;
    builder.MakeFace(f, surface, tol);
    bool vertexBounds = false;
    for (const Entity& bound : entityListAttribute(face, "Bounds")) {
      const Entity loop = requireEntity(bound, "Bound");
      TopoDS_Wire w;
      if (loop.isA("IfcPolyLoop")) {
        BRepBuilderAPI_MakePolygon poly;
        for (const Entity& p : entityListAttribute(loop, "Polygon"))
          poly.Add(kernel::toPnt(point(p)));
        poly.Close();
        if (!poly.IsDone())
          throw kernel::GeometryError(loop.label() + ": degenerate polygon");
        w = poly.Wire();
      } else if (loop.isA("IfcEdgeLoop")) {
        BRepBuilderAPI_MakeWire wire;
        for (const Entity& oriented : entityListAttribute(loop, "EdgeList")) {
          TopoDS_Edge e = edgeOf(requireEntity(oriented, "EdgeElement"));
          if (e.IsNull())
            continue;
          if (boolAttribute(oriented, "Orientation").value_or(true) == false)
            e = TopoDS::Edge(e.Reversed());
          wire.Add(e);
          if (!wire.IsDone())
            throw kernel::GeometryError(loop.label() + ": edges do not join");
        }
        if (!wire.IsDone())
          throw kernel::GeometryError(loop.label() + ": no edges");
        w = wire.Wire();
      } else if (loop.isA("IfcVertexLoop")) {
        vertexBounds = true;  // an apex or a pole: nothing to bound
        continue;
      } else {
        throw UnsupportedItem("face bound of type " + std::string(loop.typeName()));
      }
      if (boolAttribute(bound, "Orientation").value_or(true) != sameSense)
        w.Reverse();
      builder.Add(f, w);
    }
    if (f.NbChildren() == 0) {
      // A closed surface bounded by vertices alone (a whole sphere with a vertex at a pole, a whole
      // torus) is all of the surface; an unbounded one (a plane, a cylinder) has no such face.
      if (!vertexBounds)
        throw kernel::GeometryError(face.label() + ": no bounds");
      double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
      surface->Bounds(u0, u1, v0, v1);
      if (Precision::IsInfinite(u0) || Precision::IsInfinite(u1) || Precision::IsInfinite(v0) ||
          Precision::IsInfinite(v1))
        throw kernel::GeometryError(face.label() + ": unbounded surface bounded by vertices alone");
      BRepBuilderAPI_MakeFace whole(surface, u0, u1, v0, v1, tol);
      if (!whole.IsDone())
        throw kernel::GeometryError(face.label() + ": face on the whole surface not built");
      TopoDS_Shape result = whole.Face();
      if (!sameSense)
        result.Reverse();
      return result;
    }
    // Curves on the surface for every edge, seams on closed surfaces, and the outer wire the
    // right way round where the file's orientations were off.
    ShapeFix_Face fix(f);
    fix.SetPrecision(tol);
    fix.SetMaxTolerance(tol);
    fix.Perform();
    TopoDS_Shape result = fix.Face();
    if (result.IsNull())
      throw kernel::GeometryError(face.label() + ": face not built");
    if (!sameSense)
      result.Reverse();
    return result;
  };

  // The faces of a closed shell sewn together: a solid where they close, else the sewn faces.
  auto shellOf = [&](const Entity& closedShell) -> TopoDS_Shape {
    BRepBuilderAPI_Sewing sewing(tol);
    std::size_t faces = 0;
    for (const Entity& face : entityListAttribute(closedShell, "CfsFaces")) {
      try {
        sewing.Add(faceOf(face));
        ++faces;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        failures.push_back({face.id(), std::string(face.typeName()), std::string("face left out: ") + e.what()});
      } catch (const Standard_Failure& e) {
        failures.push_back({face.id(), std::string(face.typeName()), "face left out: " + failureText(e)});
      }
    }
    if (faces == 0)
      throw kernel::GeometryError(item.label() + ": no face could be built");
    sewing.Perform();
    TopoDS_Shape sewn = sewing.SewedShape();
    // A closed shell becomes an outward solid, so that the mesh winds outward.
    for (TopExp_Explorer ex(sewn, TopAbs_SHELL); ex.More();) {
      ShapeFix_Shell fixShell(TopoDS::Shell(ex.Current()));
      fixShell.Perform();
      TopoDS_Shell shell = fixShell.Shell();
      if (shell.Closed()) {
        BRepBuilderAPI_MakeSolid solid(shell);
        if (solid.IsDone())
          return solid.Solid();
      }
      break;
    }
    return sewn;
  };

  const TopoDS_Shape outer = shellOf(requireEntity(item, "Outer"));
  if (!item.isA("IfcAdvancedBrepWithVoids"))
    return outer;
  // The voids are taken out of the solid. The file orients their faces into the void; the cut
  // needs them as solids of their own, outward. A void that does not close is reported and left
  // out, and the solid kept.
  std::vector<TopoDS_Shape> voids;
  std::vector<Entity> voidEntities;  // of `voids`, one for one
  for (const Entity& v : entityListAttribute(item, "Voids")) {
    std::string why;
    try {
      const TopoDS_Shape hole = shellOf(v);
      if (hole.ShapeType() == TopAbs_SOLID) {
        TopoDS_Solid solid = TopoDS::Solid(hole);
        BRepLib::OrientClosedSolid(solid);
        voids.push_back(solid);
        voidEntities.push_back(v);
        continue;
      }
      why = "its faces do not close";
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      why = e.what();
    } catch (const Standard_Failure& e) {
      why = failureText(e);
    }
    failures.push_back({v.id(), std::string(v.typeName()), "void left out: " + why});
  }
  return hollowed(item, voidEntities, outer, voids, failures);
}

} // namespace ifclib::geom::detail
