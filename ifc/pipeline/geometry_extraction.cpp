#include "ifc/pipeline/geometry_extraction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fnv1a.h"
#include "base/ifc_log.h"
#include "base/parallel_for.h"
#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/geom/iterator/settings.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"

namespace ifc {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
         1e6;
}

// The affine inverse of a placement (rotation and scale in the 3x3 part, translation in the
// fourth column); the bottom row is taken as (0, 0, 0, 1). A singular 3x3 part gives nothing.
std::optional<PlacementMatrix> invertPlacement(const PlacementMatrix& m) {
  const double a = m[0], b = m[4], c = m[8];
  const double d = m[1], e = m[5], f = m[9];
  const double g = m[2], h = m[6], i = m[10];
  const double co00 = e * i - f * h, co01 = f * g - d * i, co02 = d * h - e * g;
  const double det = a * co00 + b * co01 + c * co02;
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return std::nullopt;
  const double inv = 1.0 / det;
  // Rows of the inverse 3x3 (the adjugate over the determinant).
  const double r00 = co00 * inv, r01 = (c * h - b * i) * inv, r02 = (b * f - c * e) * inv;
  const double r10 = co01 * inv, r11 = (a * i - c * g) * inv, r12 = (c * d - a * f) * inv;
  const double r20 = co02 * inv, r21 = (b * g - a * h) * inv, r22 = (a * e - b * d) * inv;
  const double tx = m[12], ty = m[13], tz = m[14];
  PlacementMatrix out{};
  out[0] = r00, out[4] = r01, out[8] = r02;
  out[1] = r10, out[5] = r11, out[9] = r12;
  out[2] = r20, out[6] = r21, out[10] = r22;
  out[12] = -(r00 * tx + r01 * ty + r02 * tz);
  out[13] = -(r10 * tx + r11 * ty + r12 * tz);
  out[14] = -(r20 * tx + r21 * ty + r22 * tz);
  out[15] = 1.0;
  return out;
}

template <typename T>
int compareSequences(const std::vector<T>& a, const std::vector<T>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) return -1;
    if (b[i] < a[i]) return 1;
  }
  if (a.size() < b.size()) return -1;
  if (b.size() < a.size()) return 1;
  return 0;
}

ifclib::geom::Settings makeSettings(const ExtractionTuning& tuning) {
  const RepresentationReuseMode mode = tuning.reuseMode;
  ifclib::geom::Settings settings;
  settings.set("use-world-coords", false);
  settings.set("weld-vertices", true);
  settings.set("apply-default-materials", false);
  settings.set("mesher-linear-deflection", tuning.linearDeflection);
  settings.set("mesher-angular-deflection", tuning.angularDeflection);
  if (mode == RepresentationReuseMode::Permissive || mode == RepresentationReuseMode::PermissiveCacheShapes) {
    settings.set("no-parallel-mapping", true);
    settings.set("permissive-shape-reuse", true);
  }
  if (mode == RepresentationReuseMode::CacheShapes || mode == RepresentationReuseMode::PermissiveCacheShapes) {
    settings.set("cache-shapes", true);
  }
  return settings;
}

// A vertex placed farther than this from the origin on any axis (metres) belongs to no building:
// the single-precision vertices, bounds and camera framing made from it overflow to infinity.
constexpr double kMaxPlacedCoordinate = 1e15;

bool placedWithinRange(const std::vector<double>& vertices, const PlacementMatrix& m) {
  double largest = 0.0;
  for (const double v : vertices) {
    if (!std::isfinite(v)) return false;
    largest = std::max(largest, std::abs(v));
  }
  // An upper bound of every placed coordinate, without placing each vertex.
  for (int row = 0; row < 3; ++row) {
    const double turn = std::abs(m[row]) + std::abs(m[4 + row]) + std::abs(m[8 + row]);
    const double reach = turn * largest + std::abs(m[12 + row]);
    if (!(reach <= kMaxPlacedCoordinate)) return false;
  }
  return true;
}

