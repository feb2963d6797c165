#include "mesh/crease_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

namespace {

using mesh::MeshVertex;
using mesh::ProductMesh;
using mesh::Vec3;

ProductMesh meshOf(const std::vector<Vec3>& positions, std::vector<std::uint32_t> indices) {
  ProductMesh mesh;
  for (const Vec3& p : positions) mesh.vertices.push_back(MeshVertex{p, {}, {0.5f, 0.5f, 0.5f}, 0, 0});
  mesh.indices.assign(indices.begin(), indices.end());
  return mesh;
}

// A unit cube of 8 shared corners and 12 outward triangles, two per side, side by side.
ProductMesh unitCube() {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  return meshOf(p, {0, 2, 1, 0, 3, 2,   // bottom, −Z
                    4, 5, 6, 4, 6, 7,   // top, +Z
                    0, 1, 5, 0, 5, 4,   // front, −Y
                    2, 3, 7, 2, 7, 6,   // back, +Y
                    1, 2, 6, 1, 6, 5,   // right, +X
                    3, 0, 4, 3, 4, 7}); // left, −X
}

void expectVec(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

const char* pathName(mesh::SplitPath path) {
  switch (path) {
  case mesh::SplitPath::plain: return "plain";
  case mesh::SplitPath::sse2: return "sse2";
  case mesh::SplitPath::avx2: return "avx2";
  }
  return "?";
}

// Every case runs once per path, its splits taking that path; a path the processor lacks is
// skipped.
class CreaseSplit : public testing::TestWithParam<mesh::SplitPath> {
protected:
  void SetUp() override {
    if (!mesh::useSplitPath(GetParam())) GTEST_SKIP() << "this processor has no " << pathName(GetParam()) << " path";
  }
  void TearDown() override { EXPECT_TRUE(mesh::useSplitPath(mesh::fastestSplitPath())); }
};

TEST_P(CreaseSplit, CubeCornersTakeTheirFaceNormalAndSidesTheirOwnGroup) {
  const ProductMesh split = mesh::buildCreaseSplitMesh(unitCube());
  ASSERT_EQ(split.vertices.size(), 36u);
  ASSERT_EQ(split.indices.size(), 36u);
  const Vec3 sideNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
  for (std::uint32_t i = 0; i < 36; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(split.indices[i], i);
    const MeshVertex& v = split.vertices[i];
    const int side = static_cast<int>(i / 6);
    expectVec(v.normal, sideNormals[side]);
    EXPECT_EQ(v.faceGroup, side); // groups in face order; both triangles of a side share one
    EXPECT_EQ(v.colour, (Vec3{0.5f, 0.5f, 0.5f}));
  }
}

TEST_P(CreaseSplit, SmoothCylinderStaysOneGroupWithRadialNormals) {
  constexpr int kSegments = 32; // 11.25° between neighbouring sides
  std::vector<Vec3> p;
  for (int i = 0; i < kSegments; ++i) {
    const float a = 2.0f * 3.14159265f * static_cast<float>(i) / kSegments;
    p.push_back({std::cos(a), std::sin(a), 0});
    p.push_back({std::cos(a), std::sin(a), 2});
  }
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    const std::uint32_t b0 = 2 * i, t0 = b0 + 1, b1 = 2 * ((i + 1) % kSegments), t1 = b1 + 1;
    idx.insert(idx.end(), {b0, b1, t1, b0, t1, t0});
  }
  const ProductMesh split = mesh::buildCreaseSplitMesh(meshOf(p, idx));
  ASSERT_EQ(split.vertices.size(), idx.size());
  std::map<std::tuple<float, float, float>, Vec3> normalAt; // one normal per position, whichever corner
  for (const MeshVertex& v : split.vertices) {
    EXPECT_EQ(v.faceGroup, 0);
    const Vec3 radial = mesh::normalize({v.position.x, v.position.y, 0});
    EXPECT_GT(mesh::dot(v.normal, radial), 0.99f);
    EXPECT_NEAR(v.normal.z, 0.0f, 1e-5f);
    const auto [it, inserted] = normalAt.emplace(std::make_tuple(v.position.x, v.position.y, v.position.z), v.normal);
    if (!inserted) expectVec(v.normal, it->second); // joined: corners at one place agree
  }
}

TEST_P(CreaseSplit, FlatSquareIsOneGroupFacingItsWinding) {
  const ProductMesh split =
      mesh::buildCreaseSplitMesh(meshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(split.vertices.size(), 6u);
  for (const MeshVertex& v : split.vertices) {
    EXPECT_EQ(v.faceGroup, 0);
    expectVec(v.normal, {0, 0, 1});
  }
}

TEST_P(CreaseSplit, BrokenIndexListsAreCleanedBeforeTheSplit) {
  // A trailing partial triangle is cut off, then the rest is split.
  ProductMesh square = meshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3, 1});
  EXPECT_EQ(mesh::buildCreaseSplitMesh(square).vertices.size(), 6u);

