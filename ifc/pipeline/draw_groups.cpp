#include "ifc/pipeline/draw_groups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "base/parallel_for.h"
#include "mesh/buffer_block.h"
#include "mesh/crease_split.h"
#include "platform/memory_pages.h"

namespace ifc {
namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e6;
}

struct BoxD {
  double min[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
  bool valid = false;

  void expand(double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
      if (!valid || p[k] < min[k]) min[k] = p[k];
      if (!valid || p[k] > max[k]) max[k] = p[k];
    }
    valid = true;
  }
};

// The eight corners of a valid box placed by `m`, united into `into`.
void expandByPlacedBox(BoxD& into, const mesh::Aabb& box, const mesh::Mat4d& m) {
  if (!box.isValid()) return;
  for (int corner = 0; corner < 8; ++corner) {
    const double x = (corner & 1) ? box.maxX : box.minX;
    const double y = (corner & 2) ? box.maxY : box.minY;
    const double z = (corner & 4) ? box.maxZ : box.minZ;
    into.expand(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14]);
  }
}

// `v` placed by `m` (position m · (p, 1) without division, normal by m's 3x3 part without
// renormalising), computed in double, with `productId` stamped.
mesh::MeshVertex placedVertex(const mesh::MeshVertex& v, const mesh::Mat4d& m, std::int32_t productId) {
  mesh::MeshVertex placed = v;
  const double x = v.position.x, y = v.position.y, z = v.position.z;
  placed.position = {static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
                     static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
                     static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
  const double nx = v.normal.x, ny = v.normal.y, nz = v.normal.z;
  placed.normal = {static_cast<float>(m[0] * nx + m[4] * ny + m[8] * nz),
                   static_cast<float>(m[1] * nx + m[5] * ny + m[9] * nz),
                   static_cast<float>(m[2] * nx + m[6] * ny + m[10] * nz)};
  placed.productId = productId;
  return placed;
}

// The vertices a source stands for, with no index.
mesh::ProductMesh sourceMesh(std::span<const mesh::Vec3> positions, mesh::Vec3 colour) {
  mesh::ProductMesh mesh;
  mesh.vertices.reserve(positions.size());
  for (const mesh::Vec3& p : positions) mesh.vertices.push_back(mesh::MeshVertex{p, {}, colour, 0, 0});
  return mesh;
}

} // namespace

std::vector<std::vector<std::size_t>> planBalancedShards(std::size_t count, int shards) {
  std::vector<std::vector<std::size_t>> out;
  if (count == 0) return out;
  const std::size_t k = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(std::max(shards, 1)), count));
  out.resize(k);
  std::size_t next = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t remaining = count - next;
    const std::size_t take = (remaining + (k - i) - 1) / (k - i);
    out[i].reserve(take);
    for (std::size_t j = 0; j < take; ++j) out[i].push_back(next++);
  }
  return out;
}

void transformMeshVertices(const mesh::VertexBuffer& vertices, const mesh::Mat4d& m,
                           std::int32_t productId, mesh::VertexBuffer& out) {
  out.reserve(out.size() + vertices.size());
  for (const mesh::MeshVertex& v : vertices) out.push_back(placedVertex(v, m, productId));
}

std::optional<PreparedMesh> prepareProductMesh(const RenderMeshSource& source, const WorldPoint& centre) {
  if (source.positions.empty() || source.indices.empty()) return std::nullopt;
  const mesh::Mat4d recentre = mesh::translationMat4d(-centre[0], -centre[1], -centre[2]);
  const mesh::Mat4d m = mesh::multiplyMat4(recentre, source.transform);

  mesh::ProductMesh mesh = sourceMesh(source.positions, source.colour);
  mesh.indices.assign(source.indices.begin(), source.indices.end());
  mesh.bounds = source.bounds;
  mesh::ProductMesh split = mesh::buildCreaseSplitMesh(std::move(mesh));

  PreparedMesh prepared;
  prepared.storeyKey = source.storeyKey;
  prepared.ifcType = source.ref.ifcType;
  prepared.expressId = source.expressId;
  prepared.ref = source.ref;
  prepared.indices = std::move(split.indices);
  transformMeshVertices(split.vertices, m, source.expressId, prepared.vertices);
  return prepared;
}

