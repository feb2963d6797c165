#pragma once
// What one IFC load leaves for the frame step, and the progress reports the load makes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ifc/pipeline/draw_groups.h"
#include "mesh/view_geometry.h"
#include "records/property_set.h"
#include "records/storey_entry.h"

namespace ifc {

// One loaded product.
struct LoadedProduct {
  std::int32_t expressId = 0;
  std::string globalId;
  std::string ifcType;
  std::string instanceKey; // "product:<id>" for several representations, else the representation key
  std::string storeyKey;
  std::string name;
  std::vector<records::PropertySet> propertySets;
  std::vector<records::PropertySet> quantitySets;
  std::string typeName;
  std::vector<records::PropertySet> typePropertySets;
  std::vector<records::PropertySet> typeQuantitySets;
  std::string appearanceName;
  bool appearanceIsDefault = true;
};

// The durations of one load, in milliseconds, as its stages measure them.
struct LoadTimings {
  double parseMs = 0, listMs = 0, storeyMs = 0, extractMs = 0;
  double iteratorMs = 0, conversionMs = 0; // within extractMs, as the extraction reports them
  // Wall times of the appearance and type-object indexes, of the per-product post-processing
  // (all its threads) and of the product loop that hands the meshes to the assembly.
  double appearanceIndexMs = 0, typeIndexMs = 0, postMs = 0, productLoopMs = 0;
  // Per-product sums over the post-processing threads. Reading the type objects is part of
  // reading the properties (typeIndexMs is in propertiesMs); copyMs also holds the extraction's
  // copies of element geometry.
  double appearanceMs = 0, propertiesMs = 0, copyMs = 0, sanitizeMs = 0;
  double mergeMs = 0, assembleMs = 0;
  // The three durations assembleRenderMeshes reports.
  double mergePrepMs = 0, concatMs = 0, mergeBufferMs = 0;
  double revealMs = 0, uploadMs = 0, snapshotMs = 0; // filled by the reveal
};

// The result of one successful load. Moved, never copied: it owns every mesh of the model.
struct IfcLoadHandoff {
  IfcLoadHandoff() = default;
  IfcLoadHandoff(IfcLoadHandoff&&) = default;
  IfcLoadHandoff& operator=(IfcLoadHandoff&&) = default;
  IfcLoadHandoff(const IfcLoadHandoff&) = delete;
  IfcLoadHandoff& operator=(const IfcLoadHandoff&) = delete;

  std::vector<LoadedProduct> products;    // listing order (ascending express id)
  std::vector<mesh::DrawGroup> drawGroups;
  std::vector<StringPair> drawGroupKeys;  // parallel to drawGroups
  mesh::Aabb bounds;                    // model bounds in world coordinates; empty until assembled
  mesh::Vec3 sceneOrigin;               // centre of the bounds: the render origin
  // The same centre in double. The draw groups' vertices are relative to it; world positions
  // (pick points, the orbit pivot) are recovered exactly by adding it back.
  WorldPoint sceneOriginPrecise{0, 0, 0};
  std::uint64_t listedProducts = 0;       // after the type filter, before the product cap
  std::uint64_t tessellatedProducts = 0;  // products the extraction delivered a mesh group for
  bool maxProductsCapApplied = false;
  bool maxTrianglesCapApplied = false;
  std::uint64_t warnGpuMib = 0;
  LoadTimings timings;
  std::uint64_t peakRssBytes = 0;
  std::int32_t reuseMode = 0;
  std::uint64_t tasks = 0, taskProducts = 0;
  std::uint64_t representations = 0;
  std::uint64_t meshGroups = 0;
  std::vector<records::StoreyEntry> storeys;       // by elevation; the unassigned sentinel last when used
  std::vector<std::string> ifcTypes;      // distinct types after the type filter, ascending bytes
  std::string sourcePath;
};

enum LoadPipelinePhase : int {
  kPhaseListing = 0,
  kPhaseExtracting = 1,
  kPhaseTessellating = 2,
  kPhaseMerging = 3,
};

struct LoadPipelineProgress {
  int phase = 0;           // a LoadPipelinePhase
  std::size_t done = 0;    // items finished in this phase
  std::size_t total = 0;   // items of this phase
  std::size_t listed = 0;  // products left after the type filter
};

// Called from the load thread and from the load's worker threads; the mesh-preparation workers
// call it several at once, so it must be safe for that.
using LoadPipelineProgressCallback = void (*)(const LoadPipelineProgress& report, void* userData);

} // namespace ifc