  // A triangle with an out-of-range index is dropped and gets no vertices or group.
  ProductMesh cube = unitCube();
  cube.indices.insert(cube.indices.begin() + 6, {0, 1, 99});
  const ProductMesh split = mesh::buildCreaseSplitMesh(cube);
  ASSERT_EQ(split.vertices.size(), 36u);
  for (std::uint32_t i = 0; i < 36; ++i) {
    ASSERT_LT(split.indices[i], split.vertices.size());
    EXPECT_EQ(split.vertices[i].faceGroup, static_cast<int>(i / 6));
  }

  // Nothing valid left: the vertices stay, with recomputed normals, and no index remains.
  ProductMesh broken = meshOf({{0, 0, 0}, {1, 0, 0}}, {0, 1, 2, 5});
  broken.vertices[0].faceGroup = 4;
  const ProductMesh kept = mesh::buildCreaseSplitMesh(broken);
  EXPECT_EQ(kept.vertices.size(), 2u);
  EXPECT_TRUE(kept.indices.empty());
  expectVec(kept.vertices[0].normal, {0, 0, 1});
  EXPECT_EQ(kept.vertices[0].faceGroup, 4);

  mesh::IndexBuffer indices = {0, 1, 2, 3, 4, 9, 2, 1, 0, 7};
  mesh::dropInvalidTriangles(indices, 5);
  EXPECT_EQ(indices, (mesh::IndexBuffer{0, 1, 2, 2, 1, 0}));
}

TEST_P(CreaseSplit, AdjacencyRejectsPartialListsAndDegenerateFacesPointUp) {
  mesh::EdgeAdjacency adjacency;
  EXPECT_FALSE(mesh::buildEdgeAdjacency(meshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2, 0}), adjacency));
  EXPECT_FALSE(mesh::buildEdgeAdjacency(meshOf({{0, 0, 0}, {1, 0, 0}}, {0, 1, 2}), adjacency));
  ASSERT_TRUE(mesh::buildEdgeAdjacency(meshOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}), adjacency));
  expectVec(adjacency.faces[0].normal, {0, 0, 1});
  EXPECT_EQ(adjacency.edges.at(mesh::edgeKey(2, 0)), (std::vector<std::uint32_t>{0}));

  ProductMesh degenerate = meshOf({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2});
  mesh::recomputeNormals(degenerate);
  for (const MeshVertex& v : degenerate.vertices) expectVec(v.normal, {0, 0, 1});
}

TEST_P(CreaseSplit, EdgeOfThreeFacesIsSharpWhenAnyTwoDiffer) {
  // Three fins on the edge (0, 1) along X: flat, tilted 30° and tilted 60° about X.
  const float c30 = std::cos(0.5235988f), s30 = std::sin(0.5235988f);
  const float c60 = std::cos(1.0471976f), s60 = std::sin(1.0471976f);
  const ProductMesh mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, c30, s30}, {0.5f, c60, s60}},
                                  {0, 1, 2, 0, 1, 3, 0, 1, 4});
  mesh::EdgeAdjacency adjacency;
  ASSERT_TRUE(mesh::buildEdgeAdjacency(mesh, adjacency));
  const std::uint64_t shared = mesh::edgeKey(1, 0);
  ASSERT_EQ(adjacency.edges.at(shared).size(), 3u);
  EXPECT_TRUE(mesh::isSharpEdge(adjacency, shared, 40.0f));   // 60° between the outer two
  EXPECT_FALSE(mesh::isSharpEdge(adjacency, shared, 61.0f));
  EXPECT_FALSE(mesh::isSharpEdge(adjacency, mesh::edgeKey(1, 2), 40.0f)); // one face only
  // Each fin joins the one it is reached from (30° apart), so all three share one group.
  EXPECT_EQ(mesh::buildSmoothingGroups(adjacency, 40.0f), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(mesh::buildSmoothingGroups(adjacency, 20.0f), (std::vector<std::int32_t>{0, 1, 2}));
}

// A bumpy grid plus non-manifold fins, repeated-index and degenerate triangles.
ProductMesh bumpyMeshWithFins() {
  std::vector<Vec3> p;
  constexpr std::uint32_t kSide = 12;
  for (std::uint32_t y = 0; y <= kSide; ++y)
    for (std::uint32_t x = 0; x <= kSide; ++x)
      p.push_back({float(x), float(y), std::sin(float(x) * 1.3f) * std::cos(float(y) * 0.9f)});
  std::vector<std::uint32_t> idx;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint32_t a = y * (kSide + 1) + x, b = a + 1, c = a + kSide + 1, d = c + 1;
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  }
  std::uint32_t state = 12345;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  const auto count = static_cast<std::uint32_t>(p.size());
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t a = next() % count, b = next() % count;
    p.push_back({float(next() % 100) * 0.1f, float(next() % 100) * 0.1f, 3.0f});
    idx.insert(idx.end(), {a, b, static_cast<std::uint32_t>(p.size() - 1)});
  }
  idx.insert(idx.end(), {5, 5, 6, 7, 7, 7, 0, 1, 2});

  return meshOf(p, idx);
}

