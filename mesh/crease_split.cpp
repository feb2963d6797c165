// The crease split's splitter: its working memory, its steps, and the one place that picks the
// path the fans are split and the corners placed in.
//
// Map of the split. The rule (internal/crease_rule.h) is defined by the reference
// (crease_reference.cpp), which searches every corner over the record of edges; the splitter
// reaches the same bits vertex by vertex over the faces around each vertex, its fan:
//   faceNormals   face normals, here, every path alike
//   splitVertices the fans, in the path splitPath() names, picked once in pathKernels():
//     plain (crease_fans.cpp)  every fan in PlainLanes, one item at a time
//     SSE2  (crease_sse2.cpp)  every fan in Sse2Lanes, blocks of four; a smooth ring's corners four at once
//     AVX2  (crease_avx2.cpp)  ring fans of 4 to 8 faces in eight lanes; every other fan by SSE2
//     in each lanes, by fan (internal/crease_fans.h): ring fans of up to 64 faces along the
//     ring, other fans of up to 32 in bit masks (chains and rings, else searches), any other
//     fan by splitFan, one sum per smooth run above 64 corners
//   finish        the smoothing groups from the joins, here
//   write / place the vertices, placed by the path's placeCorners (AVX2: a shard in one colour
//                 whose positions are placed once per vertex; any other by SSE2)
// Every path gives the reference's bits (the tests compare all three byte for byte); the mesh
// library is built with -ffp-contract=off so that the compiler keeps every rounding.
#include "mesh/crease_split.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "mesh/internal/crease_fans.h"
#include "mesh/internal/crease_paths.h"
#include "mesh/internal/crease_rule.h"

namespace mesh {
namespace {

// Whether the processor runs AVX2 code; asked here, in code built for any x86-64.
bool processorHasAvx2() {
#if defined(MESH_X86_SPLIT_PATHS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool pathBuilt(SplitPath path) {
#if defined(MESH_X86_SPLIT_PATHS)
  return path == SplitPath::plain || path == SplitPath::sse2 || path == SplitPath::avx2;
#else
  return path == SplitPath::plain;
#endif
}

SplitPath fastestPath() {
#if defined(MESH_X86_SPLIT_PATHS)
  return processorHasAvx2() ? SplitPath::avx2 : SplitPath::sse2;
#else
  return SplitPath::plain;
#endif
}

std::atomic<SplitPath>& currentPath() {
  static std::atomic<SplitPath> path{fastestPath()};
  return path;
}

struct PathKernels {
  SplitFans splitFans;
  PlaceCorners placeCorners;
};

// The one place that picks a path: the current one, for a mesh of `corners` corners.
PathKernels pathKernels(std::size_t corners) {
  switch (currentPath().load(std::memory_order_relaxed)) {
  case SplitPath::plain: break;
#if defined(MESH_X86_SPLIT_PATHS)
  case SplitPath::sse2: return {splitFansSse2, placeCornersSse2};
  case SplitPath::avx2:
    // The AVX2 lanes hold the faces' corners and the normals' offsets as 32-bit integers: a mesh
    // of 2^31 corners or more takes the SSE2 path.
    if (corners > std::size_t{std::numeric_limits<std::int32_t>::max()}) return {splitFansSse2, placeCornersSse2};
    return {splitFansAvx2, placeCornersAvx2};
#else
  case SplitPath::sse2:
  case SplitPath::avx2: break;
#endif
  }
  (void)corners;
  return {splitFansPlain, placeCornersPlain};
}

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
  std::vector<std::vector<FacePair>> joins;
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
  std::vector<std::vector<FacePair>>& joins = buffers.joins; // per shard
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
  const float joinLimit = joinLimitOf(kCreaseAngleDegrees);
  Vec3* normals = fans.cornerNormals.data();
  const SplitFans splitFans = pathKernels(fans.cornerCount).splitFans;
  if (fans.shards == 1) {
    // One shard joins the faces as it meets them: the groups do not depend on the order of the
    // joins, and the pairs need not be kept.
    std::vector<std::uint32_t>& parent = fans.buffers.parent;
    parent.resize(fans.faceCount());
    for (std::size_t f = 0; f < parent.size(); ++f) parent[f] = static_cast<std::uint32_t>(f);
    FaceJoins groups(parent.data());
    splitFans(firstVertex, end, mesh, sharpTest, joinLimit, fans.buffers.fanScratch, normals, groups);
    return;
  }
  auto& pairs = fans.joins[shard];
  pairs.clear();
  FaceJoins join(pairs);
  FanScratch scratch;
  splitFans(firstVertex, end, mesh, sharpTest, joinLimit, scratch, normals, join);
}

void CreaseSplitter::finish() {
  Fans& fans = *fans_;
  const std::size_t faceCount = fans.faceCount();
  // One shard has joined its faces already.
  std::vector<std::uint32_t>& parent = fans.buffers.parent;
  if (fans.shards > 1) {
    parent.resize(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) parent[f] = static_cast<std::uint32_t>(f);
    FaceJoins groups(parent.data());
    for (auto& shard : fans.joins) {
      for (const FacePair& pair : shard) groups(pair.a, pair.b);
      shard.clear();
    }
  }
  fans.release(fans.joins);
  // Groups numbered in the order of their smallest face, as the face-by-face flood fill does.
  Unzeroed<std::int32_t>& faceGroups = fans.faceGroups;
  faceGroups.resize(faceCount);
  std::int32_t groupCount = 0;
  for (std::size_t f = 0; f < faceCount; ++f) {
    const std::uint32_t root = groupRoot(parent.data(), static_cast<std::uint32_t>(f));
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
      placed.push_back(placedPoint(m, fans.position(static_cast<std::uint32_t>(v))));
      oneColour = oneColour && (!vertices || std::memcmp(&vertices[v].colour, &colour, sizeof colour) == 0);
    }
    placed.emplace_back(); // read as the fourth float of the last position
  }
  CornerPlacement job;
  job.indices = indices;
  job.firstFace = firstFace;
  job.lastFace = lastFace;
  job.normals = fans.cornerNormals.data();
  job.groups = fans.faceGroups.data();
  job.m = &m;
  job.placed = keep ? placed.data() : nullptr;
  job.low = low;
  job.vertices = vertices;
  job.positions = fans.positions;
  job.colour = colour;
  job.oneColour = oneColour;
  job.productId = productId;
  job.out = fans.out;
  return pathKernels(fans.cornerCount).placeCorners(job, box);
}

void FaceJoins::record(std::uint32_t a, std::uint32_t b) { pairs_->push_back({a, b}); }

bool splitPathAvailable(SplitPath path) {
  return pathBuilt(path) && (path != SplitPath::avx2 || processorHasAvx2());
}

bool useSplitPath(SplitPath path) {
  if (!splitPathAvailable(path)) return false;
  currentPath().store(path);
  return true;
}

SplitPath splitPath() { return currentPath().load(); }

SplitPath fastestSplitPath() { return fastestPath(); }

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

} // namespace mesh
