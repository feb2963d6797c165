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

// What one product's reading yields, kept together so that each thread writes to a single element
// of its own.
struct ProductReading {
  ifc::ProductAppearance appearance;
  ifc::ProductPropertyResult properties;
};

// Order counts, both of the sets and of the items within them, so threads must not change the
// sequence in which sets are gathered.
bool sameSets(const std::vector<records::PropertySet>& a, const std::vector<records::PropertySet>& b) {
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
  // Both indexes are built once, before any thread starts, and are then shared by all readings as
  // const objects.
  const ifc::StyledItemIndex styled = ifc::buildStyledItemIndex(handle);
  const ifc::TypeObjectIndex types = ifc::buildTypeObjectIndex(handle);
  // Writes to nothing but out, so calls for different products share only the handle, the list and
  // the indexes.
  const auto read = [&](std::size_t i, ProductReading& out) {
    out.appearance = ifc::resolveProductAppearance(handle, products[i].expressId, styled);
    ifc::gatherProductProperties(handle, products[i].expressId, out.properties, &types);
  };

  // The reference is read first and on this thread alone, so no other reading can disturb it.
  std::vector<ProductReading> alone(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) read(i, alone[i]);

  // Sized before the threads start: they assign to existing elements, and the vector never
  // reallocates under them.
  std::vector<ProductReading> together(products.size());
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all four. Without
    // the block the comparison could run while results are still being written.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        // Thread t takes every fourth product from t on, so no two threads share an element: with
        // 10 products, thread 1 reads 1, 5 and 9. The lambda captures t by value because the loop
        // goes on changing it.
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

// Every container and text cut to its size: a text longer than the in-place buffer has exactly
// its length allocated.
bool cutToSize(const std::string& text) { return text.size() < 16 || text.capacity() == text.size(); }

// Checks the list, each set's items and every text. An empty list passes only with no capacity, so
// one that was filled and then cleared fails.
bool setsCutToSize(const std::vector<records::PropertySet>& sets) {
  if (sets.capacity() != sets.size()) return false;
  for (const records::PropertySet& set : sets) {
    if (set.items.capacity() != set.items.size() || !cutToSize(set.name)) return false;
    for (const auto& [name, value] : set.items)
      if (!cutToSize(name) || !cutToSize(value)) return false;
  }
  return true;
}

// The load's shared context from four threads: sets related to several objects and the sets of
// type objects with several occurrences are read once and handed on; each product still gets
// what it reads alone, every container at its size.
TEST(ConcurrentReading, SharedContextGivesEachProductWhatItReadsAlone) {
  STELVANE_REQUIRE_SAMPLES();
  for (const char* file : {"ifc2x3-tekla20-steel-frames.ifc", "ifc2x3-acad2010-architecture-objects.ifc",
                           "ifc2x3-revit2014-japanese-unicode.ifc", "ifc4-revit2019-test-model.ifc"}) {
    SCOPED_TRACE(file);
    const ifc::IfcFileHandle handle((testsupport::samplesDir() / file).string());
    ASSERT_NE(handle.file(), nullptr) << handle.error;
    const std::vector<ifc::ListedProduct> products = ifc::listIfcProducts(handle);
    // Used only for the separate readings further down; the threads get what they need through the
    // context instead.
    const ifc::TypeObjectIndex types = ifc::buildTypeObjectIndex(handle);
    // One context per file, since it is built from that file's handle, and all four threads use
    // the same one. It must outlive them, which the inner block ensures by joining them first.
    ifc::PropertyReadContext context(handle);
    std::vector<ifc::ProductPropertyResult> together(products.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          for (std::size_t i = t; i < products.size(); i += 4)
            ifc::gatherProductProperties(handle, products[i].expressId, together[i], context);
        });
    }
    // Called once the threads are done and before the results are looked at, so each product's
    // sets must hold up without the shared ones.
    context.releaseSharedSets();
    for (std::size_t i = 0; i < products.size(); ++i) {
      SCOPED_TRACE(products[i].expressId);
      // Starts empty for each product, so nothing is carried over from the one before. It is read
      // without the context, which makes it independent of any sharing.
      ifc::ProductPropertyResult alone;
      ifc::gatherProductProperties(handle, products[i].expressId, alone, &types);
      const ifc::ProductPropertyResult& shared = together[i];
      EXPECT_TRUE(sameSets(alone.propertySets, shared.propertySets));
      EXPECT_TRUE(sameSets(alone.quantitySets, shared.quantitySets));
      EXPECT_EQ(alone.typeName, shared.typeName);
      EXPECT_TRUE(sameSets(alone.typePropertySets, shared.typePropertySets));
      EXPECT_TRUE(sameSets(alone.typeQuantitySets, shared.typeQuantitySets));
      // Applies to the results read through the context; the separate reading is compared by
      // content alone.
      EXPECT_TRUE(setsCutToSize(shared.propertySets) && setsCutToSize(shared.quantitySets) &&
                  setsCutToSize(shared.typePropertySets) && setsCutToSize(shared.typeQuantitySets) &&
                  cutToSize(shared.typeName));
    }
  }
}

} // namespace
