// Extrusions, revolutions, CSG primitives and shape transforms against volumes and bounds
// worked out by hand.

#include <cmath>
#include <numbers>

#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"
#include "kernel_test_util.h"

namespace {

using namespace ifclib::geom::kernel;
using namespace kerneltest;

// Checks solids built by the kernel against values worked out by hand. Most tests build a shape,
// triangulate it, and compare the mesh's volume, bounds and closedness with the figures expected;
// curved shapes are also measured directly, since a mesh of chords only approximates them. The
// rectangle helper supplies the profile for the extrusions and the revolution, centred on its
// position, so a 1 x 2 rectangle spans -0.5 to 0.5 and -1 to 1. Rejected input is expected to
// throw GeometryError.
TopoDS_Face rectangleFace(double x, double y, Matrix4 position = Matrix4::identity()) {
  return makeProfileFace(Profile{RectangleProfile{x, y}, position});
}

TEST(Extrusion, BoxWeldsToEightVerticesWithOutwardNormals) {
  const Mesh mesh = triangulate(extrude(rectangleFace(1, 2), {0, 0, 1}, 3), MeshOptions{});
  expectWellFormed(mesh);
  // Eight vertices mean that the six faces share their corners; with four corners for each face
  // there would be 24.
  EXPECT_EQ(mesh.vertexCount(), 8u);
  EXPECT_EQ(mesh.triangleCount(), 12u);
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 6.0, 1e-12);
  expectBounds(mesh, {-0.5, -1, 0}, {0.5, 1, 3}, 1e-12);
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    const Vec3 n{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]};
    EXPECT_NEAR(length(n), 1.0, 1e-12);
    // The box is centred on (0, 0, 1.5) and convex, so a corner's outward normal has a positive
    // component along the line from that centre to the corner.
    EXPECT_GT(dot(n, mesh.vertex(i) - Vec3{0, 0, 1.5}), 0.0) << "normal " << i << " points inward";
  }
}

TEST(Extrusion, ObliqueDirectionShearsTheSolid) {
  // Along (0, 1, 1) by sqrt(2): height 1, shifted by 1 in Y, volume area x height.
  const TopoDS_Shape solid = extrude(rectangleFace(1, 1), {0, 1, 1}, std::sqrt(2.0));
  const Mesh mesh = triangulate(solid, MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
  // The base spans Y -0.5 to 0.5 and the top, shifted by 1, spans 0.5 to 1.5, so the bounds join
  // the two.
  expectBounds(mesh, {-0.5, -0.5, 0}, {0.5, 1.5, 1}, 1e-12);
}

TEST(Extrusion, DownwardDirectionStillGivesAnOutwardSolid) {
  const Mesh mesh = triangulate(extrude(rectangleFace(1, 2), {0, 0, -1}, 0.5), MeshOptions{});
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-12);
  expectBounds(mesh, {-0.5, -1, -0.5}, {0.5, 1, 0}, 1e-12);
}

