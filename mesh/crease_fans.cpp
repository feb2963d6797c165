// The fan kernels that run in no lanes (the general fan and the stages of the small fans that
// are no rings), and the plain path: the fan kernels in PlainLanes, and placing one corner at a
// time.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "mesh/internal/crease_fans.h"
#include "mesh/internal/crease_paths.h"
#include "mesh/internal/crease_rule.h"

namespace mesh {
namespace {

// Stable by far end; fans are mostly a handful of faces, where insertion beats a library sort.
void sortFanEdges(std::vector<FanEdge>& edges) {
  if (edges.size() > 48) {
    std::sort(edges.begin(), edges.end(), [](const FanEdge& a, const FanEdge& b) {
      if (a.other != b.other) return a.other < b.other;
      if (a.local != b.local) return a.local < b.local;
      return a.side < b.side;
    });
    return;
  }
  for (std::size_t i = 1; i < edges.size(); ++i) {
    const FanEdge item = edges[i];
    std::size_t j = i;
    for (; j > 0 && edges[j - 1].other > item.other; --j) edges[j] = edges[j - 1];
    edges[j] = item;
  }
}

// The fan's distinct faces, ascending, and its edges at `v` sorted into one run per edge.
void gatherFanEdges(std::uint32_t v, const FanMesh& mesh, FanScratch& s) {
  s.faces.clear();
  for (std::uint32_t k = mesh.fanStart[v]; k < mesh.fanStart[v + 1]; ++k) {
    const std::uint32_t f = mesh.fanCorners[k] / 3;
    if (s.faces.empty() || s.faces.back() != f) s.faces.push_back(f);
  }
  s.edges.clear();
  for (std::uint32_t a = 0; a < s.faces.size(); ++a) {
    const std::uint32_t* c = mesh.indices + std::size_t{s.faces[a]} * 3;
    for (std::uint32_t e = 0; e < 3; ++e) {
      const std::uint32_t p = c[e], q = c[e == 2 ? 0 : e + 1];
      if (p == v) {
        s.edges.push_back({q, a, e});
      } else if (q == v) {
        s.edges.push_back({p, a, e});
      }
    }
  }
  sortFanEdges(s.edges);
}

// Each edge's run: its sharpness, over every pair of its faces, and the joins of the pairs of an
// edge to a vertex not below `v`.
void markFanRuns(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit, FanScratch& s,
                 FaceJoins& join) {
  const Vec3* normals = mesh.faceNormals;
  s.runOf.assign(s.faces.size() * 3, kNoRun);
  s.runStart.clear();
  s.runSharp.clear();
  const auto edgeCount = static_cast<std::uint32_t>(s.edges.size());
  for (std::uint32_t j = 0; j < edgeCount;) {
    std::uint32_t k = j + 1;
    while (k < edgeCount && s.edges[k].other == s.edges[j].other) ++k;
    const auto run = static_cast<std::uint32_t>(s.runStart.size());
    s.runStart.push_back(j);
    const bool joins = s.edges[j].other >= v;
    bool sharp = false;
    for (std::uint32_t x = j; x < k; ++x) {
      s.runOf[std::size_t{s.edges[x].local} * 3 + s.edges[x].side] = run;
      const std::uint32_t fx = s.faces[s.edges[x].local];
      for (std::uint32_t y = x + 1; y < k; ++y) {
        const std::uint32_t fy = s.faces[s.edges[y].local];
        const float d = dot(normals[fx], normals[fy]);
        sharp = sharp || sharpTest(d);
        if (joins && fx != fy && d > joinLimit) join(fx, fy);
      }
    }
    s.runSharp.push_back(sharp ? 1 : 0);
    j = k;
  }
  s.runStart.push_back(edgeCount);
}

// The links the corner searches follow, in their order, and per face which of its corners at
// `v` keep the face's normal. Corner i of a face touches its side i (to the next corner) and side
// i + 2 (from the previous one); the search crosses either when it is not sharp.
void linkFan(std::uint32_t v, const FanMesh& mesh, FanScratch& s) {
  const auto fanSize = static_cast<std::uint32_t>(s.faces.size());
  const auto sharpSide = [&s](std::uint32_t a, std::uint32_t e) {
    return s.runSharp[s.runOf[std::size_t{a} * 3 + e]] != 0;
  };
  s.linkStart.assign(1, 0);
  s.links.clear();
  s.keepOwn.assign(fanSize, 0);
  for (std::uint32_t a = 0; a < fanSize; ++a) {
    const std::uint32_t* c = mesh.indices + std::size_t{s.faces[a]} * 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (c[i] != v) continue;
      if (sharpSide(a, i) || sharpSide(a, (i + 2) % 3)) s.keepOwn[a] |= static_cast<std::uint8_t>(1u << i);
      for (std::uint32_t e : {(i + 2) % 3, i}) {
        const std::uint32_t run = s.runOf[std::size_t{a} * 3 + e];
        if (s.runSharp[run] != 0) continue;
        for (std::uint32_t x = s.runStart[run]; x < s.runStart[run + 1]; ++x) {
          if (s.edges[x].local != a) s.links.push_back(s.edges[x].local);
        }
      }
    }
    s.linkStart.push_back(static_cast<std::uint32_t>(s.links.size()));
  }
}

// Breadth first from fan face `from` over the links, not into faces stamped s.current already,
// summing in the order the faces are reached: the order of the corner search, which decides the
// low bits of the sum. The faces reached are left in s.queue.
Vec3 searchFrom(std::uint32_t from, const FanMesh& mesh, FanScratch& s) {
  s.queue.clear();
  s.stamp[from] = s.current;
  s.queue.push_back(from);
  Vec3 sum;
  for (std::size_t head = 0; head < s.queue.size(); ++head) {
    const std::uint32_t b = s.queue[head];
    sum = sum + mesh.faceNormals[s.faces[b]];
    for (std::uint32_t l = s.linkStart[b]; l < s.linkStart[b + 1]; ++l) {
      const std::uint32_t next = s.links[l];
      if (s.stamp[next] != s.current) {
        s.stamp[next] = s.current;
        s.queue.push_back(next);
      }
    }
  }
  return sum;
}

void nextStamp(FanScratch& s) {
  if (++s.current == 0) {
    std::fill(s.stamp.begin(), s.stamp.end(), 0);
    s.current = 1;
  }
}

// Face a's corners at `v`: its own normal where they keep it, else `sum`'s.
void writeFanCorners(std::uint32_t v, std::uint32_t a, const FanMesh& mesh, const FanScratch& s, Vec3 sum,
                     Vec3* out) {
  const std::uint32_t f = s.faces[a];
  const std::uint32_t* c = mesh.indices + std::size_t{f} * 3;
  const Vec3 own = mesh.faceNormals[f];
  const Vec3 smooth = cornerNormalOf(sum, own);
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (c[i] != v) continue;
    out[std::size_t{f} * 3 + i] = (s.keepOwn[a] >> i) & 1 ? own : smooth;
  }
}

} // namespace

void splitFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit, FanScratch& s,
              Vec3* out, FaceJoins& join) {
  const std::uint32_t corners = mesh.fanStart[v + 1] - mesh.fanStart[v];
  if (corners == 0) return;
  gatherFanEdges(v, mesh, s);
  markFanRuns(v, mesh, sharpTest, joinLimit, s, join);
  linkFan(v, mesh, s);
  const auto fanSize = static_cast<std::uint32_t>(s.faces.size());
  if (s.stamp.size() < fanSize) s.stamp.resize(fanSize, 0);
  constexpr std::uint8_t kAll = 7;
  if (corners > kOneSumFan) {
    // One search per connected run of faces, from its first: every face it reaches is of the run.
    nextStamp(s);
    for (std::uint32_t a = 0; a < fanSize; ++a) {
      if (s.stamp[a] == s.current) continue;
      const Vec3 sum = searchFrom(a, mesh, s);
      for (std::uint32_t b : s.queue) writeFanCorners(v, b, mesh, s, sum, out);
    }
    return;
  }
  for (std::uint32_t a = 0; a < fanSize; ++a) {
    Vec3 sum = mesh.faceNormals[s.faces[a]];
    // A face whose every corner here keeps its own normal needs no search (a face with the vertex
    // at one corner has its two other bits set).
    const std::uint32_t* c = mesh.indices + std::size_t{s.faces[a]} * 3;
    std::uint8_t off = 0;
    for (std::uint32_t i = 0; i < 3; ++i) off |= static_cast<std::uint8_t>((c[i] != v ? 1u : 0u) << i);
    if ((s.keepOwn[a] | off) != kAll) {
      nextStamp(s);
      sum = searchFrom(a, mesh, s);
    }
    writeFanCorners(v, a, mesh, s, sum, out);
  }
}

