// Round trip of the visible-products IFC export: loads FILE through the load pipeline, exports
// (all) every shown product, (storey) the shown products of the storey with most of them,
// (single) the first shown product, loads each export again and compares per product: triangle
// count, world bounds, storey name; and counts the load warnings and the shown products that
// were not chosen. With --exhaustive the cases are instead every storey, every IFC type, ten
// pseudo-random thirds and up to 150 single products.
// Triangle and bound differences of a product voided by an opening, or of a part of one, are
// counted apart ("cut"): the subset leaves openings out, so those products come back uncut.
// Usage: subset-roundtrip [--exhaustive] FILE OUTDIR  (STELVANE2_IFC_TYPE_FILTER and the other
// load variables apply). One line per case on stdout, one per difference on standard error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ifc_log.h"
#include "export/subset/ifc_subset_export.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifc/pipeline/load_snapshot_builder.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/file.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"
#include "records/storey_entry.h"
#include "tools/program_load_options.h"

namespace {

using toolsupport::programLoadOptions;

// What is compared of one product. The box starts inside out, so the first corner replaces both
// ends. An empty `type` marks geometry whose id the snapshot's product table does not know; such
// entries are neither chosen for a case nor counted as found.
struct Shape {
  long triangles = 0;
  double lo[3] = {1e300, 1e300, 1e300};
  double hi[3] = {-1e300, -1e300, -1e300};
  std::string storey;
  std::string type;
};

// One load reduced to what the comparison needs. `shapes` is keyed by product id and `byStorey` by
// storey key, the latter only with products the snapshot knows. `extent` is the longest side of
// the model and scales the tolerance.
struct Loaded {
  bool ok = false;
  std::map<int, Shape> shapes;
  std::map<std::string, std::vector<int>> byStorey;
  std::vector<std::string> warnings;
  double extent = 1;
};

// Used for the source and for each export alike, so both sides are measured the same way. Products
// come from the triangles: one without any triangle gets no entry in `shapes`.
Loaded load(const std::string& path) {
  Loaded out;
  // Collects warnings for as long as this function runs; lines of other levels are dropped.
  base::ScopedIfcLogSink sink([&](base::IfcLogLevel level, const std::string& line) {
    if (level == base::IfcLogLevel::Warning) out.warnings.push_back(line);
  });
  std::optional<ifc::IfcLoadHandoff> handoff = ifc::runIfcLoadPipeline(path, programLoadOptions(), nullptr, nullptr);
  // `ok` stays false and the maps stay empty, but the warnings logged up to here are kept.
  if (!handoff) return out;
  out.ok = true;
  const ifc::LoadModelSnapshot snapshot = ifc::buildLoadModelSnapshot(*handoff, handoff->drawGroupKeys, {});
  std::map<std::string, std::string> storeyNames;
  for (const records::StoreyEntry& s : snapshot.storeys) storeyNames[s.key] = s.name;
  // Vertex positions are relative to the scene origin of their own load. Adding it back in double
  // gives world coordinates, which stay comparable if source and subset were given different
  // origins.
  const double origin[3] = {handoff->sceneOriginPrecise[0], handoff->sceneOriginPrecise[1],
                            handoff->sceneOriginPrecise[2]};
  for (const mesh::DrawGroup& group : handoff->drawGroups) {
    // Steps through whole triangles only: with 7 indices it takes those at 0 and 3 and leaves the
    // last one.
    for (std::size_t i = 0; i + 2 < group.indices.size(); i += 3) {
      // The first corner decides which product the whole triangle is counted for.
      const int id = group.vertices[group.indices[i]].productId;
      Shape& shape = out.shapes[id];
      ++shape.triangles;
      for (int k = 0; k < 3; ++k) {
        const mesh::Vec3& p = group.vertices[group.indices[i + k]].position;
        const double c[3] = {p.x + origin[0], p.y + origin[1], p.z + origin[2]};
        for (int a = 0; a < 3; ++a) {
          shape.lo[a] = std::min(shape.lo[a], c[a]);
          shape.hi[a] = std::max(shape.hi[a], c[a]);
        }
      }
    }
  }
  for (auto& [id, shape] : out.shapes) {
    const auto it = snapshot.productsById.find(id);
    // Leaves `type` and `storey` empty, the mark that run() tests for.
    if (it == snapshot.productsById.end()) continue;
    // A key without a storey entry is kept behind a question mark, so it still shows up in the
    // comparison of names.
    shape.storey = storeyNames.count(it->second.storeyKey) ? storeyNames[it->second.storeyKey]
                                                            : "?" + it->second.storeyKey;
    shape.type = it->second.ifcType;
    out.byStorey[it->second.storeyKey].push_back(id);
  }
  const mesh::Aabb& b = handoff->bounds;
  // At least 1, so a tiny model does not shrink the tolerance towards nothing.
  out.extent = std::max({1.0, double(b.maxX - b.minX), double(b.maxY - b.minY), double(b.maxZ - b.minZ)});
  return out;
}

// Loads the source once, builds a list of named id sets and runs export, reload and comparison for
// each. Differences and failed loads or exports are reported in the output only: every return here
// is 0, so a caller has to read the lines.
int run(const std::string& path, const std::string& outdir, bool exhaustive) {
  const Loaded source = load(path);
  const std::string base = std::filesystem::path(path).stem().string();
  if (!source.ok) {
    std::printf("%s\tLOADFAIL\n", base.c_str());
    return 0;
  }
  // Ids of products whose triangles may change because the export leaves openings out.
  std::set<int> voided;
  {
    // Read directly through the model library, since the relationships needed here are not part of
    // what load() returns.
    const std::unique_ptr<ifclib::File> file = ifclib::File::open(path);
    if (file->good())
      for (const ifclib::Entity& r : file->findInstancesOfType("IfcRelVoidsElement"))
        if (const ifclib::Entity e = ifclib::entityAttribute(r, "RelatingBuildingElement")) voided.insert(e.id());
    // The openings of an assembly cut its parts as well.
    for (const ifclib::Entity& r : file->findInstancesOfType("IfcRelAggregates")) {
      const ifclib::Entity whole = ifclib::entityAttribute(r, "RelatingObject");
      if (!whole || !voided.count(whole.id())) continue;
      for (const ifclib::Entity& part : ifclib::entityListAttribute(r, "RelatedObjects")) voided.insert(part.id());
    }
  }
  // The text carries its own line end, so none is added here.
  for (const std::string& w : source.warnings) std::fprintf(stderr, "%s source warning: %s", base.c_str(), w.c_str());
  std::vector<std::pair<std::string, std::vector<int>>> cases;
  std::vector<int> all;
  // The map is ordered, so `all` is ascending, and so is each list filled from it in order. The
  // binary search for extra products relies on that.
  for (const auto& [id, shape] : source.shapes)
    if (!shape.type.empty()) all.push_back(id);
  if (all.empty()) {
    std::printf("%s\tNOPRODUCTS\n", base.c_str());
    return 0;
  }
  cases.push_back({"all", all});
  std::string bestKey;
  std::size_t best = 0;
  // Only a strictly larger storey replaces the best one, so a tie goes to the first key in order.
  // Products without a storey are passed over; if there are no others, `best` stays 0 and the case
  // is left out.
  for (const auto& [key, ids] : source.byStorey)
    if (ids.size() > best && key != records::kUnassignedStoreyKey) best = ids.size(), bestKey = key;
  if (best) {
    std::vector<int> ids = source.byStorey.at(bestKey);
    // Ascending order is a precondition of the binary search further down.
    std::sort(ids.begin(), ids.end());
    cases.push_back({"storey", ids});
  }
  cases.push_back({"single", {all.front()}});
  if (exhaustive) {
    // The exhaustive cases replace the three standard ones instead of adding to them.
    cases.clear();
    for (const auto& [key, ids] : source.byStorey) {
      std::vector<int> sorted = ids;
      std::sort(sorted.begin(), sorted.end());
      // Numbered by the cases so far, which gives storey-0, storey-1 and so on in key order and
      // keeps the keys out of the file names. Products without a storey form a case here too.
      cases.push_back({"storey-" + std::to_string(cases.size()), sorted});
    }
    std::map<std::string, std::vector<int>> byType;
    for (const int id : all) byType[source.shapes.at(id).type].push_back(id);
    for (const auto& [type, ids] : byType) cases.push_back({"type-" + type, ids});
    // A fixed start value makes every run pick the same products, so a difference can be
    // reproduced. The seed runs on through all ten rounds, which gives each round its own
    // selection.
    unsigned seed = 12345;
    for (int r = 0; r < 10; ++r) {
      std::vector<int> ids;
      for (const int id : all) {
        // Unsigned arithmetic wraps around by definition, which the generator depends on; a signed
        // type would overflow.
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        if ((seed >> 16) % 3 == 0) ids.push_back(id);
      }
      if (!ids.empty()) cases.push_back({"rand-" + std::to_string(r), ids});
    }
    // The division gives 0 for fewer than 150 products, and a step of 0 would never end the loop.
    const std::size_t step = std::max<std::size_t>(1, all.size() / 150);
    for (std::size_t i = 0; i < all.size(); i += step) {
      std::string label = "p";
      label += std::to_string(all[i]);
      cases.push_back({label, {all[i]}});
    }
  }

  // Every case is exported from the original file, so no case depends on the result of another.
  for (const auto& [name, ids] : cases) {
    const std::string output = outdir + "/" + base + "_" + name + ".ifc";
    std::vector<std::string> exportLog;
    exports::SubsetExportResult result;
    {
      // Catches every level, as the first line is printed if the export fails. The block ends the
      // sink before load() installs its own.
      base::ScopedIfcLogSink sink([&](base::IfcLogLevel, const std::string& line) { exportLog.push_back(line); });
      result = exports::exportIfcSubset(path, output, std::vector<std::int32_t>(ids.begin(), ids.end()), {});
    }
    // Prints the first line the export logged, or just a line end if it logged none, and goes on
    // with the next case.
    if (!result.ok) {
      std::printf("%s\t%s\tEXPORTFAIL\t%s", base.c_str(), name.c_str(),
                  exportLog.empty() ? "\n" : exportLog.front().c_str());
      continue;
    }
    // If the export cannot be loaded, `shapes` is empty: every chosen product then counts as
    // missing and the line says loaded=0.
    const Loaded subset = load(output);
    long cutDiff = 0, missing = 0, triDiff = 0, boundsDiff = 0, storeyDiff = 0, extra = 0;
    // A part that grows with the larger of the two models plus a fixed floor: an extent of 50
    // gives 0.0005 + 0.0001 = 0.0006.
    const double tolerance = 1e-5 * std::max(source.extent, subset.extent) + 1e-4;
    for (const int id : ids) {
      // Cannot throw, since the ids of every case were taken from source.shapes.
      const Shape& a = source.shapes.at(id);
      // Looked up under the id of the source, so a product is found only if the export kept its
      // id.
      const auto it = subset.shapes.find(id);
      if (it == subset.shapes.end() || it->second.type.empty()) {
        ++missing;
        std::fprintf(stderr, "%s %s #%d %s missing\n", base.c_str(), name.c_str(), id, a.type.c_str());
        continue;
      }
      const Shape& b = it->second;
      const bool cut = voided.count(id) != 0;
      // Tested first, so that a triangle count changed by a missing opening goes into `cut` and
      // does not appear as a difference on standard error.
      if (a.triangles != b.triangles && cut) {
        ++cutDiff;
      } else if (a.triangles != b.triangles) {
        ++triDiff;
        std::fprintf(stderr, "%s %s #%d %s triangles %ld -> %ld\n", base.c_str(), name.c_str(), id, a.type.c_str(),
                     a.triangles, b.triangles);
      }
      double worst = 0;
      // The largest shift of any of the six box sides. If one side moves by 0.0004 and the others
      // stay, `worst` is 0.0004 and passes a tolerance of 0.0006.
      for (int k = 0; k < 3; ++k) worst = std::max({worst, std::abs(a.lo[k] - b.lo[k]), std::abs(a.hi[k] - b.hi[k])});
      if (worst > tolerance && !cut) {
        ++boundsDiff;
        std::fprintf(stderr, "%s %s #%d %s bounds off by %g\n", base.c_str(), name.c_str(), id, a.type.c_str(), worst);
      }
      // Compares names, not keys, and does so for cut products as well, since a missing opening
      // has no bearing on the storey.
      if (a.storey != b.storey) {
        ++storeyDiff;
        std::fprintf(stderr, "%s %s #%d %s storey '%s' -> '%s'\n", base.c_str(), name.c_str(), id, a.type.c_str(),
                     a.storey.c_str(), b.storey.c_str());
      }
    }
    // The reverse check: products that came back without being chosen. Geometry with an empty type
    // is not counted.
    for (const auto& [id, shape] : subset.shapes)
      if (!shape.type.empty() && !std::binary_search(ids.begin(), ids.end(), id)) {
        ++extra;
        std::fprintf(stderr, "%s %s extra #%d %s\n", base.c_str(), name.c_str(), id, shape.type.c_str());
      }
    for (const std::string& w : subset.warnings)
      std::fprintf(stderr, "%s %s warning: %s", base.c_str(), name.c_str(), w.c_str());
    // The source's own warning count stands next to the subset's, so warnings that the source
    // already gave are not mistaken for new ones.
    std::printf("%s\t%s\tsel=%zu\tcount=%llu\tloaded=%d\tmissing=%ld\ttri=%ld\tbounds=%ld\tstorey=%ld\textra=%ld\t"
                "warn=%zu(src %zu)\tcut=%ld\n",
                base.c_str(), name.c_str(), ids.size(), static_cast<unsigned long long>(result.elementCount),
                subset.ok ? 1 : 0, missing, triDiff, boundsDiff, storeyDiff, extra, subset.warnings.size(),
                source.warnings.size(), cutDiff);
    std::fflush(stdout);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // The option is recognised only in first place and with exactly two arguments after it.
  const bool exhaustive = argc == 4 && std::string(argv[1]) == "--exhaustive";
  if (argc != 3 && !exhaustive) {
    std::fputs("usage: subset-roundtrip [--exhaustive] FILE OUTDIR\n", stderr);
    return 2;
  }
  platform::keepFreedHeapForReuse();
  try {
    // FILE and OUTDIR are the last two arguments in both forms, so counting from the end serves
    // both.
    return run(argv[argc - 2], argv[argc - 1], exhaustive);
  } catch (const std::exception& e) {
    // Goes to standard output in the same tab-separated form as the case lines, so whoever reads
    // the results sees it. This is the one way to exit code 1.
    std::printf("%s\tEXCEPTION\t%s\n", argv[argc - 2], e.what());
    return 1;
  }
}
