/*
 * Lists the products of an open file by copying identity, class and name out of the model, so the
 * result does not refer to the parsed file. Null handles and instances with id 0 are left out.
 */
#include "ifc/reading/product_listing.h"

#include <algorithm>

#include "ifclib/model/attributes.h"

namespace ifc {

std::vector<ListedProduct> listIfcProducts(const IfcFileHandle& handle) {
  std::vector<ListedProduct> products;
  const ifclib::File* file = handle.file();
  if (!file) return products;
  const std::vector<ifclib::Entity> instances = file->instancesOfType("IfcProduct");
  products.reserve(instances.size());
  for (const ifclib::Entity& entity : instances) {
    if (!entity) continue;
    const std::int32_t id = entity.id();
    if (id == 0) continue;
    ListedProduct product;
    product.globalId = ifclib::textAttribute(entity, "GlobalId");
    product.ifcType = std::string(entity.typeName());
    product.expressId = id;
    product.name = ifclib::textAttribute(entity, "Name");
    products.push_back(std::move(product));
  }
  // Express ids are unique within a file, so an unstable sort still gives one order.
  std::sort(products.begin(), products.end(),
            [](const ListedProduct& a, const ListedProduct& b) { return a.expressId < b.expressId; });
  return products;
}

} // namespace ifc
