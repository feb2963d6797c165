// Mesh transforms, welding and measures, and faceted breps built through OpenCASCADE.

#include <cmath>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"
#include "ifclib/geom/kernel/vertex_weld.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

Mesh boxMesh() { return triangulate(makeBlock(1, 2, 3), MeshOptions{}); }

TEST(MeshTransform, MirrorKeepsOutwardWindingAndNormals) {
  // The determinants are -1, -1 and -2, so the expected volumes are 6, 6 and 12. All three
  // matrices reverse handedness: unless the winding is swapped as well, meshVolume comes out
  // negative.
  for (const Matrix4& mirror : {Matrix4::scale(-1, 1, 1), Matrix4::scale(1, 1, -1),
                                Matrix4::translation({7, 0, 0}) * Matrix4::scale(1, -2, 1)}) {
    Mesh mesh = boxMesh();
    const double expected = 6.0 * std::abs(mirror.determinant3());
    transformMesh(mesh, mirror);
    EXPECT_NEAR(meshVolume(mesh), expected, 1e-9);
    EXPECT_TRUE(isClosedOriented(mesh));
    const Bounds b = meshBounds(mesh);
    // The box is convex, so an outward normal at a corner has a positive product with the
    // direction from the centre to that corner; a flipped one gives a negative product.
    const Vec3 centre = (b.min + b.max) * 0.5;
    for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
      const Vec3 n{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]};
      EXPECT_GT(dot(n, mesh.vertex(i) - centre), 0.0);
    }
  }
}

TEST(MeshTransform, NonUniformScaleScalesVolume) {
  Mesh mesh = boxMesh();
  transformMesh(mesh, Matrix4::scale(2, 3, 0.5));
  EXPECT_NEAR(meshVolume(mesh), 18.0, 1e-9);
}

TEST(Mesher, WithoutWeldingEachFaceKeepsFlatNormals) {
  MeshOptions options;
  options.weld = false;
  const Mesh mesh = triangulate(makeBlock(1, 2, 3), options);
  EXPECT_EQ(mesh.vertexCount(), 24u);
  EXPECT_EQ(countWeldedVertices(mesh), 8u);
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    const double ax = std::abs(mesh.normals[3 * i]), ay = std::abs(mesh.normals[3 * i + 1]),
                 az = std::abs(mesh.normals[3 * i + 2]);
    // On an axis-aligned block a flat unit normal has one component of size 1; a normal averaged
    // over the three faces at a corner would have none.
    EXPECT_NEAR(std::max({ax, ay, az}), 1.0, 1e-12);
  }
}

TEST(Mesher, LargeCoordinatesKeepMillimetrePrecision) {
  const Vec3 site{2.5e6, 6.1e6, 412.0};
  // Doubles near 6.1e6 lie about 1e-9 apart, well inside the 1e-7 tolerance, while single
  // precision would step by 0.5 and swallow the whole block.
  const Mesh mesh = triangulate(makeBlock(0.3, 0.2, 0.1, Matrix4::translation(site)), MeshOptions{});
  EXPECT_EQ(mesh.vertexCount(), 8u);
  expectBounds(mesh, site, site + Vec3{0.3, 0.2, 0.1}, 1e-7);
  EXPECT_NEAR(meshVolume(mesh), 0.006, 1e-9);
}

