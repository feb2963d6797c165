#pragma once
// The body of one IFC load, run on the load thread: open, list, filter by type, index storeys,
// cap, extract geometry, post-process each product (appearance, mesh, properties) on worker
// threads, apply the triangle budget and merge the meshes into draw groups.
//
// Never touches the GPU, the scene or the core. Every thread it starts is joined before the
// stage that started it ends, also when a worker fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ifc/common/listed_product.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/geometry_extraction.h"
#include "ifc/pipeline/load_handoff.h"
#include "ifc/reading/ifc_file_access.h"
#include "records/product_ref.h"

namespace ifc {

// The load error of a model whose geometry (`neededBytes`) does not fit in the `availableBytes`
// of device memory: both in whole MiB (needed rounded up, available down) and what to do.
[[nodiscard]] std::string modelTooLargeText(std::uint64_t neededBytes, std::uint64_t availableBytes);

// What a load throws when its draw groups would not fit in options.deviceMemoryBytes; what() is
// modelTooLargeText of the two sizes, the text the reveal refuses such a model with.
class ModelTooLargeError : public std::runtime_error {
public:
  ModelTooLargeError(std::uint64_t neededBytes, std::uint64_t availableBytes)
      : std::runtime_error(modelTooLargeText(neededBytes, availableBytes)), neededBytes_(neededBytes),
        availableBytes_(availableBytes) {}
  [[nodiscard]] std::uint64_t neededBytes() const noexcept { return neededBytes_; }
  [[nodiscard]] std::uint64_t availableBytes() const noexcept { return availableBytes_; }

private:
  std::uint64_t neededBytes_;
  std::uint64_t availableBytes_;
};

// The load's variables are read from options.process.environment, and options.process's
// allocator hook is called before the draw groups are made.
// Nothing when the load cannot produce anything; its reason is then on the "[ifc] " warning log.
// With options.deviceMemoryBytes, a load whose draw groups would take more throws
// ModelTooLargeError once the meshes are post-processed, before any draw group is made: a load
// that can only be refused does not run to the assembly's peak first. Other failures (errors of
// the IFC library on the load thread, a worker that throws, a thread that cannot be started)
// leave as exceptions, after every started worker has been joined.
// Memory that runs out anywhere, an outer shard or the internal iterator included, fails the
// load: it leaves as base::MemoryExhausted, whose text names the stage ("memory ran out while
// extracting the geometry").
// `progress` may be null; `userData` is passed through.
[[nodiscard]] std::optional<IfcLoadHandoff> runIfcLoadPipeline(const std::string& path, const LoadOptions& options,
                                                               LoadPipelineProgressCallback progress, void* userData);

// The extraction step as the pipeline calls it: extractProductGeometry, or a stand-in that tests
// use to make the extraction fail in the ways a real model rarely does.
using GeometryExtractor = std::function<MeshGroupMap(ExtractionSource& source, const std::vector<ListedProduct>& products,
                                                     ExtractionStats* stats, int threads, ExtractionProgressFn progress,
                                                     void* user)>;

// runIfcLoadPipeline with another extraction step; everything else is the same.
[[nodiscard]] std::optional<IfcLoadHandoff> runIfcLoadPipelineWith(const std::string& path, const LoadOptions& options,
                                                                   LoadPipelineProgressCallback progress,
                                                                   void* userData, const GeometryExtractor& extract);

// Keeps the first options.maxProducts products (0: all) and warns when that cut the list.
void applyMaxProductsCap(std::vector<ListedProduct>& products, const LoadOptions& options, bool& capApplied);

// Always `shards` lists (at least one): contiguous runs in list order whose sizes differ by at
// most one, trailing ones empty when there are fewer products than shards.
[[nodiscard]] std::vector<std::vector<ListedProduct>> splitIntoShards(const std::vector<ListedProduct>& products,
                                                                      int shards);

// One outer shard's extraction with a single iterator thread, its tuning variables read from
// `environment` unless `tuning` hands them over already read. A failure warns, clears `ok` and
// puts its reason in `error`; only std::bad_alloc leaves the call, since memory that runs out
// fails the load, not the shard.
[[nodiscard]] ExtractionResult extractShardGeometry(const IfcFileHandle& handle, const std::vector<ListedProduct>& shard,
                                                    const base::IEnvironment& environment = base::emptyEnvironment());
[[nodiscard]] ExtractionResult extractShardGeometry(const IfcFileHandle& handle, const std::vector<ListedProduct>& shard,
                                                    const GeometryExtractor& extract,
                                                    const base::IEnvironment& environment = base::emptyEnvironment(),
                                                    const ExtractionTuning* tuning = nullptr);

[[nodiscard]] records::ProductRef makeProductRef(const ListedProduct& product);

// The process's peak memory in bytes, 0 when the system does not tell.
[[nodiscard]] std::uint64_t peakWorkingSetBytes();

} // namespace ifc