TEST_P(CreaseSplit, SplitOfAMeshMatchesTheSplitThroughTheAdjacencyRecord) {
  const ProductMesh mesh = bumpyMeshWithFins();
  ProductMesh reference = mesh;
  mesh::recomputeNormals(reference);
  mesh::EdgeAdjacency adjacency;
  ASSERT_TRUE(mesh::buildEdgeAdjacency(reference, adjacency));
  mesh::splitByCreaseAngle(reference, adjacency, mesh::kCreaseAngleDegrees);

  const ProductMesh split = mesh::buildCreaseSplitMesh(mesh);
  ASSERT_EQ(split.vertices.size(), reference.vertices.size());
  EXPECT_EQ(split.indices, reference.indices);
  for (std::size_t i = 0; i < split.vertices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(split.vertices[i].position, reference.vertices[i].position);
    EXPECT_EQ(split.vertices[i].normal, reference.vertices[i].normal);
    EXPECT_EQ(split.vertices[i].faceGroup, reference.vertices[i].faceGroup);
  }
}

// A cone of `sides` faces around its apex over a base fanned from its first rim vertex, with
// every second side face wound the other way when `alternate`.
ProductMesh cone(std::uint32_t sides, bool alternate) {
  std::vector<Vec3> p = {{0, 0, 2}};
  for (std::uint32_t i = 0; i < sides; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sides);
    p.push_back({std::cos(a), std::sin(a), 0});
  }
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 0; i < sides; ++i) {
    const std::uint32_t b = 1 + i, c = 1 + (i + 1) % sides;
    if (alternate && i % 2 == 1) {
      idx.insert(idx.end(), {0, c, b});
    } else {
      idx.insert(idx.end(), {0, b, c});
    }
  }
  for (std::uint32_t i = 1; i + 1 < sides; ++i) idx.insert(idx.end(), {1, 2 + i, 1 + i});
  return meshOf(p, idx);
}

// A slab whose profile is a circle of `segments` points: sides of two triangles a segment, and
// two caps, each a fan of `segments` faces round its centre.
ProductMesh circleSlab(std::uint32_t segments) {
  std::vector<Vec3> p;
  for (std::uint32_t i = 0; i < segments; ++i) {
    const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(segments);
    const auto x = static_cast<float>(std::cos(a)), y = static_cast<float>(std::sin(a));
    p.push_back({x, y, 0.0f});
    p.push_back({x, y, 0.25f});
  }
  const auto bottom = static_cast<std::uint32_t>(p.size());
  p.push_back({0.0f, 0.0f, 0.0f});
  p.push_back({0.0f, 0.0f, 0.25f});
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 0; i < segments; ++i) {
    const std::uint32_t b0 = 2 * i, t0 = b0 + 1, b1 = 2 * ((i + 1) % segments), t1 = b1 + 1;
    idx.insert(idx.end(), {b0, b1, t1, b0, t1, t0, bottom, b1, b0, bottom + 1, t0, t1});
  }
  return meshOf(p, idx);
}

// Triangles drawn at random from a few vertices of a wavy sheet: edges of many faces, repeated
// corners, doubled and reversed triangles.
ProductMesh triangleSoup(std::uint32_t vertices, std::uint32_t triangles, std::uint32_t seed) {
  std::vector<Vec3> p;
  for (std::uint32_t i = 0; i < vertices; ++i) {
    const float x = static_cast<float>(i % 8), y = static_cast<float>(i / 8);
    p.push_back({x, y, 0.4f * std::sin(x) * std::cos(0.7f * y)});
  }
  std::uint32_t state = seed;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  std::vector<std::uint32_t> idx;
  for (std::uint32_t t = 0; t < triangles; ++t) {
    const std::uint32_t a = next() % vertices;
    idx.insert(idx.end(), {a, (a + 1 + next() % 9) % vertices, (a + 8 + next() % 3) % vertices});
    if (next() % 7 == 0) idx.insert(idx.end(), {idx[idx.size() - 3], idx[idx.size() - 1], idx[idx.size() - 2]});
  }
  return meshOf(p, idx);
}

