/*
 * Keeps the list of selected products sorted by express id, with one primary entry and its pick
 * point. Select commands, clicks and a change of model edit the list; a prune then drops the
 * entries that can no longer be picked, gives a lost primary a successor and may move modelCentre
 * to it. Methods that lock the mutex hand over to helpers that expect it held and do not lock
 * again. Edits reset the pruned flag, which together with the visibility generation lets a batch
 * without select commands skip the walk.
 */
#include "core/selection/selection.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/visibility/scene_visibility.h"

namespace core {
namespace {

bool isZero(mesh::Vec3 p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }

bool lessById(const SelectionEntry& a, const SelectionEntry& b) { return a.expressId < b.expressId; }

// Answers, for entry after entry, whether lookupPickedProduct would hand the product back (a
// non-zero id): id 0 never is; a product the scene draws in an object is while the visibility
// shows it; any other id always is. It copies no strings, decides each object's storey and class
// once, and looks nothing up while the visibility hides nothing.
class SelectableCheck {
public:
  // The flags and the per-object verdicts are worked out from the scene and visibility once, so a
  // checker serves one walk and must not outlive a change to either.
  SelectableCheck(const render::RenderScene& scene, const FilterVisibilitySnapshot& visibility)
      : scene(scene),
        visibility(visibility),
        productLevel(!visibility.hiddenProductKeys.empty() || !visibility.filterHiddenIds.empty()),
        anyHidden(productLevel || !visibility.hiddenStoreyKeys.empty() || !visibility.hiddenIfcTypes.empty()),
        objectShown(scene.objects.size(), kUnknown) {}

  bool operator()(std::int32_t id) {
    if (id == 0) return false;
    if (!anyHidden) return true;
    const auto found = scene.idIndex.find(id);
    // Storey, type and product hiding apply only to what the scene draws as an object, so other
    // ids stay selectable.
    if (found == scene.idIndex.end() || found->second.kind != render::kSceneEntryObject || found->second.objectIndex < 0)
      return true;
    const auto index = static_cast<std::uint64_t>(found->second.objectIndex);
    const render::SceneObject* object = scene.object(index);
    if (!object) return true;
    const bool shown = isObjectShown(index, *object);
    // Without product keys or filtered ids, a member shows exactly when its object does.
    if (shown && !productLevel) return true;
    const auto member = object->products.find(id);
    if (member == object->products.end()) return true;
    // A member needs both: its object's storey and type shown, and its own key and id not hidden.
    return shown && isProductKeyVisible(member->second.globalId, id, visibility);
  }

private:
  static constexpr signed char kUnknown = -1;

  bool isObjectShown(std::uint64_t index, const render::SceneObject& object) {
    if (index >= objectShown.size()) return isStoreyTypeVisible(object.storeyKey, object.ifcType, visibility);
    // Holds -1 until first asked, then 0 or 1, so a thousand selected members of one object cost a
    // single storey and type check.
    signed char& known = objectShown[index];
    if (known == kUnknown) known = isStoreyTypeVisible(object.storeyKey, object.ifcType, visibility) ? 1 : 0;
    return known == 1;
  }

