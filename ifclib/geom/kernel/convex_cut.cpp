#include "ifclib/geom/kernel/convex_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <gp_Pln.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/internal/convex_decomposition.h"
#include "ifclib/geom/kernel/internal/convex_polygon.h"
#include "ifclib/geom/kernel/internal/plane_tree.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/vertex_weld.h"

namespace ifclib::geom::kernel {
namespace {

using detail::boundsOf;
using detail::convexPieces;
using detail::include;
using detail::onPlane;
using detail::overlaps;
using detail::PlanePiece;
using detail::PlaneTree;
using detail::Polygon;
using detail::split;

Vec3 toVec(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }

// The corners of a face's single boundary, in the boundary's order; false for anything but a
// plane bounded by straight edges.
[[nodiscard]] bool planarLoop(const TopoDS_Face& face, Polygon& out) {
  // The geometry's own type, read without building adaptors (which copy and transform it): the
  // cutters of a wall are a few boxes, and this test is most of what taking them costs.
  TopLoc_Location location;
  Handle(Geom_Surface) surface = BRep_Tool::Surface(face, location);
  if (surface.IsNull())
    return false;
  if (const auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface); !trimmed.IsNull())
    surface = trimmed->BasisSurface();
  if (!surface->IsKind(STANDARD_TYPE(Geom_Plane)))
    return false;
  TopoDS_Wire wire;
  int wires = 0;
  for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next(), ++wires)
    wire = TopoDS::Wire(w.Current());
  if (wires != 1)
    return false;
  // The edges' ends as the wire holds them, chained by shared vertices; a wire explorer does
  // the same through maps of every vertex, at many times the cost for a loop of four edges.
  std::vector<std::pair<TopoDS_Vertex, TopoDS_Vertex>> ends;
  for (TopoDS_Iterator it(wire); it.More(); it.Next()) {
    if (it.Value().ShapeType() != TopAbs_EDGE)
      return false;
    const TopoDS_Edge& edge = TopoDS::Edge(it.Value());
    if (BRep_Tool::Degenerated(edge))
      continue;
    Standard_Real first = 0.0, last = 0.0;
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, location, first, last);
    if (curve.IsNull()) {
      if (BRepAdaptor_Curve(edge).GetType() != GeomAbs_Line)
        return false;
    } else {
      if (const auto trimmed = Handle(Geom_TrimmedCurve)::DownCast(curve); !trimmed.IsNull())
        curve = trimmed->BasisCurve();
      if (!curve->IsKind(STANDARD_TYPE(Geom_Line)))
        return false;
    }
    ends.emplace_back(TopExp::FirstVertex(edge, true), TopExp::LastVertex(edge, true));
    if (ends.back().first.IsNull() || ends.back().second.IsNull())
      return false;
  }
  if (ends.size() < 3)
    return false;
  auto meet = [](const TopoDS_Vertex& a, const TopoDS_Vertex& b) {
    const double tol = std::max(BRep_Tool::Tolerance(a), BRep_Tool::Tolerance(b));
    return BRep_Tool::Pnt(a).Distance(BRep_Tool::Pnt(b)) <= tol;
  };
  std::vector<bool> used(ends.size(), false);
  std::size_t current = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    used[current] = true;
    const Vec3 p = toVec(BRep_Tool::Pnt(ends[current].first));
    if (out.empty() || length(out.back() - p) > 0.0)
      out.push_back(p);
    if (k + 1 == ends.size())
      break;
    std::size_t next = ends.size();
    for (std::size_t j = 0; j < ends.size() && next == ends.size(); ++j)
      if (!used[j] && ends[j].first.IsSame(ends[current].second))
        next = j;
    // Edges that meet at distinct vertices in one place (a wire not built from shared ones).
    for (std::size_t j = 0; j < ends.size() && next == ends.size(); ++j)
      if (!used[j] && meet(ends[j].first, ends[current].second))
        next = j;
    if (next == ends.size())
      return false;
    current = next;
  }
  if (!ends[current].second.IsSame(ends.front().first) && !meet(ends[current].second, ends.front().first))
    return false;
  while (out.size() > 1 && length(out.front() - out.back()) == 0.0)
    out.pop_back();
  return out.size() >= 3;
}

// How a polygon lying on one of a cutter's planes counts against that cutter.
enum class Coplanar { Inside, Outside };

// Appends to `kept` the parts of `poly` (normal `n`) outside the convex cutter; `coplanar`
// decides for a polygon lying on one of the cutter's planes, given whether the two face the same
// way. The parts inside are dropped.
template <typename Rule>
void subtract(const Polygon& poly, const Vec3& n, const ConvexPolyhedron& cutter, double tol, Rule coplanar,
              std::vector<Polygon>& kept) {
  Polygon rest = poly, front, back;
  for (const ConvexFace& f : cutter.faces) {
    if (onPlane(rest, f.normal, f.offset, tol)) {
      if (coplanar(dot(n, f.normal) > 0.0) == Coplanar::Outside) {
        kept.push_back(std::move(rest));
        return;
      }
      continue;
    }
    split(rest, f.normal, f.offset, tol, front, back);
    if (!front.empty())
      kept.push_back(std::move(front));
    if (back.empty())
      return;
    rest.swap(back);
  }
}

// The result's faces as convex polygons, assembled into one closed mesh. Pieces of different
// faces meet along the same lines but are split at different points, so a corner of one piece
// may lie on another's edge: every edge takes the corners that lie on it, which leaves every edge
// between two corners shared by exactly two triangles.
class PieceMesh {
public:
  explicit PieceMesh(double tolerance) : tol_(tolerance), weld_(tolerance) {}