// Representations that refer back to themselves (a broken file) end the search here.
constexpr int kMaxShapeNesting = 8;

bool containsUnitSweptDiskSolidWithin(const ifclib::Entity& entity, int depth) {
  if (!entity || depth > kMaxShapeNesting) return false;
  const std::string_view type = entity.typeName();
  if (type == "IfcSweptDiskSolid") {
    const std::optional<double> end = ifclib::realAttribute(entity, "EndParam");
    return end && std::abs(*end - 1.0) < 1e-6;
  }
  const char* members = type == "IfcShapeRepresentation"      ? "Items"
                        : type == "IfcProductDefinitionShape" ? "Representations"
                                                               : nullptr;
  if (!members) return false;
  for (const ifclib::Entity& member : ifclib::entityListAttribute(entity, members)) {
    if (containsUnitSweptDiskSolidWithin(member, depth + 1)) return true;
  }
  return false;
}

// A product whose shape holds a swept disk over the unit parameter range (EndParam 1, which some
// exporters write for the whole bar) and whose mesh lies on the negative x side of the product's
// origin is turned through that origin: x and y negated, and z as well when the mesh also lies
// below it. The centroid of the mesh as extracted decides; normals turn with the positions.
void turnUnitSweptDiskMesh(const ifclib::File& file, std::int32_t productId, MeshGroup& group) {
  const ifclib::Entity shape = ifclib::entityAttribute(file.find(productId), "Representation");
  if (!containsUnitSweptDiskSolid(shape)) return;
  const BoundsAndCentroid mesh = vertexBoundsAndCentroid(group.positions);
  if (!mesh.valid || !(mesh.centroidX < 0.0)) return;
  const bool turnZ = mesh.centroidZ < 0.0;
  const auto turn = [turnZ](mesh::Vec3& v) {
    v.x = -v.x;
    v.y = -v.y;
    if (turnZ) v.z = -v.z;
  };
  for (mesh::Vec3& v : group.positions) turn(v);
  for (mesh::Vec3& v : group.normals) turn(v);
}

} // namespace

bool containsUnitSweptDiskSolid(const ifclib::Entity& entity) { return containsUnitSweptDiskSolidWithin(entity, 0); }

void setMatrixDiagonal(PlacementMatrix& m, double s) {
  m.m.fill(0.0);
  m[0] = m[5] = m[10] = m[15] = s;
}

bool isIdentityPlacement(const PlacementMatrix& m) {
  constexpr double kPrecision = 1e-12;
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      const double v = m[4 * col + row];
      if (row == col) {
        if (!(std::abs(v - 1.0) <= kPrecision * std::min(std::abs(v), 1.0))) return false;
      } else if (!(std::abs(v) <= kPrecision)) {
        return false;
      }
    }
  }
  return true;
}

bool isBodyOrModelContext(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "body" || lower == "model";
}