TEST_P(CreaseSplit, SplitMatchesTheRecordOnFansOfEveryShape) {
  struct Case {
    const char* name;
    ProductMesh mesh;
  };
  ProductMesh doubledCube = unitCube();
  const mesh::IndexBuffer once = doubledCube.indices;
  doubledCube.indices.insert(doubledCube.indices.end(), once.begin(), once.end());
  const Case cases[] = {
      {"cone of 12, small fans", cone(12, false)},
      {"cone of 40, rings beyond the small fans' bit masks", cone(40, false)},
      {"cone of 64, rings as large as the ring path takes", cone(64, false)},
      {"cone of 80, fans beyond every bit mask", cone(80, false)},
      {"slab of 300 segments, caps summed once per smooth run", circleSlab(300)},
      {"cone of 150 wound both ways, a fan of many runs", cone(150, true)},
      {"cone of 40 wound both ways", cone(40, true)},
      {"cone of 20 wound both ways", cone(20, true)},
      {"every triangle twice", doubledCube},
      {"sparse soup", triangleSoup(64, 150, 7)},
      {"dense soup", triangleSoup(24, 400, 99)},
      {"bumpy grid with fins", bumpyMeshWithFins()},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ProductMesh reference = c.mesh;
      mesh::dropInvalidTriangles(reference.indices, reference.vertices.size());
      mesh::recomputeNormals(reference);
      mesh::EdgeAdjacency adjacency;
      ASSERT_TRUE(mesh::buildEdgeAdjacency(reference, adjacency));
      mesh::splitByCreaseAngle(reference, adjacency, mesh::kCreaseAngleDegrees);

      const ProductMesh split = mesh::buildCreaseSplitMesh(c.mesh);
      ASSERT_EQ(split.vertices.size(), reference.vertices.size());
      EXPECT_EQ(split.indices, reference.indices);
      ProductMesh cleaned = c.mesh;
      mesh::dropInvalidTriangles(cleaned.indices, cleaned.vertices.size());
      std::vector<MeshVertex> written(cleaned.indices.size());
      mesh::writeCreaseSplitVertices(cleaned, written.data());
      std::size_t differing = 0;
      for (std::size_t i = 0; i < split.vertices.size(); ++i) {
        const MeshVertex& a = split.vertices[i];
        const MeshVertex& r = reference.vertices[i];
        const MeshVertex& w = written[i];
        const bool same = a.position == r.position && a.normal == r.normal && a.faceGroup == r.faceGroup &&
                          a.colour == r.colour && w.position == a.position && w.normal == a.normal &&
                          w.faceGroup == a.faceGroup;
        if (!same) ++differing;
      }
      EXPECT_EQ(differing, 0u) << "of " << split.vertices.size() << " vertices";
    }
  }
}

TEST_P(CreaseSplit, ShardedSplitEqualsTheWholeInAnyShardOrder) {
  for (const ProductMesh& source : {triangleSoup(48, 300, 5), cone(40, true), bumpyMeshWithFins()}) {
    ProductMesh mesh = source;
    mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
    std::vector<MeshVertex> whole(mesh.indices.size());
    mesh::writeCreaseSplitVertices(mesh, whole.data());
    for (std::size_t shards : {2u, 3u, 7u, 400u}) {
      SCOPED_TRACE(shards);
      std::vector<MeshVertex> parts(mesh.indices.size());
      mesh::CreaseSplitter splitter(mesh, parts.data(), shards);
      for (std::size_t s = shards; s-- > 0;) splitter.faceNormals(s);
      for (std::size_t s = shards; s-- > 0;) splitter.splitVertices(s);
      splitter.finish();
      for (std::size_t s = shards; s-- > 0;) splitter.write(s);
      ASSERT_EQ(std::memcmp(parts.data(), whole.data(), whole.size() * sizeof(MeshVertex)), 0);
    }
  }
}

TEST_P(CreaseSplit, PositionsInOneColourSplitAsTheirVertices) {
  // The assembly splits a product's positions without building its vertices first.
  const mesh::Mat4d m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 123456.789, -98765.4321, 0.001, 1};
  const Vec3 colour{0.25f, 0.5f, -0.0f};
  for (const ProductMesh& source : {triangleSoup(48, 300, 5), cone(40, true), bumpyMeshWithFins()}) {
    ProductMesh mesh = source;
    mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
    std::vector<Vec3> positions;
    for (MeshVertex& v : mesh.vertices) {
      positions.push_back(v.position);
      v = MeshVertex{v.position, {}, colour, 0, 0};
    }
    for (std::size_t shards : {1u, 3u}) {
      SCOPED_TRACE(shards);
      std::vector<MeshVertex> expected(mesh.indices.size()), written(mesh.indices.size());
      std::vector<MeshVertex> expectedPlaced(mesh.indices.size()), placed(mesh.indices.size());
      mesh::CreaseSplitter fromVertices(mesh, expected.data(), shards);
      mesh::CreaseSplitter fromPositions(positions, colour, mesh.indices, written.data(), shards);
      mesh::CreaseSplitter placedFromVertices(mesh, expectedPlaced.data(), shards);
      mesh::CreaseSplitter placedFromPositions(positions, colour, mesh.indices, placed.data(), shards);
      for (mesh::CreaseSplitter* splitter : {&fromVertices, &fromPositions, &placedFromVertices, &placedFromPositions}) {
        for (std::size_t s = 0; s < shards; ++s) splitter->faceNormals(s);
        for (std::size_t s = 0; s < shards; ++s) splitter->splitVertices(s);
        splitter->finish();
      }
      for (std::size_t s = 0; s < shards; ++s) {
        fromVertices.write(s);
        fromPositions.write(s);
        EXPECT_EQ(placedFromPositions.place(s, m, 42), placedFromVertices.place(s, m, 42));
      }
      EXPECT_EQ(std::memcmp(written.data(), expected.data(), expected.size() * sizeof(MeshVertex)), 0);
      EXPECT_EQ(std::memcmp(placed.data(), expectedPlaced.data(), placed.size() * sizeof(MeshVertex)), 0);
    }
  }
}

