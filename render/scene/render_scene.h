#pragma once
// The CPU-side list of what the viewport can draw: scene nodes for the built-in line meshes
// (grid and axis triad), scene objects for the uploaded draw groups of the loaded model,
// instanced prototypes, the express-id index and the render origin. It holds no GPU objects;
// every entry names a slot of the GpuMeshStore (-1 none).
//
// Coordinates: objects are in render space (world minus `origin`) and drawn with their identity
// transform; nodes and prototype instances are in world coordinates and re-based when drawn (the
// translation by minus `origin` on their left). Matrices are column-major.
//
// GUI thread only; no locks.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/view_geometry.h"
#include "records/product_ref.h"

namespace render {

// How an entry is drawn.
inline constexpr std::int32_t kPipelineTriangles = 0;
inline constexpr std::int32_t kPipelineLines = 1;     // the grid pipeline, line list
inline constexpr std::int32_t kPipelineInstanced = 2; // reserved

// One built-in line mesh.
struct SceneNode {
  std::int32_t meshSlot = -1;
  mesh::Mat4 local = mesh::identityMat4(); // relative to the parent
  mesh::Mat4 world = mesh::identityMat4(); // parent's world × local, or local without a parent
  bool visible = true;
  std::int32_t pipelineKind = kPipelineTriangles;
  mesh::Aabb localBounds; // of the mesh in local coordinates
  std::int32_t parentIndex = -1;
};

// One uploaded draw group.
struct SceneObject {
  std::string storeyKey;
  std::string ifcType;
  std::int32_t meshSlot = -1;
  mesh::Mat4 transform = mesh::identityMat4();
  mesh::Aabb bounds;         // render space
  bool visible = true; // set every frame by the core's visibility
  std::unordered_map<std::int32_t, records::ProductRef> products; // members by express id
};

// One mesh drawn many times; instances are world-space matrices.
struct ScenePrototype {
  std::int32_t meshSlot = -1;
  mesh::Aabb localBounds;
  std::vector<mesh::Mat4> instances;
};

inline constexpr std::int32_t kSceneEntryNode = 0;
inline constexpr std::int32_t kSceneEntryInstance = 1;
inline constexpr std::int32_t kSceneEntryObject = 2;

struct SceneIdEntry {
  std::int32_t kind = kSceneEntryObject;
  std::int64_t nodeIndex = -1;
  std::int64_t prototypeIndex = -1;
  std::int64_t instanceIndex = -1;
  std::int64_t objectIndex = -1;
};

// Express id -> scene entry. Starts with 8 buckets and a maximum load factor of 1.0.
class SceneIdIndex : public std::unordered_map<std::int32_t, SceneIdEntry> {
public:
  SceneIdIndex();

  // Records that `expressId` is drawn by object `objectIndex`, replacing an earlier entry (the
  // last group naming a product wins). Express id 0 and an object index of all ones add nothing.
  void addObjectEntry(std::int32_t expressId, std::uint64_t objectIndex);
};

struct DrawItem {
  std::int32_t meshSlot = -1;
  mesh::Mat4 model = mesh::identityMat4(); // as drawn
  std::int32_t pipelineKind = kPipelineTriangles;
  mesh::Aabb bounds;                 // the node's localBounds or the object's bounds, as stored
  std::int32_t objectIndex = -1; // -1 for a node
};

struct InstancedDrawItem {
  std::uint64_t prototypeIndex = 0;
  std::int32_t meshSlot = -1;
  std::int32_t instanceCount = 0;
};

struct DrawItemList {
  std::vector<DrawItem> items;
  std::vector<InstancedDrawItem> instanced;
};

class RenderScene {
public:
  RenderScene() = default;

  // A visible node whose world starts as `local`; world transforms are then updated. Returns its
  // index.
  std::size_t addNode(std::int32_t meshSlot, const mesh::Mat4& local, std::int32_t pipelineKind, const mesh::Aabb& localBounds,
                      std::int32_t parentIndex);
  // A visible object with identity transform and no members yet (the caller fills `products`).
  // Returns its index.
  std::size_t addObject(std::string storeyKey, std::string ifcType, std::int32_t meshSlot, const mesh::Aabb& bounds);

  // For each node in list order: parent's world × local when the parent index is in range,
  // else local. A parent later in the list contributes the world it has at that moment.
  void updateWorldTransforms();

  // The entry, or null for an index not below the count.
  [[nodiscard]] SceneNode* node(std::uint64_t index);
  [[nodiscard]] const SceneNode* node(std::uint64_t index) const;
  [[nodiscard]] SceneObject* object(std::uint64_t index);
  [[nodiscard]] const SceneObject* object(std::uint64_t index) const;
  [[nodiscard]] ScenePrototype* prototype(std::uint64_t index);
  [[nodiscard]] const ScenePrototype* prototype(std::uint64_t index) const;

  // Out-of-range indices do nothing.
  void setNodeVisible(std::uint64_t index, bool visible);
  void setObjectVisible(std::uint64_t index, bool visible);

  void setIdIndex(SceneIdIndex&& index);
  void setOrigin(mesh::Vec3 origin);

  // Empties nodes, prototypes and objects, replaces the index by an empty one and sets the
  // origin to zero. The GpuMeshStore is not touched.
  void clear();

  // Render space: the union of the visible objects with a mesh; when that is empty, the union of
  // the visible nodes' world boxes re-based by minus the origin (possibly empty).
  [[nodiscard]] mesh::Aabb visibleBounds() const;

  // Visible nodes with a mesh that pass the frustum test, then one entry per prototype with a
  // mesh and a non-zero count (entry i of `instanceCounts`, 0 when missing), then visible
  // objects with a mesh that pass; each group in list order.
  [[nodiscard]] DrawItemList collectDrawItems(const mesh::Frustum& frustum,
                                              const std::vector<std::int32_t>& instanceCounts) const;

  std::vector<SceneNode> nodes;
  std::vector<ScenePrototype> prototypes;
  std::vector<SceneObject> objects;
  SceneIdIndex idIndex;
  mesh::Vec3 origin;
};

} // namespace render
