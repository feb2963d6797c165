#include "ifc/pipeline/load_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/ifc_log.h"
#include "base/joining_threads.h"
#include "ifc/pipeline/draw_groups.h"
#include "ifc/pipeline/product_meshes.h"
#include "ifc/reading/product_appearance.h"
#include "ifc/reading/product_listing.h"
#include "ifc/reading/product_properties_reader.h"
#include "ifc/reading/storey_index.h"
#include "platform/process_memory.h"

namespace ifc {
namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e6;
}

std::string dec(std::uint64_t value) { return std::to_string(value); }

void reportPipelineProgress(LoadPipelineProgressCallback callback, void* userData, int phase, std::size_t done,
                            std::size_t total, std::size_t listed) {
  if (!callback) return;
  callback(LoadPipelineProgress{phase, done, total, listed}, userData);
}

// What the extraction and assembly hooks carry to the pipeline's callback.
struct ProgressRelay {
  LoadPipelineProgressCallback callback = nullptr;
  void* userData = nullptr;
  std::size_t listed = 0;
};

void relayIteratorProgress(std::size_t done, std::size_t /*total*/, void* user) {
  const auto* relay = static_cast<const ProgressRelay*>(user);
  reportPipelineProgress(relay->callback, relay->userData, kPhaseExtracting, done, relay->listed, relay->listed);
}

void reportMergeProgress(std::size_t done, std::size_t total, void* user) {
  const auto* relay = static_cast<const ProgressRelay*>(user);
  reportPipelineProgress(relay->callback, relay->userData, kPhaseMerging, done, total, relay->listed);
}

// Contiguous parts of `count` items by the shard rule; exactly `parts` of them.
std::vector<std::pair<std::size_t, std::size_t>> contiguousParts(std::size_t count, std::size_t parts) {
  std::vector<std::pair<std::size_t, std::size_t>> out(parts);
  std::size_t next = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    const std::size_t remaining = count - next;
    const std::size_t take = (remaining + (parts - i) - 1) / (parts - i);
    out[i] = {next, next + take};
    next += take;
  }
  return out;
}

void mergeShardStats(ExtractionStats& into, const ExtractionStats& shard) {
  into.iteratorMs += shard.iteratorMs;
  into.conversionMs += shard.conversionMs;
  into.copyMs += shard.copyMs;
  into.tasks += shard.tasks;
  into.taskProducts += shard.taskProducts;
  into.meshGroups += shard.meshGroups;
  into.vertices += shard.vertices;
  into.triangles += shard.triangles;
  into.iteratorMaxMs = std::max(into.iteratorMaxMs, shard.iteratorMaxMs);
  into.conversionMaxMs = std::max(into.conversionMaxMs, shard.conversionMaxMs);
  into.representationKeys.insert(into.representationKeys.end(), shard.representationKeys.begin(),
                                 shard.representationKeys.end());
}


// One product's results of the post-processing stage; each slot has a single writer.
struct ProductPostResult {
  std::vector<render::Vec3> positions;
  render::Vec3 colour;
  std::vector<std::uint32_t> indices;
  render::Aabb bounds;
  std::string instanceKey;
  std::string appearanceName;
  bool appearanceIsDefault = true;
};

struct ProductTimes {
  double appearanceMs = 0, propertiesMs = 0, copyMs = 0, sanitizeMs = 0;
};

// Everything the post-processing workers share; read-only but for the slots and the counter.
struct PostProcessShared {
  PostProcessShared(const IfcFileHandle& h, const std::vector<ListedProduct>& p, MeshGroupMap& g,
                    const StyledItemIndex& s, PropertyReadContext& t, std::vector<std::optional<ProductPostResult>>& po,
                    std::vector<std::optional<ProductPropertyResult>>& pr, std::vector<ProductTimes>& ti)
      : handle(h), products(p), groups(g), styledItems(s), propertyReads(t), posts(po), properties(pr), times(ti) {}

