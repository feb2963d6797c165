#include "ifclib/geom/kernel/polygon_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ifclib::geom::kernel {
namespace {

struct P2 {
  double x, y;
};

double cross2(const P2& o, const P2& a, const P2& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

double signedArea2(const std::vector<P2>& pts, const std::vector<std::uint32_t>& ring) {
  double a = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P2& p = pts[ring[i]];
    const P2& q = pts[ring[(i + 1) % ring.size()]];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

[[nodiscard]] bool pointInTriangle(const P2& p, const P2& a, const P2& b, const P2& c) {
  const double d1 = cross2(a, b, p), d2 = cross2(b, c, p), d3 = cross2(c, a, p);
  const bool hasNeg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool hasPos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(hasNeg && hasPos);
}

// Joins `hole` (clockwise) into `ring` (counter-clockwise) through a bridge from the hole's
// rightmost vertex to a visible ring vertex.
void bridgeHole(const std::vector<P2>& pts, std::vector<std::uint32_t>& ring, const std::vector<std::uint32_t>& hole) {
  std::size_t mi = 0;
  for (std::size_t i = 1; i < hole.size(); ++i)
    if (pts[hole[i]].x > pts[hole[mi]].x)
      mi = i;
  const P2 m = pts[hole[mi]];
  // Nearest crossing of the ray from m towards +X with a ring edge, ends included (a ray
  // through a vertex must not slip past it into another hole).
  double bestX = std::numeric_limits<double>::infinity();
  std::size_t bestEdge = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P2& a = pts[ring[i]];
    const P2& b = pts[ring[(i + 1) % ring.size()]];
    if (std::min(a.y, b.y) > m.y || std::max(a.y, b.y) < m.y)
      continue;
    double x;
    if (a.y == b.y)
      x = std::min(a.x, b.x) >= m.x ? std::min(a.x, b.x) : (std::max(a.x, b.x) >= m.x ? m.x : -1.0);
    else
      x = a.x + (m.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x >= m.x && x < bestX) {
      bestX = x;
      bestEdge = i;
    }
  }
  std::size_t target = 0;
  if (bestEdge == std::numeric_limits<std::size_t>::max()) {
    // No crossing (degenerate input): take the nearest ring vertex.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const double d = std::hypot(pts[ring[i]].x - m.x, pts[ring[i]].y - m.y);
      if (d < best) {
        best = d;
        target = i;
      }
    }
  } else {
    const std::size_t ia = bestEdge, ib = (bestEdge + 1) % ring.size();
    const P2 i{bestX, m.y};
    if (pts[ring[ia]].x == i.x && pts[ring[ia]].y == i.y)
      target = ia;
    else if (pts[ring[ib]].x == i.x && pts[ring[ib]].y == i.y)
      target = ib;
    else {
      target = pts[ring[ia]].x > pts[ring[ib]].x ? ia : ib;
      const P2 p = pts[ring[target]];
      // Reflex ring vertices inside the triangle (m, i, p) may hide p; take the one with the
      // smallest angle to the ray instead.
      double bestAngle = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < ring.size(); ++k) {
        if (k == target)
          continue;
        const P2& q = pts[ring[k]];
        const P2& prev = pts[ring[(k + ring.size() - 1) % ring.size()]];
        const P2& next = pts[ring[(k + 1) % ring.size()]];
        const bool reflex = cross2(prev, q, next) <= 0.0;
        if (!reflex || q.x < m.x)
          continue;
        if (pointInTriangle(q, m, i, p)) {
          const double angle = std::atan2(std::abs(q.y - m.y), q.x - m.x);
          if (angle < bestAngle) {
            bestAngle = angle;
            target = k;
          }
        }
      }
    }
  }
  // A vertex met twice (the end of an earlier bridge): join at the copy whose corner opens
  // towards m.
  for (std::size_t k = 0; k < ring.size(); ++k) {
    if (ring[k] != ring[target] && !(pts[ring[k]].x == pts[ring[target]].x && pts[ring[k]].y == pts[ring[target]].y))
      continue;
    const P2& prev = pts[ring[(k + ring.size() - 1) % ring.size()]];
    const P2& v = pts[ring[k]];
    const P2& next = pts[ring[(k + 1) % ring.size()]];
    const bool convex = cross2(prev, v, next) > 0.0;
    const bool opens = convex ? (cross2(prev, v, m) > 0.0 && cross2(v, next, m) > 0.0)
                              : (cross2(prev, v, m) > 0.0 || cross2(v, next, m) > 0.0);
    if (opens) {
      target = k;
      break;
    }
  }
  std::vector<std::uint32_t> merged;
  merged.reserve(ring.size() + hole.size() + 2);
  merged.insert(merged.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(target) + 1);
  for (std::size_t k = 0; k <= hole.size(); ++k)
    merged.push_back(hole[(mi + k) % hole.size()]);
  merged.push_back(ring[target]);
  merged.insert(merged.end(), ring.begin() + static_cast<std::ptrdiff_t>(target) + 1, ring.end());
  ring = std::move(merged);
}