TEST(Matrix, PlacementInverseAndComposition) {
  // Neither the axis nor the reference direction has unit length, so the expected X of (sqrt(0.5),
  // sqrt(0.5), 0) also proves they are normalised. The origin must not affect a transformed
  // vector.
  const Matrix4 p = Matrix4::placement({1, 2, 3}, {0, 0, 2}, {1, 1, 0});
  const Vec3 x = p.transformVector({1, 0, 0});
  EXPECT_NEAR(x.x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(x.y, std::sqrt(0.5), 1e-15);
  EXPECT_TRUE((inverse(p) * p).isIdentity(1e-12));
  const Matrix4 m = Matrix4::translation({5, 0, 0}) * Matrix4::scale(2, 3, -1);
  // The determinant covers the 3 x 3 part alone, 2 * 3 * -1, so the translation leaves it
  // unchanged.
  EXPECT_DOUBLE_EQ(m.determinant3(), -6.0);
  const Vec3 q = (inverse(m) * m).transformPoint({1, 2, 3});
  EXPECT_NEAR(q.x, 1, 1e-12);
  EXPECT_NEAR(q.y, 2, 1e-12);
  EXPECT_NEAR(q.z, 3, 1e-12);
  // A reference direction parallel to the axis leaves no X axis to derive.
  EXPECT_THROW((void)Matrix4::placement({}, {0, 0, 1}, {0, 0, 5}), GeometryError);
  EXPECT_THROW((void)inverse(Matrix4::scale(1, 0, 1)), GeometryError);
}

TEST(Extrusion, PositionPlacesProfilePlaneAndDirection) {
  // Position Z along world X, X along world Y: the profile's XY is the world's YZ.
  const Matrix4 position = Matrix4::placement({10, 20, 30}, {1, 0, 0}, {0, 1, 0});
  const Mesh mesh = triangulate(extrude(rectangleFace(0.4, 0.2), {0, 0, 1}, 3, position), MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 0.24, 1e-12);
  // The 0.4 side lies along world Y (20 ± 0.2), the 0.2 side along world Z (30 ± 0.1), and the
  // depth of 3 runs along X from 10.
  expectBounds(mesh, {10, 19.8, 29.9}, {13, 20.2, 30.1}, 1e-12);
  EXPECT_TRUE(isClosedOriented(mesh));
}

TEST(Extrusion, DirectionInTheProfilePlaneIsRejected) {
  // A direction within the profile's plane sweeps out no volume, and neither does a depth of zero.
  EXPECT_THROW((void)extrude(rectangleFace(1, 1), {1, 0, 0}, 1.0), GeometryError);
  EXPECT_THROW((void)extrude(rectangleFace(1, 1), {0, 0, 1}, 0.0), GeometryError);
}

TEST(Revolution, RingVolumeFollowsPappus) {
  // The square x in [1, 2], y in [0, 1] about the Y axis: pi (R^2 - r^2) h.
  const TopoDS_Face square = rectangleFace(1, 1, Matrix4::placement2d({1.5, 0.5}, {1, 0}));
  const Mesh full = fineMesh(revolve(square, {0, 0, 0}, {0, 1, 0}, 2 * kPi));
  expectWellFormed(full);
  // With R = 2, r = 1 and h = 1 the volume is 3 pi. The mesh replaces arcs with chords, hence the
  // relative tolerance, while the half ring's shape is held to 1e-9.
  EXPECT_NEAR(meshVolume(full), 3 * kPi, 3 * kPi * 2e-3);
  expectBounds(full, {-2, 0, -2}, {2, 1, 2}, 1e-3);
  const TopoDS_Shape half = revolve(square, {0, 0, 0}, {0, 1, 0}, kPi);
  EXPECT_NEAR(shapeVolume(half), 1.5 * kPi, 1e-9);
  const Mesh halfMesh = fineMesh(half);
  // Unlike the full turn, a half turn closes only if the profile also caps both ends.
  EXPECT_TRUE(isClosedOriented(halfMesh));
  EXPECT_NEAR(meshVolume(halfMesh), 1.5 * kPi, 1.5 * kPi * 2e-3);
}

struct PrimitiveCase {
  const char* name;
  TopoDS_Shape shape;
  // Checked twice: tightly on the shape itself, and to 1 % on its mesh.
  double volume;
  Vec3 min, max;
};

TEST(Primitives, VolumesAndBoundsMatchTheirDefinitions) {
  const Matrix4 shifted = Matrix4::translation({5, 0, -1});
  // Blocks and the pyramid start at a corner, the cylinder and cone stand on z = 0 around the Z
  // axis, and the sphere is centred on the origin. The cone gives pi * 1 * 3 / 3 = pi, the pyramid
  // 2 * 4 * 3 / 3 = 8.
  const PrimitiveCase cases[] = {
      {"block", makeBlock(1, 2, 3), 6.0, {0, 0, 0}, {1, 2, 3}},
      {"shifted block", makeBlock(1, 2, 3, shifted), 6.0, {5, 0, -1}, {6, 2, 2}},
      {"cylinder", makeCylinder(0.5, 2), kPi * 0.25 * 2, {-0.5, -0.5, 0}, {0.5, 0.5, 2}},
      {"cone", makeCone(1, 3), kPi, {-1, -1, 0}, {1, 1, 3}},
      {"sphere", makeSphere(1), 4.0 / 3.0 * kPi, {-1, -1, -1}, {1, 1, 1}},
      {"pyramid", makeRectangularPyramid(2, 4, 3), 8.0, {0, 0, 0}, {2, 4, 3}},
  };
  for (const PrimitiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(shapeVolume(c.shape), c.volume, c.volume * 1e-9);
    const Mesh mesh = fineMesh(c.shape, 1e-3, 0.1);
    expectWellFormed(mesh);
    EXPECT_TRUE(isClosedOriented(mesh));
    EXPECT_NEAR(meshVolume(mesh), c.volume, c.volume * 1e-2);
    expectBounds(mesh, c.min, c.max, 2e-3);
  }
}

TEST(Primitives, PyramidApexIsAboveTheBaseCentre) {
  const Mesh mesh = triangulate(makeRectangularPyramid(2, 4, 3), MeshOptions{});
  EXPECT_EQ(mesh.vertexCount(), 5u);
  bool apex = false;
  // The apex may have any index, so every vertex is compared with (1, 2, 3).
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i)
    apex = apex || length(mesh.vertex(i) - Vec3{1, 2, 3}) < 1e-12;
  EXPECT_TRUE(apex);
}