DrawGroupSet mergeIntoDrawGroups(std::vector<PreparedMesh> prepared) {
  DrawGroupSet out;
  if (prepared.empty()) return out;

  std::unordered_map<StringPair, std::vector<std::size_t>, StringPairHash> buckets;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    buckets[StringPair{prepared[i].storeyKey, prepared[i].ifcType}].push_back(i);
  }
  std::vector<const StringPair*> keys;
  keys.reserve(buckets.size());
  for (const auto& [key, members] : buckets) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const StringPair* a, const StringPair* b) { return *a < *b; });

  out.groups.reserve(keys.size());
  out.keys.reserve(keys.size());
  for (const StringPair* key : keys) {
    std::vector<std::size_t>& members = buckets[*key];
    std::stable_sort(members.begin(), members.end(), [&prepared](std::size_t a, std::size_t b) {
      return prepared[a].expressId < prepared[b].expressId;
    });
    mesh::DrawGroup group;
    group.storeyKey = key->first;
    group.ifcType = key->second;
    std::size_t vertexTotal = 0, indexTotal = 0;
    for (std::size_t i : members) {
      vertexTotal += prepared[i].vertices.size();
      indexTotal += prepared[i].indices.size();
    }
    group.vertices.reserve(vertexTotal);
    group.indices.reserve(indexTotal);
    std::uint32_t base = 0;
    for (std::size_t i : members) {
      PreparedMesh& mesh = prepared[i];
      group.vertices.insert(group.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
      for (std::uint32_t index : mesh.indices) group.indices.push_back(index + base);
      base += static_cast<std::uint32_t>(mesh.vertices.size());
      group.members[mesh.expressId] = mesh.ref;
      mesh::VertexBuffer().swap(mesh.vertices);
      mesh::IndexBuffer().swap(mesh.indices);
    }
    for (const mesh::MeshVertex& v : group.vertices) group.bounds.expand(v.position);
    out.keys.push_back(*key);
    out.groups.push_back(std::move(group));
  }
  return out;
}

namespace {

// One member's place in its group: where its vertices and indices go, and what it holds.
struct MemberSlot {
  std::size_t source = 0;       // position in the sources
  std::size_t group = 0;
  std::size_t vertexOffset = 0; // into the group's vertices
  std::size_t indexOffset = 0;  // into the group's indices
  std::size_t vertexCount = 0;  // after the split
  std::size_t indexCount = 0;
  std::size_t splitShards = 1;  // threads of its own crease split
  mesh::Aabb bounds;          // of the placed vertices, filled by the preparation
};

// A mesh is split on several threads when it alone is more than half a thread's share of the
// work, in shards of at most half a share and at least this many triangles: a few large members
// among many threads would otherwise leave the others idle at the end.
constexpr std::size_t kMinSplitShardTriangles = 8192;

// The whole triangles of `indices` whose three indices are below `vertexCount`.
std::size_t validTriangleCount(std::span<const std::uint32_t> indices, std::size_t vertexCount) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    count += static_cast<std::size_t>((indices[i] < vertexCount) & (indices[i + 1] < vertexCount) &
                                      (indices[i + 2] < vertexCount));
  }
  return count;
}

// validTriangleCount of every source, on up to `threads` threads (the caller one of them) taking
// runs of sources of about equal index counts: a triangle-heavy model's index lists are hundreds
// of megabytes, too long a read for one thread.
std::vector<std::size_t> validTriangleCounts(const std::vector<RenderMeshSource>& sources, int threads) {
  std::vector<std::size_t> counts(sources.size(), 0);
  std::size_t allIndices = 0;
  for (const RenderMeshSource& source : sources) allIndices += source.indices.size();
  constexpr std::size_t kMinRunIndices = std::size_t{1} << 17;
  const std::size_t runs =
      std::clamp<std::size_t>(allIndices / kMinRunIndices, 1, static_cast<std::size_t>(std::max(threads, 1)));
  // Run r starts at the first source whose indices begin at or past r / runs of them all.
  std::vector<std::size_t> starts(runs + 1, sources.size());
  starts[0] = 0;
  std::size_t before = 0, run = 1;
  for (std::size_t i = 0; i < sources.size() && run < runs; ++i) {
    while (run < runs && before >= allIndices / runs * run) starts[run++] = i;
    before += sources[i].indices.size();
  }
  base::parallelFor(runs, runs, [&](std::size_t r) {
    for (std::size_t i = starts[r]; i < starts[r + 1]; ++i)
      counts[i] = validTriangleCount(sources[i].indices, sources[i].positions.size());
  });
  return counts;
}

// Faults in the whole pages of the `bytes` at `data` for writing, where the system can.
void prefaultRange(const void* data, std::size_t bytes) {
  const platform::PageSpan span = platform::wholePagesIn(data, bytes);
  if (span.first < span.last) platform::prefaultPages(reinterpret_cast<void*>(span.first), span.last - span.first);
}

// Each group's buffers, sized by the caller while the splits already run; a member waits for its
// group before writing. A failed sizing marks every group ready and failed, so no member waits
// for ever.
class GroupBuffers {
public:
  explicit GroupBuffers(std::size_t groups) : ready_(std::make_unique<std::atomic<int>[]>(groups)), count_(groups) {}

