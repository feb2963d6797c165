/*
 * Checks how a scene turns into a draw plan, without a Vulkan device. Nodes, objects and
 * prototypes are culled against a frustum; the surviving nodes and objects become commands that
 * refer to meshes in the store, and prototypes become instanced batches fed by per-prototype
 * instance slots. Those slots keep state between calls: the visible matrices plus the hash and
 * count of the last upload. Other tests cover what the plan rests on: parent transforms, the
 * origin that nodes are re-based on, visible bounds, clearing and the id index.
 */
#include "render/scene/render_scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh/line_meshes.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/orbit_camera.h"
#include "render/scene/draw_plan.h"

namespace render {
namespace {

const GpuUploadContext kNoDevice{};

// The cube [-10, 10]^3 as six inward planes: an independent stand-in for a camera frustum.
mesh::Frustum cubeFrustum() {
  mesh::Frustum f;
  // A point is inside a plane when a*x + b*y + c*z + d is not negative. The first plane gives x +
  // 10 >= 0, so x >= -10, and the second gives 10 - x >= 0, so x <= 10.
  f.planes = {mesh::Plane{1, 0, 0, 10}, mesh::Plane{-1, 0, 0, 10}, mesh::Plane{0, 1, 0, 10},
              mesh::Plane{0, -1, 0, 10}, mesh::Plane{0, 0, 1, 10}, mesh::Plane{0, 0, -1, 10}};
  return f;
}

mesh::Aabb box(float x0, float y0, float z0, float x1, float y1, float z1) { return mesh::Aabb{x0, y0, z0, x1, y1, z1}; }

mesh::Mat4 translation(float x, float y, float z) {
  mesh::Mat4 m = mesh::identityMat4();
  // Matrices are column-major, so the translation sits in elements 12 to 14.
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

mesh::ProductMesh triangle() {
  mesh::ProductMesh mesh;
  mesh::appendLineSegment(mesh, {0, 0, 0}, {1, 0, 0}, {});
  mesh::appendLineSegment(mesh, {0, 1, 0}, {0, 1, 0}, {});
  // Replaces whatever indices the line helper left with a single triangle over the first three
  // vertices. The second segment has both ends at (0, 1, 0), so its last vertex goes unused.
  mesh.indices = {0, 1, 2};
  return mesh;
}

// `n` drawable CPU-only slots. A slot without indices cannot be made (the store refuses empty
// meshes), so the tests reach that case through a slot index past the end.
GpuMeshStore storeWithSlots(int n) {
  GpuMeshStore store;
  // Also checks that slots are handed out in order from 0, which the tests rely on when they name
  // slots by number.
  for (int i = 0; i < n; ++i) EXPECT_EQ(store.addMeshBuffers(triangle(), kNoDevice), i);
  return store;
}

TEST(DrawPlan, AnEmptySceneGivesAnEmptyPlan) {
  RenderScene scene;
  GpuMeshStore store;
  std::vector<InstanceBufferSlot> instanceSlots;
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, cubeFrustum(), kNoDevice);
  EXPECT_TRUE(plan.commands.empty());
  EXPECT_TRUE(plan.batches.empty());
}

TEST(DrawPlan, CullsObjectsAgainstTheFrustumOnAKnownLayout) {
  struct Case {
    const char* name;
    mesh::Aabb bounds;
    bool drawn;
  };
  // A box is culled only when it lies wholly outside some plane. With its top at z = -10 the -z
  // plane gives -10 + 10 = 0, which still counts as inside, while -10.001 gives a negative value
  // and is culled.
  const Case cases[] = {
      {"inside", box(-1, -1, -1, 1, 1, 1), true},
      {"straddles the +x plane", box(9, 0, 0, 12, 1, 1), true},
      {"wholly beyond +x", box(10.5f, 0, 0, 12, 1, 1), false},
      {"wholly beyond -y", box(0, -30, 0, 1, -11, 1), false},
      {"wholly behind the near (-z) plane", box(0, 0, -20, 1, 1, -10.001f), false},
      {"touches the -z plane", box(0, 0, -20, 1, 1, -10), true},
      {"encloses the frustum", box(-100, -100, -100, 100, 100, 100), true},
      {"empty box", mesh::Aabb{}, false},
  };
  RenderScene scene;
  GpuMeshStore store = storeWithSlots(1);
  // Objects are added in table order, so an object's index is also its case's index. The checks
  // below use this to find the expected result, here objects 0, 1, 5 and 6, in that order.
  for (const Case& c : cases) scene.addObject("S", c.name, 0, c.bounds);
  std::vector<InstanceBufferSlot> instanceSlots;
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, cubeFrustum(), kNoDevice);
  std::vector<std::int32_t> drawn;
  for (const DrawCommand& cmd : plan.commands) drawn.push_back(cmd.objectIndex);
  std::vector<std::int32_t> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].drawn) expected.push_back(static_cast<std::int32_t>(i));
  EXPECT_EQ(drawn, expected);
  for (const DrawCommand& cmd : plan.commands) {
    EXPECT_EQ(cmd.mesh, store.mesh(0));
    EXPECT_EQ(cmd.pipelineKind, kPipelineTriangles);
    EXPECT_FALSE(cmd.flag);
    EXPECT_EQ(cmd.bounds, cases[cmd.objectIndex].bounds);
  }
}