  // Pieces of one face of the host or a cutter share a `group`; a face's pieces are joined
  // again before they are triangulated.
  void add(const Polygon& poly, bool reversed, std::size_t group) {
    std::vector<std::uint32_t> loop;
    loop.reserve(poly.size());
    for (const Vec3& p : poly) {
      const std::uint32_t i = weld_.add(p);
      if (loop.empty() || loop.back() != i)
        loop.push_back(i);
    }
    while (loop.size() > 1 && loop.front() == loop.back())
      loop.pop_back();
    // Corners merged within the tolerance can leave a loop doubling back on itself (a spike of
    // no area): its tip goes, until none is left.
    for (bool changed = true; changed && loop.size() >= 3;) {
      changed = false;
      for (std::size_t i = 0; i < loop.size() && loop.size() >= 3; ++i) {
        const std::size_t n = loop.size();
        const Vec3 a = points()[loop[(i + n - 1) % n]], b = points()[loop[i]], c = points()[loop[(i + 1) % n]];
        const Vec3 u = b - a, w = c - b;
        if (loop[(i + n - 1) % n] == loop[(i + 1) % n] ||
            (length(cross(u, w)) <= tol_ * (length(u) + length(w)) && dot(u, w) <= 0.0)) {
          loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
        }
      }
    }
    if (loop.size() < 3)
      return;
    if (reversed)
      std::reverse(loop.begin(), loop.end());
    loops_.push_back(std::move(loop));
    groups_.push_back(group);
  }

  Mesh finish() {
    // The corners sorted along each axis: the corners near an edge are looked for in the slab
    // about it that holds the fewest (in a wall along Y most corners share one of two X).
    std::vector<std::uint32_t> sorted[3];
    auto coord = [&](std::uint32_t i, int axis) {
      return axis == 0 ? points()[i].x : axis == 1 ? points()[i].y : points()[i].z;
    };
    for (int axis = 0; axis < 3; ++axis) {
      sorted[axis].resize(points().size());
      for (std::uint32_t i = 0; i < points().size(); ++i)
        sorted[axis][i] = i;
      std::sort(sorted[axis].begin(), sorted[axis].end(),
                [&](std::uint32_t a, std::uint32_t b) { return coord(a, axis) < coord(b, axis); });
    }
    Mesh mesh;
    mesh.vertices.reserve(3 * points().size());
    for (const Vec3& p : points())
      mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    std::vector<std::pair<double, std::uint32_t>> onEdge;
    // Each group's pieces, by group (small numbers from 0, PlaneGroups's); groups without pieces
    // stay empty and are passed over.
    std::vector<std::vector<std::vector<std::uint32_t>>> byGroup(
        groups_.empty() ? 0 : *std::max_element(groups_.begin(), groups_.end()) + 1);
    for (std::size_t li = 0; li < loops_.size(); ++li) {
      const auto& loop = loops_[li];
      std::vector<std::uint32_t>& full = byGroup[groups_[li]].emplace_back();
      full.reserve(loop.size());
      for (std::size_t k = 0; k < loop.size(); ++k) {
        const std::uint32_t a = loop[k], b = loop[(k + 1) % loop.size()];
        full.push_back(a);
        const Vec3 pa = points()[a], ab = points()[b] - pa;
        const double l2 = dot(ab, ab);
        if (!(l2 > 0.0))
          continue;
        onEdge.clear();
        std::vector<std::uint32_t>::const_iterator from, to;
        std::ptrdiff_t fewest = std::numeric_limits<std::ptrdiff_t>::max();
        for (int axis = 0; axis < 3; ++axis) {
          const double lo = std::min(coord(a, axis), coord(b, axis)) - tol_;
          const double hi = std::max(coord(a, axis), coord(b, axis)) + tol_;
          const auto first = std::lower_bound(sorted[axis].cbegin(), sorted[axis].cend(), lo,
                                              [&](std::uint32_t i, double v) { return coord(i, axis) < v; });
          const auto last = std::upper_bound(first, sorted[axis].cend(), hi,
                                             [&](double v, std::uint32_t i) { return v < coord(i, axis); });
          if (last - first < fewest) {
            fewest = last - first;
            from = first;
            to = last;
          }
        }
        for (auto it = from; it != to; ++it) {
          if (*it == a || *it == b)
            continue;
          const Vec3 ap = points()[*it] - pa;
          const double t = dot(ap, ab) / l2;
          if (t <= 0.0 || t >= 1.0)
            continue;
          if (length(ap - ab * t) <= tol_)
            onEdge.push_back({t, *it});
        }
        std::sort(onEdge.begin(), onEdge.end());
        for (const auto& [t, i] : onEdge)
          full.push_back(i);
      }
    }
    // Each face's pieces joined into its boundary loops; then the corners that lie on a straight
    // run of every boundary they are on (split points no other face needs) are dropped, and each
    // face is triangulated as one polygon with holes. A face where that fails keeps its pieces,
    // and with them all their corners, so the others are done again.
    std::vector<std::vector<std::vector<std::uint32_t>>> boundaries(byGroup.size());
    std::vector<char> joined(byGroup.size(), 0); // whether the group's boundary is in boundaries
    for (std::size_t group = 0; group < byGroup.size(); ++group) {
      if (byGroup[group].empty())
        continue;
      if (boundaryLoops(byGroup[group], boundaries[group]))
        joined[group] = 1;
      else
        boundaries[group].clear();
    }
    const std::size_t corners = mesh.vertexCount();
    for (int round = 0;; ++round) {
      std::vector<bool> needed(points().size(), false);
      for (std::size_t group = 0; group < byGroup.size(); ++group) {
        const auto& pieces = byGroup[group];
        if (pieces.empty())
          continue;
        if (joined[group]) {
          for (const auto& loop : boundaries[group])
            for (std::size_t i = 0; i < loop.size(); ++i)
              if (!inLine(mesh, loop[(i + loop.size() - 1) % loop.size()], loop[i], loop[(i + 1) % loop.size()]))
                needed[loop[i]] = true;
        } else {
          for (const auto& loop : pieces)
            for (std::uint32_t v : loop)
              needed[v] = true;
        }
      }
      mesh.faces.clear();
      mesh.vertices.resize(3 * corners);
      bool again = false;
      for (std::size_t group = 0; group < byGroup.size(); ++group) {
        const auto& pieces = byGroup[group];
        if (pieces.empty())
          continue;
        if (joined[group]) {
          std::vector<std::vector<std::uint32_t>> loops;
          for (const auto& loop : boundaries[group]) {
            std::vector<std::uint32_t> kept;
            for (std::uint32_t v : loop)
              if (needed[v])
                kept.push_back(v);
            loops.push_back(kept.size() >= 3 ? std::move(kept) : loop);
          }
          if (polygonWithHoles(mesh, loops))
            continue;
          // A single piece is convex and takes a fan; joined pieces need not be.
          if (pieces.size() == 1) {
            triangulate(mesh, loops.front());
            continue;
          }
          joined[group] = 0;
          again = true;
        }
        for (const auto& loop : pieces)
          triangulate(mesh, loop);
      }
      if (!again || round >= 8)
        break;
    }
    // Keep only the corners some triangle uses.
    std::vector<std::uint32_t> index(mesh.vertexCount(), kUnused);
    Mesh out;
    out.vertices.reserve(mesh.vertices.size());
    out.faces.reserve(mesh.faces.size());
    for (std::uint32_t& v : mesh.faces) {
      if (index[v] == kUnused) {
        index[v] = static_cast<std::uint32_t>(out.vertexCount());
        out.vertices.insert(out.vertices.end(), {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]});
      }
      out.faces.push_back(index[v]);
    }
    computeNormals(out);
    return out;
  }

