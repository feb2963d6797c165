/*
 * Checks how product meshes are gathered into draw groups: sharding the work, recentring on the
 * model, preparing and merging meshes, reporting progress and giving source memory back. Small
 * builders make triangle and strip sources, which go through assembleRenderMeshes with different
 * thread counts. The result must not depend on that count, so groups are compared byte for byte
 * with a one-thread run or with a merge made step by step. Progress callbacks and the memory hook
 * write to logs that the tests read afterwards, so those logs must outlive the call.
 */
#include "ifc/pipeline/draw_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ifc::RenderMeshSource;

// A flat triangle source with `id`, on `storey`, of `type`, placed by a translation.
RenderMeshSource triangleSource(std::int32_t id, const std::string& storey, const std::string& type, double tx = 0,
                                double ty = 0, double tz = 0) {
  // Bounds are taken from the unplaced corners. The placement sits apart in the column-major
  // transform, whose elements 12 to 14 are the translation.
  RenderMeshSource s;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const auto& p : s.positions) s.bounds.expand(p);
  s.indices = {0, 1, 2};
  s.transform[12] = tx, s.transform[13] = ty, s.transform[14] = tz;
  s.storeyKey = storey;
  s.expressId = id;
  s.ref = records::ProductRef{id, "guid" + std::to_string(id), type};
  return s;
}