TEST(DrawPlan, CullsWithTheOrbitCamerasFrustumBehindTheEyeAndBesideTheView) {
  OrbitCamera camera;
  const mesh::Aabb model = box(-1, -1, -1, 1, 1, 1);
  camera.fitToBounds(model);
  camera.updateClipPlanes();
  const mesh::Vec3 eye = camera.eyePosition();
  const mesh::Vec3 back = normalize(eye - camera.target); // from the target through the eye and beyond
  const mesh::Vec3 behind = eye + back * 5.0f;
  // The model is centred on the origin, so the target is too and this offset can serve as a
  // position. At the target's depth, 20 distances sideways is about 87 degrees off the view axis,
  // far outside the view.
  const mesh::Vec3 side = camera.basis().side * (camera.distance * 20.0f);
  RenderScene scene;
  GpuMeshStore store = storeWithSlots(1);
  scene.addObject("S", "at the target", 0, model);
  scene.addObject("S", "behind the eye", 0, box(behind.x - 0.1f, behind.y - 0.1f, behind.z - 0.1f, behind.x + 0.1f,
                                                 behind.y + 0.1f, behind.z + 0.1f));
  scene.addObject("S", "far to the side", 0, box(side.x - 0.1f, side.y - 0.1f, side.z - 0.1f, side.x + 0.1f,
                                                  side.y + 0.1f, side.z + 0.1f));
  std::vector<InstanceBufferSlot> instanceSlots;
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, camera.frustum(), kNoDevice);
  ASSERT_EQ(plan.commands.size(), 1u);
  EXPECT_EQ(plan.commands[0].objectIndex, 0);
}

TEST(DrawPlan, SkipsHiddenEntriesMissingSlotsAndSlotsWithoutIndices) {
  RenderScene scene;
  GpuMeshStore store = storeWithSlots(2);
  const mesh::Aabb unit = box(0, 0, 0, 1, 1, 1);
  scene.addNode(0, mesh::identityMat4(), kPipelineLines, unit, -1); // grid
  scene.addNode(1, mesh::identityMat4(), kPipelineLines, unit, -1); // axes
  scene.addObject("S", "visible", 0, unit);
  scene.addObject("S", "hidden", 0, unit);
  scene.addObject("S", "no slot", -1, unit);
  scene.addObject("S", "slot past the store", 7, unit);
  // Nodes and objects are indexed separately: node 0 is the grid, and object 1 below is the one
  // named "hidden", not the axes.
  scene.setNodeVisible(0, false);
  scene.setObjectVisible(1, false);
  scene.setObjectVisible(99, false); // out of range: nothing

  std::vector<InstanceBufferSlot> instanceSlots;
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, cubeFrustum(), kNoDevice);
  ASSERT_EQ(plan.commands.size(), 2u);
  // A command that comes from a node carries -1 as its object index, which is how it is told apart
  // from an object's command.
  EXPECT_EQ(plan.commands[0].objectIndex, -1) << "the axis node, nodes first";
  EXPECT_EQ(plan.commands[0].mesh, store.mesh(1));
  EXPECT_EQ(plan.commands[0].pipelineKind, kPipelineLines);
  EXPECT_EQ(plan.commands[1].objectIndex, 0);
}

