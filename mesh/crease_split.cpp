#include "mesh/crease_split.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define MESH_WIDE_PATHS 1
#include <immintrin.h>
#endif

namespace mesh {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

Vec3 unitFaceNormal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = cross(b - a, c - a);
  const float len = length(n);
  if (len < 1e-12f) return {0.0f, 0.0f, 1.0f};
  return n * (1.0f / len);
}

// Edge e of a face runs from corner e to corner e + 1 (mod 3).
std::uint64_t faceEdgeKey(const AdjacencyFace& face, int e) {
  return edgeKey(face.corners[e], face.corners[(e + 1) % 3]);
}

// The faces listed for one edge, in the order they were added.
struct FaceList {
  const std::uint32_t* first = nullptr;
  const std::uint32_t* last = nullptr;
  const std::uint32_t* begin() const { return first; }
  const std::uint32_t* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

bool sharpAmong(const std::vector<AdjacencyFace>& faces, FaceList list, float creaseDegrees) {
  if (list.size() < 2) return false;
  float largest = 0.0f;
  for (const std::uint32_t* i = list.first; i != list.last; ++i) {
    for (const std::uint32_t* j = i + 1; j != list.last; ++j) {
      const float d = std::clamp(dot(faces[*i].normal, faces[*j].normal), -1.0f, 1.0f);
      largest = std::max(largest, std::acos(d) * kRadiansToDegrees);
    }
  }
  return largest > creaseDegrees;
}

FaceList listOf(const std::vector<std::uint32_t>& faces) { return {faces.data(), faces.data() + faces.size()}; }

// The algorithms below run over either adjacency form through a view that offers
// faces(), facesOfEdge(face, e) and sharpEdge(face, e).

// Reads the documented record by hashing every lookup.
struct HashedView {
  const EdgeAdjacency& adjacency;
  float creaseDegrees;

  const std::vector<AdjacencyFace>& faces() const { return adjacency.faces; }
  FaceList facesOfEdge(std::uint32_t face, int e) const {
    const auto it = adjacency.edges.find(faceEdgeKey(adjacency.faces[face], e));
    return it == adjacency.edges.end() ? FaceList{} : listOf(it->second);
  }
  bool sharpEdge(std::uint32_t face, int e) const {
    return sharpAmong(adjacency.faces, facesOfEdge(face, e), creaseDegrees);
  }
};

template <typename View>
std::vector<std::int32_t> smoothingGroups(const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  std::vector<std::int32_t> groups(faces.size(), -1);
  const float limit = std::cos(creaseDegrees * kDegreesToRadians);
  std::vector<std::uint32_t> queue;
  std::int32_t n = 0;
  for (std::uint32_t start = 0; start < groups.size(); ++start) {
    if (groups[start] != -1) continue;
    groups[start] = n;
    queue.clear();
    queue.push_back(start);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t g = queue[head];
      for (int e = 0; e < 3; ++e) {
        for (std::uint32_t h : view.facesOfEdge(g, e)) {
          if (h == g || groups[h] != -1) continue;
          if (dot(faces[h].normal, faces[g].normal) > limit) {
            groups[h] = n;
            queue.push_back(h);
          }
        }
      }
    }
    ++n;
  }
  return groups;
}

// Scratch of the corner searches, reused across the corners of one mesh.
struct CornerSearch {
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> queue;

  explicit CornerSearch(std::size_t faces) : stamp(faces, 0) {}
  bool visit(std::uint32_t face) {
    if (stamp[face] == current) return false;
    stamp[face] = current;
    return true;
  }
};

template <typename View>
Vec3 cornerNormal(const View& view, std::uint32_t face, std::uint32_t vertex, CornerSearch& search) {
  const auto& faces = view.faces();
  ++search.current;
  search.queue.clear();
  search.visit(face);
  search.queue.push_back(face);
  Vec3 sum;
  for (std::size_t head = 0; head < search.queue.size(); ++head) {
    const std::uint32_t g = search.queue[head];
    sum = sum + faces[g].normal;
    for (int i = 0; i < 3; ++i) {
      if (faces[g].corners[i] != vertex) continue;
      // The two edges at corner i: from the previous corner (edge i + 2) and to the next (edge i).
      for (int e : {(i + 2) % 3, i}) {
        if (view.sharpEdge(g, e)) continue;
        for (std::uint32_t h : view.facesOfEdge(g, e)) {
          if (h != g && search.visit(h)) search.queue.push_back(h);
        }
      }
    }
  }
  if (length(sum) > 1e-8f) return normalize(sum);
  return faces[face].normal;
}

// The normal cornerNormal gives every corner of the faces that need one (no sharp edge at the
// corner), 3 per face; the others are left zero. Works vertex by vertex: the faces around a
// vertex, with the neighbours each reaches across its unsharp edges at that vertex in the order
// cornerNormal meets them, are gathered once into small local lists, and the search from every
// face around the vertex runs over those lists. Same faces, same order, hence the same sums bit
// for bit, without going back to the mesh-wide tables for each corner.
template <typename View>
std::vector<Vec3> smoothCornerNormals(const View& view, std::size_t vertexCount) {
  const auto& faces = view.faces();
  const std::size_t faceCount = faces.size();
  std::vector<Vec3> normals(faceCount * 3);

  // Corners by vertex, in face order: the faces around each vertex in ascending order.
  std::vector<std::uint32_t> start(vertexCount + 1, 0);
  for (const AdjacencyFace& face : faces) {
    for (std::uint32_t v : face.corners) ++start[v + 1];
  }
  for (std::size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> cornerFaces(start[vertexCount]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t f = 0; f < faceCount; ++f) {
      for (std::uint32_t v : faces[f].corners) cornerFaces[fill[v]++] = f;
    }
  }

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> localOf(faceCount, kNone);
  std::vector<std::uint32_t> local;      // the distinct faces around the vertex
  std::vector<Vec3> localNormal;         // their normals, next to each other
  std::vector<std::uint32_t> linkStart;  // per local face, into links, plus the end
  std::vector<std::uint32_t> links;      // local neighbours in search order
  std::vector<std::uint32_t> stamp;
  std::vector<std::uint32_t> queue;
  std::uint32_t current = 0;
  for (std::size_t v = 0; v < vertexCount; ++v) {
    local.clear();
    for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
      const std::uint32_t f = cornerFaces[k];
      if (localOf[f] == kNone) {
        localOf[f] = static_cast<std::uint32_t>(local.size());
        local.push_back(f);
      }
    }
    if (local.empty()) continue;
    localNormal.clear();
    for (std::uint32_t g : local) localNormal.push_back(faces[g].normal);
    linkStart.assign(1, 0);
    links.clear();
    for (std::uint32_t g : local) {
      for (int i = 0; i < 3; ++i) {
        if (faces[g].corners[i] != v) continue;
        for (int e : {(i + 2) % 3, i}) {
          if (view.sharpEdge(g, e)) continue;
          for (std::uint32_t h : view.facesOfEdge(g, e)) {
            if (h != g) links.push_back(localOf[h]);
          }
        }
      }
      linkStart.push_back(static_cast<std::uint32_t>(links.size()));
    }
    if (stamp.size() < local.size()) stamp.resize(local.size(), 0);
    for (std::uint32_t a = 0; a < local.size(); ++a) {
      const std::uint32_t f = local[a];
      bool needed = false;
      for (int i = 0; i < 3; ++i) {
        needed = needed || (faces[f].corners[i] == v && !view.sharpEdge(f, i) && !view.sharpEdge(f, (i + 2) % 3));
      }
      if (!needed) continue;
      if (++current == 0) {
        std::fill(stamp.begin(), stamp.end(), 0);
        current = 1;
      }
      queue.clear();
      stamp[a] = current;
      queue.push_back(a);
      Vec3 sum;
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t b = queue[head];
        sum = sum + localNormal[b];
        for (std::uint32_t l = linkStart[b]; l < linkStart[b + 1]; ++l) {
          const std::uint32_t c = links[l];
          if (stamp[c] != current) {
            stamp[c] = current;
            queue.push_back(c);
          }
        }
      }
      const Vec3 n = length(sum) > 1e-8f ? normalize(sum) : faces[f].normal;
      for (int i = 0; i < 3; ++i) {
        if (faces[f].corners[i] == v) normals[std::size_t{f} * 3 + static_cast<std::size_t>(i)] = n;
      }
    }
    for (std::uint32_t f : local) localOf[f] = kNone;
  }
  return normals;
}

template <typename View>
void splitWith(ProductMesh& mesh, const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  const std::vector<std::int32_t> groups = smoothingGroups(view, creaseDegrees);
  const std::vector<Vec3> smooth = smoothCornerNormals(view, mesh.vertices.size());
  VertexBuffer vertices;
  IndexBuffer indices;
  vertices.reserve(mesh.indices.size());
  indices.reserve(mesh.indices.size());
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = faces[f].corners[i];
      MeshVertex out = mesh.vertices[v];
      // Corner i touches edge i (to the next corner) and edge i + 2 (from the previous one).
      const bool sharp = view.sharpEdge(f, i) || view.sharpEdge(f, (i + 2) % 3);
      out.normal = sharp ? faces[f].normal : smooth[std::size_t{f} * 3 + static_cast<std::size_t>(i)];
      out.faceGroup = groups[f];
      vertices.push_back(out);
    }
    indices.push_back(base);
    indices.push_back(base + 1);
    indices.push_back(base + 2);
  }
  mesh.vertices = std::move(vertices);
  mesh.indices = std::move(indices);
}

// Precomputes the hashed record's per-face-edge answers once for a whole split.
struct ResolvedHashedView {
  const EdgeAdjacency& adjacency;
  std::vector<FaceList> lists; // 3 per face
  std::vector<char> sharp;

