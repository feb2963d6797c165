// Units, points, axis placements, transformation operators and object placements.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/placement_reading.h"
#include "ifclib/geom/iterator/object_placement.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/warnings.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Vec3;

namespace {

// Turns IFC units, points, directions and placements into scaled vectors and 4x4 matrices.
// readUnits yields the factors, and lengths are scaled at the moment a point is read, so the
// matrices built from points need no later conversion. resolveObjectPlacement walks from a
// placement up through its parents, collecting one local matrix per link, then multiplies them
// from the root down. It reports failures as a status, which Interpreter::objectPlacement turns
// back into exceptions. An optional memo carries finished chains from one call to the next.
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
  // The depth limit ends a loop of conversion units that refer to one another.
  if (!unit || depth > 8)
    return 0.0;
  if (unit.isA("IfcSIUnit")) {
    // An unset prefix becomes "", matches no table entry and yields 1.0; MILLI yields 0.001.
    return prefixFactor(enumAttribute(unit, "Prefix").value_or(""));
  }
  if (unit.isA("IfcConversionBasedUnit")) {
    const Entity measure = entityAttribute(unit, "ConversionFactor");
    if (!measure)
      return 0.0;
    const Value v = attributeValue(measure, "ValueComponent");
    if (!ifclib::isNumber(v))
      return 0.0;
    const double base = unitFactor(entityAttribute(measure, "UnitComponent"), depth + 1);
    // An inch given as 25.4 of a MILLI unit becomes 25.4 * 0.001 = 0.0254. A base that is not
    // understood counts as 1, so the value is then taken as already in SI base units.
    double f = v.asReal() * (base > 0.0 ? base : 1.0);
    // Some exporters write the degree as 1 radian-per-degree; trust the name over the factor then.
    const std::string name = textAttribute(unit, "Name");
    // Only a factor of 1 is replaced; a degree written as 0.01745 passes through unchanged.
    if (equalsIgnoreCase(name, "degree") && std::abs(f - 1.0) < 1e-9)
      f = std::numbers::pi / 180.0;
    return f;
  }
  return 0.0;
}

// The fallback is returned as it stands, so callers must pass a unit vector if they rely on the
// length being 1.
Vec3 normalizedOr(const Vec3& v, const Vec3& fallback) {
  const double l = kernel::length(v);
  // Written as a negated comparison so that a NaN length also takes the fallback.
  if (!(l > 1e-12) || !std::isfinite(l))
    return fallback;
  return v * (1.0 / l);
}

// IFC's IfcFirstProjAxis: the reference direction made orthogonal to z.
Vec3 firstProjAxis(const Vec3& z, const Vec3* arg) {
  Vec3 v = arg ? normalizedOr(*arg, {1, 0, 0}) : Vec3{1, 0, 0};
  // A reference parallel to z would leave nothing after the projection below. X replaces it, or Y
  // when z itself runs along X.
  if (kernel::length(kernel::cross(v, z)) < 1e-9)
    v = kernel::length(kernel::cross(Vec3{1, 0, 0}, z)) > 1e-9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  // Removes the part of v along z: z = (0,0,1) and v = (0.6,0,0.8) leave (0.6,0,0), normalized to
  // (1,0,0).
  const Vec3 x = v - z * kernel::dot(v, z);
  return normalizedOr(x, {1, 0, 0});
}

// The array is filled column by column, which puts the origin in elements 12 to 14. The axes are
// stored as given, so a scaled axis makes a scaling matrix.
Matrix4 fromColumns(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o) {
  Matrix4 r;
  r.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, o.x, o.y, o.z, 1};
  return r;
}

} // namespace

