// The post-processing shards read appearance and properties of one file from several threads at
// once; the results must be those of one thread reading alone.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifc/reading/product_appearance.h"
#include "ifc/reading/product_listing.h"
#include "ifc/reading/product_properties_reader.h"
#include "support/samples.h"

namespace {

struct ProductReading {
  ifc::ProductAppearance appearance;
  ifc::ProductPropertyResult properties;
};

bool sameSets(const std::vector<ifc::PropertySet>& a, const std::vector<ifc::PropertySet>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].items != b[i].items) return false;
  return true;
}

TEST(ConcurrentReading, FourThreadsReadWhatOneThreadReads) {
  STELVANE_REQUIRE_SAMPLES();
  const ifc::IfcFileHandle handle((testsupport::samplesDir() / "ifc4-archicad20-fzk-haus.ifc").string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const std::vector<ifc::ListedProduct> products = ifc::listIfcProducts(handle);
  const ifc::StyledItemIndex styled = ifc::buildStyledItemIndex(handle);
  const ifc::TypeObjectIndex types = ifc::buildTypeObjectIndex(handle);
  const auto read = [&](std::size_t i, ProductReading& out) {
    out.appearance = ifc::resolveProductAppearance(handle, products[i].expressId, styled);
    ifc::gatherProductProperties(handle, products[i].expressId, out.properties, &types);
  };

  std::vector<ProductReading> alone(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) read(i, alone[i]);

  std::vector<ProductReading> together(products.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < products.size(); i += 4) read(i, together[i]);
      });
  }
  for (std::size_t i = 0; i < products.size(); ++i) {
    SCOPED_TRACE(products[i].expressId);
    EXPECT_EQ(alone[i].appearance.r, together[i].appearance.r);
    EXPECT_EQ(alone[i].appearance.name, together[i].appearance.name);
    EXPECT_EQ(alone[i].appearance.isDefault, together[i].appearance.isDefault);
    EXPECT_TRUE(sameSets(alone[i].properties.propertySets, together[i].properties.propertySets));
    EXPECT_TRUE(sameSets(alone[i].properties.quantitySets, together[i].properties.quantitySets));
    EXPECT_EQ(alone[i].properties.typeName, together[i].properties.typeName);
    EXPECT_TRUE(sameSets(alone[i].properties.typePropertySets, together[i].properties.typePropertySets));
  }
}

} // namespace