  ResolvedHashedView(const EdgeAdjacency& a, float creaseDegrees)
      : adjacency(a), lists(a.faces.size() * 3), sharp(a.faces.size() * 3, 0) {
    const HashedView hashed{a, creaseDegrees};
    for (std::uint32_t f = 0; f < a.faces.size(); ++f) {
      for (int e = 0; e < 3; ++e) {
        const std::size_t at = std::size_t{f} * 3 + static_cast<std::size_t>(e);
        lists[at] = hashed.facesOfEdge(f, e);
        sharp[at] = sharpAmong(a.faces, lists[at], creaseDegrees) ? 1 : 0;
      }
    }
  }
  const std::vector<AdjacencyFace>& faces() const { return adjacency.faces; }
  FaceList facesOfEdge(std::uint32_t face, int e) const { return lists[std::size_t{face} * 3 + static_cast<std::size_t>(e)]; }
  bool sharpEdge(std::uint32_t face, int e) const { return sharp[std::size_t{face} * 3 + static_cast<std::size_t>(e)] != 0; }
};

// Whether an edge whose faces meet with normals' dot product `d` is sharp: the same answer, bit
// for bit, as acos(clamp(d, -1, 1)) in degrees above the crease. Away from the crease the dot
// product alone decides (acos falls by at least 1e-3 radians over 1e-3 of dot product, far
// beyond its rounding); only near it is acos called.
class SharpTest {
public:
  explicit SharpTest(float creaseDegrees)
      : crease_(creaseDegrees), below_(std::cos(creaseDegrees * kDegreesToRadians) - 1e-3f),
        above_(std::cos(creaseDegrees * kDegreesToRadians) + 1e-3f) {}
  // Below this dot product an edge is sharp, above `above` it is not; between, operator() decides.
  float below() const { return below_; }
  float above() const { return above_; }
  bool operator()(float d) const {
    if (d < below_) return true;
    if (d > above_) return false;
    return std::acos(std::clamp(d, -1.0f, 1.0f)) * kRadiansToDegrees > crease_;
  }

private:
  float crease_, below_, above_;
};

#if defined(__SSE2__)
// A box grown point by point in four float lanes (the last unused), min and max as the strict
// comparisons of Aabb::expand: a lane takes the point's coordinate only when strictly beyond it.
class BoxLanes {
public:
  explicit BoxLanes(const Aabb& box)
      : low_(_mm_set_ps(0.0f, box.minZ, box.minY, box.minX)), high_(_mm_set_ps(0.0f, box.maxZ, box.maxY, box.maxX)) {}
  // Grows the box by the first three lanes of `point`.
  void grow(__m128 point) {
    low_ = _mm_min_ps(point, low_);
    high_ = _mm_max_ps(point, high_);
  }
  Aabb box() const {
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, low_);
    _mm_store_ps(highs, high_);
    Aabb box;
    box.minX = lows[0], box.minY = lows[1], box.minZ = lows[2];
    box.maxX = highs[0], box.maxY = highs[1], box.maxZ = highs[2];
    return box;
  }

private:
  __m128 low_, high_;
};
#endif

// The split vertex by vertex. Every edge at a vertex has all its faces among the faces around
// that vertex (its fan), so the fan alone gives each of its edges' face lists in the record's
// order (faces ascending, a face once per side it has on the edge), their sharpness, the links
// the corner searches follow and the smooth corner normals, without a mesh-wide edge table.
// Each fan is small on building meshes, so everything it needs stays in cache.

constexpr std::uint32_t kNoRun = std::numeric_limits<std::uint32_t>::max();

struct FanEdge {
  std::uint32_t other; // the far end of the edge; the vertex itself where two corners repeat it
  std::uint32_t local; // the fan face having the edge
  std::uint32_t side;  // its side e, from corner e to corner e + 1
};

// What the fan passes read; the mesh is cleaned (every index valid).
struct FanMesh {
  const std::uint32_t* indices = nullptr;   // 3 per face
  const Vec3* faceNormals = nullptr;        // unitFaceNormal of each face, with kFaceNormalPadding more
  const std::uint32_t* fanStart = nullptr;  // per vertex into fanCorners, plus the end
  const std::uint32_t* fanCorners = nullptr; // corners (3 * face + i) by vertex, ascending
  // Beside each of fanCorners, its face's previous and next corner's vertex, with kFanPadding
  // readable entries past the end.
  const std::uint32_t* fanPrev = nullptr;
  const std::uint32_t* fanNext = nullptr;
};

// Entries readable past the end of fanPrev and fanNext: a fan's corners are read in whole blocks
// of four.
constexpr std::size_t kFanPadding = 4;
// Normals readable past the last face's: a face's normal is read as four floats.
constexpr std::size_t kFaceNormalPadding = 1;

// Scratch of one thread's fan passes, reused from vertex to vertex.
struct FanScratch {
  std::vector<std::uint32_t> faces;    // the fan's distinct faces, ascending
  std::vector<FanEdge> edges;          // by far end, then face, then side: one run per edge
  std::vector<std::uint32_t> runOf;    // per fan face and side, its run, or kNoRun off the vertex
  std::vector<std::uint32_t> runStart; // per run, into edges, plus the end
  std::vector<char> runSharp;
  std::vector<std::uint32_t> linkStart; // per fan face, into links, plus the end
  std::vector<std::uint32_t> links;     // fan faces reached across unsharp edges, in search order
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> queue;
};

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

// Writes the split vertices of every corner at `v` (all but faceGroup) into `out`, and hands
// `join` each pair of distinct faces that share an edge from `v` to a vertex not below it with a
// normals' dot product above `joinLimit`: every such pair of the mesh is handed exactly once.
template <typename Join>
void splitFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit, FanScratch& s,
              Vec3* out, Join& join) {
  const std::uint32_t first = mesh.fanStart[v], last = mesh.fanStart[v + 1];
  if (first == last) return;
  s.faces.clear();
  for (std::uint32_t k = first; k < last; ++k) {
    const std::uint32_t f = mesh.fanCorners[k] / 3;
    if (s.faces.empty() || s.faces.back() != f) s.faces.push_back(f);
  }
  const auto fanSize = static_cast<std::uint32_t>(s.faces.size());

  s.edges.clear();
  for (std::uint32_t a = 0; a < fanSize; ++a) {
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

  const Vec3* normals = mesh.faceNormals;
  s.runOf.assign(std::size_t{fanSize} * 3, kNoRun);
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

  // Corner i of a face touches its side i (to the next corner) and side i + 2 (from the
  // previous one); the search crosses either when it is not sharp.
  const auto sharpSide = [&s](std::uint32_t a, std::uint32_t e) {
    return s.runSharp[s.runOf[std::size_t{a} * 3 + e]] != 0;
  };
  s.linkStart.assign(1, 0);
  s.links.clear();
  for (std::uint32_t a = 0; a < fanSize; ++a) {
    const std::uint32_t* c = mesh.indices + std::size_t{s.faces[a]} * 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (c[i] != v) continue;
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

  if (s.stamp.size() < fanSize) s.stamp.resize(fanSize, 0);
  for (std::uint32_t a = 0; a < fanSize; ++a) {
    const std::uint32_t f = s.faces[a];
    const std::uint32_t* c = mesh.indices + std::size_t{f} * 3;
    bool sharpAt[3] = {true, true, true};
    bool needed = false;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (c[i] != v) continue;
      sharpAt[i] = sharpSide(a, i) || sharpSide(a, (i + 2) % 3);
      needed = needed || !sharpAt[i];
    }
    Vec3 smooth = normals[f];
    if (needed) {
      // Breadth first from this face, summing in the order the faces are reached: the order of
      // the corner-by-corner search, which decides the low bits of the sum.
      if (++s.current == 0) {
        std::fill(s.stamp.begin(), s.stamp.end(), 0);
        s.current = 1;
      }
      s.queue.clear();
      s.stamp[a] = s.current;
      s.queue.push_back(a);
      Vec3 sum;
      for (std::size_t head = 0; head < s.queue.size(); ++head) {
        const std::uint32_t b = s.queue[head];
        sum = sum + normals[s.faces[b]];
        for (std::uint32_t l = s.linkStart[b]; l < s.linkStart[b + 1]; ++l) {
          const std::uint32_t next = s.links[l];
          if (s.stamp[next] != s.current) {
            s.stamp[next] = s.current;
            s.queue.push_back(next);
          }
        }
      }
      if (length(sum) > 1e-8f) smooth = normalize(sum);
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (c[i] != v) continue;
      out[std::size_t{f} * 3 + i] = sharpAt[i] ? normals[f] : smooth;
    }
  }
}

// The fans of nearly every vertex: at most kSmallFan faces, each with the vertex at one corner
// and two other distinct corners. Everything then fits in bit masks over the fan's faces: the
// faces on the edge to a neighbour vertex are the faces having that neighbour as a corner.
constexpr std::uint32_t kSmallFan = 32;
// Ring fans of any size up to this many faces take the ring path: the fans round a circle's
// centre, in a cap of many segments, are rings of forty faces and more.
constexpr std::uint32_t kRingFan = 64;

// The two other corners of each face of a small fan, padded to whole blocks of four with a
// value no corner has.
struct SmallFanCorners {
  alignas(16) std::uint32_t prev[kSmallFan];
  alignas(16) std::uint32_t next[kSmallFan];
  std::uint32_t blocks = 0;

  // Bit b set where face b has `w` as its previous or next corner.
  std::uint32_t facesAt(std::uint32_t w) const {
    std::uint32_t bits = 0;
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi32(static_cast<int>(w));
    for (std::uint32_t k = 0; k < blocks; ++k) {
      const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(prev) + k);
      const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(next) + k);
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(p, key), _mm_cmpeq_epi32(q, key));
      bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << (4 * k);
    }
