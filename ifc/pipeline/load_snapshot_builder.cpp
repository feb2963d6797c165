#include "ifc/pipeline/load_snapshot_builder.h"

#include "core/filter_catalog.h"

namespace ifc {

LoadModelSnapshot buildLoadModelSnapshot(const IfcLoadHandoff& handoff, const std::vector<StringPair>& drawGroupKeys,
                                         const std::function<void()>& notifier) {
  LoadModelSnapshot snapshot;
  snapshot.storeys.reserve(handoff.storeys.size());
  for (const StoreyEntry& storey : handoff.storeys) snapshot.storeys.push_back(storey);
  snapshot.ifcTypes = handoff.ifcTypes;
  snapshot.drawGroupKeys = drawGroupKeys;

  const StringPairSet keys = buildStringPairSet(drawGroupKeys.cbegin(), drawGroupKeys.cend());
  // One pair per product is built once; the lookups reuse it.
  StringPair probe;
  const auto inKeys = [&keys, &probe](const LoadedProduct& product) {
    probe.first = product.storeyKey;
    probe.second = product.ifcType;
    return keys.count(probe) != 0;
  };
  std::size_t counted = 0;
  for (const LoadedProduct& product : handoff.products) {
    if (inKeys(product)) ++counted;
  }
  snapshot.productsById.reserve(counted);

  std::size_t stored = 0;
  for (const LoadedProduct& product : handoff.products) {
    if (!inKeys(product)) continue;
    ProductProperties record;
    record.expressId = product.expressId;
    record.globalId = product.globalId;
    record.ifcType = product.ifcType;
    record.storeyKey = product.storeyKey;
    record.name = product.name;
    record.propertySets = product.propertySets;
    record.quantitySets = product.quantitySets;
    record.typeName = product.typeName;
    record.typePropertySets = product.typePropertySets;
    record.typeQuantitySets = product.typeQuantitySets;
    record.appearanceName = product.appearanceName;
    snapshot.productsById[product.expressId] = std::move(record);
    ++stored;
    if (notifier && (stored % 256 == 0 || stored == counted)) notifier();
  }

  snapshot.filterCatalog = core::buildFilterCatalog(snapshot.productsById, notifier);
  snapshot.sourcePath = handoff.sourcePath;
  return snapshot;
}

} // namespace ifc