TEST(DrawPlan, NodesAreReBasedOnTheOriginWhileObjectsAreNot) {
  RenderScene scene;
  GpuMeshStore store = storeWithSlots(1);
  scene.addNode(0, mesh::identityMat4(), kPipelineLines, box(9, 0, 0, 11, 1, 1), -1);
  scene.addObject("S", "IfcWall", 0, box(0, 0, 0, 1, 1, 1));
  // Re-basing subtracts the origin, so the node's box at x 9..11 is culled as x -1..1 and its
  // model matrix moves by -10. The object's matrix stays the identity, because objects are not
  // shifted.
  scene.setOrigin({10, 0, 0});
  std::vector<InstanceBufferSlot> instanceSlots;
  const DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, cubeFrustum(), kNoDevice);
  ASSERT_EQ(plan.commands.size(), 2u);
  EXPECT_EQ(plan.commands[0].model, translation(-10, 0, 0));
  EXPECT_EQ(plan.commands[0].bounds, box(9, 0, 0, 11, 1, 1)) << "bounds as stored, not transformed";
  EXPECT_EQ(plan.commands[1].model, mesh::identityMat4());

  // Without the re-basing the node's box (x 19..21) would lie outside; with origin 0 it is culled.
  scene.setOrigin({-10, 0, 0});
  // Subtracting -10 moves the node's box from x 9..11 to 19..21, past the +x plane at 10, so only
  // the object's command remains.
  EXPECT_EQ(buildDrawPlan(scene, store, instanceSlots, cubeFrustum(), kNoDevice).commands.size(), 1u);
}

TEST(RenderScene, WorldTransformsFollowParentsAndIgnoreParentsOutOfRange) {
  RenderScene scene;
  const mesh::Aabb unit = box(0, 0, 0, 1, 1, 1);
  EXPECT_EQ(scene.addNode(-1, translation(1, 0, 0), kPipelineLines, unit, -1), 0u);
  EXPECT_EQ(scene.addNode(-1, translation(0, 2, 0), kPipelineLines, unit, 0), 1u);
  EXPECT_EQ(scene.addNode(-1, translation(0, 0, 3), kPipelineLines, unit, 5), 2u);
  // The world transform is right as soon as addNode returns, with no update call: (1, 0, 0) from
  // the parent plus the node's own (0, 2, 0). Parent 5 does not exist, so node 2 is treated as a
  // root.
  EXPECT_EQ(scene.node(1)->world, translation(1, 2, 0));
  EXPECT_EQ(scene.node(2)->world, translation(0, 0, 3));
  EXPECT_EQ(scene.node(3), nullptr);
  scene.node(0)->local = translation(5, 0, 0);
  // Writing a node's local transform directly leaves the stored world transforms stale, the
  // children's included, until this call recomputes them.
  scene.updateWorldTransforms();
  EXPECT_EQ(scene.node(1)->world, translation(5, 2, 0));
}