// Ear clipping over a linked ring: the scan goes on from the last ear instead of restarting,
// and only reflex corners can block an ear, so typical polygons take O(n r) for r reflex
// corners rather than O(n^3).
void earClip(const std::vector<P2>& pts, const std::vector<std::uint32_t>& ring, std::vector<std::uint32_t>& out) {
  const std::size_t n = ring.size();
  if (n < 3)
    return;
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  auto at = [&](std::size_t i) -> const P2& { return pts[ring[i]]; };
  auto reflexAt = [&](std::size_t i) { return cross2(at(prev[i]), at(i), at(next[i])) <= 0.0; };
  std::vector<char> reflex(n);
  std::vector<std::size_t> reflexList;
  for (std::size_t i = 0; i < n; ++i)
    if ((reflex[i] = reflexAt(i)))
      reflexList.push_back(i);
  std::vector<char> removed(n, 0);
  auto isEar = [&](std::size_t i) {
    if (reflex[i])
      return false;
    const P2 &a = at(prev[i]), &b = at(i), &c = at(next[i]);
    for (std::size_t k : reflexList) {
      if (removed[k] || k == prev[i] || k == i || k == next[i] || !reflex[k])
        continue;
      const P2& q = at(k);
      // Bridge duplicates share coordinates with ear corners: they do not block the ear.
      if ((q.x == a.x && q.y == a.y) || (q.x == b.x && q.y == b.y) || (q.x == c.x && q.y == c.y))
        continue;
      if (pointInTriangle(q, a, b, c))
        return false;
    }
    return true;
  };
  std::size_t remaining = n;
  std::size_t cur = 0;
  std::size_t sinceLastEar = 0;
  while (remaining > 3) {
    if (isEar(cur)) {
      const std::size_t p = prev[cur], q = next[cur];
      out.insert(out.end(), {ring[p], ring[cur], ring[q]});
      removed[cur] = 1;
      next[p] = q;
      prev[q] = p;
      --remaining;
      for (std::size_t v : {p, q}) {
        const bool r = reflexAt(v);
        if (r && !reflex[v])
          reflexList.push_back(v);
        reflex[v] = r;
      }
      cur = p;
      sinceLastEar = 0;
      continue;
    }
    cur = next[cur];
    if (++sinceLastEar <= remaining)
      continue;
    // A full turn without an ear. A corner on the straight line between its neighbours is never
    // an ear; dropping it loses no area.
    bool dropped = false;
    std::size_t v = cur;
    for (std::size_t k = 0; k < remaining && !dropped; ++k, v = next[v]) {
      const P2 &a = at(prev[v]), &b = at(v), &c = at(next[v]);
      const double scale = std::abs(b.x - a.x) + std::abs(b.y - a.y) + std::abs(c.x - b.x) + std::abs(c.y - b.y);
      if (std::abs(cross2(a, b, c)) <= 1e-12 * scale * scale) {
        const std::size_t p = prev[v], q = next[v];
        removed[v] = 1;
        next[p] = q;
        prev[q] = p;
        --remaining;
        for (std::size_t w : {p, q}) {
          const bool r = reflexAt(w);
          if (r && !reflex[w])
            reflexList.push_back(w);
          reflex[w] = r;
        }
        cur = p;
        dropped = true;
      }
    }
    sinceLastEar = 0;
    if (!dropped) {
      // Self-touching or numerically degenerate remainder: finish with a fan so that no area
      // is lost from view.
      const std::size_t first = cur;
      for (std::size_t k = next[first]; next[k] != first; k = next[k])
        out.insert(out.end(), {ring[first], ring[k], ring[next[k]]});
      return;
    }
  }
  const std::size_t a = prev[cur], c = next[cur];
  if (cross2(at(a), at(cur), at(c)) != 0.0)
    out.insert(out.end(), {ring[a], ring[cur], ring[c]});
}

} // namespace