  // The groups in `sequence`, which names each once.
  void size(std::vector<mesh::DrawGroup>& groups, const std::vector<std::pair<std::size_t, std::size_t>>& totals,
            const std::vector<std::size_t>& sequence) {
    try {
      for (std::size_t g : sequence) {
        groups[g].vertices.resize(totals[g].first);
        // The resize zeroes the indices: their pages are made resident in one call first.
        prefaultRange(groups[g].indices.data(), totals[g].second * sizeof(std::uint32_t));
        groups[g].indices.resize(totals[g].second);
        publish(g, kReady);
      }
    } catch (...) {
      for (std::size_t g = 0; g < count_; ++g) {
        if (ready_[g].load() == kWaiting) publish(g, kFailed);
      }
      throw;
    }
  }
  // False when the group's buffers could not be made.
  bool await(std::size_t g) const {
    for (int state = ready_[g].load(std::memory_order_acquire); state == kWaiting;
         state = ready_[g].load(std::memory_order_acquire)) {
      ready_[g].wait(kWaiting, std::memory_order_acquire);
    }
    return ready_[g].load(std::memory_order_acquire) == kReady;
  }

private:
  static constexpr int kWaiting = 0, kReady = 1, kFailed = 2;
  void publish(std::size_t g, int state) {
    ready_[g].store(state, std::memory_order_release);
    ready_[g].notify_all();
  }
  std::unique_ptr<std::atomic<int>[]> ready_;
  std::size_t count_;
};

// Faults in the pages of byte ranges ahead of their first writes, so that a fresh multi-megabyte
// buffer (a group's, filled by its value-initialising resize) neither takes a page fault per page
// nor takes them all on the one thread that fills it. Chunks go in ascending order, the order the
// fill writes them, so threads taking them just before the fill keep ahead of it. Only a hint:
// where the system cannot do it, nothing happens and the writes fault as usual.
class Prefaulter {
public:
  explicit Prefaulter(const std::vector<std::pair<const void*, std::size_t>>& ranges) {
    if (!platform::canPrefaultPages()) return;
    constexpr std::uintptr_t kChunk = std::uintptr_t{4} << 20;
    for (const auto& [data, bytes] : ranges) {
      const auto [first, last] = platform::wholePagesIn(data, bytes);
      for (std::uintptr_t c = first; c < last; c += kChunk) chunks_.emplace_back(c, std::min(last, c + kChunk));
    }
  }
  // Faults everything in on the calling thread.
  void run() {
    while (step()) {
    }
  }
  // Faults in the next chunk not yet taken, if any, and says whether there was one. Any thread.
  bool step() {
    const std::size_t c = next_.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks_.size()) return false;
    platform::prefaultPages(reinterpret_cast<void*>(chunks_[c].first), chunks_[c].second - chunks_[c].first);
    return true;
  }

private:
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> chunks_;
  std::atomic<std::size_t> next_{0};
};

// `box` united into `into` as growing `into` by every point `box` was grown by, in order, would.
void uniteInOrder(mesh::Aabb& into, const mesh::Aabb& box) {
  into.minX = std::min(into.minX, box.minX);
  into.minY = std::min(into.minY, box.minY);
  into.minZ = std::min(into.minZ, box.minZ);
  into.maxX = std::max(into.maxX, box.maxX);
  into.maxY = std::max(into.maxY, box.maxY);
  into.maxZ = std::max(into.maxZ, box.maxZ);
}

// Where the members of one group write: the storage its buffers were reserved with, taken before
// the preparation threads start, so that no thread reads the vectors while they are sized.
struct GroupStorage {
  mesh::MeshVertex* vertices = nullptr;
  std::uint32_t* indices = nullptr;
};