private:
  // A convex loop, possibly with corners on straight runs: a fan from a corner whose neighbours
  // are corners too (a fan from elsewhere would skip the corners in line with it), else from
  // its centre.
  void triangulate(Mesh& mesh, const std::vector<std::uint32_t>& loop) const {
    const std::size_t n = loop.size();
    auto at = [&](std::size_t i) {
      const std::uint32_t v = loop[i % n];
      return Vec3{mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
    };
    std::vector<bool> corner(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 u = at(i + n) - at(i + n - 1), v = at(i + 1) - at(i);
      corner[i] = length(cross(u, v)) > tol_ * (length(u) + length(v));
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!corner[k] || !corner[(k + 1) % n] || !corner[(k + n - 1) % n])
        continue;
      for (std::size_t i = 1; i + 1 < n; ++i)
        mesh.faces.insert(mesh.faces.end(), {loop[k], loop[(k + i) % n], loop[(k + i + 1) % n]});
      return;
    }
    Vec3 centre{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
      centre = centre + at(i);
    centre = centre * (1.0 / static_cast<double>(n));
    const auto c = static_cast<std::uint32_t>(mesh.vertexCount());
    mesh.vertices.insert(mesh.vertices.end(), {centre.x, centre.y, centre.z});
    for (std::size_t i = 0; i < n; ++i)
      mesh.faces.insert(mesh.faces.end(), {c, loop[i], loop[(i + 1) % n]});
  }

  const std::vector<Vec3>& points() const { return weld_.positions(); }

  Vec3 point(const Mesh& mesh, std::uint32_t v) const {
    return {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
  }

  static constexpr std::uint32_t kUnused = 0xffffffffu;

  [[nodiscard]] bool inLine(const Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    const Vec3 u = point(mesh, b) - point(mesh, a), w = point(mesh, c) - point(mesh, b);
    return length(cross(u, w)) <= tol_ * (length(u) + length(w)) && dot(u, w) > 0.0;
  }

  // The boundary of a face's pieces: the edges not shared by two of them, chained into loops.
  // False when they do not chain into simple loops.
  [[nodiscard]] static bool boundaryLoops(const std::vector<std::vector<std::uint32_t>>& pieces,
                            std::vector<std::vector<std::uint32_t>>& loops) {
    if (pieces.size() == 1) {
      loops = pieces;
      return true;
    }
    // An edge and its reverse cancel: per pair of corners, the edges one way less those the
    // other way; a boundary edge is left once, one way.
    struct Run {
      std::uint64_t pair; // (smaller << 32) | larger
      int way;            // +1 from the smaller corner, -1 from the larger
    };
    std::vector<Run> runs;
    for (const auto& loop : pieces)
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const std::uint32_t a = loop[i], b = loop[(i + 1) % loop.size()];
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        runs.push_back({(std::uint64_t{lo} << 32) | hi, a < b ? 1 : -1});
      }
    std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return x.pair < y.pair; });
    // The boundary as (from, to) in ascending order, each corner leaving at most once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> next;
    for (std::size_t i = 0; i < runs.size();) {
      int net = 0;
      std::size_t j = i;
      for (; j < runs.size() && runs[j].pair == runs[i].pair; ++j)
        net += runs[j].way;
      const auto lo = static_cast<std::uint32_t>(runs[i].pair >> 32), hi = static_cast<std::uint32_t>(runs[i].pair);
      if (net == 1)
        next.emplace_back(lo, hi);
      else if (net == -1)
        next.emplace_back(hi, lo);
      else if (net != 0)
        return false;
      i = j;
    }
    std::sort(next.begin(), next.end());
    for (std::size_t i = 1; i < next.size(); ++i)
      if (next[i].first == next[i - 1].first)
        return false;
    // Loops chained from the smallest corner left, as long as a corner leads on.
    std::vector<char> used(next.size(), 0);
    const auto find = [&](std::uint32_t v) -> std::size_t {
      const auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(v, std::uint32_t{0}));
      const auto k = static_cast<std::size_t>(it - next.begin());
      return it != next.end() && it->first == v && !used[k] ? k : next.size();
    };
    for (std::size_t start = 0; start < next.size(); ++start) {
      if (used[start])
        continue;
      std::vector<std::uint32_t> loop;
      std::uint32_t v = next[start].first;
      for (std::size_t k = find(v); k < next.size(); k = find(v)) {
        loop.push_back(v);
        v = next[k].second;
        used[k] = 1;
      }
      if (loop.empty() || v != loop.front() || loop.size() < 3)
        return false;
      loops.push_back(std::move(loop));
    }
    return !loops.empty();
  }

  // A plane's boundary loops (outer loops counter-clockwise about the plane's normal, holes the
  // other way) triangulated as polygons with holes, each hole in the outer loop around it. False,
  // having added nothing, when a hole lies in no outer loop or in more than one, or some
  // polygon's triangles do not tile it.
  [[nodiscard]] bool polygonWithHoles(Mesh& mesh, const std::vector<std::vector<std::uint32_t>>& loops) const {
    std::vector<Polygon> points(loops.size());
    Vec3 total{0, 0, 0};
    for (std::size_t k = 0; k < loops.size(); ++k) {
      points[k].reserve(loops[k].size());
      for (std::uint32_t v : loops[k])
        points[k].push_back(point(mesh, v));
      total = total + newellNormal(points[k]);
    }
    if (!(length(total) > 0.0))
      return false;
    const Vec3 unit = normalized(total);
    const Vec3 helper = std::abs(unit.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = normalized(cross(helper, unit)), v = cross(unit, u);
    auto inside = [&](const Vec3& p, const Polygon& poly) {
      const double px = dot(p, u), py = dot(p, v);
      bool in = false;
      for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double xi = dot(poly[i], u), yi = dot(poly[i], v), xj = dot(poly[j], u), yj = dot(poly[j], v);
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
          in = !in;
      }
      return in;
    };
    std::vector<std::size_t> outers;
    for (std::size_t k = 0; k < loops.size(); ++k)
      if (dot(newellNormal(points[k]), unit) > 0.0)
        outers.push_back(k);
    std::vector<std::vector<std::size_t>> holesOf(outers.size());
    for (std::size_t k = 0; k < loops.size(); ++k) {
      if (std::find(outers.begin(), outers.end(), k) != outers.end())
        continue;
      // A corner of the hole off every outer loop's edges decides which one holds it.
      std::size_t owner = outers.size(), owners = 0;
      for (std::size_t o = 0; o < outers.size(); ++o)
        if (inside((points[k][0] + points[k][1]) * 0.5 + normalized(cross(unit, points[k][1] - points[k][0])) * (-10.0 * tol_),
                   points[outers[o]])) {
          owner = o;
          ++owners;
        }
      if (owners != 1)
        return false;
      holesOf[owner].push_back(k);
    }
    std::vector<std::uint32_t> faces;
    for (std::size_t o = 0; o < outers.size(); ++o) {
      std::vector<std::uint32_t> ids = loops[outers[o]];
      std::vector<Polygon> holes;
      double area = length(newellNormal(points[outers[o]]));
      for (std::size_t k : holesOf[o]) {
        ids.insert(ids.end(), loops[k].begin(), loops[k].end());
        holes.push_back(points[k]);
        area -= length(newellNormal(points[k]));
      }
      const std::vector<std::uint32_t> tris = triangulatePolygon(points[outers[o]], holes);
      // A polygon of n corners and h holes takes n + 2h - 2 triangles, all facing the plane's
      // way, their areas adding up to the polygon's.
      if (tris.size() != 3 * (ids.size() + 2 * holes.size() - 2))
        return false;
      double sum = 0.0;
      for (std::size_t t = 0; t < tris.size(); t += 3) {
        const Vec3 a = point(mesh, ids[tris[t]]), b = point(mesh, ids[tris[t + 1]]), c = point(mesh, ids[tris[t + 2]]);
        const double twice = dot(cross(b - a, c - a), unit);
        // No triangle of three corners in line: its edges would lie along the others'.
        if (!(twice > tol_ * std::max({length(b - a), length(c - b), length(a - c)})))
          return false;
        sum += twice;
      }
      if (!(std::abs(sum - area) <= 1e-9 * area + tol_ * tol_))
        return false;
      for (std::uint32_t t : tris)
        faces.push_back(ids[t]);
    }
    mesh.faces.insert(mesh.faces.end(), faces.begin(), faces.end());
    return true;
  }

  double tol_;
  std::vector<std::size_t> groups_;
  // The pieces' corners, those within the tolerance of each other one.
  VertexWeld weld_;
  std::vector<std::vector<std::uint32_t>> loops_;
};

