// Sectioned solids and surfaces and directrix sweeps along alignment curves, meshed ring by ring.
//
// Section frames. A sectioned solid "horizontal" keeps its sections upright: the section plane
// is normal to the directrix's horizontal tangent, the profile's y axis is the world's up and
// its x axis the horizontal lateral direction (to the left of the direction of travel), so
// profile x, profile y and the tangent form a right-handed frame. A cross-section position's
// RefDirection and Axis, where given, are the profile's x and y axes instead, as model
// directions (the coordinates the directrix is written in), like those of a linear placement.
// A directrix sweep puts the profile in the plane normal to the directrix's tangent with its x
// axis along the fixed reference projected onto that plane; the derived-reference sweep turns
// that frame further by the directrix's cant, counted from the cant at the directrix's start.
//
// The directrix of a sectioned solid or surface is an alignment curve or any other bounded
// curve, evaluated by arc length from its start (a polyline from its first point). At a corner
// of the directrix the section stands in the plane that halves the corner, its lateral widths
// stretched so that the pieces on either side keep theirs (a mitre).
//
// Rings stand at every cross-section position and at the directrix's samples between them.
// Between two positions the profile's points, the positions' offsets and their axes (taken
// relative to the directrix's frame) vary linearly with the distance along the directrix. Where
// the sections' points carry tags and every section has the same tags in the same order, points
// with the same tag are joined; otherwise the points of each loop are spread alike by arc length.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/placement_reading.h"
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
// then its holes (clockwise); or, for an open profile, one part of one polyline. `tags` has the
// shape of `parts`: each point's tag, empty for a point without one (or all empty).
using Loops = std::vector<std::vector<std::vector<Vec3>>>;
using LoopTags = std::vector<std::vector<std::vector<std::string>>>;
struct Section {
  Loops parts;
  LoopTags tags;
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

std::vector<std::string> labelMembers(const Value& list) {
  std::vector<std::string> out;
  if (list.isList())
    for (Value v : list.asList()) {
      v = unwrapped(v);
      out.push_back(v.kind() == ValueKind::String ? std::string(v.asString()) : std::string());
    }
  return out;
}

// The tagged points of the indexed poly curves that bound a profile (their point lists'
// TagList), in metres.
std::vector<std::pair<Vec3, std::string>> taggedPoints(const Interpreter& in, const Entity& def) {
  std::vector<Entity> curves;
  if (def.isA("IfcArbitraryClosedProfileDef")) {
    curves.push_back(entityAttribute(def, "OuterCurve"));
    for (const Entity& c : entityListAttribute(def, "InnerCurves"))
      curves.push_back(c);
  } else if (def.isA("IfcArbitraryOpenProfileDef")) {
    curves.push_back(entityAttribute(def, "Curve"));
  }
  std::vector<std::pair<Vec3, std::string>> out;
  for (const Entity& c : curves) {
    if (!c || !c.isA("IfcIndexedPolyCurve"))
      continue;
    const Entity list = entityAttribute(c, "Points");
    const std::vector<std::string> tags = list ? labelMembers(attributeValue(list, "TagList")) : std::vector<std::string>();
    const Value coords = list ? attributeValue(list, "CoordList") : Value();
    if (tags.empty() || !coords.isList())
      continue;
    std::size_t i = 0;
    for (Value row : coords.asList()) {
      const std::vector<double> v = realMembers(row);
      if (i < tags.size() && !tags[i].empty() && v.size() >= 2)
        out.push_back({Vec3{in.len(v[0]), in.len(v[1]), 0.0}, tags[i]});
      ++i;
    }
  }
  return out;
}

// Each loop point's tag: that of the tagged point it lies on.
LoopTags tagsByPosition(const Loops& parts, const std::vector<std::pair<Vec3, std::string>>& tagged) {
  LoopTags out;
  for (const auto& part : parts) {
    out.emplace_back();
    for (const auto& loop : part) {
      std::vector<std::string> tags(loop.size());
      for (std::size_t i = 0; i < loop.size(); ++i)
        for (const auto& [q, tag] : tagged)
          if (kernel::length(loop[i] - q) <= 1e-9 * std::max(1.0, kernel::length(q))) {
            tags[i] = tag;
            break;
          }
      out.back().push_back(std::move(tags));
    }
  }
  return out;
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
    std::vector<std::string> tags = labelMembers(attributeValue(def, "Tags"));
    if (tags.size() != line.size())
      tags.assign(line.size(), std::string());
    s.parts.push_back({line});
    s.tags.push_back({tags});
    return s;
  }
  // A centre line profile is open in the schema but bounds an area: the band along its curve.
  if (def.isA("IfcArbitraryOpenProfileDef") && !def.isA("IfcCenterLineProfileDef")) {
    s.open = true;
    std::vector<Vec3> line = kernel::sampleCurve(in.curve(requireEntity(def, "Curve")), dev, angle);
    for (Vec3& p : line)
      p.z = 0.0;
    s.parts.push_back({line});
    s.tags = tagsByPosition(s.parts, taggedPoints(in, def));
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
  s.tags = tagsByPosition(s.parts, taggedPoints(in, def));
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

// `n` points spread by arc length along the polyline `pts`, both ends kept (one point: the
// first); a polyline of one point gives that point n times.
std::vector<Vec3> spread(const std::vector<Vec3>& pts, std::size_t n) {
  if (pts.size() < 2 || n < 2)
    return std::vector<Vec3>(n, pts.front());
  return pts.size() == n ? pts : resampled(pts, n, false);
}

// The points of one loop of every section rotated to start at the first section's first tag and
// split at their tags into stretches that correspond, when every section's loop has tags, no tag
// twice and the same tags in the same order (for a closed loop, in the same cyclic order). An
// open loop's ends bound its first and last stretch. Empty when the tags do not correspond.
std::vector<std::vector<std::vector<Vec3>>> taggedStretches(const std::vector<Section>& sections, std::size_t p,
                                                            std::size_t l) {
  const bool closed = !sections.front().open;
  std::vector<std::string> order;
  std::vector<std::vector<std::vector<Vec3>>> out;  // per section, its stretches
  for (const Section& s : sections) {
    if (s.tags.size() != s.parts.size() || s.tags[p].size() != s.parts[p].size())
      return {};
    const std::vector<Vec3>& pts = s.parts[p][l];
    const std::vector<std::string>& tags = s.tags[p][l];
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (!tags[i].empty())
        at.push_back(i);
    if (at.empty() || tags.size() != pts.size())
      return {};
    if (order.empty()) {
      for (std::size_t i : at)
        order.push_back(tags[i]);
      std::vector<std::string> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return {};
    }
    std::size_t first = 0;
    if (closed) {
      while (first < at.size() && tags[at[first]] != order.front())
        ++first;
      if (first == at.size())
        return {};
      std::rotate(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(first), at.end());
    }
    if (at.size() != order.size())
      return {};
    for (std::size_t k = 0; k < at.size(); ++k)
      if (tags[at[k]] != order[k])
        return {};
    std::vector<std::vector<Vec3>> stretches;
    // Points from..to inclusive; on a closed loop at least one step on, wrapping round.
    auto run = [&](std::size_t from, std::size_t to) {
      std::vector<Vec3> r{pts[from]};
      if (closed)
        for (std::size_t i = (from + 1) % pts.size();; i = (i + 1) % pts.size()) {
          r.push_back(pts[i]);
          if (i == to)
            break;
        }
      else
        for (std::size_t i = from + 1; i <= to; ++i)
          r.push_back(pts[i]);
      stretches.push_back(std::move(r));
    };
    if (closed) {
      for (std::size_t k = 0; k < at.size(); ++k)
        run(at[k], at[(k + 1) % at.size()]);
    } else {
      run(0, at.front());
      for (std::size_t k = 0; k + 1 < at.size(); ++k)
        run(at[k], at[k + 1]);
      run(at.back(), pts.size() - 1);
    }
    out.push_back(std::move(stretches));
  }
  return out;
}

// Gives each loop the same number of points in every section (the most any of them has), joined
// by tag where the tags correspond (see taggedStretches); throws when the sections' parts or
// loops do not correspond.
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
      const auto stretches = taggedStretches(sections, p, l);
      if (!stretches.empty()) {
        // A closed loop's stretches close on their first point, which the next one starts with.
        for (std::size_t k = 0; k < stretches.front().size(); ++k) {
          std::size_t n = 1;
          for (const auto& s : stretches)
            n = std::max(n, s[k].size());
          for (std::size_t i = 0; i < sections.size(); ++i) {
            std::vector<Vec3>& loop = sections[i].parts[p][l];
            if (k == 0)
              loop.clear();
            const std::vector<Vec3> pts = spread(stretches[i][k], n);
            const bool last = k + 1 == stretches.front().size();
            loop.insert(loop.end(), pts.begin(), pts.end() - (last && sections[i].open ? 0 : 1));
          }
        }
        continue;
      }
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

  // `mirrored`: the sections' x axis, y axis and the direction of travel form a left-handed
  // frame, which turns every face inward; they are turned back.
  Mesh finish(bool weld, bool mirrored = false) {
    if (rings_.size() < 2)
      throw kernel::GeometryError("directrix range of no length");
    if (!open_) {
      cap(rings_.front(), true);
      cap(rings_.back(), false);
    }
    if (mirrored)
      for (std::size_t t = 0; t + 2 < mesh_.faces.size(); t += 3)
        std::swap(mesh_.faces[t + 1], mesh_.faces[t + 2]);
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

// Any other bounded curve as a directrix, by arc length from its start: its lines and circular
// arcs exactly, elliptical arcs and B-spline curves through their samples. The frame follows
// CurveFrame: lateral horizontal to the left, up = tangent x lateral.
class CurveDirectrix final : public AlignmentCurve {
public:
  CurveDirectrix(const kernel::Curve& curve, double dev, double angle) {
    for (const kernel::CurveSegment& seg : curve.segments) {
      if (const auto* l = std::get_if<kernel::LineSegment>(&seg)) {
        addLine(l->start, l->end);
      } else if (const auto* a = std::get_if<kernel::CircularArc>(&seg)) {
        const Vec3 c = a->frame.transformPoint({0, 0, 0});
        const Vec3 ex = kernel::normalized(a->frame.transformVector({1, 0, 0}));
        const Vec3 ey = kernel::normalized(a->frame.transformVector({0, 1, 0}));
        const double sense = a->counterClockwise ? 1.0 : -1.0;
        const Vec3 u = ex * std::cos(a->startAngle) + ey * std::sin(a->startAngle);
        const Vec3 v = (ey * std::cos(a->startAngle) - ex * std::sin(a->startAngle)) * sense;
        addArc(c, u, v, a->radius, std::abs(a->endAngle - a->startAngle));
      } else if (const auto* t = std::get_if<kernel::ArcThroughPoints>(&seg)) {
        addArcThrough(t->start, t->mid, t->end);
      } else {
        const std::vector<Vec3> pts = kernel::sampleCurve(kernel::Curve{{seg}}, dev, angle);
        for (std::size_t i = 1; i < pts.size(); ++i)
          addLine(pts[i - 1], pts[i]);
      }
    }
    if (pieces_.empty())
      throw kernel::GeometryError("directrix of no length");
  }

  double length() const override { return total_; }

  CurveFrame frameAt(double d) const override {
    const Piece& p = pieceAt(d);
    const double s = d - p.start;
    CurveFrame f;
    if (p.radius > 0.0) {
      const double phi = s / p.radius;
      f.point = p.origin + (p.u * std::cos(phi) + p.v * std::sin(phi)) * p.radius;
      f.tangent = p.v * std::cos(phi) - p.u * std::sin(phi);
    } else {
      f.point = p.origin + p.u * s;
      f.tangent = p.u;
    }
    const Vec3 lateral = kernel::cross(kUp, f.tangent);
    f.lateral = kernel::length(lateral) > 1e-12 ? kernel::normalized(lateral) : Vec3{0, 1, 0};
    f.up = kernel::cross(f.tangent, f.lateral);
    return f;
  }

  std::vector<double> sampleDistances(double maxDeviation, double maxAngle) const override {
    std::vector<double> out{0.0};
    for (const Piece& p : pieces_) {
      int n = 1;
      if (p.radius > 0.0) {
        const double byDeviation = 2.0 * std::acos(std::clamp(1.0 - std::max(maxDeviation, 1e-7) / p.radius, -1.0, 1.0));
        const double step = std::min(byDeviation > 0.0 ? byDeviation : 1e-3, std::max(maxAngle, 1e-3));
        const double steps = std::ceil(p.length / p.radius / step);
        n = steps >= 100000.0 ? 100000 : steps >= 1.0 ? static_cast<int>(steps) : 1;
      }
      for (int i = 1; i <= n; ++i)
        out.push_back(p.start + p.length * i / n);
    }
    return out;
  }

  std::vector<double> joints() const override {
    std::vector<double> out;
    for (std::size_t i = 1; i < pieces_.size(); ++i)
      out.push_back(pieces_[i].start);
    return out;
  }

private:
  // A line (radius 0: from origin along u) or a circular arc (about origin from radius vector
  // u towards v, both unit), `length` long from `start` along the directrix.
  struct Piece {
    Vec3 origin, u, v;
    double radius = 0.0;
    double start = 0.0;
    double length = 0.0;
  };

  void addLine(const Vec3& a, const Vec3& b) {
    const double len = kernel::length(b - a);
    if (!(len > 1e-12))
      return;
    add(Piece{a, (b - a) * (1.0 / len), {}, 0.0, 0.0, len});
  }
  void addArc(const Vec3& centre, const Vec3& u, const Vec3& v, double radius, double sweep) {
    if (!(radius > 0.0) || !(radius * sweep > 1e-12))
      return;
    add(Piece{centre, u, v, radius, 0.0, radius * sweep});
  }
  void addArcThrough(const Vec3& a, const Vec3& m, const Vec3& b) {
    const Vec3 ab = b - a, am = m - a;
    const Vec3 n = kernel::cross(am, ab);
    const double n2 = kernel::dot(n, n);
    if (n2 < 1e-24 * kernel::dot(ab, ab) * kernel::dot(am, am)) {
      addLine(a, b);
      return;
    }
    // The circumcentre of a, m and b.
    const Vec3 c = a + (kernel::cross(n, am) * kernel::dot(ab, ab) + kernel::cross(ab, n) * kernel::dot(am, am)) *
                           (1.0 / (2.0 * n2));
    const double radius = kernel::length(a - c);
    const Vec3 axis = kernel::normalized(kernel::cross(m - a, b - m));
    const Vec3 u = kernel::normalized(a - c);
    const Vec3 v = kernel::cross(axis, u);
    const Vec3 e = b - c;
    double sweep = std::atan2(kernel::dot(e, v), kernel::dot(e, u));
    if (sweep <= 0.0)
      sweep += 2.0 * std::numbers::pi;
    addArc(c, u, v, radius, sweep);
  }
  void add(Piece p) {
    p.start = total_;
    total_ += p.length;
    pieces_.push_back(p);
  }
  // A distance on a joint belongs to the piece that starts there; distances outside the curve
  // extend its first and last piece.
  const Piece& pieceAt(double d) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), d, [](double v, const Piece& p) { return v < p.start; });
    return it == pieces_.begin() ? *it : *(it - 1);
  }

