#include "ifc/pipeline/load_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "base/parallel_for.h"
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
  PositionList positions;
  mesh::Vec3 colour;
  IndexList indices;
  mesh::Aabb bounds;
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

// Runs `body(i)` for i in [0, count) on count threads, the caller one of them. A thread that
// cannot be started fails the load, once the others have run its share and been joined.
template <typename Body>
void runOnThreads(std::size_t count, const Body& body) {
  const base::ParallelRun run = base::parallelFor(count, count, body);
  if (!run.allStarted()) throw std::runtime_error(run.refusal);
}

} // namespace

records::ProductRef makeProductRef(const ListedProduct& product) {
  return records::ProductRef{product.expressId, product.globalId, product.ifcType};
}

std::uint64_t peakWorkingSetBytes() { return platform::peakResidentBytes(); }

void applyMaxProductsCap(std::vector<ListedProduct>& products, const LoadOptions& options, bool& capApplied) {
  const std::size_t n = products.size();
  if (options.maxProducts == 0 || options.maxProducts >= n) return;
  products.erase(products.begin() + static_cast<std::ptrdiff_t>(options.maxProducts), products.end());
  capApplied = true;
  base::logIfcWarning("IFC load cap: tessellating first " + dec(options.maxProducts) + " of " + dec(n) +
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
                                      const GeometryExtractor& extract, const base::IEnvironment& environment,
                                      const ExtractionTuning* tuning) {
  ExtractionResult result;
  const auto fail = [&result](std::string error) {
    result.groups.clear();
    result.ok = false;
    result.error = std::move(error);
  };
  if (!handle.file()) {
    fail("IFC model not open");
    base::logIfcWarning("Worker extraction: IFC model not open");
    return result;
  }
  try {
    ExtractionSource source;
    source.handle = &handle;
    source.environment = &environment;
    source.tuning = tuning;
    result.groups = extract(source, shard, &result.stats, 1, nullptr, nullptr);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    fail(error.what());
    base::logIfcWarning("Worker extraction failed: " + result.error);
  } catch (...) {
    fail("unknown error");
    base::logIfcWarning("Worker extraction failed: unknown error");
  }
  return result;
}

std::optional<IfcLoadHandoff> runIfcLoadPipeline(const std::string& path, const LoadOptions& options,
                                                 LoadPipelineProgressCallback progress, void* userData) {
  return runIfcLoadPipelineWith(path, options, progress, userData, extractProductGeometry);
}

namespace {

// Opens and parses the file; null, with the reason warned, when it cannot be opened.
std::unique_ptr<IfcFileHandle> openModel(const std::string& path, LoadTimings& timings) {
  const Clock::time_point start = Clock::now();
  auto handle = std::make_unique<IfcFileHandle>(std::string(path));
  timings.parseMs = msBetween(start, Clock::now());
  if (!handle->file()) {
    base::logIfcWarning(!handle->error.empty() ? handle->error : "Failed to open IFC: " + path);
    if (!handle->reason.empty()) base::logIfcWarning(handle->reason);
    return nullptr;
  }
  return handle;
}

// Every product of the file, in ascending express id; nothing, with a warning, when it has none.
std::optional<std::vector<ListedProduct>> listProducts(const IfcFileHandle& handle, const std::string& path,
                                                       LoadTimings& timings) {
  const Clock::time_point start = Clock::now();
  std::vector<ListedProduct> products = listIfcProducts(handle);
  timings.listMs = msBetween(start, Clock::now());
  if (products.empty()) {
    base::logIfcWarning("No IfcProduct instances in: " + path);
    return std::nullopt;
  }
  return products;
}

// Keeps the products of the types the options load and reports the count left (phase 0). False,
// with a warning, when the filter leaves none.
bool filterProducts(std::vector<ListedProduct>& products, const LoadOptions& options, const std::string& path,
                    LoadPipelineProgressCallback progress, void* userData) {
  const std::size_t all = products.size();
  if (!options.typeFilter.loadAll) {
    applyTypeFilter(products, options);
    base::logIfcInfo("IFC type filter: excluded " + dec(all - products.size()) + " product(s) of " + dec(all));
  }
  const std::size_t listed = products.size();
  reportPipelineProgress(progress, userData, kPhaseListing, listed, listed, listed);
  if (products.empty()) {
    base::logIfcWarning("IFC type filter excluded all " + dec(all) + " IfcProduct instance(s): " + path);
    return false;
  }
  return true;
}

// What the later stages keep of the filtered listing.
struct LoadScope {
  StoreyIndex storeyIndex;
  std::set<std::string> types; // taken before the cap: the types of products it drops stay listed
  bool capApplied = false;
};

// The storey index and the distinct types of the filtered products; then the product cap.
LoadScope scopeProducts(const IfcFileHandle& handle, std::vector<ListedProduct>& products, const LoadOptions& options,
                        LoadTimings& timings) {
  LoadScope scope;
  const Clock::time_point start = Clock::now();
  scope.storeyIndex = buildStoreyIndex(handle);
  timings.storeyMs = msBetween(start, Clock::now());
  for (const ListedProduct& product : products) scope.types.insert(product.ifcType);
  applyMaxProductsCap(products, options, scope.capApplied);
  return scope;
}

// What the outer extraction shards share; each writes only its own slot.
struct ShardExtraction {
  ShardExtraction(const IfcFileHandle& h, const std::vector<std::vector<ListedProduct>>& s,
                  const GeometryExtractor& e, const base::IEnvironment& env, const ExtractionTuning& t,
                  const ProgressRelay& r)
      : handle(h), shards(s), extract(e), environment(env), tuning(t), relay(r), slots(s.size()) {}

  const IfcFileHandle& handle;
  const std::vector<std::vector<ListedProduct>>& shards;
  const GeometryExtractor& extract;
  const base::IEnvironment& environment;
  const ExtractionTuning& tuning;
  const ProgressRelay& relay;
  std::vector<ExtractionResult> slots;
  std::atomic<std::size_t> extracted{0};
  std::mutex mutex; // held while a shard reports
};

void runExtractionShard(ShardExtraction& shared, std::size_t i) {
  ExtractionResult& slot = shared.slots[i];
  // The slot is the shard's whole outcome: nothing a shard throws may end the load. What
  // escapes the shard's own handling (its warning line failing to be written) still gives the
  // slot its reason.
  try {
    slot = extractShardGeometry(shared.handle, shared.shards[i], shared.extract, shared.environment, &shared.tuning);
  } catch (const std::bad_alloc&) {
    // Not the shard's failure but the load's: the other shards would drop its products and the
    // load would end as a success with part of the model.
    throw;
  } catch (const std::exception& error) {
    slot = ExtractionResult{};
    slot.ok = false;
    slot.error = error.what();
  } catch (...) {
    slot = ExtractionResult{};
    slot.ok = false;
    slot.error = "unknown error";
  }
  if (slot.ok) shared.extracted.fetch_add(slot.groups.size());
  if (shared.relay.callback) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    reportPipelineProgress(shared.relay.callback, shared.relay.userData, kPhaseExtracting, shared.extracted.load(),
                           shared.relay.listed, shared.relay.listed);
  }
}

// The outer mode on `workers` shards, one thread each; their groups and statistics merged in
// shard order. Nothing, with a warning, when a shard failed and none delivered a group.
std::optional<MeshGroupMap> extractInShards(const IfcFileHandle& handle, const std::vector<ListedProduct>& products,
                                            int workers, const GeometryExtractor& extract,
                                            const base::IEnvironment& environment, const ProgressRelay& relay,
                                            ExtractionStats& stats) {
  const std::vector<std::vector<ListedProduct>> shards = splitIntoShards(products, workers);
  // Read once for every shard: an invalid value is one warning per load, not one per shard.
  const ExtractionTuning tuning = readExtractionTuning(environment);
  ShardExtraction shared(handle, shards, extract, environment, tuning, relay);
  runOnThreads(shards.size(), [&](std::size_t i) { runExtractionShard(shared, i); });
  MeshGroupMap groups;
  std::size_t failed = 0;
  for (std::size_t k = 0; k < shared.slots.size(); ++k) {
    ExtractionResult& slot = shared.slots[k];
    if (!slot.ok) {
      ++failed;
      base::logIfcWarning("IFC parallel extraction: shard " + dec(k) + " failed; " + dec(shards[k].size()) +
                    " product(s) skipped");
      // The shard's own line, written while the shards ran, does not say which shard it was.
      if (!slot.error.empty())
        base::logIfcWarning("IFC parallel extraction: shard " + dec(k) + " failed with: " + slot.error);
      continue;
    }
    for (auto& [id, group] : slot.groups) groups[id] = std::move(group);
    slot.groups.clear();
    mergeShardStats(stats, slot.stats);
    if (!shards[k].empty()) stats.reuseMode = slot.stats.reuseMode;
  }
  if (failed > 0 && groups.empty()) {
    base::logIfcWarning("IFC parallel extraction: all " + dec(static_cast<std::uint64_t>(workers)) +
                  " shards failed; load aborted");
    return std::nullopt;
  }
  return groups;
}

// The mesh groups of the products, by the iterator mode and worker count. Nothing when the load
// is to be aborted (every outer shard failed).
std::optional<MeshGroupMap> extractGeometry(const IfcFileHandle& handle, const std::vector<ListedProduct>& products,
                                            int workers, IteratorMode mode, const GeometryExtractor& extract,
                                            const base::IEnvironment& environment, ProgressRelay& relay,
                                            ExtractionStats& stats, LoadTimings& timings) {
  const Clock::time_point start = Clock::now();
  std::optional<MeshGroupMap> groups;
  if (mode == IteratorMode::Internal) {
    groups.emplace();
    try {
      ExtractionSource source;
      source.handle = &handle;
      source.environment = &environment;
      *groups = extract(source, products, &stats, workers, relayIteratorProgress, &relay);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      base::logIfcWarning(std::string("IFC internal iterator extraction failed: ") + error.what());
      groups->clear();
    }
    if (stats.partial) base::logIfcWarning("IFC internal iterator produced partial geometry; retaining successful products");
    reportPipelineProgress(relay.callback, relay.userData, kPhaseExtracting, groups->size(), relay.listed,
                           relay.listed);
  } else if (workers <= 1) {
    ExtractionSource source;
    source.handle = &handle;
    source.environment = &environment;
    groups = extract(source, products, &stats, 1, nullptr, nullptr);
  } else {
    groups = extractInShards(handle, products, workers, extract, environment, relay, stats);
    if (!groups) return std::nullopt;
  }
  timings.extractMs = msBetween(start, Clock::now());
  timings.iteratorMs = stats.iteratorMs;
  timings.conversionMs = stats.conversionMs;
  timings.copyMs += stats.copyMs;
  return groups;
}

// The post-processing's results, by position in the (capped) product list.
struct PostProcessed {
  std::vector<std::optional<ProductPostResult>> posts;
  std::vector<std::optional<ProductPropertyResult>> properties;
  std::size_t withGeometry = 0; // products that were post-processed
};

// The positions in the product list of the products that have a mesh group, ascending.
std::vector<std::size_t> productsWithGeometry(const std::vector<ListedProduct>& products, const MeshGroupMap& groups) {
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (groups.count(products[i].expressId) != 0) work.push_back(i);
  }
  return work;
}