// The planes of the result's faces, each with its side: pieces on one plane facing one way are
// joined before they are triangulated, whichever face of the host or a cutter they come from.
class PlaneGroups {
public:
  explicit PlaneGroups(double tolerance) : tol_(tolerance) {}

  std::size_t of(const Vec3& n, double d) {
    for (std::size_t i = 0; i < planes_.size(); ++i)
      if (dot(planes_[i].first, n) > 1.0 - 1e-12 && std::abs(planes_[i].second - d) <= tol_)
        return i;
    planes_.push_back({n, d});
    return planes_.size() - 1;
  }

private:
  double tol_;
  std::vector<std::pair<Vec3, double>> planes_;
};

// Adds to `mesh` the parts of a host face's convex piece outside every cutter: a cutter on the
// material side of the face's plane removes the part within it.
void addHostFacePiece(const Polygon& poly, const Vec3& normal, const std::vector<const ConvexPolyhedron*>& cutters,
                      double tolerance, std::size_t group, PieceMesh& mesh) {
  const Bounds bounds = boundsOf(poly);
  if (std::none_of(cutters.begin(), cutters.end(),
                   [&](const ConvexPolyhedron* c) { return overlaps(bounds, c->bounds, tolerance); })) {
    mesh.add(poly, false, group);
    return;
  }
  std::vector<Polygon> pieces{poly}, next;
  for (const ConvexPolyhedron* c : cutters) {
    next.clear();
    for (const Polygon& p : pieces) {
      if (!overlaps(boundsOf(p), c->bounds, tolerance)) {
        next.push_back(p);
        continue;
      }
      subtract(p, normal, *c, tolerance, [](bool sameWay) { return sameWay ? Coplanar::Inside : Coplanar::Outside; },
               next);
    }
    pieces.swap(next);
    if (pieces.empty())
      return;
  }
  for (const Polygon& p : pieces)
    mesh.add(p, false, group);
}

