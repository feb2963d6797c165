/*
 * Folds batches of UI commands into visibility snapshots and derives command lists, selector rows
 * and export id lists from a model. The reduction scans the batch to learn whether anything is
 * relevant and which filter change decides, then applies the hidden-key edits in order, and
 * finally works out which products the filter hides. Those hits are tracked per GlobalId class of
 * the index and turned into express ids at the end. The command builders change no snapshot
 * themselves; their result takes effect when it is reduced.
 */
#include "core/visibility/visibility_reducer.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/model_filter.h"
#include "core/visibility/scene_visibility.h"

namespace core {
namespace {

// Judges by the storey and class lists, not by productsById, so a model that has products but
// neither list counts as empty.
bool modelIsNonEmpty(const ifc::LoadModelSnapshot& model) {
  return !model.storeys.empty() || !model.ifcTypes.empty();
}

// A rule takes effect only when it is active and the model is non-empty. An inactive rule is not
// treated as a clear: it leaves the current rule in place.
bool isEffectiveFilter(const UiCommand& command, bool modelNonEmpty) {
  const auto* set = std::get_if<SetPropertyFilterCommand>(&command);
  return set && modelNonEmpty && records::isPropertyFilterActive(set->rule);
}

// The sets hold what is hidden, so showing a key erases it. Repeating a command, or showing a key
// that was never hidden, changes nothing.
void applyKey(std::unordered_set<std::string>& hidden, const std::string& key, bool visible) {
  if (visible) {
    hidden.erase(key);
  } else {
    hidden.insert(key);
  }
}

// The GlobalIds the property filter hides, as GlobalId classes of the model's index: a product
// with a hit class is hidden, so products that share a GlobalId are hidden together.
class FilterHits {
public:
  // One flag per class, so class numbers from 0 to classCount - 1 may be used and must come from
  // the index that gave the count.
  explicit FilterHits(std::size_t classCount) : hit(classCount, 0) {}

  [[nodiscard]] bool empty() const { return count == 0; }
  // A negative class stands for no class and is never a hit.
  [[nodiscard]] bool contains(int globalIdClass) const {
    return globalIdClass >= 0 && hit[static_cast<std::size_t>(globalIdClass)] != 0;
  }
  // Counts distinct classes, not products: inserting class 3 twice leaves the count at 1, which
  // keeps empty() right after a single erase.
  void insert(int globalIdClass) {
    if (globalIdClass < 0 || hit[static_cast<std::size_t>(globalIdClass)]) return;
    hit[static_cast<std::size_t>(globalIdClass)] = 1;
    ++count;
  }
  // Erasing a class that is not a hit returns early, so the count cannot drop below zero.
  void erase(int globalIdClass) {
    if (!contains(globalIdClass)) return;
    hit[static_cast<std::size_t>(globalIdClass)] = 0;
    --count;
  }

private:
  std::vector<char> hit;
  std::size_t count = 0;
};

// The classes of the products that fail `rule`.
FilterHits filterHits(ModelFilterIndex& index, const records::PropertyFilterRule& rule) {
  // Read by row number below, so the flags and rows() must describe the same products in the same
  // order.
  const std::vector<char> matching = index.rowsMatching(rule);
  const std::vector<ModelFilterIndex::Row>& rows = index.rows();
  FilterHits hits(index.globalIdClassCount());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // One failing product is enough to hide its class. If two products share class 2 and only one
    // fails, both end up hidden.
    if (!matching[r]) hits.insert(rows[r].globalIdClass);
  }
  return hits;
}

// The classes of the products that `hiddenIds` names.
FilterHits hitsOfIds(ModelFilterIndex& index, const std::unordered_set<int>& hiddenIds) {
  FilterHits hits(index.globalIdClassCount());
  if (hiddenIds.empty()) return hits;
  // Walks the rows rather than the ids, so an id that no row carries is dropped here.
  for (const ModelFilterIndex::Row& row : index.rows()) {
    if (hiddenIds.contains(row.expressId)) hits.insert(row.globalIdClass);
  }
  return hits;
}

// The distinct classes of the model's products, in byte order.
std::set<std::string> distinctProductTypes(const ifc::LoadModelSnapshot& model) {
  std::set<std::string> types;
  for (const auto& [id, product] : model.productsById) types.insert(product.ifcType);
  return types;
}

// The pointers lead into model.productsById and are valid only while that map lives unchanged.
// Sorting by express id makes the command order independent of the map's iteration order.
std::vector<const records::ProductProperties*> productsByAscendingId(const ifc::LoadModelSnapshot& model) {
  std::vector<const records::ProductProperties*> products;
  products.reserve(model.productsById.size());
  for (const auto& entry : model.productsById) products.push_back(&entry.second);
  std::sort(products.begin(), products.end(),
            [](const records::ProductProperties* a, const records::ProductProperties* b) { return a->expressId < b->expressId; });
  return products;
}

} // namespace

