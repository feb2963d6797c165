// Cuts by convex solids of convex hosts and of faceted, non-convex ones, meshed without the
// general boolean, checked against volumes worked out by hand and against the general boolean's
// result for the same input.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <BRepCheck_Analyzer.hxx>

#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/solid.h"
#include "kernel_test_util.h"

namespace convexcuttest {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

TopoDS_Shape box(Vec3 min, Vec3 max) {
  return makeBlock(max.x - min.x, max.y - min.y, max.z - min.z, Matrix4::translation(min));
}

constexpr double kTolerance = 1e-5;

struct CutCase {
  std::string name;
  std::vector<TopoDS_Shape> cutters;
  double volume;  // by hand
};

// Host: the wall 0..4 x 0..0.2 x 0..3 (2.4 m3).
std::vector<CutCase> cutCases() {
  const Matrix4 turned = Matrix4::translation({2, 0.1, 1.5}) * Matrix4::rotation({0, 0, 1}, 0.5);
  return {
      {"through opening", {box({1, -0.1, 0.5}, {2, 0.3, 2.5})}, 2.4 - 0.4},
      {"flush opening", {box({1, 0, 0.5}, {2, 0.2, 2.5})}, 2.4 - 0.4},
      {"niche from one face", {box({1, 0.1, 0.5}, {2, 0.3, 2.5})}, 2.4 - 0.2},
      {"cutter touching the face from outside", {box({1, 0.2, 0.5}, {2, 0.5, 2.5})}, 2.4},
      {"cutter far away", {box({10, 10, 10}, {11, 11, 11})}, 2.4},
      {"cutter taking everything", {box({-1, -1, -1}, {5, 1, 4})}, 0.0},
      {"corner notch", {box({3.5, -1, 2.5}, {5, 1, 4})}, 2.4 - 0.5 * 0.2 * 0.5},
      {"two openings side by side, touching", {box({1, -1, 1}, {2, 1, 2}), box({2, -1, 1}, {3, 1, 2})}, 2.4 - 0.4},
      {"overlapping openings sharing their sill", {box({1, -1, 1}, {2.5, 1, 2}), box({2, -1, 1}, {3, 1, 2.5})},
       2.4 - 0.2 * (1.5 + 1.5 - 0.5)},
      {"the same opening twice", {box({1, -1, 1}, {2, 1, 2}), box({1, -1, 1}, {2, 1, 2})}, 2.4 - 0.2},
      {"turned block through the wall", {makeBlock(0.5, 2, 0.5, turned * Matrix4::translation({-0.25, -1, -0.25}))},
       2.4 - 0.2 * 0.5 * 0.5 / std::cos(0.5)},
  };
}

// A direct cut against the general boolean's `reference`: both hold `volume`; a cut that leaves
// anything is well formed, closed, and spans the reference's box.
void expectCutLikeTheBoolean(const std::optional<Mesh>& mesh, double volume, const Mesh& reference) {
  ASSERT_TRUE(mesh.has_value());
  EXPECT_NEAR(meshVolume(*mesh), volume, 1e-9);
  EXPECT_NEAR(meshVolume(*mesh), meshVolume(reference), 1e-9);
  if (volume == 0.0) {
    EXPECT_TRUE(mesh->empty());
    return;
  }
  expectWellFormed(*mesh);
  EXPECT_TRUE(isClosedOriented(*mesh));
  const Bounds b = meshBounds(reference);
  expectBounds(*mesh, b.min, b.max, 1e-9);
}

TEST(ConvexCut, MatchesTheVolumesAndTheGeneralBoolean) {
  const TopoDS_Shape wall = box({0, 0, 0}, {4, 0.2, 3});
  for (const CutCase& c : cutCases()) {
    SCOPED_TRACE(c.name);
    expectCutLikeTheBoolean(cutConvexMesh(wall, c.cutters, MeshOptions{}, kTolerance), c.volume,
                            triangulate(cutAll(wall, c.cutters).shape, MeshOptions{}));
  }
}

TEST(ConvexCut, WallWithAnOpeningTakesTheFewestTriangles) {
  // Each wall face around the opening is one polygon with a hole (8 triangles), the four sides
  // and four reveals two each.
  const std::optional<Mesh> mesh =
      cutConvexMesh(box({0, 0, 0}, {4, 0.2, 3}), {box({1, -0.1, 0.5}, {2, 0.3, 2.5})}, MeshOptions{}, kTolerance);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_EQ(mesh->triangleCount(), 32u);
  EXPECT_EQ(mesh->vertexCount(), 16u);
}

TEST(ConvexCut, LeavesOtherShapesToTheGeneralBoolean) {
  const TopoDS_Shape wall = box({0, 0, 0}, {4, 0.2, 3});
  // An L-shaped host (two blocks fused) and a cylinder reaching the wall are not taken.
  const TopoDS_Shape l = booleanOp(BooleanOperation::Union, box({0, 0, 0}, {2, 1, 1}), box({0, 0, 0}, {1, 2, 1}));
  EXPECT_FALSE(cutConvexMesh(l, {box({0.5, 0.5, -1}, {0.7, 0.7, 2})}, MeshOptions{}, kTolerance).has_value());
  const TopoDS_Shape cylinder = makeCylinder(0.2, 1.0, Matrix4::translation({2, -0.5, 1.5}) *
                                                          Matrix4::rotation({1, 0, 0}, -kPi / 2));
  EXPECT_FALSE(cutConvexMesh(wall, {cylinder}, MeshOptions{}, kTolerance).has_value());
  // Far from the host a cylinder does not matter.
  const TopoDS_Shape farCylinder = makeCylinder(0.2, 1.0, Matrix4::translation({20, 0, 0}));
  const std::optional<Mesh> mesh = cutConvexMesh(wall, {farCylinder}, MeshOptions{}, kTolerance);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_NEAR(meshVolume(*mesh), 2.4, 1e-9);
  // Nor does one ending on the host's face (a pipe hole through the next wall layer), while one
  // reaching a millimetre into it is left to the general boolean.
  const Matrix4 alongY = Matrix4::rotation({1, 0, 0}, -kPi / 2);
  const TopoDS_Shape endingCylinder = makeCylinder(0.2, 1.0, Matrix4::translation({2, -1.0, 1.5}) * alongY);
  const std::optional<Mesh> touched = cutConvexMesh(wall, {endingCylinder, box({1, -1, 0.5}, {1.5, 1, 1})},
                                                    MeshOptions{}, kTolerance);
  ASSERT_TRUE(touched.has_value());
  EXPECT_NEAR(meshVolume(*touched), 2.4 - 0.5 * 0.2 * 0.5, 1e-9);
  const TopoDS_Shape enteringCylinder = makeCylinder(0.2, 1.0, Matrix4::translation({2, -0.999, 1.5}) * alongY);
  EXPECT_FALSE(cutConvexMesh(wall, {enteringCylinder}, MeshOptions{}, kTolerance).has_value());
}

TEST(ConvexCut, CutterFacesMicrometresOffTheHostsAreCutAsOnThem) {
  // A layer of a layered wall as an exporter writes it: its profile 0.24 x 3.04, swept 9.87 along
  // X, less the top 0.22 as a faceted box whose faces lie on the layer's but for single-precision
  // noise: its inner face is 0.5 um off the layer's, which leans by 2.5 um over its height.
  const std::vector<Vec3> profile{{-0.239999992549, 0, 0}, {-2.53647807791e-6, 0, 0}, {2.98022995171e-10, 3.04, 0},
                                  {-0.239999992549, 3.04, 0}};
  const Matrix4 frame = Matrix4::placement({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const ConvexPolyhedron layer = convexExtrusion(profile, {0, 0, 9.87000021135}, frame);
  const Vec3 a{9.87000021135, -0.239999992549, 2.82}, b{9.87000021135, 5.09906774582e-7, 2.82},
      c{9.87000021135, 2.98022939660e-10, 3.04}, d{9.87000021135, -0.239999992549, 3.04},
      e{0, 4.87339827160e-7, 2.82}, f{0, -0.239999992549, 2.82}, g{0, 2.98022939660e-10, 3.04},
      h{0, -0.239999992549, 3.04};
  const TopoDS_Shape top =
      makeFacetedBrep({{{a, b, c, d}, {}}, {{e, b, a, f}, {}}, {{b, e, g, c}, {}}, {{c, g, h, d}, {}},
                       {{f, a, d, h}, {}}, {{e, f, h, g}, {}}});
  // What is left is the layer below 2.82: its profile there by hand.
  const double right0 = -2.53647807791e-6, right1 = 2.98022995171e-10;
  const double rightAt = right0 + (right1 - right0) * 2.82 / 3.04;
  const double area = 0.239999992549 * 2.82 + 0.5 * (right0 + rightAt) * 2.82;
  const std::optional<Mesh> mesh = cutConvexMesh({layer}, {top}, {}, MeshOptions{}, kTolerance);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_NEAR(meshVolume(*mesh), area * 9.87000021135, 1e-9);
  expectWellFormed(*mesh);
  EXPECT_TRUE(isClosedOriented(*mesh));
  expectBounds(*mesh, {0, -0.239999992549, 0}, {9.87000021135, 0, 2.82}, kTolerance);
}

TEST(ConvexCut, ClippedBoxIsAValidSolidOfTheClippedVolume) {
  // The unit cube less the corner beyond x + y + z = 2.5: a tetrahedron of legs 0.5.
  const Vec3 n = normalized({1, 1, 1});
  const ConvexPolyhedron clipped = clipConvex(convexBox({0, 0, 0}, {1, 1, 1}), {{n, 2.5 / std::sqrt(3.0)}}, 1e-9);
  EXPECT_EQ(clipped.faces.size(), 7u);
  const TopoDS_Shape solid = convexSolid(clipped);
  EXPECT_TRUE(BRepCheck_Analyzer(solid).IsValid());
  EXPECT_NEAR(shapeVolume(solid), 1.0 - 0.5 * 0.5 * 0.5 / 6.0, 1e-12);
  // Clipped away entirely.
  EXPECT_TRUE(clipConvex(convexBox({0, 0, 0}, {1, 1, 1}), {{{0, 0, 1}, -1.0}}, 1e-9).faces.empty());
}

// Faces that close up but whose planes miss their corners: building them from shared edges fails
// (in OpenCASCADE), and so does sewing the collinear corners; the report names both failures.
TEST(ConvexCut, ASolidThatNeitherBuildsNorSewsNamesTheFirstFailure) {
  const Vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const int tetrahedron[4][3] = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
  ConvexPolyhedron solid;
  for (const auto& f : tetrahedron)
    solid.faces.push_back({{p[f[0]], p[f[1]], p[f[2]]}, {1, 0, 0}, 0.0});
  solid.bounds = {{0, 0, 0}, {3, 0, 0}, true};
  try {
    (void)convexSolid(solid);
    ADD_FAILURE() << "no GeometryError";
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("faceted brep without a usable face (first failure: OpenCASCADE: ", 0), 0u)
        << e.what();
  }
}

TEST(ConvexCut, PolygonsSplitIntoConvexPartsThatTileThem) {
  const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(convexParts(square).size(), 1u);
  const std::vector<Vec3> ell{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  const std::vector<std::vector<Vec3>> parts = convexParts(ell);
  EXPECT_EQ(parts.size(), 4u);
  double area = 0.0;
  for (const auto& p : parts)
    area += std::abs(signedAreaXY(p));
  EXPECT_NEAR(area, 3.0, 1e-12);
  const std::vector<Vec3> bowTie{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(convexParts(bowTie).empty());
}

TEST(ConvexCut, BoundedHalfSpacePiecesMakeUpTheBoundedHalfSpace) {
  // An L-shaped boundary under a plane tilted about X; its pieces and the general solid agree.
  const Plane plane{{0, 0, 1}, normalized({0, 0.3, 1})};
  const Curve ell = polylineCurve(std::vector<Vec2>{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, true);
  const Bounds extent{{-1, -1, -1}, {3, 3, 3}, true};
  const std::vector<TopoDS_Shape> pieces = polygonalBoundedHalfSpacePieces(plane, true, Matrix4::identity(), ell, extent);
  ASSERT_EQ(pieces.size(), 4u);
  const TopoDS_Shape whole = polygonalBoundedHalfSpace(plane, true, Matrix4::identity(), ell, extent);
  double sum = 0.0;
  for (const TopoDS_Shape& p : pieces) {
    EXPECT_TRUE(BRepCheck_Analyzer(p).IsValid());
    sum += shapeVolume(p);
  }
  EXPECT_NEAR(sum, shapeVolume(whole), 1e-6 * shapeVolume(whole));
  // A cut of a slab by the pieces is the cut by the whole.
  const TopoDS_Shape slab = box({-0.5, -0.5, 0}, {2.5, 2.5, 2});
  const std::optional<Mesh> mesh = cutConvexMesh(slab, pieces, MeshOptions{}, kTolerance);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_TRUE(isClosedOriented(*mesh));
  EXPECT_NEAR(meshVolume(*mesh), shapeVolume(cutAll(slab, {whole}).shape), 1e-9);
}

TEST(ConvexCut, NonConvexExtrusionCutAsItsConvexPrisms) {
  // The L 0..2 x 0..1 with 0..1 x 1..2, 1 high (3 m3), as prisms; each cut is checked against
  // the volume by hand and the general boolean on the fused blocks.
  const std::vector<Vec3> ell{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  const std::vector<ConvexPolyhedron> pieces = convexExtrusionPieces(ell, {0, 0, 1}, Matrix4::identity());
  ASSERT_EQ(pieces.size(), 4u);
  int inner = 0;
  for (const ConvexPolyhedron& p : pieces)
    for (const ConvexFace& f : p.faces)
      inner += f.inner ? 1 : 0;
  EXPECT_EQ(inner, 6);  // three diagonals, each shared by two prisms
  const TopoDS_Shape fused = booleanOp(BooleanOperation::Union, box({0, 0, 0}, {2, 1, 1}), box({0, 0, 0}, {1, 2, 1}));
  // A cutter whose side lies on a shared face: the first prism itself, raised by half its height.
  const std::vector<Vec3> part = {pieces[0].faces[0].corners.begin(), pieces[0].faces[0].corners.end()};
  std::vector<Vec3> flat = part;
  for (Vec3& c : flat)
    c.z = 0.0;
  const double partArea = std::abs(signedAreaXY(flat));
  struct Case {
    std::string name;
    std::vector<ConvexPolyhedron> cutters;
    double volume;
  };
  const std::vector<Case> cases{
      {"hole through the corner, across shared faces", {convexBox({0.5, 0.5, -1}, {0.7, 0.7, 2})}, 3.0 - 0.04},
      {"notch over the inner corner", {convexBox({0.8, 0.8, 0.5}, {1.5, 1.5, 2})}, 3.0 - 0.24 * 0.5},
      {"cutter flush with a shared face", {convexExtrusion(flat, {0, 0, 1}, Matrix4::translation({0, 0, 0.5}))},
       3.0 - partArea * 0.5},
      {"cutter far away", {convexBox({10, 10, 10}, {11, 11, 11})}, 3.0},
      {"cutter taking everything", {convexBox({-1, -1, -1}, {3, 3, 2})}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Mesh> mesh = cutConvexMesh(pieces, c.cutters, MeshOptions{}, kTolerance);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_NEAR(meshVolume(*mesh), c.volume, 1e-9);
    if (c.volume == 0.0) {
      EXPECT_TRUE(mesh->empty());
      continue;
    }
    expectWellFormed(*mesh);
    EXPECT_TRUE(isClosedOriented(*mesh));
    std::vector<TopoDS_Shape> solids;
    for (const ConvexPolyhedron& p : c.cutters)
      solids.push_back(convexSolid(p));
    const Mesh reference = triangulate(cutAll(fused, solids).shape, MeshOptions{});
    EXPECT_NEAR(meshVolume(*mesh), meshVolume(reference), 1e-9);
    const Bounds b = meshBounds(reference);
    expectBounds(*mesh, b.min, b.max, 1e-9);
  }
  // Uncut, the shared faces are left out: the L's 8 faces, its caps as two polygons.
  const std::optional<Mesh> whole = cutConvexMesh(pieces, {}, MeshOptions{}, kTolerance);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->triangleCount(), 2u * 4u + 6u * 2u);
}

// The faces of the prism swept by `base` (a planar loop) along `delta`, the base wound as given,
// the rest to match.
std::vector<PolygonFace> prismFaces(const std::vector<Vec3>& base, const Vec3& delta) {
  std::vector<PolygonFace> faces{{base, {}}, {{}, {}}};
  for (auto it = base.rbegin(); it != base.rend(); ++it)
    faces[1].outer.push_back(*it + delta);
  for (std::size_t i = 0; i < base.size(); ++i) {
    const Vec3& a = base[i];
    const Vec3& b = base[(i + 1) % base.size()];
    faces.push_back({{b, a, a + delta, b + delta}, {}});
  }
  return faces;
}

TEST(PolyhedronCut, NonConvexFacetedHostsMatchTheVolumesAndTheGeneralBoolean) {
  // An L footprint (4 x 1 along X, 1 x 3 along Y; 6 m2) 3 high: 18 m3. A gabled wall in XZ,
  // 0.2 thick, with a step below the gable's left slope: 13.75 m2 of profile, 2.75 m3.
  const std::vector<PolygonFace> ell =
      prismFaces({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}, {0, 0, 3});
  const std::vector<PolygonFace> gable =
      prismFaces({{0, 0, 0}, {4, 0, 0}, {4, 0, 3}, {2, 0, 4}, {1, 0, 3.5}, {1, 0, 3}, {0, 0, 3}}, {0, 0.2, 0});
  struct Case {
    std::string name;
    const std::vector<PolygonFace>* host;
    std::vector<TopoDS_Shape> cutters;
    double volume;  // by hand
  };
  const std::vector<Case> cases{
      {"through opening", &ell, {box({2, -0.5, 1}, {3, 1.5, 2})}, 17.0},
      {"blind opening", &ell, {box({2, -0.5, 1}, {3, 0.5, 2})}, 17.5},
      {"opening flush with both faces", &ell, {box({2, 0, 1}, {3, 1, 2})}, 17.0},
      {"opening across the concave corner", &ell, {box({0.5, 0.5, 1}, {1.5, 1.5, 2})}, 18.0 - 0.75},
      {"cutter touching the concave corner's faces from outside", &ell, {box({1, 1, 1}, {2, 2, 2})}, 18.0},
      {"cavity whose face lies on a face's plane inside the host", &ell, {box({0.2, 0.5, 1}, {0.8, 1, 2})},
       18.0 - 0.3},
      {"two openings sharing a side", &ell, {box({2, -1, 1}, {3, 2, 2}), box({3, -1, 1}, {3.5, 2, 2})}, 18.0 - 1.5},
      {"cutter taking everything", &ell, {box({-1, -1, -1}, {5, 4, 4})}, 0.0},
      {"window below the gable", &gable, {box({1.5, -0.1, 2.5}, {2.5, 0.3, 3.5})}, 2.75 - 0.2},
      {"notch through the gable's ridge", &gable, {box({1.5, -1, 3.6}, {2.5, 1, 5})}, 2.75 - 0.2 * 0.275},
      {"opening over the step", &gable, {box({0.5, -1, 2.5}, {1.5, 1, 3.25})}, 2.75 - 0.2 * (0.5 * 0.5 + 0.5 * 0.75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectCutLikeTheBoolean(cutPolyhedronMesh(*c.host, c.cutters, {}, MeshOptions{}, kTolerance), c.volume,
                            triangulate(cutAll(makeFacetedBrep(*c.host), c.cutters).shape, MeshOptions{}));
  }
}

TEST(PolyhedronCut, FacesWoundInwardAreTurnedOutward) {
  std::vector<PolygonFace> inward = prismFaces({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, 1});
  for (PolygonFace& f : inward)
    std::reverse(f.outer.begin(), f.outer.end());
  const std::optional<Mesh> mesh =
      cutPolyhedronMesh(inward, {box({0.25, 0.25, -1}, {0.75, 0.75, 2})}, {}, MeshOptions{}, kTolerance);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_TRUE(isClosedOriented(*mesh));
  EXPECT_NEAR(meshVolume(*mesh), 0.75, 1e-12);
}

TEST(PolyhedronCut, LeavesHostsItCannotCloseToTheGeneralBoolean) {
  const std::vector<PolygonFace> cube = prismFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1});
  const std::vector<TopoDS_Shape> hole{box({0.25, 0.25, -1}, {0.75, 0.75, 2})};
  std::vector<PolygonFace> open(cube.begin(), cube.end() - 1);
  std::vector<PolygonFace> bent = cube;
  bent[1].outer[0].z += 0.01;
  std::vector<PolygonFace> withHole = cube;
  withHole[0].inner.push_back({{0.4, 0.4, 0}, {0.4, 0.6, 0}, {0.6, 0.6, 0}, {0.6, 0.4, 0}});
  std::vector<PolygonFace> flipped = cube;
  std::reverse(flipped[2].outer.begin(), flipped[2].outer.end());
  for (const auto& [name, faces] : std::vector<std::pair<std::string, std::vector<PolygonFace>>>{
           {"open shell", open}, {"face off its plane", bent}, {"face with a hole", withHole},
           {"one face wound the other way", flipped}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(cutPolyhedronMesh(faces, hole, {}, MeshOptions{}, kTolerance).has_value());
  }
  const TopoDS_Shape cylinder = makeCylinder(0.2, 3.0, Matrix4::translation({0.5, 0.5, -1}));
  EXPECT_FALSE(cutPolyhedronMesh(cube, {cylinder}, {}, MeshOptions{}, kTolerance).has_value());
}

// Which faces go as back-to-back pairs: a face and its exact reverse, from any starting corner;
// not two faces the same way round, not a face with a hole, not a pair that only shares a plane.
TEST(PolyhedronCut, BackToBackFacesArePairsOfAFaceAndItsReverse) {
  const std::vector<Vec3> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> reversedFromAnotherCorner{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
  const std::vector<Vec3> otherHalf{{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  struct Case {
    std::string name;
    std::vector<PolygonFace> faces;
    std::size_t dropped;
  };
  std::vector<Case> cases{
      {"a face and its reverse", {{quad, {}}, {reversedFromAnotherCorner, {}}, {otherHalf, {}}}, 2},
      {"the same face twice", {{quad, {}}, {quad, {}}}, 0},
      {"a face with a hole and its reverse", {{quad, {{{0.4, 0.4, 0}, {0.4, 0.6, 0}, {0.6, 0.6, 0}}}},
                                              {reversedFromAnotherCorner, {}}}, 0},
      {"two pairs and one left over", {{quad, {}}, {reversedFromAnotherCorner, {}}, {quad, {}},
                                       {reversedFromAnotherCorner, {}}, {quad, {}}}, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = c.faces.size();
    EXPECT_EQ(dropBackToBackFaces(c.faces), c.dropped);
    EXPECT_EQ(c.faces.size(), before - c.dropped);
  }
}

} // namespace convexcuttest