// A null point is the origin, which is how a placement without a Location ends up there.
Vec3 pointAt(const Entity& p, double lengthUnit) {
  if (!p)
    return {};
  if (!p.isA("IfcCartesianPoint"))
    throw UnsupportedItem("point of type " + std::string(p.typeName()));
  const std::vector<double> c = realMembers(attributeValue(p, "Coordinates"));
  // Missing coordinates read as 0, so a 2D point gets z = 0.
  Vec3 r{c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z))
    throw Error(p.label() + ": non-finite coordinate");
  return r * lengthUnit;
}

// The ratios are neither scaled by a unit nor normalized. Null gives the zero vector, which
// normalizedOr later swaps for its fallback.
Vec3 directionOf(const Entity& d) {
  if (!d)
    return {};
  const std::vector<double> c = realMembers(attributeValue(d, "DirectionRatios"));
  return {c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
}

// IfcAxis2Placement2D/3D and IfcAxis1Placement; the identity for null. Throws UnsupportedItem
// for another type and for a location that is no IfcCartesianPoint, Error for a non-finite one.
Matrix4 axesOf(const Entity& a, double lengthUnit) {
  if (!a)
    return Matrix4::identity();
  const Vec3 o = pointAt(entityAttribute(a, "Location"), lengthUnit);
  if (a.isA("IfcAxis2Placement2D")) {
    const Entity refDir = entityAttribute(a, "RefDirection");
    Vec3 x = refDir ? normalizedOr(directionOf(refDir), {1, 0, 0}) : Vec3{1, 0, 0};
    // Dropping z can shorten the vector, hence the second normalization: (0.6,0,0.8) becomes
    // (0.6,0,0), then (1,0,0).
    x.z = 0.0;
    x = normalizedOr(x, {1, 0, 0});
    // The y axis is x turned a quarter to the left: x = (0,1,0) gives y = (-1,0,0).
    return fromColumns(x, {-x.y, x.x, 0}, {0, 0, 1}, {o.x, o.y, 0.0});
  }
  if (a.isA("IfcAxis1Placement")) {
    const Entity axis = entityAttribute(a, "Axis");
    const Vec3 z = axis ? normalizedOr(directionOf(axis), {0, 0, 1}) : Vec3{0, 0, 1};
    // This placement has no reference direction, so x comes from the default X, or from Y when the
    // axis runs along X.
    const Vec3 x = firstProjAxis(z, nullptr);
    return fromColumns(x, kernel::cross(z, x), z, o);
  }
  if (a.isA("IfcAxis2Placement3D")) {
    const Entity axis = entityAttribute(a, "Axis");
    const Entity refDir = entityAttribute(a, "RefDirection");
    const Vec3 z = axis ? normalizedOr(directionOf(axis), {0, 0, 1}) : Vec3{0, 0, 1};
    // Declared outside the condition so that the pointer passed below stays valid. A zero-length
    // RefDirection falls back to X inside firstProjAxis.
    Vec3 ref;
    if (refDir)
      ref = directionOf(refDir);
    const Vec3 x = firstProjAxis(z, refDir ? &ref : nullptr);
    return fromColumns(x, kernel::cross(z, x), z, o);
  }
  throw UnsupportedItem("placement of type " + std::string(a.typeName()));
}

namespace {

// The position of an IfcGridPlacement's virtual intersection in its grid's coordinates: where
// the two axis polylines meet once each is moved along its left normal by its offset, lifted by
// the third offset. Sets `grid` to the grid the first axis belongs to. Throws Error when the
// intersection cannot be found.
Vec3 gridIntersection(const Entity& placement, double lengthUnit, Entity& grid) {
  const Entity vgi = entityAttribute(placement, "PlacementLocation");
  const std::vector<Entity> axes = vgi ? entityListAttribute(vgi, "IntersectingAxes") : std::vector<Entity>{};
  const std::vector<double> offsets = vgi ? realMembers(attributeValue(vgi, "OffsetDistances")) : std::vector<double>{};
  // A missing virtual intersection leaves the list empty and fails here as well.
  if (axes.size() != 2)
    throw Error(placement.label() + ": grid intersection without two axes");
  auto axisPoints = [&](const Entity& axis) {
    const Entity curve = entityAttribute(axis, "AxisCurve");
    std::vector<Vec3> pts;
    if (curve && curve.isA("IfcPolyline"))
      for (const Entity& p : entityListAttribute(curve, "Points"))
        pts.push_back(pointAt(p, lengthUnit));
    if (pts.size() < 2)
      throw Error(axis.label() + ": grid axis curve is not a polyline of two or more points");
    return pts;
  };
  std::vector<Vec3> pa = axisPoints(axes[0]);
  std::vector<Vec3> pb = axisPoints(axes[1]);
  // Shifts the whole line sideways: for an axis running along +X the normal is (0,1,0), so a
  // positive distance moves it towards +Y.
  auto offsetLine = [](std::vector<Vec3>& pts, double d) {
    Vec3 dir = normalizedOr(pts.back() - pts.front(), {1, 0, 0});
    const Vec3 n{-dir.y, dir.x, 0};
    for (auto& q : pts)
      q = q + n * d;
  };
  // Each offset is tested on its own, so a short list counts the missing ones as zero.
  if (offsets.size() > 0) offsetLine(pa, offsets[0] * lengthUnit);
  if (offsets.size() > 1) offsetLine(pb, offsets[1] * lengthUnit);
  // Each axis is taken as the straight line through its first and last points. t below is not
  // limited to 0..1, so the meeting point may lie beyond the drawn ends.
  const Vec3 d1 = pa.back() - pa.front();
  const Vec3 d2 = pb.back() - pb.front();
  // The cross product of the two directions, zero for parallel axes; the negated test also rejects
  // NaN.
  const double den = d1.x * d2.y - d1.y * d2.x;
  if (!(std::abs(den) > 1e-12))
    throw Error(placement.label() + ": grid axes " + axes[0].label() + " and " + axes[1].label() + " do not intersect");
  const Vec3 w = pb.front() - pa.front();
  // For axes (0,0)-(10,0) and (4,-5)-(4,5): den = 100, w = (4,-5), t = 40 / 100 = 0.4, so they
  // meet at (4,0).
  const double t = (w.x * d2.y - w.y * d2.x) / den;
  Vec3 at = pa.front() + d1 * t;
  at.z = offsets.size() > 2 ? offsets[2] * lengthUnit : 0.0;
  // The axis is traced to its grid through inverse attributes; the first non-empty one decides.
  for (const char* inv : {"PartOfU", "PartOfV", "PartOfW"}) {
    const std::optional<std::vector<Entity>> grids = axes[0].findInverse(inv);
    if (grids && !grids->empty()) {
      grid = grids->front();
      return at;
    }
  }
  throw Error(placement.label() + ": grid axis " + axes[0].label() + " belongs to no grid");
}

} // namespace

// Only the first project is read. Without a project or a unit assignment, the defaults of Units
// stand.
Units readUnits(const File& file) {
  Units u;
  const std::vector<Entity> projects = file.findInstancesOfType("IfcProject");
  if (projects.empty())
    return u;
  const Entity assignment = entityAttribute(projects.front(), "UnitsInContext");
  if (!assignment)
    return u;
  for (const Entity& unit : entityListAttribute(assignment, "Units")) {
    const std::string_view type = enumAttribute(unit, "UnitType").value_or("");
    if (type != "LENGTHUNIT" && type != "PLANEANGLEUNIT")
      continue;
    const double f = unitFactor(unit);
    // A unit that unitFactor could not understand arrives as 0 and is skipped, leaving the current
    // value in place. Of several usable units of one type, the last wins.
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

Vec3 Interpreter::point(const Entity& p) const { return pointAt(p, units_.length); }

Vec3 Interpreter::direction(const Entity& d) const { return directionOf(d); }

Matrix4 Interpreter::axisPlacement(const Entity& a) const { return axesOf(a, units_.length); }

// The scales go into the axis columns, so the result is in general not a rigid motion. A null
// operator is the identity.
Matrix4 Interpreter::transformationOperator(const Entity& op) const {
  if (!op)
    return Matrix4::identity();
  const Entity a1 = entityAttribute(op, "Axis1");
  const Entity a2 = entityAttribute(op, "Axis2");
  const Vec3 o = point(entityAttribute(op, "LocalOrigin"));
  const double s = realAttribute(op, "Scale").value_or(1.0);
  // Unset secondary scales follow Scale: Scale = 2 with only Scale2 = 3 given scales by 2, 3 and
  // 2.
  const double s2 = realAttribute(op, "Scale2").value_or(s);
  const double s3 = realAttribute(op, "Scale3").value_or(s);
  if (op.isA("IfcCartesianTransformationOperator3D")) {
    const Entity a3 = entityAttribute(op, "Axis3");
    const Vec3 z = a3 ? normalizedOr(direction(a3), {0, 0, 1}) : Vec3{0, 0, 1};
    Vec3 v1;
    if (a1)
      v1 = direction(a1);
    const Vec3 x = firstProjAxis(z, a1 ? &v1 : nullptr);
    // IFC's IfcSecondProjAxis: Axis2 made orthogonal to x and z, keeping its sign (mirroring).
    Vec3 v2 = a2 ? direction(a2) : Vec3{0, 1, 0};
    Vec3 t = v2 - x * kernel::dot(v2, x);
    t = t - z * kernel::dot(t, z);
    // With x = (1,0,0) and z = (0,0,1), an Axis2 of (0,-1,0) stays (0,-1,0) and mirrors. If
    // nothing is left of Axis2, the cross product gives a right-handed y.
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
    // An Axis2 parallel to x leaves nothing, and y keeps the left normal set above.
    y = normalizedOr(v, y);
  }
  // A 2D operator leaves z unscaled and drops the origin's z.
  return fromColumns(x * s, y * s2, {0, 0, 1}, {o.x, o.y, 0});
}

Matrix4 Interpreter::objectPlacement(const Entity& placement, PlacementMemo* memo) const {
  PlacementReading reading{units_.length, {}};
  // insert reports true only the first time an id is added, so a disagreement is warned about once
  // per Interpreter. The lock guards the set, which this const method changes.
  reading.firstNote = [this](std::int32_t id) {
    std::lock_guard lock(notedMutex_);
    return notedPlacements_.insert(id).second;
  };
  ObjectPlacement r = resolveObjectPlacement(placement, reading, memo);
  switch (r.status) {
  case PlacementStatus::Resolved:
    return r.matrix;
  // Kept apart from the other failures so that callers can catch unsupported types by themselves.
  case PlacementStatus::Unsupported:
    throw UnsupportedItem(r.reason);
  default:
    throw Error(r.reason);
  }
}

} // namespace ifclib::geom::detail

namespace ifclib::geom {

// links[i] and visited[i] describe the same placement once the walk has succeeded. The memo is
// written only after that, so a failed chain leaves nothing in it.
ObjectPlacement resolveObjectPlacement(const Entity& placement, const PlacementReading& reading, PlacementMemo* memo) {
  auto failed = [](PlacementStatus status, std::string reason) {
    ObjectPlacement r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
  };
  // Product first; the matrix is built from the root down, so that a chain gives the same
  // numbers whichever reader asks.
  std::vector<base::Matrix4> links;
  // The links' ids, for the cycle test and the memo; chains are a few links long (at most
  // kMaxPlacementDepth + 1), too short for a hash set to be worth its making.
  std::vector<std::int32_t> visited;
  const PlacementMemo::Known* root = nullptr;  // the known placement the walk stopped at
  try {
    Entity p = placement;
    for (std::int32_t depth = 0; p; ++depth) {
      // A known chain is free of cycles and cannot lead back to the links below it (their chain
      // would then have been one); it is taken where the whole chain stays within the limit.
      if (memo) {
        const PlacementMemo::Known* known = memo->find(p.id());
        // The known chain's root would sit at index depth + links - 1: at depth 3, a known chain
        // of 2 links ends at index 4. A chain over the limit is walked on instead, so it fails as
        // TooDeep just as it would without a memo.
        if (known && depth + known->links - 1 <= kMaxPlacementDepth) {
          root = known;
          break;
        }
      }
      if (depth > kMaxPlacementDepth)
        return failed(PlacementStatus::TooDeep, placement.label() + ": placement chain of more than " +
                                                    std::to_string(kMaxPlacementDepth + 1) + " links");
      if (std::find(visited.begin(), visited.end(), p.id()) != visited.end())
        return failed(PlacementStatus::Cycle, p.label() + ": placement chain leads back to this placement");
      visited.push_back(p.id());
      if (p.isA("IfcLocalPlacement")) {
        const Entity relative = entityAttribute(p, "RelativePlacement");
        // A relativeAxes hook replaces axesOf; its empty result means the placement could not be
        // read.
        std::optional<base::Matrix4> local =
            reading.relativeAxes ? reading.relativeAxes(relative) : detail::axesOf(relative, reading.lengthUnit);
        if (!local)
          return failed(PlacementStatus::Unsupported,
                        p.label() + ": relative placement " + (relative ? relative.label() : "unset") + " not read");
        links.push_back(*local);
        const Value parent = attributeValue(p, "PlacementRelTo");
        if (!parent.isNull() && !parent.isEntity())
          return failed(PlacementStatus::Unresolvable, p.label() + ": PlacementRelTo is not a reference");
        // A null parent ends the loop and makes this link the root.
        p = parent.isEntity() ? parent.asEntity() : Entity();
        continue;
      }
      if (p.isA("IfcLinearPlacement")) {
        detail::LinearPlacementLink link = detail::linearPlacementMatrix(p, reading.lengthUnit);
        // Without a firstNote hook the warning is given on each resolution.
        if (!link.disagreement.empty() && (!reading.firstNote || reading.firstNote(p.id())))
          warn(link.disagreement);
        links.push_back(link.matrix);
        const Value parent = attributeValue(p, "PlacementRelTo");
        p = parent.isEntity() ? parent.asEntity() : Entity();
        continue;
      }
      if (p.isA("IfcGridPlacement")) {
        Entity grid;
        // The intersection is in the grid's coordinates, so the link is a translation and the walk
        // continues with the grid's own placement.
        links.push_back(base::Matrix4::translation(detail::gridIntersection(p, reading.lengthUnit, grid)));
        p = entityAttribute(grid, "ObjectPlacement");
        continue;
      }
      return failed(PlacementStatus::Unsupported, "object placement of type " + std::string(p.typeName()));
    }
  } catch (const detail::UnsupportedItem& e) {
    return failed(PlacementStatus::Unsupported, e.what());
  } catch (const Error& e) {
    return failed(PlacementStatus::Unresolvable, e.what());
  }
  ObjectPlacement r;
  // Reached with a null placement, or when the requested placement itself was in the memo.
  if (links.empty()) {
    if (root)
      r.matrix = root->matrix;
    return r;
  }
  std::size_t i = links.size() - 1;
  std::int32_t chain = root ? root->links + 1 : 1;
  // The last link is the one nearest the root. The known entry is read here for the last time,
  // before remember changes the memo.
  r.matrix = root ? root->matrix * links[i] : links[i];
  if (memo)
    memo->remember(visited[i], r.matrix, chain);
  // The index is unsigned, so it is tested before it is decremented. Links [C, B, A] give A, then
  // A*B, then A*B*C, and each partial product is remembered under its own placement.
  while (i-- > 0) {
    r.matrix = r.matrix * links[i];
    ++chain;
    if (memo)
      memo->remember(visited[i], r.matrix, chain);
  }
  return r;
}

} // namespace ifclib::geom
