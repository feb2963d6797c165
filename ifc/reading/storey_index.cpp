#include "ifc/reading/storey_index.h"

#include <algorithm>
#include <cmath>

#include "ifc/reading/entity_reading.h"
#include "ifclib/model/error.h"

namespace ifc {

std::string readStoreyName(const ifclib::Entity& entity) { return attributeAsString(entity, "Name"); }

double readStoreyElevation(const ifclib::Entity& entity) {
  if (!entity) return 0.0;
  try {
    const double elevation = entity.get("Elevation").asReal();
    // A NaN would break the ordering the storey sort relies on; it is no readable elevation.
    return std::isnan(elevation) ? 0.0 : elevation;
  } catch (const ifclib::Error&) {
    return 0.0;
  }
}

StoreyIndex buildStoreyIndex(const IfcFileHandle& handle) {
  StoreyIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;

  for (const ifclib::Entity& storey : detail::instancesOrNone(*file, "IfcBuildingStorey")) {
    if (!storey) continue;
    std::string globalId;
    try {
      globalId = std::string(storey.get("GlobalId").asString());
    } catch (const ifclib::Error&) {
      continue;
    }
    index.storeyKeyById[storey.id()] = globalId;
    index.storeys.push_back({std::move(globalId), readStoreyName(storey), readStoreyElevation(storey)});
  }

  for (const ifclib::Entity& rel : detail::instancesOrNone(*file, "IfcRelContainedInSpatialStructure")) {
    if (!rel) continue;
    std::int32_t structureId = 0;
    ifclib::Value elements;
    try {
      const ifclib::Entity structure = rel.get("RelatingStructure").asEntity();
      structureId = structure ? structure.id() : 0;
      if (structureId == 0) continue;
      elements = rel.get("RelatedElements");
      if (!elements.isList()) continue;
    } catch (const ifclib::Error&) {
      continue;
    }
    for (const ifclib::Value member : elements.asList()) {
      if (!member.isEntity()) continue;
      const ifclib::Entity element = member.asEntity();
      if (!element) continue;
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
  return kUnassignedStoreyKey;
}

void sortStoreysByElevation(std::vector<StoreyEntry>& storeys) {
  std::sort(storeys.begin(), storeys.end(),
            [](const StoreyEntry& a, const StoreyEntry& b) { return a.elevation < b.elevation; });
}

} // namespace ifc