namespace {

// Mostly each face meets at most one other across each of its two edges (a different one on
// each): the faces then form chains and rings, and the search from a face runs out along two
// arms, first the one across its first edge. False, with `arm` partly filled, otherwise.
constexpr std::uint32_t kNoFace = kSmallFan;

[[nodiscard]] bool smallFanArms(const SmallFan& fan, std::uint32_t (&arm)[kSmallFan][2]) {
  for (std::uint32_t a = 0; a < fan.size; ++a) {
    const std::uint32_t p = fan.prevLinks[a], q = fan.nextLinks[a];
    if (!((p & (p - 1)) == 0 && (q & (q - 1)) == 0 && (p != q || p == 0))) return false;
    const std::uint32_t prevFace = p != 0 ? static_cast<std::uint32_t>(std::countr_zero(p)) : kNoFace;
    const std::uint32_t nextFace = q != 0 ? static_cast<std::uint32_t>(std::countr_zero(q)) : kNoFace;
    arm[a][0] = prevFace != kNoFace ? prevFace : nextFace;
    arm[a][1] = prevFace != kNoFace ? nextFace : kNoFace;
  }
  return true;
}

// A small fan's chains and rings laid out in walking order, chains from an end.
struct ChainLayout {
  std::uint32_t order[kSmallFan];
  std::uint32_t at[kSmallFan];        // per face, its place in order
  std::uint32_t runFirst[kSmallFan];  // per face, where its chain or ring starts in order
  std::uint32_t runLength[kSmallFan]; // and how many faces it has
  std::uint32_t rings = 0;            // the first face of each ring