TEST(ShapeTransform, MirroredShapeStaysOutward) {
  // A mirror has a negative determinant and reverses the sense of the faces, which must be turned
  // back for the solid to stay outward.
  const TopoDS_Shape mirrored = transformShape(makeBlock(1, 2, 3), Matrix4::scale(-1, 1, 1));
  const Mesh mesh = triangulate(mirrored, MeshOptions{});
  EXPECT_TRUE(isClosedOriented(mesh));
  EXPECT_NEAR(meshVolume(mesh), 6.0, 1e-9);
  expectBounds(mesh, {-1, 0, 0}, {0, 2, 3}, 1e-9);
}

TEST(ShapeTransform, NonUniformScaleStretchesASphereToAnEllipsoid) {
  const TopoDS_Shape ellipsoid = transformShape(makeSphere(1), Matrix4::scale(2, 1, 1));
  const Mesh mesh = fineMesh(ellipsoid, 1e-2, 0.2);
  EXPECT_TRUE(isClosedOriented(mesh));
  // Doubling one axis doubles the unit sphere's 4/3 pi.
  EXPECT_NEAR(meshVolume(mesh), 8.0 / 3.0 * kPi, 8.0 / 3.0 * kPi * 2e-2);
  expectBounds(mesh, {-2, -1, -1}, {2, 1, 1}, 2e-2);
}

TEST(ShapeTransform, UniformScaleAndRotation) {
  // Factors apply from right to left: scaling gives 2 x 4 x 6, the quarter turn takes (x, y) to
  // (-y, x), so X spans -4 to 0 and Y 0 to 2, and the translation then adds 1 to each axis. The
  // volume grows by 2^3, from 6 to 48.
  const Matrix4 m = Matrix4::translation({1, 1, 1}) * Matrix4::rotation({0, 0, 1}, kPi / 2) * Matrix4::scale(2, 2, 2);
  const Mesh mesh = triangulate(transformShape(makeBlock(1, 2, 3), m), MeshOptions{});
  EXPECT_NEAR(meshVolume(mesh), 48.0, 1e-9);
  expectBounds(mesh, {-3, 1, 1}, {1, 3, 7}, 1e-9);
}

} // namespace
