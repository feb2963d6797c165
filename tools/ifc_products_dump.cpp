// Loads an IFC file through the whole load pipeline and writes what the properties panel and the
// property filter hold about every product, one JSON object per line, ascending express id:
//   {"id":..,"globalId":..,"ifcType":..,"storeyKey":..,"name":..,"typeName":..,
//    "propertySets":[[name,[[item,value],...]],...],"quantitySets":..,"typePropertySets":..,
//    "typeQuantitySets":..,"appearance":..,"defaultAppearance":true|false,
//    "colours":[[r,g,b],...],"shown":true|false}
// preceded by one line {"storeys":[[key,name,elevation],...]}. "shown" is whether the product
// made it into the model snapshot (its storey and type have a draw group); "colours" are the
// distinct vertex colours of its meshes in the draw groups, rounded to 1/1000.
// For checking the loaded data against a reading of the file made some other way.
// Usage: ifc-products-dump FILE  (STELVANE2_IFC_TYPE_FILTER and the other load variables apply;
// the "[ifc] " log goes to standard error). Texts are written byte for byte; only '"', '\\' and
// control characters are escaped.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifc/pipeline/load_snapshot_builder.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"
#include "tools/program_load_options.h"

namespace {

using toolsupport::programLoadOptions;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string setsJson(const std::vector<records::PropertySet>& sets) {
  std::string out = "[";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (i) out += ",";
    out += '[';
    out += quoted(sets[i].name);
    out += ",[";
    for (std::size_t j = 0; j < sets[i].items.size(); ++j) {
      if (j) out += ",";
      out += '[';
      out += quoted(sets[i].items[j].first);
      out += ',';
      out += quoted(sets[i].items[j].second);
      out += ']';
    }
    out += "]]";
  }
  return out + "]";
}

using Colour = std::tuple<long, long, long>;

int run(const std::string& path) {
  base::ScopedIfcLogSink sink([](base::IfcLogLevel, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  std::optional<ifc::IfcLoadHandoff> handoff = ifc::runIfcLoadPipeline(path, programLoadOptions(), nullptr, nullptr);
  if (!handoff) {
    std::fprintf(stderr, "Error: the load of %s failed\n", path.c_str());
    return 1;
  }
  std::map<int, std::set<Colour>> colours;
  for (const mesh::DrawGroup& group : handoff->drawGroups) {
    for (const mesh::MeshVertex& vertex : group.vertices) {
      colours[vertex.productId].insert({std::lround(vertex.colour.x * 1000), std::lround(vertex.colour.y * 1000),
                                        std::lround(vertex.colour.z * 1000)});
    }
  }
  const ifc::LoadModelSnapshot snapshot = ifc::buildLoadModelSnapshot(*handoff, handoff->drawGroupKeys, {});

  std::string out = "{\"storeys\":[";
  for (std::size_t i = 0; i < snapshot.storeys.size(); ++i) {
    const records::StoreyEntry& storey = snapshot.storeys[i];
    if (i) out += ",";
    out += "[" + quoted(storey.key) + "," + quoted(storey.name) + "," + base::formatGeneral(storey.elevation, 17) + "]";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);

  std::vector<const ifc::LoadedProduct*> products;
  for (const ifc::LoadedProduct& product : handoff->products) products.push_back(&product);
  std::stable_sort(products.begin(), products.end(),
                   [](const auto* a, const auto* b) { return a->expressId < b->expressId; });
  for (const ifc::LoadedProduct* loaded : products) {
    const auto shown = snapshot.productsById.find(loaded->expressId);
    // What the panels show when the product is in the snapshot; the load's own record otherwise.
    const bool isShown = shown != snapshot.productsById.end();
    const records::ProductProperties record =
        isShown ? shown->second
                : records::ProductProperties{loaded->expressId,     loaded->globalId,      loaded->ifcType,
                                         loaded->storeyKey,     loaded->name,          loaded->propertySets,
                                         loaded->quantitySets,  loaded->typeName,      loaded->typePropertySets,
                                         loaded->typeQuantitySets, loaded->appearanceName};
    out = "{\"id\":" + base::formatInt(record.expressId);
    out += ",\"globalId\":" + quoted(record.globalId);
    out += ",\"ifcType\":" + quoted(record.ifcType);
    out += ",\"storeyKey\":" + quoted(record.storeyKey);
    out += ",\"name\":" + quoted(record.name);
    out += ",\"typeName\":" + quoted(record.typeName);
    out += ",\"propertySets\":" + setsJson(record.propertySets);
    out += ",\"quantitySets\":" + setsJson(record.quantitySets);
    out += ",\"typePropertySets\":" + setsJson(record.typePropertySets);
    out += ",\"typeQuantitySets\":" + setsJson(record.typeQuantitySets);
    out += ",\"appearance\":" + quoted(record.appearanceName);
    out += std::string(",\"defaultAppearance\":") + (loaded->appearanceIsDefault ? "true" : "false");
    out += ",\"colours\":[";
    bool first = true;
    for (const auto& [r, g, b] : colours[record.expressId]) {
      if (!first) out += ",";
      first = false;
      out += '[';
      out += base::formatInt(r);
      out += ',';
      out += base::formatInt(g);
      out += ',';
      out += base::formatInt(b);
      out += ']';
    }
    out += std::string("],\"shown\":") + (isShown ? "true" : "false") + "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ifc-products-dump FILE\n", stderr);
    return 2;
  }
  platform::keepFreedHeapForReuse();
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