  const IfcFileHandle& handle;
  const std::vector<ListedProduct>& products;
  MeshGroupMap& groups; // each worker gives up the meshes of its own products only
  const StyledItemIndex& styledItems;
  PropertyReadContext& propertyReads; // the sets several products share, read once
  std::vector<std::optional<ProductPostResult>>& posts;
  std::vector<std::optional<ProductPropertyResult>>& properties;
  std::vector<ProductTimes>& times;
  std::atomic<std::size_t> finished{0};
  std::mutex progressMutex;
  std::size_t lastReported = 0;
  std::size_t tessellated = 0;
  ProgressRelay relay;
};

void postProcessProductShard(PostProcessShared& shared, const std::vector<std::size_t>& part) {
  for (std::size_t i : part) {
    const ListedProduct& product = shared.products[i];
    const auto found = shared.groups.find(product.expressId);
    if (found == shared.groups.end()) continue;
    MeshGroup& group = found->second;
    ProductTimes& times = shared.times[i];

    Clock::time_point t0 = Clock::now();
    const ProductAppearance appearance = resolveProductAppearance(shared.handle, product.expressId, shared.styledItems);
    times.appearanceMs = msBetween(t0, Clock::now());

    double meshTimes[2] = {0.0, 0.0};
    // The assembly crease-splits every mesh, which sets all normals from the faces alone, and
    // builds its vertices from the positions as it writes them. The group's geometry is not
    // needed after this; only its placement is read later.
    ProductPositions mesh = takeProductPositions(std::move(group), meshTimes);
    times.copyMs = meshTimes[0];
    times.sanitizeMs = meshTimes[1];

    ProductPostResult& post = shared.posts[i].emplace();
    post.positions = std::move(mesh.positions);
    post.colour = {appearance.r, appearance.g, appearance.b};
    post.indices = std::move(mesh.indices);
    post.bounds = mesh.bounds;
    post.instanceKey = group.multiRepresentation ? "product:" + std::to_string(product.expressId) : group.dedupKey;
    post.appearanceName = appearance.name;
    post.appearanceIsDefault = appearance.isDefault;

    t0 = Clock::now();
    ProductPropertyResult gathered;
    gatherProductProperties(shared.handle, product.expressId, gathered, shared.propertyReads);
    shared.properties[i] = std::move(gathered);
    times.propertiesMs = msBetween(t0, Clock::now());

    const std::size_t done = shared.finished.fetch_add(1) + 1;
    if (shared.relay.callback) {
      std::lock_guard<std::mutex> lock(shared.progressMutex);
      if (done > shared.lastReported) {
        shared.lastReported = done;
        reportPipelineProgress(shared.relay.callback, shared.relay.userData, kPhaseTessellating, done,
                               shared.tessellated, shared.relay.listed);
      }
    }
  }
}

// Runs `body(i)` for i in [0, count) on count threads, the caller waiting; every started thread
// is joined before a worker's exception or a start failure leaves.
template <typename Body>
void runOnThreads(std::size_t count, Body body) {
  base::JoiningThreads workers;
  std::string startError;
  bool allStarted = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (!workers.start([&body, i] { body(i); }, &startError)) {
      allStarted = false;
      break;
    }
  }
  workers.joinAll();
  if (!allStarted) throw std::runtime_error(startError);
}

} // namespace

core::ProductRef makeProductRef(const ListedProduct& product) {
  return core::ProductRef{product.expressId, product.globalId, product.ifcType};
}

std::uint64_t peakWorkingSetBytes() { return platform::peakResidentBytes(); }

void applyMaxProductsCap(std::vector<ListedProduct>& products, const LoadOptions& options, bool& capApplied) {
  const std::size_t n = products.size();
  if (options.maxProducts == 0 || options.maxProducts >= n) return;
  products.erase(products.begin() + static_cast<std::ptrdiff_t>(options.maxProducts), products.end());
  capApplied = true;
  logIfcWarning("IFC load cap: tessellating first " + dec(options.maxProducts) + " of " + dec(n) +
                " IfcProduct(s) (maxProducts)");
}