  ChainLayout(const SmallFan& fan, const std::uint32_t (&arm)[kSmallFan][2]) {
    std::uint32_t placed = 0, count = 0;
    const auto layOut = [&](std::uint32_t from) {
      const std::uint32_t begin = count;
      std::uint32_t before = kNoFace;
      for (std::uint32_t x = from; x != kNoFace && (placed & (std::uint32_t{1} << x)) == 0;) {
        placed |= std::uint32_t{1} << x;
        at[x] = count;
        order[count++] = x;
        const std::uint32_t after = arm[x][0] != before ? arm[x][0] : arm[x][1];
        before = x;
        x = after;
      }
      for (std::uint32_t k = begin; k < count; ++k) {
        runFirst[order[k]] = begin;
        runLength[order[k]] = count - begin;
      }
    };
    for (std::uint32_t a = 0; a < fan.size; ++a) {
      if (arm[a][1] == kNoFace) layOut(a); // an end of a chain, or a face alone
    }
    for (std::uint32_t a = 0; a < fan.size; ++a) {
      if ((placed & (std::uint32_t{1} << a)) == 0) {
        rings |= std::uint32_t{1} << a;
        layOut(a);
      }
    }
  }
};

// The corner normals of a fan of chains and rings: the arms of a search run along the layout in
// both directions from the face, the first towards arm[a][0], taking turns, until they run off a
// chain's ends or meet across a ring.
void writeChainNormals(const SmallFan& fan, const std::uint32_t (&arm)[kSmallFan][2], Vec3* out) {
  const ChainLayout layout(fan, arm);
  const Vec3* normal = fan.normal;
  for (std::uint32_t a = 0; a < fan.size; ++a) {
    const Vec3& own = normal[a];
    Vec3& written = out[std::size_t{fan.face[a]} * 3 + fan.corner[a]];
    if ((fan.sharpCorners >> a) & 1) {
      written = own;
      continue;
    }
    Vec3 sum;
    sum = sum + own;
    if (arm[a][0] != kNoFace) {
      const std::uint32_t* run = layout.order + layout.runFirst[a];
      const auto span = static_cast<int>(layout.runLength[a]);
      const auto p = static_cast<int>(layout.at[a] - layout.runFirst[a]);
      if ((layout.rings >> run[0]) & 1) {
        const int step = run[p + 1 == span ? 0 : p + 1] == arm[a][0] ? 1 : span - 1;
        int x = p, y = p;
        for (int t = 1; 2 * t < span; ++t) {
          x = x + step >= span ? x + step - span : x + step;
          y = y - step < 0 ? y - step + span : y - step;
          sum = sum + normal[run[x]];
          sum = sum + normal[run[y]];
        }
        if (span % 2 == 0) {
          x = x + step >= span ? x + step - span : x + step;
          sum = sum + normal[run[x]];
        }
      } else {
        const int step = p + 1 < span && run[p + 1] == arm[a][0] ? 1 : -1;
        for (int x = p + step, y = p - step; (x >= 0 && x < span) || (y >= 0 && y < span); x += step, y -= step) {
          if (x >= 0 && x < span) sum = sum + normal[run[x]];
          if (y >= 0 && y < span) sum = sum + normal[run[y]];
        }
      }
    }
    written = cornerNormalOf(sum, own);
  }
}

// The corner normals of any other small fan: breadth first from each face across unsharp edges,
// summing in the order the faces are reached, the order of the corner-by-corner search, which
// decides the low bits.
void writeSearchedNormals(const SmallFan& fan, Vec3* out) {
  std::uint32_t queue[kSmallFan];
  for (std::uint32_t a = 0; a < fan.size; ++a) {
    const std::uint32_t bit = std::uint32_t{1} << a;
    const Vec3& own = fan.normal[a];
    Vec3& written = out[std::size_t{fan.face[a]} * 3 + fan.corner[a]];
    if ((fan.sharpCorners & bit) != 0) {
      written = own;
      continue;
    }
    std::uint32_t seen = bit, tail = 0;
    Vec3 sum;
    queue[tail++] = a;
    for (std::uint32_t head = 0; head < tail; ++head) {
      const std::uint32_t b = queue[head];
      sum = sum + fan.normal[b];
      for (std::uint32_t m = fan.prevLinks[b] & ~seen; m != 0; m &= m - 1) queue[tail++] = std::countr_zero(m);
      seen |= fan.prevLinks[b];
      for (std::uint32_t m = fan.nextLinks[b] & ~seen; m != 0; m &= m - 1) queue[tail++] = std::countr_zero(m);
      seen |= fan.nextLinks[b];
    }
    written = cornerNormalOf(sum, own);
  }
}

} // namespace