TEST_P(CreaseSplit, SplitsInLentMemoryEqualSplitsInTheirOwnWhateverCameBefore) {
  // One memory through meshes that grow, shrink and grow again, placed and written, each split
  // compared with a split in memory of its own (which is checked against the record above); and
  // another memory, reserved for the largest of them at the start.
  const mesh::Mat4d m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 123456.789, -98765.4321, 0.001, 1};
  const Vec3 colour{0.25f, 0.5f, 0.75f};
  const ProductMesh sequence[] = {cone(40, true), triangleSoup(24, 400, 99), unitCube(), bumpyMeshWithFins(),
                                  cone(12, false), triangleSoup(64, 150, 7)};
  mesh::CreaseSplitMemory memory, reserved;
  std::size_t mostVertices = 0, mostCorners = 0;
  for (const ProductMesh& source : sequence) {
    mostVertices = std::max(mostVertices, source.vertices.size());
    mostCorners = std::max(mostCorners, source.indices.size());
  }
  reserved.reserve(mostVertices, mostCorners);
  int step = 0;
  for (const ProductMesh& source : sequence) {
    for (bool place : {true, false}) {
      SCOPED_TRACE(testing::Message() << "mesh " << step << (place ? " placed" : " written"));
      ProductMesh mesh = source;
      mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
      std::vector<Vec3> positions;
      for (const MeshVertex& v : mesh.vertices) positions.push_back(v.position);
      std::vector<MeshVertex> expected(mesh.indices.size()), lent(mesh.indices.size()),
          lentReserved(mesh.indices.size());
      mesh::CreaseSplitter alone(positions, colour, mesh.indices, expected.data(), 1);
      mesh::CreaseSplitter borrowing(positions, colour, mesh.indices, lent.data(), 1, &memory);
      mesh::CreaseSplitter borrowingReserved(positions, colour, mesh.indices, lentReserved.data(), 1, &reserved);
      for (mesh::CreaseSplitter* splitter : {&alone, &borrowing, &borrowingReserved}) {
        splitter->faceNormals(0);
        splitter->splitVertices(0);
        splitter->finish();
      }
      if (place) {
        const mesh::Aabb box = alone.place(0, m, 7);
        EXPECT_EQ(borrowing.place(0, m, 7), box);
        EXPECT_EQ(borrowingReserved.place(0, m, 7), box);
      } else {
        alone.write(0);
        borrowing.write(0);
        borrowingReserved.write(0);
      }
      EXPECT_EQ(std::memcmp(lent.data(), expected.data(), expected.size() * sizeof(MeshVertex)), 0);
      EXPECT_EQ(std::memcmp(lentReserved.data(), expected.data(), expected.size() * sizeof(MeshVertex)), 0);
    }
    ++step;
  }
}

TEST_P(CreaseSplit, PlacedShardsEqualTheWholePlacedInDouble) {
  ProductMesh mesh = bumpyMeshWithFins();
  mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
  // A quarter turn about z and a translation far from the origin: only double keeps the
  // millimetres until the cast.
  const mesh::Mat4d m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 123456.789, -98765.4321, 0.001, 1};
  std::vector<MeshVertex> split(mesh.indices.size());
  mesh::writeCreaseSplitVertices(mesh, split.data());
  mesh::Aabb expectedBox;
  for (std::size_t k = 0; k < split.size(); ++k) {
    const Vec3 p = mesh.vertices[mesh.indices[k]].position, n = split[k].normal;
    const auto linear = [&m](int r, Vec3 v) { return m[r] * double{v.x} + m[4 + r] * double{v.y} + m[8 + r] * double{v.z}; };
    split[k].position = {static_cast<float>(linear(0, p) + m[12]), static_cast<float>(linear(1, p) + m[13]),
                         static_cast<float>(linear(2, p) + m[14])};
    split[k].normal = {static_cast<float>(linear(0, n)), static_cast<float>(linear(1, n)), static_cast<float>(linear(2, n))};
    split[k].productId = 42;
    expectedBox.expand(split[k].position);
  }
  {
    for (std::size_t shards : {1u, 3u, 400u}) {
      SCOPED_TRACE(shards);
      std::vector<MeshVertex> placed(mesh.indices.size());
      mesh::CreaseSplitter splitter(mesh, placed.data(), shards);
      for (std::size_t s = 0; s < shards; ++s) splitter.faceNormals(s);
      for (std::size_t s = 0; s < shards; ++s) splitter.splitVertices(s);
      splitter.finish();
      mesh::Aabb box;
      for (std::size_t s = shards; s-- > 0;) {
        const mesh::Aabb part = splitter.place(s, m, 42);
        box.expand(part);
      }
      EXPECT_EQ(box, expectedBox);
      ASSERT_EQ(std::memcmp(placed.data(), split.data(), split.size() * sizeof(MeshVertex)), 0);
    }
  }
}

