#include "core/visibility/visibility_reducer.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/model_filter.h"
#include "core/visibility/scene_visibility.h"

namespace core {
namespace {

bool modelIsNonEmpty(const ifc::LoadModelSnapshot& model) {
  return !model.storeys.empty() || !model.ifcTypes.empty();
}

bool isEffectiveFilter(const UiCommand& command, bool modelNonEmpty) {
  const auto* set = std::get_if<SetPropertyFilterCommand>(&command);
  return set && modelNonEmpty && isPropertyFilterActive(set->rule);
}

void applyKey(std::unordered_set<std::string>& hidden, const std::string& key, bool visible) {
  if (visible) {
    hidden.erase(key);
  } else {
    hidden.insert(key);
  }
}

// The non-empty GlobalIds of the products that fail `rule`.
std::unordered_set<std::string> filterHits(const ifc::LoadModelSnapshot& model, const PropertyFilterRule& rule) {
  const std::vector<int> matching = productsMatchingFilter(model, rule);
  const std::unordered_set<int> kept(matching.begin(), matching.end());
  std::unordered_set<std::string> hits;
  for (const auto& [id, product] : model.productsById) {
    if (!product.globalId.empty() && !kept.contains(id)) hits.insert(product.globalId);
  }
  return hits;
}

// The distinct classes of the model's products, in byte order.
std::set<std::string> distinctProductTypes(const ifc::LoadModelSnapshot& model) {
  std::set<std::string> types;
  for (const auto& [id, product] : model.productsById) types.insert(product.ifcType);
  return types;
}

std::vector<const ifc::ProductProperties*> productsByAscendingId(const ifc::LoadModelSnapshot& model) {
  std::vector<const ifc::ProductProperties*> products;
  products.reserve(model.productsById.size());
  for (const auto& entry : model.productsById) products.push_back(&entry.second);
  std::sort(products.begin(), products.end(),
            [](const ifc::ProductProperties* a, const ifc::ProductProperties* b) { return a->expressId < b->expressId; });
  return products;
}

} // namespace

FilterVisibilitySnapshot reduceFilterVisibility(const FilterVisibilitySnapshot& previous,
                                                const ifc::LoadModelSnapshot& model,
                                                const std::vector<UiCommand>& batch) {
  const bool nonEmpty = modelIsNonEmpty(model);
  bool relevant = false;
  bool anyFilterCommand = false;
  for (const UiCommand& command : batch) {
    if (std::holds_alternative<SetStoreyVisibilityCommand>(command) ||
        std::holds_alternative<SetTypeVisibilityCommand>(command) ||
        std::holds_alternative<SetProductVisibilityCommand>(command) ||
        std::holds_alternative<ClearPropertyFilterCommand>(command) || isEffectiveFilter(command, nonEmpty))
      relevant = true;
    if (std::holds_alternative<SetPropertyFilterCommand>(command) ||
        std::holds_alternative<ClearPropertyFilterCommand>(command))
      anyFilterCommand = true;
  }
  if (!relevant) return previous;

  FilterVisibilitySnapshot next;
  next.hiddenStoreyKeys = previous.hiddenStoreyKeys;
  next.hiddenIfcTypes = previous.hiddenIfcTypes;
  next.hiddenProductKeys = previous.hiddenProductKeys;
  for (const UiCommand& command : batch) {
    if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command)) {
      applyKey(next.hiddenStoreyKeys, c->storeyKey, c->visible);
    } else if (const auto* c = std::get_if<SetTypeVisibilityCommand>(&command)) {
      applyKey(next.hiddenIfcTypes, c->ifcType, c->visible);
    } else if (const auto* c = std::get_if<SetProductVisibilityCommand>(&command)) {
      applyKey(next.hiddenProductKeys, c->productKey, c->visible);
    }
  }

  PropertyFilterRule rule = previous.propertyFilter;
  std::unordered_set<std::string> hits;
  for (int id : previous.filterHiddenIds) {
    const auto found = model.productsById.find(id);
    if (found != model.productsById.end() && !found->second.globalId.empty()) hits.insert(found->second.globalId);
  }
  for (const UiCommand& command : batch) {
    if (isEffectiveFilter(command, nonEmpty)) {
      rule = std::get<SetPropertyFilterCommand>(command).rule;
      hits = filterHits(model, rule);
    } else if (std::holds_alternative<ClearPropertyFilterCommand>(command)) {
      rule = PropertyFilterRule{};
      hits.clear();
    }
  }

  if (!anyFilterCommand && isPropertyFilterActive(rule) && !hits.empty()) {
    std::string scopeStorey;
    for (const UiCommand& command : batch) {
      if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command); c && c->visible) scopeStorey = c->storeyKey;
    }
    for (const UiCommand& command : batch) {
      if (hits.empty()) break;
      if (const auto* c = std::get_if<SetProductVisibilityCommand>(&command); c && c->visible) {
        hits.erase(c->productKey);
      } else if (const auto* c = std::get_if<SetTypeVisibilityCommand>(&command); c && c->visible) {
        for (const auto& [id, product] : model.productsById) {
          if (product.ifcType == c->ifcType && (scopeStorey.empty() || product.storeyKey == scopeStorey))
            hits.erase(product.globalId);
        }
      } else if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command); c && c->visible) {
        for (const auto& [id, product] : model.productsById) {
          if (product.storeyKey == c->storeyKey) hits.erase(product.globalId);
        }
      }
    }
  }

  next.propertyFilter = rule;
  if (isPropertyFilterActive(rule)) {
    if (nonEmpty) {
      for (const auto& [id, product] : model.productsById) {
        if (!product.globalId.empty() && hits.contains(product.globalId)) next.filterHiddenIds.insert(id);
      }
    } else {
      next.filterHiddenIds = previous.filterHiddenIds;
    }
  }
  return next;
}

