#pragma once
// Shared helpers of the load pipeline tests: their environment, captured "[ifc] " lines, fixture
// paths and a field-by-field comparison of two handoffs.

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "ifc/pipeline/load_handoff.h"
#include "support/log_capture.h"
#include "support/samples.h"

namespace pipelinetest {

// The environment these tests hand to their loads (LoadOptions::process) and extractions
// (ExtractionSource::environment), apart from the process's. Loads read it on their threads, so
// it is changed only between loads.
inline base::MapEnvironment& environment() {
  static base::MapEnvironment variables;
  return variables;
}

// Sets (or, with nullptr, unsets) a variable of environment() for the scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name), previous_(environment().get(name)) {
    if (value) environment().set(name_, value);
    else environment().unset(name_);
  }
  ~ScopedEnv() {
    if (previous_) environment().set(name_, *previous_);
    else environment().unset(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Every "[ifc] " line of the scope, without prefix and line feed.
using CapturedLog = ifctest::IfcLineCapture;

inline std::string fixture(const std::string& name) {
  return (testsupport::fixturesDir() / "ifc_pipeline" / name).string();
}

inline std::string sample(const std::string& name) { return (testsupport::samplesDir() / name).string(); }

inline bool sameVertex(const mesh::MeshVertex& a, const mesh::MeshVertex& b) {
  return std::memcmp(&a, &b, sizeof(mesh::MeshVertex)) == 0;
}

inline bool samePropertySets(const std::vector<records::PropertySet>& a, const std::vector<records::PropertySet>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].items != b[i].items) return false;
  }
  return true;
}

// The first field in which two handoffs differ, or "" when they agree in everything a load's
// result is made of (timings, memory and the iterator's task statistics excepted: those describe
// how the load ran, not what it produced).
inline std::string firstDifference(const ifc::IfcLoadHandoff& a, const ifc::IfcLoadHandoff& b) {
  if (a.products.size() != b.products.size()) return "products.size";
  for (std::size_t i = 0; i < a.products.size(); ++i) {
    const ifc::LoadedProduct& p = a.products[i];
    const ifc::LoadedProduct& q = b.products[i];
    const std::string at = "products[" + std::to_string(i) + "] #" + std::to_string(p.expressId) + ".";
    if (p.expressId != q.expressId) return at + "expressId";
    if (p.globalId != q.globalId) return at + "globalId";
    if (p.ifcType != q.ifcType) return at + "ifcType";
    if (p.instanceKey != q.instanceKey) return at + "instanceKey " + p.instanceKey + " / " + q.instanceKey;
    if (p.storeyKey != q.storeyKey) return at + "storeyKey";
    if (p.name != q.name) return at + "name";
    if (!samePropertySets(p.propertySets, q.propertySets)) return at + "propertySets";
    if (!samePropertySets(p.quantitySets, q.quantitySets)) return at + "quantitySets";
    if (p.typeName != q.typeName) return at + "typeName";
    if (!samePropertySets(p.typePropertySets, q.typePropertySets)) return at + "typePropertySets";
    if (!samePropertySets(p.typeQuantitySets, q.typeQuantitySets)) return at + "typeQuantitySets";
    if (p.appearanceName != q.appearanceName) return at + "appearanceName";
    if (p.appearanceIsDefault != q.appearanceIsDefault) return at + "appearanceIsDefault";
  }
  if (a.drawGroupKeys != b.drawGroupKeys) return "drawGroupKeys";
  if (a.drawGroups.size() != b.drawGroups.size()) return "drawGroups.size";
  for (std::size_t g = 0; g < a.drawGroups.size(); ++g) {
    const mesh::DrawGroup& x = a.drawGroups[g];
    const mesh::DrawGroup& y = b.drawGroups[g];
    const std::string at = "drawGroups[" + std::to_string(g) + "].";
    if (x.storeyKey != y.storeyKey || x.ifcType != y.ifcType) return at + "key";
    if (x.indices != y.indices) return at + "indices";
    if (x.vertices.size() != y.vertices.size()) return at + "vertices.size";
    for (std::size_t v = 0; v < x.vertices.size(); ++v) {
      if (!sameVertex(x.vertices[v], y.vertices[v])) return at + "vertices[" + std::to_string(v) + "]";
    }
    if (x.members != y.members) return at + "members";
    if (!(x.bounds == y.bounds)) return at + "bounds";
  }
  if (!(a.bounds == b.bounds)) return "bounds";
  if (!(a.sceneOrigin == b.sceneOrigin)) return "sceneOrigin";
  if (a.sceneOriginPrecise != b.sceneOriginPrecise) return "sceneOriginPrecise";
  if (a.listedProducts != b.listedProducts) return "listedProducts";
  if (a.tessellatedProducts != b.tessellatedProducts) return "tessellatedProducts";
  if (a.maxProductsCapApplied != b.maxProductsCapApplied) return "maxProductsCapApplied";
  if (a.maxTrianglesCapApplied != b.maxTrianglesCapApplied) return "maxTrianglesCapApplied";
  if (a.warnGpuMib != b.warnGpuMib) return "warnGpuMib";
  if (a.reuseMode != b.reuseMode) return "reuseMode";
  if (a.representations != b.representations) return "representations";
  if (a.meshGroups != b.meshGroups) return "meshGroups";
  if (a.storeys.size() != b.storeys.size()) return "storeys.size";
  for (std::size_t s = 0; s < a.storeys.size(); ++s) {
    if (a.storeys[s].key != b.storeys[s].key || a.storeys[s].name != b.storeys[s].name ||
        a.storeys[s].elevation != b.storeys[s].elevation)
      return "storeys[" + std::to_string(s) + "]";
  }
  if (a.ifcTypes != b.ifcTypes) return "ifcTypes";
  if (a.sourcePath != b.sourcePath) return "sourcePath";
  return "";
}

} // namespace pipelinetest
