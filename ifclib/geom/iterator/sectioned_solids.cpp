// Sectioned solids and surfaces and directrix sweeps along alignment curves, meshed ring by ring.
//
// Section frames. A sectioned solid "horizontal" keeps its sections upright: the section plane
// is normal to the directrix's horizontal tangent, the profile's y axis is the world's up and
// its x axis the horizontal lateral direction (to the left of the direction of travel), so
// profile x, profile y and the tangent form a right-handed frame. A directrix sweep puts the
// profile in the plane normal to the directrix's tangent with its x axis along the fixed
// reference projected onto that plane; the derived-reference sweep turns that frame further by
// the directrix's cant, counted from the cant at the directrix's start.
//
// Between two cross-section positions the profile's points and the positions' offsets vary
// linearly with the distance along the directrix.
#include <algorithm>
#include <cmath>

#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/sectioned_solids.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/profile.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Mesh;
using kernel::Vec3;

namespace {

constexpr Vec3 kUp{0, 0, 1};

// One profile as point loops in its XY plane: parts, each its outer loop (counter-clockwise)
// then its holes (clockwise); or, for an open profile, one part of one polyline.
struct Section {
  std::vector<std::vector<std::vector<Vec3>>> parts;
  bool open = false;
};

std::vector<Vec3> sampledLoop(const kernel::Curve& c, double dev, double angle) {
  std::vector<Vec3> pts = kernel::sampleCurve(c, dev, angle);
  for (Vec3& p : pts)
    p.z = 0.0;
  while (pts.size() > 1 && kernel::length(pts.front() - pts.back()) < 1e-9)
    pts.pop_back();
  return pts;
}

Section readSection(const Interpreter& in, const Entity& def, double dev, double angle) {
  Section s;
  if (def.isA("IfcOpenCrossProfileDef")) {
    s.open = true;
    const bool horizontal = boolAttribute(def, "HorizontalWidths").value_or(true);
    const std::vector<double> widths = realMembers(attributeValue(def, "Widths"));
    const std::vector<double> slopes = realMembers(attributeValue(def, "Slopes"));
    Vec3 p;
    if (const Entity offset = entityAttribute(def, "OffsetPoint"))
      p = in.point(offset) * -1.0;
    std::vector<Vec3> line{p};
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const double w = in.len(widths[i]);
      const double a = in.angle(i < slopes.size() ? slopes[i] : 0.0);
      p = horizontal ? p + Vec3{w, w * std::tan(a), 0} : p + Vec3{w * std::cos(a), w * std::sin(a), 0};
      line.push_back(p);
    }
    s.parts.push_back({line});
    return s;
  }
  // A centre line profile is open in the schema but bounds an area: the band along its curve.
  if (def.isA("IfcArbitraryOpenProfileDef") && !def.isA("IfcCenterLineProfileDef")) {
    s.open = true;
    std::vector<Vec3> line = kernel::sampleCurve(in.curve(requireEntity(def, "Curve")), dev, angle);
    for (Vec3& p : line)
      p.z = 0.0;
    s.parts.push_back({line});
    return s;
  }
  for (const kernel::Profile& profile : in.profiles(def)) {
    std::vector<std::vector<Vec3>> loops;
    for (const kernel::Curve& c : kernel::profileBoundaries(profile)) {
      std::vector<Vec3> loop = sampledLoop(c, dev, angle);
      if (loop.size() < 3)
        throw kernel::GeometryError(def.label() + ": profile loop of fewer than three points");
      const bool outer = loops.empty();
      if ((kernel::signedAreaXY(loop) > 0.0) != outer)
        std::reverse(loop.begin(), loop.end());
      loops.push_back(std::move(loop));
    }
    if (!loops.empty())
      s.parts.push_back(std::move(loops));
  }
  if (s.parts.empty())
    throw kernel::GeometryError(def.label() + ": profile without boundary");
  return s;
}