  const render::RenderScene& scene;
  const FilterVisibilitySnapshot& visibility;
  // Must stay declared before anyHidden, whose initialiser reads it: members are initialised in
  // the order of declaration.
  const bool productLevel;
  const bool anyHidden;
  std::vector<signed char> objectShown; // by object index
};

} // namespace

// Returns a copy made under the lock, so the caller can read it after the lock is released.
SelectionState SelectionController::selectionState() const {
  std::lock_guard<std::mutex> lock(*mutex);
  return selectionStateLocked();
}

SelectionState SelectionController::selectionStateLocked() const {
  SelectionState state;
  state.products.reserve(list->entries.size());
  for (const SelectionEntry& entry : list->entries)
    state.products.push_back(records::ProductRef{entry.expressId, entry.globalId, entry.ifcType});
  // An index outside the list, such as -1 for no primary, leaves hasPrimary at its default.
  if (list->primaryIndex >= 0 && static_cast<std::size_t>(list->primaryIndex) < list->entries.size()) {
    state.primaryIndex = static_cast<std::uint64_t>(list->primaryIndex);
    state.hasPrimary = true;
  }
  return state;
}

void SelectionController::clear() {
  std::lock_guard<std::mutex> lock(*mutex);
  // The record of the last prune holds only for the list it walked, so each edit voids it.
  pruned = false;
  list->clearEntries();
  list->primaryIndex = -1;
  list->primaryPickPoint = {};
}

// Keeps the sort order that toggleProduct's binary search relies on: 5 put into 3, 7, 9 lands at
// index 1. It does not shift primaryIndex, so the caller must set that from the returned index.
std::size_t SelectionController::insertEntry(SelectionEntry entry) {
  const auto at = std::upper_bound(list->entries.begin(), list->entries.end(), entry.expressId,
                                   [](std::int32_t id, const SelectionEntry& e) { return id < e.expressId; });
  const auto index = static_cast<std::size_t>(at - list->entries.begin());
  list->entries.insert(at, std::move(entry));
  return index;
}

// Every entry gets the same pick point, and the primary is the lowest id rather than the first
// product given: products 9, 4 become 4, 9 with 4 as primary. Duplicate ids are kept.
void SelectionController::replaceSelection(const std::vector<records::ProductRef>& products, mesh::Vec3 pickPoint) {
  pruned = false;
  list->clearEntries();
  if (products.empty()) {
    list->primaryIndex = -1;
  } else {
    // Appending and then sorting stably orders as inserting each one after every entry whose id
    // is not greater, without moving entries per insertion; lists come sorted from the panels.
    list->entries.reserve(products.size());
    for (const records::ProductRef& product : products)
      list->entries.push_back(SelectionEntry{product.expressId, product.globalId, product.ifcType, pickPoint});
    if (!std::is_sorted(list->entries.begin(), list->entries.end(), lessById))
      std::stable_sort(list->entries.begin(), list->entries.end(), lessById);
    list->primaryIndex = 0;
  }
  list->primaryPickPoint = pickPoint;
}

// An absent product is inserted and becomes the primary; a present one is removed, and the primary
// changes only if it was the one removed.
void SelectionController::toggleProduct(const records::ProductRef& product, mesh::Vec3 pickPoint) {
  pruned = false;
  auto& entries = list->entries;
  const auto found = std::lower_bound(entries.begin(), entries.end(), product.expressId,
                                      [](const SelectionEntry& e, std::int32_t id) { return e.expressId < id; });
  if (found == entries.end() || found->expressId != product.expressId) {
    const std::size_t index = insertEntry(SelectionEntry{product.expressId, product.globalId, product.ifcType, pickPoint});
    list->primaryIndex = static_cast<std::int64_t>(index);
    list->primaryPickPoint = pickPoint;
    return;
  }
  // Taken before the erase, which invalidates the iterator.
  const auto index = static_cast<std::int64_t>(found - entries.begin());
  entries.erase(found);
  if (index != list->primaryIndex) {
    // The primary is the same entry one place further down: with 3, 5, 8 and primary index 2,
    // removing 3 leaves 5, 8 and index 1.
    if (index < list->primaryIndex) --list->primaryIndex;
    return;
  }
  if (entries.empty()) {
    list->primaryIndex = -1;
    list->primaryPickPoint = {};
  } else {
    list->primaryIndex = 0;
    // Each entry keeps its own pick point so that it can be restored when the entry takes over as
    // primary.
    list->primaryPickPoint = entries.front().pickPoint;
  }
}

void SelectionController::applySelectCommands(const std::vector<UiCommand>& batch,
                                              const SceneVisibilityState& sceneVisibility,
                                              const FilterVisibilitySnapshot& visibility,
                                              const render::RenderScene& scene,
                                              std::optional<mesh::Vec3>& modelCentre) {
  std::lock_guard<std::mutex> lock(*mutex);
  // A hover or camera batch at a large selection: the drop would walk every entry to keep them all.
  if (pruned && prunedGeneration == sceneVisibility.generation() &&
      std::none_of(batch.begin(), batch.end(),
                   [](const UiCommand& c) { return std::holds_alternative<SelectProductsCommand>(c); }))
    return;
  for (const UiCommand& command : batch) {
    const auto* select = std::get_if<SelectProductsCommand>(&command);
    if (!select) continue;
    if (select->toggle) {
      // Commands carry no pick point, so a zero one is stored and pruneMissing falls back to the
      // product's bounds. A product named twice is toggled twice.
      for (const records::ProductRef& product : select->products) toggleProduct(product, {});
    } else {
      replaceSelection(select->products, {});
    }
  }
  // Runs once after the whole batch, so only the final list is checked, not the states between
  // commands.
  pruneMissing(sceneVisibility, visibility, scene, modelCentre);
  pruned = true;
  prunedGeneration = sceneVisibility.generation();
}

// Walks the list even when the record says it is already pruned, and renews that record for later
// batches.
void SelectionController::pruneHidden(const SceneVisibilityState& sceneVisibility,
                                      const FilterVisibilitySnapshot& visibility, const render::RenderScene& scene,
                                      std::optional<mesh::Vec3>& modelCentre) {
  std::lock_guard<std::mutex> lock(*mutex);
  pruneMissing(sceneVisibility, visibility, scene, modelCentre);
  pruned = true;
  prunedGeneration = sceneVisibility.generation();
}

// Touches the primary and modelCentre only if at least one entry is dropped. With 2, 5, 7, 9,
// primary index 2 and 5 hidden, 7 moves to index 1, newPrimary becomes 1 and kept ends at 3.
void SelectionController::pruneMissing(const SceneVisibilityState& sceneVisibility,
                                       const FilterVisibilitySnapshot& visibility, const render::RenderScene& scene,
                                       std::optional<mesh::Vec3>& modelCentre) {
  auto& entries = list->entries;
  if (entries.empty()) return;
  // Compacted in place: the kept entries move only when an earlier one was dropped.
  std::int64_t newPrimary = -1;
  // Needed beside newPrimary, which is also -1 when the list had no primary; in that case no entry
  // is promoted.
  bool primaryDropped = false;
  std::size_t kept = 0;
  SelectableCheck selectable(scene, visibility);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool isPrimary = static_cast<std::int64_t>(i) == list->primaryIndex;
    if (selectable(entries[i].expressId)) {
      if (isPrimary) newPrimary = static_cast<std::int64_t>(kept);
      // The test avoids moving an entry onto itself, which could empty its strings.
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    } else if (isPrimary) {
      primaryDropped = true;
    }
  }
  if (kept == entries.size()) return;
  // The tail now holds only dropped or moved-from entries.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  if (primaryDropped) {
    if (entries.empty()) {
      list->primaryIndex = -1;
      list->primaryPickPoint = {};
    } else {
      list->primaryIndex = 0;
      list->primaryPickPoint = entries.front().pickPoint;
    }
  } else {
    list->primaryIndex = newPrimary;
  }
  if (list->primaryIndex < 0) return;
  const SelectionEntry& primary = entries[static_cast<std::size_t>(list->primaryIndex)];
  // A zero pick point means none was recorded. A real one is in scene coordinates, so the origin
  // is added to reach world coordinates.
  if (!isZero(list->primaryPickPoint)) {
    modelCentre = list->primaryPickPoint + scene.origin;
    return;
  }
  const std::optional<mesh::Aabb> box =
      productBounds(scene, sceneVisibility, visibility, {records::ProductRef{primary.expressId, primary.globalId, primary.ifcType}});
  // Without bounds modelCentre keeps its value.
  if (box) modelCentre = box->centre();
}