  std::vector<Piece> pieces_;
  double total_ = 0.0;
};

std::shared_ptr<const AlignmentCurve> readDirectrix(const Interpreter& in, const Entity& directrix, const Entity& item) {
  if (isAlignmentCurve(directrix))
    return readAlignmentCurve(directrix, in.units().length);
  if (!directrix.isA("IfcBoundedCurve"))
    throw UnsupportedItem(std::string(item.typeName()) + " along " + std::string(directrix.typeName()));
  const kernel::MeshOptions& o = in.meshOptions();
  return std::make_shared<CurveDirectrix>(in.curve(directrix), o.linearDeflection, o.angularDeflection);
}

double deflectionFor(const kernel::MeshOptions& o, double size) {
  return std::max(o.linearDeflection, 1e-5 * size);
}

// The sample distances (ascending) within [from, to], both ends included.
std::vector<double> stationsBetween(const std::vector<double>& samples, double from, double to) {
  std::vector<double> out{from};
  for (auto it = std::upper_bound(samples.begin(), samples.end(), from + 1e-9); it != samples.end() && *it < to - 1e-9;
       ++it)
    out.push_back(*it);
  out.push_back(to);
  return out;
}

// The horizontal frame a sectioned solid's sections stand in at a distance: the directrix's
// horizontal tangent and lateral direction and the world's up. At a corner of the directrix (a
// joint where the horizontal tangent turns) the tangent halves the corner and `stretch` is how
// much longer a lateral width is in that plane than square to either side.
struct HorizontalFrame {
  Vec3 point;
  Vec3 tangent{1, 0, 0};
  Vec3 lateral{0, 1, 0};
  double stretch = 1.0;
};