TEST(PlanBalancedShards, SplitsContiguouslyWithSizesWithinOne) {
  struct Case {
    std::size_t count;
    int shards;
    std::vector<std::size_t> sizes;
  };
  // The remainder goes to the first shards: 10 over 4 is 2 with 2 left, hence 3, 3, 2, 2. Empty
  // shards are not made, so 3 items over 8 give three shards and 0 items give none. A shard count
  // of 0 acts as one.
  const Case cases[] = {{10, 4, {3, 3, 2, 2}}, {0, 4, {}}, {3, 8, {1, 1, 1}}, {5, 0, {5}}, {7, 1, {7}}, {100, 4, {25, 25, 25, 25}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto shards = ifc::planBalancedShards(c.count, c.shards);
    std::vector<std::size_t> sizes;
    // Runs on across shard borders, so a gap, an overlap or a swapped position fails at once. Its
    // final value must equal the item count.
    std::size_t next = 0;
    for (const auto& shard : shards) {
      sizes.push_back(shard.size());
      for (std::size_t position : shard) EXPECT_EQ(position, next++);
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(next, c.count);
  }
}

// The mutex lets several worker threads append reports at the same time.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> reports;
};

// Must have the plain callback signature, so the log arrives through user, which has to point to a
// live ProgressLog.
void record(std::size_t done, std::size_t total, void* user) {
  auto* log = static_cast<ProgressLog*>(user);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->reports.emplace_back(done, total);
}

TEST(AssembleRenderMeshes, OneSourceRunsSequentiallyWithOneReport) {
  ProgressLog log;
  // The timings start at -1, so a slot that the assembly leaves unwritten fails the checks for 0
  // or more.
  double times[3] = {-1, -1, -1};
  const auto result = ifc::assembleRenderMeshes({triangleSource(1, "A", "IfcWall")}, 8, record, &log, times);
  EXPECT_EQ(log.reports, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
  EXPECT_EQ(result.drawGroups.size(), 1u);
  EXPECT_GE(times[0], 0.0);
  EXPECT_GE(times[1], 0.0);
  EXPECT_GE(times[2], 0.0);
}

// What the memory hook saw: how often it ran, how many progress reports came before it, and the
// bytes it was asked to make room for.
ProgressLog* gHookLog = nullptr;
int gHookCalls = 0;
std::size_t gReportsAtHook = 0;
std::uint64_t gHookBytes = 0;
// The hook receives a byte count but no user pointer, so it reaches the log through gHookLog. That
// must be set before the assembly starts.
void countHookCall(std::uint64_t bytes) {
  ++gHookCalls;
  gReportsAtHook = gHookLog->reports.size();
  gHookBytes = bytes;
}

// The hook is asked for at least the groups' own storage, so that it can tell whether that storage
// would raise the peak.
TEST(AssembleRenderMeshes, MemoryHookRunsOnceBeforeTheFirstReportForEverySourceSet) {
  // A source with corners but no indices: it reaches the assembly, yet gives no group and needs no
  // storage.
  RenderMeshSource noTriangles = triangleSource(2, "A", "IfcWall");
  noTriangles.indices.clear();
  struct Case {
    const char* name;
    std::vector<RenderMeshSource> sources;
    int threads;
  };
  const Case cases[] = {
      {"no sources", {}, 1},
      {"nothing to draw", {noTriangles}, 1},
      {"one thread", {triangleSource(1, "A", "IfcWall"), triangleSource(3, "B", "IfcSlab")}, 1},
      {"four threads", {triangleSource(1, "A", "IfcWall"), triangleSource(3, "B", "IfcSlab")}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressLog log;
    gHookLog = &log;
    gHookCalls = 0;
    // Starts at a count that no correct run gives, so a hook that didn't run can't pass for one
    // that ran before the first report.
    gReportsAtHook = 99;
    const ifc::RenderMeshAssembly result =
        ifc::assembleRenderMeshes(c.sources, c.threads, record, &log, nullptr, countHookCall);
    EXPECT_EQ(gHookCalls, 1);
    EXPECT_EQ(gReportsAtHook, 0u);
    // Adds up what the finished groups hold. Two groups of one triangle each have 6 vertices and 6
    // indices, so the hook must have been told at least 6 * sizeof(mesh::MeshVertex) + 24 bytes.
    std::uint64_t storage = 0;
    for (const mesh::DrawGroup& group : result.drawGroups) {
      storage += group.vertices.size() * sizeof(mesh::MeshVertex) + group.indices.size() * sizeof(std::uint32_t);
    }
    EXPECT_GE(gHookBytes, storage);
    // Zero bytes must be announced exactly when nothing is stored; the first two cases take that
    // path, and the hook still runs for them.
    EXPECT_EQ(gHookBytes == 0, storage == 0);
  }
}

TEST(AssembleRenderMeshes, ParallelPreparationReportsEvery32ndAndTheLast) {
  std::vector<RenderMeshSource> sources;
  // Ids fall from 1000 to 901 as the sources go on, so the ascending order checked at the end
  // can't come from keeping the input order.
  for (int i = 0; i < 100; ++i) sources.push_back(triangleSource(1000 - i, "S", "IfcSlab", i, 0, 0));
  ProgressLog log;
  const auto parallel = ifc::assembleRenderMeshes(sources, 4, record, &log, nullptr);
  std::vector<std::size_t> counts;
  for (const auto& r : log.reports) {
    counts.push_back(r.first);
    EXPECT_EQ(r.second, 100u);
  }
  // Reports from several threads may be logged out of order, so the counts are sorted first. For
  // 100 sources they fall at 32, 64 and 96, with a last one at 100, which isn't a multiple of 32.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::size_t>{32, 64, 96, 100}));

  // The same sources on one thread give the same groups, byte for byte.
  const auto sequential = ifc::assembleRenderMeshes(sources, 1, nullptr, nullptr, nullptr);
  ASSERT_EQ(parallel.drawGroups.size(), 1u);
  ASSERT_EQ(sequential.drawGroups.size(), 1u);
  const mesh::DrawGroup& a = parallel.drawGroups[0];
  const mesh::DrawGroup& b = sequential.drawGroups[0];
  EXPECT_EQ(a.indices, b.indices);
  // The sizes must agree before memcmp, which reads that many bytes from both buffers.
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but would
  // fail here.
  EXPECT_EQ(0, std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(mesh::MeshVertex)));
  // Members in ascending express id: the first vertices belong to the smallest id.
  EXPECT_EQ(a.vertices.front().productId, 901);
  EXPECT_EQ(a.vertices.back().productId, 1000);
}

TEST(AssembleRenderMeshes, GroupsByStoreyThenTypeAndOrdersMembersById) {
  // Input order is wrong on purpose for both keys: storey B comes before A, wall before beam, and
  // id 30 before id 10. The groups must come out sorted by storey, then by type.
  std::vector<RenderMeshSource> sources = {triangleSource(30, "B", "IfcWall"), triangleSource(10, "B", "IfcWall"),
                                           triangleSource(20, "A", "IfcWall"), triangleSource(40, "A", "IfcBeam")};
  const auto result = ifc::assembleRenderMeshes(sources, 2, nullptr, nullptr, nullptr);
  ASSERT_EQ(result.drawGroups.size(), 3u);
  EXPECT_EQ(result.drawGroupKeys,
            (std::vector<ifc::StringPair>{{"A", "IfcBeam"}, {"A", "IfcWall"}, {"B", "IfcWall"}}));
  // Position 2 is ("B", "IfcWall"), the last key in sorted order, with members 10 and 30.
  const mesh::DrawGroup& b = result.drawGroups[2];
  EXPECT_EQ(b.storeyKey, "B");
  EXPECT_EQ(b.members.size(), 2u);
  EXPECT_EQ(b.members.at(10).globalId, "guid10");
  // The crease split gives three vertices per triangle; member 10 comes first, member 30's
  // indices start at its vertex count.
  ASSERT_EQ(b.vertices.size(), 6u);
  EXPECT_EQ(b.vertices[0].productId, 10);
  EXPECT_EQ(b.vertices[3].productId, 30);
  // Member 30's own indices 0, 1, 2 are shifted by the 3 vertices of member 10 and become 3, 4, 5.
  EXPECT_EQ(b.indices, (mesh::IndexBuffer{0, 1, 2, 3, 4, 5}));
}

TEST(AssembleRenderMeshes, RecentresOnTheModelCentre) {
  std::vector<RenderMeshSource> sources = {triangleSource(1, "A", "IfcWall", 1000, 0, 0)};
  const auto result = ifc::assembleRenderMeshes(sources, 1, nullptr, nullptr, nullptr);
  // The placed triangle spans x from 1000 to 1001 and y from 0 to 1, so its centre is (1000.5,
  // 0.5). Subtracting it leaves vertices within half a unit of zero.
  EXPECT_DOUBLE_EQ(result.centre[0], 1000.5);
  EXPECT_DOUBLE_EQ(result.centre[1], 0.5);
  for (const auto& v : result.drawGroups[0].vertices) {
    EXPECT_LE(std::abs(v.position.x), 0.5f);
    EXPECT_LE(std::abs(v.position.y), 0.5f);
  }
  // The model bounds stay in world coordinates, unlike the vertices, which are relative to the
  // centre.
  EXPECT_FLOAT_EQ(result.bounds.minX, 1000.0f);
  EXPECT_FLOAT_EQ(result.bounds.maxX, 1001.0f);
}

TEST(AssembleRenderMeshes, KeepsMillimetresFarFromTheOrigin) {
  // A 10 mm cube placed at 5,500 km: in float the placement alone would move its corners by
  // up to a quarter metre.
  RenderMeshSource cube;
  // Half of the 10 mm edge. In z the cube runs from 0 to 2 * h, so placing it at 100 puts its
  // centre at 100.005, not 100.
  const float h = 0.005f;
  const float corners[8][3] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0},
                               {-h, -h, 2 * h}, {h, -h, 2 * h}, {h, h, 2 * h}, {-h, h, 2 * h}};
  for (const auto& c : corners) {
    cube.positions.push_back({c[0], c[1], c[2]});
    cube.bounds.expand(cube.positions.back());
  }
  // Twelve triangles, two for each face of the cube.
  cube.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  cube.transform[12] = 5500000.0;
  cube.transform[13] = 5500000.0;
  cube.transform[14] = 100.0;
  cube.expressId = 7;
  cube.ref = records::ProductRef{7, "g", "IfcMember"};
  const auto result = ifc::assembleRenderMeshes({cube}, 1, nullptr, nullptr, nullptr);
  EXPECT_NEAR(result.centre[0], 5500000.0, 1e-9);
  EXPECT_NEAR(result.centre[2], 100.005, 1e-6);
  // The group's box is relative to the centre, so its x starts at -0.005 instead of near
  // 5,500,000. The sizes may be off by 0.1 mm, a hundredth of the edge; rounding the placed
  // corners to float would exceed that by far.
  const mesh::Aabb& box = result.drawGroups.at(0).bounds;
  EXPECT_NEAR(box.maxX - box.minX, 0.01, 1e-4);
  EXPECT_NEAR(box.maxY - box.minY, 0.01, 1e-4);
  EXPECT_NEAR(box.maxZ - box.minZ, 0.01, 1e-4);
  EXPECT_NEAR(box.minX, -0.005, 1e-6);
}