// `n` points spread by arc length along a loop (closed) or polyline, the first point kept.
std::vector<Vec3> resampled(const std::vector<Vec3>& pts, std::size_t n, bool closed) {
  const std::size_t edges = closed ? pts.size() : pts.size() - 1;
  std::vector<double> at{0.0};
  for (std::size_t i = 0; i < edges; ++i)
    at.push_back(at.back() + kernel::length(pts[(i + 1) % pts.size()] - pts[i]));
  const double total = at.back();
  std::vector<Vec3> out;
  std::size_t e = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double d = total * static_cast<double>(k) / static_cast<double>(closed ? n : n - 1);
    while (e + 1 < edges && at[e + 1] < d)
      ++e;
    const double len = at[e + 1] - at[e];
    const double t = len > 0.0 ? std::clamp((d - at[e]) / len, 0.0, 1.0) : 0.0;
    out.push_back(pts[e] + (pts[(e + 1) % pts.size()] - pts[e]) * t);
  }
  return out;
}

// Gives each loop the same number of points in every section (the most any of them has); throws
// when the sections' parts or loops do not correspond.
void matchSections(std::vector<Section>& sections, const Entity& item) {
  const Section& first = sections.front();
  for (const Section& s : sections) {
    if (s.open != first.open || s.parts.size() != first.parts.size())
      throw kernel::GeometryError(item.label() + ": cross sections of different shapes");
    for (std::size_t p = 0; p < s.parts.size(); ++p)
      if (s.parts[p].size() != first.parts[p].size())
        throw kernel::GeometryError(item.label() + ": cross sections with different numbers of loops");
  }
  for (std::size_t p = 0; p < first.parts.size(); ++p)
    for (std::size_t l = 0; l < first.parts[p].size(); ++l) {
      std::size_t n = 0;
      for (const Section& s : sections)
        n = std::max(n, s.parts[p][l].size());
      for (Section& s : sections)
        if (s.parts[p][l].size() != n)
          s.parts[p][l] = resampled(s.parts[p][l], n, !s.open);
    }
}

Section blend(const Section& a, const Section& b, double t) {
  Section out = a;
  for (std::size_t p = 0; p < out.parts.size(); ++p)
    for (std::size_t l = 0; l < out.parts[p].size(); ++l)
      for (std::size_t i = 0; i < out.parts[p][l].size(); ++i)
        out.parts[p][l][i] = a.parts[p][l][i] + (b.parts[p][l][i] - a.parts[p][l][i]) * t;
  return out;
}

// A section placed in space: profile point (x, y) at origin + x * xAxis + y * yAxis.
struct Station {
  Vec3 origin;
  Vec3 xAxis;
  Vec3 yAxis;
};

class RingMesh {
public:
  explicit RingMesh(bool open) : open_(open) {}

  void add(const Section& s, const Station& at) {
    std::vector<std::vector<std::vector<Vec3>>> ring = s.parts;
    for (auto& part : ring)
      for (auto& loop : part)
        for (Vec3& p : loop)
          p = at.origin + at.xAxis * p.x + at.yAxis * p.y;
    if (!rings_.empty())
      join(rings_.back(), ring);
    rings_.push_back(std::move(ring));
  }