Vec3 newellNormal(const std::vector<Vec3>& loop) {
  Vec3 n;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec3& p = loop[i];
    const Vec3& q = loop[(i + 1) % loop.size()];
    n.x += (p.y - q.y) * (p.z + q.z);
    n.y += (p.z - q.z) * (p.x + q.x);
    n.z += (p.x - q.x) * (p.y + q.y);
  }
  return n;
}

double signedAreaXY(const std::vector<Vec3>& loop) {
  double a = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec3& p = loop[i];
    const Vec3& q = loop[(i + 1) % loop.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return 0.5 * a;
}

std::vector<std::uint32_t> triangulatePolygon(const std::vector<Vec3>& outer,
                                              const std::vector<std::vector<Vec3>>& holes) {
  std::vector<std::uint32_t> out;
  if (outer.size() < 3)
    return out;
  const Vec3 nn = newellNormal(outer);
  const double nl = length(nn);
  if (!(nl > 0.0) || !std::isfinite(nl))
    return out;
  if (outer.size() == 3 && holes.empty())
    return {0, 1, 2};
  const Vec3 n = nn * (1.0 / nl);
  // A basis (u, v) with u x v = n, so that counter-clockwise about n stays counter-clockwise.
  const Vec3 helper = std::abs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = normalized(cross(helper, n));
  const Vec3 v = cross(n, u);
  std::vector<P2> pts;
  const Vec3 o = outer[0];
  auto project = [&](const Vec3& p) {
    const Vec3 d = p - o;
    pts.push_back({dot(d, u), dot(d, v)});
  };
  for (const Vec3& p : outer)
    project(p);
  std::vector<std::uint32_t> ring(outer.size());
  std::iota(ring.begin(), ring.end(), 0u);
  if (signedArea2(pts, ring) < 0.0)
    std::reverse(ring.begin(), ring.end());

  std::vector<std::vector<std::uint32_t>> holeRings;
  for (const auto& hole : holes) {
    if (hole.size() < 3)
      continue;
    std::vector<std::uint32_t> h;
    for (const Vec3& p : hole) {
      h.push_back(static_cast<std::uint32_t>(pts.size()));
      project(p);
    }
    if (std::abs(signedArea2(pts, h)) == 0.0)
      continue;
    if (signedArea2(pts, h) > 0.0)
      std::reverse(h.begin(), h.end());
    holeRings.push_back(std::move(h));
  }
  // Holes farthest to the right first, as Eberly's bridging requires.
  std::sort(holeRings.begin(), holeRings.end(), [&](const auto& a, const auto& b) {
    auto maxX = [&](const std::vector<std::uint32_t>& r) {
      double m = -std::numeric_limits<double>::infinity();
      for (std::uint32_t i : r)
        m = std::max(m, pts[i].x);
      return m;
    };
    return maxX(a) > maxX(b);
  });
  for (const auto& h : holeRings)
    bridgeHole(pts, ring, h);
  earClip(pts, std::move(ring), out);
  return out;
}

} // namespace ifclib::geom::kernel
