/*
 * Builds the grid and axes helper meshes without a GPU and checks them through the scene nodes and
 * mesh store that describe them. Creation fills node and slot 0 with the grid and node and slot 1
 * with the axes. A refit then replaces the grid in slot 0 and updates the bounds of node 0, and a
 * refused refit must leave both as they were. Release empties scene and store, so that creation
 * can run again and get the same indices.
 */
#include "render/scene/reference_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "mesh/line_meshes.h"

namespace render {
namespace {

const GpuUploadContext kNoGpu{};

struct HelperScene {
  RenderScene scene;
  GpuMeshStore store;
  std::vector<InstanceBufferSlot> instanceSlots;
  mesh::Aabb box;
  // Uses EXPECT because googletest's ASSERT macros return from the function, which a constructor
  // does not allow. A failed creation therefore still lets the test body run, so a test that
  // indexes nodes should check the count first.
  HelperScene() { EXPECT_TRUE(createHelperMeshes(scene, store, kNoGpu, box)); }
};

// Distinct x positions of lines running along y, and distinct y positions of lines along x.
std::pair<std::size_t, std::size_t> gridLineCounts(const GpuMesh& mesh) {
  std::set<float> xs;
  std::set<float> ys;
  // Indices are read in pairs, one pair per line. Writing the bound as i + 1 < size skips an odd
  // last index and avoids the unsigned wrap that size - 1 would give on an empty mesh.
  for (std::size_t i = 0; i + 1 < mesh.indices.size(); i += 2) {
    const mesh::Vec3 a = mesh.vertices[mesh.indices[i]].position;
    const mesh::Vec3 b = mesh.vertices[mesh.indices[i + 1]].position;
    // Exact float comparison works as long as both ends of a line were written with the same
    // value. The sets drop repeats, so a line split into several segments still counts once.
    if (a.x == b.x) xs.insert(a.x);
    if (a.y == b.y) ys.insert(a.y);
  }
  return {xs.size(), ys.size()};
}

TEST(ReferenceMeshes, HelperMeshesAreTheGridAtNodeZeroAndTheAxesAtNodeOne) {
  HelperScene h;
  ASSERT_EQ(h.scene.nodes.size(), 2u);
  ASSERT_EQ(h.store.slotCount(), 2u);
  const SceneNode& grid = h.scene.nodes[0];
  const SceneNode& axes = h.scene.nodes[1];
  EXPECT_EQ(grid.meshSlot, 0);
  EXPECT_EQ(axes.meshSlot, 1);
  for (const SceneNode* n : {&grid, &axes}) {
    EXPECT_EQ(n->pipelineKind, kPipelineLines);
    EXPECT_EQ(n->local, mesh::identityMat4());
    EXPECT_EQ(n->parentIndex, -1);
    EXPECT_TRUE(n->visible);
  }
  EXPECT_EQ(grid.localBounds, (mesh::Aabb{-10, -10, 0, 10, 10, 0}));
  EXPECT_EQ(axes.localBounds, (mesh::Aabb{0, 0, 0, 2, 2, 2}));
  EXPECT_EQ(h.box, (mesh::Aabb{-10, -10, 0, 10, 10, 2}));
  // Lines from -10 to 10 at a spacing of 1, both borders included, make 21 in each direction.
  EXPECT_EQ(gridLineCounts(*h.store.mesh(0)), (std::pair<std::size_t, std::size_t>{21, 21}));
}

TEST(ReferenceMeshes, GridRefitCoversTheScaledModelBoxWithAtMost2000LinesPerAxis) {
  struct Case {
    const char* name;
    mesh::Aabb model;
    float spacing;
  };
  // The spacing follows from the box after scaling by 1.1. A width of 1800 becomes 1980, which
  // fits under 2000 lines at spacing 1. A width of 2000 becomes 2200, too many, so the spacing
  // goes to 10. A width of 10^6 becomes 1.1 million, which needs 1000, since 100 would still give
  // 11000 lines.
  const Case cases[] = {
      {"a building", mesh::Aabb{-20, -10, 0, 20, 10, 30}, 1.0f},
      {"exactly at the cap", mesh::Aabb{-900, -5, 0, 900, 5, 1}, 1.0f},
      {"just beyond the cap", mesh::Aabb{-1000, -5, 0, 1000, 5, 1}, 10.0f},
      {"a site of 10 km", mesh::Aabb{-5000, -5000, 0, 5000, 5000, 10}, 10.0f},
      {"a georeferenced box spanning 10^6 m", mesh::Aabb{0, 0, 0, 1.0e6f, 2.0e5f, 50}, 1000.0f},
      {"a thin model far from the origin", mesh::Aabb{2.5e6f, 5.7e6f, 0, 2.5e6f + 30, 5.7e6f + 30, 10}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperScene h;
    EXPECT_EQ(gridSpacingForBounds(mesh::scaleBoundsAboutCentre(c.model, 1.1f)), c.spacing);
    ASSERT_TRUE(fitGridToModelBounds(h.scene, h.store, kNoGpu, c.model));
    const GpuMesh& grid = *h.store.mesh(0);
    const auto [columns, rows] = gridLineCounts(grid);
    EXPECT_LE(columns, 2000u);
    EXPECT_LE(rows, 2000u);
    EXPECT_EQ(h.scene.nodes[0].localBounds, grid.bounds);
    const mesh::Aabb scaled = mesh::scaleBoundsAboutCentre(c.model, 1.1f);
    // The grid may reach past the scaled box but never fall short of it, so these are inequalities
    // and not exact values.
    EXPECT_LE(grid.bounds.minX, scaled.minX);
    EXPECT_GE(grid.bounds.maxX, scaled.maxX);
    EXPECT_LE(grid.bounds.minY, scaled.minY);
    EXPECT_GE(grid.bounds.maxY, scaled.maxY);
    // The grid lies one unit below the model's own lowest point; the unscaled box is used here,
    // unlike for x and y.
    EXPECT_FLOAT_EQ(grid.bounds.minZ, c.model.minZ - 1.0f);
    EXPECT_EQ(h.scene.nodes.size(), 2u);
    EXPECT_EQ(h.store.slotCount(), 2u) << "replaced in place";
  }
}

TEST(ReferenceMeshes, GridRefitRefusesBadBoxesAndScenesWithoutAGridAndKeepsTheOldGrid) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    mesh::Aabb model;
  };
  // In the last case both corners are finite, but the width of 6.0e38 exceeds the largest float,
  // about 3.4e38. Checking the corners of the input alone would let it through.
  const Case cases[] = {
      {"empty", mesh::Aabb{}},
      {"max below min", mesh::Aabb{0, 0, 0, -1, 1, 1}},
      {"NaN", mesh::Aabb{nan, 0, 0, 1, 1, 1}},
      {"infinite", mesh::Aabb{-inf, 0, 0, 1, 1, 1}},
      {"beyond float range after scaling", mesh::Aabb{-3.0e38f, 0, 0, 3.0e38f, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperScene h;
    // Held by value, because a reference would compare the store's indices with themselves and
    // pass whatever the refit did.
    const mesh::IndexBuffer before = h.store.mesh(0)->indices;
    EXPECT_FALSE(fitGridToModelBounds(h.scene, h.store, kNoGpu, c.model));
    EXPECT_EQ(h.store.mesh(0)->indices, before);
    EXPECT_EQ(h.scene.nodes[0].localBounds, (mesh::Aabb{-10, -10, 0, 10, 10, 0}));
  }

  RenderScene empty;
  GpuMeshStore store;
  EXPECT_FALSE(fitGridToModelBounds(empty, store, kNoGpu, mesh::Aabb{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(store.slotCount(), 0u);

  // A first node exists here, but its mesh slot is -1, so there is no grid mesh to replace. The
  // refit must refuse and not add a slot of its own.
  RenderScene noSlot;
  noSlot.addNode(-1, mesh::identityMat4(), kPipelineLines, mesh::Aabb{}, -1);
  EXPECT_FALSE(fitGridToModelBounds(noSlot, store, kNoGpu, mesh::Aabb{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(store.slotCount(), 0u);
}

TEST(ReferenceMeshes, ReleaseEmptiesSceneAndStoreSoTheNextHelpersStartAtSlotZero) {
  HelperScene h;
  // The object and the origin give the release something to reset beyond what the helpers created.
  h.scene.addObject("S", "IfcWall", 1, mesh::Aabb{0, 0, 0, 1, 1, 1});
  h.scene.setOrigin({1, 2, 3});
  releaseSceneGpuResources(h.scene, h.instanceSlots, h.store, VK_NULL_HANDLE, nullptr);
  EXPECT_TRUE(h.scene.nodes.empty());
  EXPECT_TRUE(h.scene.objects.empty());
  EXPECT_EQ(h.scene.origin, (mesh::Vec3{}));
  EXPECT_EQ(h.store.slotCount(), 0u);
  mesh::Aabb box;
  ASSERT_TRUE(createHelperMeshes(h.scene, h.store, kNoGpu, box));
  EXPECT_EQ(h.scene.nodes[0].meshSlot, 0);
  EXPECT_EQ(h.scene.nodes[1].meshSlot, 1);
}

} // namespace
} // namespace render