  Mesh finish(bool weld) {
    if (rings_.size() < 2)
      throw kernel::GeometryError("directrix range of no length");
    if (!open_) {
      cap(rings_.front(), true);
      cap(rings_.back(), false);
    }
    if (weld)
      kernel::weldVertices(mesh_);
    kernel::computeNormals(mesh_);
    return std::move(mesh_);
  }

private:
  std::uint32_t vertex(const Vec3& p) {
    mesh_.vertices.insert(mesh_.vertices.end(), {p.x, p.y, p.z});
    return static_cast<std::uint32_t>(mesh_.vertices.size() / 3 - 1);
  }
  // Quads between two consecutive rings: each edge of a counter-clockwise loop, carried along the
  // direction of travel, faces outward (holes run clockwise and face into the hole).
  void join(const std::vector<std::vector<std::vector<Vec3>>>& a, const std::vector<std::vector<std::vector<Vec3>>>& b) {
    for (std::size_t p = 0; p < a.size(); ++p)
      for (std::size_t l = 0; l < a[p].size(); ++l) {
        const auto& la = a[p][l];
        const auto& lb = b[p][l];
        const std::size_t n = la.size();
        const std::size_t edges = open_ ? n - 1 : n;
        for (std::size_t i = 0; i < edges; ++i) {
          const std::size_t j = (i + 1) % n;
          const std::uint32_t a0 = vertex(la[i]), a1 = vertex(la[j]), b1 = vertex(lb[j]), b0 = vertex(lb[i]);
          mesh_.faces.insert(mesh_.faces.end(), {a0, a1, b1, a0, b1, b0});
        }
      }
  }
  void cap(const std::vector<std::vector<std::vector<Vec3>>>& ring, bool start) {
    for (const auto& part : ring) {
      const std::vector<std::vector<Vec3>> holes(part.begin() + 1, part.end());
      const std::vector<std::uint32_t> tri = kernel::triangulatePolygon(part.front(), holes);
      std::vector<std::uint32_t> ids;
      for (const auto& loop : part)
        for (const Vec3& p : loop)
          ids.push_back(vertex(p));
      // The triangles wind like the outer loop, facing along the direction of travel.
      for (std::size_t t = 0; t + 2 < tri.size(); t += 3) {
        if (start)
          mesh_.faces.insert(mesh_.faces.end(), {ids[tri[t]], ids[tri[t + 2]], ids[tri[t + 1]]});
        else
          mesh_.faces.insert(mesh_.faces.end(), {ids[tri[t]], ids[tri[t + 1]], ids[tri[t + 2]]});
      }
    }
  }

  bool open_;
  Mesh mesh_;
  std::vector<std::vector<std::vector<std::vector<Vec3>>>> rings_;
};

// The directrix's sample distances within [from, to], both ends included.
std::vector<double> stationsBetween(const AlignmentCurve& curve, double from, double to, double dev, double angle) {
  std::vector<double> out{from};
  for (double d : curve.sampleDistances(dev, angle))
    if (d > from + 1e-9 && d < to - 1e-9)
      out.push_back(d);
  out.push_back(to);
  return out;
}

double deflectionFor(const kernel::MeshOptions& o, double size) {
  return std::max(o.linearDeflection, 1e-5 * size);
}

// IfcSectionedSolidHorizontal and IfcSectionedSurface.
Mesh sectionedMesh(const Interpreter& in, const Entity& item) {
  const kernel::MeshOptions& options = in.meshOptions();
  const Entity directrix = requireEntity(item, "Directrix");
  if (!isAlignmentCurve(directrix))
    throw UnsupportedItem("sectioned solid along " + std::string(directrix.typeName()));
  const std::shared_ptr<const AlignmentCurve> curve = readAlignmentCurve(directrix, in.units().length);
  const std::vector<Entity> defs = entityListAttribute(item, "CrossSections");
  const std::vector<Entity> positions = entityListAttribute(item, "CrossSectionPositions");
  if (defs.size() < 2 || defs.size() != positions.size())
    throw Error(item.label() + ": cross sections and their positions do not pair up");
  const double dev = deflectionFor(options, curve->length());
  std::vector<Section> sections;
  std::vector<DistanceExpression> at;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    sections.push_back(readSection(in, defs[i], options.linearDeflection, options.angularDeflection));
    at.push_back(readDistanceExpression(requireEntity(positions[i], "Location"), in.units().length));
  }
  for (std::size_t i = 1; i < sections.size(); ++i)
    if (at[i].distanceAlong < at[i - 1].distanceAlong)
      throw Error(item.label() + ": cross section positions run backwards");
  matchSections(sections, item);
  RingMesh mesh(sections.front().open);
  const std::vector<double> ds =
      stationsBetween(*curve, at.front().distanceAlong, at.back().distanceAlong, dev, options.angularDeflection);
  std::size_t span = 0;
  for (double d : ds) {
    while (span + 2 < sections.size() && d > at[span + 1].distanceAlong + 1e-9)
      ++span;
    const DistanceExpression& a = at[span];
    const DistanceExpression& b = at[span + 1];
    const double t = b.distanceAlong > a.distanceAlong ? (d - a.distanceAlong) / (b.distanceAlong - a.distanceAlong) : 0.0;
    const CurveFrame f = curve->frameAt(d);
    const Vec3 tangent = kernel::length(Vec3{f.tangent.x, f.tangent.y, 0}) > 1e-12
                             ? kernel::normalized(Vec3{f.tangent.x, f.tangent.y, 0})
                             : Vec3{1, 0, 0};
    const Vec3 lateral = kernel::cross(kUp, tangent);
    Station st;
    st.origin = f.point + lateral * (a.offsetLateral + (b.offsetLateral - a.offsetLateral) * t) +
                kUp * (a.offsetVertical + (b.offsetVertical - a.offsetVertical) * t);
    st.xAxis = lateral;
    st.yAxis = kUp;
    mesh.add(blend(sections[span], sections[span + 1], std::clamp(t, 0.0, 1.0)), st);
  }
  return mesh.finish(options.weld);
}

