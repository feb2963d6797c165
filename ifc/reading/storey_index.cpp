/*
 * Reads a file's storeys and containment relationships into lookup tables, from which a product's
 * storey key is found by two chained lookups: product id to structure id, then structure id to
 * GlobalId. The index must be built before products are looked up, and the lookups only read it.
 * Entries that lack a needed attribute are skipped, so a partly broken file still gives an index.
 */
#include "ifc/reading/storey_index.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "ifclib/model/attributes.h"

namespace ifc {

std::string readStoreyName(const ifclib::Entity& entity) { return ifclib::textAttribute(entity, "Name"); }

double readStoreyElevation(const ifclib::Entity& entity) {
  const double elevation = ifclib::realAttribute(entity, "Elevation").value_or(0.0);
  // A NaN would break the ordering the storey sort relies on; it is no readable elevation.
  return std::isnan(elevation) ? 0.0 : elevation;
}

StoreyIndex buildStoreyIndex(const IfcFileHandle& handle) {
  StoreyIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;

  for (const ifclib::Entity& storey : file->findInstancesOfType("IfcBuildingStorey")) {
    const std::optional<std::string_view> storeyGlobalId = ifclib::stringAttribute(storey, "GlobalId");
    if (!storeyGlobalId) continue;
    std::string globalId(*storeyGlobalId);
    // The map takes its copy before the next statement moves the string away; in the other order
    // the stored key could be empty.
    index.storeyKeyById[storey.id()] = globalId;
    index.storeys.push_back({std::move(globalId), readStoreyName(storey), readStoreyElevation(storey)});
  }

  for (const ifclib::Entity& rel : file->findInstancesOfType("IfcRelContainedInSpatialStructure")) {
    const ifclib::Entity structure = ifclib::entityAttribute(rel, "RelatingStructure");
    const std::int32_t structureId = structure ? structure.id() : 0;
    // A missing structure is folded into id 0, so one test drops both cases.
    if (structureId == 0) continue;
    const ifclib::Value elements = ifclib::attributeValue(rel, "RelatedElements");
    if (!elements.isList()) continue;
    for (const ifclib::Value member : elements.asList()) {
      if (!member.isEntity()) continue;
      const ifclib::Entity element = member.asEntity();
      if (!element) continue;
      // try_emplace leaves an existing entry alone: an element listed first under structure 10 and
      // later under 20 stays with 10.
      index.productToStructure.try_emplace(element.id(), structureId);
    }
  }
  return index;
}

std::string storeyKeyForProduct(std::int32_t expressId, const StoreyIndex& index) {
  if (const auto structure = index.productToStructure.find(expressId); structure != index.productToStructure.end()) {
    if (const auto storey = index.storeyKeyById.find(structure->second); storey != index.storeyKeyById.end())
      return storey->second;
  }
  return records::kUnassignedStoreyKey;
}

void sortStoreysByElevation(std::vector<records::StoreyEntry>& storeys) {
  std::sort(storeys.begin(), storeys.end(),
            [](const records::StoreyEntry& a, const records::StoreyEntry& b) { return a.elevation < b.elevation; });
}

} // namespace ifc