// Appearance, mesh and properties of every product in `work`, on up to `workers` threads in
// contiguous parts (the caller one of them), each giving up its products' meshes.
PostProcessed postProcessProducts(const IfcFileHandle& handle, const std::vector<ListedProduct>& products,
                                  MeshGroupMap& groups, const std::vector<std::size_t>& work, int workers,
                                  const ProgressRelay& relay, LoadTimings& timings) {
  const std::size_t n = products.size();
  PostProcessed result;
  result.posts.resize(n);
  result.properties.resize(n);
  result.withGeometry = work.size();
  std::vector<ProductTimes> times(n);

  Clock::time_point t0 = Clock::now();
  const StyledItemIndex styledItems = buildStyledItemIndex(handle);
  timings.appearanceIndexMs = msBetween(t0, Clock::now());
  t0 = Clock::now();
  PropertyReadContext propertyReads(handle);
  timings.typeIndexMs = msBetween(t0, Clock::now());

  const Clock::time_point postStart = Clock::now();
  PostProcessShared shared(handle, products, groups, styledItems, propertyReads, result.posts, result.properties,
                           times);
  shared.tessellated = groups.size();
  shared.relay = relay;
  if (!work.empty()) {
    const std::size_t k = std::max<std::size_t>(1, std::min<std::size_t>(work.size(), static_cast<std::size_t>(workers)));
    std::vector<std::vector<std::size_t>> parts(k);
    const auto ranges = contiguousParts(work.size(), k);
    for (std::size_t p = 0; p < k; ++p) parts[p].assign(work.begin() + static_cast<std::ptrdiff_t>(ranges[p].first),
                                                      work.begin() + static_cast<std::ptrdiff_t>(ranges[p].second));
    runOnThreads(k, [&](std::size_t p) { postProcessProductShard(shared, parts[p]); });
  }
  timings.postMs = msBetween(postStart, Clock::now());
  propertyReads.releaseSharedSets();

  for (const ProductTimes& t : times) {
    timings.appearanceMs += t.appearanceMs;
    timings.propertiesMs += t.propertiesMs;
    timings.copyMs += t.copyMs;
    timings.sanitizeMs += t.sanitizeMs;
  }
  timings.propertiesMs += timings.typeIndexMs;
  return result;
}