TEST_P(CreaseSplit, SmoothCornersTakeTheCornerSearchNormalBitForBit) {
  // The split gathers each vertex's faces once; every smooth corner must still get exactly the
  // normal of the corner-by-corner search, whose summation order decides the low bits.
  const ProductMesh mesh = bumpyMeshWithFins();
  ProductMesh cleaned = mesh;
  mesh::dropInvalidTriangles(cleaned.indices, cleaned.vertices.size());
  mesh::EdgeAdjacency adjacency;
  ASSERT_TRUE(mesh::buildEdgeAdjacency(cleaned, adjacency));
  const ProductMesh split = mesh::buildCreaseSplitMesh(mesh);
  ASSERT_EQ(split.vertices.size(), adjacency.faces.size() * 3);
  const float crease = mesh::kCreaseAngleDegrees;
  std::size_t smooth = 0;
  for (std::uint32_t f = 0; f < adjacency.faces.size(); ++f) {
    const mesh::AdjacencyFace& face = adjacency.faces[f];
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "face " << f << " corner " << i);
      const std::uint32_t v = face.corners[i];
      const bool sharp = mesh::isSharpEdge(adjacency, mesh::edgeKey(v, face.corners[(i + 1) % 3]), crease) ||
                         mesh::isSharpEdge(adjacency, mesh::edgeKey(face.corners[(i + 2) % 3], v), crease);
      const Vec3 expected = sharp ? face.normal : mesh::averagedCornerNormal(adjacency, f, v, crease);
      smooth += sharp ? 0 : 1;
      EXPECT_EQ(split.vertices[std::size_t{f} * 3 + static_cast<std::size_t>(i)].normal, expected);
    }
  }
  EXPECT_GT(smooth, adjacency.faces.size()); // the grid's inside is smooth
}

// A tube of `sides` columns and `rows` rings of quads, capped by a fan at each end, each quad cut
// along a random diagonal: its inside vertices have closed fans of four to eight faces, its rim
// vertices sharp cap edges. 9 sides put neighbouring columns exactly at the crease angle. Then
// at random: vertices shaken, some pulled onto a neighbour (degenerate faces), some faces wound
// the other way, dropped (open fans) or doubled.
ProductMesh randomTube(std::mt19937& random) {
  std::uniform_int_distribution<std::uint32_t> sidesOf(3, 12), rowsOf(1, 4);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const std::uint32_t sides = unit(random) < 0.3f ? 9 : sidesOf(random);
  const std::uint32_t rows = rowsOf(random);
  const float shake = std::array<float, 4>{0.0f, 1e-6f, 0.01f, 0.3f}[random() % 4];
  const float flip = unit(random) < 0.5f ? 0.0f : 0.1f;
  const float drop = unit(random) < 0.5f ? 0.0f : 0.1f;
  const float twice = unit(random) < 0.7f ? 0.0f : 0.05f;
  std::vector<Vec3> p;
  for (std::uint32_t r = 0; r <= rows; ++r) {
    for (std::uint32_t s = 0; s < sides; ++s) {
      const float a = 6.2831853f * static_cast<float>(s) / static_cast<float>(sides);
      p.push_back({std::cos(a) + shake * (unit(random) - 0.5f), std::sin(a) + shake * (unit(random) - 0.5f),
                   static_cast<float>(r) + shake * (unit(random) - 0.5f)});
    }
  }
  const auto at = [sides](std::uint32_t r, std::uint32_t s) { return r * sides + s % sides; };
  for (int k = 0; k < 2; ++k) {
    if (unit(random) < 0.2f) p[random() % p.size()] = p[random() % p.size()];
  }
  const auto bottom = static_cast<std::uint32_t>(p.size());
  p.push_back({0.0f, 0.0f, -0.5f * unit(random)});
  p.push_back({0.0f, 0.0f, static_cast<float>(rows) + 0.5f * unit(random)});
  std::vector<std::uint32_t> idx;
  const auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (unit(random) < drop) return;
    if (unit(random) < flip) std::swap(b, c);
    idx.insert(idx.end(), {a, b, c});
    if (unit(random) < twice) idx.insert(idx.end(), {a, b, c});
  };
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t s = 0; s < sides; ++s) {
      const std::uint32_t a = at(r, s), b = at(r, s + 1), c = at(r + 1, s + 1), d = at(r + 1, s);
      if (random() % 2 == 0) {
        add(a, b, c);
        add(a, c, d);
      } else {
        add(a, b, d);
        add(b, c, d);
      }
    }
  }
  for (std::uint32_t s = 0; s < sides; ++s) {
    add(bottom, at(0, s + 1), at(0, s));
    add(bottom + 1, at(rows, s), at(rows, s + 1));
  }
  if (idx.empty()) idx = {0, 1, 2};
  return meshOf(p, idx);
}