FilterVisibilitySnapshot reduceFilterVisibility(const FilterVisibilitySnapshot& previous,
                                                const ifc::LoadModelSnapshot& model,
                                                const std::vector<UiCommand>& batch) {
  // This index lives for one call, so the columns it reads are not reused by the next batch; the
  // other overload serves callers that keep an index.
  ModelFilterIndex index(model);
  return reduceFilterVisibility(previous, index, batch);
}

FilterVisibilitySnapshot reduceFilterVisibility(const FilterVisibilitySnapshot& previous, ModelFilterIndex& index,
                                                const std::vector<UiCommand>& batch) {
  const ifc::LoadModelSnapshot& model = index.model();
  const bool nonEmpty = modelIsNonEmpty(model);
  bool relevant = false;
  bool anyFilterCommand = false;
  // Each effective filter and each clear replaces the rule and its hits whole: the last decides.
  const UiCommand* lastFilterChange = nullptr;
  for (const UiCommand& command : batch) {
    const bool effective = isEffectiveFilter(command, nonEmpty);
    const bool clear = std::holds_alternative<ClearPropertyFilterCommand>(command);
    if (std::holds_alternative<SetStoreyVisibilityCommand>(command) ||
        std::holds_alternative<SetTypeVisibilityCommand>(command) ||
        std::holds_alternative<SetProductVisibilityCommand>(command) || clear || effective)
      relevant = true;
    // Even a filter command with no effect sets this flag, which turns off the revealing of
    // filtered products further down.
    if (std::holds_alternative<SetPropertyFilterCommand>(command) || clear) anyFilterCommand = true;
    // Points into the batch, which outlives this call. For set, clear, then an inactive set, the
    // clear is the one that remains.
    if (effective || clear) lastFilterChange = &command;
  }
  // A batch holding only ineffective filter commands also ends here, with the filter's hidden ids
  // intact.
  if (!relevant) return previous;

  FilterVisibilitySnapshot next;
  // Only the key sets are copied. The filter's hidden ids start empty and are filled again below
  // if a rule is active.
  next.hiddenStoreyKeys = previous.hiddenStoreyKeys;
  next.hiddenIfcTypes = previous.hiddenIfcTypes;
  next.hiddenProductKeys = previous.hiddenProductKeys;
  // Order matters here: hiding "A" and then showing "A" leaves it visible, the reverse leaves it
  // hidden.
  for (const UiCommand& command : batch) {
    if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command)) {
      applyKey(next.hiddenStoreyKeys, c->storeyKey, c->visible);
    } else if (const auto* c = std::get_if<SetTypeVisibilityCommand>(&command)) {
      applyKey(next.hiddenIfcTypes, c->ifcType, c->visible);
    } else if (const auto* c = std::get_if<SetProductVisibilityCommand>(&command)) {
      applyKey(next.hiddenProductKeys, c->productKey, c->visible);
    }
  }

  // Three outcomes: no filter change keeps the previous rule, a set brings its own, and a clear
  // gives a default rule.
  const auto* setFilter = lastFilterChange ? std::get_if<SetPropertyFilterCommand>(lastFilterChange) : nullptr;
  next.propertyFilter = !lastFilterChange ? previous.propertyFilter
                        : setFilter       ? setFilter->rule
                                          : records::PropertyFilterRule{};
  // Without an active rule the filter's hidden ids stay empty.
  if (!records::isPropertyFilterActive(next.propertyFilter)) return next;
  // A new filter is never effective on an empty model, so the rule must be the carried one; its
  // ids are kept as they are instead of being matched to rows.
  if (!nonEmpty) {
    next.filterHiddenIds = previous.filterHiddenIds;
    return next;
  }

  // An active rule here was either set by this batch or carried over from `previous`.
  FilterHits hits = setFilter ? filterHits(index, next.propertyFilter) : hitsOfIds(index, previous.filterHiddenIds);
  const std::vector<ModelFilterIndex::Row>& rows = index.rows();
  // A batch that touches the filter takes the rule's result whole. Otherwise the show commands may
  // punch holes in it, and the rule itself stays active.
  if (!anyFilterCommand && !hits.empty()) {
    // The last storey shown in the batch, or empty when there is none. It limits what a shown
    // class reveals: after showing storeys "L1" and "L2", a class command reveals only on "L2",
    // while "L1" is covered by its own storey command.
    std::string scopeStorey;
    for (const UiCommand& command : batch) {
      if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command); c && c->visible) scopeStorey = c->storeyKey;
    }
    for (const UiCommand& command : batch) {
      if (hits.empty()) break;
      if (const auto* c = std::get_if<SetProductVisibilityCommand>(&command); c && c->visible) {
        // Works on the class, so each product sharing this GlobalId is revealed with it.
        hits.erase(index.globalIdClassOf(c->productKey));
      } else if (const auto* c = std::get_if<SetTypeVisibilityCommand>(&command); c && c->visible) {
        for (const ModelFilterIndex::Row& row : rows) {
          const records::ProductProperties& product = *row.product;
          if (product.ifcType == c->ifcType && (scopeStorey.empty() || product.storeyKey == scopeStorey))
            hits.erase(row.globalIdClass);
        }
      } else if (const auto* c = std::get_if<SetStoreyVisibilityCommand>(&command); c && c->visible) {
        for (const ModelFilterIndex::Row& row : rows) {
          if (row.product->storeyKey == c->storeyKey) hits.erase(row.globalIdClass);
        }
      }
    }
  }

  // The count is taken first so that the set is sized once.
  std::size_t hidden = 0;
  for (const ModelFilterIndex::Row& row : rows) hidden += hits.contains(row.globalIdClass) ? 1 : 0;
  next.filterHiddenIds.reserve(hidden);
  // Expands classes back to ids. If `previous` hid id 10 and ids 10 and 12 share a class, both are
  // hidden now.
  for (const ModelFilterIndex::Row& row : rows) {
    if (hits.contains(row.globalIdClass)) next.filterHiddenIds.insert(row.expressId);
  }
  return next;
}

