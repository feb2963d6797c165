#pragma once
// One drawn product's record as the panels, the property filter and the exports read it.

#include <string>
#include <vector>

#include "records/property_set.h"

namespace records {

struct ProductProperties {
  int expressId = 0;
  std::string globalId;
  std::string ifcType;
  std::string storeyKey;  // a storey GlobalId or kUnassignedStoreyKey
  std::string name;
  std::vector<PropertySet> propertySets;      // occurrence property sets
  std::vector<PropertySet> quantitySets;      // occurrence quantity sets
  std::string typeName;                       // the name of its type object
  std::vector<PropertySet> typePropertySets;
  std::vector<PropertySet> typeQuantitySets;
  std::string appearanceName;                 // the name of its resolved appearance
};

} // namespace records
