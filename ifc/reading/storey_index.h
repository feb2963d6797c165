#pragma once
// Which building storey each product belongs to, read once per load from the file's storeys and
// its spatial containment relationships.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/reading/ifc_file_access.h"
#include "records/storey_entry.h"

namespace ifc {

struct StoreyIndex {
  // Express id of a contained element -> express id of the spatial structure that contains it
  // (the first containment relationship in instance order wins).
  std::unordered_map<std::int32_t, std::int32_t> productToStructure;
  // Express id of an IfcBuildingStorey -> its GlobalId.
  std::unordered_map<std::int32_t, std::string> storeyKeyById;
  // One entry per IfcBuildingStorey whose GlobalId could be read, in instance order, unsorted
  // and not merged (two storeys with one GlobalId give two entries).
  std::vector<records::StoreyEntry> storeys;
};

// Never fails: unreadable storeys and relationships are left out. An empty index for a handle
// without a file. Read-only once built.
[[nodiscard]] StoreyIndex buildStoreyIndex(const IfcFileHandle& handle);

// "Name" as text, or "" when it cannot be read.
[[nodiscard]] std::string readStoreyName(const ifclib::Entity& entity);
// "Elevation" as a double, or 0 when it cannot be read.
[[nodiscard]] double readStoreyElevation(const ifclib::Entity& entity);

// The GlobalId of the storey that directly contains the product, else kUnassignedStoreyKey
// (products in a space, building or site, aggregated parts, and uncontained products).
[[nodiscard]] std::string storeyKeyForProduct(std::int32_t expressId, const StoreyIndex& index);

// Ascending elevation; storeys of equal elevation come out in no particular order.
void sortStoreysByElevation(std::vector<records::StoreyEntry>& storeys);

} // namespace ifc
