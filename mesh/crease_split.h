#pragma once
// Vertex normals and the crease split of indexed triangle meshes.
//
// The split gives one vertex per triangle corner: smooth normals inside a smooth region, the
// face normal at sharp edges, and each face's smoothing-group number in its vertices' faceGroup.
// Pure functions without shared state; any number of threads may run them on different meshes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "mesh/mesh_vertex.h"

namespace mesh {

inline constexpr float kCreaseAngleDegrees = 40.0f;

struct AdjacencyFace {
  std::uint32_t corners[3] = {0, 0, 0}; // vertex indices a, b, c in index-list order
  Vec3 normal;                          // unit face normal; (0, 0, 1) when degenerate
};

struct EdgeAdjacency {
  std::vector<AdjacencyFace> faces; // one per valid triangle, in triangle order
  // Edge key (smaller index << 32 | larger index) -> faces using it, in the order added.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> edges;
};

[[nodiscard]] inline std::uint64_t edgeKey(std::uint32_t p, std::uint32_t q) {
  const std::uint32_t lo = p < q ? p : q;
  const std::uint32_t hi = p < q ? q : p;
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// Keeps the whole triangles among `count` indices in place whose every index is below
// `vertexCount`, in their order; returns how many indices are kept.
[[nodiscard]] std::size_t keepValidTriangles(std::uint32_t* indices, std::size_t count, std::size_t vertexCount);
// Truncates an index list (any vector of std::uint32_t) to whole triangles and drops every
// triangle with an index not below `vertexCount`, keeping the order of the rest. Broken lists
// from a file never reach the split or the merge.
template <typename Indices>
void dropInvalidTriangles(Indices& indices, std::size_t vertexCount) {
  indices.resize(keepValidTriangles(indices.data(), indices.size(), vertexCount));
}

// Each vertex normal becomes the normalised sum of the unit normals of the valid triangles using
// it, every face counting equally; (0, 0, 1) where that sum is shorter than 1e-8.
void recomputeNormals(ProductMesh& mesh);

// The split copy of `mesh` with the 40 degree crease angle. The index list is cleaned with
// dropInvalidTriangles first; a mesh left without triangles keeps its vertices with recomputed
// normals and an empty index list. The result equals recomputeNormals, buildEdgeAdjacency and
// splitByCreaseAngle in turn on the cleaned copy, bit for bit, vertex order included, but works
// vertex by vertex over the faces around each vertex instead of through a table of edges, in
// time linear in the triangles.
[[nodiscard]] ProductMesh buildCreaseSplitMesh(const ProductMesh& mesh);
// The same split of a mesh the caller gives up, without copying it first.
[[nodiscard]] ProductMesh buildCreaseSplitMesh(ProductMesh&& mesh);

// The vertices of buildCreaseSplitMesh(mesh) written to `out`, which has room for
// mesh.indices.size() of them, for a mesh whose index list is whole triangles (at least one),
// every index below the vertex count. The split's index list is then 0, 1, 2, ... and its box
// that of `mesh`. For callers that place the split straight into a larger buffer.
void writeCreaseSplitVertices(const ProductMesh& mesh, MeshVertex* out);

class CreaseSplitMemory;

// writeCreaseSplitVertices in steps, so that one large mesh can be split on several threads. The
// constructor gathers the faces around each vertex on the calling thread; then faceNormals(s)
// for every shard s below `shards`, then splitVertices(s) for every shard, each call once, any
// number of them at once on different threads, every faceNormals call returned before the first
// splitVertices call starts; then finish() on one thread; then write(s) or place(s) for every
// shard. Only write and place touch `out`, each vertex once, in order: until then `out` need not
// be there. The result does not depend on the shard count. `mesh` must outlive the splitter and
// `out` its last write or place; nothing else is shared.
class CreaseSplitter {
public:
  CreaseSplitter(const ProductMesh& mesh, MeshVertex* out, std::size_t shards);
  // The same for the mesh of vertices at `positions`, all in `colour`, with zero normals, product
  // id and face group, without those vertices being built; `positions` and `indices` must
  // outlive the splitter as `mesh` must. With `memory`, the splitter works in it and leaves it
  // for the next, instead of memory of its own; `memory` must outlive the splitter and serve one
  // splitter at a time.
  CreaseSplitter(std::span<const Vec3> positions, Vec3 colour, std::span<const std::uint32_t> indices,
                 MeshVertex* out, std::size_t shards, CreaseSplitMemory* memory = nullptr);
  ~CreaseSplitter();
  CreaseSplitter(const CreaseSplitter&) = delete;
  CreaseSplitter& operator=(const CreaseSplitter&) = delete;

  void faceNormals(std::size_t shard);
  void splitVertices(std::size_t shard);
  // Numbers the smoothing groups of the faces.
  void finish();
  // After finish: writes the split vertices of `shard`'s faces as writeCreaseSplitVertices does;
  // once per shard, any number at once on different threads.
  void write(std::size_t shard);
  // After finish, instead of write: writes the split vertices of `shard`'s faces placed by `m`
  // (position m · (p, 1) without division, normal by m's 3x3 part without renormalising, in
  // double, the position computed once per mesh vertex) with `productId` stamped; once per
  // shard, any number at once on different threads. Returns the box of the placed positions
  // grown corner by corner, so the shards' boxes united in shard order equal the box grown over
  // all of them.
  [[nodiscard]] Aabb place(std::size_t shard, const Mat4d& m, std::int32_t productId);

private:
  struct Fans;
  std::unique_ptr<Fans> fans_;
};

// Working memory of crease splits, kept from one split to the next: a thread splitting many
// meshes in turn allocates it and faults its pages in once, as the meshes grow, not for every
// mesh. Used by one thread at a time.
class CreaseSplitMemory {
public:
  CreaseSplitMemory();
  ~CreaseSplitMemory();
  CreaseSplitMemory(const CreaseSplitMemory&) = delete;
  CreaseSplitMemory& operator=(const CreaseSplitMemory&) = delete;

  // Makes room at once for splits of meshes of up to `vertices` vertices and `corners` index
  // entries, so that the memory is not grown, copied and touched afresh step by step as the
  // meshes grow.
  void reserve(std::size_t vertices, std::size_t corners);

private:
  friend class CreaseSplitter;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// The instructions the splits run in: one item at a time (plain, built everywhere), in the four
// lanes every x86-64 has (sse2), or in AVX2 registers (avx2) for the ring fans of four to eight
// faces, nearly every vertex of a building mesh, and the placing. All give the same vertices bit
// for bit. The fastest the processor has is taken from the start; tests and benchmarks take each
// in turn to compare them.
enum class SplitPath : std::uint8_t { plain, sse2, avx2 };

// Whether this build and processor have `path`.
[[nodiscard]] bool splitPathAvailable(SplitPath path);
// The path the splits take from now on; false, with nothing changed, for a path not available.
// Not to be called while a split runs.
bool useSplitPath(SplitPath path);
// The path the splits take now, and the one they take from the start.
[[nodiscard]] SplitPath splitPath();
[[nodiscard]] SplitPath fastestSplitPath();

// False when the index count is below 3 or not a multiple of 3, or no triangle is valid.
[[nodiscard]] bool buildEdgeAdjacency(const ProductMesh& mesh, EdgeAdjacency& adjacency);

// One group number per face: faces reached across an edge whose normals' dot product exceeds
// cos(crease) (strictly) join the group of the face they were reached from.
[[nodiscard]] std::vector<std::int32_t> buildSmoothingGroups(const EdgeAdjacency& adjacency, float creaseDegrees);

// True when two of the edge's faces differ by more than the crease angle (strictly).
[[nodiscard]] bool isSharpEdge(const EdgeAdjacency& adjacency, std::uint64_t key, float creaseDegrees);

// The mean unit normal of the faces around `vertex` reachable from `face` without crossing a
// sharp edge, each face counted once: their normals summed in the order a breadth-first search
// from `face` reaches them, or, around a vertex of more than 64 corners, from the first (lowest)
// of those faces, so that all of them take one sum; then normalised, or `face`'s own normal
// where the sum is not longer than 1e-8.
[[nodiscard]] Vec3 averagedCornerNormal(const EdgeAdjacency& adjacency, std::uint32_t face, std::uint32_t vertex,
                                        float creaseDegrees);

// Rebuilds the mesh with three vertices per face of the adjacency; the box is kept.
void splitByCreaseAngle(ProductMesh& mesh, const EdgeAdjacency& adjacency, float creaseDegrees);

} // namespace mesh
