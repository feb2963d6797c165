/*
 * Turns a finished load's handoff into the model snapshot. The copying and the moving entry point
 * share one template, and the constness of the handoff decides which of the two happens. Products
 * are walked twice: first to count those whose storey key and IFC type form a wanted pair, then to
 * store their records. The filter catalogue comes last because it is built from the stored
 * records.
 */
#include "ifc/pipeline/load_snapshot_builder.h"

#include <type_traits>
#include <utility>

#include "records/filter_catalog.h"

namespace ifc {
namespace {

// The one body of both builders: `Handoff` is const for the copying one. The moving one gives up
// each stored product's texts and sets, which on a large model are most of the snapshot's size.
template <typename Handoff>
LoadModelSnapshot buildSnapshot(Handoff& handoff, const std::vector<StringPair>& drawGroupKeys,
                                const std::function<void()>& notifier) {
  constexpr bool kTake = !std::is_const_v<Handoff>;
  LoadModelSnapshot snapshot;
  snapshot.storeys.reserve(handoff.storeys.size());
  for (const records::StoreyEntry& storey : handoff.storeys) snapshot.storeys.push_back(storey);
  snapshot.ifcTypes = handoff.ifcTypes;
  snapshot.drawGroupKeys = drawGroupKeys;

  const StringPairSet keys = buildStringPairSet(drawGroupKeys.cbegin(), drawGroupKeys.cend());
  // One pair per product is built once; the lookups reuse it.
  StringPair probe;
  // Writes the shared probe on each call, so calls must not overlap.
  const auto inKeys = [&keys, &probe](const LoadedProduct& product) {
    probe.first = product.storeyKey;
    probe.second = product.ifcType;
    return keys.count(probe) != 0;
  };
  // The count sizes the map and tells the second pass which product is the last. It includes
  // repeated ids, so it can exceed the number of records in the end.
  std::size_t counted = 0;
  for (const LoadedProduct& product : handoff.products) {
    if (inKeys(product)) ++counted;
  }
  snapshot.productsById.reserve(counted);

  // Yields an rvalue when taking and a const reference otherwise, so the same assignments below
  // move or copy.
  const auto give = [](auto& field) -> decltype(auto) {
    if constexpr (kTake) return std::move(field);
    else return static_cast<const std::remove_reference_t<decltype(field)>&>(field);
  };
  std::size_t stored = 0;
  for (auto& product : handoff.products) {
    if (!inKeys(product)) continue;
    records::ProductProperties record;
    record.expressId = product.expressId;
    record.globalId = give(product.globalId);
    record.ifcType = product.ifcType;
    record.storeyKey = product.storeyKey;
    record.name = give(product.name);
    record.propertySets = give(product.propertySets);
    record.quantitySets = give(product.quantitySets);
    record.typeName = give(product.typeName);
    record.typePropertySets = give(product.typePropertySets);
    record.typeQuantitySets = give(product.typeQuantitySets);
    record.appearanceName = give(product.appearanceName);
    snapshot.productsById[product.expressId] = std::move(record);
    ++stored;
    // With 600 matching products this fires at 256, 512 and 600; with 512 the last call falls
    // together with the second and is made once.
    if (notifier && (stored % 256 == 0 || stored == counted)) notifier();
  }

  snapshot.filterCatalog = records::buildFilterCatalog(snapshot.productsById, notifier);
  snapshot.sourcePath = handoff.sourcePath;
  return snapshot;
}

} // namespace

LoadModelSnapshot buildLoadModelSnapshot(const IfcLoadHandoff& handoff, const std::vector<StringPair>& drawGroupKeys,
                                         const std::function<void()>& notifier) {
  return buildSnapshot(handoff, drawGroupKeys, notifier);
}

LoadModelSnapshot takeLoadModelSnapshot(IfcLoadHandoff& handoff, const std::vector<StringPair>& drawGroupKeys,
                                        const std::function<void()>& notifier) {
  return buildSnapshot(handoff, drawGroupKeys, notifier);
}

} // namespace ifc
