#pragma once
// Geometry extraction: the chosen products of an open model turned into one triangle mesh group
// per product through our geometry iterator, with the representation key under which products
// of identical geometry are deduplicated later.
//
// One call builds its own settings, filter, iterator and working maps and destroys them before it
// returns, so several calls may run at once over one IfcFileHandle (one per outer shard thread).
// The three tuning variables (STELVANE2_IFC_LINEAR_DEFLECTION, _ANGULAR_DEFLECTION, _REUSE_MODE)
// are read anew at every call, from the environment the source names, unless the source hands
// them over already read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/environment.h"
#include "base/matrix4.h"
#include "ifc/common/extraction_settings.h"
#include "ifc/common/listed_product.h"
#include "ifc/pipeline/geometry_blocks.h"
#include "ifc/reading/ifc_file_access.h"
#include "ifclib/model/entity.h"
#include "mesh/view_geometry.h"

namespace ifc {

using PlacementMatrix = base::Matrix4; // column-major, translation in [12..14], metres

// The input of one call, built fresh by the caller every time.
struct ExtractionSource {
  const IfcFileHandle* handle = nullptr; // not owned
  bool hashFallbackWarned = false;       // the geometry-hash warning was written by this call
  const base::IEnvironment* environment = nullptr; // the tuning variables; null: none set. Not owned
  // The tuning variables as the caller read them for several calls; null: read from
  // `environment`. Not owned.
  const ExtractionTuning* tuning = nullptr;
  // From how many bytes of positions and index lists a merge on one thread writes them into blocks
  // of their own (GeometryBlocks); below that the heap takes them, where the copies leave room.
  std::size_t blockListBytes = kBlockListBytes;
  static constexpr std::size_t kBlockListBytes = std::size_t{16} << 20;
};

// The extracted geometry of one product.
// Invariant of every group a call returns: at least 3 positions and 3 indices, every index below
// the position count, the index count a multiple of 3.
struct MeshGroup {
  PositionList positions;            // product frame (the iterator runs without world coordinates)
  std::vector<mesh::Vec3> normals;   // only from elements with full normal arrays; may be shorter
  IndexList indices;                 // three per triangle, into positions
  // The placement of the first element merged in. Kept in double: a site several hundred
  // kilometres from the origin would lose its millimetres in float.
  PlacementMatrix transform = PlacementMatrix::identity();
  std::string dedupKey;              // "rep:<id>" or "hash:<fnv>"; empty with multiRepresentation
  bool multiRepresentation = false;  // two or more distinct "rep:" keys among the elements
  bool hashKey = false;              // dedupKey is a geometry-hash key
};

using MeshGroupMap = std::unordered_map<std::int32_t, MeshGroup>;

// Zeroed at the start of every call.
struct ExtractionStats {
  double iteratorMs = 0.0;      // settings, iterator construction, initialise, first report, task counts
  double iteratorMaxMs = 0.0;   // = iteratorMs; the maximum when several calls are merged
  double conversionMs = 0.0;    // element loop through sort and merge, minus copyMs, never below 0
  double conversionMaxMs = 0.0; // = conversionMs; the maximum when merged
  double copyMs = 0.0;          // copying element geometry into pending elements and groups
  bool partial = false;         // the iterator stopped with an exception or reported conversion errors
  std::int32_t reuseMode = 0;   // the RepresentationReuseMode in force
  std::uint64_t tasks = 0;         // conversion tasks the iterator planned
  std::uint64_t taskProducts = 0;  // products those tasks cover, summed over tasks
  std::uint64_t representations = 0; // distinct representation keys (= representationKeys.size())
  std::uint64_t meshGroups = 0;
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  std::vector<std::string> representationKeys; // the distinct keys, in no particular order
};

// What one outer extraction shard keeps.
struct ExtractionResult {
  MeshGroupMap groups;
  ExtractionStats stats;
  bool ok = true;    // cleared when the shard's extraction failed
  std::string error; // why ok was cleared, for the line that reports the shard; empty while ok
};

// Called on the calling thread only, with the number of products that delivered geometry so far.
using ExtractionProgressFn = void (*)(std::size_t done, std::size_t total, void* user);

// The meshes of the listed products (ids 0 and duplicates ignored), keyed by express id.
// `threads` is the iterator's own thread count (at least 1). `stats` and `progress` may be null.
// Empty without an open file, without products or when the iterator has nothing to deliver.
// With one iterator thread an exception of the iterator leaves the call; with more it ends the
// extraction early with a warning and `partial` set, keeping what was delivered. Errors while
// setting up the iterator, and std::bad_alloc at any point, always leave the call.
// Elements are merged in pendingElementLess order for every thread count, so a product's mesh is
// the same whether it was converted on one thread, several, or in an outer shard.
// A product whose Representation holds a swept disk over the unit parameter range
// (containsUnitSweptDiskSolid) and whose merged mesh has its centroid at x < 0 is turned through
// the origin of its frame: x and y of every position and normal negated, and z too when the
// centroid's z is below 0 as well. This happens before the mesh's hash key is taken.
[[nodiscard]] MeshGroupMap extractProductGeometry(ExtractionSource& source, const std::vector<ListedProduct>& products,
                                                  ExtractionStats* stats, int threads, ExtractionProgressFn progress,
                                                  void* user);

// Per product: the distinct "rep:" keys of its elements and the one that names it.
struct RepresentationKeyInfo {
  std::set<std::string> keys;
  std::string primaryKey;
  bool primaryIsBody = false;
};

// What merging one element touches.
struct MeshMergeContext {
  MeshGroupMap& groups;
  std::unordered_map<std::int32_t, RepresentationKeyInfo>& keyInfo;
  std::unordered_set<std::string>& distinctKeys;
  double& copyMs;
};

// Appends one element to its product's group. The first element decides the group's placement;
// a later element with another placement is re-based into the first one's frame so the product
// stays where the file puts it. Truncated face lists and triangles with an index outside the
// element's vertices are dropped.
void mergeElementIntoMeshGroup(MeshMergeContext& context, std::int32_t productId, const PlacementMatrix& placement,
                               std::string_view contextName, std::string_view geometryId,
                               const std::vector<double>& vertices, const std::vector<double>& normals,
                               const std::vector<int>& faces);

// A copy of one delivered element, merged after the iteration in a fixed order.
struct PendingElement {
  std::int32_t productId = 0;
  PlacementMatrix transform = PlacementMatrix::identity();
  std::string context;
  std::string geometryId;
  std::vector<double> vertices;
  std::vector<double> normals;
  std::vector<int> faces;
};

// Strict lexicographic order: product id, geometry id, context, vertices, normals, faces, then
// the placement element by element (a NaN pair decides nothing).
[[nodiscard]] bool pendingElementLess(const PendingElement& a, const PendingElement& b);

// True for an IfcSweptDiskSolid whose EndParam is set and within 1e-6 of 1, and for an
// IfcShapeRepresentation (its Items) or IfcProductDefinitionShape (its Representations) with such
// a solid among its members, looked for through these two kinds only: exact type names, so
// neither subtypes nor mapped items count. False for a null handle.
[[nodiscard]] bool containsUnitSweptDiskSolid(const ifclib::Entity& entity);

// "body" or "model" after ASCII lower-casing.
[[nodiscard]] bool isBodyOrModelContext(std::string_view name);
// The leading decimal digits as a positive int32; none when there are none, for 0, or when the
// value does not fit.
[[nodiscard]] std::optional<std::int32_t> parseRepresentationId(std::string_view geometryId);

struct BoundsAndCentroid {
  double minX = 0, minY = 0, minZ = 0;
  double maxX = 0, maxY = 0, maxZ = 0;
  double centroidX = 0, centroidY = 0, centroidZ = 0;
  bool valid = false;
};
[[nodiscard]] BoundsAndCentroid vertexBoundsAndCentroid(const PositionList& positions);

// s on the diagonal, 0 elsewhere.
void setMatrixDiagonal(PlacementMatrix& m, double s);
// The identity within 1e-12 (diagonal relative to min(|v|, 1), the rest absolute).
[[nodiscard]] bool isIdentityPlacement(const PlacementMatrix& m);

} // namespace ifc
