/*
 * Implements the matrix, box and view arithmetic on plain values, with no state kept between
 * calls. Screen positions go from pixel to normalised device coordinates, through the inverse
 * projection and its division by w, then through the inverse view into the world. For culling, a
 * clip matrix is turned into six inward-facing planes, and a box is tested against them one plane
 * at a time. Box work that needs corners takes them by number from one shared helper.
 */
#include "mesh/view_geometry.h"

#include <algorithm>

namespace mesh {
namespace {

// One body for float and double, so both forms sum in the same order.
template <typename T>
std::array<T, 16> multiply(const std::array<T, 16>& a, const std::array<T, 16>& b) {
  std::array<T, 16> r{};
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      T sum = 0;
      // Row i of `a` against column j of `b`: in column-major storage 4k + i steps along a row and
      // 4j + k down a column.
      for (int k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
      r[4 * j + i] = sum;
    }
  }
  return r;
}

// Bit 0 of the index picks the x side, bit 1 y and bit 2 z, so 0 to 7 visits each corner once.
// Index 5 (binary 101) is (maxX, minY, maxZ).
Vec3 corner(const Aabb& box, int index) {
  return {(index & 1) ? box.maxX : box.minX, (index & 2) ? box.maxY : box.minY, (index & 4) ? box.maxZ : box.minZ};
}

// (x, y, z, w) of m · v, fourth row included.
std::array<float, 4> transform4(const Mat4& m, float x, float y, float z, float w) {
  std::array<float, 4> r{};
  for (int i = 0; i < 4; ++i) r[i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i] * w;
  return r;
}

} // namespace

Mat4 identityMat4() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

Mat4 multiplyMat4(const Mat4& a, const Mat4& b) { return multiply(a, b); }

Mat4d multiplyMat4(const Mat4d& a, const Mat4d& b) { return multiply(a, b); }

Mat4 rotationAboutAxis(const Mat4& m, float radians, Vec3 axis) {
  // The axis must not be zero: normalize leaves a zero vector as it is, and the matrix below would
  // then be cos·I, a scaling.
  const Vec3 u = normalize(axis);
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  const float t = 1.0f - c;
  Mat4 r = identityMat4();
  // R = cos·I + sin·[u]x + (1 − cos)·u·uᵀ, stored column by column.
  r[0] = c + t * u.x * u.x;
  // Check of the signs with a quarter turn about +Z: c = 0, s = 1, t = 1 give r[0] = 0 and r[1] =
  // 1, so +X turns to +Y.
  r[1] = t * u.x * u.y + s * u.z;
  r[2] = t * u.x * u.z - s * u.y;
  r[4] = t * u.x * u.y - s * u.z;
  r[5] = c + t * u.y * u.y;
  r[6] = t * u.y * u.z + s * u.x;
  r[8] = t * u.x * u.z + s * u.y;
  r[9] = t * u.y * u.z - s * u.x;
  r[10] = c + t * u.z * u.z;
  Mat4 out = multiplyMat4(m, r);
  // R stands on the right, so the turn happens in M's own frame, before M applies. Copying the
  // fourth column keeps the translation exact instead of passing it through the product's sums.
  for (int i = 12; i < 16; ++i) out[i] = m[i];
  return out;
}

Mat4 invertMatrix(const Mat4& m) {
  // Filled with the cofactors already transposed; they become the inverse only when divided by the
  // determinant at the end.
  Mat4 inv{};
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Row 0 of the transposed cofactors times column 0 of `m`, so no further minors are needed. It
  // must be read before the loop scales `inv`. For diag(2, 2, 2, 1), inv[0] is 4 and det 8, which
  // leaves 0.5.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  const float invDet = 1.0f / det;
  for (float& v : inv) v *= invDet;
  return inv;
}

