// Triangulated and polygonal face sets straight to meshes, and the ear clipper beneath them.

#include <cmath>

#include "ifclib/geom/kernel/face_set.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

// Corners 1 to 4 go round the bottom at z = 0 and 5 to 8 round the top in the same order, so
// corner i + 4 stands directly above corner i.
const std::vector<Vec3> kCubePoints{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Outward quads of the unit cube, 1-based.
const std::vector<std::vector<std::int64_t>> kCubeQuads{{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5},
                                                        {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};

// Splits each quad along the diagonal from its first to its third corner, which keeps the quad's
// winding. The triangles share the 8 points by index, so the set is closed before any welding.
TriangulatedFaceSet cubeTriangles() {
  TriangulatedFaceSet set;
  set.coordinates = kCubePoints;
  for (const auto& q : kCubeQuads) {
    set.coordIndex.push_back({q[0], q[1], q[2]});
    set.coordIndex.push_back({q[0], q[2], q[3]});
  }
  set.closed = true;
  return set;
}

// Half the length of the cross product, so it has no sign: a triangle turned over counts the same
// as one facing the right way.
double triangleArea(const Mesh& m, std::size_t t) {
  const Vec3 a = m.vertex(m.faces[3 * t]), b = m.vertex(m.faces[3 * t + 1]), c = m.vertex(m.faces[3 * t + 2]);
  return length(cross(b - a, c - a)) / 2;
}

// Because the areas are unsigned, overlapping triangles make the sum too large instead of
// cancelling out. Winding has to be checked separately.
double totalArea(const Mesh& m) {
  double s = 0;
  for (std::size_t t = 0; t < m.triangleCount(); ++t)
    s += triangleArea(m, t);
  return s;
}

TEST(TriangulatedFaceSet, CubeIsClosedWithUnitVolume) {
  const Mesh mesh = meshTriangulatedFaceSet(cubeTriangles());
  expectWellFormed(mesh);
  EXPECT_EQ(mesh.vertexCount(), 8u);
  EXPECT_EQ(mesh.triangleCount(), 12u);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
}

TEST(TriangulatedFaceSet, ClosedSetWrittenInsideOutIsTurnedOutward) {
  TriangulatedFaceSet set = cubeTriangles();
  // Exchanging two corners reverses a triangle, so all twelve now face inward and the signed
  // volume of the input is -1.
  for (auto& t : set.coordIndex)
    std::swap(t[1], t[2]);
  EXPECT_NEAR(meshVolume(meshTriangulatedFaceSet(set)), 1.0, 1e-12);
  // Without the closed flag the set is a surface and keeps its winding.
  set.closed.reset();
  EXPECT_NEAR(meshVolume(meshTriangulatedFaceSet(set)), -1.0, 1e-12);
}

TEST(TriangulatedFaceSet, DuplicatedCoordinatesAreWelded) {
  // One coordinate per triangle corner, as flat-shading exporters write.
  TriangulatedFaceSet flat;
  const TriangulatedFaceSet cube = cubeTriangles();
  // Gives every triangle three points of its own. Indices are 1-based, hence the -1 on reading; on
  // writing, the size just after the push is already the new point's 1-based index.
  for (const auto& t : cube.coordIndex) {
    std::array<std::int64_t, 3> tri{};
    for (int k = 0; k < 3; ++k) {
      flat.coordinates.push_back(cube.coordinates[t[k] - 1]);
      tri[k] = static_cast<std::int64_t>(flat.coordinates.size());
    }
    flat.coordIndex.push_back(tri);
  }
  const Mesh welded = meshTriangulatedFaceSet(flat);
  EXPECT_EQ(welded.vertexCount(), 8u);
  EXPECT_TRUE(isClosedOriented(welded));
  FaceSetOptions noWeld;
  noWeld.weld = false;
  // 12 triangles x 3 corners: with welding off, no point is merged.
  EXPECT_EQ(meshTriangulatedFaceSet(flat, noWeld).vertexCount(), 36u);
}

TEST(TriangulatedFaceSet, PointIndexListIsFollowed) {
  TriangulatedFaceSet set = cubeTriangles();
  // Coordinates shuffled behind a point index list, with an unused point in front.
  set.coordinates.insert(set.coordinates.begin(), Vec3{99, 99, 99});
  // The inserted point moves every coordinate up by one, so entry i names coordinate i + 1. Index
  // 1 in a triangle, for example, leads to entry 2, which is the second coordinate, {0, 0, 0}.
  for (std::int64_t i = 1; i <= 8; ++i)
    set.pnIndex.push_back(i + 1);
  const Mesh mesh = meshTriangulatedFaceSet(set);
  EXPECT_EQ(mesh.vertexCount(), 8u);
  // Zero tolerance: the corners must come through exactly, and the unused point at 99 would
  // stretch the box if it reached the mesh.
  expectBounds(mesh, {0, 0, 0}, {1, 1, 1}, 0.0);
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
}

TEST(TriangulatedFaceSet, BadIndicesAreRejectedNotFatal) {
  TriangulatedFaceSet set = cubeTriangles();
  // Four ways to be unusable: 0 is below the 1-based range, 9 is past the 8 points, -3 is
  // negative, and {1, 1, 2} repeats a corner and so has no area.
  set.coordIndex.push_back({0, 1, 2});
  set.coordIndex.push_back({1, 2, 9});
  set.coordIndex.push_back({-3, 1, 2});
  set.coordIndex.push_back({1, 1, 2});
  std::size_t rejected = 0;
  const Mesh mesh = meshTriangulatedFaceSet(set, {}, &rejected);
  EXPECT_EQ(rejected, 4u);
  EXPECT_EQ(mesh.triangleCount(), 12u);
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
}

TEST(TriangulatedFaceSet, GivenNormalsAreUsed) {
  TriangulatedFaceSet set;
  set.coordinates = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  set.coordIndex = {{1, 2, 3}};
  // One normal per point, deliberately not of unit length, so the checks below also cover
  // normalizing.
  set.normals = {{0, 0, 2}, {0, 0, 2}, {0, 1, 1}};
  const Mesh mesh = meshTriangulatedFaceSet(set);
  ASSERT_EQ(mesh.normals.size(), 9u);
  // Normals are stored flat as x, y, z per vertex: element 2 is the first vertex's z, and element
  // 7 the third vertex's y, 1 / sqrt(2) after scaling {0, 1, 1}.
  EXPECT_DOUBLE_EQ(mesh.normals[2], 1.0);
  EXPECT_NEAR(mesh.normals[7], std::sqrt(0.5), 1e-12);
}

TEST(PolygonalFaceSet, CubeOfQuads) {
  PolygonalFaceSet set;
  set.coordinates = kCubePoints;
  for (const auto& q : kCubeQuads)
    set.faces.push_back(IndexedPolygonalFace{q, {}});
  set.closed = true;
  const Mesh mesh = meshPolygonalFaceSet(set);
  EXPECT_EQ(mesh.vertexCount(), 8u);
  EXPECT_EQ(mesh.triangleCount(), 12u);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
}

TEST(PolygonalFaceSet, FaceWithVoidCoversOnlyTheRing) {
  PolygonalFaceSet set;
  // A 3 x 3 square with a 1 x 1 void, 9 - 1 = 8. The void is wound the same way as the outer loop,
  // so the mesher can't count on opposite winding.
  set.coordinates = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
  set.faces.push_back(IndexedPolygonalFace{{1, 2, 3, 4}, {{5, 6, 7, 8}}});
  const Mesh mesh = meshPolygonalFaceSet(set);
  EXPECT_NEAR(totalArea(mesh), 8.0, 1e-12);
  EXPECT_EQ(mesh.vertexCount(), 8u);
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    const Vec3 c = (mesh.vertex(mesh.faces[3 * t]) + mesh.vertex(mesh.faces[3 * t + 1]) +
                    mesh.vertex(mesh.faces[3 * t + 2])) * (1.0 / 3.0);
    EXPECT_FALSE(c.x > 1 && c.x < 2 && c.y > 1 && c.y < 2) << "triangle " << t << " lies in the void";
    const Vec3 n = cross(mesh.vertex(mesh.faces[3 * t + 1]) - mesh.vertex(mesh.faces[3 * t]),
                         mesh.vertex(mesh.faces[3 * t + 2]) - mesh.vertex(mesh.faces[3 * t]));
    EXPECT_GT(n.z, 0.0) << "triangle " << t << " is turned over";
  }
}

TEST(PolygonalFaceSet, RepeatedClosingPointAndBadIndex) {
  PolygonalFaceSet set;
  set.coordinates = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The fifth index repeats the first. The loop must be taken as a plain quad, giving two
  // triangles, and not be counted as rejected; only the next face, with index 7 of 4 points, is.
  set.faces.push_back(IndexedPolygonalFace{{1, 2, 3, 4, 1}, {}});
  set.faces.push_back(IndexedPolygonalFace{{1, 2, 7}, {}});
  std::size_t rejected = 0;
  const Mesh mesh = meshPolygonalFaceSet(set, {}, &rejected);
  EXPECT_EQ(rejected, 1u);
  EXPECT_EQ(mesh.triangleCount(), 2u);
  EXPECT_NEAR(totalArea(mesh), 1.0, 1e-12);
}

struct PolygonCase {
  const char* name;
  std::vector<Vec3> outer;
  std::vector<std::vector<Vec3>> holes;
  double area;
};

TEST(EarClipping, ConcaveCollinearTiltedAndHoledPolygons) {
  // The two axes are perpendicular but not of unit length. The comb's expected area is that of the
  // flat outline, so the placement must preserve lengths.
  const Matrix4 tilt = Matrix4::placement({5, -2, 7}, {1, 1, 1}, {1, -1, 0});
  auto tilted = [&](std::vector<Vec3> pts) {
    for (Vec3& p : pts)
      p = tilt.transformPoint(p);
    return pts;
  };
  const std::vector<Vec3> lShape{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  // Areas by hand: the comb is 5 x 3 less two 1 x 2 gaps, and the plate 10 x 4 less two 2 x 2
  // holes, one wound each way.
  const std::vector<PolygonCase> cases = {
      {"L shape", lShape, {}, 3.0},
      {"L shape clockwise", {lShape.rbegin(), lShape.rend()}, {}, 3.0},
      {"collinear points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {0, 2, 0}, {0, 1, 0}}, {}, 4.0},
      {"tilted comb", tilted({{0, 0, 0}, {5, 0, 0}, {5, 3, 0}, {4, 3, 0}, {4, 1, 0}, {3, 1, 0}, {3, 3, 0},
                              {2, 3, 0}, {2, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}),
       {}, 15.0 - 4.0},
      {"two holes", {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {0, 4, 0}},
       {{{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}, {{6, 1, 0}, {6, 3, 0}, {8, 3, 0}, {8, 1, 0}}}, 40.0 - 8.0},
  };
  for (const PolygonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Returned indices count the outer points first, then each hole's in order, so the loops are
    // joined the same way here.
    std::vector<Vec3> all = c.outer;
    for (const auto& h : c.holes)
      all.insert(all.end(), h.begin(), h.end());
    const std::vector<std::uint32_t> tris = triangulatePolygon(c.outer, c.holes);
    ASSERT_EQ(tris.size() % 3, 0u);
    // This normal follows the outer loop's own winding, so the clockwise L expects clockwise
    // triangles. Zero is allowed below, since collinear points may give triangles without area.
    const Vec3 n = newellNormal(c.outer);
    double area = 0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      const Vec3 cr = cross(all[tris[t + 1]] - all[tris[t]], all[tris[t + 2]] - all[tris[t]]);
      EXPECT_GE(dot(cr, n), 0.0) << "triangle " << t / 3 << " winds against the outer loop";
      area += length(cr) / 2;
    }
    EXPECT_NEAR(area, c.area, 1e-9);
  }
}

TEST(EarClipping, PlateWithFourHundredHoles) {
  // A 21 x 21 plate perforated by a 20 x 20 grid of 0.5 squares: bridges and ears at scale.
  const std::vector<Vec3> outer{{0, 0, 0}, {21, 0, 0}, {21, 21, 0}, {0, 21, 0}};
  std::vector<std::vector<Vec3>> holes;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      // Squares run from 0.75 + i to 1.25 + i, leaving 0.5 between neighbours and 0.75 at the
      // plate's rim.
      const double x = 0.75 + i, y = 0.75 + j;
      holes.push_back({{x, y, 0}, {x, y + 0.5, 0}, {x + 0.5, y + 0.5, 0}, {x + 0.5, y, 0}});
    }
  // 4 + 1600 = 1604 corners and 400 holes, so 1604 + 800 - 2 = 2402 triangles are expected at the
  // end.
  const std::vector<std::uint32_t> tris = triangulatePolygon(outer, holes);
  std::vector<Vec3> all = outer;
  for (const auto& h : holes)
    all.insert(all.end(), h.begin(), h.end());
  double area = 0;
  for (std::size_t t = 0; t < tris.size(); t += 3) {
    // The plate lies in XY and its outer loop runs counterclockwise, so z alone is twice the
    // signed area.
    const Vec3 cr = cross(all[tris[t + 1]] - all[tris[t]], all[tris[t + 2]] - all[tris[t]]);
    ASSERT_GE(cr.z, 0.0) << "triangle " << t / 3 << " is turned over";
    area += cr.z / 2;
  }
  EXPECT_NEAR(area, 441.0 - 400 * 0.25, 1e-9);
  // Euler: a polygon with h holes and n corners takes n + 2h - 2 triangles.
  EXPECT_EQ(tris.size() / 3, all.size() + 2 * holes.size() - 2);
}

} // namespace
