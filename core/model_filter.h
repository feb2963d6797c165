#pragma once
// Which products of a loaded model satisfy the property filter.

#include <vector>

#include "core/property_filter.h"
#include "ifc/common/load_model_snapshot.h"

namespace core {

// The express ids of the products that satisfy an active rule (a product without the attribute
// never does), or of every product for an inactive rule; in the table's order, to be read as a set.
[[nodiscard]] std::vector<int> productsMatchingFilter(const ifc::LoadModelSnapshot& model,
                                                      const PropertyFilterRule& rule);

} // namespace core