std::vector<std::vector<ListedProduct>> splitIntoShards(const std::vector<ListedProduct>& products, int shards) {
  const std::size_t count = static_cast<std::size_t>(std::max(1, shards));
  std::vector<std::vector<ListedProduct>> out(count);
  const auto parts = contiguousParts(products.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i].assign(products.begin() + static_cast<std::ptrdiff_t>(parts[i].first),
                  products.begin() + static_cast<std::ptrdiff_t>(parts[i].second));
  }
  return out;
}

ExtractionResult extractShardGeometry(const IfcFileHandle& handle, const std::vector<ListedProduct>& shard,
                                      const base::IEnvironment& environment) {
  return extractShardGeometry(handle, shard, extractProductGeometry, environment);
}

ExtractionResult extractShardGeometry(const IfcFileHandle& handle, const std::vector<ListedProduct>& shard,
                                      const GeometryExtractor& extract, const base::IEnvironment& environment) {
  ExtractionResult result;
  if (!handle.file()) {
    logIfcWarning("Worker extraction: IFC model not open");
    result.ok = false;
    return result;
  }
  try {
    ExtractionSource source;
    source.handle = &handle;
    source.environment = &environment;
    result.groups = extract(source, shard, &result.stats, 1, nullptr, nullptr);
  } catch (const std::exception& error) {
    logIfcWarning(std::string("Worker extraction failed: ") + error.what());
    result.groups.clear();
    result.ok = false;
  } catch (...) {
    logIfcWarning("Worker extraction failed: unknown error");
    result.groups.clear();
    result.ok = false;
  }
  return result;
}

std::optional<IfcLoadHandoff> runIfcLoadPipeline(const std::string& path, const LoadOptions& options,
                                                 LoadPipelineProgressCallback progress, void* userData) {
  return runIfcLoadPipelineWith(path, options, progress, userData, extractProductGeometry);
}

