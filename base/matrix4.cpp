/*
 * Builds, applies, multiplies and inverts affine transforms stored by columns. The factories start
 * from the identity that a default Matrix4 holds and overwrite only what differs, or assign all
 * sixteen elements. Directions are brought to unit length first, and a degenerate one ends in
 * GeometryError instead of spreading NaN through the matrix.
 */
#include "base/matrix4.h"

#include <cmath>

namespace base {

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 normalized(const Vec3& a) {
  const double len = length(a);
  // Written as a negated comparison so that a NaN length fails it too; the second test catches a
  // length that overflowed to infinity.
  if (!(len > 0.0) || !std::isfinite(len))
    throw GeometryError("zero or non-finite direction");
  return a * (1.0 / len);
}

Matrix4 Matrix4::translation(const Vec3& t) {
  Matrix4 r;
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}

Matrix4 Matrix4::scale(double sx, double sy, double sz) {
  Matrix4 r;
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  return r;
}

// Axis-angle (Rodrigues) formula, counter-clockwise when looking against the axis. For the Z axis
// and a quarter turn, c is about 0 and s is 1, so m[1] = 1 and m[4] = -1: X maps to Y, and Y to
// -X.
Matrix4 Matrix4::rotation(const Vec3& axisIn, double angle) {
  const Vec3 a = normalized(axisIn);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  Matrix4 r;
  r.m[0] = t * a.x * a.x + c;
  r.m[1] = t * a.x * a.y + s * a.z;
  r.m[2] = t * a.x * a.z - s * a.y;
  r.m[4] = t * a.x * a.y - s * a.z;
  r.m[5] = t * a.y * a.y + c;
  r.m[6] = t * a.y * a.z + s * a.x;
  r.m[8] = t * a.x * a.z + s * a.y;
  r.m[9] = t * a.y * a.z - s * a.x;
  r.m[10] = t * a.z * a.z + c;
  return r;
}

Matrix4 Matrix4::placement(const Vec3& origin, const Vec3& zAxis, const Vec3& xRef) {
  const Vec3 z = normalized(zAxis);
  // Removes the part of xRef that lies along z. With z = (0,0,1) and xRef = (1,0,1) the dot
  // product is 1 and (1,0,0) remains. If nothing remains, the next line throws.
  const Vec3 xProjected = xRef - z * dot(xRef, z);
  const Vec3 x = normalized(xProjected);
  // z and x are perpendicular unit vectors, so y needs no normalizing; the order z, x makes the
  // frame right-handed.
  const Vec3 y = cross(z, x);
  Matrix4 r;
  r.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, origin.x, origin.y, origin.z, 1};
  return r;
}

Matrix4 Matrix4::placement2d(const Vec2& origin, const Vec2& xDir) {
  const double len = std::hypot(xDir.x, xDir.y);
  if (!(len > 0.0) || !std::isfinite(len))
    throw GeometryError("zero or non-finite 2D direction");
  const double cx = xDir.x / len;
  const double cy = xDir.y / len;
  Matrix4 r;
  // The Y axis is the X axis turned by a quarter: xDir = (0,2) gives cx = 0 and cy = 1, so X is
  // (0,1) and Y is (-1,0).
  r.m = {cx, cy, 0, 0, -cy, cx, 0, 0, 0, 0, 1, 0, origin.x, origin.y, 0, 1};
  return r;
}

Vec3 Matrix4::transformPoint(const Vec3& p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Leaves out m[12] to m[14], since moving the origin does not change a direction or an offset.
Vec3 Matrix4::transformVector(const Vec3& v) const {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

double Matrix4::determinant3() const {
  return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
         m[8] * (m[1] * m[6] - m[5] * m[2]);
}

bool Matrix4::isIdentity(double tolerance) const {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      const double expected = (r == c) ? 1.0 : 0.0;
      if (std::abs(m[c * 4 + r] - expected) > tolerance)
        return false;
    }
  return true;
}

// The order matters: translation by 1 along X times a scale of 2 takes x = 3 to 7, while the
// reverse product takes it to 8.
Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

Matrix4 inverse(const Matrix4& a) {
  const double det = a.determinant3();
  if (!(std::abs(det) > 1e-300) || !std::isfinite(det))
    throw GeometryError("singular transform");
  const auto& m = a.m;
  Matrix4 r;
  // Inverse of the 3x3 part by cofactors (column-major: element (row, col) = m[col * 4 + row]).
  auto e = [&](int row, int col) { return m[col * 4 + row]; };
  double inv[3][3];
  // The cofactors are already transposed here: inv[row][col] comes from the minor that omits row
  // col and column row of the input.
  inv[0][0] = (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) / det;
  inv[0][1] = (e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2)) / det;
  inv[0][2] = (e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)) / det;
  inv[1][0] = (e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2)) / det;
  inv[1][1] = (e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0)) / det;
  inv[1][2] = (e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2)) / det;
  inv[2][0] = (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0)) / det;
  inv[2][1] = (e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1)) / det;
  inv[2][2] = (e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0)) / det;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r.m[col * 4 + row] = inv[row][col];
  // From q = A p + t follows p = A⁻¹ q - A⁻¹ t, so the new translation is the old one passed
  // through the inverse and negated. A scale of 2 with translation 6 gives 0.5 and -3. The bottom
  // row of the input is not read; the result keeps the identity's.
  for (int row = 0; row < 3; ++row)
    r.m[12 + row] = -(inv[row][0] * m[12] + inv[row][1] * m[13] + inv[row][2] * m[14]);
  return r;
}

} // namespace base