#else
    for (std::uint32_t b = 0; b < blocks * 4; ++b) {
      bits |= static_cast<std::uint32_t>(prev[b] == w || next[b] == w) << b;
    }
#endif
    return bits;
  }
};

#if defined(__SSE2__)
// The corner normals of a ring fan without a sharp edge, as the corner-by-corner loop of
// splitRingFan writes them, for four corners at once: lane i sums the normals in corner i's own
// order (itself, then the faces t before and t after it, t = 1, 2, ..., and with an even count the
// face opposite), so the sums and their normalising are the same operations, in the same order,
// as one corner at a time. `nx`, `ny` and `nz` hold the ring's normals twice over, in walking
// order, with four readable lanes past the end.
template <std::uint32_t Size>
void writeSmoothRingNormals(std::uint32_t size, const float* nx, const float* ny, const float* nz,
                            const std::uint32_t* cornerOf, const std::uint32_t* ring, Vec3* out) {
  if constexpr (Size != 0) size = Size;
  const __m128 tiny = _mm_set1_ps(1e-8f), one = _mm_set1_ps(1.0f);
  for (std::uint32_t i0 = 0; i0 < size; i0 += 4) {
    const __m128 ownX = _mm_loadu_ps(nx + i0), ownY = _mm_loadu_ps(ny + i0), ownZ = _mm_loadu_ps(nz + i0);
    __m128 x = _mm_add_ps(_mm_setzero_ps(), ownX);
    __m128 y = _mm_add_ps(_mm_setzero_ps(), ownY);
    __m128 z = _mm_add_ps(_mm_setzero_ps(), ownZ);
#pragma GCC unroll 8
    for (std::uint32_t t = 1; 2 * t < size; ++t) {
      x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + size - t));
      y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + size - t));
      z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + size - t));
      x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + t));
      y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + t));
      z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + t));
    }
    if (size % 2 == 0) {
      x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + size / 2));
      y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + size / 2));
      z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + size / 2));
    }
    // length(sum) > 1e-8f ? sum * (1 / length(sum)) : own
    const __m128 len =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    const __m128 keep = _mm_cmpgt_ps(len, tiny);
    const __m128 inv = _mm_div_ps(one, len);
    const auto pick = [&keep](__m128 scaled, __m128 own) {
      return _mm_or_ps(_mm_and_ps(keep, scaled), _mm_andnot_ps(keep, own));
    };
    alignas(16) float rx[4], ry[4], rz[4];
    _mm_store_ps(rx, pick(_mm_mul_ps(x, inv), ownX));
    _mm_store_ps(ry, pick(_mm_mul_ps(y, inv), ownY));
    _mm_store_ps(rz, pick(_mm_mul_ps(z, inv), ownZ));
    const std::uint32_t lanes = std::min<std::uint32_t>(4, size - i0);
    for (std::uint32_t l = 0; l < lanes; ++l) {
      out[cornerOf[ring[i0 + l]]] = {rx[l], ry[l], rz[l]};
    }
  }
}
#endif

// The usual small fan: a closed fan wound one way, every edge at v shared by exactly two faces,
// one with the edge's far end as its next corner and one with it as its previous corner, and
// stepping from each face to the face across its edge to the next corner goes round all the
// faces once. Each edge's face list in the record is then that pair, and the corner search from
// a face runs round the ring both ways, taking turns, first towards the face before it (across
// its edge from the previous corner), until the two arms meet or stop at sharp edges. Does what
// splitFan does for such a fan and returns true; false, with nothing written or joined, for any
// other fan. `Size` is the fan's size when known at compile time (the loops then unroll, without
// the mispredicted exits of loops whose length changes from vertex to vertex), else 0: then the
// fan may have up to kRingFan faces.
template <std::uint32_t Size, typename Join>
[[nodiscard]] bool splitRingFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                                Vec3* out, Join& join) {
  // A fan of unknown size has up to kRingFan faces, one bit each.
  using Mask = std::conditional_t<Size == 0, std::uint64_t, std::uint32_t>;
  constexpr std::uint32_t kMost = Size == 0 ? kRingFan : kSmallFan;
  const std::uint32_t first = mesh.fanStart[v];
  const std::uint32_t size = Size != 0 ? Size : mesh.fanStart[v + 1] - first;
  if (size < 2 || size > kMost) return false;
  const std::uint32_t* cornerOf = mesh.fanCorners + first;
  const std::uint32_t* prev = mesh.fanPrev + first;
  const std::uint32_t* next = mesh.fanNext + first;
  const Mask all = size == sizeof(Mask) * 8 ? ~Mask{0} : (Mask{1} << size) - 1;
  // Each face with the vertex at one corner only (else one of its other corners is the vertex
  // too) and two other distinct corners.
  std::uint32_t face[kMost];
  Mask odd = 0;
#if defined(__SSE2__)
  const std::uint32_t blocks = (size + 3) / 4;
  {
    const __m128i self = _mm_set1_epi32(static_cast<int>(v));
    for (std::uint32_t k = 0; k < blocks; ++k) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev) + k);
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next) + k);
      const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(p, q), _mm_cmpeq_epi32(p, self)),
                                       _mm_cmpeq_epi32(q, self));
      odd |= static_cast<Mask>(_mm_movemask_ps(_mm_castsi128_ps(bad))) << (4 * k);
    }
  }
#else
  for (std::uint32_t a = 0; a < size; ++a) {
    odd |= static_cast<Mask>(prev[a] == next[a] || prev[a] == v || next[a] == v) << a;
  }
#endif
  if ((odd & all) != 0) return false;
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < size; ++a) face[a] = cornerOf[a] / 3;

  std::uint32_t after[kMost];
  Mask reached = 0;
  bool single = true;
#if defined(__SSE2__)
  // The usual sizes keep the previous corners in registers.
  [[maybe_unused]] __m128i prevLow = _mm_setzero_si128(), prevHigh = _mm_setzero_si128();
  if constexpr (Size != 0 && Size <= 8) {
    prevLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
    if constexpr (Size > 4) prevHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev) + 1);
  }
#endif
  // Bit b set where face b has `w` as its previous corner.
  const auto facesWithPrev = [&](std::uint32_t w) {
    Mask bits = 0;
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi32(static_cast<int>(w));
    if constexpr (Size != 0 && Size <= 8) {
      bits = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(prevLow, key))));
      if constexpr (Size > 4) {
        bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(prevHigh, key)))) << 4;
      }
    } else {
      for (std::uint32_t k = 0; k < blocks; ++k) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev) + k);
        bits |= static_cast<Mask>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p, key)))) << (4 * k);
      }
    }
#else
    for (std::uint32_t b = 0; b < size; ++b) bits |= static_cast<Mask>(prev[b] == w) << b;
#endif
    return bits & all;
  };
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < size; ++a) {
    const Mask m = facesWithPrev(next[a]);
    single = single & (m != 0) & ((m & (m - 1)) == 0);
    after[a] = static_cast<std::uint32_t>(std::countr_zero(m | (Mask{1} << (kMost - 1))));
    reached |= m;
  }
  // Every face reached from exactly one: stepping is a permutation; one cycle of all the faces?
  if (!single || reached != all) return false;
  // The fan's faces in walking order from face 0, their normals twice over, so that positions
  // up to one round on either side of a face need no wrapping.
  std::uint32_t ring[kMost];
  // Four spare lanes at the end: the smooth ring's corners are summed four at a time.
  alignas(16) float nx[2 * kMost + 4], ny[2 * kMost + 4], nz[2 * kMost + 4];
  const auto normalAt = [&](std::uint32_t i) { return Vec3{nx[i], ny[i], nz[i]}; };
  // Edge i lies between ring[i] and ring[i + 1], across the next corner of ring[i]. The joins
  // are gathered as bits first: whether an edge joins is a coin toss for the branch predictor.
  Mask sharpEdges = 0, joinEdges = 0;
  const auto edge = [&](std::uint32_t i, std::uint32_t j) {
    const float d = dot(normalAt(i), normalAt(j));
    sharpEdges |= static_cast<Mask>(sharpTest(d)) << i;
    joinEdges |= static_cast<Mask>((d > joinLimit) & (next[ring[i]] > v)) << i;
  };
  // The spare lanes read as zeros, never as stray values that could be slow to add; written
  // first, so that the stores are done before the lanes are read.
  for (std::uint32_t k = 2 * size; k < 2 * size + 4; ++k) nx[k] = ny[k] = nz[k] = 0.0f;
  bool closed = true;
#pragma GCC unroll 8
  for (std::uint32_t i = 0, a = 0; i < size; ++i) {
    closed = closed & (i == 0 || a != 0);
    ring[i] = a;
    const Vec3& n = mesh.faceNormals[face[a]];
    nx[i] = nx[i + size] = n.x;
    ny[i] = ny[i + size] = n.y;
    nz[i] = nz[i + size] = n.z;
    if (i > 0) edge(i - 1, i);
    a = after[a];
  }
  if (!closed) return false;
  edge(size - 1, 0);
  for (Mask m = joinEdges; m != 0; m &= m - 1) {
    const auto i = static_cast<std::uint32_t>(std::countr_zero(m));
    join(face[ring[i]], face[ring[i + 1 == size ? 0 : i + 1]]);
  }

#if defined(__SSE2__)
  if (sharpEdges == 0) {
    writeSmoothRingNormals<Size>(size, nx, ny, nz, cornerOf, ring, out);
    return true;
  }