// Faults in each group's vertex storage from its front, a huge page at a time, just before the
// member that first writes into each part: the members of a group are taken in the order they lie
// in it, so the storage becomes resident no faster than it is written, and no faster than the
// sources it is made from are given back. Faulted ahead of the whole assembly, it would stand
// beside all the sources at once. Any thread.
class VertexFaulter {
public:
  VertexFaulter(const std::vector<GroupStorage>& storage, const std::vector<std::pair<std::size_t, std::size_t>>& totals)
      : fronts_(std::make_unique<Front[]>(storage.size())) {
    for (std::size_t g = 0; g < storage.size(); ++g) {
      const platform::PageSpan span =
          platform::wholePagesIn(storage[g].vertices, totals[g].first * sizeof(mesh::MeshVertex));
      fronts_[g].end = span.last;
      fronts_[g].faulted.store(span.first, std::memory_order_relaxed);
    }
  }
  // Before `slot` writes: its group's pages up to the end of its vertices, rounded up to a huge page.
  void ahead(const GroupStorage& storage, const MemberSlot& slot) {
    Front& front = fronts_[slot.group];
    constexpr std::uintptr_t kStep = platform::kHugePageBytes;
    const auto end = reinterpret_cast<std::uintptr_t>(storage.vertices + slot.vertexOffset + slot.vertexCount);
    const std::uintptr_t wanted = std::min(front.end, (end + kStep - 1) / kStep * kStep);
    std::uintptr_t faulted = front.faulted.load(std::memory_order_relaxed);
    while (faulted < wanted) {
      if (front.faulted.compare_exchange_weak(faulted, wanted, std::memory_order_relaxed)) {
        platform::prefaultPages(reinterpret_cast<void*>(faulted), wanted - faulted);
        return;
      }
    }
  }

private:
  struct Front {
    std::uintptr_t end = 0;                // of the group's last whole page
    std::atomic<std::uintptr_t> faulted{0}; // up to here
  };
  std::unique_ptr<Front[]> fronts_;
};

// Crease-splits, places and stamps one source straight into its group's buffers. Writes exactly
// what prepareProductMesh and mergeIntoDrawGroups would. The split itself needs no buffer: only
// the writing waits for the group's to be sized. The source is left for the caller to release.
void prepareIntoGroup(RenderMeshSource& source, const mesh::Mat4d& recentre, MemberSlot& slot,
                      const GroupBuffers& buffers, const GroupStorage& storage) {
  const mesh::Mat4d m = mesh::multiplyMat4(recentre, source.transform);
  const std::int32_t productId = source.expressId;
  const PositionList& positions = source.positions;
  IndexList& indices = source.indices;
  // The plan counted the valid triangles: a list that is all of them needs no cleaning pass.
  if (slot.indexCount != indices.size()) mesh::dropInvalidTriangles(indices, positions.size());
  mesh::MeshVertex* out = storage.vertices + slot.vertexOffset;
  if (indices.empty()) {
    // No triangle left: the split keeps the vertices, with recomputed normals, and no index.
    const mesh::ProductMesh kept = mesh::buildCreaseSplitMesh(sourceMesh(positions, source.colour));
    if (!buffers.await(slot.group)) return;
    for (std::size_t k = 0; k < slot.vertexCount; ++k) {
      out[k] = placedVertex(kept.vertices[k], m, productId);
      slot.bounds.expand(out[k].position);
    }
    return;
  }
  // Three vertices per triangle, indexed in order, each written once, placed.
  mesh::CreaseSplitter splitter(positions, source.colour, indices, out, slot.splitShards);
  if (slot.splitShards > 1) {
    base::parallelFor(slot.splitShards, slot.splitShards, [&](std::size_t shard) { splitter.faceNormals(shard); });
    base::parallelFor(slot.splitShards, slot.splitShards, [&](std::size_t shard) { splitter.splitVertices(shard); });
    splitter.finish();
    if (!buffers.await(slot.group)) return;
    std::vector<mesh::Aabb> boxes(slot.splitShards);
    base::parallelFor(slot.splitShards, slot.splitShards,
                       [&](std::size_t shard) { boxes[shard] = splitter.place(shard, m, productId); });
    for (const mesh::Aabb& box : boxes) uniteInOrder(slot.bounds, box);
  } else {
    splitter.faceNormals(0);
    splitter.splitVertices(0);
    splitter.finish();
    if (!buffers.await(slot.group)) return;
    slot.bounds = splitter.place(0, m, productId);
  }
  const auto base = static_cast<std::uint32_t>(slot.vertexOffset);
  std::uint32_t* groupIndices = storage.indices + slot.indexOffset;
  for (std::size_t k = 0; k < slot.indexCount; ++k) groupIndices[k] = base + static_cast<std::uint32_t>(k);
}

// A source's lists given back as soon as its member is written when they lie in blocks, whose
// last list hands its block back to the system; lists in the heap stay for the caller, since a
// thread freeing what another allocated queues for the other's heap.
void releaseBlockLists(RenderMeshSource& source) {
  if (source.positions.get_allocator().pool()) PositionList().swap(source.positions);
  if (source.indices.get_allocator().pool()) IndexList().swap(source.indices);
}

// base, base + 1, ...: inserted as a range, a member's indices are written into the group's
// reserved storage once, without the zeroing a resize does first.
class CountingIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::uint32_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::uint32_t*;
  using reference = std::uint32_t;

  explicit CountingIterator(std::uint32_t value) : value_(value) {}
  std::uint32_t operator*() const { return value_; }
  CountingIterator& operator++() {
    ++value_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++value_;
    return before;
  }
  friend difference_type operator-(CountingIterator a, CountingIterator b) {
    return static_cast<difference_type>(a.value_) - static_cast<difference_type>(b.value_);
  }
  friend bool operator==(CountingIterator a, CountingIterator b) { return a.value_ == b.value_; }