// Each pair of faces meeting across an edge at v is looked at once, from the lower face: one dot
// product gives the pair's sharpness, for both faces, and its joins, one per edge the pair shares
// from v to a vertex above v. Then the links the corner searches follow.
void markSmallFanEdges(std::uint32_t v, const SharpTest& sharpTest, float joinLimit, SmallFan& fan, FaceJoins& join) {
  const std::uint32_t size = fan.size;
  std::fill_n(fan.sharpWith, size, 0u);
  for (std::uint32_t a = 0; a < size; ++a) {
    const std::uint32_t bit = std::uint32_t{1} << a;
    const std::uint32_t above = ~((bit << 1) - 1);
    const std::uint32_t prevJoins = fan.corners.prev[a] > v ? fan.prevRun[a] : 0;
    const std::uint32_t nextJoins = fan.corners.next[a] > v ? fan.nextRun[a] : 0;
    for (std::uint32_t m = (fan.prevRun[a] | fan.nextRun[a]) & above; m != 0; m &= m - 1) {
      const auto b = static_cast<std::uint32_t>(std::countr_zero(m));
      const float d = dot(fan.normal[a], fan.normal[b]);
      if (sharpTest(d)) {
        fan.sharpWith[a] |= std::uint32_t{1} << b;
        fan.sharpWith[b] |= bit;
        fan.anySharp = true;
      }
      if (d > joinLimit) {
        if ((prevJoins >> b) & 1) join(fan.face[a], fan.face[b]);
        if ((nextJoins >> b) & 1) join(fan.face[a], fan.face[b]);
      }
    }
  }
  // A run is sharp when any two of its faces are.
  const auto runIsSharp = [&fan](std::uint32_t run) {
    for (std::uint32_t m = run; m != 0; m &= m - 1) {
      if ((fan.sharpWith[std::countr_zero(m)] & run) != 0) return true;
    }
    return false;
  };
  for (std::uint32_t a = 0; a < size; ++a) {
    const std::uint32_t bit = std::uint32_t{1} << a;
    const bool prevSharp = fan.anySharp && runIsSharp(fan.prevRun[a]);
    const bool nextSharp = fan.anySharp && runIsSharp(fan.nextRun[a]);
    fan.prevLinks[a] = prevSharp ? 0 : fan.prevRun[a] & ~bit;
    fan.nextLinks[a] = nextSharp ? 0 : fan.nextRun[a] & ~bit;
    if (prevSharp || nextSharp) fan.sharpCorners |= bit;
  }
}

void writeSmallFanNormals(const SmallFan& fan, Vec3* out) {
  std::uint32_t arm[kSmallFan][2];
  if (smallFanArms(fan, arm)) {
    writeChainNormals(fan, arm, out);
  } else {
    writeSearchedNormals(fan, out);
  }
}

void splitFansPlain(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                    float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join) {
  splitFansIn<PlainLanes>(first, last, mesh, sharpTest, joinLimit, scratch, out, join);
}

Aabb placeCornersPlain(const CornerPlacement& job, Aabb box) {
  const Mat4d& m = *job.m;
  for (std::size_t k = job.firstFace * 3; k < job.lastFace * 3; ++k) {
    const std::uint32_t v = job.indices[k];
    MeshVertex vertex;
    const Vec3 p = job.placed ? job.placed[v - job.low]
                              : placedPoint(m, job.vertices ? job.vertices[v].position : job.positions[v]);
    vertex.position = p;
    const double nx = job.normals[k].x, ny = job.normals[k].y, nz = job.normals[k].z;
    vertex.normal = {static_cast<float>(m[0] * nx + m[4] * ny + m[8] * nz),
                     static_cast<float>(m[1] * nx + m[5] * ny + m[9] * nz),
                     static_cast<float>(m[2] * nx + m[6] * ny + m[10] * nz)};
    vertex.colour = job.oneColour ? job.colour : job.vertices[v].colour;
    vertex.productId = job.productId;
    vertex.faceGroup = job.groups[k / 3];
    job.out[k] = vertex;
    // As Aabb::expand: a coordinate replaces the bound only when strictly beyond it.
    if (p.x < box.minX) box.minX = p.x;
    if (p.y < box.minY) box.minY = p.y;
    if (p.z < box.minZ) box.minZ = p.z;
    if (box.maxX < p.x) box.maxX = p.x;
    if (box.maxY < p.y) box.maxY = p.y;
    if (box.maxZ < p.z) box.maxZ = p.z;
  }
  return box;
}

} // namespace mesh