// The product loop, in listing order, under the triangle budget: one LoadedProduct in the
// handoff and one mesh source per product kept. The listing's texts are moved out (the sources'
// references keep copies); the post-processing results and the mesh groups are released.
std::vector<RenderMeshSource> prepareMeshSources(std::vector<ListedProduct>& products, MeshGroupMap& groups,
                                                 PostProcessed& post, const StoreyIndex& storeyIndex,
                                                 const LoadOptions& options, IfcLoadHandoff& handoff,
                                                 LoadTimings& timings) {
  const Clock::time_point start = Clock::now();
  std::vector<RenderMeshSource> sources;
  sources.reserve(post.withGeometry);
  handoff.products.reserve(post.withGeometry);
  std::uint64_t triangles = 0;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (!post.posts[i]) continue;
    ProductPostResult& result = *post.posts[i];
    triangles += result.indices.size() / 3;
    if (options.maxTriangles != 0 && triangles > options.maxTriangles) {
      base::logIfcWarning("IFC load cap: triangle budget " + dec(options.maxTriangles) + " reached; skipping remaining products");
      handoff.maxTrianglesCapApplied = true;
      break;
    }
    ListedProduct& product = products[i];
    const auto found = groups.find(product.expressId);
    if (found == groups.end()) continue;
    std::string storeyKey = storeyKeyForProduct(product.expressId, storeyIndex);

    RenderMeshSource& source = sources.emplace_back();
    source.positions = std::move(result.positions);
    source.colour = result.colour;
    source.indices = std::move(result.indices);
    source.bounds = result.bounds;
    source.transform = found->second.transform.m;
    source.storeyKey = storeyKey;
    source.expressId = product.expressId;
    source.ref = makeProductRef(product);

    LoadedProduct& loaded = handoff.products.emplace_back();
    loaded.expressId = product.expressId;
    loaded.globalId = std::move(product.globalId);
    loaded.ifcType = std::move(product.ifcType);
    loaded.instanceKey = std::move(result.instanceKey);
    loaded.storeyKey = std::move(storeyKey);
    loaded.name = std::move(product.name);
    if (post.properties[i]) {
      ProductPropertyResult& props = *post.properties[i];
      loaded.propertySets = std::move(props.propertySets);
      loaded.quantitySets = std::move(props.quantitySets);
      loaded.typeName = std::move(props.typeName);
      loaded.typePropertySets = std::move(props.typePropertySets);
      loaded.typeQuantitySets = std::move(props.typeQuantitySets);
    }
    loaded.appearanceName = std::move(result.appearanceName);
    loaded.appearanceIsDefault = result.appearanceIsDefault;
  }
  post.posts.clear();
  post.properties.clear();
  groups.clear();
  timings.productLoopMs = msBetween(start, Clock::now());
  return sources;
}