#endif
  // A corner touches edge i - 1 (from its previous corner) and edge i. On a sharp edge it keeps
  // its face's normal: all corners take theirs first, then those between two unsharp edges,
  // bit by bit, their sums (branching corner by corner would mostly guess wrong).
  Mask inner = all;
  if (sharpEdges != 0) {
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < size; ++i) out[cornerOf[ring[i]]] = normalAt(i);
    const Mask sharpBefore = ((sharpEdges << 1) | (sharpEdges >> (size - 1))) & all;
    inner = ~(sharpEdges | sharpBefore) & all;
  }
  const std::uint64_t sharp64 = sharpEdges, all64 = all;
  for (Mask bits = inner; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::uint32_t>(std::countr_zero(bits));
    const Vec3 own = normalAt(i);
    Vec3 sum;
    sum = sum + own;
    if (sharpEdges == 0) {
      // Arms meeting across the ring: the face opposite, with an even count, is reached first
      // by the arm going backwards.
      for (std::uint32_t t = 1; 2 * t < size; ++t) {
        sum = sum + normalAt(i + size - t);
        sum = sum + normalAt(i + t);
      }
      if (size % 2 == 0) sum = sum + normalAt(i + size / 2);
    } else {
      // Arms running out at the nearest sharp edge on either side: the sharp edges as seen from
      // the corner, edge i at bit 0 and edge i - 1 at bit size - 1.
      const std::uint64_t seen = i == 0 ? sharp64 : ((sharp64 >> i) | (sharp64 << (size - i))) & all64;
      const auto backward = static_cast<std::uint32_t>(std::countl_zero(seen)) - (64 - size);
      const auto forward = static_cast<std::uint32_t>(std::countr_zero(seen));
      for (std::uint32_t t = 1; t <= backward || t <= forward; ++t) {
        if (t <= backward) sum = sum + normalAt(i + size - t);
        if (t <= forward) sum = sum + normalAt(i + t);
      }
    }
    out[cornerOf[ring[i]]] = length(sum) > 1e-8f ? normalize(sum) : own;
  }
  return true;
}

#if defined(MESH_WIDE_PATHS)
// The ring path of splitRingFan for the usual fixed sizes in the eight lanes of AVX2 registers,
// one lane per face of the fan in its own order: the matching, the edges and the corner sums of
// the whole fan at once. Instead of walking the ring, the lanes step round it by the powers of
// the matching (lane a of power k holds the face k steps after face a), so each corner's sum
// takes the faces splitRingFan adds, in its order: every sum, product, root and quotient is the
// same operation on the same operands, and the normals are the same bit for bit. The faces'
// normals are fetched while the matching is found. Built for AVX2 alone (no fused multiply-add),
// taken only where the processor has it.

// The sign bits of the eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t bitsOf(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
}

// Lane a of x at the face k steps round the ring from face a.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 stepped(__m256 x, __m256i power) {
  return _mm256_permutevar8x32_ps(x, power);
}

// `sum` plus x stepped by `power` in the lanes of `arm`, `sum` unchanged in the others.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 addAlongArm(__m256 sum, __m256 x, __m256i power,
                                                                      __m256 arm) {
  return _mm256_blendv_ps(sum, _mm256_add_ps(sum, stepped(x, power)), arm);
}

// The sums (x, y, z) made the normals the corner loops give: sum / |sum|, or `own` where |sum|
// is at most 1e-8 or `keep` is clear.
[[gnu::target("avx2"), gnu::always_inline]] inline void normaliseSums(__m256& x, __m256& y, __m256& z, __m256 ownX,
                                                                      __m256 ownY, __m256 ownZ, __m256 keep) {
  const __m256 len =
      _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z)));
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(len, _mm256_set1_ps(1e-8f), _CMP_GT_OQ));
  const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), len);
  x = _mm256_blendv_ps(ownX, _mm256_mul_ps(x, inv), keep);
  y = _mm256_blendv_ps(ownY, _mm256_mul_ps(y, inv), keep);
  z = _mm256_blendv_ps(ownZ, _mm256_mul_ps(z, inv), keep);
}

// out[cornerOf[a]] = lane a of (x, y, z), for the lanes below Size.
template <std::uint32_t Size>
[[gnu::target("avx2"), gnu::always_inline]] inline void storeCorners(__m256 x, __m256 y, __m256 z,
                                                                     const std::uint32_t* cornerOf, Vec3* out) {
  const __m256 xy0 = _mm256_unpacklo_ps(x, y), xy1 = _mm256_unpackhi_ps(x, y);
  const __m256 z0 = _mm256_unpacklo_ps(z, z), z1 = _mm256_unpackhi_ps(z, z);
  const __m256 v[4] = {_mm256_shuffle_ps(xy0, z0, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(xy0, z0, _MM_SHUFFLE(3, 2, 3, 2)),
                       _mm256_shuffle_ps(xy1, z1, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(xy1, z1, _MM_SHUFFLE(3, 2, 3, 2))};
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < Size; ++a) {
    const __m128 xyz = a < 4 ? _mm256_castps256_ps128(v[a]) : _mm256_extractf128_ps(v[a - 4], 1);
    float* at = &out[cornerOf[a]].x;
    _mm_storel_pi(reinterpret_cast<__m64*>(at), xyz);
    _mm_store_ss(at + 2, _mm_movehl_ps(xyz, xyz));
  }
}

template <std::uint32_t Size, typename Join>
[[gnu::target("avx2"), gnu::always_inline, nodiscard]] inline bool
splitRingFanWide(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit, Vec3* out,
                 Join& join) {
  static_assert(Size >= 4 && Size <= 8, "the fixed sizes, read in one block of eight with the padding");
  constexpr std::uint32_t all = (std::uint32_t{1} << Size) - 1;
  const std::uint32_t first = mesh.fanStart[v];
  const std::uint32_t* cornerOf = mesh.fanCorners + first;
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(Size)), iota);
  const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mesh.fanPrev + first));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mesh.fanNext + first));
  const __m256i corners = _mm256_maskload_epi32(reinterpret_cast<const int*>(cornerOf), lanes);
  const __m256i self = _mm256_set1_epi32(static_cast<int>(v));
  // The faces (corner / 3) and their normals.
  const __m256i magic = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
  const __m256i evenFaces = _mm256_srli_epi64(_mm256_mul_epu32(corners, magic), 33);
  const __m256i oddFaces =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(corners, 32), magic), 33), 32);
  const __m256i faces = _mm256_blend_epi32(evenFaces, oddFaces, 0xAA);
  const __m256i at = _mm256_add_epi32(faces, _mm256_add_epi32(faces, faces));
  const __m256 zero = _mm256_setzero_ps();
  const __m256 lanesF = _mm256_castsi256_ps(lanes);
  __m256 nx, ny, nz;
  {
    // Each face's normal read as four floats (the fourth dropped), then turned into lanes: on
    // some processors eight such loads are far quicker than a gather.
    const float* normals = &mesh.faceNormals[0].x;
    alignas(32) std::uint32_t offset[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset), at);
    __m128 n[8];
#pragma GCC unroll 8
    for (std::uint32_t a = 0; a < 8; ++a) n[a] = a < Size ? _mm_loadu_ps(normals + offset[a]) : _mm_setzero_ps();
    const __m256 n04 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[0]), n[4], 1);
    const __m256 n15 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[1]), n[5], 1);
    const __m256 n26 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[2]), n[6], 1);
    const __m256 n37 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[3]), n[7], 1);
    const __m256 xy01 = _mm256_unpacklo_ps(n04, n15), xy23 = _mm256_unpacklo_ps(n26, n37);
    const __m256 zw01 = _mm256_unpackhi_ps(n04, n15), zw23 = _mm256_unpackhi_ps(n26, n37);
    nx = _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(1, 0, 1, 0));
    ny = _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 2, 3, 2));
    nz = _mm256_shuffle_ps(zw01, zw23, _MM_SHUFFLE(1, 0, 1, 0));
  }
  // As splitRingFan: the vertex at one corner of each face, its two other corners distinct.
  const __m256i odd = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(prev, next), _mm256_cmpeq_epi32(prev, self)),
                                      _mm256_cmpeq_epi32(next, self));
  if ((bitsOf(odd) & all) != 0) return false;
  // power[1] = after: the face whose previous corner is a's next one, a itself when none is;
  // power[k], k steps round. Lanes from Size on stay where they are.
  __m256i power[Size];
  __m256i count = _mm256_setzero_si256();
  power[1] = iota;
  alignas(32) std::uint32_t prevOf[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(prevOf), prev);
#pragma GCC unroll 8
  for (std::uint32_t b = 0; b < Size; ++b) {
    const __m256i hit =
        _mm256_and_si256(_mm256_cmpeq_epi32(next, _mm256_set1_epi32(static_cast<int>(prevOf[b]))), lanes);
    power[1] = _mm256_blendv_epi8(power[1], _mm256_set1_epi32(static_cast<int>(b)), hit);
    count = _mm256_sub_epi32(count, hit);
  }
  power[0] = iota;
#pragma GCC unroll 8
  for (std::uint32_t k = 2; k < Size; ++k) power[k] = _mm256_permutevar8x32_epi32(power[k / 2], power[k - k / 2]);
  // One ring through all the faces: no face with two after it (an edge of three faces or more),
  // and no face back at itself in fewer than Size steps. The latter also rules out a face with
  // none after it (it stays where it is) and a face after two others: stepping is then no
  // permutation, and its cycles are shorter than the fan.
  __m256i shortCycle = _mm256_cmpgt_epi32(count, _mm256_set1_epi32(1));
