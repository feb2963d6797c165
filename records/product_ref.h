#pragma once
// A product's identity as the panels, the core and the load exchange it; the unit of selection.

#include <cstdint>
#include <string>

namespace records {

struct ProductRef {
  std::int32_t expressId = 0; // the STEP instance number; 0 stands for no product
  std::string globalId;       // also the key under which a product is hidden one by one
  std::string ifcType;        // the IFC class name as listed by the load, e.g. "IfcWall"

  friend bool operator==(const ProductRef&, const ProductRef&) = default;
};

} // namespace records
