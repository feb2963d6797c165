#pragma once
// The fan kernels: the crease split vertex by vertex. Every edge at a vertex has all its faces
// among the faces around that vertex (its fan), so the fan alone gives each of its edges' face
// lists in the record's order (faces ascending, a face once per side it has on the edge), their
// sharpness, the links the corner searches follow and the smooth corner normals, without a
// mesh-wide edge table. Each fan is small on building meshes, so everything it needs stays in
// cache. The kernels here are written once over a set of lanes: PlainLanes below, the readable
// forms, or Sse2Lanes (internal/crease_sse2.h); both give the same bits.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "mesh/internal/crease_rule.h"
#include "mesh/view_geometry.h"

namespace mesh {

// What the fan passes read; the mesh is cleaned (every index valid).
struct FanMesh {
  const std::uint32_t* indices = nullptr;    // 3 per face
  const Vec3* faceNormals = nullptr;         // unitFaceNormal of each face, with kFaceNormalPadding more
  const std::uint32_t* fanStart = nullptr;   // per vertex into fanCorners, plus the end
  const std::uint32_t* fanCorners = nullptr; // corners (3 * face + i) by vertex, ascending
  // Beside each of fanCorners, its face's previous and next corner's vertex, with kFanPadding
  // readable entries past the end.
  const std::uint32_t* fanPrev = nullptr;
  const std::uint32_t* fanNext = nullptr;
};

// Entries readable past the end of fanPrev and fanNext: a fan's corners are read in whole blocks
// of four (of eight by the AVX2 ring, for fans of four faces and more).
inline constexpr std::size_t kFanPadding = 4;
// Normals readable past the last face's: a face's normal is read as four floats.
inline constexpr std::size_t kFaceNormalPadding = 1;

// The fans of nearly every vertex: at most kSmallFan faces, each with the vertex at one corner
// and two other distinct corners. Everything then fits in bit masks over the fan's faces: the
// faces on the edge to a neighbour vertex are the faces having that neighbour as a corner.
inline constexpr std::uint32_t kSmallFan = 32;
// Ring fans of any size up to this many faces take the ring path: the fans round a circle's
// centre, in a cap of many segments, are rings of forty faces and more.
inline constexpr std::uint32_t kRingFan = 64;
static_assert(kRingFan <= kOneSumFan, "the ring path sums for every face in its own order");

// A pair of faces that join one smoothing group.
struct FacePair {
  std::uint32_t a, b;
};

// The root of face f's group in the union `parent`, halving the path on the way.
[[gnu::always_inline]] inline std::uint32_t groupRoot(std::uint32_t* parent, std::uint32_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];
    f = parent[f];
  }
  return f;
}

// Where the fan kernels hand each pair of faces that join: straight into the union of one
// shard's faces (each root the smallest face of its group), or onto a shard's list of pairs that
// the splitter unites when all shards are done.
class FaceJoins {
public:
  explicit FaceJoins(std::uint32_t* parent) : parent_(parent) {}
  explicit FaceJoins(std::vector<FacePair>& pairs) : pairs_(&pairs) {}
  [[gnu::always_inline]] void operator()(std::uint32_t a, std::uint32_t b) {
    if (parent_ == nullptr) {
      record(a, b);
      return;
    }
    // Neighbours mostly share a parent already: then they are joined.
    if (parent_[a] == parent_[b]) return;
    a = groupRoot(parent_, a);
    b = groupRoot(parent_, b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }

private:
  // Out of line, so that the list grows in a file of plain code.
  void record(std::uint32_t a, std::uint32_t b);
  std::uint32_t* parent_ = nullptr;
  std::vector<FacePair>* pairs_ = nullptr;
};

inline constexpr std::uint32_t kNoRun = std::numeric_limits<std::uint32_t>::max();

struct FanEdge {
  std::uint32_t other; // the far end of the edge; the vertex itself where two corners repeat it
  std::uint32_t local; // the fan face having the edge
  std::uint32_t side;  // its side e, from corner e to corner e + 1
};

// Scratch of one thread's general fan passes, reused from vertex to vertex.
struct FanScratch {
  std::vector<std::uint32_t> faces;     // the fan's distinct faces, ascending
  std::vector<FanEdge> edges;           // by far end, then face, then side: one run per edge
  std::vector<std::uint32_t> runOf;     // per fan face and side, its run, or kNoRun off the vertex
  std::vector<std::uint32_t> runStart;  // per run, into edges, plus the end
  std::vector<char> runSharp;
  std::vector<std::uint32_t> linkStart; // per fan face, into links, plus the end
  std::vector<std::uint32_t> links;     // fan faces reached across unsharp edges, in search order
  std::vector<std::uint8_t> keepOwn;    // per fan face, bit i set where its corner i keeps the face's normal
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> queue;
};

// Any fan: writes the split normals of every corner at `v` into `out` (by corner) and hands
// `join` each pair of distinct faces that share an edge from `v` to a vertex not below it with a
// normals' dot product above `joinLimit`: every such pair of the mesh is handed exactly once. In
// time linear in the fan's faces (with at most kOneSumFan searches of them).
void splitFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit, FanScratch& s,
              Vec3* out, FaceJoins& join);