// The draw groups of the sources, with the model's bounds and centre, into the handoff.
void assembleDrawGroups(std::vector<RenderMeshSource> sources, const LoadOptions& options, int assemblyThreads,
                        ProgressRelay& relay, Clock::time_point assembleStart, IfcLoadHandoff& handoff,
                        LoadTimings& timings) {
  // The allocator keeps a large free top for the extraction's reuse; the draw groups that follow
  // are mostly fresh blocks that would not reuse it, so without a release their peak would come on
  // top of what the earlier stages left free. The assembly asks for room once it knows what it
  // will take, and the hook releases only where that would raise the peak.
  const Clock::time_point mergeStart = Clock::now();
  double assemblyTimes[3] = {0.0, 0.0, 0.0};
  // Once the groups are made, freed memory is kept for reuse again, also when the assembly throws.
  struct KeepFreedHeap {
    void (*hook)();
    ~KeepFreedHeap() {
      if (hook) hook();
    }
  } const keepFreedHeap{options.process.makeRoomFor ? options.process.keepFreedHeap : nullptr};
  RenderMeshAssembly assembly = assembleRenderMeshes(std::move(sources), assemblyThreads, reportMergeProgress,
                                                     &relay, assemblyTimes, options.process.makeRoomFor);
  const Clock::time_point mergeEnd = Clock::now();
  timings.mergeMs = msBetween(mergeStart, mergeEnd);
  timings.assembleMs = msBetween(assembleStart, mergeEnd);
  timings.mergePrepMs = assemblyTimes[0];
  timings.concatMs = assemblyTimes[1];
  timings.mergeBufferMs = assemblyTimes[2];
  handoff.bounds = assembly.bounds;
  handoff.sceneOriginPrecise = assembly.centre;
  handoff.sceneOrigin = {static_cast<float>(assembly.centre[0]), static_cast<float>(assembly.centre[1]),
                         static_cast<float>(assembly.centre[2])};
  handoff.drawGroups = std::move(assembly.drawGroups);
  handoff.drawGroupKeys = std::move(assembly.drawGroupKeys);
}