TEST(AssembleRenderMeshes, SourcesWithoutTrianglesCountForBoundsOnly) {
  // Without indices the source makes no group, but its corners still widen the model bounds and so
  // can move the centre. With no sources at all the bounds stay invalid and the centre is the
  // origin.
  RenderMeshSource empty = triangleSource(2, "A", "IfcWall", 10, 0, 0);
  empty.indices.clear();
  const auto result = ifc::assembleRenderMeshes({empty}, 4, nullptr, nullptr, nullptr);
  EXPECT_TRUE(result.drawGroups.empty());
  EXPECT_TRUE(result.bounds.isValid());
  const auto none = ifc::assembleRenderMeshes({}, 4, nullptr, nullptr, nullptr);
  EXPECT_FALSE(none.bounds.isValid());
  EXPECT_EQ(none.centre, (ifc::WorldPoint{0, 0, 0}));
}

// A bent strip of `quads` quads, some creased, placed by a rotation and a translation.
RenderMeshSource stripSource(std::int32_t id, const std::string& storey, const std::string& type, int quads,
                             double tx) {
  RenderMeshSource s;
  for (int i = 0; i <= quads; ++i) {
    for (int side = 0; side < 2; ++side) {
      // The height follows i * i mod 3, giving 0, 0.7, 0.7, 0, 0.7, 0.7 and so on. Quads between
      // two raised steps are flat and the others slope, which makes the creases.
      s.positions.push_back({float(i), float(side), float((i * i) % 3) * 0.7f});
      s.bounds.expand(s.positions.back());
    }
  }
  for (int i = 0; i < quads; ++i) {
    // Quad i starts at vertex 2 * i, because each step adds two vertices. Its two triangles share
    // the diagonal from a to a + 3; quad 1 uses vertices 2 to 5.
    const auto a = static_cast<std::uint32_t>(2 * i);
    s.indices.insert(s.indices.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
  }
  s.colour = {0.2f, 0.4f, float(id % 7) / 7.0f};
  // Column by column, this is a quarter turn about z, then a move: (x, y, z) goes to (tx - y, x +
  // 2.5, z - 1).
  s.transform = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, tx, 2.5, -1, 1};
  s.storeyKey = storey;
  s.expressId = id;
  s.ref = records::ProductRef{id, "guid" + std::to_string(id), type};
  return s;
}

