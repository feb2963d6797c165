#pragma once
// The visibility state of the viewer as one immutable value: the hidden storey keys, IFC classes
// and product GlobalIds (each applying in every storey), the active property-filter rule and the
// express ids that rule hides. Published through std::shared_ptr<const FilterVisibilitySnapshot>
// and replaced whole; never modified after publication.

#include <memory>
#include <string>
#include <unordered_set>

#include "ifc/common/load_model_snapshot.h"
#include "records/property_filter.h"

namespace core {

struct FilterVisibilitySnapshot {
  std::unordered_set<std::string> hiddenStoreyKeys;
  std::unordered_set<std::string> hiddenIfcTypes;
  std::unordered_set<std::string> hiddenProductKeys; // GlobalIds hidden one by one
  records::PropertyFilterRule propertyFilter;                 // default: empty, String, Equals
  std::unordered_set<int> filterHiddenIds;           // express ids the property filter hides

  // The sets compare as sets; the rule field by field.
  friend bool operator==(const FilterVisibilitySnapshot&, const FilterVisibilitySnapshot&) = default;
};

[[nodiscard]] std::shared_ptr<const FilterVisibilitySnapshot> makeDefaultFilterVisibilitySnapshot();
[[nodiscard]] std::shared_ptr<const ifc::LoadModelSnapshot> makeEmptyLoadModelSnapshot();

} // namespace core