TEST_P(CreaseSplit, RandomTubesMatchTheCornerSearchBitForBit) {
  // Against the record read corner by corner: each corner's normal is its face normal on a sharp
  // edge, else the search's mean normal; each face's group is the flood fill's.
  const float crease = mesh::kCreaseAngleDegrees;
  {
    std::mt19937 random(2024);
    for (int trial = 0; trial < 400; ++trial) {
      SCOPED_TRACE(trial);
      const ProductMesh mesh = randomTube(random);
      mesh::EdgeAdjacency adjacency;
      ASSERT_TRUE(mesh::buildEdgeAdjacency(mesh, adjacency));
      const std::vector<std::int32_t> groups = mesh::buildSmoothingGroups(adjacency, crease);
      const ProductMesh split = mesh::buildCreaseSplitMesh(mesh);
      ASSERT_EQ(split.vertices.size(), adjacency.faces.size() * 3);
      std::size_t differing = 0;
      for (std::uint32_t f = 0; f < adjacency.faces.size(); ++f) {
        const mesh::AdjacencyFace& face = adjacency.faces[f];
        for (int i = 0; i < 3; ++i) {
          const std::uint32_t v = face.corners[i];
          const bool sharp = mesh::isSharpEdge(adjacency, mesh::edgeKey(v, face.corners[(i + 1) % 3]), crease) ||
                             mesh::isSharpEdge(adjacency, mesh::edgeKey(face.corners[(i + 2) % 3], v), crease);
          const Vec3 expected = sharp ? face.normal : mesh::averagedCornerNormal(adjacency, f, v, crease);
          const MeshVertex& got = split.vertices[std::size_t{f} * 3 + static_cast<std::size_t>(i)];
          const bool same = std::memcmp(&got.normal, &expected, sizeof(Vec3)) == 0 && got.faceGroup == groups[f] &&
                            std::memcmp(&got.position, &mesh.vertices[v].position, sizeof(Vec3)) == 0;
          if (!same) ++differing;
        }
      }
      EXPECT_EQ(differing, 0u) << "of " << split.vertices.size() << " corners";
    }
  }
}

TEST_P(CreaseSplit, EveryPathSplitsAndPlacesAsThePlainPathByteForByte) {
  // A cube with a corner at x = -0, whose box ties +0 and -0 under the last placement below.
  ProductMesh signedCube = unitCube();
  signedCube.vertices[4].position.x = -0.0f;
  std::vector<ProductMesh> meshes = {unitCube(), signedCube, cone(6, false), cone(8, true), bumpyMeshWithFins(),
                                     triangleSoup(24, 400, 99)};
  std::mt19937 random(77);
  for (int k = 0; k < 300; ++k) meshes.push_back(randomTube(random));
  // Faces with a position not a number or infinite have such normals: all paths carry them alike.
  ProductMesh broken = randomTube(random);
  broken.vertices[broken.indices[0]].position.x = std::numeric_limits<float>::quiet_NaN();
  broken.vertices[broken.indices[4]].position.y = std::numeric_limits<float>::infinity();
  meshes.push_back(broken);
  // A turn about a skew axis, a quarter turn far from the origin, and signed zeros that keep the
  // sign of a coordinate at -0.
  const std::array<mesh::Mat4d, 3> placements = {
      mesh::Mat4d{0.36, 0.48, -0.8, 0, -0.8, 0.6, -0.0, 0, 0.48, 0.64, 0.6, 0, -0.0, 7.25, -3.5, 1},
      mesh::Mat4d{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 123456.789, -98765.4321, 0.001, 1},
      mesh::Mat4d{1, 0, 0, 0, -0.0, 1, 0, 0, -0.0, 0, 1, 0, -0.0, 0, 0, 1}};
  const Vec3 colour{0.25f, 0.5f, -0.0f};
  std::size_t differing = 0;
  for (ProductMesh& mesh : meshes) {
    mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
    if (mesh.indices.empty()) continue;
    std::vector<Vec3> positions;
    for (const MeshVertex& v : mesh.vertices) positions.push_back(v.position);
    // The split written, then placed by each placement, and the placed boxes, as bytes.
    const auto split = [&](mesh::SplitPath path) {
      EXPECT_TRUE(mesh::useSplitPath(path));
      std::vector<MeshVertex> out(mesh.indices.size());
      mesh::writeCreaseSplitVertices(mesh, out.data());
      std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(out.data() + out.size()));
      for (const mesh::Mat4d& m : placements) {
        mesh::CreaseSplitter splitter(positions, colour, mesh.indices, out.data(), 1);
        splitter.faceNormals(0);
        splitter.splitVertices(0);
        splitter.finish();
        const mesh::Aabb box = splitter.place(0, m, 42);
        const auto* b = reinterpret_cast<const unsigned char*>(&box);
        bytes.insert(bytes.end(), b, b + sizeof box);
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(out.data() + out.size()));
      }
      return bytes;
    };
    if (split(GetParam()) != split(mesh::SplitPath::plain)) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "of " << meshes.size() << " meshes";
}

// Two faces on the edge (0, 1): the first flat, the second (1, 0, 3) turned about the edge by
// the angle that p3 = (0, -1, z) gives. The first z, stepping away from tan(crease) float by
// float, for which `holds` is true of the two faces' normals as the adjacency computes them.
template <typename Holds>
std::optional<ProductMesh> hingeWhere(Holds holds) {
  const float start = std::tan(mesh::kCreaseAngleDegrees * 0.017453292f);
  float up = start, down = start;
  for (int step = 0; step < 20000; ++step) {
    for (float z : {up, down}) {
      ProductMesh hinge = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, z}}, {0, 1, 2, 1, 0, 3});
      mesh::EdgeAdjacency adjacency;
      if (!mesh::buildEdgeAdjacency(hinge, adjacency)) return std::nullopt;
      if (holds(mesh::dot(adjacency.faces[0].normal, adjacency.faces[1].normal))) return hinge;
    }
    up = std::nextafter(up, 2.0f);
    down = std::nextafter(down, 0.0f);
  }
  return std::nullopt;
}