#pragma GCC unroll 8
  for (std::uint32_t k = 1; k < Size; ++k) shortCycle = _mm256_or_si256(shortCycle, _mm256_cmpeq_epi32(power[k], iota));
  if ((bitsOf(shortCycle) & all) != 0) return false;
  // Edge a lies between face a and the face after it, towards a's next corner.
  const __m256 d = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(nx, stepped(nx, power[1])), _mm256_mul_ps(ny, stepped(ny, power[1]))),
      _mm256_mul_ps(nz, stepped(nz, power[1])));
  const auto below = static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(sharpTest.below()), _CMP_LT_OQ)));
  const auto above = static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(sharpTest.above()), _CMP_GT_OQ)));
  std::uint32_t sharpEdges = below & all;
  if (const std::uint32_t near = ~(below | above) & all; near != 0) {
    alignas(32) float dots[8];
    _mm256_store_ps(dots, d);
    for (std::uint32_t m = near; m != 0; m &= m - 1) {
      const auto a = static_cast<std::uint32_t>(std::countr_zero(m));
      sharpEdges |= static_cast<std::uint32_t>(sharpTest(dots[a])) << a;
    }
  }
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i farAbove = _mm256_cmpgt_epi32(_mm256_xor_si256(next, flip), _mm256_xor_si256(self, flip));
  const auto joinEdges = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_and_ps(
                             _mm256_cmp_ps(d, _mm256_set1_ps(joinLimit), _CMP_GT_OQ), _mm256_castsi256_ps(farAbove)))) &
                         all;
  alignas(32) std::uint32_t face[8], faceAfter[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(face), faces);
  _mm256_store_si256(reinterpret_cast<__m256i*>(faceAfter), _mm256_permutevar8x32_epi32(faces, power[1]));
  for (std::uint32_t m = joinEdges; m != 0; m &= m - 1) {
    const auto a = static_cast<std::uint32_t>(std::countr_zero(m));
    join(face[a], faceAfter[a]);
  }
  __m256 x = _mm256_add_ps(zero, nx), y = _mm256_add_ps(zero, ny), z = _mm256_add_ps(zero, nz);
  if (sharpEdges == 0) {
    // As writeSmoothRingNormals: each corner sums itself, then the faces t before and t after
    // it, and with an even count the face opposite.
#pragma GCC unroll 8
    for (std::uint32_t t = 1; 2 * t < Size; ++t) {
      x = _mm256_add_ps(x, stepped(nx, power[Size - t]));
      y = _mm256_add_ps(y, stepped(ny, power[Size - t]));
      z = _mm256_add_ps(z, stepped(nz, power[Size - t]));
      x = _mm256_add_ps(x, stepped(nx, power[t]));
      y = _mm256_add_ps(y, stepped(ny, power[t]));
      z = _mm256_add_ps(z, stepped(nz, power[t]));
    }
    if constexpr (Size % 2 == 0) {
      x = _mm256_add_ps(x, stepped(nx, power[Size / 2]));
      y = _mm256_add_ps(y, stepped(ny, power[Size / 2]));
      z = _mm256_add_ps(z, stepped(nz, power[Size / 2]));
    }
    normaliseSums(x, y, z, nx, ny, nz, lanesF);
  } else {
    // A sharp ring as in splitRingFan: a corner on a sharp edge keeps its face's normal, the
    // others sum along their two arms, each running out at the nearest sharp edge on its side,
    // taking turns, the backward one first. The forward arm of lane a holds while the edges of
    // a and of the t - 1 faces after it are unsharp, the backward one while those of the t faces
    // before it are.
    const __m256i laneBit = _mm256_sllv_epi32(_mm256_set1_epi32(1), iota);
    const __m256 unsharp = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(~sharpEdges & all)), laneBit), laneBit));
    __m256 forward = unsharp, backward = stepped(unsharp, power[Size - 1]);
    const __m256 inner = _mm256_and_ps(forward, backward);
    const auto innerBits = static_cast<std::uint32_t>(_mm256_movemask_ps(inner)) & all;
    if (innerBits == 0) {
      storeCorners<Size>(nx, ny, nz, cornerOf, out);
      return true;
    }
    for (std::uint32_t t = 1; t < Size; ++t) {
      x = addAlongArm(x, nx, power[Size - t], backward);
      y = addAlongArm(y, ny, power[Size - t], backward);
      z = addAlongArm(z, nz, power[Size - t], backward);
      x = addAlongArm(x, nx, power[t], forward);
      y = addAlongArm(y, ny, power[t], forward);
      z = addAlongArm(z, nz, power[t], forward);
      backward = _mm256_and_ps(backward, stepped(unsharp, power[Size - 1 - t]));
      forward = _mm256_and_ps(forward, stepped(unsharp, power[t]));
      if ((static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_or_ps(forward, backward))) & innerBits) == 0) break;
    }
    normaliseSums(x, y, z, nx, ny, nz, inner);
  }
  storeCorners<Size>(x, y, z, cornerOf, out);
  return true;
}
#endif

// A small fan that is not a ring, in bit masks over its faces: what splitSmallFan's stages pass on.
struct SmallFan {
  std::uint32_t size = 0;
  std::uint32_t face[kSmallFan], corner[kSmallFan];
  SmallFanCorners corners;
  // Per face, the faces on its edge from the previous corner and on its edge to the next one,
  // itself included; a face's bit stands for it in ascending order, the record's list order.
  std::uint32_t prevRun[kSmallFan], nextRun[kSmallFan];
  Vec3 normal[kSmallFan];               // the fan's normals side by side
  std::uint32_t sharpWith[kSmallFan];   // per face, the faces it meets at a sharp angle on an edge
  bool anySharp = false;
  // Per face, the other faces the corner search crosses to over each of its two edges, and
  // whether its corner is on a sharp edge.
  std::uint32_t prevLinks[kSmallFan], nextLinks[kSmallFan];
  std::uint32_t sharpCorners = 0;
};

// The faces of the fan at `v` with their corners and normals; false for a fan with a face having
// the vertex at two corners or its two other corners equal.
[[nodiscard]] bool gatherSmallFan(std::uint32_t v, const FanMesh& mesh, SmallFan& fan) {
  const std::uint32_t first = mesh.fanStart[v];
  const std::uint32_t size = fan.size;
  for (std::uint32_t a = 0; a < size; ++a) {
    const std::uint32_t c = mesh.fanCorners[first + a];
    const std::uint32_t f = c / 3;
    if (a > 0 && fan.face[a - 1] == f) return false; // the vertex at two corners of one face
    fan.face[a] = f;
    fan.corner[a] = c - f * 3;
    fan.corners.prev[a] = mesh.fanPrev[first + a];
    fan.corners.next[a] = mesh.fanNext[first + a];
    if (fan.corners.prev[a] == fan.corners.next[a]) return false;
  }
  fan.corners.blocks = (size + 3) / 4;
  for (std::uint32_t a = size; a < fan.corners.blocks * 4; ++a) fan.corners.prev[a] = fan.corners.next[a] = v;
  for (std::uint32_t a = 0; a < size; ++a) {
    fan.prevRun[a] = fan.corners.facesAt(fan.corners.prev[a]);
    fan.nextRun[a] = fan.corners.facesAt(fan.corners.next[a]);
  }
  for (std::uint32_t a = 0; a < size; ++a) fan.normal[a] = mesh.faceNormals[fan.face[a]];
  return true;
}