// Adds to `mesh`, turned inward, the parts of pieces of cutter `i`'s face (outward `normal`)
// that no other cutter takes. Of two coincident faces facing the same way the earlier cutter's
// is kept; two facing each other lie inside the cutters' union.
void addCutterFacePieces(std::vector<Polygon> pieces, const Vec3& normal, std::size_t i,
                         const std::vector<const ConvexPolyhedron*>& cutters, double tolerance, std::size_t group,
                         PieceMesh& mesh) {
  std::vector<Polygon> next;
  for (std::size_t j = 0; j < cutters.size() && !pieces.empty(); ++j) {
    if (j == i)
      continue;
    next.clear();
    for (const Polygon& p : pieces) {
      if (!overlaps(boundsOf(p), cutters[j]->bounds, tolerance)) {
        next.push_back(p);
        continue;
      }
      subtract(p, normal, *cutters[j], tolerance,
               [&](bool sameWay) { return sameWay && j > i ? Coplanar::Outside : Coplanar::Inside; }, next);
    }
    pieces.swap(next);
  }
  for (const Polygon& p : pieces)
    mesh.add(p, true, group);
}

// The cutters given as shapes (convexPolyhedron) and as polyhedra that can reach `hostBounds`;
// false when a shape that can reach it is no convex polyhedron.
[[nodiscard]] bool reachingCutters(const std::vector<TopoDS_Shape>& shapes, const std::vector<ConvexPolyhedron>& polyhedra,
                     const Bounds& hostBounds, double tolerance, std::vector<ConvexPolyhedron>& out) {
  for (const TopoDS_Shape& c : shapes) {
    if (c.IsNull())
      continue;
    std::optional<ConvexPolyhedron> p = convexPolyhedron(c, tolerance);
    if (!p) {
      // A cutter of another kind matters only where it can reach into the host: one whose box
      // meets the host's by no more than the tolerance (a pipe opening ending on a wall layer's
      // face) takes nothing the tolerance does not already join.
      if (overlaps(shapeBounds(c), hostBounds, -tolerance))
        return false;
      continue;
    }
    if (overlaps(p->bounds, hostBounds, tolerance))
      out.push_back(std::move(*p));
  }
  for (const ConvexPolyhedron& p : polyhedra)
    if (overlaps(p.bounds, hostBounds, tolerance))
      out.push_back(p);
  return true;
}

} // namespace

std::optional<ConvexPolyhedron> convexPolyhedron(const TopoDS_Shape& shape, double tolerance) {
  if (shape.IsNull())
    return std::nullopt;
  try {
    int solids = 0;
    for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next())
      ++solids;
    if (solids != 1 || TopExp_Explorer(shape, TopAbs_FACE, TopAbs_SOLID).More())
      return std::nullopt;
    ConvexPolyhedron out;
    std::vector<Vec3> corners;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
      ConvexFace face;
      if (!planarLoop(TopoDS::Face(ex.Current()), face.corners))
        return std::nullopt;
      const Vec3 n = newellNormal(face.corners);
      if (!(length(n) > 0.0))
        return std::nullopt;
      face.normal = normalized(n);
      for (const Vec3& p : face.corners) {
        face.offset += dot(face.normal, p);
        corners.push_back(p);
        include(out.bounds, p);
      }
      face.offset /= static_cast<double>(face.corners.size());
      out.faces.push_back(std::move(face));
    }
    if (out.faces.size() < 4)
      return std::nullopt;
    Vec3 centre{0, 0, 0};
    for (const Vec3& p : corners)
      centre = centre + p;
    centre = centre * (1.0 / static_cast<double>(corners.size()));
    // Orient every face away from the centre (inside a convex solid), then check that the solid
    // is convex (every corner behind every plane), each face flat, and the faces close it: the
    // area vectors of a closed surface sum to zero.
    Vec3 areaSum{0, 0, 0};
    double areaTotal = 0.0;
    for (ConvexFace& f : out.faces) {
      if (dot(f.normal, centre) - f.offset > 0.0) {
        f.normal = f.normal * -1.0;
        f.offset = -f.offset;
        std::reverse(f.corners.begin(), f.corners.end());
      }
      if (!onPlane(f.corners, f.normal, f.offset, tolerance))
        return std::nullopt;
      for (const Vec3& p : corners)
        if (dot(f.normal, p) - f.offset > tolerance)
          return std::nullopt;
      const Vec3 a = newellNormal(f.corners) * 0.5;
      areaSum = areaSum + a;
      areaTotal += length(a);
    }
    if (!(areaTotal > 0.0) || length(areaSum) > 1e-6 * areaTotal)
      return std::nullopt;
    return out;
  } catch (const Standard_Failure&) {
    return std::nullopt;
  }
}

