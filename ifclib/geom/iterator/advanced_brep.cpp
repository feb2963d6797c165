// Advanced boundary representations: faces on planes, cylinders and B-spline surfaces, bounded
// by loops of line, circle, polyline and B-spline edges. B-spline curves in profiles and
// directrices are sampled into polylines within the mesher's deflection. Each face is built on its surface from
// its loops, the faces are sewn, and a closed result becomes a solid.
#include <cmath>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRep_Builder.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeFix_Shell.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/kernel/occt_util.h"

namespace ifclib::geom::detail {

namespace {

using kernel::Matrix4;
using kernel::Vec3;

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

} // namespace

namespace {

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
  readKnots(c, "KnotMultiplicities", "Knots", knots, mults);
  const int degree = static_cast<int>(attributeValue(c, "Degree").asInt());
  if (c.isA("IfcRationalBSplineCurveWithKnots")) {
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

TopoDS_Shape Interpreter::advancedBrep(const Entity& item) const {
  auto pointOf = [&](const Entity& vertex) {
    const Entity p = requireEntity(vertex, "VertexGeometry");
    return kernel::toPnt(point(p));
  };
  auto curveOf = [&](const Entity& c) -> Handle(Geom_Curve) {
    if (c.isA("IfcLine")) {
      const Vec3 o = point(requireEntity(c, "Pnt"));
      const Vec3 d = direction(requireEntity(requireEntity(c, "Dir"), "Orientation"));
      return new Geom_Line(kernel::toPnt(o), kernel::toDir(d));
    }
    if (c.isA("IfcCircle")) {
      const Matrix4 f = axisPlacement(entityAttribute(c, "Position"));
      return new Geom_Circle(gp_Circ(frameAx3(f).Ax2(), len(requireReal(c, "Radius"))));
    }
    if (c.isA("IfcBSplineCurveWithKnots"))
      return bsplineCurve(c);
    return nullptr;
  };
  auto surfaceOf = [&](const Entity& s) -> Handle(Geom_Surface) {
    if (s.isA("IfcPlane"))
      return new Geom_Plane(frameAx3(axisPlacement(entityAttribute(s, "Position"))));
    if (s.isA("IfcCylindricalSurface"))
      return new Geom_CylindricalSurface(frameAx3(axisPlacement(entityAttribute(s, "Position"))),
                                         len(requireReal(s, "Radius")));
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
  };
  auto edgeOf = [&](const Entity& edgeCurve) -> TopoDS_Edge {
    const gp_Pnt p1 = pointOf(requireEntity(edgeCurve, "EdgeStart"));
    const gp_Pnt p2 = pointOf(requireEntity(edgeCurve, "EdgeEnd"));
    const Entity geometry = requireEntity(edgeCurve, "EdgeGeometry");
    const bool sameSense = boolAttribute(edgeCurve, "SameSense").value_or(true);
    if (geometry.isA("IfcPolyline")) {
      std::vector<Vec3> pts;
      (void)polylinePoints(geometry, pts);
      if (!sameSense)
        std::reverse(pts.begin(), pts.end());
      BRepBuilderAPI_MakePolygon poly;
      for (const Vec3& p : pts)
        poly.Add(kernel::toPnt(p));
      if (!poly.IsDone())
        throw kernel::GeometryError(edgeCurve.label() + ": degenerate polyline edge");
      // A polyline edge of several segments: join them into one wire's edges via the caller.
      TopExp_Explorer ex(poly.Wire(), TopAbs_EDGE);
      if (pts.size() == 2 && ex.More())
        return TopoDS::Edge(ex.Current());
      throw UnsupportedItem("multi-segment polyline edge");
    }
    Handle(Geom_Curve) curve = curveOf(geometry);
    if (curve.IsNull())
      throw UnsupportedItem("edge curve of type " + std::string(geometry.typeName()));
    if (p1.Distance(p2) <= 1e-9 + len(1e-9)) {
      // A closed edge (one vertex at both ends): the whole curve.
      BRepBuilderAPI_MakeEdge make(curve);
      if (!make.IsDone())
        throw kernel::GeometryError(edgeCurve.label() + ": closed edge not built");
      return sameSense ? make.Edge() : TopoDS::Edge(make.Edge().Reversed());
    }
    GeomAPI_ProjectPointOnCurve a(p1, curve), b(p2, curve);
    if (a.NbPoints() == 0 || b.NbPoints() == 0)
      throw kernel::GeometryError(edgeCurve.label() + ": vertices off the edge curve");
    double u1 = a.LowerDistanceParameter(), u2 = b.LowerDistanceParameter();
    if (curve->IsPeriodic()) {
      const double period = curve->Period();
      if (sameSense) {
        while (u2 <= u1 + 1e-12) u2 += period;
      } else {
        while (u1 <= u2 + 1e-12) u1 += period;
      }
    }
    if (u1 <= u2) {
      BRepBuilderAPI_MakeEdge make(curve, u1, u2);
      if (!make.IsDone())
        throw kernel::GeometryError(edgeCurve.label() + ": edge not built");
      return make.Edge();
    }
    BRepBuilderAPI_MakeEdge make(curve, u2, u1);
    if (!make.IsDone())
      throw kernel::GeometryError(edgeCurve.label() + ": edge not built");
    return TopoDS::Edge(make.Edge().Reversed());
  };

  BRepBuilderAPI_Sewing sewing(1e-6 + len(1e-6));
  std::size_t faces = 0;
  std::vector<Entity> shells{requireEntity(item, "Outer")};
  for (const Entity& shell : shells) {
    for (const Entity& face : entityListAttribute(shell, "CfsFaces")) {
      if (!face.isA("IfcFaceSurface"))
        throw UnsupportedItem("face of type " + std::string(face.typeName()));
      Handle(Geom_Surface) surface = surfaceOf(requireEntity(face, "FaceSurface"));
      std::vector<TopoDS_Wire> outer, inner;
      for (const Entity& bound : entityListAttribute(face, "Bounds")) {
        const Entity loop = requireEntity(bound, "Bound");
        BRepBuilderAPI_MakeWire wire;
        if (loop.isA("IfcPolyLoop")) {
          BRepBuilderAPI_MakePolygon poly;
          for (const Entity& p : entityListAttribute(loop, "Polygon"))
            poly.Add(kernel::toPnt(point(p)));
          poly.Close();
          wire.Add(poly.Wire());
        } else if (loop.isA("IfcEdgeLoop")) {
          for (const Entity& oriented : entityListAttribute(loop, "EdgeList")) {
            TopoDS_Edge e = edgeOf(requireEntity(oriented, "EdgeElement"));
            if (boolAttribute(oriented, "Orientation").value_or(true) == false)
              e = TopoDS::Edge(e.Reversed());
            wire.Add(e);
          }
        } else {
          throw UnsupportedItem("face bound of type " + std::string(loop.typeName()));
        }
        if (!wire.IsDone())
          throw kernel::GeometryError(loop.label() + ": loop does not close");
        TopoDS_Wire w = wire.Wire();
        if (boolAttribute(bound, "Orientation").value_or(true) == false)
          w = TopoDS::Wire(w.Reversed());
        (bound.isA("IfcFaceOuterBound") ? outer : inner).push_back(w);
      }
      if (outer.empty() && !inner.empty()) {
        outer.push_back(inner.front());
        inner.erase(inner.begin());
      }
      if (outer.empty())
        continue;
      BRepBuilderAPI_MakeFace make(surface, outer.front(), true);
      for (const TopoDS_Wire& w : inner)
        make.Add(w);
      if (!make.IsDone())
        throw kernel::GeometryError(face.label() + ": face not built");
      ShapeFix_Face fix(make.Face());
      fix.Perform();
      TopoDS_Shape f = fix.Face();
      if (boolAttribute(face, "SameSense").value_or(true) == false)
        f.Reverse();
      sewing.Add(f);
      ++faces;
    }
  }
  if (faces == 0)
    throw kernel::GeometryError(item.label() + ": no faces");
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
}

} // namespace ifclib::geom::detail