Vec3 horizontalOf(const Vec3& t) {
  const Vec3 h{t.x, t.y, 0};
  return kernel::length(h) > 1e-12 ? kernel::normalized(h) : Vec3{1, 0, 0};
}

HorizontalFrame horizontalFrame(const AlignmentCurve& curve, const std::vector<double>& joints, double d) {
  const CurveFrame f = curve.frameAt(d);
  HorizontalFrame h;
  h.point = f.point;
  h.tangent = horizontalOf(f.tangent);
  // `joints` ascend.
  const auto near = std::lower_bound(joints.begin(), joints.end(), d - 1e-9);
  if (near != joints.end() && std::abs(*near - d) <= 1e-9) {
    const double j = *near;
    const Vec3 before = horizontalOf(curve.frameAt(j - 1e-9 * std::max(1.0, curve.length())).tangent);
    const double turn = std::atan2(kernel::length(kernel::cross(before, h.tangent)), kernel::dot(before, h.tangent));
    // A turn too sharp for a mitre (a reversal) keeps the section square to the leaving side.
    if (turn > 1e-6 && turn < 2.8) {
      h.tangent = kernel::normalized(before + h.tangent);
      h.stretch = 1.0 / std::cos(0.5 * turn);
    }
  }
  h.lateral = kernel::cross(kUp, h.tangent);
  return h;
}