// The handoff's statistics, storeys and types, and the load's closing warnings.
void finishHandoff(IfcLoadHandoff& handoff, const ExtractionStats& stats, const LoadScope& scope,
                   const LoadTimings& timings, std::size_t listed, const std::string& path) {
  handoff.timings = timings;
  handoff.reuseMode = stats.reuseMode;
  handoff.tasks = stats.tasks;
  handoff.taskProducts = stats.taskProducts;
  handoff.meshGroups = stats.meshGroups;
  handoff.representations =
      std::set<std::string>(stats.representationKeys.begin(), stats.representationKeys.end()).size();
  handoff.peakRssBytes = peakWorkingSetBytes();

  handoff.storeys = scope.storeyIndex.storeys;
  sortStoreysByElevation(handoff.storeys);
  const bool anyUnassigned = std::any_of(handoff.products.begin(), handoff.products.end(), [](const LoadedProduct& p) {
    return p.storeyKey == records::kUnassignedStoreyKey;
  });
  if (anyUnassigned) {
    handoff.storeys.push_back(records::StoreyEntry{records::kUnassignedStoreyKey, records::kUnassignedStoreyName, records::kUnassignedStoreyElevation});
  }
  handoff.ifcTypes.assign(scope.types.begin(), scope.types.end());

  const std::size_t loaded = handoff.products.size();
  if (anyUnassigned) {
    base::logIfcWarning(dec(listed) + " IfcProduct(s) listed, " + dec(loaded) + " tessellated, " +
                  "some products had no storey assignment (unassigned storey)");
  }
  const std::size_t defaults = static_cast<std::size_t>(std::count_if(
      handoff.products.begin(), handoff.products.end(), [](const LoadedProduct& p) { return p.appearanceIsDefault; }));
  if (defaults > 0) {
    base::logIfcWarning(dec(defaults) + " of " + dec(loaded) + " product(s) used default product color (no IfcColourRgb resolved)");
  }
  handoff.sourcePath = path;
}

} // namespace