// The two other corners of each face of a small fan, padded to whole blocks of four with a
// value no corner has.
struct SmallFanCorners {
  alignas(16) std::uint32_t prev[kSmallFan];
  alignas(16) std::uint32_t next[kSmallFan];
  std::uint32_t blocks = 0;
};

// A small fan that is not a ring, in bit masks over its faces: what splitSmallFan's stages pass on.
struct SmallFan {
  std::uint32_t size = 0;
  std::uint32_t face[kSmallFan], corner[kSmallFan];
  SmallFanCorners corners;
  // Per face, the faces on its edge from the previous corner and on its edge to the next one,
  // itself included; a face's bit stands for it in ascending order, the record's list order.
  std::uint32_t prevRun[kSmallFan], nextRun[kSmallFan];
  Vec3 normal[kSmallFan];             // the fan's normals side by side
  std::uint32_t sharpWith[kSmallFan]; // per face, the faces it meets at a sharp angle on an edge
  bool anySharp = false;
  // Per face, the other faces the corner search crosses to over each of its two edges, and
  // whether its corner is on a sharp edge.
  std::uint32_t prevLinks[kSmallFan], nextLinks[kSmallFan];
  std::uint32_t sharpCorners = 0;
};

// The stages of a small fan after gathering (crease_fans.cpp): the sharpness and joins of its
// edges, then its corner normals, along chains and rings where its faces form them, else by
// breadth-first searches.
void markSmallFanEdges(std::uint32_t v, const SharpTest& sharpTest, float joinLimit, SmallFan& fan, FaceJoins& join);
void writeSmallFanNormals(const SmallFan& fan, Vec3* out);

// The lanes the kernels below run in, one item at a time: the readable forms, and the plain
// path. Sse2Lanes offers the same members.
struct PlainLanes {
  // Bit b set where face b of `corners` has `w` as its previous or next corner.
  static std::uint32_t facesAt(const SmallFanCorners& corners, std::uint32_t w) {
    std::uint32_t bits = 0;
    for (std::uint32_t b = 0; b < corners.blocks * 4; ++b) {
      bits |= static_cast<std::uint32_t>(corners.prev[b] == w || corners.next[b] == w) << b;
    }
    return bits;
  }
  // Bit a set where face a of the fan at v has v at another corner too or its two other corners
  // equal, over the `size` faces (the bits from size on are not looked at).
  template <typename Mask>
  static Mask oddFaces(const std::uint32_t* prev, const std::uint32_t* next, std::uint32_t v, std::uint32_t size) {
    Mask odd = 0;
    for (std::uint32_t a = 0; a < size; ++a) {
      odd |= static_cast<Mask>(prev[a] == next[a] || prev[a] == v || next[a] == v) << a;
    }
    return odd;
  }
  // Bit b set where face b has `w` as its previous corner, over a fan of `size` faces (`Size`
  // when known at compile time); the bits from size on are not looked at.
  template <std::uint32_t Size, typename Mask>
  class PrevCorners {
  public:
    PrevCorners(const std::uint32_t* prev, std::uint32_t size) : prev_(prev), size_(size) {}
    Mask facesWith(std::uint32_t w) const {
      Mask bits = 0;
      for (std::uint32_t b = 0; b < size_; ++b) bits |= static_cast<Mask>(prev_[b] == w) << b;
      return bits;
    }

  private:
    const std::uint32_t* prev_;
    std::uint32_t size_;
  };
  // The corner normals of a ring without a sharp edge written at once; false where the corner
  // loop of writeRingNormals writes them (here always).
  template <std::uint32_t Size>
  static bool writeSmoothRing(std::uint32_t, const float*, const float*, const float*, const std::uint32_t*,
                              const std::uint32_t*, Vec3*) {
    return false;
  }
};

// The faces of the fan at `v` with their corners and normals; false for a fan with a face having
// the vertex at two corners or its two other corners equal.
template <typename Lanes>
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
    fan.prevRun[a] = Lanes::facesAt(fan.corners, fan.corners.prev[a]);
    fan.nextRun[a] = Lanes::facesAt(fan.corners, fan.corners.next[a]);
  }
  for (std::uint32_t a = 0; a < size; ++a) fan.normal[a] = mesh.faceNormals[fan.face[a]];
  return true;
}

