#include "ifc/pipeline/draw_groups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/joining_threads.h"
#include "render/crease_split.h"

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
void expandByPlacedBox(BoxD& into, const render::Aabb& box, const render::Mat4d& m) {
  if (!box.isValid()) return;
  for (int corner = 0; corner < 8; ++corner) {
    const double x = (corner & 1) ? box.maxX : box.minX;
    const double y = (corner & 2) ? box.maxY : box.minY;
    const double z = (corner & 4) ? box.maxZ : box.minZ;
    into.expand(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14]);
  }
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

void transformMeshVertices(const std::vector<render::MeshVertex>& vertices, const render::Mat4d& m,
                           std::int32_t productId, std::vector<render::MeshVertex>& out) {
  out.reserve(out.size() + vertices.size());
  for (const render::MeshVertex& v : vertices) {
    render::MeshVertex placed = v;
    const double x = v.position.x, y = v.position.y, z = v.position.z;
    placed.position = {static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
                       static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
                       static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
    const double nx = v.normal.x, ny = v.normal.y, nz = v.normal.z;
    placed.normal = {static_cast<float>(m[0] * nx + m[4] * ny + m[8] * nz),
                     static_cast<float>(m[1] * nx + m[5] * ny + m[9] * nz),
                     static_cast<float>(m[2] * nx + m[6] * ny + m[10] * nz)};
    placed.productId = productId;
    out.push_back(placed);
  }
}

std::optional<PreparedMesh> prepareProductMesh(const RenderMeshSource& source, const WorldPoint& centre) {
  if (source.vertices.empty() || source.indices.empty()) return std::nullopt;
  render::Mat4d recentre = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  recentre[12] = -centre[0];
  recentre[13] = -centre[1];
  recentre[14] = -centre[2];
  const render::Mat4d m = render::multiplyMat4(recentre, source.transform);

  render::ProductMesh mesh;
  mesh.vertices = source.vertices;
  mesh.indices = source.indices;
  mesh.bounds = source.bounds;
  render::ProductMesh split = render::buildCreaseSplitMesh(mesh);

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
    DrawGroup group;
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
      std::vector<render::MeshVertex>().swap(mesh.vertices);
      std::vector<std::uint32_t>().swap(mesh.indices);
    }
    for (const render::MeshVertex& v : group.vertices) group.bounds.expand(v.position);
    out.keys.push_back(*key);
    out.groups.push_back(std::move(group));
  }
  return out;
}

RenderMeshAssembly assembleRenderMeshes(const std::vector<RenderMeshSource>& sources, int threads,
                                        AssemblyProgressFn progress, void* user, double* times) {
  if (times) times[0] = times[1] = 0.0;
  RenderMeshAssembly result;
  if (sources.empty()) return result;

  BoxD world;
  for (const RenderMeshSource& source : sources) expandByPlacedBox(world, source.bounds, source.transform);
  if (world.valid) {
    result.bounds.minX = static_cast<float>(world.min[0]);
    result.bounds.minY = static_cast<float>(world.min[1]);
    result.bounds.minZ = static_cast<float>(world.min[2]);
    result.bounds.maxX = static_cast<float>(world.max[0]);
    result.bounds.maxY = static_cast<float>(world.max[1]);
    result.bounds.maxZ = static_cast<float>(world.max[2]);
    for (int k = 0; k < 3; ++k) result.centre[k] = (world.min[k] + world.max[k]) * 0.5;
  }

  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].vertices.empty() && !sources[i].indices.empty()) work.push_back(i);
  }
  const std::size_t total = work.size();
  if (total == 0) return result;

  std::vector<std::optional<PreparedMesh>> slots(sources.size());
  const Clock::time_point prepStart = Clock::now();
  const int shardCount = std::max(1, threads);
  if (shardCount == 1 || total == 1) {
    for (std::size_t done = 0; done < total; ++done) {
      const std::size_t at = work[done];
      slots[at] = prepareProductMesh(sources[at], result.centre);
      if (progress) progress(done + 1, total, user);
    }
  } else {
    const std::vector<std::vector<std::size_t>> shards = planBalancedShards(total, shardCount);
    std::atomic<std::size_t> completed{0};
    base::JoiningThreads workers;
    std::string startError;
    bool allStarted = true;
    for (const std::vector<std::size_t>& shard : shards) {
      const bool started = workers.start(
          [&, shard] {
            for (std::size_t position : shard) {
              const std::size_t at = work[position];
              slots[at] = prepareProductMesh(sources[at], result.centre);
              const std::size_t count = completed.fetch_add(1) + 1;
              if (progress && (count % 32 == 0 || count == total)) progress(count, total, user);
            }
          },
          &startError);
      if (!started) {
        allStarted = false;
        break;
      }
    }
    workers.joinAll();
    if (!allStarted) throw std::runtime_error(startError);
  }
  const Clock::time_point prepEnd = Clock::now();
  if (times) times[0] = msBetween(prepStart, prepEnd);

  std::vector<PreparedMesh> prepared;
  prepared.reserve(total);
  for (std::size_t at : work) {
    if (slots[at]) prepared.push_back(std::move(*slots[at]));
  }
  slots.clear();
  const Clock::time_point mergeStart = Clock::now();
  DrawGroupSet merged = mergeIntoDrawGroups(std::move(prepared));
  if (times) times[1] = msBetween(mergeStart, Clock::now());
  result.drawGroups = std::move(merged.groups);
  result.drawGroupKeys = std::move(merged.keys);
  return result;
}

} // namespace ifc