// Each pair of faces meeting across an edge at v is looked at once, from the lower face: one dot
// product gives the pair's sharpness, for both faces, and its joins, one per edge the pair shares
// from v to a vertex above v. Then the links the corner searches follow.
template <typename Join>
void markSmallFanEdges(std::uint32_t v, const SharpTest& sharpTest, float joinLimit, SmallFan& fan, Join& join) {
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

constexpr std::uint32_t kNoFace = kSmallFan;

// Mostly each face meets at most one other across each of its two edges (a different one on
// each): the faces then form chains and rings, and the search from a face runs out along two
// arms, first the one across its first edge. False, with `arm` partly filled, otherwise.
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

// The corner normals of a fan of chains and rings. Each chain and ring is laid out in walking
// order, chains from an end; the arms of a search then run along that order in both directions
// from the face, the first towards arm[a][0], taking turns, until they run off a chain's ends or
// meet across a ring.
void writeChainNormals(const SmallFan& fan, const std::uint32_t (&arm)[kSmallFan][2], Vec3* out) {
  const std::uint32_t size = fan.size;
  std::uint32_t order[kSmallFan];
  std::uint32_t at[kSmallFan];        // per face, its place in order
  std::uint32_t runFirst[kSmallFan];  // per face, where its chain or ring starts in order
  std::uint32_t runLength[kSmallFan]; // and how many faces it has
  std::uint32_t placed = 0, count = 0, rings = 0;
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
  for (std::uint32_t a = 0; a < size; ++a) {
    if (arm[a][1] == kNoFace) layOut(a); // an end of a chain, or a face alone
  }
  for (std::uint32_t a = 0; a < size; ++a) {
    if ((placed & (std::uint32_t{1} << a)) == 0) {
      rings |= std::uint32_t{1} << a; // marks the ring by its first face
      layOut(a);
    }
  }
  const Vec3* normal = fan.normal;
  for (std::uint32_t a = 0; a < size; ++a) {
    const Vec3& own = normal[a];
    Vec3& written = out[std::size_t{fan.face[a]} * 3 + fan.corner[a]];
    if ((fan.sharpCorners >> a) & 1) {
      written = own;
      continue;
    }
    Vec3 sum;
    sum = sum + own;
    if (arm[a][0] != kNoFace) {
      const std::uint32_t* run = order + runFirst[a];
      const auto span = static_cast<int>(runLength[a]);
      const auto p = static_cast<int>(at[a] - runFirst[a]);
      if ((rings >> run[0]) & 1) {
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
    written = length(sum) > 1e-8f ? normalize(sum) : own;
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
    written = length(sum) > 1e-8f ? normalize(sum) : own;
  }
}

// splitFan for a fan of at most kSmallFan faces, each with the vertex at one corner and two other
// distinct corners, or a ring fan of at most kRingFan; false, with nothing written or joined, for
// any other fan.
template <typename Join>
[[nodiscard]] bool splitSmallFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                                 Vec3* out, Join& join) {
  const std::uint32_t size = mesh.fanStart[v + 1] - mesh.fanStart[v];
  if (size > kSmallFan) return size <= kRingFan && splitRingFan<0>(v, mesh, sharpTest, joinLimit, out, join);
  // The fans of the usual sizes with their size fixed at compile time.
  bool ring = false;
  switch (size) {
  case 4: ring = splitRingFan<4>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 5: ring = splitRingFan<5>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 6: ring = splitRingFan<6>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 7: ring = splitRingFan<7>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 8: ring = splitRingFan<8>(v, mesh, sharpTest, joinLimit, out, join); break;
  default: ring = splitRingFan<0>(v, mesh, sharpTest, joinLimit, out, join); break;
  }
  if (ring) return true;
  SmallFan fan;
  fan.size = size;
  if (!gatherSmallFan(v, mesh, fan)) return false;
  markSmallFanEdges(v, sharpTest, joinLimit, fan, join);
  std::uint32_t arm[kSmallFan][2];
  if (smallFanArms(fan, arm)) {
    writeChainNormals(fan, arm, out);
  } else {
    writeSearchedNormals(fan, out);
  }
  return true;
}

#if defined(MESH_WIDE_PATHS)
// The fan passes over vertices [first, last) with the wide ring path for the usual sizes.
template <typename Join>
[[gnu::target("avx2")]] void splitVerticesWide(std::size_t first, std::size_t last, const FanMesh& mesh,
                                               const SharpTest& sharpTest, float joinLimit, FanScratch& scratch,
                                               Vec3* out, Join& join) {
  for (std::size_t v = first; v < last; ++v) {
    const auto vertex = static_cast<std::uint32_t>(v);
    bool done = false;
    switch (mesh.fanStart[v + 1] - mesh.fanStart[v]) {
    case 4: done = splitRingFanWide<4>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 5: done = splitRingFanWide<5>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 6: done = splitRingFanWide<6>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 7: done = splitRingFanWide<7>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 8: done = splitRingFanWide<8>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    default: break;
    }
    if (!done && !splitSmallFan(vertex, mesh, sharpTest, joinLimit, out, join)) {
      splitFan(vertex, mesh, sharpTest, joinLimit, scratch, out, join);
    }
  }
}
#endif

#if defined(MESH_WIDE_PATHS)
// The corners of faces [firstFace, lastFace) placed as CreaseSplitter::place places them, in
// AVX2 registers: the position of vertex low + i from placed[i], the normal by m's 3x3 part in
// four lanes of double, the same products and sums in the same order, the vertex written in three
// stores of four floats (the last two overlapping by one float) and the box grown as there.
// `placed` and `normals` have one more readable entry: each is read as four floats.
[[gnu::target("avx2")]] void placeCornersWide(const std::uint32_t* indices, std::size_t firstFace,
                                              std::size_t lastFace, const Vec3* placed, std::uint32_t low,
                                              const Vec3* normals, const std::int32_t* groups, const Mat4d& m,
                                              Vec3 colour, std::int32_t productId, MeshVertex* out, Aabb& box) {
  const __m256d c0 = _mm256_setr_pd(m[0], m[1], m[2], 0.0), c1 = _mm256_setr_pd(m[4], m[5], m[6], 0.0),
                c2 = _mm256_setr_pd(m[8], m[9], m[10], 0.0);
  const __m128 colours = _mm_setr_ps(colour.x, colour.y, colour.z, 0.0f);
  const __m128i tail = _mm_castps_si128(_mm_setr_ps(colour.y, colour.z, std::bit_cast<float>(productId), 0.0f));
  BoxLanes lanes(box);
  for (std::size_t f = firstFace; f < lastFace; ++f) {
    const __m128 last = _mm_castsi128_ps(_mm_insert_epi32(tail, groups[f], 3)); // colour y, z, id, group
    for (std::size_t k = f * 3; k < f * 3 + 3; ++k) {
      const __m128 p = _mm_loadu_ps(&placed[indices[k] - low].x);
      const __m256d n = _mm256_cvtps_pd(_mm_loadu_ps(&normals[k].x));
      const __m256d turned =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, _mm256_permute4x64_pd(n, 0x00)),
                                      _mm256_mul_pd(c1, _mm256_permute4x64_pd(n, 0x55))),
                        _mm256_mul_pd(c2, _mm256_permute4x64_pd(n, 0xAA)));
      const __m128 normal = _mm256_cvtpd_ps(turned);
      float* to = &out[k].position.x;
      _mm_storeu_ps(to, _mm_insert_ps(p, normal, 0x30));                                // position, normal x
      _mm_storeu_ps(to + 4, _mm_shuffle_ps(normal, colours, _MM_SHUFFLE(1, 0, 2, 1))); // normal y, z, colour x, y
      _mm_storeu_ps(to + 7, last);
      lanes.grow(p);
    }
  }
  box = lanes.box();
}
#endif

// Whether the processor has the wide paths' instructions.
bool wideSplitPathsAvailable() {
#if defined(MESH_WIDE_PATHS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool>& wideSplitPaths() {
  static std::atomic<bool> wide{wideSplitPathsAvailable()};
  return wide;
}

// Faces joined into smoothing groups; each root is the smallest face of its group.
class FaceUnion {
public:
  // Every face alone, unless `joined` says `parent` holds the union of `faces` faces already.
  FaceUnion(std::vector<std::uint32_t>& parent, std::size_t faces, bool joined = false) : parent_(parent) {
    if (joined) return;
    parent_.resize(faces);
    for (std::size_t f = 0; f < faces; ++f) parent_[f] = static_cast<std::uint32_t>(f);
  }
  std::uint32_t find(std::uint32_t f) {
    while (parent_[f] != f) {
      parent_[f] = parent_[parent_[f]];
      f = parent_[f];
    }
    return f;
  }
  [[gnu::always_inline]] void operator()(std::uint32_t a, std::uint32_t b) {
    // Neighbours mostly share a parent already: then they are joined.
    if (parent_[a] == parent_[b]) return;
    a = find(a);
    b = find(b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }

private:
  std::vector<std::uint32_t>& parent_;
};

// Working arrays whose every entry a split writes before it reads it: sizing them for the next
// mesh writes nothing.
template <typename T>
using Unzeroed = std::vector<T, UnzeroedAllocator<T>>;

} // namespace

struct CreaseSplitMemory::Buffers {
  Unzeroed<Vec3> faceNormals;
  std::vector<std::uint32_t> fanStart;
  Unzeroed<std::uint32_t> fanCorners;
  Unzeroed<std::uint32_t> fanPrev;
  Unzeroed<std::uint32_t> fanNext;
  std::vector<std::uint32_t> fill;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> joins;
  std::vector<std::uint32_t> parent;
  Unzeroed<Vec3> cornerNormals;
  Unzeroed<std::int32_t> faceGroups;
  std::vector<Vec3> placed;
  FanScratch fanScratch;
};

CreaseSplitMemory::CreaseSplitMemory() : buffers_(std::make_unique<Buffers>()) {}
CreaseSplitMemory::~CreaseSplitMemory() = default;

void CreaseSplitMemory::reserve(std::size_t vertices, std::size_t corners) {
  Buffers& b = *buffers_;
  const std::size_t faces = corners / 3;
  b.faceNormals.reserve(faces + kFaceNormalPadding);
  b.fanStart.reserve(vertices + 1);
  b.fanCorners.reserve(corners);
  b.fanPrev.reserve(corners + kFanPadding);
  b.fanNext.reserve(corners + kFanPadding);
  b.fill.reserve(vertices);
  b.parent.reserve(faces);
  b.cornerNormals.reserve(corners + 1);
  b.faceGroups.reserve(faces);
  b.placed.reserve(vertices + 1);
}

struct CreaseSplitter::Fans {
  const std::uint32_t* indices;
  std::size_t cornerCount;
  std::size_t vertexCount;
  const MeshVertex* vertices; // the mesh's, or null for positions in one colour
  const Vec3* positions;      // those positions when `vertices` is null
  Vec3 colour;
  MeshVertex* out;
  std::size_t shards;
  // The buffers below: lent by a CreaseSplitMemory, else the splitter's own, which it gives back
  // as soon as it is done with each.
  std::unique_ptr<CreaseSplitMemory::Buffers> own;
  CreaseSplitMemory::Buffers& buffers;
  Unzeroed<Vec3>& faceNormals = buffers.faceNormals;
  std::vector<std::uint32_t>& fanStart = buffers.fanStart;     // per vertex into fanCorners, plus the end
  Unzeroed<std::uint32_t>& fanCorners = buffers.fanCorners; // corners (3 * face + i) by vertex, ascending
  Unzeroed<std::uint32_t>& fanPrev = buffers.fanPrev;          // beside each, the previous corner's vertex
  Unzeroed<std::uint32_t>& fanNext = buffers.fanNext;          // and the next corner's
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& joins = buffers.joins; // per shard
  // The split's normal of each corner and smoothing group of each face, kept apart from `out`
  // so that the vertices are written once, in order, by write or place.
  Unzeroed<Vec3>& cornerNormals = buffers.cornerNormals;
  Unzeroed<std::int32_t>& faceGroups = buffers.faceGroups;
  // The lowest and highest vertex any corner uses, found by finish.
  std::uint32_t lowVertex = 0, highVertex = 0;

  Fans(const std::uint32_t* i, std::size_t corners, std::size_t count, const MeshVertex* v, const Vec3* p, Vec3 c,
       MeshVertex* o, std::size_t s, CreaseSplitMemory::Buffers* lent)
      : indices(i), cornerCount(corners), vertexCount(count), vertices(v), positions(p), colour(c), out(o),
        shards(std::max<std::size_t>(s, 1)), own(lent ? nullptr : std::make_unique<CreaseSplitMemory::Buffers>()),
        buffers(lent ? *lent : *own) {
    joins.resize(shards);
  }
  // Gives `v` back unless it is lent.
  template <typename Vector>
  void release(Vector& v) {
    if (own) Vector().swap(v);
  }

