/*
 * Stores the scene as flat lists and turns them into draw items on request. Entries are appended
 * and then addressed by the returned index, which these methods keep stable until clear() empties
 * the lists. addNode() refreshes the stored world matrices; a caller that edits a node's local
 * matrix or parent through node() has to call updateWorldTransforms() itself, since
 * visibleBounds() and collectDrawItems() read world as stored. Both subtract the origin from nodes
 * but take objects as they are.
 */
#include "render/scene/render_scene.h"

#include <limits>
#include <utility>

namespace render {
namespace {

constexpr std::size_t kIndexBuckets = 8;

// Elements 12 to 14 are the last column in column-major order, so multiplying this on the left
// moves the finished world position: with origin x 100, a point at world x 103 is drawn at 3.
mesh::Mat4 translation(mesh::Vec3 offset) {
  mesh::Mat4 m = mesh::identityMat4();
  m[12] = offset.x;
  m[13] = offset.y;
  m[14] = offset.z;
  return m;
}

} // namespace

SceneIdIndex::SceneIdIndex() : std::unordered_map<std::int32_t, SceneIdEntry>(kIndexBuckets) {
  max_load_factor(1.0f);
}

void SceneIdIndex::addObjectEntry(std::int32_t expressId, std::uint64_t objectIndex) {
  // All ones would turn into -1 in the signed objectIndex, the value that stands for no object.
  if (expressId == 0 || objectIndex == std::numeric_limits<std::uint64_t>::max()) return;
  SceneIdEntry entry;
  entry.kind = kSceneEntryObject;
  entry.objectIndex = static_cast<std::int64_t>(objectIndex);
  insert_or_assign(expressId, entry);
}

std::size_t RenderScene::addNode(std::int32_t meshSlot, const mesh::Mat4& local, std::int32_t pipelineKind,
                                 const mesh::Aabb& localBounds, std::int32_t parentIndex) {
  SceneNode node;
  node.meshSlot = meshSlot;
  node.local = local;
  // An older node may already name this index as its parent; it comes earlier in the update pass
  // and reads this world before the pass reaches the new node.
  node.world = local;
  node.visible = true;
  node.pipelineKind = pipelineKind;
  node.localBounds = localBounds;
  node.parentIndex = parentIndex;
  nodes.push_back(node);
  updateWorldTransforms();
  return nodes.size() - 1;
}

std::size_t RenderScene::addObject(std::string storeyKey, std::string ifcType, std::int32_t meshSlot,
                                   const mesh::Aabb& bounds) {
  SceneObject object;
  object.storeyKey = std::move(storeyKey);
  object.ifcType = std::move(ifcType);
  object.meshSlot = meshSlot;
  object.bounds = bounds;
  objects.push_back(std::move(object));
  return objects.size() - 1;
}

// One pass is enough when parents precede children: locals that shift x by 1, 2 and 3 in a chain
// give worlds at 1, 3 and 6.
void RenderScene::updateWorldTransforms() {
  for (SceneNode& n : nodes) {
    const bool hasParent = n.parentIndex >= 0 && static_cast<std::size_t>(n.parentIndex) < nodes.size();
    n.world = hasParent ? mesh::multiplyMat4(nodes[static_cast<std::size_t>(n.parentIndex)].world, n.local) : n.local;
  }
}

// The pointer leads into the vector, so a later addNode() that makes it grow leaves the pointer
// dangling.
SceneNode* RenderScene::node(std::uint64_t index) { return index < nodes.size() ? &nodes[index] : nullptr; }
const SceneNode* RenderScene::node(std::uint64_t index) const {
  return index < nodes.size() ? &nodes[index] : nullptr;
}
SceneObject* RenderScene::object(std::uint64_t index) { return index < objects.size() ? &objects[index] : nullptr; }
const SceneObject* RenderScene::object(std::uint64_t index) const {
  return index < objects.size() ? &objects[index] : nullptr;
}
ScenePrototype* RenderScene::prototype(std::uint64_t index) {
  return index < prototypes.size() ? &prototypes[index] : nullptr;
}
const ScenePrototype* RenderScene::prototype(std::uint64_t index) const {
  return index < prototypes.size() ? &prototypes[index] : nullptr;
}

void RenderScene::setNodeVisible(std::uint64_t index, bool visible) {
  if (index < nodes.size()) nodes[index].visible = visible;
}

void RenderScene::setObjectVisible(std::uint64_t index, bool visible) {
  if (index < objects.size()) objects[index].visible = visible;
}

void RenderScene::setIdIndex(SceneIdIndex&& index) { idIndex = std::move(index); }

void RenderScene::setOrigin(mesh::Vec3 value) { origin = value; }

void RenderScene::clear() {
  nodes.clear();
  prototypes.clear();
  objects.clear();
  idIndex = SceneIdIndex{};
  origin = mesh::Vec3{};
}

mesh::Aabb RenderScene::visibleBounds() const {
  mesh::Aabb box;
  for (const SceneObject& o : objects)
    if (o.visible && o.meshSlot != -1) box.expand(o.bounds);
  // Nodes count only when the objects gave no valid box, so a wide grid does not stretch the
  // bounds of a shown model.
  if (box.isValid()) return box;
  const mesh::Mat4 rebase = translation(-origin);
  for (const SceneNode& n : nodes)
    if (n.visible && n.meshSlot != -1) box.expand(mesh::transformAabb(n.localBounds, mesh::multiplyMat4(rebase, n.world)));
  return box;
}

DrawItemList RenderScene::collectDrawItems(const mesh::Frustum& frustum,
                                           const std::vector<std::int32_t>& instanceCounts) const {
  DrawItemList list;
  list.items.reserve(nodes.size() + objects.size());
  list.instanced.reserve(prototypes.size());
  const mesh::Mat4 rebase = translation(-origin);
  for (const SceneNode& n : nodes) {
    if (!n.visible || n.meshSlot == -1) continue;
    const mesh::Mat4 model = mesh::multiplyMat4(rebase, n.world);
    // The model matrix already removes the origin, so the frustum has to be given in render space
    // too.
    if (!mesh::transformAabb(n.localBounds, model).intersectsFrustum(frustum)) continue;
    list.items.push_back({n.meshSlot, model, n.pipelineKind, n.localBounds, -1});
  }
  for (std::size_t i = 0; i < prototypes.size(); ++i) {
    // The count comes from the caller, not from the prototype's instances, and instances are not
    // tested against the frustum here.
    const std::int32_t count = i < instanceCounts.size() ? instanceCounts[i] : 0;
    if (prototypes[i].meshSlot == -1 || count == 0) continue;
    list.instanced.push_back({i, prototypes[i].meshSlot, count});
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const SceneObject& o = objects[i];
    if (!o.visible || o.meshSlot == -1) continue;
    if (!mesh::transformAabb(o.bounds, o.transform).intersectsFrustum(frustum)) continue;
    list.items.push_back({o.meshSlot, o.transform, kPipelineTriangles, o.bounds, static_cast<std::int32_t>(i)});
  }
  return list;
}

} // namespace render