std::optional<IfcLoadHandoff> runIfcLoadPipelineWith(const std::string& path, const LoadOptions& options,
                                                     LoadPipelineProgressCallback progress, void* userData,
                                                     const GeometryExtractor& extract) {
  const Clock::time_point parseStart = Clock::now();
  IfcFileHandle handle{std::string(path)};
  const double parseMs = msBetween(parseStart, Clock::now());

  if (!handle.file()) {
    logIfcWarning(!handle.error.empty() ? handle.error : "Failed to open IFC: " + path);
    return std::nullopt;
  }

  Clock::time_point t0 = Clock::now();
  std::vector<ListedProduct> products = listIfcProducts(handle);
  const double listMs = msBetween(t0, Clock::now());
  if (products.empty()) {
    logIfcWarning("No IfcProduct instances in: " + path);
    return std::nullopt;
  }

  const std::size_t all = products.size();
  if (!options.typeFilter.loadAll) {
    applyTypeFilter(products, options);
    logIfcInfo("IFC type filter: excluded " + dec(all - products.size()) + " product(s) of " + dec(all));
  }
  const std::size_t listed = products.size();
  reportPipelineProgress(progress, userData, kPhaseListing, listed, listed, listed);
  if (products.empty()) {
    logIfcWarning("IFC type filter excluded all " + dec(all) + " IfcProduct instance(s): " + path);
    return std::nullopt;
  }

  t0 = Clock::now();
  const StoreyIndex storeyIndex = buildStoreyIndex(handle);
  const double storeyMs = msBetween(t0, Clock::now());

  std::set<std::string> typeSet;
  for (const ListedProduct& product : products) typeSet.insert(product.ifcType);

  bool capApplied = false;
  applyMaxProductsCap(products, options, capApplied);

  const base::IEnvironment& environment = environmentOf(options);
  const int workers = readWorkerCount(environment);
  const IteratorMode mode = readIteratorMode(environment);
  logIfcInfo(std::string("IFC iterator mode: ") +
             (mode == IteratorMode::Internal ? "one filtered iterator with internal threads"
                                             : "outer-sharded single-threaded iterators"));
  logIfcInfo("IFC load workers: " + dec(static_cast<std::uint64_t>(workers)) +
             " (default=16, hardware_concurrency=" + dec(std::thread::hardware_concurrency()) + ")");

  // Extraction.
  MeshGroupMap groups;
  ExtractionStats stats;
  ProgressRelay relay{progress, userData, listed};
  const Clock::time_point extractStart = Clock::now();
  if (mode == IteratorMode::Internal) {
    try {
      ExtractionSource source;
      source.handle = &handle;
      source.environment = &environment;
      groups = extract(source, products, &stats, workers, relayIteratorProgress, &relay);
    } catch (const std::exception& error) {
      logIfcWarning(std::string("IFC internal iterator extraction failed: ") + error.what());
      groups.clear();
    }
    if (stats.partial) logIfcWarning("IFC internal iterator produced partial geometry; retaining successful products");
    reportPipelineProgress(progress, userData, kPhaseExtracting, groups.size(), listed, listed);
  } else if (workers <= 1) {
    ExtractionSource source;
    source.handle = &handle;
    source.environment = &environment;
    groups = extract(source, products, &stats, 1, nullptr, nullptr);
  } else {
    const std::vector<std::vector<ListedProduct>> shards = splitIntoShards(products, workers);
    std::vector<ExtractionResult> slots(shards.size());
    std::atomic<std::size_t> extracted{0};
    std::mutex shardMutex;
    runOnThreads(shards.size(), [&](std::size_t i) {
      // The slot is the shard's whole outcome: nothing a shard throws may end the load.
      try {
        slots[i] = extractShardGeometry(handle, shards[i], extract, environment);
      } catch (...) {
        slots[i] = ExtractionResult{};
        slots[i].ok = false;
      }
      if (slots[i].ok) extracted.fetch_add(slots[i].groups.size());
      if (progress) {
        std::lock_guard<std::mutex> lock(shardMutex);
        reportPipelineProgress(progress, userData, kPhaseExtracting, extracted.load(), listed, listed);
      }
    });
    std::size_t failed = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      ExtractionResult& slot = slots[k];
      if (!slot.ok) {
        ++failed;
        logIfcWarning("IFC parallel extraction: shard " + dec(k) + " failed; " + dec(shards[k].size()) +
                      " product(s) skipped");
        continue;
      }
      for (auto& [id, group] : slot.groups) groups[id] = std::move(group);
      slot.groups.clear();
      mergeShardStats(stats, slot.stats);
      if (!shards[k].empty()) stats.reuseMode = slot.stats.reuseMode;
    }
    if (failed > 0 && groups.empty()) {
      logIfcWarning("IFC parallel extraction: all " + dec(static_cast<std::uint64_t>(workers)) +
                    " shards failed; load aborted");
      return std::nullopt;
    }
  }
  const double extractMs = msBetween(extractStart, Clock::now());

  IfcLoadHandoff handoff;
  handoff.listedProducts = listed;
  handoff.tessellatedProducts = groups.size();
  handoff.maxProductsCapApplied = capApplied;
  handoff.warnGpuMib = options.warnGpuMib;
  handoff.listMs = listMs;
  handoff.extractMs = extractMs;

  // Post-processing: appearance, mesh and properties of every product with geometry.
  const std::size_t n = products.size();
  std::vector<std::optional<ProductPostResult>> posts(n);
  std::vector<std::optional<ProductPropertyResult>> properties(n);
  std::vector<ProductTimes> times(n);
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < n; ++i) {
    if (groups.count(products[i].expressId) != 0) work.push_back(i);
  }

  const Clock::time_point assembleStart = Clock::now();
  t0 = Clock::now();
  const StyledItemIndex styledItems = buildStyledItemIndex(handle);
  handoff.appearanceIndexMs = msBetween(t0, Clock::now());
  t0 = Clock::now();
  PropertyReadContext propertyReads(handle);
  const double typeIndexMs = msBetween(t0, Clock::now());

  handoff.typeIndexMs = typeIndexMs;
  const Clock::time_point postStart = Clock::now();
  PostProcessShared shared(handle, products, groups, styledItems, propertyReads, posts, properties, times);
  shared.tessellated = groups.size();
  shared.relay = relay;
  if (!work.empty()) {
    const std::size_t k = std::max<std::size_t>(1, std::min<std::size_t>(work.size(), static_cast<std::size_t>(workers)));
    std::vector<std::vector<std::size_t>> parts(k);
    const auto ranges = contiguousParts(work.size(), k);
    for (std::size_t p = 0; p < k; ++p) parts[p].assign(work.begin() + static_cast<std::ptrdiff_t>(ranges[p].first),
                                                      work.begin() + static_cast<std::ptrdiff_t>(ranges[p].second));
    if (k == 1) {
      postProcessProductShard(shared, parts[0]);
    } else {
      runOnThreads(k, [&](std::size_t p) { postProcessProductShard(shared, parts[p]); });
    }
  }

  handoff.postMs = msBetween(postStart, Clock::now());
  propertyReads.releaseSharedSets();

  double copyMs = 0;
  for (const ProductTimes& t : times) {
    handoff.appearanceMs += t.appearanceMs;
    handoff.propertiesMs += t.propertiesMs;
    copyMs += t.copyMs;
    handoff.sanitizeMs += t.sanitizeMs;
  }
  handoff.propertiesMs += typeIndexMs;

  // The product loop, in listing order, under the triangle budget.
  const Clock::time_point loopStart = Clock::now();
  std::vector<RenderMeshSource> sources;
  sources.reserve(work.size());
  handoff.products.reserve(work.size());
  std::uint64_t triangles = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!posts[i]) continue;
    ProductPostResult& post = *posts[i];
    triangles += post.indices.size() / 3;
    if (options.maxTriangles != 0 && triangles > options.maxTriangles) {
      logIfcWarning("IFC load cap: triangle budget " + dec(options.maxTriangles) + " reached; skipping remaining products");
      handoff.maxTrianglesCapApplied = true;
      break;
    }
    // The listing is not read after this loop: its texts are moved out, the source's reference
    // keeping copies.
    ListedProduct& product = products[i];
    const auto found = groups.find(product.expressId);
    if (found == groups.end()) continue;
    std::string storeyKey = storeyKeyForProduct(product.expressId, storeyIndex);

    RenderMeshSource& source = sources.emplace_back();
    source.positions = std::move(post.positions);
    source.colour = post.colour;
    source.indices = std::move(post.indices);
    source.bounds = post.bounds;
    source.transform = found->second.transform.m;
    source.storeyKey = storeyKey;
    source.expressId = product.expressId;
    source.ref = makeProductRef(product);

    LoadedProduct& loaded = handoff.products.emplace_back();
    loaded.expressId = product.expressId;
    loaded.globalId = std::move(product.globalId);
    loaded.ifcType = std::move(product.ifcType);
    loaded.instanceKey = std::move(post.instanceKey);
    loaded.storeyKey = std::move(storeyKey);
    loaded.name = std::move(product.name);
    if (properties[i]) {
      ProductPropertyResult& props = *properties[i];
      loaded.propertySets = std::move(props.propertySets);
      loaded.quantitySets = std::move(props.quantitySets);
      loaded.typeName = std::move(props.typeName);
      loaded.typePropertySets = std::move(props.typePropertySets);
      loaded.typeQuantitySets = std::move(props.typeQuantitySets);
    }
    loaded.appearanceName = std::move(post.appearanceName);
    loaded.appearanceIsDefault = post.appearanceIsDefault;
  }
  posts.clear();
  properties.clear();
  groups.clear();
  handoff.productLoopMs = msBetween(loopStart, Clock::now());
  // Nothing reads the model after the product loop: it goes before the draw groups are made, so
  // that their peak does not come on top of it.
  handle.ifcFile.reset();

  if (handoff.products.empty()) {
    logIfcWarning("IFC load produced no mesh geometry for any of " + dec(listed) + " IfcProduct instance(s): " + path);
    return std::nullopt;
  }

  // The allocator keeps a large free top for the extraction's reuse; the draw groups that follow
  // are fresh blocks that would not reuse it, so without this their peak would come on top of
  // what the earlier stages left free.
  if (options.process.releaseFreeHeap) options.process.releaseFreeHeap();
  const Clock::time_point mergeStart = Clock::now();
  const int assemblyThreads = readWorkerCount(environment);
  double assemblyTimes[3] = {0.0, 0.0, 0.0};
  RenderMeshAssembly assembly = assembleRenderMeshes(std::move(sources), assemblyThreads, reportMergeProgress,
                                                     &relay, assemblyTimes);
  const Clock::time_point mergeEnd = Clock::now();
  const Clock::time_point assembleEnd = Clock::now();
  sources.clear();
  handoff.bounds = assembly.bounds;
  handoff.sceneOriginPrecise = assembly.centre;
  handoff.sceneOrigin = {static_cast<float>(assembly.centre[0]), static_cast<float>(assembly.centre[1]),
                         static_cast<float>(assembly.centre[2])};
  handoff.drawGroups = std::move(assembly.drawGroups);
  handoff.drawGroupKeys = std::move(assembly.drawGroupKeys);

  handoff.mergeMs = msBetween(mergeStart, mergeEnd);
  handoff.assembleMs = msBetween(assembleStart, assembleEnd);
  handoff.parseMs = parseMs;
  handoff.storeyMs = storeyMs;
  handoff.iteratorMs = stats.iteratorMs;
  handoff.conversionMs = stats.conversionMs;
  handoff.copyMs = copyMs + stats.copyMs;
  handoff.mergePrepMs = assemblyTimes[0];
  handoff.concatMs = assemblyTimes[1];
  handoff.mergeBufferMs = assemblyTimes[2];
  handoff.reuseMode = stats.reuseMode;
  handoff.tasks = stats.tasks;
  handoff.taskProducts = stats.taskProducts;
  handoff.meshGroups = stats.meshGroups;
  handoff.representations =
      std::set<std::string>(stats.representationKeys.begin(), stats.representationKeys.end()).size();
  handoff.peakRssBytes = peakWorkingSetBytes();

  handoff.storeys = storeyIndex.storeys;
  sortStoreysByElevation(handoff.storeys);
  const bool anyUnassigned = std::any_of(handoff.products.begin(), handoff.products.end(), [](const LoadedProduct& p) {
    return p.storeyKey == kUnassignedStoreyKey;
  });
  if (anyUnassigned) {
    handoff.storeys.push_back(StoreyEntry{kUnassignedStoreyKey, kUnassignedStoreyName, kUnassignedStoreyElevation});
  }
  handoff.ifcTypes.assign(typeSet.begin(), typeSet.end());

  const std::size_t loaded = handoff.products.size();
  if (anyUnassigned) {
    logIfcWarning(dec(listed) + " IfcProduct(s) listed, " + dec(loaded) + " tessellated, " +
                  "some products had no storey assignment (unassigned storey)");
  }
  const std::size_t defaults = static_cast<std::size_t>(std::count_if(
      handoff.products.begin(), handoff.products.end(), [](const LoadedProduct& p) { return p.appearanceIsDefault; }));
  if (defaults > 0) {
    logIfcWarning(dec(defaults) + " of " + dec(loaded) + " product(s) used default product color (no IfcColourRgb resolved)");
  }

  handoff.sourcePath = path;
  return handoff;
}

} // namespace ifc