TEST(AssembleRenderMeshes, EqualsPreparingEverySourceAndMergingForEveryThreadCount) {
  std::vector<RenderMeshSource> sources;
  for (int i = 0; i < 40; ++i) {
    // Ids fall in steps of 7 and lengths vary from 1 to 23 quads, so members need sorting and
    // their vertex offsets differ. The storey and type patterns together fill four groups.
    sources.push_back(stripSource(500 - 7 * i, i % 3 == 0 ? "S1" : "S2", i % 4 == 0 ? "IfcBeam" : "IfcWall",
                                  1 + (i * 5) % 23, i * 3.0));
  }
  // Source 3 has 16 quads and so 34 vertices, which puts 999 out of range. The single 4 left at
  // the end is not a whole triangle.
  sources[3].indices.insert(sources[3].indices.end(), {0, 1, 999, 4});      // a bad and a partial triangle
  sources[5].indices = {0, 1, 77};                                         // no valid triangle left
  sources[8].indices.clear();                                              // nothing to draw
  sources.push_back(stripSource(sources[10].expressId, "S2", "IfcWall", 3, -9.0)); // a repeated id
  sources.push_back(stripSource(900, "S1", "IfcBeam", 30000, 7.0)); // split on several threads of its own
  // Enough indices for their valid triangles to be counted on two threads, the second's with a bad one.
  sources.push_back(stripSource(901, "S2", "IfcBeam", 30000, 5.0));
  // Position 3000 is a multiple of three, so the triangles after the inserted one keep their
  // grouping. The strip has 60,002 vertices, far fewer than the last index needs.
  sources.back().indices.insert(sources.back().indices.begin() + 3000, {7, 8, 60000002});

  // This run supplies the centre. The expected groups are then built without assembleRenderMeshes,
  // by preparing the sources one at a time and merging them, so both routes have to agree.
  const ifc::RenderMeshAssembly first = ifc::assembleRenderMeshes(sources, 1, nullptr, nullptr, nullptr);
  std::vector<ifc::PreparedMesh> prepared;
  for (const RenderMeshSource& source : sources) {
    // A source left without a valid triangle gives no mesh and is skipped, as with sources 5 and
    // 8.
    if (auto mesh = ifc::prepareProductMesh(source, first.centre)) prepared.push_back(std::move(*mesh));
  }
  const ifc::DrawGroupSet expected = ifc::mergeIntoDrawGroups(std::move(prepared));
  ASSERT_GE(expected.groups.size(), 3u);

  // 64 threads are more than the 43 sources, so having more threads than work is covered too.
  for (int threads : {1, 2, 3, 8, 64}) {
    SCOPED_TRACE(threads);
    const ifc::RenderMeshAssembly result = ifc::assembleRenderMeshes(sources, threads, nullptr, nullptr, nullptr);
    // The two groups of the large strips, 8 MB of vertices each, share a buffer block; the others
    // are in the heap.
    std::size_t inBlock = 0;
    for (const mesh::DrawGroup& group : result.drawGroups) {
      // A null pool means that the buffer lies in the heap.
      const bool block = group.vertices.get_allocator().pool() != nullptr;
      inBlock += block ? 1 : 0;
      // The limit is 2 MiB of vertices, 2,097,152 bytes: a group at or above it must be in a
      // block, and a smaller one must not. Indices follow their group's vertices even when they
      // are smaller than that themselves.
      EXPECT_EQ(block, group.vertices.size() * sizeof(mesh::MeshVertex) >= (std::size_t{2} << 20));
      EXPECT_EQ(group.indices.get_allocator().pool(), group.vertices.get_allocator().pool());
    }
    EXPECT_EQ(inBlock, 2u);
    EXPECT_EQ(result.centre, first.centre);
    EXPECT_EQ(result.drawGroupKeys, expected.keys);
    ASSERT_EQ(result.drawGroups.size(), expected.groups.size());
    for (std::size_t g = 0; g < expected.groups.size(); ++g) {
      const mesh::DrawGroup& a = result.drawGroups[g];
      const mesh::DrawGroup& b = expected.groups[g];
      EXPECT_EQ(a.storeyKey, b.storeyKey);
      EXPECT_EQ(a.ifcType, b.ifcType);
      EXPECT_EQ(a.indices, b.indices);
      ASSERT_EQ(a.vertices.size(), b.vertices.size());
      EXPECT_EQ(0, std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(mesh::MeshVertex)));
      EXPECT_EQ(a.bounds, b.bounds);
      // Members are keyed by id, so the repeated id 430, whose two sources share the group ("S2",
      // "IfcWall"), has one entry, while the vertices of both sources stay in the buffer.
      ASSERT_EQ(a.members.size(), b.members.size());
      for (const auto& [id, ref] : b.members) EXPECT_EQ(a.members.at(id).globalId, ref.globalId);
    }
  }
}