TEST(RenderScene, VisibleBoundsPreferObjectsThenFallBackToReBasedNodes) {
  RenderScene scene;
  scene.addNode(0, translation(10, 0, 0), kPipelineLines, box(0, 0, 0, 1, 1, 1), -1);
  scene.addObject("S", "a", 0, box(0, 0, 0, 1, 1, 1));
  scene.addObject("S", "b", 0, box(-2, 0, 0, 0, 3, 1));
  scene.addObject("S", "no slot", -1, box(-50, -50, -50, 50, 50, 50));
  scene.setOrigin({4, 0, 0});
  // The union of a and b alone. The object without a mesh slot would widen the box to -50..50 if
  // it counted, and the origin does not shift objects.
  EXPECT_EQ(scene.visibleBounds(), box(-2, 0, 0, 1, 3, 1));
  scene.setObjectVisible(0, false);
  scene.setObjectVisible(1, false);
  // With no drawable object visible, the nodes decide. The node's box moves by its translation and
  // then by the origin: 0 + 10 - 4 = 6 up to 7.
  EXPECT_EQ(scene.visibleBounds(), box(6, 0, 0, 7, 1, 1));
  scene.setNodeVisible(0, false);
  EXPECT_FALSE(scene.visibleBounds().isValid());
}

TEST(RenderScene, ClearEmptiesEverythingAndResetsTheOrigin) {
  RenderScene scene;
  scene.addNode(0, mesh::identityMat4(), kPipelineLines, box(0, 0, 0, 1, 1, 1), -1);
  scene.addObject("S", "IfcWall", 0, box(0, 0, 0, 1, 1, 1));
  SceneIdIndex index;
  index.addObjectEntry(42, 0);
  scene.setIdIndex(std::move(index));
  // A leftover origin would shift the nodes of the next scene, since nodes are re-based on it.
  scene.setOrigin({1, 2, 3});
  scene.clear();
  EXPECT_TRUE(scene.nodes.empty());
  EXPECT_TRUE(scene.objects.empty());
  EXPECT_TRUE(scene.prototypes.empty());
  EXPECT_TRUE(scene.idIndex.empty());
  EXPECT_EQ(scene.origin, (mesh::Vec3{}));
}

TEST(SceneIdIndex, AddsObjectEntriesTheLastGroupWinsAndIdZeroIsIgnored) {
  SceneIdIndex index;
  EXPECT_GE(index.bucket_count(), 8u); // the library may round the request up
  EXPECT_FLOAT_EQ(index.max_load_factor(), 1.0f);
  index.addObjectEntry(0, 1);
  // An object index with all bits set yields no entry either, even though the id is valid.
  index.addObjectEntry(7, ~std::uint64_t{0});
  EXPECT_TRUE(index.empty());
  index.addObjectEntry(7, 3);
  // The same id again overwrites its entry instead of adding a second one, so the index keeps
  // object 5 and a size of 1.
  index.addObjectEntry(7, 5);
  ASSERT_EQ(index.size(), 1u);
  const SceneIdEntry& entry = index.at(7);
  EXPECT_EQ(entry.kind, kSceneEntryObject);
  EXPECT_EQ(entry.objectIndex, 5);
  EXPECT_EQ(entry.nodeIndex, -1);
  EXPECT_EQ(entry.prototypeIndex, -1);
  EXPECT_EQ(entry.instanceIndex, -1);
}

