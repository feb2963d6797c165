#pragma once
// The filter catalogue: the groups, properties, distinct values and guessed value kinds that the
// property filter dialog offers for a loaded model.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/product_properties.h"

namespace records {

struct FilterCatalogProperty {
  std::string name;
  // Every distinct non-blank value met; values equal without case appear once, in the letter
  // case met first; ordered without case. Never empty.
  std::vector<std::string> sampleValues;
  int valueKind = 3; // a PropertyFilterValueKind guessed from the values
};

struct FilterCatalogGroup {
  std::string key; // empty for the own attributes, "pset:<set>" or "qty:<set>"
  std::vector<FilterCatalogProperty> properties; // ordered without case; never empty
};

// Builds the catalogue over every product of the table, groups ordered without case by key (the
// own attributes first, then "pset:", then "qty:"). `notifier`, when set, is called after every
// 256th product and after the last; it runs on the calling thread.
[[nodiscard]] std::vector<FilterCatalogGroup> buildFilterCatalog(
    const std::unordered_map<int, records::ProductProperties>& products, std::function<void()> notifier);

} // namespace records
