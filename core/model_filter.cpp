#include "core/model_filter.h"

namespace core {

std::vector<int> productsMatchingFilter(const ifc::LoadModelSnapshot& model, const PropertyFilterRule& rule) {
  std::vector<int> ids;
  const bool active = isPropertyFilterActive(rule);
  for (const auto& [id, product] : model.productsById) {
    if (active) {
      const auto text = lookupFilterAttribute(product, rule.group, rule.property);
      if (!text || !matchesPropertyFilter(*text, rule)) continue;
    }
    ids.push_back(id);
  }
  return ids;
}

} // namespace core