// A ring fan walked: what walkRing finds, and writeRingNormals sums.
template <std::uint32_t Size>
struct Ring {
  // A fan of unknown size has up to kRingFan faces, one bit each.
  using Mask = std::conditional_t<Size == 0, std::uint64_t, std::uint32_t>;
  static constexpr std::uint32_t kMost = Size == 0 ? kRingFan : kSmallFan;
  std::uint32_t size = 0;
  Mask all = 0;
  const std::uint32_t* cornerOf = nullptr;
  std::uint32_t face[kMost]; // per fan face, its mesh face
  std::uint32_t ring[kMost]; // the fan's faces in walking order from face 0
  // Their normals in walking order twice over, so that positions up to one round on either side
  // of a face need no wrapping, and four spare lanes at the end: the smooth ring's corners are
  // summed four at a time.
  alignas(16) float nx[2 * kMost + 4], ny[2 * kMost + 4], nz[2 * kMost + 4];
  // Edge i lies between ring[i] and ring[i + 1], across the next corner of ring[i].
  Mask sharpEdges = 0;

  Vec3 normalAt(std::uint32_t i) const { return Vec3{nx[i], ny[i], nz[i]}; }
};

// The fan at `v` walked as a ring (see splitRingFan), its edges marked and joined; false, with
// nothing joined, when it is no ring.
template <std::uint32_t Size, typename Lanes>
[[nodiscard]] bool walkRing(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                            Ring<Size>& r, FaceJoins& join) {
  using Mask = typename Ring<Size>::Mask;
  constexpr std::uint32_t kMost = Ring<Size>::kMost;
  const std::uint32_t first = mesh.fanStart[v];
  const std::uint32_t size = Size != 0 ? Size : mesh.fanStart[v + 1] - first;
  if (size < 2 || size > kMost) return false;
  r.size = size;
  r.cornerOf = mesh.fanCorners + first;
  const std::uint32_t* prev = mesh.fanPrev + first;
  const std::uint32_t* next = mesh.fanNext + first;
  const Mask all = size == sizeof(Mask) * 8 ? ~Mask{0} : (Mask{1} << size) - 1;
  r.all = all;
  // Each face with the vertex at one corner only (else one of its other corners is the vertex
  // too) and two other distinct corners.
  if ((Lanes::template oddFaces<Mask>(prev, next, v, size) & all) != 0) return false;
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < size; ++a) r.face[a] = r.cornerOf[a] / 3;

  std::uint32_t after[kMost];
  Mask reached = 0;
  bool single = true;
  const typename Lanes::template PrevCorners<Size, Mask> prevCorners(prev, size);
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < size; ++a) {
    const Mask m = prevCorners.facesWith(next[a]) & all;
    single = single & (m != 0) & ((m & (m - 1)) == 0);
    after[a] = static_cast<std::uint32_t>(std::countr_zero(m | (Mask{1} << (kMost - 1))));
    reached |= m;
  }
  // Every face reached from exactly one: stepping is a permutation; one cycle of all the faces?
  if (!single || reached != all) return false;
  // The joins are gathered as bits first: whether an edge joins is a coin toss for the branch
  // predictor.
  Mask sharpEdges = 0, joinEdges = 0;
  const auto edge = [&](std::uint32_t i, std::uint32_t j) {
    const float d = dot(r.normalAt(i), r.normalAt(j));
    sharpEdges |= static_cast<Mask>(sharpTest(d)) << i;
    joinEdges |= static_cast<Mask>((d > joinLimit) & (next[r.ring[i]] > v)) << i;
  };
  // The spare lanes read as zeros, never as stray values that could be slow to add; written
  // first, so that the stores are done before the lanes are read.
  for (std::uint32_t k = 2 * size; k < 2 * size + 4; ++k) r.nx[k] = r.ny[k] = r.nz[k] = 0.0f;
  bool closed = true;
#pragma GCC unroll 8
  for (std::uint32_t i = 0, a = 0; i < size; ++i) {
    closed = closed & (i == 0 || a != 0);
    r.ring[i] = a;
    const Vec3& n = mesh.faceNormals[r.face[a]];
    r.nx[i] = r.nx[i + size] = n.x;
    r.ny[i] = r.ny[i + size] = n.y;
    r.nz[i] = r.nz[i + size] = n.z;
    if (i > 0) edge(i - 1, i);
    a = after[a];
  }
  if (!closed) return false;
  edge(size - 1, 0);
  for (Mask m = joinEdges; m != 0; m &= m - 1) {
    const auto i = static_cast<std::uint32_t>(std::countr_zero(m));
    join(r.face[r.ring[i]], r.face[r.ring[i + 1 == size ? 0 : i + 1]]);
  }
  r.sharpEdges = sharpEdges;
  return true;
}