std::optional<std::int32_t> parseRepresentationId(std::string_view geometryId) {
  std::size_t digits = 0;
  while (digits < geometryId.size() && geometryId[digits] >= '0' && geometryId[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = value * 10 + (geometryId[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

BoundsAndCentroid vertexBoundsAndCentroid(const PositionList& positions) {
  BoundsAndCentroid r;
  if (positions.empty()) return r;
  r.minX = r.maxX = positions[0].x;
  r.minY = r.maxY = positions[0].y;
  r.minZ = r.maxZ = positions[0].z;
  double sx = 0, sy = 0, sz = 0;
  for (const mesh::Vec3& p : positions) {
    r.minX = std::min<double>(r.minX, p.x), r.maxX = std::max<double>(r.maxX, p.x);
    r.minY = std::min<double>(r.minY, p.y), r.maxY = std::max<double>(r.maxY, p.y);
    r.minZ = std::min<double>(r.minZ, p.z), r.maxZ = std::max<double>(r.maxZ, p.z);
    sx += p.x, sy += p.y, sz += p.z;
  }
  const double n = static_cast<double>(positions.size());
  r.centroidX = sx / n, r.centroidY = sy / n, r.centroidZ = sz / n;
  r.valid = true;
  return r;
}

bool pendingElementLess(const PendingElement& a, const PendingElement& b) {
  if (a.productId != b.productId) return a.productId < b.productId;
  if (int c = a.geometryId.compare(b.geometryId); c != 0) return c < 0;
  if (int c = a.context.compare(b.context); c != 0) return c < 0;
  if (int c = compareSequences(a.vertices, b.vertices); c != 0) return c < 0;
  if (int c = compareSequences(a.normals, b.normals); c != 0) return c < 0;
  if (int c = compareSequences(a.faces, b.faces); c != 0) return c < 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (a.transform[i] == b.transform[i]) continue;
    return a.transform[i] < b.transform[i];
  }
  return false;
}

void mergeElementIntoMeshGroup(MeshMergeContext& context, std::int32_t productId, const PlacementMatrix& placement,
                               std::string_view contextName, std::string_view geometryId,
                               const std::vector<double>& vertices, const std::vector<double>& normals,
                               const std::vector<int>& faces) {
  MeshGroup& group = context.groups[productId];
  if (group.positions.empty()) group.transform = placement;

  if (const std::optional<std::int32_t> id = parseRepresentationId(geometryId)) {
    std::string key = "rep:" + std::to_string(*id);
    RepresentationKeyInfo& info = context.keyInfo[productId];
    info.keys.insert(key);
    context.distinctKeys.insert(key);
    if (isBodyOrModelContext(contextName)) {
      info.primaryKey = std::move(key);
      info.primaryIsBody = true;
    } else if (!info.primaryIsBody && info.primaryKey.empty()) {
      info.primaryKey = std::move(key);
    }
  }

  const Clock::time_point copyStart = Clock::now();
  const std::size_t base = group.positions.size();
  const std::size_t count = vertices.size() / 3;
  const bool withNormals = normals.size() >= 3 * count;

  // Elements of one product normally share its placement; one that does not is brought into the
  // first element's frame rather than drawn displaced.
  std::optional<PlacementMatrix> rebase;
  if (base > 0 && placement != group.transform) {
    if (const std::optional<PlacementMatrix> inverse = invertPlacement(group.transform)) {
      rebase = *inverse * placement;
    }
  }

  group.positions.reserve(base + count);
  if (withNormals) group.normals.reserve(group.normals.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    double x = vertices[3 * i], y = vertices[3 * i + 1], z = vertices[3 * i + 2];
    if (rebase) {
      const PlacementMatrix& m = *rebase;
      const double rx = m[0] * x + m[4] * y + m[8] * z + m[12];
      const double ry = m[1] * x + m[5] * y + m[9] * z + m[13];
      const double rz = m[2] * x + m[6] * y + m[10] * z + m[14];
      x = rx, y = ry, z = rz;
    }
    group.positions.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    if (withNormals) {
      double nx = normals[3 * i], ny = normals[3 * i + 1], nz = normals[3 * i + 2];
      if (rebase) {
        const PlacementMatrix& m = *rebase;
        const double rx = m[0] * nx + m[4] * ny + m[8] * nz;
        const double ry = m[1] * nx + m[5] * ny + m[9] * nz;
        const double rz = m[2] * nx + m[6] * ny + m[10] * nz;
        nx = rx, ny = ry, nz = rz;
      }
      group.normals.push_back({static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)});
    }
  }

  const std::size_t whole = faces.size() - faces.size() % 3;
  group.indices.reserve(group.indices.size() + whole);
  for (std::size_t t = 0; t < whole; t += 3) {
    const int a = faces[t], b = faces[t + 1], c = faces[t + 2];
    const auto inRange = [count](int v) { return v >= 0 && static_cast<std::size_t>(v) < count; };
    if (!inRange(a) || !inRange(b) || !inRange(c)) continue;
    group.indices.push_back(static_cast<std::uint32_t>(base + a));
    group.indices.push_back(static_cast<std::uint32_t>(base + b));
    group.indices.push_back(static_cast<std::uint32_t>(base + c));
  }
  context.copyMs += msSince(copyStart);
}

namespace {

// Each product's group among pending[first, last) made with room for the vertices and triangles
// of all its elements, in `blocks` (null: the heap): the merge then writes each list once.
void reserveGroups(const std::vector<PendingElement>& pending, std::size_t first, std::size_t last,
                   MeshGroupMap& groups, const std::shared_ptr<GeometryBlocks>& blocks) {
  for (std::size_t i = first; i < last;) {
    const std::int32_t product = pending[i].productId;
    std::size_t vertices = 0, indices = 0;
    for (; i < last && pending[i].productId == product; ++i) {
      vertices += pending[i].vertices.size() / 3;
      indices += pending[i].faces.size() - pending[i].faces.size() % 3;
    }
    MeshGroup& group = groups[product];
    if (!group.positions.empty() || !group.indices.empty()) continue;
    group.positions = PositionList(GeometryAllocator<mesh::Vec3>(blocks));
    group.positions.reserve(vertices);
    group.indices = IndexList(GeometryAllocator<std::uint32_t>(blocks));
    group.indices.reserve(indices);
  }
}

// Merges the sorted copies into their products' groups. On one thread each copy is released once
// merged, so that the double-precision copies are not held in full beside the groups they fill;
// from `blockListBytes` of lists on, the groups' lists lie in blocks of their own, else they grow
// into the memory the copies leave (a small model's lists would not fill a block's huge pages).
// Many small elements (a steel model's tens of thousands of parts) cost mostly their bookkeeping:
// runs of whole products of about equal vertex counts are then merged on threads of their own
// into maps of their own, which are gathered in the order one thread would have filled the maps,
// so that they come out the same. Those runs leave their lists in their threads' heaps, where the
// copies' memory takes them: there the release before the draw groups costs each thread less, and
// the blocks' fresh memory would cost the assembly more. The copies are released afterwards by
// the caller, which made them (a thread freeing what another allocated queues for the other's
// heap). Large elements stay on one thread: their copying is bound by the memory, which the groups
// then take fresh.
void mergePendingElements(std::vector<PendingElement>& pending, MeshMergeContext& merge, int threads,
                          std::size_t blockListBytes) {
  std::size_t values = 0, listBytes = 0;
  for (const PendingElement& element : pending) {
    values += element.vertices.size();
    listBytes += element.vertices.size() / 3 * sizeof(mesh::Vec3) + element.faces.size() * sizeof(std::uint32_t);
  }
  constexpr std::size_t kMinRunValues = std::size_t{3} << 13;
  constexpr std::size_t kSmallElementValues = 3 * 256;
  const bool small = values < kSmallElementValues * pending.size();
  const std::size_t runs =
      small ? std::clamp<std::size_t>(values / kMinRunValues, 1, static_cast<std::size_t>(std::max(threads, 1))) : 1;
  if (runs == 1) {
    reserveGroups(pending, 0, pending.size(), merge.groups,
                  listBytes >= blockListBytes ? std::make_shared<GeometryBlocks>() : nullptr);
    for (PendingElement& element : pending) {
      mergeElementIntoMeshGroup(merge, element.productId, element.transform, element.context, element.geometryId,
                                element.vertices, element.normals, element.faces);
      std::vector<double>().swap(element.vertices);
      std::vector<double>().swap(element.normals);
      std::vector<int>().swap(element.faces);
    }
    return;
  }
  // Run r starts at the first product whose copies begin at or past r / runs of the vertices.
  std::vector<std::size_t> starts{0};
  std::size_t before = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const bool productStarts = i == 0 || pending[i].productId != pending[i - 1].productId;
    if (productStarts && i > 0 && starts.size() < runs && before >= values / runs * starts.size()) starts.push_back(i);
    before += pending[i].vertices.size();
  }
  starts.push_back(pending.size());
  const Clock::time_point mergeStart = Clock::now();
  const std::size_t count = starts.size() - 1;
  std::vector<MeshGroupMap> groups(count);
  std::vector<std::unordered_map<std::int32_t, RepresentationKeyInfo>> keyInfo(count);
  std::vector<std::unordered_set<std::string>> keys(count);
  std::vector<double> copyMs(count, 0.0); // per run; the merge's wall time is what is counted
  const auto mergeRun = [&](std::size_t r) {
    MeshMergeContext local{groups[r], keyInfo[r], keys[r], copyMs[r]};
    for (std::size_t i = starts[r]; i < starts[r + 1]; ++i) {
      const PendingElement& element = pending[i];
      mergeElementIntoMeshGroup(local, element.productId, element.transform, element.context, element.geometryId,
                                element.vertices, element.normals, element.faces);
    }
  };
  base::parallelFor(count, count, mergeRun);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t i = starts[r]; i < starts[r + 1]; ++i) {
      const PendingElement& element = pending[i];
      if (i == starts[r] || element.productId != pending[i - 1].productId) {
        merge.groups.insert(groups[r].extract(element.productId));
        if (auto info = keyInfo[r].extract(element.productId)) merge.keyInfo.insert(std::move(info));
      }
      if (const std::optional<std::int32_t> id = parseRepresentationId(element.geometryId))
        merge.distinctKeys.insert("rep:" + std::to_string(*id));
    }
  }
  merge.copyMs += std::chrono::duration<double, std::milli>(Clock::now() - mergeStart).count();
}

} // namespace

