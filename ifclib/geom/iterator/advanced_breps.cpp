// Advanced boundary representations read into the kernel's records (kernel/advanced_brep.h),
// which builds them: faces on planes, cylinders, spheres, tori, B-spline surfaces and surfaces of
// revolution or linear extrusion, bounded by loops of edges on lines, conics, polylines, B-spline
// curves (rational too) and trimmed or composite curves of those. B-spline curves in profiles and
// directrices are sampled into polylines within the mesher's deflection.
//
// An item is read and built shell by shell, each face read in full before the builder takes it.
// A face that cannot be read keeps what was read before the failure, which the builder builds as
// one pass over the file would have (so that its failures come first and its edges are shared
// alike) before it leaves the face out with the reading's reason. Exporters write vertices a
// little off their edge curves (rounded coordinates, curves refitted after the vertices were
// placed): the tolerance the builder allows them is a multiple of the file's precision.
#include <algorithm>
#include <cmath>
#include <map>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>

#include "ifclib/geom/kernel/advanced_brep.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/failure_reason.h"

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

void readKnots(const Entity& e, std::string_view mults, std::string_view knots, std::vector<double>& k,
               std::vector<int>& m) {
  const std::vector<std::int64_t> mm = attributeValue(e, mults).asIntList();
  const std::vector<double> kk = realMembers(attributeValue(e, knots));
  if (mm.size() != kk.size() || kk.empty())
    throw kernel::GeometryError(e.label() + ": knots and multiplicities differ");
  k = kk;
  m.clear();
  for (const std::int64_t v : mm)
    m.push_back(static_cast<int>(v));
}

} // namespace

kernel::BSplineCurveData Interpreter::bsplineCurve(const Entity& c) const {
  const std::vector<Entity> cps = entityListAttribute(c, "ControlPointsList");
  if (cps.size() < 2)
    throw kernel::GeometryError(c.label() + ": too few control points");
  kernel::BSplineCurveData out;
  for (const Entity& p : cps)
    out.poles.push_back(point(p));
  const int degree = static_cast<int>(attributeValue(c, "Degree").asInt());
  out.degree = degree;
  if (c.isA("IfcBezierCurve")) {
    // IFC2X3's knotless form: Bezier pieces of the degree joined end to end, so the knots are
    // 0, 1, ..., pieces, each inner one of multiplicity degree, the ends of degree + 1.
    const int spans = static_cast<int>(cps.size()) - 1;
    if (degree < 1 || spans % degree != 0)
      throw kernel::GeometryError(c.label() + ": control points do not make whole Bezier pieces");
    const int pieces = spans / degree;
    for (int i = 0; i <= pieces; ++i) {
      out.knots.push_back(static_cast<double>(i));
      out.multiplicities.push_back(i == 0 || i == pieces ? degree + 1 : degree);
    }
  } else {
    readKnots(c, "KnotMultiplicities", "Knots", out.knots, out.multiplicities);
  }
  if (c.isA("IfcRationalBSplineCurveWithKnots") || c.isA("IfcRationalBezierCurve")) {
    const std::vector<double> w = realMembers(attributeValue(c, "WeightsData"));
    for (std::size_t i = 0; i < cps.size(); ++i)
      out.weights.push_back(i < w.size() ? w[i] : 1.0);
  }
  return out;
}

