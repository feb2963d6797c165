/*
 * Checks how a load handoff becomes a model snapshot. A product is stored under its express id
 * when its storey and type pair is among the given keys, and a filter catalogue is built over the
 * stored products, with a notifier called along the way. One entry point copies from the handoff;
 * the other moves the property sets out of it, so a test that compares the two has to call the
 * copying one first.
 */
#include "ifc/pipeline/load_snapshot_builder.h"

#include <gtest/gtest.h>

namespace {

// Products differ only in id, storey, type and name; the rest is fixed so that tests can expect it
// literally. Id 1 gives globalId "g1", and Width is the second item of the single property set.
ifc::LoadedProduct product(int id, const std::string& storey, const std::string& type, const std::string& name = "") {
  ifc::LoadedProduct p;
  p.expressId = id;
  p.globalId = "g" + std::to_string(id);
  p.ifcType = type;
  p.storeyKey = storey;
  p.name = name;
  p.instanceKey = "rep:1";
  p.appearanceName = "Concrete";
  p.propertySets = {records::PropertySet{"Pset_WallCommon", {{"IsExternal", "True"}, {"Width", "0.25"}}}};
  p.typeName = "Basic Wall";
  return p;
}

TEST(BuildLoadModelSnapshot, KeepsProductsWhoseKeyHasADrawGroup) {
  ifc::IfcLoadHandoff handoff;
  // Product 2 is a slab on S1, a pair the keys below lack, so it is left out. Id 1 occurs twice,
  // so four products come down to two stored entries.
  handoff.products = {product(1, "S1", "IfcWall"), product(2, "S1", "IfcSlab"), product(3, "S2", "IfcWall"),
                      product(1, "S1", "IfcWall", "later")};
  handoff.storeys = {{"S2", "Level 2", 3.0}, {"S1", "Level 1", 0.0}};
  handoff.ifcTypes = {"IfcSlab", "IfcWall"};
  handoff.sourcePath = "/models/a.ifc";
  // The repeated pair must neither store a product twice nor be dropped: drawGroupKeys is expected
  // back with all three entries in this order.
  const std::vector<ifc::StringPair> keys = {{"S1", "IfcWall"}, {"S2", "IfcWall"}, {"S1", "IfcWall"}};
  int notified = 0;
  const ifc::LoadModelSnapshot snapshot = ifc::buildLoadModelSnapshot(handoff, keys, [&] { ++notified; });

  EXPECT_EQ(snapshot.drawGroupKeys, keys);
  EXPECT_EQ(snapshot.ifcTypes, handoff.ifcTypes);
  ASSERT_EQ(snapshot.storeys.size(), 2u);
  // The storeys keep the handoff's order; they are not sorted by key or elevation.
  EXPECT_EQ(snapshot.storeys[0].key, "S2");
  EXPECT_EQ(snapshot.sourcePath, "/models/a.ifc");
  ASSERT_EQ(snapshot.productsById.size(), 2u);
  EXPECT_EQ(snapshot.productsById.count(2), 0u);
  const records::ProductProperties& first = snapshot.productsById.at(1);
  EXPECT_EQ(first.name, "later"); // the later product with the same id wins
  EXPECT_EQ(first.globalId, "g1");
  EXPECT_EQ(first.appearanceName, "Concrete");
  EXPECT_EQ(first.typeName, "Basic Wall");
  ASSERT_EQ(first.propertySets.size(), 1u);
  EXPECT_EQ(first.propertySets[0].items[1].second, "0.25");
  EXPECT_FALSE(snapshot.filterCatalog.empty());
  EXPECT_GT(notified, 0);
}

TEST(BuildLoadModelSnapshot, NotifiesEvery256thStoredProductAndTheLast) {
  struct Case {
    int products;
    int walkCalls;
  };
  // 512 products notify at 256 and 512, where the last product falls on a multiple and is not
  // reported twice. 513 adds one call for the last product, and 0 gives none.
  for (const Case c : {Case{512, 2}, Case{513, 3}, Case{0, 0}}) {
    SCOPED_TRACE(c.products);
    ifc::IfcLoadHandoff handoff;
    for (int i = 1; i <= c.products; ++i) handoff.products.push_back(product(i, "S", "IfcWall"));
    int walk = 0;
    const ifc::LoadModelSnapshot keyed = ifc::buildLoadModelSnapshot(handoff, {{"S", "IfcWall"}}, [&] { ++walk; });
    // The catalogue build calls the notifier on the same schedule over the stored products.
    EXPECT_EQ(walk, 2 * c.walkCalls);
    EXPECT_EQ(keyed.productsById.size(), static_cast<std::size_t>(c.products));
  }
}

TEST(BuildLoadModelSnapshot, NoKeysMeansNoProducts) {
  ifc::IfcLoadHandoff handoff;
  handoff.products = {product(1, "S", "IfcWall")};
  int notified = 0;
  const ifc::LoadModelSnapshot snapshot = ifc::buildLoadModelSnapshot(handoff, {}, [&] { ++notified; });
  EXPECT_TRUE(snapshot.productsById.empty());
  EXPECT_TRUE(snapshot.filterCatalog.empty());
}

TEST(TakeLoadModelSnapshot, BuildsTheSameSnapshotFromTheHandoffsOwnTexts) {
  ifc::IfcLoadHandoff handoff;
  handoff.products = {product(1, "S1", "IfcWall"), product(2, "S1", "IfcSlab"), product(3, "S2", "IfcWall"),
                      product(1, "S1", "IfcWall", "later")};
  // Index 2 is the wall with id 3. It gets the sets the helper leaves empty, so that every kind of
  // set except typeQuantitySets is compared with content.
  handoff.products[2].quantitySets = {records::PropertySet{"Qto", {{"Length", "Length: 3"}}}};
  handoff.products[2].typePropertySets = {records::PropertySet{"Pset_Type", {{"Code", "a-code-longer-than-sixteen"}}}};
  handoff.storeys = {{"S2", "Level 2", 3.0}, {"S1", "Level 1", 0.0}};
  handoff.ifcTypes = {"IfcSlab", "IfcWall"};
  handoff.drawGroupKeys = {{"S1", "IfcWall"}, {"S2", "IfcWall"}};
  // Has to run before the taking call, which empties the sets of the products it stores. It also
  // shows that an empty notifier is accepted.
  const ifc::LoadModelSnapshot copied = ifc::buildLoadModelSnapshot(handoff, handoff.drawGroupKeys, {});
  int notified = 0;
  const ifc::LoadModelSnapshot taken =
      ifc::takeLoadModelSnapshot(handoff, handoff.drawGroupKeys, [&] { ++notified; });

  // Fewer than 256 products are stored, so the walk and the catalogue build each notify once, for
  // their last product.
  EXPECT_EQ(notified, 2);
  ASSERT_EQ(taken.productsById.size(), copied.productsById.size());
  for (const auto& [id, want] : copied.productsById) {
    SCOPED_TRACE(id);
    const records::ProductProperties& got = taken.productsById.at(id);
    EXPECT_EQ(got.expressId, want.expressId);
    EXPECT_EQ(got.globalId, want.globalId);
    EXPECT_EQ(got.ifcType, want.ifcType);
    EXPECT_EQ(got.storeyKey, want.storeyKey);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.typeName, want.typeName);
    EXPECT_EQ(got.appearanceName, want.appearanceName);
    // The pairs hold pointers, so no sets are copied. The first element spells out std::pair
    // because the list's type is deduced from it; the bare braces after it could not supply one.
    for (const auto& [a, b] : {std::pair{&got.propertySets, &want.propertySets}, {&got.quantitySets, &want.quantitySets},
                               {&got.typePropertySets, &want.typePropertySets},
                               {&got.typeQuantitySets, &want.typeQuantitySets}}) {
      ASSERT_EQ(a->size(), b->size());
      for (std::size_t i = 0; i < a->size(); ++i) {
        EXPECT_EQ((*a)[i].name, (*b)[i].name);
        EXPECT_EQ((*a)[i].items, (*b)[i].items);
      }
    }
  }
  EXPECT_EQ(taken.filterCatalog.size(), copied.filterCatalog.size());
  // The stored products gave up their sets; the one left out kept its own, and every product its
  // keys.
  EXPECT_TRUE(handoff.products[2].typePropertySets.empty());
  // Index 1 is the slab without a matching key, so nothing was moved out of it.
  EXPECT_EQ(handoff.products[1].propertySets.size(), 1u);
  EXPECT_EQ(handoff.products[2].storeyKey, "S2");
  EXPECT_EQ(handoff.products[2].ifcType, "IfcWall");
}

TEST(HashStringPair, OfTwoEmptyStrings) {
  const std::uint64_t basis = 0xcbf29ce484222325ull;
  // The product wraps modulo 2^64, as unsigned arithmetic does. Doubling one side keeps two equal
  // halves from cancelling to zero under the xor.
  EXPECT_EQ(ifc::hashStringPair({"", ""}), basis ^ (basis * 2));
}

} // namespace