std::string modelTooLargeText(std::uint64_t neededBytes, std::uint64_t availableBytes) {
  constexpr std::uint64_t kMiB = 1u << 20;
  return "model too large for the GPU: its geometry needs " + dec((neededBytes + kMiB - 1) / kMiB) +
         " MiB, the device has " + dec(availableBytes / kMiB) +
         " MiB; load fewer products (STELVANE2_IFC_TYPE_FILTER, STELVANE2_IFC_MAX_TRIANGLES)";
}

std::optional<IfcLoadHandoff> runIfcLoadPipelineWith(const std::string& path, const LoadOptions& options,
                                                     LoadPipelineProgressCallback progress, void* userData,
                                                     const GeometryExtractor& extract) {
  using base::withMemoryStage;
  LoadTimings timings;
  std::unique_ptr<IfcFileHandle> handle = withMemoryStage("reading the file", [&] { return openModel(path, timings); });
  if (!handle) return std::nullopt;

  // The products after the type filter, *listed* of them before the cap.
  std::optional<std::vector<ListedProduct>> listing;
  std::optional<LoadScope> scope;
  std::size_t listed = 0;
  const bool anyListed = withMemoryStage("listing the products", [&] {
    listing = listProducts(*handle, path, timings);
    if (!listing || !filterProducts(*listing, options, path, progress, userData)) return false;
    listed = listing->size();
    scope.emplace(scopeProducts(*handle, *listing, options, timings));
    return true;
  });
  if (!anyListed) return std::nullopt;
  std::vector<ListedProduct>& products = *listing;

  const base::IEnvironment& environment = environmentOf(options);
  // Read once for the whole load, so that an invalid value is warned about once.
  const int workers = readWorkerCount(environment);
  const IteratorMode mode = readIteratorMode(environment);
  base::logIfcInfo(std::string("IFC iterator mode: ") +
             (mode == IteratorMode::Internal ? "one filtered iterator with internal threads"
                                             : "outer-sharded single-threaded iterators"));
  base::logIfcInfo("IFC load workers: " + dec(static_cast<std::uint64_t>(workers)) +
             " (default=16, hardware_concurrency=" + dec(std::thread::hardware_concurrency()) + ")");

  ExtractionStats stats;
  ProgressRelay relay{progress, userData, listed};
  std::optional<MeshGroupMap> groups = withMemoryStage("extracting the geometry", [&] {
    return extractGeometry(*handle, products, workers, mode, extract, environment, relay, stats, timings);
  });
  if (!groups) return std::nullopt;

  IfcLoadHandoff handoff;
  handoff.listedProducts = listed;
  handoff.tessellatedProducts = groups->size();
  handoff.maxProductsCapApplied = scope->capApplied;
  handoff.warnGpuMib = options.warnGpuMib;

  const Clock::time_point assembleStart = Clock::now();
  std::vector<RenderMeshSource> sources = withMemoryStage("reading the products' appearance and properties", [&] {
    const std::vector<std::size_t> work = productsWithGeometry(products, *groups);
    PostProcessed post = postProcessProducts(*handle, products, *groups, work, workers, relay, timings);
    return prepareMeshSources(products, *groups, post, scope->storeyIndex, options, handoff, timings);
  });
  // Nothing reads the model after the product loop: it goes before the draw groups are made, so
  // that their peak does not come on top of it.
  handle.reset();
  if (handoff.products.empty()) {
    base::logIfcWarning("IFC load produced no mesh geometry for any of " + dec(listed) + " IfcProduct instance(s): " + path);
    return std::nullopt;
  }

  withMemoryStage("assembling the draw groups", [&] {
    if (options.deviceMemoryBytes) {
      const std::uint64_t needed = drawGroupBytes(sources, workers);
      if (needed > *options.deviceMemoryBytes) {
        base::logIfcWarning("IFC GPU geometry estimate " + dec(needed) + " bytes exceeds the " +
                            dec(*options.deviceMemoryBytes) +
                            " bytes of device-local memory available; no draw group made");
        throw ModelTooLargeError(needed, *options.deviceMemoryBytes);
      }
    }
    assembleDrawGroups(std::move(sources), options, workers, relay, assembleStart, handoff, timings);
    finishHandoff(handoff, stats, *scope, timings, listed, path);
  });
  return handoff;
}

} // namespace ifc