private:
  std::uint32_t value_;
};

// prepareIntoGroup for one thread working through the groups in order, each member appended to
// its group's reserved storage. Sizing a vertex buffer writes nothing (its vertices are written
// once, by their member); the indices are written as they are appended.
void appendToGroup(RenderMeshSource& source, const mesh::Mat4d& recentre, MemberSlot& slot, mesh::DrawGroup& group,
                   mesh::CreaseSplitMemory& memory) {
  const mesh::Mat4d m = mesh::multiplyMat4(recentre, source.transform);
  const std::int32_t productId = source.expressId;
  const PositionList& positions = source.positions;
  IndexList& indices = source.indices;
  if (slot.indexCount != indices.size()) mesh::dropInvalidTriangles(indices, positions.size());
  if (indices.empty()) {
    const mesh::ProductMesh kept = mesh::buildCreaseSplitMesh(sourceMesh(positions, source.colour));
    for (const mesh::MeshVertex& vertex : kept.vertices) {
      group.vertices.push_back(placedVertex(vertex, m, productId));
      slot.bounds.expand(group.vertices.back().position);
    }
    return;
  }
  group.vertices.resize(slot.vertexOffset + slot.vertexCount);
  mesh::CreaseSplitter splitter(positions, source.colour, indices, group.vertices.data() + slot.vertexOffset, 1,
                                  &memory);
  splitter.faceNormals(0);
  splitter.splitVertices(0);
  splitter.finish();
  slot.bounds = splitter.place(0, m, productId);
  const auto base = static_cast<std::uint32_t>(slot.vertexOffset);
  group.indices.insert(group.indices.end(), CountingIterator(base),
                       CountingIterator(base + static_cast<std::uint32_t>(slot.indexCount)));
}

// The assembly's plan: each member's slot, the groups' members in express-id order and sizes.
struct AssemblyPlan {
  std::vector<MemberSlot> slots;                           // the sources with geometry, in order
  std::vector<std::vector<std::size_t>> groupMembers;      // per group, into slots
  std::vector<std::pair<std::size_t, std::size_t>> totals; // vertices and indices per group
};

// The union of the placed source boxes, in double, and its centre.
void placeModelBox(const std::vector<RenderMeshSource>& sources, RenderMeshAssembly& result) {
  BoxD world;
  for (const RenderMeshSource& source : sources) expandByPlacedBox(world, source.bounds, source.transform);
  if (!world.valid) return;
  result.bounds.minX = static_cast<float>(world.min[0]);
  result.bounds.minY = static_cast<float>(world.min[1]);
  result.bounds.minZ = static_cast<float>(world.min[2]);
  result.bounds.maxX = static_cast<float>(world.max[0]);
  result.bounds.maxY = static_cast<float>(world.max[1]);
  result.bounds.maxZ = static_cast<float>(world.max[2]);
  for (int k = 0; k < 3; ++k) result.centre[k] = (world.min[k] + world.max[k]) * 0.5;
}

// A slot per source with geometry, sized beforehand: the split keeps three vertices and three
// indices per valid triangle, and a source without one keeps its vertices and no indices. On
// several threads, a large member is given threads of its own.
std::vector<MemberSlot> planMembers(const std::vector<RenderMeshSource>& sources, int threads) {
  const std::vector<std::size_t> validTriangles = validTriangleCounts(sources, threads);
  std::vector<MemberSlot> slots;
  slots.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const RenderMeshSource& source = sources[i];
    if (source.positions.empty() || source.indices.empty()) continue;
    MemberSlot& slot = slots.emplace_back();
    slot.source = i;
    const std::size_t triangles = validTriangles[i];
    slot.vertexCount = triangles > 0 ? triangles * 3 : source.positions.size();
    slot.indexCount = triangles * 3;
  }
  if (threads <= 1 || slots.empty()) return slots;
  std::size_t allTriangles = 0;
  for (const MemberSlot& slot : slots) allTriangles += slot.indexCount / 3;
  const auto threadCount = static_cast<std::size_t>(threads);
  const std::size_t shardTriangles = std::max(kMinSplitShardTriangles, allTriangles / (2 * threadCount));
  for (MemberSlot& slot : slots) {
    const std::size_t triangles = slot.indexCount / 3;
    if (triangles > shardTriangles && triangles >= 2 * kMinSplitShardTriangles) {
      slot.splitShards = std::min(threadCount, (triangles + shardTriangles - 1) / shardTriangles);
    }
  }
  return slots;
}