ConvexPolyhedron convexExtrusion(const std::vector<Vec3>& polygon, const Vec3& delta, const Matrix4& frame) {
  std::vector<Vec3> bottom, top;
  for (const Vec3& c : polygon) {
    bottom.push_back(frame.transformPoint(c));
    top.push_back(frame.transformPoint(c + delta));
  }
  std::vector<Polygon> loops{bottom, top};
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const std::size_t j = (i + 1) % polygon.size();
    loops.push_back({bottom[i], bottom[j], top[j], top[i]});
  }
  Vec3 centre{0, 0, 0};
  for (std::size_t i = 0; i < bottom.size(); ++i)
    centre = centre + bottom[i] + top[i];
  centre = centre * (0.5 / static_cast<double>(bottom.size()));
  ConvexPolyhedron out;
  for (Polygon& loop : loops) {
    Vec3 n = normalized(newellNormal(loop));
    double d = dot(n, loop[0]);
    if (dot(n, centre) - d > 0.0) {
      std::reverse(loop.begin(), loop.end());
      n = n * -1.0;
      d = -d;
    }
    for (const Vec3& p : loop)
      include(out.bounds, p);
    out.faces.push_back({std::move(loop), n, d});
  }
  return out;
}

ConvexPolyhedron convexBox(const Vec3& lo, const Vec3& hi) {
  const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  struct Side {
    int corners[4];
    Vec3 normal;
    double offset;
  };
  const Side sides[6] = {{{0, 3, 2, 1}, {0, 0, -1}, -lo.z}, {{4, 5, 6, 7}, {0, 0, 1}, hi.z},
                         {{0, 1, 5, 4}, {0, -1, 0}, -lo.y}, {{2, 3, 7, 6}, {0, 1, 0}, hi.y},
                         {{1, 2, 6, 5}, {1, 0, 0}, hi.x},   {{0, 4, 7, 3}, {-1, 0, 0}, -lo.x}};
  ConvexPolyhedron out;
  for (const Side& side : sides)
    out.faces.push_back({{c[side.corners[0]], c[side.corners[1]], c[side.corners[2]], c[side.corners[3]]},
                         side.normal,
                         side.offset});
  out.bounds = {lo, hi, true};
  return out;
}

ConvexPolyhedron clipConvex(const ConvexPolyhedron& solid, const std::vector<ClipPlane>& planes, double tolerance) {
  ConvexPolyhedron current = solid;
  Polygon front, back;
  for (const ClipPlane& plane : planes) {
    ConvexPolyhedron next;
    bool capped = false;
    for (const ConvexFace& f : current.faces) {
      if (onPlane(f.corners, plane.normal, plane.offset, tolerance)) {
        // A face on the plane bounds the part behind it when it faces the same way (and is its
        // cap); facing the other way, only the face itself is left, which is no solid.
        if (dot(f.normal, plane.normal) > 0.0) {
          next.faces.push_back(f);
          capped = true;
        }
        continue;
      }
      split(f.corners, plane.normal, plane.offset, tolerance, front, back);
      if (!back.empty())
        next.faces.push_back({back, f.normal, f.offset});
    }
    if (next.faces.empty())
      return {};
    if (!capped) {
      // The cap: a square on the plane larger than the solid, clipped by every face's plane.
      const Bounds& b = current.bounds;
      const double size = 2.0 * (length(b.max - b.min) + 1.0);
      const Vec3 centre = (b.min + b.max) * 0.5;
      const Vec3 on = centre - plane.normal * (dot(plane.normal, centre) - plane.offset);
      const Vec3 helper = std::abs(plane.normal.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
      const Vec3 u = normalized(cross(helper, plane.normal)) * size;
      const Vec3 v = cross(plane.normal, normalized(u)) * size;
      Polygon cap{on - u - v, on + u - v, on + u + v, on - u + v};
      if (dot(newellNormal(cap), plane.normal) < 0.0)
        std::reverse(cap.begin(), cap.end());
      for (const ConvexFace& f : current.faces) {
        split(cap, f.normal, f.offset, tolerance, front, back);
        cap.swap(back);
        if (cap.empty())
          break;
      }
      if (!cap.empty() && length(newellNormal(cap)) > tolerance * tolerance)
        next.faces.push_back({cap, plane.normal, plane.offset});
    }
    for (const ConvexFace& f : next.faces)
      for (const Vec3& p : f.corners)
        include(next.bounds, p);
    current = std::move(next);
  }
  return current;
}

TopoDS_Shape convexSolid(const ConvexPolyhedron& solid) {
  // Clipping computes a corner once per face that has it, so equal corners may differ in the
  // last bits: they are merged within a tolerance far below any feature.
  const double tol = 1e-9 * std::max(1.0, solid.bounds.valid ? length(solid.bounds.max - solid.bounds.min) : 1.0);
  VertexWeld weld(tol);
  std::vector<std::vector<std::size_t>> loops;
  std::vector<const ConvexFace*> loopFaces;
  for (const ConvexFace& f : solid.faces) {
    std::vector<std::size_t> loop;
    for (const Vec3& p : f.corners) {
      const std::size_t k = weld.add(p);
      if (loop.empty() || loop.back() != k)
        loop.push_back(k);
    }
    while (loop.size() > 1 && loop.front() == loop.back())
      loop.pop_back();
    if (loop.size() >= 3) {
      loops.push_back(std::move(loop));
      loopFaces.push_back(&f);
    }
  }
  // Built straight from shared vertices and edges when every edge joins exactly two faces, run
  // once each way (a closed, consistently wound surface); otherwise sewn.
  std::map<std::pair<std::size_t, std::size_t>, int> uses;
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i)
      ++uses[{loop[i], loop[(i + 1) % loop.size()]}];
  bool closed = loops.size() >= 4;
  for (const auto& [edge, count] : uses)
    closed = closed && count == 1 && uses.count({edge.second, edge.first}) == 1;
  // Why building from shared edges failed, for the report should sewing fail too.
  std::string firstFailure;
  try {
    if (closed) {
      std::vector<TopoDS_Vertex> vertices;
      for (const Vec3& p : weld.positions())
        vertices.push_back(BRepBuilderAPI_MakeVertex(toPnt(p)).Vertex());
      std::map<std::pair<std::size_t, std::size_t>, TopoDS_Edge> edges;
      BRep_Builder builder;
      TopoDS_Shell shell;
      builder.MakeShell(shell);
      for (std::size_t li = 0; li < loops.size(); ++li) {
        const auto& loop = loops[li];
        BRepBuilderAPI_MakeWire wire;
        for (std::size_t i = 0; i < loop.size(); ++i) {
          const std::size_t a = loop[i], b = loop[(i + 1) % loop.size()];
          if (auto it = edges.find({b, a}); it != edges.end()) {
            wire.Add(TopoDS::Edge(it->second.Reversed()));
          } else {
            const TopoDS_Edge e = BRepBuilderAPI_MakeEdge(vertices[a], vertices[b]).Edge();
            edges.emplace(std::make_pair(a, b), e);
            wire.Add(e);
          }
        }
        const ConvexFace& face = *loopFaces[li];
        const gp_Pln plane(toPnt(face.corners.front()), toDir(face.normal));
        BRepBuilderAPI_MakeFace make(plane, wire.Wire(), true);
        if (!make.IsDone())
          throw GeometryError("convex face failed");
        builder.Add(shell, make.Face());
      }
      shell.Closed(true);
      TopoDS_Solid out;
      builder.MakeSolid(out);
      builder.Add(out, shell);
      return out;
    }
  } catch (const Standard_Failure&) {
    firstFailure = currentFailureReason();
  } catch (const GeometryError&) {
    firstFailure = currentFailureReason();
  }
  std::vector<PolygonFace> faces;
  faces.reserve(solid.faces.size());
  for (const ConvexFace& f : solid.faces)
    faces.push_back({f.corners, {}});
  if (firstFailure.empty())
    return makeFacetedBrep(faces);
  try {
    return makeFacetedBrep(faces);
  } catch (const GeometryError& e) {
    throw GeometryError(std::string(e.what()) + " (first failure: " + firstFailure + ")");
  }
}