// Carries the selection over to another model's table. Visibility plays no part, and modelCentre
// is not moved.
void SelectionController::retainProductsOf(const ifc::LoadModelSnapshot& model) {
  std::lock_guard<std::mutex> lock(*mutex);
  pruned = false;
  auto& entries = list->entries;
  std::int64_t newPrimary = -1;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = model.productsById.find(entries[i].expressId);
    // The express id alone is not enough, since another model may use the same number for a
    // different product; the GlobalId must agree too.
    if (found == model.productsById.end() || found->second.globalId != entries[i].globalId) continue;
    if (static_cast<std::int64_t>(i) == list->primaryIndex) newPrimary = static_cast<std::int64_t>(kept);
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  if (kept == entries.size()) return;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  // A surviving primary keeps its pick point. Otherwise the first kept entry takes over, also when
  // there was no primary before, provided something was dropped.
  if (newPrimary >= 0) {
    list->primaryIndex = newPrimary;
  } else if (entries.empty()) {
    list->primaryIndex = -1;
    list->primaryPickPoint = {};
  } else {
    list->primaryIndex = 0;
    list->primaryPickPoint = entries.front().pickPoint;
  }
}

void SelectionController::selectByPick(const ClickPickResult& click, const render::RenderScene& scene,
                                       std::optional<mesh::Vec3>& modelCentre) {
  std::lock_guard<std::mutex> lock(*mutex);
  applyPick(click, scene, modelCentre);
}

// Expects the mutex held. A plain hit selects just that product and a plain miss empties the list;
// a toggling hit adds or removes the product and a toggling miss changes no entry.
void SelectionController::applyPick(const ClickPickResult& click, const render::RenderScene& scene,
                                    std::optional<mesh::Vec3>& modelCentre) {
  pruned = false;
  if (!click.toggle) {
    if (click.hit) {
      replaceSelection({click.product}, click.point);
    } else {
      list->clearEntries();
      list->primaryIndex = -1;
      list->primaryPickPoint = {};
    }
  } else if (click.hit) {
    toggleProduct(click.product, click.point);
  }
  if (!click.hit) return;
  // Uses the primary's point, not the clicked one: after a click that removes a product,
  // modelCentre goes to the pick point of the entry that is now primary. A zero point leaves it
  // where it was.
  if (list->primaryIndex >= 0 && !isZero(list->primaryPickPoint)) modelCentre = list->primaryPickPoint + scene.origin;
}

} // namespace core