// The bytes of the groups' storage: every member's vertices and indices.
std::uint64_t storageBytes(const std::vector<MemberSlot>& slots) {
  std::uint64_t bytes = 0;
  for (const MemberSlot& slot : slots)
    bytes += slot.vertexCount * sizeof(mesh::MeshVertex) + slot.indexCount * sizeof(std::uint32_t);
  return bytes;
}

// What the assembly is about to take: the groups' storage, and the working memory of the crease
// splits of the largest members, as many at once as there are threads to prepare them (per
// triangle its face and corner records, per position its place in the fan lists and placed).
std::uint64_t freshBytes(const std::vector<RenderMeshSource>& sources, const std::vector<MemberSlot>& slots,
                         int threads) {
  std::uint64_t storage = storageBytes(slots);
  std::vector<std::uint64_t> working;
  working.reserve(slots.size());
  for (const MemberSlot& slot : slots) {
    const std::uint64_t positions = sources[slot.source].positions.size();
    working.push_back(std::uint64_t{68} * (slot.indexCount / 3) + std::uint64_t{20} * positions);
  }
  const std::size_t together = std::min(working.size(), static_cast<std::size_t>(std::max(threads, 1)));
  std::partial_sort(working.begin(), working.begin() + static_cast<std::ptrdiff_t>(together), working.end(),
                    std::greater<>());
  for (std::size_t k = 0; k < together; ++k) storage += working[k];
  return storage;
}

// The caller's hook with what the assembly will take. On one thread it is called once the groups'
// storage is reserved and before its pages are touched: the storage has then taken whatever free
// blocks of the heap it fits in, and a release hands back only what is still free, without
// breaking up the pages the storage now holds only to fault them in again.
struct MemoryHook {
  void (*makeRoomFor)(std::uint64_t bytes) = nullptr;
  std::uint64_t bytes = 0;
  void makeRoom() const {
    if (makeRoomFor) makeRoomFor(bytes);
  }
};

// The groups in key order, each with its members by express id and their ranges in its buffers;
// the members' references move into their groups.
void planGroups(std::vector<RenderMeshSource>& sources, AssemblyPlan& plan, RenderMeshAssembly& result) {
  std::vector<MemberSlot>& slots = plan.slots;
  // Neighbouring sources mostly share their key: it is looked up (and copied) once for a run.
  std::unordered_map<StringPair, std::vector<std::size_t>, StringPairHash> buckets;
  std::vector<std::size_t>* bucket = nullptr;
  const RenderMeshSource* bucketSource = nullptr;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const RenderMeshSource& source = sources[slots[s].source];
    if (!bucket || source.storeyKey != bucketSource->storeyKey || source.ref.ifcType != bucketSource->ref.ifcType) {
      bucket = &buckets[StringPair{source.storeyKey, source.ref.ifcType}];
      bucketSource = &source;
    }
    bucket->push_back(s);
  }
  std::vector<const StringPair*> keys;
  keys.reserve(buckets.size());
  for (const auto& [key, members] : buckets) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const StringPair* a, const StringPair* b) { return *a < *b; });

  plan.groupMembers.reserve(keys.size());
  plan.totals.reserve(keys.size());
  result.drawGroups.reserve(keys.size());
  result.drawGroupKeys.reserve(keys.size());
  for (const StringPair* key : keys) {
    std::vector<std::size_t>& members = buckets[*key];
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return sources[slots[a].source].expressId < sources[slots[b].source].expressId;
    });
    mesh::DrawGroup& group = result.drawGroups.emplace_back();
    group.storeyKey = key->first;
    group.ifcType = key->second;
    std::size_t vertexTotal = 0, indexTotal = 0;
    for (std::size_t s : members) {
      MemberSlot& slot = slots[s];
      slot.group = result.drawGroups.size() - 1;
      slot.vertexOffset = vertexTotal;
      slot.indexOffset = indexTotal;
      vertexTotal += slot.vertexCount;
      indexTotal += slot.indexCount;
      // The reference is read no more: the preparation needs only the geometry.
      RenderMeshSource& source = sources[slot.source];
      group.members.insert_or_assign(source.expressId, std::move(source.ref));
    }
    plan.totals.emplace_back(vertexTotal, indexTotal);
    result.drawGroupKeys.push_back(*key);
    plan.groupMembers.push_back(std::move(members));
  }
}

// A group whose vertices take at least this much has its storage in the assembly's buffer block:
// a whole huge page or more, which the heap would most often have to grow for anyway.
constexpr std::size_t kBlockGroupVertexBytes = std::size_t{2} << 20;