  std::size_t faceCount() const { return cornerCount / 3; }
  Vec3 position(std::uint32_t v) const { return vertices ? vertices[v].position : positions[v]; }
  // The contiguous part `shard` of [0, count).
  std::pair<std::size_t, std::size_t> part(std::size_t count, std::size_t shard) const {
    return {count * shard / shards, count * (shard + 1) / shards};
  }
  // Corners by vertex, a counting sort in corner order, each with the other two corners of its
  // face.
  void gatherFans() {
    assert(cornerCount >= 3 && cornerCount % 3 == 0);
    faceNormals.resize(cornerCount / 3 + kFaceNormalPadding);
    cornerNormals.resize(cornerCount + 1); // one more readable: place reads a normal as four floats
    fanStart.assign(vertexCount + 1, 0);
    for (std::size_t k = 0; k < cornerCount; ++k) ++fanStart[indices[k] + 1];
    for (std::size_t v = 0; v < vertexCount; ++v) fanStart[v + 1] += fanStart[v];
    fanCorners.resize(cornerCount);
    fanPrev.resize(cornerCount + kFanPadding);
    fanNext.resize(cornerCount + kFanPadding);
    std::fill_n(fanPrev.end() - kFanPadding, kFanPadding, 0u);
    std::fill_n(fanNext.end() - kFanPadding, kFanPadding, 0u);
    std::vector<std::uint32_t>& fill = buffers.fill;
    fill.assign(fanStart.begin(), fanStart.end() - 1);
    for (std::size_t k = 0; k < cornerCount; k += 3) {
      const std::uint32_t a = indices[k], b = indices[k + 1], c = indices[k + 2];
      const std::uint32_t atA = fill[a]++;
      fanCorners[atA] = static_cast<std::uint32_t>(k);
      fanPrev[atA] = c;
      fanNext[atA] = b;
      const std::uint32_t atB = fill[b]++;
      fanCorners[atB] = static_cast<std::uint32_t>(k + 1);
      fanPrev[atB] = a;
      fanNext[atB] = c;
      const std::uint32_t atC = fill[c]++;
      fanCorners[atC] = static_cast<std::uint32_t>(k + 2);
      fanPrev[atC] = b;
      fanNext[atC] = a;
    }
    release(fill);
  }
};

CreaseSplitter::CreaseSplitter(const ProductMesh& mesh, MeshVertex* out, std::size_t shards)
    : fans_(std::make_unique<Fans>(mesh.indices.data(), mesh.indices.size(), mesh.vertices.size(), mesh.vertices.data(),
                                   nullptr, Vec3{}, out, shards, nullptr)) {
  fans_->gatherFans();
}

CreaseSplitter::CreaseSplitter(std::span<const Vec3> positions, Vec3 colour, std::span<const std::uint32_t> indices,
                               MeshVertex* out, std::size_t shards, CreaseSplitMemory* memory)
    : fans_(std::make_unique<Fans>(indices.data(), indices.size(), positions.size(), nullptr, positions.data(), colour,
                                   out, shards, memory ? memory->buffers_.get() : nullptr)) {
  fans_->gatherFans();
}

CreaseSplitter::~CreaseSplitter() = default;

void CreaseSplitter::faceNormals(std::size_t shard) {
  Fans& fans = *fans_;
  const auto [first, last] = fans.part(fans.faceCount(), shard);
  const std::uint32_t* __restrict indices = fans.indices;
  Vec3* __restrict out = fans.faceNormals.data();
  // unitFaceNormal spelled out over plain floats, the same operations in the same order: kept
  // in registers, without the vectors' round trips through memory.
  const auto normals = [&](const auto& position) {
    for (std::size_t f = first; f < last; ++f) {
      const Vec3 a = position(indices[f * 3]), b = position(indices[f * 3 + 1]), c = position(indices[f * 3 + 2]);
      const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
      const float wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
      const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len < 1e-12f) {
        out[f] = {0.0f, 0.0f, 1.0f};
      } else {
        const float s = 1.0f / len;
        out[f] = {nx * s, ny * s, nz * s};
      }
    }
  };
  if (fans.vertices) {
    normals([v = fans.vertices](std::uint32_t i) { return v[i].position; });
  } else {
    normals([p = fans.positions](std::uint32_t i) { return p[i]; });
  }
}

void CreaseSplitter::splitVertices(std::size_t shard) {
  Fans& fans = *fans_;
  const FanMesh mesh{fans.indices, fans.faceNormals.data(), fans.fanStart.data(), fans.fanCorners.data(),
                     fans.fanPrev.data(), fans.fanNext.data()};
  // Vertices in runs of about equal corner counts.
  const auto [cornerFirst, cornerLast] = fans.part(fans.fanCorners.size(), shard);
  const auto firstVertex = static_cast<std::size_t>(
      std::lower_bound(fans.fanStart.begin(), fans.fanStart.end() - 1, cornerFirst) - fans.fanStart.begin());
  const auto lastVertex = static_cast<std::size_t>(
      std::lower_bound(fans.fanStart.begin(), fans.fanStart.end() - 1, cornerLast) - fans.fanStart.begin());
  const std::size_t end = shard + 1 == fans.shards ? fans.vertexCount : lastVertex;

  const SharpTest sharpTest(kCreaseAngleDegrees);
  const float joinLimit = std::cos(kCreaseAngleDegrees * kDegreesToRadians);
  Vec3* normals = fans.cornerNormals.data();
  const auto split = [&](FanScratch& scratch, auto& join) {
#if defined(MESH_WIDE_PATHS)
    // The wide path holds the faces' corners and the normals' offsets in 32-bit lanes: a mesh of
    // 2^31 corners or more takes the four-lane path.
    if (fans.cornerCount <= std::size_t{std::numeric_limits<std::int32_t>::max()} &&
        wideSplitPaths().load(std::memory_order_relaxed)) {
      splitVerticesWide(firstVertex, end, mesh, sharpTest, joinLimit, scratch, normals, join);
      return;
    }
#endif
    for (std::size_t v = firstVertex; v < end; ++v) {
      const auto vertex = static_cast<std::uint32_t>(v);
      if (!splitSmallFan(vertex, mesh, sharpTest, joinLimit, normals, join)) {
        splitFan(vertex, mesh, sharpTest, joinLimit, scratch, normals, join);
      }
    }
  };
  if (fans.shards == 1) {
    // One shard joins the faces as it meets them: the groups do not depend on the order of the
    // joins, and the pairs need not be kept.
    FaceUnion groups(fans.buffers.parent, fans.faceCount());
    split(fans.buffers.fanScratch, groups);
    return;
  }
  auto& joins = fans.joins[shard];
  joins.clear();
  auto join = [&joins](std::uint32_t a, std::uint32_t b) { joins.emplace_back(a, b); };
  FanScratch scratch;
  split(scratch, join);
}

void CreaseSplitter::finish() {
  Fans& fans = *fans_;
  const std::size_t faceCount = fans.faceCount();
  // One shard has joined its faces already.
  FaceUnion groups(fans.buffers.parent, faceCount, fans.shards == 1);
  if (fans.shards > 1) {
    for (auto& shard : fans.joins) {
      for (const auto& [a, b] : shard) groups(a, b);
      shard.clear();
    }
  }
  fans.release(fans.joins);
  // Groups numbered in the order of their smallest face, as the face-by-face flood fill does.
  Unzeroed<std::int32_t>& faceGroups = fans.faceGroups;
  faceGroups.resize(faceCount);
  std::int32_t groupCount = 0;
  for (std::size_t f = 0; f < faceCount; ++f) {
    const std::uint32_t root = groups.find(static_cast<std::uint32_t>(f));
    faceGroups[f] = root == f ? groupCount++ : faceGroups[root];
  }
  // The vertices the corners use lie between the first and the last with a fan.
  const std::uint32_t* fanStart = fans.fanStart.data();
  std::size_t low = 0, high = fans.vertexCount - 1;
  while (fanStart[low + 1] == fanStart[low]) ++low;
  while (fanStart[high + 1] == fanStart[high]) --high;
  fans.lowVertex = static_cast<std::uint32_t>(low);
  fans.highVertex = static_cast<std::uint32_t>(high);
  // What write and place read no more.
  fans.release(fans.buffers.parent);
  fans.release(fans.faceNormals);
  fans.release(fans.fanStart);
  fans.release(fans.fanCorners);
  fans.release(fans.fanPrev);
  fans.release(fans.fanNext);
}

void CreaseSplitter::write(std::size_t shard) {
  Fans& fans = *fans_;
  const std::uint32_t* indices = fans.indices;
  const auto [firstFace, lastFace] = fans.part(fans.faceGroups.size(), shard);
  MeshVertex* out = fans.out;
  for (std::size_t k = firstFace * 3; k < lastFace * 3; ++k) {
    MeshVertex vertex;
    if (fans.vertices) {
      vertex = fans.vertices[indices[k]];
    } else {
      vertex.position = fans.positions[indices[k]];
      vertex.colour = fans.colour;
    }
    vertex.normal = fans.cornerNormals[k];
    vertex.faceGroup = fans.faceGroups[k / 3];
    out[k] = vertex;
  }
}

