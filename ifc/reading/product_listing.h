#pragma once
// The product listing of an open IFC file.

#include <vector>

#include "ifc/reading/ifc_file_access.h"
#include "ifc/common/listed_product.h"

namespace ifc {

// Every IfcProduct instance (all concrete product types) as a ListedProduct, in ascending express
// id. Empty for a handle without a file. Errors of the IFC library while listing reach the
// caller. Reads the file only; safe from any thread.
[[nodiscard]] std::vector<ListedProduct> listIfcProducts(const IfcFileHandle& handle);

} // namespace ifc