// The groups' storage reserved in the order of `sizing`, with its ranges to fault in ahead of
// their writes: all of them, the small ones too, since once the free heap has been handed back
// a small block is mostly pages the system must hand out again, one fault each, and on some
// virtual machines a fault costs far more than the same pages made resident by one call. The
// large groups' storage is one buffer block, the small ones' the heap's, whose free blocks they
// mostly fit in.
std::vector<GroupStorage> reserveGroupStorage(std::vector<mesh::DrawGroup>& groups, const AssemblyPlan& plan,
                                              const std::vector<std::size_t>& sizing,
                                              std::vector<std::pair<const void*, std::size_t>>& ranges) {
  const auto inBlock = [&plan](std::size_t g) {
    return plan.totals[g].first * sizeof(mesh::MeshVertex) >= kBlockGroupVertexBytes;
  };
  std::size_t blockBytes = 0;
  for (std::size_t g : sizing) {
    if (!inBlock(g)) continue;
    blockBytes += mesh::BufferBlock::rounded(plan.totals[g].first * sizeof(mesh::MeshVertex)) +
                  mesh::BufferBlock::rounded(plan.totals[g].second * sizeof(std::uint32_t));
  }
  const std::shared_ptr<mesh::BufferBlock> block = blockBytes > 0 ? mesh::BufferBlock::make(blockBytes) : nullptr;
  std::vector<GroupStorage> storage(groups.size());
  for (std::size_t g : sizing) {
    mesh::DrawGroup& group = groups[g];
    if (block && inBlock(g)) {
      group.vertices = mesh::VertexBuffer(mesh::UnzeroedAllocator<mesh::MeshVertex>(block));
      group.indices = mesh::IndexBuffer(mesh::BufferAllocator<std::uint32_t>(block));
    }
    group.vertices.reserve(plan.totals[g].first);
    group.indices.reserve(plan.totals[g].second);
    storage[g] = {group.vertices.data(), group.indices.data()};
    ranges.emplace_back(group.vertices.data(), plan.totals[g].first * sizeof(mesh::MeshVertex));
    ranges.emplace_back(group.indices.data(), plan.totals[g].second * sizeof(std::uint32_t));
  }
  return storage;
}

// The members prepared on `threads` threads, the largest first, into buffers sized by the caller
// alongside. times[0] and times[2] as assembleRenderMeshes gives them.
void prepareInParallel(std::vector<RenderMeshSource>& sources, AssemblyPlan& plan, const mesh::Mat4d& recentre,
                       int threads, AssemblyProgressFn progress, void* user, RenderMeshAssembly& result,
                       double* times) {
  std::vector<MemberSlot>& slots = plan.slots;
  const std::size_t total = slots.size();
  // The members in the order of the sources, which is the order their lists were written into
  // their blocks and the order each group holds them: a block goes back as its last list is
  // written, and each group's storage is written from its front. A large member at the end is
  // split on threads of its own. The order of the work never shows in the result, every member
  // writing only its own ranges.
  std::vector<std::size_t> order(total);
  for (std::size_t s = 0; s < total; ++s) order[s] = s;

  const bool parallel = threads > 1 && total > 1;
  std::atomic<std::size_t> completed{0};
  GroupBuffers buffers(result.drawGroups.size());
  const Clock::time_point prepStart = Clock::now();
  // The buffers' storage first, then, alongside the preparation, their pages faulted in: the
  // vertices' by each member before it writes them, the indices' by the caller as it sizes them.
  // Threads of their own for it would each take a heap of their own as well, and with it pages
  // that nothing else uses. The groups are sized in the order the work first needs them.
  std::vector<std::size_t> sizing;
  sizing.reserve(result.drawGroups.size());
  {
    std::vector<char> seen(result.drawGroups.size(), 0);
    for (std::size_t s : order) {
      const std::size_t g = slots[s].group;
      if (seen[g] == 0) sizing.push_back(g);
      seen[g] = 1;
    }
  }
  std::vector<std::pair<const void*, std::size_t>> ranges;
  const std::vector<GroupStorage> storage = reserveGroupStorage(result.drawGroups, plan, sizing, ranges);
  VertexFaulter faulter(storage, plan.totals);
  if (times) times[2] = msBetween(prepStart, Clock::now());
  // The caller sizes the buffers while the preparation threads start on the members.
  const base::ParallelRun run = base::parallelForAlongside(
      total, parallel ? static_cast<std::size_t>(threads) : 1,
      [&](std::size_t position) {
        MemberSlot& slot = slots[order[position]];
        faulter.ahead(storage[slot.group], slot);
        RenderMeshSource& source = sources[slot.source];
        prepareIntoGroup(source, recentre, slot, buffers, storage[slot.group]);
        releaseBlockLists(source);
        const std::size_t count = completed.fetch_add(1) + 1;
        if (progress && (!parallel || count % 32 == 0 || count == total)) progress(count, total, user);
      },
      [&] { buffers.size(result.drawGroups, plan.totals, sizing); });
  if (!run.allStarted()) throw std::runtime_error(run.refusal);
  if (times) times[0] = msBetween(prepStart, Clock::now()) - times[2];
}