// A cross-section position's axes relative to the horizontal frame at its distance: the
// profile's x and y axes as (lateral, up, tangent) components.
struct SectionAxes {
  Vec3 x{1, 0, 0};
  Vec3 y{0, 1, 0};
};

SectionAxes sectionAxes(const Entity& position, const HorizontalFrame& h, const Entity& item) {
  const Entity axis = entityAttribute(position, "Axis");
  const Entity ref = entityAttribute(position, "RefDirection");
  SectionAxes a;
  if (!axis && !ref)
    return a;
  // Axis is the profile's y axis exactly; RefDirection its x axis, turned square to it.
  Vec3 y = axis ? directionOf(axis) : kUp;
  y = kernel::length(y) > 1e-12 ? kernel::normalized(y) : kUp;
  Vec3 x = ref ? directionOf(ref) : h.lateral;
  x = x - y * kernel::dot(x, y);
  if (kernel::length(x) < 1e-9)
    x = h.lateral - y * kernel::dot(h.lateral, y);
  if (kernel::length(x) < 1e-9)
    throw kernel::GeometryError(item.label() + ": cross section position " + position.label() +
                                " with its axes along the directrix");
  x = kernel::normalized(x);
  auto components = [&](const Vec3& v) {
    return Vec3{kernel::dot(v, h.lateral), kernel::dot(v, kUp), kernel::dot(v, h.tangent)};
  };
  a.x = components(x);
  a.y = components(y);
  return a;
}

