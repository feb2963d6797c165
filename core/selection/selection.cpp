#include "core/selection/selection.h"

#include <algorithm>
#include <utility>

#include "core/visibility/scene_visibility.h"

namespace core {
namespace {

bool isZero(render::Vec3 p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }

} // namespace

SelectionState SelectionController::selectionState() const {
  std::lock_guard<std::mutex> lock(*mutex);
  return selectionStateLocked();
}

SelectionState SelectionController::selectionStateLocked() const {
  SelectionState state;
  state.products.reserve(list->entries.size());
  for (const SelectionEntry& entry : list->entries)
    state.products.push_back(ProductRef{entry.expressId, entry.globalId, entry.ifcType});
  if (list->primaryIndex >= 0 && static_cast<std::size_t>(list->primaryIndex) < list->entries.size()) {
    state.primaryIndex = static_cast<std::uint64_t>(list->primaryIndex);
    state.hasPrimary = true;
  }
  return state;
}

void SelectionController::clear() {
  std::lock_guard<std::mutex> lock(*mutex);
  list->clearEntries();
  list->primaryIndex = -1;
  list->primaryPickPoint = {};
}

std::size_t SelectionController::insertEntry(SelectionEntry entry) {
  const auto at = std::upper_bound(list->entries.begin(), list->entries.end(), entry.expressId,
                                   [](std::int32_t id, const SelectionEntry& e) { return id < e.expressId; });
  const auto index = static_cast<std::size_t>(at - list->entries.begin());
  list->entries.insert(at, std::move(entry));
  return index;
}

void SelectionController::replaceSelection(const std::vector<ProductRef>& products, render::Vec3 pickPoint) {
  list->clearEntries();
  if (products.empty()) {
    list->primaryIndex = -1;
  } else {
    for (const ProductRef& product : products)
      insertEntry(SelectionEntry{product.expressId, product.globalId, product.ifcType, pickPoint});
    list->primaryIndex = 0;
  }
  list->primaryPickPoint = pickPoint;
}

void SelectionController::toggleProduct(const ProductRef& product, render::Vec3 pickPoint) {
  auto& entries = list->entries;
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const SelectionEntry& e) { return e.expressId == product.expressId; });
  if (found == entries.end()) {
    const std::size_t index = insertEntry(SelectionEntry{product.expressId, product.globalId, product.ifcType, pickPoint});
    list->primaryIndex = static_cast<std::int64_t>(index);
    list->primaryPickPoint = pickPoint;
    return;
  }
  const auto index = static_cast<std::int64_t>(found - entries.begin());
  entries.erase(found);
  if (index != list->primaryIndex) {
    if (index < list->primaryIndex) --list->primaryIndex;
    return;
  }
  if (entries.empty()) {
    list->primaryIndex = -1;
    list->primaryPickPoint = {};
  } else {
    list->primaryIndex = 0;
    list->primaryPickPoint = entries.front().pickPoint;
  }
}

void SelectionController::applySelectCommands(const std::vector<UiCommand>& batch,
                                              const SceneVisibilityState& sceneVisibility,
                                              const FilterVisibilitySnapshot& visibility,
                                              const render::RenderScene& scene,
                                              std::optional<render::Vec3>& modelCentre) {
  std::lock_guard<std::mutex> lock(*mutex);
  for (const UiCommand& command : batch) {
    const auto* select = std::get_if<SelectProductsCommand>(&command);
    if (!select) continue;
    if (select->toggle) {
      for (const ProductRef& product : select->products) toggleProduct(product, {});
    } else {
      replaceSelection(select->products, {});
    }
  }
  pruneMissing(sceneVisibility, visibility, scene, modelCentre);
}

void SelectionController::pruneMissing(const SceneVisibilityState& sceneVisibility,
                                       const FilterVisibilitySnapshot& visibility, const render::RenderScene& scene,
                                       std::optional<render::Vec3>& modelCentre) {
  auto& entries = list->entries;
  if (entries.empty()) return;
  std::vector<SelectionEntry> kept;
  kept.reserve(entries.size());
  std::int64_t newPrimary = -1;
  bool primaryDropped = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool isPrimary = static_cast<std::int64_t>(i) == list->primaryIndex;
    if (lookupPickedProduct(scene, visibility, entries[i].expressId).expressId != 0) {
      if (isPrimary) newPrimary = static_cast<std::int64_t>(kept.size());
      kept.push_back(std::move(entries[i]));
    } else if (isPrimary) {
      primaryDropped = true;
    }
  }
  if (kept.size() == entries.size()) return;
  entries = std::move(kept);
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
  if (!isZero(list->primaryPickPoint)) {
    modelCentre = list->primaryPickPoint + scene.origin;
    return;
  }
  const std::optional<render::Aabb> box =
      productBounds(scene, sceneVisibility, visibility, {ProductRef{primary.expressId, primary.globalId, primary.ifcType}});
  if (box) modelCentre = box->centre();
}

void SelectionController::selectByPick(const ClickPickResult& click, const render::RenderScene& scene,
                                       std::optional<render::Vec3>& modelCentre) {
  std::lock_guard<std::mutex> lock(*mutex);
  applyPick(click, scene, modelCentre);
}

void SelectionController::applyPick(const ClickPickResult& click, const render::RenderScene& scene,
                                    std::optional<render::Vec3>& modelCentre) {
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
  if (list->primaryIndex >= 0 && !isZero(list->primaryPickPoint)) modelCentre = list->primaryPickPoint + scene.origin;
}

} // namespace core