double measureOf(const Entity& item, std::string_view name, double unit, double fallback) {
  const Value v = unwrapped(attributeValue(item, name));
  return isNumber(v) ? v.asReal() * unit : fallback;
}

// IfcFixedReferenceSweptAreaSolid and IfcDirectrixDerivedReferenceSweptAreaSolid.
Mesh directrixSweepMesh(const Interpreter& in, const Entity& item) {
  const kernel::MeshOptions& options = in.meshOptions();
  const Entity directrix = requireEntity(item, "Directrix");
  if (!isAlignmentCurve(directrix))
    throw UnsupportedItem("directrix sweep along " + std::string(directrix.typeName()));
  const std::shared_ptr<const AlignmentCurve> curve = readAlignmentCurve(directrix, in.units().length);
  double from = measureOf(item, "StartParam", in.units().length, 0.0);
  double to = measureOf(item, "EndParam", in.units().length, curve->length());
  if (to < from)
    std::swap(from, to);
  const Section section = readSection(in, requireEntity(item, "SweptArea"), options.linearDeflection,
                                      options.angularDeflection);
  const Entity fixed = entityAttribute(item, "FixedReference");
  const Vec3 reference = fixed ? in.direction(fixed) : Vec3{};
  const bool derived = item.isA("IfcDirectrixDerivedReferenceSweptAreaSolid");
  const double startCant = curve->frameAt(0.0).cant;
  RingMesh mesh(section.open);
  for (double d : stationsBetween(*curve, from, to, deflectionFor(options, to - from), options.angularDeflection)) {
    const CurveFrame f = curve->frameAt(d);
    Vec3 x = reference - f.tangent * kernel::dot(reference, f.tangent);
    x = kernel::length(x) > 1e-9 ? kernel::normalized(x) : f.lateral;
    Vec3 y = kernel::cross(f.tangent, x);
    if (derived) {
      const double turn = f.cant - startCant;
      const double c = std::cos(turn), s = std::sin(turn);
      const Vec3 xr = x * c + y * s;
      y = y * c - x * s;
      x = xr;
    }
    mesh.add(section, Station{f.point, x, y});
  }
  return mesh.finish(options.weld);
}

} // namespace

bool isAlignmentSurface(const Entity& item) { return item.isA("IfcSectionedSurface"); }

bool isAlignmentSolid(const Entity& item) {
  if (item.isA("IfcSectionedSolidHorizontal") || item.isA("IfcSectionedSurface") ||
      item.isA("IfcDirectrixDerivedReferenceSweptAreaSolid"))
    return true;
  if (item.isA("IfcFixedReferenceSweptAreaSolid"))
    return isAlignmentCurve(entityAttribute(item, "Directrix"));
  return false;
}

Mesh alignmentSolidMesh(const Interpreter& in, const Entity& item) {
  Mesh m = item.isA("IfcSectionedSolidHorizontal") || item.isA("IfcSectionedSurface") ? sectionedMesh(in, item)
                                                                                      : directrixSweepMesh(in, item);
  const Matrix4 position = in.axisPlacement(entityAttribute(item, "Position"));
  if (!position.isIdentity(0.0))
    kernel::transformMesh(m, position);
  return m;
}

} // namespace ifclib::geom::detail