Vec3 transformPoint(const Mat4& m, Vec3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Frustum frustumFromMatrix(const Mat4& m) {
  auto row = [&](int k) { return std::array<float, 4>{m[k], m[4 + k], m[8 + k], m[12 + k]}; };
  const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const std::array<float, 4>* rows[3] = {&r0, &r1, &r2};
  Frustum f;
  // i / 2 picks the row and the parity of i the sign: i = 3 is r3 − r1, the half-space y <= w in
  // clip coordinates.
  for (int i = 0; i < 6; ++i) {
    const auto& rk = *rows[i / 2];
    const float sign = (i % 2 == 0) ? 1.0f : -1.0f;
    Plane p{r3[0] + sign * rk[0], r3[1] + sign * rk[1], r3[2] + sign * rk[2], r3[3] + sign * rk[3]};
    const float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    // Dividing by a positive length makes d a distance and leaves the sign of the plane test
    // alone. A plane with almost no normal stays unscaled, as the division would blow it up.
    if (len >= 1e-8f) {
      p.a /= len;
      p.b /= len;
      p.c /= len;
      p.d /= len;
    }
    f.planes[i] = p;
  }
  return f;
}

void Aabb::expand(const Aabb& other) {
  if (!other.isValid()) return;
  // Replaced whole rather than merged, so that no NaN or sentinel side of the invalid box
  // survives.
  if (!isValid()) {
    *this = other;
    return;
  }
  minX = std::min(minX, other.minX);
  minY = std::min(minY, other.minY);
  minZ = std::min(minZ, other.minZ);
  maxX = std::max(maxX, other.maxX);
  maxY = std::max(maxY, other.maxY);
  maxZ = std::max(maxZ, other.maxZ);
}

// Each side is tested on its own, because the first point of an empty box has to set both minimum
// and maximum. With the box's value as first argument, std::min and std::max keep it when the
// coordinate is NaN.
void Aabb::expand(Vec3 p) {
  minX = std::min(minX, p.x);
  minY = std::min(minY, p.y);
  minZ = std::min(minZ, p.z);
  maxX = std::max(maxX, p.x);
  maxY = std::max(maxY, p.y);
  maxZ = std::max(maxZ, p.z);
}

bool Aabb::intersectsFrustum(const Frustum& frustum) const {
  for (const Plane& p : frustum.planes) {
    // Takes the corner furthest along the plane's normal; if even that one is outside, all eight
    // are. For x − 5 >= 0 and a box with x from 0 to 4, the corner gives 4 − 5 = -1, so the box is
    // rejected. A box beyond the frustum can still pass when no single plane has it wholly
    // outside.
    const float x = p.a >= 0.0f ? maxX : minX;
    const float y = p.b >= 0.0f ? maxY : minY;
    const float z = p.c >= 0.0f ? maxZ : minZ;
    if (p.a * x + p.b * y + p.c * z + p.d < 0.0f) return false;
  }
  return true;
}

Aabb transformAabb(const Aabb& box, const Mat4& m) {
  Aabb out;
  if (!box.isValid()) return out;
  // The result bounds the turned box, not its contents, so it can be looser than a box of the
  // transformed points: a unit cube turned 45 degrees about Z becomes about 1.41 wide. Chained
  // calls can widen it further.
  for (int i = 0; i < 8; ++i) out.expand(transformPoint(m, corner(box, i)));
  return out;
}

DepthRange boxDepthRange(const Aabb& box, Vec3 point, Vec3 direction) {
  // Depths are in units of the length of `direction`, so they are distances only for a unit
  // vector. Corners at -5 to -2 give {-5, 0}: the minimum may be negative, the maximum not.
  DepthRange range{Aabb::kEmptyMin, 0.0f};
  for (int i = 0; i < 8; ++i) {
    const float depth = dot(corner(box, i) - point, direction);
    range.minimum = std::min(range.minimum, depth);
    range.maximum = std::max(range.maximum, depth);
  }
  return range;
}

Vec3 unprojectAtDepth(const Mat4& inverseProjection, const Mat4& inverseView, float ndcX, float ndcY, float depth) {
  const auto v = transform4(inverseProjection, ndcX, ndcY, depth, 1.0f);
  // Dividing by w undoes the projection's perspective. The view step afterwards does not divide,
  // which relies on a view matrix whose fourth row is (0, 0, 0, 1).
  const Vec3 viewPoint{v[0] / v[3], v[1] / v[3], v[2] / v[3]};
  return transformPoint(inverseView, viewPoint);
}

Ray unprojectPixel(float x, float y, int width, int height, const Mat4& view, const Mat4& projection, Vec3 eye) {
  // Maps 0 to -1 and the full width to +1: x = 600 of 800 gives 0.5. y is mapped the same way
  // without a flip, so the projection must have y running in the direction of the pixel rows.
  const float ndcX = 2.0f * x / static_cast<float>(width) - 1.0f;
  const float ndcY = 2.0f * y / static_cast<float>(height) - 1.0f;
  const Mat4 inverseProjection = invertMatrix(projection);
  const Mat4 inverseView = invertMatrix(view);
  // Depth is reversed, so 1 is the near point and 0 the far one; exchanged, the ray would point
  // back towards the viewer. The two points give only the direction, and the origin is `eye` as
  // passed.
  const Vec3 nearPoint = unprojectAtDepth(inverseProjection, inverseView, ndcX, ndcY, 1.0f);
  const Vec3 farPoint = unprojectAtDepth(inverseProjection, inverseView, ndcX, ndcY, 0.0f);
  return {eye, normalize(farPoint - nearPoint)};
}

std::optional<Vec3> intersectRayPlane(Vec3 origin, Vec3 direction, Vec3 planePoint, Vec3 planeNormal) {
  const float denominator = dot(direction, planeNormal);
  // The limit applies to the raw dot product, so it measures the angle only when both vectors have
  // unit length.
  if (std::fabs(denominator) < 1e-6f) return std::nullopt;
  // The length of the normal cancels out, and t counts lengths of `direction`. From height 10
  // straight down onto z = 0: -10 / -1 = 10.
  const float t = dot(planeNormal, planePoint - origin) / denominator;
  return origin + direction * t;
}

Vec3 screenPointToWorld(float x, float y, float depth, int width, int height, const Mat4& view,
                        const Mat4& projection) {
  // The same pixel mapping as in unprojectPixel; the two must change together, or a point and a
  // ray taken at one pixel would no longer agree.
  const float ndcX = 2.0f * x / static_cast<float>(width) - 1.0f;
  const float ndcY = 2.0f * y / static_cast<float>(height) - 1.0f;
  return unprojectAtDepth(invertMatrix(projection), invertMatrix(view), ndcX, ndcY, depth);
}

} // namespace mesh
