/*
 * Holds the fixed table of families and their IFC classes and searches it row by row in either
 * direction. Both lookups go through productTypeGroups, whose local static builds the table on the
 * first call, so callers need no set-up step.
 */
#include "ui/spatial/product_type_groups.h"

namespace ui {
namespace {

std::vector<ProductTypeGroup> buildProductTypeGroups() {
  return {
      {"Walls", {"IfcWall", "IfcWallStandardCase"}},
      {"Slabs", {"IfcSlab", "IfcSlabElementedCase"}},
      {"Columns", {"IfcColumn", "IfcColumnStandardCase"}},
      {"Beams", {"IfcBeam", "IfcBeamStandardCase"}},
      {"Doors", {"IfcDoor", "IfcDoorStandardCase"}},
      {"Windows", {"IfcWindow", "IfcWindowStandardCase"}},
      {"Stairs", {"IfcStair", "IfcStairFlight", "IfcRailing"}},
      {"Roofs", {"IfcRoof"}},
      {"Spaces", {"IfcSpace"}},
  };
}

} // namespace

const std::vector<ProductTypeGroup>& productTypeGroups() {
  static const std::vector<ProductTypeGroup> table = buildProductTypeGroups();
  return table;
}

std::string groupOfIfcClass(const std::string& ifcClass) {
  for (const ProductTypeGroup& group : productTypeGroups()) {
    for (const std::string& member : group.ifcClasses) {
      if (member == ifcClass) return group.name;
    }
  }
  return kOtherTypeGroup;
}

std::vector<std::string> ifcClassesOfGroup(const std::string& group) {
  // The fallback group has no row, so the search could only end in the same empty result.
  if (group == kOtherTypeGroup) return {};
  for (const ProductTypeGroup& row : productTypeGroups()) {
    if (row.name == group) return row.ifcClasses;
  }
  return {};
}

} // namespace ui