std::optional<Mesh> cutConvexMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutterShapes,
                                  const MeshOptions& options, double tolerance) {
  return cutConvexMesh(host, cutterShapes, {}, options, tolerance);
}

std::optional<Mesh> cutConvexMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutterShapes,
                                  const std::vector<ConvexPolyhedron>& convexCutters, const MeshOptions& options,
                                  double tolerance) {
  if (!options.weld)
    return std::nullopt;
  std::optional<ConvexPolyhedron> solid = convexPolyhedron(host, tolerance);
  if (!solid)
    return std::nullopt;
  return cutConvexMesh(std::vector<ConvexPolyhedron>{std::move(*solid)}, cutterShapes, convexCutters, options,
                       tolerance);
}

std::optional<Mesh> cutConvexMesh(const std::vector<ConvexPolyhedron>& hostPieces,
                                  const std::vector<TopoDS_Shape>& cutterShapes,
                                  const std::vector<ConvexPolyhedron>& convexCutters, const MeshOptions& options,
                                  double tolerance) {
  if (!options.weld || hostPieces.empty())
    return std::nullopt;
  Bounds hostBounds;
  for (const ConvexPolyhedron& piece : hostPieces) {
    include(hostBounds, piece.bounds.min);
    include(hostBounds, piece.bounds.max);
  }
  std::vector<ConvexPolyhedron> cutters;
  if (!reachingCutters(cutterShapes, convexCutters, hostBounds, tolerance, cutters))
    return std::nullopt;
  return cutConvexMesh(hostPieces, cutters, options, tolerance);
}

std::optional<Mesh> cutConvexMesh(const std::vector<ConvexPolyhedron>& hostPieces,
                                  const std::vector<ConvexPolyhedron>& allCutters, const MeshOptions& options,
                                  double tolerance) {
  if (!options.weld || hostPieces.empty())
    return std::nullopt;
  Bounds hostBounds;
  for (const ConvexPolyhedron& piece : hostPieces) {
    if (piece.faces.size() < 4 || !piece.bounds.valid)
      return std::nullopt;
    include(hostBounds, piece.bounds.min);
    include(hostBounds, piece.bounds.max);
  }
  std::vector<const ConvexPolyhedron*> cutters;
  for (const ConvexPolyhedron& p : allCutters)
    if (overlaps(p.bounds, hostBounds, tolerance))
      cutters.push_back(&p);
  // Corners closer than this are one; far below the cut tolerance, far above rounding.
  PieceMesh mesh(std::max(options.weldTolerance, tolerance));
  // Coplanar pieces of different faces (the caps of a cutter or host split into prisms) are
  // joined too; such pieces never overlap.
  PlaneGroups planes(tolerance);
  for (const ConvexPolyhedron& solid : hostPieces)
    for (const ConvexFace& face : solid.faces)
      if (!face.inner)
        addHostFacePiece(face.corners, face.normal, cutters, tolerance, planes.of(face.normal, face.offset), mesh);

  // The cutters' faces inside the host (turned inward) where no other cutter takes them.
  Polygon front, back;
  for (std::size_t i = 0; i < cutters.size(); ++i) {
    for (const ConvexFace& face : cutters[i]->faces) {
      const std::size_t group = planes.of(face.normal * -1.0, -face.offset);
      const Bounds faceBounds = boundsOf(face.corners);
      for (const ConvexPolyhedron& solid : hostPieces) {
        if (!overlaps(faceBounds, solid.bounds, tolerance))
          continue;
        // Clipped to the piece's inside; a face on the host's boundary bounds no material, and
        // one on a face shared with another piece bounds the piece on the material's side.
        Polygon rest = face.corners;
        for (const ConvexFace& h : solid.faces) {
          if (onPlane(rest, h.normal, h.offset, tolerance)) {
            if (h.inner && dot(face.normal, h.normal) < 0.0)
              continue;
            rest.clear();
            break;
          }
          split(rest, h.normal, h.offset, tolerance, front, back);
          rest.swap(back);
          if (rest.empty())
            break;
        }
        if (!rest.empty())
          addCutterFacePieces({std::move(rest)}, face.normal, i, cutters, tolerance, group, mesh);
      }
    }
  }
  // Planes that meet at a grazing angle (faces micrometres off coplanar) put the corners of
  // neighbouring pieces farther apart than any tolerance could join: such a cut is left to the
  // general boolean.
  Mesh out = mesh.finish();
  if (!out.empty() && !isClosedOriented(out))
    return std::nullopt;
  return out;
}

