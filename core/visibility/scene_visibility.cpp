/*
 * Decides what is visible from the hidden keys and ids of a snapshot and carries the answer to the
 * render scene, id lists, bounds and picks. The test has two halves: storey and class, which hold
 * for a whole scene object, and GlobalId and express id, which differ between its products.
 * applyToScene turns the first half into object flags and the second into a list of hidden ids.
 * lookupPickedProduct applies both to one product, and productBounds calls it to leave out hidden
 * members of draw groups.
 */
#include "core/visibility/scene_visibility.h"

#include <algorithm>
#include <unordered_set>

namespace core {

bool isProductVisible(const std::string& storeyKey, const std::string& ifcType, const std::string& productKey,
                      int expressId, const FilterVisibilitySnapshot& visibility) {
  return isStoreyTypeVisible(storeyKey, ifcType, visibility) && isProductKeyVisible(productKey, expressId, visibility);
}

bool isStoreyTypeVisible(const std::string& storeyKey, const std::string& ifcType,
                         const FilterVisibilitySnapshot& visibility) {
  return !visibility.hiddenStoreyKeys.contains(storeyKey) && !visibility.hiddenIfcTypes.contains(ifcType);
}

bool isProductKeyVisible(const std::string& productKey, int expressId, const FilterVisibilitySnapshot& visibility) {
  // Either set is enough to hide a product, so removing its key from the hidden keys does not
  // bring it back while the filter hides its id.
  return !visibility.hiddenProductKeys.contains(productKey) && !visibility.filterHiddenIds.contains(expressId);
}

std::vector<int> sortedVisibleProductIds(const ifc::LoadModelSnapshot& model,
                                         const FilterVisibilitySnapshot& visibility) {
  std::vector<int> ids;
  ids.reserve(model.productsById.size());
  for (const auto& [id, product] : model.productsById) {
    if (isProductVisible(product.storeyKey, product.ifcType, product.globalId, id, visibility)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void SceneVisibilityState::applyToScene(render::RenderScene& scene, const FilterVisibilitySnapshot& visibility) {
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const render::SceneObject& object = scene.objects[i];
    scene.setObjectVisible(i, isStoreyTypeVisible(object.storeyKey, object.ifcType, visibility));
  }
  if (!dirty) return;
  // Cleared before the test below, so the list also becomes empty when the last hidden key and
  // filtered id are gone and the walk is skipped.
  hidden.clear();
  // With nothing hidden one by one or filtered, no member can be hidden: skip the walk.
  if (!visibility.hiddenProductKeys.empty() || !visibility.filterHiddenIds.empty()) {
    for (const render::SceneObject& object : scene.objects) {
      for (const auto& [id, ref] : object.products) {
        // Members hidden only by storey or class are not listed, since the flag set on their
        // object above covers them all.
        if (!isProductKeyVisible(ref.globalId, id, visibility)) hidden.push_back(id);
      }
    }
    std::sort(hidden.begin(), hidden.end());
  }
  // generation_ is left alone, so a reader that compares generations still notices the change
  // after this call.
  dirty = false;
}

std::optional<mesh::Aabb> productBounds(const render::RenderScene& scene, const SceneVisibilityState&,
                                          const FilterVisibilitySnapshot& visibility,
                                          const std::vector<records::ProductRef>& products) {
  mesh::Aabb box;
  std::unordered_set<std::int32_t> handledIds;
  std::unordered_set<std::int64_t> handledObjects;
  for (const records::ProductRef& product : products) {
    // Id 0 names no product, and a repeated id would only add the same box again.
    if (product.expressId == 0 || handledIds.contains(product.expressId)) continue;
    const auto found = scene.idIndex.find(product.expressId);
    if (found == scene.idIndex.end()) continue;
    handledIds.insert(product.expressId);
    const render::SceneIdEntry& entry = found->second;
    switch (entry.kind) {
      case render::kSceneEntryNode: {
        if (entry.nodeIndex < 0) break;
        const render::SceneNode* node = scene.node(static_cast<std::uint64_t>(entry.nodeIndex));
        // Nodes are tested by their own visible flag, not by the snapshot, and a negative mesh
        // slot adds nothing.
        if (node && node->visible && node->meshSlot >= 0) box.expand(mesh::transformAabb(node->localBounds, node->world));
        break;
      }
      case render::kSceneEntryInstance: {
        if (entry.prototypeIndex < 0 || entry.instanceIndex < 0) break;
        const render::ScenePrototype* prototype = scene.prototype(static_cast<std::uint64_t>(entry.prototypeIndex));
        if (!prototype || prototype->meshSlot < 0) break;
        const auto instance = static_cast<std::size_t>(entry.instanceIndex);
        if (instance >= prototype->instances.size()) break;
        // All instances share the prototype's local box; the instance's own transform places it in
        // the world.
        box.expand(mesh::transformAabb(prototype->localBounds, prototype->instances[instance]));
        break;
      }
      case render::kSceneEntryObject: {
        if (entry.objectIndex < 0 || handledObjects.contains(entry.objectIndex)) break;
        const render::SceneObject* object = scene.object(static_cast<std::uint64_t>(entry.objectIndex));
        if (!object) break;
        // A hidden member must not claim the group: a visible member met later still frames it.
        if (lookupPickedProduct(scene, visibility, product.expressId).expressId == 0) break;
        handledObjects.insert(entry.objectIndex);
        // Works on a copy, because object bounds are relative to the scene origin while the result
        // is in world coordinates. With an origin x of 1000, a box from -5 to 5 becomes 995 to
        // 1005. Node and instance boxes get there through their transforms.
        mesh::Aabb world = object->bounds;
        if (world.isValid()) {
          world.minX += scene.origin.x, world.minY += scene.origin.y, world.minZ += scene.origin.z;
          world.maxX += scene.origin.x, world.maxY += scene.origin.y, world.maxZ += scene.origin.z;
        }
        box.expand(world);
        break;
      }
      default: break;
    }
  }
  if (!box.isValid()) return std::nullopt;
  return box;
}

records::ProductRef lookupPickedProduct(const render::RenderScene& scene, const FilterVisibilitySnapshot& visibility,
                               int expressId) {
  // The early exits return this as it is: a non-zero id with empty strings, which callers can tell
  // from a hidden product by the id.
  records::ProductRef result{expressId, {}, {}};
  const auto found = scene.idIndex.find(expressId);
  if (found == scene.idIndex.end() || found->second.kind != render::kSceneEntryObject ||
      found->second.objectIndex < 0)
    return result;
  const render::SceneObject* object = scene.object(static_cast<std::uint64_t>(found->second.objectIndex));
  if (!object) return result;
  const auto member = object->products.find(expressId);
  if (member == object->products.end()) return result;
  result = member->second;
  result.expressId = expressId;
  // Storey and class are read from the object, which holds them for all its members. A hidden
  // product keeps its GlobalId and class and only its id becomes 0, so callers have to test the id
  // and not the strings.
  if (!isProductVisible(object->storeyKey, object->ifcType, result.globalId, expressId, visibility))
    result.expressId = 0;
  return result;
}

} // namespace core
