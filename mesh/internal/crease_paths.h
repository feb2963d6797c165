#pragma once
// The entry points of the crease split's three paths, one set per file: the plain path
// (crease_fans.cpp), the SSE2 path (crease_sse2.cpp) and the AVX2 path (crease_avx2.cpp, built
// for AVX2). The splitter (crease_split.cpp) picks one of them in one place; all of them give the
// same bits.

#include <cstddef>
#include <cstdint>

#include "mesh/internal/crease_fans.h"
#include "mesh/internal/crease_rule.h"
#include "mesh/mesh_vertex.h"
#include "mesh/view_geometry.h"

namespace mesh {

// The fan passes over vertices [first, last): each corner's split normal into `out` (by
// corner), each pair of faces that joins handed to `join`.
using SplitFans = void (*)(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                           float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join);

// What placing a shard's corners reads: the corners of faces [firstFace, lastFace), their split
// normals and their faces' groups, placed by `m` (position m · (p, 1), normal by m's 3x3 part,
// in double).
struct CornerPlacement {
  const std::uint32_t* indices = nullptr;
  std::size_t firstFace = 0, lastFace = 0;
  const Vec3* normals = nullptr;       // per corner, with one more readable
  const std::int32_t* groups = nullptr; // per face
  const Mat4d* m = nullptr;
  // The placed position of vertex low + i at placed[i] (with one more readable), when `placed`
  // is not null; else each corner places its vertex itself.
  const Vec3* placed = nullptr;
  std::uint32_t low = 0;
  const MeshVertex* vertices = nullptr; // the mesh's, or null for `positions` all in `colour`
  const Vec3* positions = nullptr;
  Vec3 colour;
  bool oneColour = false; // every vertex in `colour`, bit for bit
  std::int32_t productId = 0;
  MeshVertex* out = nullptr;
};

// Writes the placed corners and returns `box` grown by their positions, corner by corner, as
// Aabb::expand grows it.
using PlaceCorners = Aabb (*)(const CornerPlacement& job, Aabb box);

// m · (p, 1) without division, in double.
[[nodiscard]] inline Vec3 placedPoint(const Mat4d& m, Vec3 p) {
  const double x = p.x, y = p.y, z = p.z;
  return Vec3{static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
              static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
              static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
}

void splitFansPlain(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                    float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join);
[[nodiscard]] Aabb placeCornersPlain(const CornerPlacement& job, Aabb box);

#if defined(MESH_X86_SPLIT_PATHS)
void splitFansSse2(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                   float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join);
// The SSE2 path for the one fan at `v`, whatever its shape: what the AVX2 path hands on.
void splitFanSse2(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                  FanScratch& scratch, Vec3* out, FaceJoins& join);
[[nodiscard]] Aabb placeCornersSse2(const CornerPlacement& job, Aabb box);

// For meshes of fewer than 2^31 corners (the AVX2 lanes hold corners and offsets as 32-bit
// integers); takes the ring fans of four to eight faces and hands the others to the SSE2 path.
void splitFansAvx2(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                   float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join);
[[nodiscard]] Aabb placeCornersAvx2(const CornerPlacement& job, Aabb box);
#endif

} // namespace mesh