std::optional<Mesh> cutPolyhedronMesh(const std::vector<PolygonFace>& hostFaces,
                                      const std::vector<TopoDS_Shape>& cutterShapes,
                                      const std::vector<ConvexPolyhedron>& convexCutters, const MeshOptions& options,
                                      double tolerance) {
  if (!options.weld || hostFaces.size() < 4)
    return std::nullopt;
  // The faces as loops without repeated corners and their planes. The area vectors of a closed
  // surface sum to zero, and the sign of the volume it encloses says which way its faces wind.
  std::vector<PlanePiece> faces;
  faces.reserve(hostFaces.size());
  Bounds hostBounds;
  Vec3 areaSum{0, 0, 0};
  double areaTotal = 0.0, volume6 = 0.0;
  for (const PolygonFace& f : hostFaces) {
    if (!f.inner.empty())
      return std::nullopt;
    Polygon loop;
    for (const Vec3& p : f.outer)
      if (loop.empty() || length(loop.back() - p) > tolerance)
        loop.push_back(p);
    while (loop.size() > 1 && length(loop.front() - loop.back()) <= tolerance)
      loop.pop_back();
    const Vec3 a = loop.size() >= 3 ? newellNormal(loop) : Vec3{0, 0, 0};
    const double twice = length(a);
    // A face of no area closes nothing; what it leaves open shows in the result's check.
    if (!(twice > tolerance * tolerance))
      continue;
    PlanePiece face{std::move(loop), a * (1.0 / twice), 0.0};
    for (const Vec3& p : face.corners) {
      face.offset += dot(face.normal, p);
      include(hostBounds, p);
    }
    face.offset /= static_cast<double>(face.corners.size());
    if (!onPlane(face.corners, face.normal, face.offset, tolerance))
      return std::nullopt;
    areaSum = areaSum + a * 0.5;
    areaTotal += 0.5 * twice;
    volume6 += dot(a, face.corners.front());
    faces.push_back(std::move(face));
  }
  if (faces.size() < 4 || !(areaTotal > 0.0) || length(areaSum) > 1e-6 * areaTotal ||
      !(std::abs(volume6) > tolerance * areaTotal))
    return std::nullopt;
  if (volume6 < 0.0)
    for (PlanePiece& face : faces) {
      std::reverse(face.corners.begin(), face.corners.end());
      face.normal = face.normal * -1.0;
      face.offset = -face.offset;
    }
  const double volume = std::abs(volume6) / 6.0;

  std::vector<ConvexPolyhedron> reaching;
  if (!reachingCutters(cutterShapes, convexCutters, hostBounds, tolerance, reaching))
    return std::nullopt;
  std::vector<const ConvexPolyhedron*> cutters;
  for (const ConvexPolyhedron& c : reaching)
    cutters.push_back(&c);

  PieceMesh mesh(std::max(options.weldTolerance, tolerance));
  PlaneGroups planes(tolerance);
  std::vector<PlanePiece> pieces;
  std::vector<Polygon> parts;
  for (const PlanePiece& face : faces) {
    parts.clear();
    if (!convexPieces(face.corners, face.normal, tolerance, parts))
      return std::nullopt;
    const std::size_t group = planes.of(face.normal, face.offset);
    for (Polygon& part : parts) {
      addHostFacePiece(part, face.normal, cutters, tolerance, group, mesh);
      if (!cutters.empty())
        pieces.push_back({std::move(part), face.normal, face.offset});
    }
  }

  if (!cutters.empty()) {
    PlaneTree tree(std::move(pieces), tolerance);
    std::vector<Polygon> inside;
    for (std::size_t i = 0; i < cutters.size(); ++i)
      for (const ConvexFace& face : cutters[i]->faces) {
        if (!overlaps(boundsOf(face.corners), hostBounds, tolerance))
          continue;
        inside.clear();
        tree.inside(face.corners, inside);
        if (!inside.empty())
          addCutterFacePieces(std::move(inside), face.normal, i, cutters, tolerance,
                              planes.of(face.normal * -1.0, -face.offset), mesh);
      }
    if (!tree.ok())
      return std::nullopt;
  }
  // Besides grazing planes (as for a convex host), a host whose faces do not close up or wind
  // alike shows here: its result is no closed surface, or encloses more than the host.
  Mesh out = mesh.finish();
  if (out.empty())
    return out;
  const double cutVolume = meshVolume(out);
  if (!isClosedOriented(out) || !(cutVolume > 0.0) || cutVolume > volume * (1.0 + 1e-9) + tolerance * areaTotal)
    return std::nullopt;
  return out;
}

} // namespace ifclib::geom::kernel
