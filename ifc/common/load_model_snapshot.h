#pragma once
// The loaded model as every panel, the property filter and the exports see it. Built once per
// load on the GUI thread and then shared read-only (std::shared_ptr<const LoadModelSnapshot>).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/filter_catalog.h"
#include "records/product_properties.h"
#include "records/storey_entry.h"

namespace ifc {

using StringPair = std::pair<std::string, std::string>;

// FNV-1a 64 of the first string xor twice the FNV-1a 64 of the second (modulo 2^64). The hash
// of every set or map keyed by (storey key, IFC type).
[[nodiscard]] std::uint64_t hashStringPair(const StringPair& pair);

struct StringPairHash {
  std::size_t operator()(const StringPair& pair) const noexcept {
    return static_cast<std::size_t>(hashStringPair(pair));
  }
};

using StringPairSet = std::unordered_set<StringPair, StringPairHash>;

[[nodiscard]] StringPairSet buildStringPairSet(std::vector<StringPair>::const_iterator first,
                                               std::vector<StringPair>::const_iterator last);

struct LoadModelSnapshot {
  std::vector<records::StoreyEntry> storeys;          // by elevation, the unassigned sentinel last when present
  std::vector<std::string> ifcTypes;         // in the handoff's order
  std::vector<StringPair> drawGroupKeys;     // (storey key, IFC type), one per draw group, in group order
  std::unordered_map<int, records::ProductProperties> productsById; // products whose key has a draw group
  std::vector<records::FilterCatalogGroup> filterCatalog;
  std::string sourcePath;                    // the path the load was started with
};

} // namespace ifc
