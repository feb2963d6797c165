/*
 * Builds the synthetic model behind the core tests in two forms from one product list: a load
 * handoff with triangles and draw groups, and a snapshot with product properties. Both take
 * storeys and property sets from the same helpers and collect types and group keys through ordered
 * maps, so the two forms agree on names and order. The last two functions wrap a handoff and an
 * export result in callables that can block on a Gate until the test opens it.
 */
#include "core_test_support.h"

#include <map>

#include "records/property_set.h"

namespace coretest {

std::vector<ProductSpec> defaultProducts() {
  return {
      {101, "G101", "IfcWall", "S1", "true"},  {102, "G102", "IfcWall", "S1", "false"},
      {103, "GW", "IfcWall", "S2", ""},        {104, "GW", "IfcWall", "S2", "true"},
      {105, "G105", "IfcSlab", "S1", "false"}, {106, "G106", "IfcReinforcingBar", "S1", ""},
      {107, "G107", "IfcReinforcingBar", "S2", "true"},
  };
}

namespace {

std::vector<records::StoreyEntry> storeys() { return {{"S1", "Ground", 0.0}, {"S2", "First", 3.0}}; }

std::vector<records::PropertySet> psetsOf(const ProductSpec& p) {
  // An empty value gives a product without property sets, unlike "false", which gives a set
  // holding that text.
  if (p.isExternal.empty()) return {};
  records::PropertySet set;
  set.name = "Pset_Common";
  set.items.emplace_back("IsExternal", p.isExternal);
  return {set};
}

mesh::MeshVertex vertex(float x, float y, float z, int id) {
  mesh::MeshVertex v;
  v.position = {x, y, z};
  v.normal = {0, 0, 1};
  v.productId = id;
  return v;
}

} // namespace

ifc::IfcLoadHandoff makeHandoff(const std::vector<ProductSpec>& products, const std::string& sourcePath) {
  ifc::IfcLoadHandoff h;
  std::map<ifc::StringPair, mesh::DrawGroup> groups;
  std::map<std::string, int> types;
  float x = 0.0f;
  for (const ProductSpec& p : products) {
    mesh::DrawGroup& group = groups[{p.storey, p.ifcType}];
    group.storeyKey = p.storey;
    group.ifcType = p.ifcType;
    // Indices count from the vertices already in the group. In the default list 101 and 102 share
    // ("S1", "IfcWall"), so 101 gets indices 0 to 2 and 102 gets 3 to 5.
    const auto base = static_cast<std::uint32_t>(group.vertices.size());
    group.vertices.push_back(vertex(x, 0, 0, p.id));
    group.vertices.push_back(vertex(x + 0.5f, 0, 0, p.id));
    group.vertices.push_back(vertex(x, 0.5f, 1, p.id));
    group.indices.insert(group.indices.end(), {base, base + 1, base + 2});
    for (std::uint32_t i = base; i < base + 3; ++i) group.bounds.expand(group.vertices[i].position);
    group.members[p.id] = records::ProductRef{p.id, p.globalId, p.ifcType};
    x += 1.0f;
    ifc::LoadedProduct loaded;
    loaded.expressId = p.id;
    loaded.globalId = p.globalId;
    loaded.ifcType = p.ifcType;
    loaded.storeyKey = p.storey;
    loaded.propertySets = psetsOf(p);
    h.products.push_back(std::move(loaded));
    types[p.ifcType] = 0;
  }
  // Keys and groups are pushed in the same pass, so drawGroupKeys[i] belongs to drawGroups[i]. The
  // bounds are read before the group is moved from. The seven default products give five groups.
  for (auto& [key, group] : groups) {
    h.drawGroupKeys.push_back(key);
    h.bounds.expand(group.bounds);
    h.drawGroups.push_back(std::move(group));
  }
  // The vertices are already relative to the centre the origin names.
  h.sceneOrigin = {0, 0, 0};
  h.storeys = storeys();
  for (const auto& entry : types) h.ifcTypes.push_back(entry.first);
  h.listedProducts = products.size();
  h.tessellatedProducts = products.size();
  h.sourcePath = sourcePath;
  return h;
}

ifc::LoadModelSnapshot makeModel(const std::vector<ProductSpec>& products, const std::string& sourcePath) {
  ifc::LoadModelSnapshot model;
  model.storeys = storeys();
  std::map<std::string, int> types;
  std::map<ifc::StringPair, int> keys;
  for (const ProductSpec& p : products) {
    records::ProductProperties props;
    props.expressId = p.id;
    props.globalId = p.globalId;
    props.ifcType = p.ifcType;
    props.storeyKey = p.storey;
    props.propertySets = psetsOf(p);
    // A repeated id replaces the earlier entry here, while makeHandoff keeps both products in its
    // list.
    model.productsById[p.id] = props;
    types[p.ifcType] = 0;
    keys[{p.storey, p.ifcType}] = 0;
  }
  for (const auto& entry : types) model.ifcTypes.push_back(entry.first);
  for (const auto& entry : keys) model.drawGroupKeys.push_back(entry.first);
  model.sourcePath = sourcePath;
  return model;
}

ifc::LoadPipelineFunction handoffPipeline(std::vector<ProductSpec> products, Gate* gate,
                                          std::atomic<bool>* returned) {
  // The function owns its products but holds gate and returned as plain pointers, so both must
  // outlive it. Arriving before waiting lets waitArrived() return while the load is still blocked.
  return [products = std::move(products), gate, returned](const std::string& path, const ifc::LoadOptions&,
                                                ifc::LoadPipelineProgressCallback, void*) {
    if (gate) {
      gate->arrive();
      gate->wait();
    }
    std::optional<ifc::IfcLoadHandoff> handoff(makeHandoff(products, path));
    if (returned) returned->store(true);
    return handoff;
  };
}

exports::ExportFunction gatedExporter(Gate& gate, bool& returned) {
  // Both references must outlive the exporter. The flag is a plain bool, so a test on another
  // thread has to synchronise with the end of the call before reading it.
  return [&gate, &returned](const std::string&, const std::string&, const std::vector<std::int32_t>& ids,
                            exports::ExportProgressCallback progress) {
    gate.arrive();
    gate.wait();
    if (progress) progress(exports::ExportPhase::WritingFile, 100, 100);
    returned = true;
    exports::ExportSessionResult result;
    result.ok = true;
    result.count = ids.size();
    return result;
  };
}

} // namespace coretest
