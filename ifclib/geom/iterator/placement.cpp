// Units, points, axis placements, transformation operators and object placements.
#include <cmath>
#include <numbers>

#include "ifclib/geom/iterator/ifc_access.h"
#include "ifclib/geom/iterator/interpreter.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Vec3;

namespace {

double prefixFactor(std::string_view p) {
  struct P {
    std::string_view name;
    double f;
  };
  static constexpr P kPrefixes[] = {{"EXA", 1e18},   {"PETA", 1e15}, {"TERA", 1e12}, {"GIGA", 1e9},
                                    {"MEGA", 1e6},   {"KILO", 1e3},  {"HECTO", 1e2}, {"DECA", 1e1},
                                    {"DECI", 1e-1},  {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
                                    {"NANO", 1e-9},  {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
  for (const P& x : kPrefixes)
    if (x.name == p)
      return x.f;
  return 1.0;
}

// Size of one `unit` in SI base units (metre, radian); 0 when it is not understood.
double unitFactor(const Entity& unit, int depth = 0) {
  if (!unit || depth > 8)
    return 0.0;
  if (unit.isA("IfcSIUnit")) {
    return prefixFactor(optEnum(unit, "Prefix"));
  }
  if (unit.isA("IfcConversionBasedUnit")) {
    const Entity measure = optEntity(unit, "ConversionFactor");
    if (!measure)
      return 0.0;
    const Value v = attr(measure, "ValueComponent");
    if (!isNumber(v))
      return 0.0;
    const double base = unitFactor(optEntity(measure, "UnitComponent"), depth + 1);
    double f = v.asReal() * (base > 0.0 ? base : 1.0);
    // Some exporters write the degree as 1 radian-per-degree; trust the name over the factor then.
    const std::string name = optString(unit, "Name");
    if (equalsIgnoreCase(name, "degree") && std::abs(f - 1.0) < 1e-9)
      f = std::numbers::pi / 180.0;
    return f;
  }
  return 0.0;
}

Vec3 normalizedOr(const Vec3& v, const Vec3& fallback) {
  const double l = kernel::length(v);
  if (!(l > 1e-12) || !std::isfinite(l))
    return fallback;
  return v * (1.0 / l);
}

// IFC's IfcFirstProjAxis: the reference direction made orthogonal to z.
Vec3 firstProjAxis(const Vec3& z, const Vec3* arg) {
  Vec3 v = arg ? normalizedOr(*arg, {1, 0, 0}) : Vec3{1, 0, 0};
  if (kernel::length(kernel::cross(v, z)) < 1e-9)
    v = kernel::length(kernel::cross(Vec3{1, 0, 0}, z)) > 1e-9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 x = v - z * kernel::dot(v, z);
  return normalizedOr(x, {1, 0, 0});
}

Matrix4 fromColumns(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o) {
  Matrix4 r;
  r.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, o.x, o.y, o.z, 1};
  return r;
}

} // namespace

Units readUnits(const File& file) {
  Units u;
  std::vector<Entity> projects;
  try {
    projects = file.instancesOfType("IfcProject");
  } catch (const Error&) {
    return u;
  }
  if (projects.empty())
    return u;
  const Entity assignment = optEntity(projects.front(), "UnitsInContext");
  if (!assignment)
    return u;
  for (const Entity& unit : entityList(assignment, "Units")) {
    const std::string type = optEnum(unit, "UnitType");
    if (type != "LENGTHUNIT" && type != "PLANEANGLEUNIT")
      continue;
    const double f = unitFactor(unit);
    if (!(f > 0.0) || !std::isfinite(f))
      continue;
    if (type == "LENGTHUNIT")
      u.length = f;
    else
      u.angle = f;
  }
  return u;
}

Interpreter::Interpreter(const File& file, Units units, kernel::MeshOptions meshOptions, bool cacheShapes)
    : file_(file), units_(units), meshOptions_(meshOptions), cacheShapes_(cacheShapes) {}

Vec3 Interpreter::point(const Entity& p) const {
  if (!p)
    return {};
  if (!p.isA("IfcCartesianPoint"))
    throw UnsupportedItem("point of type " + std::string(p.typeName()));
  const std::vector<double> c = realList(attr(p, "Coordinates"));
  Vec3 r{c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z))
    throw Error(p.label() + ": non-finite coordinate");
  return r * units_.length;
}

Vec3 Interpreter::direction(const Entity& d) const {
  if (!d)
    return {};
  const std::vector<double> c = realList(attr(d, "DirectionRatios"));
  return {c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
}

Matrix4 Interpreter::axisPlacement(const Entity& a) const {
  if (!a)
    return Matrix4::identity();
  const Vec3 o = point(optEntity(a, "Location"));
  if (a.isA("IfcAxis2Placement2D")) {
    const Entity refDir = optEntity(a, "RefDirection");
    Vec3 x = refDir ? normalizedOr(direction(refDir), {1, 0, 0}) : Vec3{1, 0, 0};
    x.z = 0.0;
    x = normalizedOr(x, {1, 0, 0});
    return fromColumns(x, {-x.y, x.x, 0}, {0, 0, 1}, {o.x, o.y, 0.0});
  }
  if (a.isA("IfcAxis1Placement")) {
    const Entity axis = optEntity(a, "Axis");
    const Vec3 z = axis ? normalizedOr(direction(axis), {0, 0, 1}) : Vec3{0, 0, 1};
    const Vec3 x = firstProjAxis(z, nullptr);
    return fromColumns(x, kernel::cross(z, x), z, o);
  }
  if (a.isA("IfcAxis2Placement3D")) {
    const Entity axis = optEntity(a, "Axis");
    const Entity refDir = optEntity(a, "RefDirection");
    const Vec3 z = axis ? normalizedOr(direction(axis), {0, 0, 1}) : Vec3{0, 0, 1};
    Vec3 ref;
    if (refDir)
      ref = direction(refDir);
    const Vec3 x = firstProjAxis(z, refDir ? &ref : nullptr);
    return fromColumns(x, kernel::cross(z, x), z, o);
  }
  throw UnsupportedItem("placement of type " + std::string(a.typeName()));
}

Matrix4 Interpreter::transformationOperator(const Entity& op) const {
  if (!op)
    return Matrix4::identity();
  const Entity a1 = optEntity(op, "Axis1");
  const Entity a2 = optEntity(op, "Axis2");
  const Vec3 o = point(optEntity(op, "LocalOrigin"));
  const double s = optReal(op, "Scale").value_or(1.0);
  const double s2 = optReal(op, "Scale2").value_or(s);
  const double s3 = optReal(op, "Scale3").value_or(s);
  if (op.isA("IfcCartesianTransformationOperator3D")) {
    const Entity a3 = optEntity(op, "Axis3");
    const Vec3 z = a3 ? normalizedOr(direction(a3), {0, 0, 1}) : Vec3{0, 0, 1};
    Vec3 v1;
    if (a1)
      v1 = direction(a1);
    const Vec3 x = firstProjAxis(z, a1 ? &v1 : nullptr);
    // IFC's IfcSecondProjAxis: Axis2 made orthogonal to x and z, keeping its sign (mirroring).
    Vec3 v2 = a2 ? direction(a2) : Vec3{0, 1, 0};
    Vec3 t = v2 - x * kernel::dot(v2, x);
    t = t - z * kernel::dot(t, z);
    const Vec3 y = normalizedOr(t, kernel::cross(z, x));
    return fromColumns(x * s, y * s2, z * s3, o);
  }
  // 2D: Axis1 (default X) and Axis2 (default its left normal, else Axis2 made orthogonal).
  Vec3 x = a1 ? direction(a1) : Vec3{1, 0, 0};
  x.z = 0;
  x = normalizedOr(x, {1, 0, 0});
  Vec3 y{-x.y, x.x, 0};
  if (a2) {
    Vec3 v = direction(a2);
    v.z = 0;
    v = v - x * kernel::dot(v, x);
    y = normalizedOr(v, y);
  }
  return fromColumns(x * s, y * s2, {0, 0, 1}, {o.x, o.y, 0});
}

Matrix4 Interpreter::objectPlacement(const Entity& placement) const {
  Matrix4 result;
  Entity p = placement;
  for (int depth = 0; p && depth < 256; ++depth) {
    if (p.isA("IfcLocalPlacement")) {
      result = axisPlacement(optEntity(p, "RelativePlacement")) * result;
      p = optEntity(p, "PlacementRelTo");
      continue;
    }
    if (p.isA("IfcGridPlacement")) {
      // At the grid intersection's point (offsets along the axes' normals and in Z), in the
      // grid's own placement.
      const Entity vgi = optEntity(p, "PlacementLocation");
      const std::vector<Entity> axes = vgi ? entityList(vgi, "IntersectingAxes") : std::vector<Entity>{};
      const std::vector<double> offsets = vgi ? realList(attr(vgi, "OffsetDistances")) : std::vector<double>{};
      Vec3 at{};
      Entity grid;
      if (axes.size() == 2) {
        std::vector<Vec3> pa, pb;
        const Entity ca = optEntity(axes[0], "AxisCurve");
        const Entity cb = optEntity(axes[1], "AxisCurve");
        if (ca && cb && polylinePoints(ca, pa) && polylinePoints(cb, pb) && pa.size() >= 2 && pb.size() >= 2) {
          auto offsetLine = [&](std::vector<Vec3>& pts, double d) {
            Vec3 dir = normalizedOr(pts.back() - pts.front(), {1, 0, 0});
            const Vec3 n{-dir.y, dir.x, 0};
            for (auto& q : pts)
              q = q + n * d;
          };
          if (offsets.size() > 0) offsetLine(pa, len(offsets[0]));
          if (offsets.size() > 1) offsetLine(pb, len(offsets[1]));
          const Vec3 d1 = pa.back() - pa.front();
          const Vec3 d2 = pb.back() - pb.front();
          const double den = d1.x * d2.y - d1.y * d2.x;
          if (std::abs(den) > 1e-12) {
            const Vec3 w = pb.front() - pa.front();
            const double t = (w.x * d2.y - w.y * d2.x) / den;
            at = pa.front() + d1 * t;
            at.z = offsets.size() > 2 ? len(offsets[2]) : 0.0;
          }
        }
        for (const char* inv : {"PartOfU", "PartOfV", "PartOfW"}) {
          if (grid)
            break;
          try {
            const auto grids = axes[0].inverse(inv);
            if (!grids.empty())
              grid = grids.front();
          } catch (const Error&) {
          }
        }
      }
      result = Matrix4::translation(at) * result;
      p = grid ? optEntity(grid, "ObjectPlacement") : Entity();
      continue;
    }
    throw UnsupportedItem("object placement of type " + std::string(p.typeName()));
  }
  return result;
}

} // namespace ifclib::geom::detail