std::vector<UiCommand> buildIsolateCommands(const ifc::LoadModelSnapshot& model,
                                            const std::vector<records::ProductRef>& targets) {
  std::vector<UiCommand> commands;
  // Counts as a filter change in the reduction, so no target stays hidden by the old rule.
  commands.emplace_back(ClearPropertyFilterCommand{});
  std::unordered_set<std::string> targetKeys;
  for (const records::ProductRef& target : targets) targetKeys.insert(target.globalId);
  std::unordered_set<std::string> targetStoreys;
  std::unordered_set<std::string> targetTypes;
  for (const records::ProductProperties* product : productsByAscendingId(model)) {
    // Matches by GlobalId: products that share one get the same answer, and a target the model
    // lacks shows nothing. With no targets, everything is hidden.
    const bool visible = targetKeys.contains(product->globalId);
    commands.emplace_back(SetProductVisibilityCommand{product->globalId, visible});
    if (visible) {
      targetStoreys.insert(product->storeyKey);
      targetTypes.insert(product->ifcType);
    }
  }
  for (const records::StoreyEntry& storey : model.storeys)
    commands.emplace_back(SetStoreyVisibilityCommand{storey.key, targetStoreys.contains(storey.key)});
  for (const std::string& type : distinctProductTypes(model))
    commands.emplace_back(SetTypeVisibilityCommand{type, targetTypes.contains(type)});
  return commands;
}

// Names only keys found in this model, so a hidden key from elsewhere stays in the snapshot's
// sets.
std::vector<UiCommand> buildShowAllCommands(const ifc::LoadModelSnapshot& model) {
  std::vector<UiCommand> commands;
  commands.emplace_back(ClearPropertyFilterCommand{});
  for (const records::StoreyEntry& storey : model.storeys) commands.emplace_back(SetStoreyVisibilityCommand{storey.key, true});
  for (const records::ProductProperties* product : productsByAscendingId(model))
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
  // The rows need the final count, hence a separate pass first. The remembered key matters only
  // when the count is 1.
  for (const records::StoreyEntry& storey : model.storeys) {
    if (visibility.hiddenStoreyKeys.contains(storey.key)) continue;
    ++visibleCount;
    lastVisible = storey.key;
  }
  result.rows.reserve(model.storeys.size());
  // With "A" and "C" hidden out of "A", "B" and "C", only "B" is marked isolated; with two
  // visible, no row is.
  for (const records::StoreyEntry& storey : model.storeys) {
    result.rows.push_back(StoreySelectorRow{storey.key, storey.name.empty() ? storey.key : storey.name,
                                            visibleCount == 1 && storey.key == lastVisible});
  }
  return result;
}

// A chosen key that matches no storey hides them all. The list carries no filter clear, so
// reducing it alone also reveals the filtered products of the chosen storey.
std::vector<SetStoreyVisibilityCommand> isolateStoreyVisibility(const std::vector<records::StoreyEntry>& storeys,
                                                                const std::string& chosen) {
  std::vector<SetStoreyVisibilityCommand> commands;
  commands.reserve(storeys.size());
  for (const records::StoreyEntry& storey : storeys) commands.push_back({storey.key, storey.key == chosen});
  return commands;
}

std::vector<SetStoreyVisibilityCommand> showAllStoreysVisibility(const std::vector<records::StoreyEntry>& storeys) {
  std::vector<SetStoreyVisibilityCommand> commands;
  commands.reserve(storeys.size());
  for (const records::StoreyEntry& storey : storeys) commands.push_back({storey.key, true});
  return commands;
}

// The first failing check sets the reason, and a failed plan keeps its path and ids empty.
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
    // The ids must belong to this same model, as at() throws for an unknown one. Filtering keeps
    // the ascending order.
    if (model.productsById.at(id).ifcType == "IfcReinforcingBar") ids.push_back(id);
  }
  return ids;
}

} // namespace core