TEST(DrawPlan, PrototypesWithoutADeviceCountEveryInstanceButHaveNoBatchWithoutInstanceBuffer) {
  RenderScene scene;
  GpuMeshStore store = storeWithSlots(1);
  scene.prototypes.push_back({0, box(0, 0, 0, 1, 1, 1), {translation(100, 0, 0), mesh::identityMat4()}});
  scene.prototypes.push_back({-1, box(0, 0, 0, 1, 1, 1), {mesh::identityMat4()}});
  std::vector<InstanceBufferSlot> instanceSlots;
  // Without a device this counts all instances with no culling: the one at x = 100 lies outside
  // the cube and is still counted. The slots are resized to one per prototype.
  EXPECT_EQ(updateInstanceCounts(scene, instanceSlots, cubeFrustum(), kNoDevice), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(instanceSlots.size(), 2u);
  // The counts are passed by prototype index, so the prototype without a mesh slot still needs its
  // entry even though no item comes of it.
  const DrawItemList items = scene.collectDrawItems(cubeFrustum(), {2, 1});
  ASSERT_EQ(items.instanced.size(), 1u) << "the prototype without a mesh slot is skipped";
  EXPECT_EQ(items.instanced[0].instanceCount, 2);
  const DrawPlan plan = buildDrawCommands(items, store, instanceSlots);
  ASSERT_EQ(plan.batches.size(), 1u);
  // The batch is still made with a null buffer handle, so code that records batches has to check
  // the handle before binding it.
  EXPECT_EQ(plan.batches[0].instanceBuffer, VK_NULL_HANDLE);
  EXPECT_TRUE(buildDrawCommands(items, store, {}).batches.empty()) << "no instance slot, no batch";
}

TEST(InstanceBufferSlot, WithoutABufferNothingIsDrawnButTheVisibleMatricesAreKept) {
  ScenePrototype prototype{0, box(0, 0, 0, 1, 1, 1), {translation(100, 0, 0), translation(12, 0, 0)}};
  InstanceBufferSlot slot;
  // The origin is subtracted before culling: 12 - 10 = 2 lies inside the cube, although 12 itself
  // would not, and 100 - 10 = 90 stays outside. The returned draw count is 0 for want of a buffer,
  // while the visible count is 1.
  EXPECT_EQ(slot.update(prototype, cubeFrustum(), {10, 0, 0}, kNoDevice), 0);
  EXPECT_EQ(slot.visibleCount, 1u);
  ASSERT_EQ(slot.matrices.size(), 1u);
  EXPECT_EQ(slot.matrices[0], translation(2, 0, 0));
}

// 64-bit FNV-1a over the bytes, one at a time: the reference for the upload check.
std::uint64_t referenceFnv1a(const void* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    // FNV-1a mixes the byte in before it multiplies; swapping the two steps gives a different
    // hash. Reading unsigned char keeps bytes from 0x80 up from being sign-extended, and the
    // multiplication wraps modulo 2^64 by design.
    hash ^= static_cast<const unsigned char*>(data)[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The slot's buffer is a stand-in handle and the context has no device, so any attempt to upload
// would fault: a returned count proves that no upload was tried.
TEST(InstanceBufferSlot, UnchangedMatricesAreDrawnWithoutUploadAndTooManyForTheBufferAreNotDrawn) {
  ScenePrototype prototype{0, box(0, 0, 0, 1, 1, 1), {translation(1, 0, 0), translation(100, 0, 0)}};
  InstanceBufferSlot slot;
  slot.buffer = reinterpret_cast<VkBuffer>(std::uintptr_t{0x1234});
  slot.capacity = 0;
  EXPECT_EQ(slot.update(prototype, cubeFrustum(), {}, kNoDevice), 0) << "one visible matrix, room for none";
  EXPECT_EQ(slot.visibleCount, 1u);
  EXPECT_EQ(slot.uploadedCount, 0u);

  // Makes the slot look as if its current matrices had been uploaded. The hash covers the matrices
  // kept by the update above, so that call has to come first.
  slot.uploadedHash = referenceFnv1a(slot.matrices.data(), slot.matrices.size() * sizeof(mesh::Mat4));
  slot.uploadedCount = 1;
  // The capacity is still 0, yet the matrix is drawn: matching hash and count mean the buffer
  // already holds the data, and that outweighs the capacity check.
  EXPECT_EQ(slot.update(prototype, cubeFrustum(), {}, kNoDevice), 1);
  // Drops the made-up handle before the slot goes out of scope, so that nothing can take it for a
  // real buffer.
  slot.buffer = VK_NULL_HANDLE;
}

} // namespace
} // namespace render