kernel::Curve Interpreter::bsplineAsPolyline(const Entity& c) const {
  const std::vector<Vec3> pts = kernel::sampleBSpline(bsplineCurve(c), std::max(meshOptions_.linearDeflection, 1e-6));
  if (pts.empty())
    throw kernel::GeometryError(c.label() + ": B-spline curve could not be sampled");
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

kernel::ExactCurve Interpreter::exactCurve(const Entity& c) const {
  if (!c)
    throw Error("missing curve");
  const OnNestingPath onPath(c);
  if (c.isA("IfcLine")) {
    const Vec3 o = point(requireEntity(c, "Pnt"));
    const Vec3 d = direction(requireEntity(requireEntity(c, "Dir"), "Orientation"));
    return {kernel::LineCurve{o, d}};
  }
  if (c.isA("IfcCircle")) {
    const Matrix4 f = axisPlacement(entityAttribute(c, "Position"));
    return {kernel::CircleCurve{f, len(requireReal(c, "Radius"))}};
  }
  if (c.isA("IfcEllipse")) {
    const Matrix4 f = axisPlacement(entityAttribute(c, "Position"));
    const double a = len(requireReal(c, "SemiAxis1")), b = len(requireReal(c, "SemiAxis2"));
    if (!(a > 0.0) || !(b > 0.0))
      throw kernel::GeometryError(c.label() + ": ellipse semi-axis not positive");
    return {kernel::EllipseCurve{f, a, b}};
  }
  if (c.isA("IfcBSplineCurveWithKnots") || c.isA("IfcBezierCurve"))
    return {bsplineCurve(c)};
  // A curve on surfaces (a seam or an intersection among them) is followed in space.
  if (c.isA("IfcSurfaceCurve"))
    return exactCurve(requireEntity(c, "Curve3D"));
  if (c.isA("IfcPolyline")) {
    // A polyline of n points runs through the IFC parameter 0..n-1.
    std::vector<Vec3> pts;
    (void)polylinePoints(c, pts);
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const Vec3& p, const Vec3& q) { return kernel::length(p - q) <= 1e-12; }),
              pts.end());
    if (pts.size() < 2)
      throw kernel::GeometryError(c.label() + ": polyline of fewer than two points");
    return {kernel::polylineBSpline(pts)};
  }
  if (c.isA("IfcTrimmedCurve")) {
    const Entity basisEntity = requireEntity(c, "BasisCurve");
    kernel::TrimmedCurve out;
    out.basis = std::make_shared<const kernel::ExactCurve>(exactCurve(basisEntity));
    const bool preferPoint = enumAttribute(c, "MasterRepresentation").value_or("") == "CARTESIAN";
    // The IFC parameter of the basis curve on the kernel's: lines run by length, conics by angle,
    // the rest as written.
    auto fromIfc = [&](double t) {
      if (basisEntity.isA("IfcLine"))
        return len(t * requireReal(requireEntity(basisEntity, "Dir"), "Magnitude"));
      if (basisEntity.isA("IfcCircle") || basisEntity.isA("IfcEllipse"))
        return angle(t);
      return t;
    };
    auto trim = [&](std::string_view name) {
      std::optional<Vec3> p;
      std::optional<double> u;
      const Value v = attributeValue(c, name);
      if (v.isList())
        for (Value m : v.asList()) {
          const std::string_view typed = m.isTyped() ? m.typeName() : std::string_view();
          m = unwrapped(m);
          if (m.isEntity() && m.asEntity().isA("IfcCartesianPoint"))
            p = point(m.asEntity());
          else if (isNumber(m) && (typed.empty() || equalsIgnoreCase(typed, "IfcParameterValue")))
            u = fromIfc(m.asReal());
        }
      if (p && (preferPoint || !u))
        return kernel::CurveTrim{true, *p, 0.0};
      if (!u)
        throw Error(c.label() + ": trimmed curve without " + std::string(name));
      return kernel::CurveTrim{false, {}, *u};
    };
    out.start = trim("Trim1");
    out.end = trim("Trim2");
    out.senseAgreement = boolAttribute(c, "SenseAgreement").value_or(true);
    return {std::move(out)};
  }
  if (c.isA("IfcCompositeCurve")) {
    kernel::CompositeCurve out;
    out.name = c.label();
    for (const Entity& seg : entityListAttribute(c, "Segments")) {
      auto part = std::make_shared<const kernel::ExactCurve>(exactCurve(requireEntity(seg, "ParentCurve")));
      out.segments.push_back({std::move(part), boolAttribute(seg, "SameSense").value_or(true)});
    }
    if (out.segments.empty())
      throw kernel::GeometryError(c.label() + ": composite curve without segments");
    return {std::move(out)};
  }
  throw UnsupportedItem("edge curve of type " + std::string(c.typeName()));
}