std::vector<UiCommand> buildIsolateCommands(const ifc::LoadModelSnapshot& model,
                                            const std::vector<ProductRef>& targets) {
  std::vector<UiCommand> commands;
  commands.emplace_back(ClearPropertyFilterCommand{});
  std::unordered_set<std::string> targetKeys;
  for (const ProductRef& target : targets) targetKeys.insert(target.globalId);
  std::unordered_set<std::string> targetStoreys;
  std::unordered_set<std::string> targetTypes;
  for (const ifc::ProductProperties* product : productsByAscendingId(model)) {
    const bool visible = targetKeys.contains(product->globalId);
    commands.emplace_back(SetProductVisibilityCommand{product->globalId, visible});
    if (visible) {
      targetStoreys.insert(product->storeyKey);
      targetTypes.insert(product->ifcType);
    }
  }
  for (const ifc::StoreyEntry& storey : model.storeys)
    commands.emplace_back(SetStoreyVisibilityCommand{storey.key, targetStoreys.contains(storey.key)});
  for (const std::string& type : distinctProductTypes(model))
    commands.emplace_back(SetTypeVisibilityCommand{type, targetTypes.contains(type)});
  return commands;
}

std::vector<UiCommand> buildShowAllCommands(const ifc::LoadModelSnapshot& model) {
  std::vector<UiCommand> commands;
  commands.emplace_back(ClearPropertyFilterCommand{});
  for (const ifc::StoreyEntry& storey : model.storeys) commands.emplace_back(SetStoreyVisibilityCommand{storey.key, true});
  for (const ifc::ProductProperties* product : productsByAscendingId(model))
    commands.emplace_back(SetProductVisibilityCommand{product->globalId, true});
  for (const std::string& type : distinctProductTypes(model)) commands.emplace_back(SetTypeVisibilityCommand{type, true});
  return commands;
}

StoreySelectorRows storeyVisibilityEntries(const ifc::LoadModelSnapshot& model,
                                           const FilterVisibilitySnapshot& visibility) {
  StoreySelectorRows result;
  result.storeys = model.storeys;
  int visibleCount = 0;
  std::string lastVisible;
  for (const ifc::StoreyEntry& storey : model.storeys) {
    if (visibility.hiddenStoreyKeys.contains(storey.key)) continue;
    ++visibleCount;
    lastVisible = storey.key;
  }
  result.rows.reserve(model.storeys.size());
  for (const ifc::StoreyEntry& storey : model.storeys) {
    result.rows.push_back(StoreySelectorRow{storey.key, storey.name.empty() ? storey.key : storey.name,
                                            visibleCount == 1 && storey.key == lastVisible});
  }
  return result;
}

std::vector<SetStoreyVisibilityCommand> isolateStoreyVisibility(const std::vector<ifc::StoreyEntry>& storeys,
                                                                const std::string& chosen) {
  std::vector<SetStoreyVisibilityCommand> commands;
  commands.reserve(storeys.size());
  for (const ifc::StoreyEntry& storey : storeys) commands.push_back({storey.key, storey.key == chosen});
  return commands;
}

std::vector<SetStoreyVisibilityCommand> showAllStoreysVisibility(const std::vector<ifc::StoreyEntry>& storeys) {
  std::vector<SetStoreyVisibilityCommand> commands;
  commands.reserve(storeys.size());
  for (const ifc::StoreyEntry& storey : storeys) commands.push_back({storey.key, true});
  return commands;
}

ExportPlan prepareExportRequest(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility,
                                bool rebarOnly, bool sourceExists) {
  ExportPlan plan;
  if (model.sourcePath.empty()) {
    plan.reason = kExportPlanNoModel;
    return plan;
  }
  if (!sourceExists) {
    plan.reason = kExportPlanSourceMissing;
    return plan;
  }
  std::vector<int> ids = rebarOnly ? visibleRebarIds(model, visibility) : visibleProductIds(model, visibility);
  if (ids.empty()) {
    plan.reason = rebarOnly ? kExportPlanNoVisibleRebars : kExportPlanNoVisibleProducts;
    return plan;
  }
  plan.ok = true;
  plan.sourcePath = model.sourcePath;
  plan.expressIds = std::move(ids);
  return plan;
}

std::vector<int> visibleProductIds(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility) {
  return sortedVisibleProductIds(model, visibility);
}

std::vector<int> visibleRebarIds(const ifc::LoadModelSnapshot& model, const FilterVisibilitySnapshot& visibility) {
  std::vector<int> ids;
  for (int id : sortedVisibleProductIds(model, visibility)) {
    if (model.productsById.at(id).ifcType == "IfcReinforcingBar") ids.push_back(id);
  }
  return ids;
}

} // namespace core