// The corner normals of a walked ring, one corner at a time. A corner touches edge i - 1 (from
// its previous corner) and edge i. On a sharp edge it keeps its face's normal: all corners take
// theirs first, then those between two unsharp edges, bit by bit, their sums (branching corner
// by corner would mostly guess wrong).
template <std::uint32_t Size>
void writeRingNormals(const Ring<Size>& r, Vec3* out) {
  using Mask = typename Ring<Size>::Mask;
  const std::uint32_t size = r.size;
  const Mask all = r.all, sharpEdges = r.sharpEdges;
  Mask inner = all;
  if (sharpEdges != 0) {
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < size; ++i) out[r.cornerOf[r.ring[i]]] = r.normalAt(i);
    const Mask sharpBefore = ((sharpEdges << 1) | (sharpEdges >> (size - 1))) & all;
    inner = ~(sharpEdges | sharpBefore) & all;
  }
  const std::uint64_t sharp64 = sharpEdges, all64 = all;
  for (Mask bits = inner; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::uint32_t>(std::countr_zero(bits));
    const Vec3 own = r.normalAt(i);
    Vec3 sum;
    sum = sum + own;
    if (sharpEdges == 0) {
      // Arms meeting across the ring: the face opposite, with an even count, is reached first
      // by the arm going backwards.
      for (std::uint32_t t = 1; 2 * t < size; ++t) {
        sum = sum + r.normalAt(i + size - t);
        sum = sum + r.normalAt(i + t);
      }
      if (size % 2 == 0) sum = sum + r.normalAt(i + size / 2);
    } else {
      // Arms running out at the nearest sharp edge on either side: the sharp edges as seen from
      // the corner, edge i at bit 0 and edge i - 1 at bit size - 1.
      const std::uint64_t seen = i == 0 ? sharp64 : ((sharp64 >> i) | (sharp64 << (size - i))) & all64;
      const auto backward = static_cast<std::uint32_t>(std::countl_zero(seen)) - (64 - size);
      const auto forward = static_cast<std::uint32_t>(std::countr_zero(seen));
      for (std::uint32_t t = 1; t <= backward || t <= forward; ++t) {
        if (t <= backward) sum = sum + r.normalAt(i + size - t);
        if (t <= forward) sum = sum + r.normalAt(i + t);
      }
    }
    out[r.cornerOf[r.ring[i]]] = cornerNormalOf(sum, own);
  }
}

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
template <std::uint32_t Size, typename Lanes>
[[nodiscard]] bool splitRingFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                                Vec3* out, FaceJoins& join) {
  Ring<Size> r;
  if (!walkRing<Size, Lanes>(v, mesh, sharpTest, joinLimit, r, join)) return false;
  if (r.sharpEdges == 0 &&
      Lanes::template writeSmoothRing<Size>(r.size, r.nx, r.ny, r.nz, r.cornerOf, r.ring, out)) {
    return true;
  }
  writeRingNormals(r, out);
  return true;
}

// splitFan for a fan of at most kSmallFan faces, each with the vertex at one corner and two other
// distinct corners, or a ring fan of at most kRingFan; false, with nothing written or joined, for
// any other fan.
template <typename Lanes>
[[nodiscard]] bool splitSmallFan(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                                 Vec3* out, FaceJoins& join) {
  const std::uint32_t size = mesh.fanStart[v + 1] - mesh.fanStart[v];
  if (size > kSmallFan) return size <= kRingFan && splitRingFan<0, Lanes>(v, mesh, sharpTest, joinLimit, out, join);
  // The fans of the usual sizes with their size fixed at compile time.
  bool ring = false;
  switch (size) {
  case 4: ring = splitRingFan<4, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 5: ring = splitRingFan<5, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 6: ring = splitRingFan<6, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 7: ring = splitRingFan<7, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  case 8: ring = splitRingFan<8, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  default: ring = splitRingFan<0, Lanes>(v, mesh, sharpTest, joinLimit, out, join); break;
  }
  if (ring) return true;
  SmallFan fan;
  fan.size = size;
  if (!gatherSmallFan<Lanes>(v, mesh, fan)) return false;
  markSmallFanEdges(v, sharpTest, joinLimit, fan, join);
  writeSmallFanNormals(fan, out);
  return true;
}

// The fan passes over vertices [first, last) in `Lanes`.
template <typename Lanes>
void splitFansIn(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                 float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join) {
  for (std::size_t v = first; v < last; ++v) {
    const auto vertex = static_cast<std::uint32_t>(v);
    if (!splitSmallFan<Lanes>(vertex, mesh, sharpTest, joinLimit, out, join)) {
      splitFan(vertex, mesh, sharpTest, joinLimit, scratch, out, join);
    }
  }
}

} // namespace mesh