Aabb CreaseSplitter::place(std::size_t shard, const Mat4d& m, std::int32_t productId) {
  Fans& fans = *fans_;
  const std::uint32_t* indices = fans.indices;
  const MeshVertex* vertices = fans.vertices;
  const auto [firstFace, lastFace] = fans.part(fans.faceGroups.size(), shard);
  // Each mesh vertex is at several corners: its placed position once, for the vertices this
  // shard's corners use (the faces of a building mesh mostly keep to their own stretch of
  // vertices, so the stretch is short).
  std::uint32_t low = fans.lowVertex, high = fans.highVertex;
  if (fans.shards > 1) {
    low = std::numeric_limits<std::uint32_t>::max();
    high = 0;
    for (std::size_t k = firstFace * 3; k < lastFace * 3; ++k) {
      low = std::min(low, indices[k]);
      high = std::max(high, indices[k]);
    }
  }
  Aabb box;
  if (firstFace == lastFace) return box;
  const auto placeOne = [&m](Vec3 p) {
    const double x = p.x, y = p.y, z = p.z;
    return Vec3{static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
                static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
                static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
  };
  // A stretch far longer than the corners (faces reaching all over the mesh) is not kept.
  const std::size_t stretch = std::size_t{high} - low + 1;
  const bool keep = stretch <= (lastFace - firstFace) * 3;
  std::vector<Vec3> ownPlaced;
  std::vector<Vec3>& placed = fans.shards == 1 ? fans.buffers.placed : ownPlaced;
  placed.clear();
  // A product's mesh is mostly in one colour (bit for bit): then the corners need not look their
  // vertex up.
  bool oneColour = !vertices || keep;
  const Vec3 colour = vertices ? vertices[low].colour : fans.colour;
  if (keep) {
    placed.reserve(stretch + 1);
    for (std::size_t v = low; v <= high; ++v) {
      placed.push_back(placeOne(fans.position(static_cast<std::uint32_t>(v))));
      oneColour = oneColour && (!vertices || std::memcmp(&vertices[v].colour, &colour, sizeof colour) == 0);
    }
  }
  const Vec3* normals = fans.cornerNormals.data();
  const std::int32_t* groups = fans.faceGroups.data();
  MeshVertex* out = fans.out;
#if defined(MESH_WIDE_PATHS)
  if (keep && oneColour && wideSplitPaths().load(std::memory_order_relaxed)) {
    placed.emplace_back(); // read as the fourth float of the last position
    placeCornersWide(indices, firstFace, lastFace, placed.data(), low, normals, groups, m, colour, productId, out, box);
    return box;
  }
#endif
#if defined(__SSE2__)
  // Two lanes of double for the normal's x and y, the same products and sums in the same order
  // as one at a time; the box in four float lanes.
  const __m128d c0 = _mm_set_pd(m[1], m[0]), c1 = _mm_set_pd(m[5], m[4]), c2 = _mm_set_pd(m[9], m[8]);
  const double m2 = m[2], m6 = m[6], m10 = m[10];
  BoxLanes lanes(box);
  for (std::size_t f = firstFace; f < lastFace; ++f) {
    const std::int32_t group = groups[f];
    for (std::size_t k = f * 3; k < f * 3 + 3; ++k) {
      const std::uint32_t v = indices[k];
      MeshVertex vertex;
      const Vec3 p = keep ? placed[v - low] : placeOne(fans.position(v));
      vertex.position = p;
      const double nx = normals[k].x, ny = normals[k].y, nz = normals[k].z;
      const __m128d xy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, _mm_set1_pd(nx)), _mm_mul_pd(c1, _mm_set1_pd(ny))),
                                    _mm_mul_pd(c2, _mm_set1_pd(nz)));
      alignas(16) float xyFloats[4];
      _mm_store_ps(xyFloats, _mm_cvtpd_ps(xy));
      vertex.normal = {xyFloats[0], xyFloats[1], static_cast<float>(m2 * nx + m6 * ny + m10 * nz)};
      vertex.colour = oneColour ? colour : vertices[v].colour;
      vertex.productId = productId;
      vertex.faceGroup = group;
      out[k] = vertex;
      lanes.grow(_mm_set_ps(0.0f, p.z, p.y, p.x));
    }
  }
  box = lanes.box();
#else
  for (std::size_t k = firstFace * 3; k < lastFace * 3; ++k) {
    const std::uint32_t v = indices[k];
    MeshVertex vertex;
    const Vec3 p = keep ? placed[v - low] : placeOne(fans.position(v));
    vertex.position = p;
    const double nx = normals[k].x, ny = normals[k].y, nz = normals[k].z;
    vertex.normal = {static_cast<float>(m[0] * nx + m[4] * ny + m[8] * nz),
                     static_cast<float>(m[1] * nx + m[5] * ny + m[9] * nz),
                     static_cast<float>(m[2] * nx + m[6] * ny + m[10] * nz)};
    vertex.colour = oneColour ? colour : vertices[v].colour;
    vertex.productId = productId;
    vertex.faceGroup = groups[k / 3];
    out[k] = vertex;
    // As Aabb::expand: a coordinate replaces the bound only when strictly beyond it.
    if (p.x < box.minX) box.minX = p.x;
    if (p.y < box.minY) box.minY = p.y;
    if (p.z < box.minZ) box.minZ = p.z;
    if (box.maxX < p.x) box.maxX = p.x;
    if (box.maxY < p.y) box.maxY = p.y;
    if (box.maxZ < p.z) box.maxZ = p.z;
  }
#endif
  return box;
}

bool useWideSplitPaths(bool wanted) {
  const bool wide = wanted && wideSplitPathsAvailable();
  wideSplitPaths().store(wide);
  return wide;
}

std::size_t keepValidTriangles(std::uint32_t* indices, std::size_t count, std::size_t vertexCount) {
  const std::size_t whole = count - count % 3;
  std::size_t out = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    if (indices[i] >= vertexCount || indices[i + 1] >= vertexCount || indices[i + 2] >= vertexCount) continue;
    indices[out] = indices[i];
    indices[out + 1] = indices[i + 1];
    indices[out + 2] = indices[i + 2];
    out += 3;
  }
  return out;
}

void recomputeNormals(ProductMesh& mesh) {
  auto& v = mesh.vertices;
  for (MeshVertex& vertex : v) vertex.normal = {};
  const std::size_t count = v.size();
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
    if (a >= count || b >= count || c >= count) continue;
    const Vec3 n = unitFaceNormal(v[a].position, v[b].position, v[c].position);
    v[a].normal = v[a].normal + n;
    v[b].normal = v[b].normal + n;
    v[c].normal = v[c].normal + n;
  }
  for (MeshVertex& vertex : v) {
    const float len = length(vertex.normal);
    vertex.normal = len > 1e-8f ? vertex.normal * (1.0f / len) : Vec3{0.0f, 0.0f, 1.0f};
  }
}

ProductMesh buildCreaseSplitMesh(const ProductMesh& mesh) { return buildCreaseSplitMesh(ProductMesh(mesh)); }

ProductMesh buildCreaseSplitMesh(ProductMesh&& mesh) {
  ProductMesh result = std::move(mesh);
  dropInvalidTriangles(result.indices, result.vertices.size());
  // The split sets every corner's normal from the face normals alone, so the vertex normals are
  // needed only by a mesh left without triangles.
  if (result.indices.size() < 3) {
    recomputeNormals(result);
    return result;
  }
  VertexBuffer vertices(result.indices.size());
  writeCreaseSplitVertices(result, vertices.data());
  result.vertices = std::move(vertices);
  for (std::size_t k = 0; k < result.indices.size(); ++k) result.indices[k] = static_cast<std::uint32_t>(k);
  return result;
}

void writeCreaseSplitVertices(const ProductMesh& mesh, MeshVertex* out) {
  CreaseSplitter splitter(mesh, out, 1);
  splitter.faceNormals(0);
  splitter.splitVertices(0);
  splitter.finish();
  splitter.write(0);
}

bool buildEdgeAdjacency(const ProductMesh& mesh, EdgeAdjacency& adjacency) {
  const auto& indices = mesh.indices;
  if (indices.size() < 3 || indices.size() % 3 != 0) return false;
  adjacency.faces.clear();
  adjacency.edges.clear();
  const std::size_t count = mesh.vertices.size();
  adjacency.faces.reserve(indices.size() / 3);
  adjacency.edges.reserve(indices.size());
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= count || b >= count || c >= count) continue;
    const auto f = static_cast<std::uint32_t>(adjacency.faces.size());
    AdjacencyFace face;
    face.corners[0] = a;
    face.corners[1] = b;
    face.corners[2] = c;
    face.normal = unitFaceNormal(mesh.vertices[a].position, mesh.vertices[b].position, mesh.vertices[c].position);
    adjacency.faces.push_back(face);
    adjacency.edges[edgeKey(a, b)].push_back(f);
    adjacency.edges[edgeKey(b, c)].push_back(f);
    adjacency.edges[edgeKey(c, a)].push_back(f);
  }
  return !adjacency.faces.empty();
}

std::vector<std::int32_t> buildSmoothingGroups(const EdgeAdjacency& adjacency, float creaseDegrees) {
  return smoothingGroups(HashedView{adjacency, creaseDegrees}, creaseDegrees);
}

bool isSharpEdge(const EdgeAdjacency& adjacency, std::uint64_t key, float creaseDegrees) {
  const auto it = adjacency.edges.find(key);
  return it != adjacency.edges.end() && sharpAmong(adjacency.faces, listOf(it->second), creaseDegrees);
}

Vec3 averagedCornerNormal(const EdgeAdjacency& adjacency, std::uint32_t face, std::uint32_t vertex,
                          float creaseDegrees) {
  CornerSearch search(adjacency.faces.size());
  return cornerNormal(HashedView{adjacency, creaseDegrees}, face, vertex, search);
}

void splitByCreaseAngle(ProductMesh& mesh, const EdgeAdjacency& adjacency, float creaseDegrees) {
  splitWith(mesh, ResolvedHashedView(adjacency, creaseDegrees), creaseDegrees);
}

} // namespace mesh
