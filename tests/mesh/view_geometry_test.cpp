#include "mesh/view_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using mesh::Aabb;
using mesh::Mat4;
using mesh::Vec3;

// Matrices written as rows, as on paper, stored column-major.
template <typename M, typename T>
M fromRows(const T (&rows)[4][4]) {
  M m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[4 * c + r] = rows[r][c];
  return m;
}

TEST(ViewGeometry, MatrixProductMatchesHandComputedValues) {
  const float m[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  const float squared[4][4] = {
      {90, 100, 110, 120}, {202, 228, 254, 280}, {314, 356, 398, 440}, {426, 484, 542, 600}};
  EXPECT_EQ(mesh::multiplyMat4(fromRows<Mat4>(m), fromRows<Mat4>(m)), fromRows<Mat4>(squared));

  // The order matters: a shear times another shear.
  const float a[4][4] = {{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const float b[4][4] = {{1, 0, 0, 0}, {3, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const float ab[4][4] = {{7, 2, 0, 0}, {3, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const float ba[4][4] = {{1, 2, 0, 0}, {3, 7, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(mesh::multiplyMat4(fromRows<Mat4>(a), fromRows<Mat4>(b)), fromRows<Mat4>(ab));
  EXPECT_EQ(mesh::multiplyMat4(fromRows<Mat4>(b), fromRows<Mat4>(a)), fromRows<Mat4>(ba));

  // Translation × scale places a scaled point: translation in elements 12..14.
  const double t[4][4] = {{1, 0, 0, 1e6}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  const double s[4][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}};
  const double ts[4][4] = {{2, 0, 0, 1e6}, {0, 3, 0, 2}, {0, 0, 4, 3}, {0, 0, 0, 1}};
  const mesh::Mat4d product = mesh::multiplyMat4(fromRows<mesh::Mat4d>(t), fromRows<mesh::Mat4d>(s));
  EXPECT_EQ(product, fromRows<mesh::Mat4d>(ts));
  EXPECT_EQ(product[12], 1e6);

  // The named forms are those matrices as written: the identity leaves any product as it is.
  EXPECT_EQ(mesh::translationMat4d(1e6, 2, 3), fromRows<mesh::Mat4d>(t));
  const double one[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(mesh::identityMat4d(), fromRows<mesh::Mat4d>(one));
  EXPECT_EQ(mesh::multiplyMat4(mesh::identityMat4d(), product), product);
  EXPECT_EQ(mesh::multiplyMat4(mesh::translationMat4d(1e6, 2, 3), fromRows<mesh::Mat4d>(s)), product);
}

void expectBox(const Aabb& box, Vec3 min, Vec3 max) {
  EXPECT_NEAR(box.minX, min.x, 1e-5f);
  EXPECT_NEAR(box.minY, min.y, 1e-5f);
  EXPECT_NEAR(box.minZ, min.z, 1e-5f);
  EXPECT_NEAR(box.maxX, max.x, 1e-5f);
  EXPECT_NEAR(box.maxY, max.y, 1e-5f);
  EXPECT_NEAR(box.maxZ, max.z, 1e-5f);
}

TEST(ViewGeometry, TransformOfARotatedBoxBoundsAllCorners) {
  const Aabb box{0, 0, 0, 2, 1, 1};
  // 90° about +Z (x' = −y, y' = x), then moved by +10 in x.
  const float quarter[4][4] = {{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  expectBox(mesh::transformAabb(box, fromRows<Mat4>(quarter)), {9, 0, 0}, {10, 2, 1});

  // 45° about +Z of a centred square: the corners reach ±√2.
  const float c = std::sqrt(0.5f);
  const float eighth[4][4] = {{c, -c, 0, 0}, {c, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const float r2 = std::sqrt(2.0f);
  expectBox(mesh::transformAabb(Aabb{-1, -1, 0, 1, 1, 1}, fromRows<Mat4>(eighth)), {-r2, -r2, 0}, {r2, r2, 1});

  // The fourth row is not used: no perspective division.
  const float projective[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 7}};
  expectBox(mesh::transformAabb(box, fromRows<Mat4>(projective)), {0, 0, 0}, {2, 1, 1});

  // The empty box stays empty instead of turning its sentinels into a huge box.
  EXPECT_FALSE(mesh::transformAabb(Aabb{}, fromRows<Mat4>(eighth)).isValid());
}

TEST(ViewGeometry, BoxUnionAndValidity) {
  Aabb empty;
  EXPECT_FALSE(empty.isValid());
  const Aabb valid{-1, -2, -3, 1, 2, 3};
  Aabb grown = empty;
  grown.expand(valid);
  EXPECT_EQ(grown, valid);
  grown.expand(Aabb{});
  EXPECT_EQ(grown, valid);
  grown.expand(Aabb{0, 0, 0, 5, 1, 1});
  EXPECT_EQ(grown, (Aabb{-1, -2, -3, 5, 2, 3}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE((Aabb{0, 0, 0, nan, 1, 1}.isValid()));
  grown.expand(Aabb{0, 0, 0, nan, 100, 100});
  EXPECT_EQ(grown, (Aabb{-1, -2, -3, 5, 2, 3}));
  EXPECT_TRUE((Aabb{1, 1, 1, 1, 1, 1}.isValid()));
}

TEST(ViewGeometry, RotationIsRightHandedAndInverseUndoesAMatrix) {
  const Mat4 r = mesh::rotationAboutAxis(mesh::identityMat4(), 1.5707964f, {0, 0, 2});
  const Vec3 x = mesh::transformPoint(r, {1, 0, 0});
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.y, 1.0f, 1e-6f);

  const float rows[4][4] = {{2, 0, 1, 5}, {0, 3, 0, -2}, {1, 0, 4, 7}, {0, 0, 0, 1}};
  const Mat4 m = fromRows<Mat4>(rows);
  const Mat4 product = mesh::multiplyMat4(mesh::invertMatrix(m), m);
  const Mat4 identity = mesh::identityMat4();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identity[i], 1e-5f) << i;
}

TEST(ViewGeometry, RayPlaneAndDepthRange) {
  EXPECT_FALSE(mesh::intersectRayPlane({0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}).has_value());
  const auto hit = mesh::intersectRayPlane({0, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit.has_value()); // behind the origin: t may be negative
  EXPECT_EQ(*hit, (Vec3{0, 0, 0}));

  const auto range = mesh::boxDepthRange(Aabb{-1, -1, -1, 1, 1, 1}, {0, 0, -10}, {0, 0, -1});
  EXPECT_FLOAT_EQ(range.minimum, -11.0f);
  EXPECT_FLOAT_EQ(range.maximum, 0.0f); // never negative
}

TEST(ViewGeometry, FrustumCullsBoxesOutsideAPlane) {
  // The identity as clip matrix: the planes bound x, y and z to [-1, 1].
  const float rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const mesh::Frustum f = mesh::frustumFromMatrix(fromRows<Mat4>(rows));
  EXPECT_EQ(f.planes[0].a, 1.0f); // r3 + r0 = (1, 0, 0, 1)
  EXPECT_EQ(f.planes[1].a, -1.0f); // r3 - r0
  EXPECT_EQ(f.planes[5].c, -1.0f); // r3 - r2
  EXPECT_EQ(f.planes[5].d, 1.0f);
  EXPECT_TRUE((Aabb{-0.5f, -0.5f, 0.2f, 0.5f, 0.5f, 0.8f}.intersectsFrustum(f)));
  EXPECT_TRUE((Aabb{0.9f, 0.9f, 0.5f, 3, 3, 3}.intersectsFrustum(f))); // straddles
  EXPECT_FALSE((Aabb{1.5f, 0, 0.5f, 2, 0.5f, 0.6f}.intersectsFrustum(f)));
  EXPECT_FALSE((Aabb{0, 0, -3, 0.5f, 0.5f, -2}.intersectsFrustum(f)));
}

} // namespace
