/*
 * Exercises the mesh store and the mesh splitter without a Vulkan device, so slots carry vertices,
 * index counts and boxes but no buffers. Small generated meshes have counts and extents that can
 * be worked out by hand, and those figures tell one slot or part from another. The store tests
 * follow slot numbers and slot addresses through adding, replacing and releasing, and check that a
 * mesh handed over is emptied even when it is refused. The splitter tests turn the parts back into
 * position triples and compare them with the source mesh.
 */
#include "render/gpu/gpu_mesh_store.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "mesh/line_meshes.h"

namespace render {
namespace {

const GpuUploadContext kNoDevice{};

// The default normal faces +z, matching the counter-clockwise triangles in the z = 0 plane built
// below.
mesh::MeshVertex vertexAt(float x, float y, float z, mesh::Vec3 normal = {0.0f, 0.0f, 1.0f}) {
  mesh::MeshVertex v;
  v.position = {x, y, z};
  v.normal = normal;
  return v;
}

// n separate triangles (three fresh vertices each) laid along x.
mesh::ProductMesh triangleStrip(std::size_t n) {
  mesh::ProductMesh mesh;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<float>(i);
    // Taken before the three vertices are pushed, so it is the index of the first of them: the
    // second triangle has base 3 and indices 3, 4, 5.
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(vertexAt(x, 0.0f, 0.0f));
    mesh.vertices.push_back(vertexAt(x + 1.0f, 0.0f, 0.0f));
    mesh.vertices.push_back(vertexAt(x, 1.0f, 0.0f));
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
  }
  // For n triangles the box runs from (0, 0, 0) to (n, 1, 0), which the bounds checks below rely
  // on.
  mesh.bounds = mesh::boundsOfVertices(mesh);
  return mesh;
}

// A fan around vertex 0: triangles (0, i, i + 1) share vertices.
mesh::ProductMesh triangleFan(std::uint32_t triangles) {
  mesh::ProductMesh mesh;
  mesh.vertices.push_back(vertexAt(0.0f, 0.0f, 0.0f));
  // The inclusive end gives one more rim vertex than there are triangles, because the last
  // triangle also uses i + 1. With the hub that makes triangles + 2 vertices: a fan of 10 has 12
  // vertices and 30 indices. The bounds are left unset here.
  for (std::uint32_t i = 0; i <= triangles; ++i)
    mesh.vertices.push_back(vertexAt(static_cast<float>(i), 1.0f, static_cast<float>(i % 3)));
  for (std::uint32_t i = 1; i <= triangles; ++i) mesh.indices.insert(mesh.indices.end(), {0u, i, i + 1});
  return mesh;
}

TEST(GpuMeshStore, SlotsAreNumberedFromZeroAndAgainAfterReleaseAll) {
  GpuMeshStore store;
  EXPECT_EQ(store.addMeshBuffers(triangleStrip(1), kNoDevice), 0);
  EXPECT_EQ(store.addMeshBuffers(triangleStrip(2), kNoDevice), 1);
  EXPECT_EQ(store.slotCount(), 2u);
  store.releaseAll(VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(store.slotCount(), 0u);
  EXPECT_EQ(store.mesh(0), nullptr);
  // Uses addMesh where the earlier slots came from addMeshBuffers: both draw on the same
  // numbering.
  EXPECT_EQ(store.addMesh(triangleStrip(1), kNoDevice), 0);
}

TEST(GpuMeshStore, ReleaseSlotsFromDropsTheLaterSlotsAndNumberingGoesOnFromThere) {
  GpuMeshStore store;
  // Slot n - 1 gets n triangles, so the index count identifies the slot: slot 1 must still report
  // 6 after the later ones are dropped.
  for (std::size_t n = 1; n <= 4; ++n) ASSERT_GE(store.addMeshBuffers(triangleStrip(n), kNoDevice), 0);
  const GpuMesh* kept = store.mesh(1);
  store.releaseSlotsFrom(2, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(store.slotCount(), 2u);
  EXPECT_EQ(store.mesh(1), kept) << "earlier slots stay where they were";
  EXPECT_EQ(store.mesh(1)->indexCount, 6u);
  EXPECT_EQ(store.mesh(2), nullptr);
  // The number of a released slot is given out again, so a slot number kept from before the
  // release would now name a different mesh.
  EXPECT_EQ(store.addMeshBuffers(triangleStrip(1), kNoDevice), 2);
  store.releaseSlotsFrom(7, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(store.slotCount(), 3u) << "a count beyond the store changes nothing";
  store.releaseSlotsFrom(0, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(store.slotCount(), 0u);
}

TEST(GpuMeshStore, AMeshWithoutVerticesOrWithoutIndicesGetsNoSlotAndIsConsumed) {
  struct Case {
    const char* name;
    bool withVertices;
    bool withIndices;
  };
  const Case cases[] = {{"vertices only", true, false}, {"indices only", false, true}, {"empty", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuMeshStore store;
    // One slot exists beforehand, so a refused mesh can be seen to leave the count at 1 rather
    // than merely at zero.
    ASSERT_EQ(store.addMeshBuffers(triangleStrip(1), kNoDevice), 0);
    mesh::ProductMesh mesh = triangleStrip(2);
    if (!c.withVertices) mesh.vertices.clear();
    if (!c.withIndices) mesh.indices.clear();
    // Copied before the first call, since each add empties the mesh it is given and both entry
    // points need the same input.
    mesh::ProductMesh copy = mesh;
    EXPECT_EQ(store.addMeshBuffers(std::move(mesh), kNoDevice), -1);
    EXPECT_EQ(store.addMesh(std::move(copy), kNoDevice), -1);
    EXPECT_EQ(store.slotCount(), 1u);
    // Reading the moved-from meshes is deliberate: a refusal also consumes them, so a caller
    // cannot retry with the same object.
    EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty());
    EXPECT_TRUE(copy.vertices.empty() && copy.indices.empty());
    // The variant that returns a list reports an empty mesh with an empty list instead of -1.
    EXPECT_TRUE(store.addMeshBufferParts(mesh::ProductMesh{}, kNoDevice).empty());
  }
}

TEST(GpuMeshStore, WithoutADeviceASlotHasNoBuffersButCountsItsIndicesAndBoxesItsOwnVertices) {
  GpuMeshStore store;
  mesh::ProductMesh mesh = triangleStrip(3);
  mesh.bounds = mesh::Aabb{-100, -100, -100, 100, 100, 100}; // stale box: the slot computes its own
  const std::int32_t slot = store.addMeshBuffers(std::move(mesh), kNoDevice);
  ASSERT_EQ(slot, 0);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
  const GpuMesh* gpu = store.mesh(0);
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->vertexBuffer, VK_NULL_HANDLE);
  EXPECT_EQ(gpu->indexBuffer, VK_NULL_HANDLE);
  EXPECT_EQ(gpu->vertexMemory, VK_NULL_HANDLE);
  EXPECT_EQ(gpu->indexMemory, VK_NULL_HANDLE);
  EXPECT_EQ(gpu->indexCount, 9u);
  EXPECT_EQ(gpu->indexType, VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(gpu->vertices.size(), 9u);
  // The third triangle starts at x = 2 and reaches x = 3, so the box ends at (3, 1, 0), not at the
  // 100s set above.
  EXPECT_EQ(store.meshBounds(0), (mesh::Aabb{0, 0, 0, 3, 1, 0}));
  EXPECT_EQ(store.deviceMemoryBytes(), 0u);
  EXPECT_EQ(store.bufferPayloadBytes(), 0u);
}

TEST(GpuMeshStore, LookupsOutOfRangeGiveNullOrThrow) {
  GpuMeshStore store;
  ASSERT_EQ(store.addMeshBuffers(triangleStrip(1), kNoDevice), 0);
  // The failure value -1 becomes 4294967295 when cast to an unsigned slot number, and the lookup
  // must treat that as out of range.
  EXPECT_EQ(store.mesh(static_cast<std::uint32_t>(-1)), nullptr);
  EXPECT_EQ(store.mesh(1), nullptr);
  EXPECT_NE(store.mesh(0), nullptr);
  // Unlike mesh(), which can answer with null, meshBounds() reports a bad slot by throwing.
  EXPECT_THROW((void)store.meshBounds(1), std::out_of_range);
  EXPECT_THROW((void)store.meshBounds(static_cast<std::uint32_t>(-1)), std::out_of_range);
}

TEST(GpuMeshStore, AddMeshRecomputesNormalsAsTrianglesWhileAddMeshBuffersKeepsThem) {
  const mesh::Vec3 given{1.0f, 0.0f, 0.0f};
  mesh::ProductMesh lines;
  mesh::appendLineSegment(lines, {0, 0, 0}, {1, 0, 0}, {});
  mesh::appendLineSegment(lines, {0, 1, 0}, {2, 2, 0}, {});
  // Every normal is turned to +x, away from the +z that recomputing yields, so the two ways of
  // adding give different results.
  for (mesh::MeshVertex& v : lines.vertices) v.normal = given;
  mesh::ProductMesh copy = lines;

  GpuMeshStore store;
  const std::int32_t recomputed = store.addMesh(std::move(lines), kNoDevice);
  const std::int32_t kept = store.addMeshBuffers(std::move(copy), kNoDevice);
  ASSERT_GE(recomputed, 0);
  ASSERT_GE(kept, 0);
  // Indices 0 1 2 read as a triangle in z = 0 facing +z; vertex 3 is in no triangle and gets
  // the fallback (0, 0, 1).
  for (const mesh::MeshVertex& v : store.mesh(static_cast<std::uint32_t>(recomputed))->vertices)
    EXPECT_EQ(v.normal, (mesh::Vec3{0.0f, 0.0f, 1.0f}));
  for (const mesh::MeshVertex& v : store.mesh(static_cast<std::uint32_t>(kept))->vertices) EXPECT_EQ(v.normal, given);
}

TEST(GpuMeshStore, ReplaceMeshFillsTheSlotInPlace) {
  GpuMeshStore store;
  ASSERT_EQ(store.addMesh(triangleStrip(1), kNoDevice), 0);
  ASSERT_EQ(store.addMesh(triangleStrip(1), kNoDevice), 1);
  // The address is compared as well as the contents, because code holding a GpuMesh pointer must
  // see the new mesh through it after a replacement.
  const GpuMesh* before = store.mesh(0);
  ASSERT_TRUE(store.replaceMesh(0, triangleStrip(4), kNoDevice));
  EXPECT_EQ(store.mesh(0), before) << "the slot keeps its address";
  EXPECT_EQ(store.mesh(0)->indexCount, 12u);
  EXPECT_EQ(store.meshBounds(0), (mesh::Aabb{0, 0, 0, 4, 1, 0}));
  EXPECT_EQ(store.mesh(1)->indexCount, 3u);
  EXPECT_EQ(store.retiredCount(), 0u) << "CPU-only slotList retire no buffers";
}

TEST(GpuMeshStore, ReplaceMeshRefusesAMissingSlotOrAnEmptyMeshAndKeepsTheOldSlot) {
  GpuMeshStore store;
  ASSERT_EQ(store.addMesh(triangleStrip(2), kNoDevice), 0);
  mesh::ProductMesh outside = triangleStrip(1);
  // Slot 1 is just past the end: replacing does not append, so the count stays at 1.
  EXPECT_FALSE(store.replaceMesh(1, std::move(outside), kNoDevice));
  EXPECT_TRUE(outside.vertices.empty() && outside.indices.empty()) << "consumed all the same";
  EXPECT_EQ(store.slotCount(), 1u);

  mesh::ProductMesh empty = triangleStrip(1);
  // The vertices remain, so missing indices alone are enough for a refusal.
  empty.indices.clear();
  EXPECT_FALSE(store.replaceMesh(0, std::move(empty), kNoDevice));
  EXPECT_EQ(store.mesh(0)->indexCount, 6u) << "a failed replacement leaves the previous mesh drawable";
  EXPECT_EQ(store.meshBounds(0), (mesh::Aabb{0, 0, 0, 2, 1, 0}));
}

TEST(GpuMeshStore, AppendingKeepsPointersToEarlierSlots) {
  GpuMeshStore store;
  ASSERT_EQ(store.addMeshBuffers(triangleStrip(1), kNoDevice), 0);
  const GpuMesh* first = store.mesh(0);
  // A thousand additions would make a plain contiguous array reallocate and move its elements;
  // slot storage has to grow without moving earlier slots.
  for (int i = 0; i < 1000; ++i) ASSERT_GE(store.addMeshBuffers(triangleStrip(1), kNoDevice), 0);
  EXPECT_EQ(store.mesh(0), first);
}

// The triangles of a list of parts, as position triples in order.
std::vector<std::array<mesh::Vec3, 3>> trianglesOf(const std::vector<mesh::ProductMesh>& parts) {
  // Indices are resolved to positions, so meshes compare equal even when the splitter has
  // renumbered vertices or repeated shared ones in several parts. The at() calls throw on an index
  // outside its part.
  std::vector<std::array<mesh::Vec3, 3>> out;
  for (const mesh::ProductMesh& p : parts)
    for (std::size_t t = 0; t + 2 < p.indices.size(); t += 3)
      out.push_back({p.vertices.at(p.indices[t]).position, p.vertices.at(p.indices[t + 1]).position,
                     p.vertices.at(p.indices[t + 2]).position});
  return out;
}

TEST(SplitMeshForBufferLimit, AMeshThatFitsComesBackWhole) {
  mesh::ProductMesh mesh = triangleFan(10);
  const mesh::ProductMesh original = mesh;
  std::vector<mesh::ProductMesh> parts = splitMeshForBufferLimit(std::move(mesh), 1u << 20);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].indices, original.indices);
  EXPECT_EQ(parts[0].vertices.size(), original.vertices.size());
}

TEST(SplitMeshForBufferLimit, PartsFitTheLimitAndKeepEveryTriangleInOrder) {
  struct Case {
    const char* name;
    mesh::ProductMesh mesh;
    VkDeviceSize limit;
  };
  // Limits are in bytes per buffer. Room for 10 vertices lets a fan part hold the hub and 9 rim
  // vertices, so 8 triangles; room for 7 fits two separate triangles and leaves one vertex unused.
  const Case cases[] = {
      {"vertex bound: fan of shared vertices", triangleFan(100), 10 * sizeof(mesh::MeshVertex)},
      {"vertex bound: separate triangles", triangleStrip(50), 7 * sizeof(mesh::MeshVertex)},
      {"index bound", triangleFan(100), 10 * sizeof(std::uint32_t) + 3},
      {"tiny limit still makes whole triangles", triangleStrip(5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh::ProductMesh original = c.mesh;
    // The table is const and the splitter consumes its input, so it gets its own copy while
    // original stays intact for the final comparison.
    mesh::ProductMesh mesh = c.mesh;
    const std::vector<mesh::ProductMesh> parts = splitMeshForBufferLimit(std::move(mesh), c.limit);
    ASSERT_GT(parts.size(), 1u);
    const VkDeviceSize vertexRoom = std::max<VkDeviceSize>(c.limit / sizeof(mesh::MeshVertex), 3);
    // Four bytes per index, rounded down to whole triangles: a limit of 43 bytes gives 10 indices,
    // then 9. The floor of 3 covers a limit of 1 byte, where a part may exceed the limit because a
    // triangle cannot be divided.
    const VkDeviceSize indexRoom = std::max<VkDeviceSize>(c.limit / 4 / 3 * 3, 3);
    for (const mesh::ProductMesh& p : parts) {
      EXPECT_LE(p.vertices.size(), vertexRoom);
      EXPECT_LE(p.indices.size(), indexRoom);
      EXPECT_EQ(p.bounds, mesh::boundsOfVertices(p));
      // Indices count from zero within each part, since every part has its own vertex array.
      for (std::uint32_t i : p.indices) EXPECT_LT(i, p.vertices.size());
    }
    // Comparing the ordered lists catches a triangle that is lost, doubled, moved or wound
    // differently across the part borders.
    EXPECT_EQ(trianglesOf(parts), trianglesOf({original}));
  }
}

TEST(GpuMeshStore, AddMeshBufferPartsWithoutADeviceMakesOneSlot) {
  GpuMeshStore store;
  const std::vector<std::int32_t> slotList = store.addMeshBufferParts(triangleFan(20), kNoDevice);
  // With no device the fan stays whole: one slot, number 0, with all 20 * 3 = 60 indices.
  EXPECT_EQ(slotList, std::vector<std::int32_t>{0});
  EXPECT_EQ(store.mesh(0)->indexCount, 60u);
}

} // namespace
} // namespace render