TEST(Mesher, PlanarFastPathAgreesWithTheIncrementalMesher) {
  // Planar faces by ear clipping next to curved faces meshed by OpenCASCADE must still weld
  // into one closed surface of the same volume.
  const TopoDS_Shape wall = makeBlock(4, 0.3, 3);
  const TopoDS_Shape window = makeBlock(1, 1, 1, Matrix4::translation({1, -0.5, 1}));
  const TopoDS_Shape hole = makeCylinder(0.4, 2, Matrix4::placement({3, -0.5, 1.5}, {0, 1, 0}, {1, 0, 0}));
  IShapeProfile beam{0.1, 0.2, 0.0056, 0.0085, 0.012};
  const struct {
    const char* name;
    TopoDS_Shape shape;
  } cases[] = {
      {"wall with a window and a round hole", cutAll(wall, {window, hole}).shape},
      {"filleted I beam", extrude(makeProfileFace(Profile{beam, Matrix4::identity()}), {0, 0, 1}, 2.0)},
      {"mirrored pyramid", transformShape(makeRectangularPyramid(2, 4, 3), Matrix4::scale(1, -1, 1))},
      {"moved block", makeBlock(1, 2, 3, Matrix4::placement({5, 5, 5}, {1, 1, 0}, {0, 0, 1}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeshOptions fast, occt;
    occt.planarFastPath = false;
    const Mesh a = triangulate(c.shape, fast);
    const Mesh b = triangulate(c.shape, occt);
    EXPECT_TRUE(isClosedOriented(a));
    EXPECT_TRUE(isClosedOriented(b));
    // The tolerance is far tighter than the error of replacing arcs by chords, so it holds only if
    // both runs divide the curved edges alike.
    EXPECT_NEAR(meshVolume(a), meshVolume(b), std::abs(meshVolume(b)) * 1e-9);
    // Two inside-out meshes would also agree with each other, so the sign is checked apart; the
    // mirrored pyramid is the likeliest to turn over.
    EXPECT_GT(meshVolume(a), 0.0);
    EXPECT_EQ(a.vertexCount(), b.vertexCount());
  }
}

// A slab whose outline runs through (3, mid): with mid far away (a unit mistake: 1e10 mm) one edge
// is an arc ten thousand kilometres in radius.
TopoDS_Shape slabThrough(double mid) {
  Curve outline;
  // With mid = 5 the arc rises 1 above a chord of 6, which gives a radius of (9 + 1) / 2 = 5 about
  // (3, 0).
  outline.segments = {LineSegment{{0, 0, 0}, {6, 0, 0}}, LineSegment{{6, 0, 0}, {6, 4, 0}},
                      ArcThroughPoints{{6, 4, 0}, {3, mid, 0}, {0, 4, 0}}, LineSegment{{0, 4, 0}, {0, 0, 0}}};
  return extrude(makeProfileFace(Profile{ArbitraryProfile{outline, {}}, Matrix4::identity()}), {0, 0, 1}, 0.2);
}

TEST(Mesher, AFarProfilePointMakesACoarserItemNotMillionsOfTriangles) {
  const Mesh far = triangulate(slabThrough(1e7), MeshOptions{});
  expectWellFormed(far);
  EXPECT_LT(far.faces.size() / 3, 20000u);
  EXPECT_GT(meshVolume(far), 0.0);

  // An ordinary item keeps the deflection asked for: its arc has the segments it always had.
  const Mesh near = triangulate(slabThrough(5.0), MeshOptions{});
  EXPECT_TRUE(isClosedOriented(near));
  // A closed surface without holes has 2V - 4 triangles, so 192 means 98 vertices. With 49 on each
  // outline, less the 4 corners, that leaves 45 points inside the arc, or 46 chords.
  EXPECT_EQ(near.faces.size() / 3, 192u);
}

TEST(MeshOps, WeldingMergesNearDuplicatesAndDropsCollapsedTriangles) {
  Mesh mesh;
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1 + 1e-12, 0, 0, 1, 1, 0, 0, 1 + 1e-12, 0, 0, 0, 1e-13};
  mesh.faces = {0, 1, 2, 3, 4, 5, 0, 6, 1};
  // Vertices 3, 5 and 6 merge into 1, 2 and 0, which leaves 4. The second triangle then shares an
  // edge with the first, and the third becomes 0, 0, 1 and is dropped.
  weldVertices(mesh, 1e-9);
  EXPECT_EQ(mesh.vertexCount(), 4u);
  EXPECT_EQ(mesh.triangleCount(), 2u);
  EXPECT_EQ(mesh.faces[3], mesh.faces[1]);
  EXPECT_EQ(mesh.faces[5], mesh.faces[2]);
}

// Each position in turn: the vertex it welds to, numbered as vertices are made.
TEST(VertexWeld, PositionsWeldToTheEarliestVertexWithinTheToleranceInEveryCoordinate) {
  // With a tolerance of 1, the position 0.95 is 0.75 from both 0.2 and 1.7, and vertex 0 wins by
  // age. With tolerance 0, -0.0 has other bits than 0.0 and makes a vertex of its own.
  const struct {
    const char* what;
    double tolerance;
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> vertices;
  } cases[] = {
      {"within the tolerance on every axis", 1e-6, {{0, 0, 0}, {1e-6, -1e-6, 1e-6}, {1, 0, 0}}, {0, 0, 1}},
      {"beyond it on one axis only", 1e-6, {{0, 0, 0}, {0, 0, 2e-6}, {0, 0, 1e-6}}, {0, 1, 0}},
      // Vertices 1.5 tolerances apart: a position within the tolerance of both takes the earlier,
      // in whichever order their cells come.
      {"between two vertices", 1.0, {{0.2, 0, 0}, {1.7, 0, 0}, {0.95, 0, 0}}, {0, 1, 0}},
      {"between two vertices, the later one lower", 0.25, {{1.2, 0, 0}, {0.8, 0, 0}, {1.0, 0, 0}}, {0, 1, 0}},
      {"across cell borders", 0.5, {{0.999, 0, 0}, {1.001, 0, 0}, {-0.001, -0.001, 0}, {0.001, 0.001, 0}},
       {0, 0, 1, 1}},
      {"exact: equal bits only", 0.0, {{0, 0, 0}, {-0.0, 0, 0}, {0, 0, 0}, {1e-300, 0, 0}}, {0, 1, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VertexWeld weld(c.tolerance);
    std::vector<std::uint32_t> got;
    for (const Vec3& p : c.positions)
      got.push_back(weld.add(p));
    EXPECT_EQ(got, c.vertices);
    ASSERT_EQ(weld.size(), static_cast<std::size_t>(*std::max_element(got.begin(), got.end())) + 1);
    // A vertex keeps the coordinates of the position that made it.
    for (std::size_t i = 0; i < got.size(); ++i) {
      // A position made a vertex if its number exceeds all before it; one that welded repeats an
      // earlier number and may differ in x, as 0.95 does from 0.2. Testing i == 0 first avoids
      // dereferencing the maximum of an empty range.
      if (i == 0 || got[i] > *std::max_element(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(i))) {
        EXPECT_EQ(weld.positions()[got[i]].x, c.positions[i].x);
      }
    }
  }
}

TEST(MeshOps, VolumeOfAUnitCubeFarAway) {
  Mesh mesh = triangulate(makeBlock(1, 1, 1, Matrix4::translation({1e6, -3e6, 1e4})), MeshOptions{});
  // Products of these coordinates reach 3e16, where doubles lie 4 apart, so volume terms taken
  // from the world origin could not be relied on to give 1 within 1e-9.
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-9);
  flipWinding(mesh);
  EXPECT_NEAR(meshVolume(mesh), -1.0, 1e-9);
  EXPECT_FALSE(meshBounds(Mesh{}).valid);
}

// The loops run counter-clockwise seen from outside: the first one's edges, +y then +x, have a
// cross product along -z, out of the bottom. Reversing all of them keeps the faces consistent with
// one another but turns the cube inside out.
std::vector<PolygonFace> cubeFaces(bool inward) {
  std::vector<std::vector<Vec3>> loops = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
  std::vector<PolygonFace> faces;
  for (auto& l : loops) {
    if (inward)
      std::reverse(l.begin(), l.end());
    faces.push_back(PolygonFace{l, {}});
  }
  return faces;
}

TEST(FacetedBrep, CubeSewsIntoAnOutwardSolid) {
  for (bool inward : {false, true}) {
    SCOPED_TRACE(inward ? "loops inward" : "loops outward");
    const TopoDS_Shape solid = makeFacetedBrep(cubeFaces(inward));
    // The volume must be positive for both windings, so the solid's orientation cannot simply
    // follow the input loops.
    EXPECT_NEAR(shapeVolume(solid), 1.0, 1e-9);
    const Mesh mesh = triangulate(solid, MeshOptions{});
    EXPECT_EQ(mesh.vertexCount(), 8u);
    EXPECT_TRUE(isClosedOriented(mesh));
    EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-9);
  }
}

TEST(FacetedBrep, FacesWithInnerLoopsMakeAFrame) {
  // A 3 x 3 x 1 block with a 1 x 1 hole through it: top and bottom carry inner loops.
  std::vector<PolygonFace> faces;
  const std::vector<Vec2> outer{{0, 0}, {3, 0}, {3, 3}, {0, 3}};
  const std::vector<Vec2> inner{{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  auto at = [](const Vec2& p, double z) { return Vec3{p.x, p.y, z}; };
  PolygonFace top, bottom;
  for (const Vec2& p : outer) {
    top.outer.push_back(at(p, 1));
    // Inserting at the front reverses the outline, so the bottom faces down while the top faces
    // up.
    bottom.outer.insert(bottom.outer.begin(), at(p, 0));
  }
  top.inner.emplace_back();
  bottom.inner.emplace_back();
  for (const Vec2& p : inner) {
    // The hole is listed in the same direction on both levels, so it runs with the top's outer
    // loop and against the bottom's; the builder has to accept both.
    top.inner.back().push_back(at(p, 1));
    bottom.inner.back().push_back(at(p, 0));
  }
  faces.push_back(top);
  faces.push_back(bottom);
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec2 a = outer[i], b = outer[(i + 1) % 4];
    faces.push_back(PolygonFace{{at(a, 0), at(b, 0), at(b, 1), at(a, 1)}, {}});
    const Vec2 c = inner[i], d = inner[(i + 1) % 4];
    // Going up first makes the hole's walls face into the hole, away from the material: at the
    // wall y = 1, +z crossed with +x gives +y.
    faces.push_back(PolygonFace{{at(c, 0), at(c, 1), at(d, 1), at(d, 0)}, {}});
  }
  const TopoDS_Shape solid = makeFacetedBrep(faces);
  const Mesh mesh = triangulate(solid, MeshOptions{});
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 8.0, 1e-9);
  EXPECT_EQ(mesh.vertexCount(), 16u);
}

TEST(FacetedBrep, NonPlanarAndDegenerateFaces) {
  std::vector<PolygonFace> faces = cubeFaces(false);
  // Lift one top corner: the top quad is no longer planar and is split into triangles; the
  // side faces meeting it become non-planar too.
  for (auto& f : faces)
    for (auto& p : f.outer)
      if (p.x == 1 && p.y == 1 && p.z == 1)
        p.z = 1.2;
  faces.push_back(PolygonFace{{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}, {}});
  std::size_t rejected = 0;
  const TopoDS_Shape shape = makeFacetedBrep(faces, BrepOptions{}, &rejected);
  EXPECT_EQ(rejected, 1u);
  const Mesh mesh = triangulate(shape, MeshOptions{});
  EXPECT_TRUE(isClosedOriented(mesh));
  // The exact volume depends on the diagonal the lifted top is split along: 1 + 0.2 / 3 through
  // the lifted corner, 1 + 0.1 / 3 across it. Either exceeds 1.
  EXPECT_GT(meshVolume(mesh), 1.0);
  EXPECT_THROW((void)makeFacetedBrep({}), GeometryError);
}

} // namespace
