#pragma once
// Draw-group assembly: every loaded product's mesh crease-split, placed, re-centred on the model
// centre and stamped with its express id, then merged into one group per (storey key, IFC type),
// the unit the viewport uploads and draws.
//
// Placements, the model box and its centre stay in double until the vertices are re-centred, so
// a model placed hundreds of kilometres from the origin keeps its millimetres.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/common/load_model_snapshot.h"
#include "ifc/pipeline/geometry_blocks.h"
#include "mesh/draw_group.h"
#include "mesh/mesh_vertex.h"
#include "records/product_ref.h"

namespace ifc {

using WorldPoint = std::array<double, 3>;

// One loaded product as the assembly takes it.
struct RenderMeshSource {
  PositionList positions;            // the product's mesh in its own frame
  mesh::Vec3 colour;                 // of all its vertices
  IndexList indices;
  mesh::Aabb bounds;                 // of those positions
  mesh::Mat4d transform = mesh::identityMat4d(); // placement, column-major
  std::string storeyKey;
  std::int32_t expressId = 0;
  records::ProductRef ref;
};

// One product ready to merge: vertices relative to the model centre, product id stamped.
struct PreparedMesh {
  std::string storeyKey;
  std::string ifcType;
  std::int32_t expressId = 0;
  records::ProductRef ref;
  mesh::VertexBuffer vertices;
  mesh::IndexBuffer indices;
};

struct DrawGroupSet {
  std::vector<mesh::DrawGroup> groups;  // ascending key: storey key, then IFC type, as byte strings
  std::vector<StringPair> keys;   // parallel to groups
};

struct RenderMeshAssembly {
  mesh::Aabb bounds;            // the union of every source's placed box (world coordinates)
  WorldPoint centre{0, 0, 0};     // the centre of that box in double; (0, 0, 0) without a valid box
  std::vector<mesh::DrawGroup> drawGroups;
  std::vector<StringPair> drawGroupKeys;
};

// Called from the preparation threads, several at once, without any lock of the assembly.
using AssemblyProgressFn = void (*)(std::size_t done, std::size_t total, void* user);

// Prepares the sources straight into their groups' buffers, reserved beforehand from the sources'
// triangle counts. With `threads` above 1 the buffers are sized (their pages faulted in on helper
// threads while the caller sizes them) as `threads` threads of its own and then the caller too
// prepare the sources, the largest first, when there are two or more; each source is
// crease-split before it waits for its group's buffers and writes each of its vertices there
// once, and the sources are released on the caller once all are written. With one thread the
// caller appends the sources to their groups in order, each member's share sized just before
// it is written, and releases the sources at the end. A source with more than half a thread's share of all triangles
// (and enough of them) is crease-split and placed on up to `threads` further threads of its own.
// The groups equal mergeIntoDrawGroups of every source's prepareProductMesh.
// `times`, when given, has room for three: the milliseconds of the preparation (times[0]), of
// the planning and group boxes around it (times[1]) and of making the group buffers' storage
// before it (times[2]; on one thread this includes the hook's call and faulting the pages in).
// The result depends only on the sources, never on the thread count. `makeRoomFor`, when given,
// is called once on the caller with the bytes the groups' storage and the splits' working memory
// will take: the place to hand free heap back to the system where those bytes would raise the
// peak. With one thread it comes after the storage is reserved and before its pages are touched,
// so that a release gives back only what stays free (every page given back among the sources
// breaks up the large page it lay in, and on some virtual machines each first read of those pages
// then costs more); with more threads, before the groups are planned. Throws std::runtime_error
// when a preparation thread cannot be started (after the others have prepared every source and
// been joined), and rethrows what a preparation threw once all threads are joined.
[[nodiscard]] RenderMeshAssembly assembleRenderMeshes(std::vector<RenderMeshSource> sources, int threads,
                                                      AssemblyProgressFn progress, void* user, double* times,
                                                      void (*makeRoomFor)(std::uint64_t bytes) = nullptr);

// The bytes the draw groups of assembleRenderMeshes(sources, ...) take, 44 a vertex and 4 an
// index (what the reveal uploads), worked out without making them: three vertices and three
// indices a valid triangle, a source's positions when none of its triangles is valid. The index
// lists are read on up to `threads` threads.
[[nodiscard]] std::uint64_t drawGroupBytes(const std::vector<RenderMeshSource>& sources, int threads);

// Nothing for a source without positions or indices. The source's vertices are its positions in
// its colour, with zero normals, product id and face group.
[[nodiscard]] std::optional<PreparedMesh> prepareProductMesh(const RenderMeshSource& source, const WorldPoint& centre);

// Appends each vertex placed by `m` (position m · (p, 1) without division, normal by m's 3x3
// part without renormalising), computed in double, with `productId` stamped.
void transformMeshVertices(const mesh::VertexBuffer& vertices, const mesh::Mat4d& m,
                           std::int32_t productId, mesh::VertexBuffer& out);

// Consumes its input. The output order depends only on the keys and the express ids.
[[nodiscard]] DrawGroupSet mergeIntoDrawGroups(std::vector<PreparedMesh> prepared);

// `count` positions in at most `shards` contiguous runs whose sizes differ by at most one
// (ten over four: 3, 3, 2, 2); none for a count of 0.
[[nodiscard]] std::vector<std::vector<std::size_t>> planBalancedShards(std::size_t count, int shards);

} // namespace ifc