// Sources as the extraction hands a large model over: every list in blocks of one pool, written
// in source order.
std::vector<RenderMeshSource> inBlocks(const std::vector<RenderMeshSource>& sources,
                                       const std::shared_ptr<ifc::GeometryBlocks>& pool) {
  // Works on a copy, so the caller's heap sources stay intact and can be used again for the next
  // thread count.
  std::vector<RenderMeshSource> out = sources;
  for (RenderMeshSource& source : out) {
    // The list is built with the pool's allocator before it is filled, so the copied elements get
    // their storage from the pool.
    ifc::PositionList positions{ifc::GeometryAllocator<mesh::Vec3>(pool)};
    positions.assign(source.positions.begin(), source.positions.end());
    source.positions = std::move(positions);
    ifc::IndexList indices{ifc::GeometryAllocator<std::uint32_t>(pool)};
    indices.assign(source.indices.begin(), source.indices.end());
    source.indices = std::move(indices);
  }
  return out;
}

// Sources in blocks give the same groups as sources in the heap, and on several threads every
// block has gone back by the time the last member is written, before the assembly ends (with
// one thread the sources go when it ends).
TEST(AssembleRenderMeshes, SourcesInBlocksGiveTheirBlocksBackAsTheirMembersAreWritten) {
  std::vector<RenderMeshSource> sources;
  for (int i = 0; i < 120; ++i) {
    // Lengths vary between 1 and 900 quads, so threads finish their members at different times.
    sources.push_back(stripSource(100 + 3 * i, i % 5 == 0 ? "S1" : "S2", i % 2 == 0 ? "IfcBeam" : "IfcWall",
                                  1 + (i * 37) % 900, i * 2.0));
  }
  sources[4].indices.insert(sources[4].indices.end(), {0, 1, 99999}); // a bad triangle
  sources.push_back(stripSource(9000, "S1", "IfcWall", 30000, 3.0));  // split on threads of its own
  const ifc::RenderMeshAssembly expected = ifc::assembleRenderMeshes(sources, 1, nullptr, nullptr, nullptr);

  // The initial 1 makes the test fail if the last report never comes, since a threaded run must
  // bring heldAtLast to 0.
  struct Seen {
    ifc::GeometryBlocks* pool = nullptr;
    std::size_t total = 0;
    std::size_t heldAtLast = 1;
  };
  const ifc::AssemblyProgressFn atLast = [](std::size_t done, std::size_t total, void* user) {
    auto* seen = static_cast<Seen*>(user);
    // Reads the pool inside the callback, while the assembly is still running. A check after the
    // return couldn't tell early release from release at the end.
    if (done == total) seen->heldAtLast = seen->pool->heldBytes();
  };
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    // A new pool for each thread count, so bytes held in one round can't show up in the next.
    const auto pool = std::make_shared<ifc::GeometryBlocks>();
    std::vector<RenderMeshSource> blockSources = inBlocks(sources, pool);
    // Makes sure that more than 1 MiB really lies in the pool; otherwise the later checks for 0
    // would pass without proving anything.
    ASSERT_GT(pool->heldBytes(), std::size_t{1} << 20);
    Seen seen{pool.get()};
    // The sources must be moved in. With a copy, blockSources would still own its lists and the
    // pool couldn't drop to 0 while that vector lives.
    const ifc::RenderMeshAssembly result =
        ifc::assembleRenderMeshes(std::move(blockSources), threads, atLast, &seen, nullptr);
    if (threads > 1) {
      EXPECT_EQ(seen.heldAtLast, 0u) << "blocks still held when the last member was written";
    }
    // Holds for one thread as well, because the assembly has given up its sources by the time it
    // returns.
    EXPECT_EQ(pool->heldBytes(), 0u);
    ASSERT_EQ(result.drawGroups.size(), expected.drawGroups.size());
    EXPECT_EQ(result.drawGroupKeys, expected.drawGroupKeys);
    for (std::size_t g = 0; g < expected.drawGroups.size(); ++g) {
      const mesh::DrawGroup& a = result.drawGroups[g];
      const mesh::DrawGroup& b = expected.drawGroups[g];
      EXPECT_EQ(a.indices, b.indices);
      ASSERT_EQ(a.vertices.size(), b.vertices.size());
      EXPECT_EQ(0, std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(mesh::MeshVertex)));
      EXPECT_EQ(a.bounds, b.bounds);
    }
  }
}

TEST(TransformMeshVertices, PlacesPositionsAndNormalsAndStampsTheId) {
  mesh::VertexBuffer in(1, mesh::MeshVertex{});
  in[0].position = {1, 0, 0};
  in[0].normal = {1, 0, 0};
  in[0].colour = {0.1f, 0.2f, 0.3f};
  in[0].faceGroup = 4;
  // A quarter turn about z, scaled by 2, moved by (10, 0, 0).
  const mesh::Mat4d m = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
  mesh::VertexBuffer out;
  // The point (1, 0, 0) turns and scales to (0, 2, 0), and the move makes it (10, 2, 0). The
  // normal takes the same turn and scale but not the move, so it ends with length 2. The output
  // starts empty and must be sized by the call.
  ifc::transformMeshVertices(in, m, 77, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].position, (mesh::Vec3{10, 2, 0}));
  EXPECT_EQ(out[0].normal, (mesh::Vec3{0, 2, 0})); // not renormalised
  EXPECT_EQ(out[0].productId, 77);
  // Face group and colour are carried over unchanged; the id comes from the argument, not from the
  // input vertex.
  EXPECT_EQ(out[0].faceGroup, 4);
  EXPECT_EQ(out[0].colour, in[0].colour);
}

} // namespace