// The members prepared on the calling thread, group by group in member order, each appended to
// its group. times[0] and times[2] as assembleRenderMeshes gives them.
void prepareInOrder(std::vector<RenderMeshSource>& sources, AssemblyPlan& plan, const mesh::Mat4d& recentre,
                    const MemoryHook& hook, AssemblyProgressFn progress, void* user, RenderMeshAssembly& result,
                    double* times) {
  const Clock::time_point prepStart = Clock::now();
  std::vector<std::size_t> sizing(result.drawGroups.size());
  for (std::size_t g = 0; g < sizing.size(); ++g) sizing[g] = g;
  std::vector<std::pair<const void*, std::size_t>> ranges;
  (void)reserveGroupStorage(result.drawGroups, plan, sizing, ranges);
  hook.makeRoom();
  Prefaulter(ranges).run();
  const Clock::time_point splitStart = Clock::now();
  if (times) times[2] = msBetween(prepStart, splitStart);
  // The split's working memory sized once, for the largest member.
  mesh::CreaseSplitMemory memory;
  std::size_t mostVertices = 0, mostCorners = 0;
  for (const MemberSlot& slot : plan.slots) {
    mostVertices = std::max(mostVertices, sources[slot.source].positions.size());
    mostCorners = std::max(mostCorners, slot.indexCount);
  }
  memory.reserve(mostVertices, mostCorners);
  const std::size_t total = plan.slots.size();
  std::size_t count = 0;
  for (std::size_t g = 0; g < result.drawGroups.size(); ++g) {
    for (std::size_t s : plan.groupMembers[g]) {
      MemberSlot& slot = plan.slots[s];
      appendToGroup(sources[slot.source], recentre, slot, result.drawGroups[g], memory);
      if (progress) progress(++count, total, user);
    }
  }
  if (times) times[0] = msBetween(splitStart, Clock::now());
}

} // namespace

RenderMeshAssembly assembleRenderMeshes(std::vector<RenderMeshSource> sources, int threads,
                                        AssemblyProgressFn progress, void* user, double* times,
                                        void (*makeRoomFor)(std::uint64_t bytes)) {
  if (times) times[0] = times[1] = times[2] = 0.0;
  RenderMeshAssembly result;
  placeModelBox(sources, result);

  const Clock::time_point mergeStart = Clock::now();
  AssemblyPlan plan;
  plan.slots = planMembers(sources, threads);
  const MemoryHook hook{makeRoomFor, makeRoomFor ? freshBytes(sources, plan.slots, threads) : 0};
  double mergeMs = msBetween(mergeStart, Clock::now());
  // With several threads the release comes before the groups are planned: there a release after
  // the storage is reserved left the peak higher.
  const bool parallel = threads > 1;
  if (plan.slots.empty() || parallel) hook.makeRoom();
  if (plan.slots.empty()) return result;
  const Clock::time_point groupsStart = Clock::now();
  planGroups(sources, plan, result);
  mergeMs += msBetween(groupsStart, Clock::now());

  const mesh::Mat4d recentre = mesh::translationMat4d(-result.centre[0], -result.centre[1], -result.centre[2]);
  if (parallel) {
    prepareInParallel(sources, plan, recentre, threads, progress, user, result, times);
  } else {
    prepareInOrder(sources, plan, recentre, hook, progress, user, result, times);
  }
  // The lists in the heap are released here, on one thread, rather than by each preparation as it
  // ends: a thread freeing what another allocated takes that thread's heap lock, and on many
  // threads they queue for it (a quarter of the preparation on a model of many small products).
  // On several threads the lists in blocks went as their members were written.
  sources.clear();

  // The group boxes from the member boxes in member order: the same minima and maxima, taken in
  // the same order, as growing the box vertex by vertex.
  const Clock::time_point boundsStart = Clock::now();
  for (std::size_t g = 0; g < result.drawGroups.size(); ++g) {
    mesh::Aabb& box = result.drawGroups[g].bounds;
    for (std::size_t s : plan.groupMembers[g]) uniteInOrder(box, plan.slots[s].bounds);
  }
  mergeMs += msBetween(boundsStart, Clock::now());
  if (times) times[1] = mergeMs;
  return result;
}

std::uint64_t drawGroupBytes(const std::vector<RenderMeshSource>& sources, int threads) {
  return storageBytes(planMembers(sources, threads));
}

} // namespace ifc