// IfcSectionedSolidHorizontal (the one kind of IfcSectionedSolid) and IfcSectionedSurface.
Mesh sectionedMesh(const Interpreter& in, const Entity& item) {
  const kernel::MeshOptions& options = in.meshOptions();
  const Entity directrix = requireEntity(item, "Directrix");
  const std::shared_ptr<const AlignmentCurve> curve = readDirectrix(in, directrix, item);
  const std::vector<double> joints = curve->joints();
  const std::vector<Entity> defs = entityListAttribute(item, "CrossSections");
  const std::vector<Entity> positions = entityListAttribute(item, "CrossSectionPositions");
  if (defs.size() < 2 || defs.size() != positions.size())
    throw Error(item.label() + ": cross sections and their positions do not pair up");
  const double dev = deflectionFor(options, curve->length());
  std::vector<Section> sections;
  std::vector<DistanceExpression> at;
  std::vector<SectionAxes> axes;
  bool oriented = false;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    sections.push_back(readSection(in, defs[i], options.linearDeflection, options.angularDeflection));
    at.push_back(readDistanceExpression(requireEntity(positions[i], "Location"), in.units().length));
    axes.push_back(sectionAxes(positions[i], horizontalFrame(*curve, joints, at.back().distanceAlong), item));
    oriented = oriented || entityAttribute(positions[i], "Axis") || entityAttribute(positions[i], "RefDirection");
  }
  for (std::size_t i = 1; i < sections.size(); ++i)
    if (at[i].distanceAlong < at[i - 1].distanceAlong)
      throw Error(item.label() + ": cross section positions run backwards");
  matchSections(sections, item);
  const std::vector<double> samples = curve->sampleDistances(dev, options.angularDeflection);
  RingMesh mesh(sections.front().open);
  bool mirrored = false;
  // Span by span: a ring at the span's start (the first span only; the others start where the
  // last one ended, with the same section), at the directrix's samples inside it and at its end.
  for (std::size_t span = 0; span + 1 < sections.size(); ++span) {
    const DistanceExpression& a = at[span];
    const DistanceExpression& b = at[span + 1];
    std::vector<double> ds = stationsBetween(samples, a.distanceAlong, b.distanceAlong);
    if (span > 0)
      ds.erase(ds.begin());
    for (const double& d : ds) {
      // Two positions at one distance make a step from the one section to the other.
      const double t = b.distanceAlong > a.distanceAlong ? (d - a.distanceAlong) / (b.distanceAlong - a.distanceAlong)
                       : span == 0 && &d == &ds.front() ? 0.0
                                                        : 1.0;
      const HorizontalFrame h = horizontalFrame(*curve, joints, d);
      const Vec3 lateral = h.lateral * h.stretch;
      Station st;
      st.origin = h.point + lateral * (a.offsetLateral + (b.offsetLateral - a.offsetLateral) * t) +
                  kUp * (a.offsetVertical + (b.offsetVertical - a.offsetVertical) * t);
      if (!oriented) {
        st.xAxis = lateral;
        st.yAxis = kUp;
      } else {
        const SectionAxes& sa = axes[span];
        const SectionAxes& sb = axes[span + 1];
        auto inFrame = [&](const Vec3& ca, const Vec3& cb) {
          const Vec3 c = ca + (cb - ca) * t;
          return h.lateral * c.x + kUp * c.y + h.tangent * c.z;
        };
        const Vec3 y = kernel::normalized(inFrame(sa.y, sb.y));
        Vec3 x = inFrame(sa.x, sb.x);
        x = kernel::normalized(x - y * kernel::dot(x, y));
        // The mitre stretches the lateral part of each axis.
        st.xAxis = x + h.lateral * (kernel::dot(x, h.lateral) * (h.stretch - 1.0));
        st.yAxis = y + h.lateral * (kernel::dot(y, h.lateral) * (h.stretch - 1.0));
        if (span == 0 && &d == &ds.front())
          mirrored = kernel::dot(kernel::cross(x, y), h.tangent) < 0.0;
      }
      mesh.add(blend(sections[span], sections[span + 1], std::clamp(t, 0.0, 1.0)), st);
    }
  }
  return mesh.finish(options.weld, mirrored);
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
  for (double d : stationsBetween(curve->sampleDistances(deflectionFor(options, to - from), options.angularDeflection),
                                  from, to)) {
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
  if (item.isA("IfcSectionedSolid") || item.isA("IfcSectionedSurface") ||
      item.isA("IfcDirectrixDerivedReferenceSweptAreaSolid"))
    return true;
  if (item.isA("IfcFixedReferenceSweptAreaSolid"))
    return isAlignmentCurve(entityAttribute(item, "Directrix"));
  return false;
}

Mesh alignmentSolidMesh(const Interpreter& in, const Entity& item) {
  Mesh m = item.isA("IfcSectionedSolid") || item.isA("IfcSectionedSurface") ? sectionedMesh(in, item)
                                                                            : directrixSweepMesh(in, item);
  const Matrix4 position = in.axisPlacement(entityAttribute(item, "Position"));
  if (!position.isIdentity(0.0))
    kernel::transformMesh(m, position);
  return m;
}

} // namespace ifclib::geom::detail
