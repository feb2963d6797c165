#pragma once
// The pure functions behind every visibility change: the reduction of a batch of commands into a
// new visibility snapshot, the command lists behind "Isolate" and "Show All", the rows and
// commands of the building-storey selector, and the id lists of the exports.
//
// None keeps state of its own or takes a lock; inputs are left untouched (a filter index passed in
// keeps the columns it reads). The frame step and the panels that
// cache a snapshot call the same functions, so both reach the same answer from the same inputs.
// Key comparisons are exact and case-sensitive.

#include <string>
#include <vector>

#include "core/commands/ui_command.h"
#include "core/facts/filter_visibility_snapshot.h"
#include "core/model_filter.h"
#include "ifc/common/load_model_snapshot.h"
#include "records/product_ref.h"
#include "records/storey_entry.h"

namespace core {

// The new snapshot after the batch's storey, type, product, set-filter and clear-filter commands,
// in batch order (the last command for one key wins; the last effective filter or clear decides
// the rule). Showing a product, a class or a storey also reveals the products that the active
// filter hides there, unless the batch sets or clears the filter. Other commands are ignored; a
// batch without a relevant one yields an exact copy of `previous`.
[[nodiscard]] FilterVisibilitySnapshot reduceFilterVisibility(const FilterVisibilitySnapshot& previous,
                                                              const ifc::LoadModelSnapshot& model,
                                                              const std::vector<UiCommand>& batch);
// The same reduction over `index`'s model, reusing the rows and property columns the index has
// kept from earlier batches (and keeping those this one needs).
[[nodiscard]] FilterVisibilitySnapshot reduceFilterVisibility(const FilterVisibilitySnapshot& previous,
                                                              ModelFilterIndex& index,
                                                              const std::vector<UiCommand>& batch);

// Clear the filter, then show exactly the targets' GlobalIds, the storeys that hold a target and
// the classes of the targets, and hide every other product key, storey and class of the model.
[[nodiscard]] std::vector<UiCommand> buildIsolateCommands(const ifc::LoadModelSnapshot& model,
                                                          const std::vector<records::ProductRef>& targets);
// Clear the filter, then show every storey, product key and class of the model.
[[nodiscard]] std::vector<UiCommand> buildShowAllCommands(const ifc::LoadModelSnapshot& model);

struct StoreySelectorRow {
  std::string storeyKey;
  std::string label;     // the storey's name, or its key when the name is empty
  bool isolated = false; // the one storey that is the only visible storey
};

struct StoreySelectorRows {
  std::vector<records::StoreyEntry> storeys; // the model's storeys, same order
  std::vector<StoreySelectorRow> rows;   // one per storey, same order
};

[[nodiscard]] StoreySelectorRows storeyVisibilityEntries(const ifc::LoadModelSnapshot& model,
                                                         const FilterVisibilitySnapshot& visibility);
// Per storey in order: visible exactly when its key is `chosen`.
[[nodiscard]] std::vector<SetStoreyVisibilityCommand> isolateStoreyVisibility(
    const std::vector<records::StoreyEntry>& storeys, const std::string& chosen);
[[nodiscard]] std::vector<SetStoreyVisibilityCommand> showAllStoreysVisibility(
    const std::vector<records::StoreyEntry>& storeys);

// Codes of ExportPlan::reason.
enum ExportPlanReason : int {
  kExportPlanOk = 0,
  kExportPlanNoModel = 1,        // the model has no source path
  kExportPlanSourceMissing = 2,  // the source file does not exist
  kExportPlanNoVisibleProducts = 3,
  kExportPlanNoVisibleRebars = 4,
};

struct ExportPlan {
  bool ok = false;
  int reason = kExportPlanOk;
  std::string sourcePath;       // empty unless ok
  std::vector<int> expressIds;  // ascending; empty unless ok
};

// `sourceExists` is the caller's test of the model's source file.
[[nodiscard]] ExportPlan prepareExportRequest(const ifc::LoadModelSnapshot& model,
                                              const FilterVisibilitySnapshot& visibility, bool rebarOnly,
                                              bool sourceExists);
// Ascending express ids of the visible products; of those whose class is exactly
// "IfcReinforcingBar".
[[nodiscard]] std::vector<int> visibleProductIds(const ifc::LoadModelSnapshot& model,
                                                 const FilterVisibilitySnapshot& visibility);
[[nodiscard]] std::vector<int> visibleRebarIds(const ifc::LoadModelSnapshot& model,
                                               const FilterVisibilitySnapshot& visibility);

} // namespace core