TEST_P(CreaseSplit, FacesAtExactlyTheCreaseAngleAreNeitherSharpNorJoined) {
  const float crease = mesh::kCreaseAngleDegrees;
  const float limit = std::cos(crease * 0.017453292f);
  // The angle as the rule computes it equal to the crease angle: the edge is not sharp, so the
  // corners on it take the mean of both faces.
  const auto atAngle = hingeWhere([crease](float d) {
    return std::acos(std::clamp(d, -1.0f, 1.0f)) * 57.29578f == crease;
  });
  // The dot product equal to the join limit: the faces stay in groups of their own.
  const auto atLimit = hingeWhere([limit](float d) { return d == limit; });
  ASSERT_TRUE(atAngle && atLimit) << "no pair of faces at exactly " << crease << " degrees";
  for (const ProductMesh* hinge : {&*atAngle, &*atLimit}) {
    mesh::EdgeAdjacency adjacency;
    ASSERT_TRUE(mesh::buildEdgeAdjacency(*hinge, adjacency));
    ProductMesh reference = *hinge;
    mesh::splitByCreaseAngle(reference, adjacency, crease);
    const ProductMesh split = mesh::buildCreaseSplitMesh(*hinge);
    ASSERT_EQ(split.vertices.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(std::memcmp(&split.vertices[k], &reference.vertices[k], sizeof(MeshVertex)), 0);
    }
  }
  mesh::EdgeAdjacency adjacency;
  ASSERT_TRUE(mesh::buildEdgeAdjacency(*atAngle, adjacency));
  EXPECT_FALSE(mesh::isSharpEdge(adjacency, mesh::edgeKey(0, 1), crease));
  const ProductMesh smooth = mesh::buildCreaseSplitMesh(*atAngle);
  // Corner 0 of the first face, at vertex 0 on the shared edge, and corner 1 of the second.
  for (std::size_t k : {0u, 4u}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(smooth.vertices[k].normal, mesh::averagedCornerNormal(adjacency, static_cast<std::uint32_t>(k / 3), 0, crease));
    EXPECT_NE(smooth.vertices[k].normal, adjacency.faces[k / 3].normal);
  }
  ASSERT_TRUE(mesh::buildEdgeAdjacency(*atLimit, adjacency));
  EXPECT_EQ(mesh::buildSmoothingGroups(adjacency, crease), (std::vector<std::int32_t>{0, 1}));
  const ProductMesh apart = mesh::buildCreaseSplitMesh(*atLimit);
  EXPECT_EQ(apart.vertices[0].faceGroup, 0);
  EXPECT_EQ(apart.vertices[3].faceGroup, 1);
}

TEST_P(CreaseSplit, SlabCapsOfManySegmentsAreEachOneSmoothFan) {
  // Each cap is a fan of 20,000 faces round its centre: one search per face over the whole fan
  // would take seconds; the split sums each smooth run once.
  constexpr std::uint32_t kSegments = 20000;
  const ProductMesh slab = circleSlab(kSegments);
  const ProductMesh split = mesh::buildCreaseSplitMesh(slab);
  ASSERT_EQ(split.vertices.size(), slab.indices.size());
  const auto centre = static_cast<std::uint32_t>(slab.vertices.size() - 2);
  std::size_t differing = 0;
  Vec3 capNormal[2];
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    for (std::uint32_t cap = 0; cap < 2; ++cap) {
      // Faces 4i + 2 (bottom) and 4i + 3 (top); the centre is corner 0 of each.
      const std::size_t at = (std::size_t{4} * i + 2 + cap) * 3;
      const MeshVertex& v = split.vertices[at];
      if (i == 0) capNormal[cap] = v.normal;
      const bool same = v.position == slab.vertices[centre + cap].position && v.normal == capNormal[cap] &&
                        v.faceGroup == split.vertices[(2 + cap) * 3].faceGroup;
      if (!same) ++differing;
      // The rim corners sit on the sharp edge to the side: the face's own normal.
      const Vec3 rim = split.vertices[at + 1].normal;
      if (rim.x != 0.0f || rim.y != 0.0f || std::abs(rim.z) < 0.999f) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  expectVec(capNormal[0], {0, 0, -1});
  expectVec(capNormal[1], {0, 0, 1});
  // The sides one group, each cap another.
  EXPECT_EQ(split.vertices[0].faceGroup, 0);
  EXPECT_EQ(split.vertices.back().faceGroup, 2);
  if (GetParam() == mesh::SplitPath::plain) return;
  std::vector<MeshVertex> plain(slab.indices.size());
  ASSERT_TRUE(mesh::useSplitPath(mesh::SplitPath::plain));
  mesh::writeCreaseSplitVertices(slab, plain.data());
  EXPECT_EQ(std::memcmp(plain.data(), split.vertices.data(), plain.size() * sizeof(MeshVertex)), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, CreaseSplit,
                         testing::Values(mesh::SplitPath::plain, mesh::SplitPath::sse2, mesh::SplitPath::avx2),
                         [](const testing::TestParamInfo<mesh::SplitPath>& param) { return pathName(param.param); });

} // namespace
