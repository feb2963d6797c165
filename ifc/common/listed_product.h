#pragma once
// One entry of a file's product listing.

#include <cstdint>
#include <string>

namespace ifc {

struct ListedProduct {
  std::string globalId;    // the GlobalId attribute; empty when it cannot be read
  std::string ifcType;     // the type name of the entity's schema declaration, e.g. "IfcWallStandardCase"
  std::int32_t expressId = 0; // never 0 in a listing
  std::string name;        // the Name attribute; empty when it cannot be read
};

} // namespace ifc