kernel::ExactSurface Interpreter::exactSurface(const Entity& s) const {
  if (s.isA("IfcPlane"))
    return kernel::PlaneSurface{axisPlacement(entityAttribute(s, "Position"))};
  // OpenCASCADE builds a sphere or torus of no radius without complaint, and its faces then mesh
  // to nothing; a negative radius throws without a message.
  auto radius = [&](std::string_view name) {
    const double r = len(requireReal(s, name));
    if (!(r > 0.0) || !std::isfinite(r))
      throw kernel::GeometryError(s.label() + ": " + std::string(name) + " not positive");
    return r;
  };
  if (s.isA("IfcCylindricalSurface")) {
    const Matrix4 frame = axisPlacement(entityAttribute(s, "Position"));
    return kernel::CylindricalSurface{frame, radius("Radius")};
  }
  if (s.isA("IfcSphericalSurface")) {
    const Matrix4 frame = axisPlacement(entityAttribute(s, "Position"));
    return kernel::SphericalSurface{frame, radius("Radius")};
  }
  if (s.isA("IfcToroidalSurface")) {
    const Matrix4 frame = axisPlacement(entityAttribute(s, "Position"));
    const double major = radius("MajorRadius");
    return kernel::ToroidalSurface{frame, major, radius("MinorRadius")};
  }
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
    kernel::ExactCurve swept = exactCurve(curveEntity);
    if (s.isA("IfcSurfaceOfRevolution")) {
      const Matrix4 axis = position * axisPlacement(requireEntity(s, "AxisPosition"));
      return kernel::RevolutionSurface{std::move(swept), position, axis};
    }
    // Depth is not read: the surface runs on along its direction, and a face on it is bounded by
    // its edges alone, which some writers run far past the Depth they give.
    const Vec3 d = direction(requireEntity(s, "ExtrudedDirection"));
    return kernel::ExtrusionSurface{std::move(swept), position, position.transformVector(d)};
  }
  if (s.isA("IfcBSplineSurfaceWithKnots")) {
    const auto grid = rows(attributeValue(s, "ControlPointsList"));
    if (grid.empty() || grid.front().empty())
      throw kernel::GeometryError(s.label() + ": no control points");
    kernel::BSplineSurfaceData out;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      std::vector<Vec3>& row = out.poles.emplace_back();
      for (std::size_t j = 0; j < grid[i].size() && j < grid.front().size(); ++j)
        row.push_back(point(grid[i][j].asEntity()));
    }
    readKnots(s, "UMultiplicities", "UKnots", out.uKnots, out.uMultiplicities);
    readKnots(s, "VMultiplicities", "VKnots", out.vKnots, out.vMultiplicities);
    out.uDegree = static_cast<int>(attributeValue(s, "UDegree").asInt());
    out.vDegree = static_cast<int>(attributeValue(s, "VDegree").asInt());
    if (s.isA("IfcRationalBSplineSurfaceWithKnots")) {
      const auto w = rows(attributeValue(s, "WeightsData"));
      for (std::size_t i = 0; i < grid.size(); ++i) {
        std::vector<double>& row = out.weights.emplace_back();
        for (std::size_t j = 0; j < grid.front().size(); ++j)
          row.push_back(i < w.size() && j < w[i].size() && isNumber(w[i][j]) ? w[i][j].asReal() : 1.0);
      }
    }
    return out;
  }
  throw UnsupportedItem("face surface of type " + std::string(s.typeName()));
}

namespace {

// The shells of a shell- or face-based surface model.
std::vector<Entity> surfaceModelShells(const Entity& item) {
  return entityListAttribute(item, item.isA("IfcShellBasedSurfaceModel") ? "SbsmBoundary" : "FbsmFaces");
}

bool hasFaceSurfaces(const Entity& shell) {
  const std::vector<Entity> faces = entityListAttribute(shell, "CfsFaces");
  return std::any_of(faces.begin(), faces.end(), [](const Entity& f) { return f.isA("IfcFaceSurface"); });
}

} // namespace