MeshGroupMap extractProductGeometry(ExtractionSource& source, const std::vector<ListedProduct>& products,
                                    ExtractionStats* stats, int threads, ExtractionProgressFn progress, void* user) {
  ExtractionStats local;
  ExtractionStats& s = stats ? *stats : local;
  s = ExtractionStats{};
  const ifclib::File* file = source.handle ? source.handle->file() : nullptr;
  if (!file || products.empty()) return {};

  std::set<std::int32_t> ids;
  for (const ListedProduct& product : products) {
    if (product.expressId != 0) ids.insert(product.expressId);
  }
  if (ids.empty()) return {};
  const std::size_t total = ids.size();
  const Clock::time_point iteratorStart = Clock::now();

  const base::IEnvironment& environment = source.environment ? *source.environment : base::emptyEnvironment();
  const ExtractionTuning tuning = source.tuning ? *source.tuning : readExtractionTuning(environment);
  s.reuseMode = static_cast<std::int32_t>(tuning.reuseMode);
  base::logIfcInfo(std::string("IFC representation reuse mode: ") + reuseModeName(tuning.reuseMode));

  const ifclib::geom::Settings settings = makeSettings(tuning);
  const int iteratorThreads = std::max(1, threads);
  ifclib::geom::ProductFilter filter;
  filter.include = ids;
  ifclib::geom::GeometryIterator iterator(settings, *file, std::move(filter), iteratorThreads);
  if (!iterator.initialize()) return {};

  if (progress) progress(0, total, user);
  s.tasks = iterator.taskCount();
  for (std::size_t t = 0; t < iterator.taskCount(); ++t) s.taskProducts += iterator.taskProducts(t).size();
  s.iteratorMs = s.iteratorMaxMs = msSince(iteratorStart);

  MeshGroupMap groups;
  std::unordered_map<std::int32_t, RepresentationKeyInfo> keyInfo;
  std::unordered_set<std::string> distinctKeys;
  MeshMergeContext merge{groups, keyInfo, distinctKeys, s.copyMs};

  std::unordered_set<std::int32_t> reported;
  reported.reserve(total);
  // Elements are copied out as they come and merged afterwards in one fixed order, whatever the
  // thread count: a product's vertex order, and so its hash key and draw-group layout, must not
  // depend on how the conversion was spread over threads or shards.
  std::vector<PendingElement> pending;
  std::set<std::int32_t> outOfRange;
  const Clock::time_point conversionStart = Clock::now();
  try {
    for (const ifclib::geom::Element* element = iterator.get(); element; element = iterator.next()) {
      if (element->vertices.size() < 9 || element->faces.size() < 3) continue;
      if (reported.insert(element->productId).second && progress) progress(reported.size(), total, user);
      if (!placedWithinRange(element->vertices, element->placement)) {
        outOfRange.insert(element->productId);
        continue;
      }

      const Clock::time_point copyStart = Clock::now();
      PendingElement copy;
      copy.productId = element->productId;
      if (!isIdentityPlacement(element->placement)) copy.transform = element->placement;
      copy.context = element->context;
      copy.geometryId = element->geometryId;
      copy.vertices = element->vertices;
      copy.normals = element->normals;
      copy.faces = element->faces;
      pending.push_back(std::move(copy));
      s.copyMs += msSince(copyStart);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    if (iteratorThreads < 2) throw;
    s.partial = true;
    base::logIfcWarning(std::string("IFC geometry iterator stopped after partial extraction: ") + error.what());
  }
  if (iterator.hadConversionErrors()) {
    s.partial = true;
    base::logIfcWarning("IFC geometry iterator reported element conversion errors; retaining successful products");
  }

  if (!outOfRange.empty()) {
    // A product is left out whole, as a product of unconvertible geometry is, rather than drawn
    // without the elements that lie out of range.
    std::erase_if(pending, [&outOfRange](const PendingElement& e) { return outOfRange.count(e.productId) != 0; });
    base::logIfcWarning("IFC geometry of " + std::to_string(outOfRange.size()) +
                  " product(s) left out: coordinates not finite or farther than 1e15 m from the origin (first: #" +
                  std::to_string(*outOfRange.begin()) + ")");
  }

  std::sort(pending.begin(), pending.end(), pendingElementLess);
  mergePendingElements(pending, merge, iteratorThreads, source.blockListBytes);
  std::vector<PendingElement>().swap(pending);
  const double conversionTotal = msSince(conversionStart);

  for (auto it = groups.begin(); it != groups.end();) {
    MeshGroup& group = it->second;
    if (group.positions.empty() || group.indices.empty()) {
      it = groups.erase(it);
      continue;
    }
    turnUnitSweptDiskMesh(*file, it->first, group);
    const auto info = keyInfo.find(it->first);
    const std::size_t keyCount = info == keyInfo.end() ? 0 : info->second.keys.size();
    if (keyCount >= 2) {
      group.multiRepresentation = true;
      group.dedupKey.clear();
    } else if (keyCount == 1) {
      group.dedupKey = info->second.primaryKey;
    } else {
      const std::uint64_t hash =
          base::fnv1a64Bytes(group.positions.data(), group.positions.size() * sizeof(mesh::Vec3));
      group.dedupKey = "hash:" + std::to_string(hash);
      group.hashKey = true;
      if (!source.hashFallbackWarned) {
        source.hashFallbackWarned = true;
        base::logIfcWarning("IFC representation id missing for some products \xE2\x80\x94 using geometry hash for "
                      "deduplication");
      }
    }
    if (!group.dedupKey.empty()) distinctKeys.insert(group.dedupKey);
    ++it;
  }
  if (progress) progress(groups.size(), total, user);

  s.conversionMs = s.conversionMaxMs = std::max(0.0, conversionTotal - s.copyMs);
  s.representations = distinctKeys.size();
  s.representationKeys.assign(distinctKeys.begin(), distinctKeys.end());
  s.meshGroups = groups.size();
  for (const auto& [id, group] : groups) {
    s.vertices += group.positions.size();
    s.triangles += group.indices.size() / 3;
  }
  return groups;
}

} // namespace ifc