bool Interpreter::hasAdvancedFaces(const Entity& surfaceModel) {
  const std::vector<Entity> shells = surfaceModelShells(surfaceModel);
  return std::any_of(shells.begin(), shells.end(), hasFaceSurfaces);
}

TopoDS_Shape Interpreter::advancedBrep(const Entity& item, std::vector<ItemFailure>& failures,
                                       FaceOrigins* origins) const {
  kernel::AdvancedBrepBuilder builder(brepTolerance());
  kernel::BrepTopology topology;
  // Entity id -> place in `topology`, for the vertices and edges read so far.
  std::map<std::int32_t, std::size_t> vertices;
  std::map<std::int32_t, std::size_t> edges;

  auto vertexOf = [&](const Entity& vertex) {
    auto it = vertices.find(vertex.id());
    if (it != vertices.end())
      return it->second;
    topology.vertices.push_back({point(requireEntity(vertex, "VertexGeometry")), vertex.label()});
    return vertices.emplace(vertex.id(), topology.vertices.size() - 1).first->second;
  };
  auto edgeOf = [&](const Entity& edgeCurve) {
    if (auto it = edges.find(edgeCurve.id()); it != edges.end())
      return it->second;
    const Entity start = requireEntity(edgeCurve, "EdgeStart");
    const Entity end = requireEntity(edgeCurve, "EdgeEnd");
    const std::size_t v1 = vertexOf(start), v2 = vertexOf(end);
    kernel::ExactCurve curve = exactCurve(requireEntity(edgeCurve, "EdgeGeometry"));
    const bool sameSense = boolAttribute(edgeCurve, "SameSense").value_or(true);
    topology.edges.push_back({v1, v2, std::move(curve), sameSense, edgeCurve.label()});
    return edges.emplace(edgeCurve.id(), topology.edges.size() - 1).first->second;
  };

  // One face as far as it can be read.
  auto faceOf = [&](const Entity& face) {
    kernel::BrepFace out;
    out.name = face.label();
    try {
      if (!face.isA("IfcFaceSurface"))
        throw UnsupportedItem("face of type " + std::string(face.typeName()));
      out.surface = exactSurface(requireEntity(face, "FaceSurface"));
      // The bounds run counter-clockwise about the face's normal; a face against its surface's
      // normal has them reversed onto the surface.
      out.sameSense = boolAttribute(face, "SameSense").value_or(true);
      for (const Entity& bound : entityListAttribute(face, "Bounds")) {
        const Entity loop = requireEntity(bound, "Bound");
        kernel::BrepBound b;
        b.name = loop.label();
        b.reversed = boolAttribute(bound, "Orientation").value_or(true) != out.sameSense;
        if (loop.isA("IfcPolyLoop")) {
          b.kind = kernel::BrepBound::Kind::Polygon;
          for (const Entity& p : entityListAttribute(loop, "Polygon"))
            b.polygon.push_back(point(p));
          out.bounds.push_back(std::move(b));
        } else if (loop.isA("IfcEdgeLoop")) {
          b.kind = kernel::BrepBound::Kind::Edges;
          b.complete = false;
          kernel::BrepBound& edgeLoop = out.bounds.emplace_back(std::move(b));
          for (const Entity& oriented : entityListAttribute(loop, "EdgeList")) {
            const std::size_t e = edgeOf(requireEntity(oriented, "EdgeElement"));
            edgeLoop.edges.push_back({e, boolAttribute(oriented, "Orientation").value_or(true)});
          }
          edgeLoop.complete = true;
        } else if (loop.isA("IfcVertexLoop")) {
          b.kind = kernel::BrepBound::Kind::Vertex;
          out.bounds.push_back(std::move(b));
        } else {
          throw UnsupportedItem("face bound of type " + std::string(loop.typeName()));
        }
      }
    } catch (...) {
      out.unread = kernel::currentFailureReason();
    }
    return out;
  };

  // The faces of a closed shell sewn together: a solid where they close, else the sewn faces.
  auto shellOf = [&](const Entity& closedShell) {
    // Read and sewn in ascending id, not in the order listed: what the sewing makes of faces that
    // meet (which diagonal a square's two triangles take) depends on the order it meets them in,
    // and a shell is the same shell in any order of its faces.
    std::vector<Entity> faces = entityListAttribute(closedShell, "CfsFaces");
    std::stable_sort(faces.begin(), faces.end(), [](const Entity& a, const Entity& b) { return a.id() < b.id(); });
    kernel::BrepShell shell;
    shell.faces.reserve(faces.size());
    for (const Entity& face : faces)
      shell.faces.push_back(faceOf(face));
    const kernel::BrepShellResult built =
        builder.shell(
            topology, shell,
            [&](std::size_t face, const std::string& reason) {
              failures.push_back({faces[face].id(), std::string(faces[face].typeName()), "left out: " + reason});
            },
            [&](std::size_t face, const std::string& note) {
              failures.push_back({faces[face].id(), std::string(faces[face].typeName()), note, true});
            });
    if (built.shape.IsNull())
      throw kernel::GeometryError(item.label() + ": no face could be built");
    if (origins)
      for (const kernel::BrepShellResult::BuiltFace& f : built.faces)
        origins->insert_or_assign(f.face.TShape().get(), FaceOrigin{f.face.TShape(), faces[f.index]});
    return built;
  };

  if (!item.isA("IfcAdvancedBrep")) {
    // A surface model: each shell as its faces sew, an open one open, a closed one a solid where
    // it closes; a shell of plain faces as the faceted surface models build it.
    BRep_Builder compoundBuilder;
    TopoDS_Compound parts;
    compoundBuilder.MakeCompound(parts);
    for (const Entity& shell : surfaceModelShells(item)) {
      if (!shell.isA("IfcConnectedFaceSet"))
        throw UnsupportedItem("shell of type " + std::string(shell.typeName()));
      if (hasFaceSurfaces(shell)) {
        compoundBuilder.Add(parts, shellOf(shell).shape);
      } else {
        kernel::BrepOptions bo;
        bo.makeSolid = shell.isA("IfcClosedShell");
        compoundBuilder.Add(parts, kernel::makeFacetedBrep(shellFaces(shell), bo));
      }
    }
    return parts;
  }
  const Entity outerShell = requireEntity(item, "Outer");
  const kernel::BrepShellResult outer = shellOf(outerShell);
  // A shell that sews into several parts is not the one closed shell the file says; all of it is
  // kept and drawn. Where every part closes (a basin whose cavity is a solid of its own) nothing
  // is missing, and the split is a note; faces that close nothing are reported.
  if (outer.parts > 1) {
    if (outer.openFaces == 0 && outer.solids == outer.parts)
      failures.push_back({outerShell.id(), std::string(outerShell.typeName()),
                          "its faces close as " + std::to_string(outer.solids) + " separate solids, all kept", true});
    else
      failures.push_back({outerShell.id(), std::string(outerShell.typeName()),
                          "its faces do not close as one shell: kept as " + std::to_string(outer.solids) +
                              " solid(s) and " + std::to_string(outer.openFaces) + " open face(s)"});
  }
  if (!item.isA("IfcAdvancedBrepWithVoids"))
    return outer.shape;
  // The voids are taken out of the solid. The file orients their faces into the void; the cut
  // needs them as solids of their own, outward. A void that does not close is reported and left
  // out, and the solid kept.
  std::vector<TopoDS_Shape> voids;
  std::vector<Entity> voidEntities;  // of `voids`, one for one
  for (const Entity& v : entityListAttribute(item, "Voids")) {
    std::string why;
    try {
      const kernel::BrepShellResult hole = shellOf(v);
      if (hole.solid) {
        voids.push_back(kernel::outwardSolid(hole.shape));
        voidEntities.push_back(v);
        continue;
      }
      why = "its faces do not close";
    } catch (...) {
      why = kernel::currentFailureReason();
    }
    failures.push_back({v.id(), std::string(v.typeName()), "void left out: " + why});
  }
  return hollowed(item, voidEntities, outer.shape, voids, failures);
}

} // namespace ifclib::geom::detail
