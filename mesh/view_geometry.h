#pragma once
// The small geometry kit shared by the camera, the scene store, picking and the load's mesh
// assembly: vectors, column-major 4x4 matrices, axis-aligned boxes and the view frustum.
//
// Matrices are column-major (element (row r, column c) at index 4c + r) and apply to a column
// vector on their right. World up is +Z. Every function is pure and may be called from any thread.

#include <array>
#include <cmath>
#include <optional>

namespace mesh {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Vec3&, const Vec3&) = default;
};
static_assert(sizeof(Vec3) == 12, "Vec3 is three packed floats; vertex layouts rely on it");

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The unit vector along `a`; a zero vector stays zero.
inline Vec3 normalize(Vec3 a) {
  const float len = length(a);
  return len > 0.0f ? a * (1.0f / len) : a;
}

using Mat4 = std::array<float, 16>;
using Mat4d = std::array<double, 16>;

[[nodiscard]] Mat4 identityMat4();
[[nodiscard]] constexpr Mat4d identityMat4d() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// The translation by (x, y, z): the identity with x, y, z in its fourth column.
[[nodiscard]] constexpr Mat4d translationMat4d(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The product a × b: column j of the result is the sum over k of column k of a times
// element (k, j) of b. The double form serves placements kept in double until re-centring.
[[nodiscard]] Mat4 multiplyMat4(const Mat4& a, const Mat4& b);
[[nodiscard]] Mat4d multiplyMat4(const Mat4d& a, const Mat4d& b);

// M × R, with R the right-handed rotation by `radians` about the normalised axis (Rodrigues);
// M's fourth column is kept.
[[nodiscard]] Mat4 rotationAboutAxis(const Mat4& m, float radians, Vec3 axis);

// General inverse by cofactors; a singular matrix gives non-finite values (no test).
[[nodiscard]] Mat4 invertMatrix(const Mat4& m);

// The point m · (p, 1) without the fourth row (no division).
[[nodiscard]] Vec3 transformPoint(const Mat4& m, Vec3 p);

[[nodiscard]] inline Vec3 worldUp() { return {0.0f, 0.0f, 1.0f}; }

struct Plane {
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f; // p is inside when a·x + b·y + c·z + d >= 0
};

struct Frustum {
  std::array<Plane, 6> planes;
};

// Six planes from a clip matrix M (usually projection × view): with rk the rows of M,
// r3 + r0, r3 − r0, r3 + r1, r3 − r1, r3 + r2, r3 − r2, each normalised by |(a, b, c)| when that
// is at least 1e-8.
[[nodiscard]] Frustum frustumFromMatrix(const Mat4& m);

struct Aabb {
  static constexpr float kEmptyMin = 3.4028235e38f;
  float minX = kEmptyMin, minY = kEmptyMin, minZ = kEmptyMin;
  float maxX = -kEmptyMin, maxY = -kEmptyMin, maxZ = -kEmptyMin;

  // max >= min on every axis; the empty box and any NaN are invalid.
  [[nodiscard]] bool isValid() const { return maxX >= minX && maxY >= minY && maxZ >= minZ; }
  [[nodiscard]] Vec3 centre() const {
    return {(minX + maxX) * 0.5f, (minY + maxY) * 0.5f, (minZ + maxZ) * 0.5f};
  }
  // Grows to include `other`; an invalid `other` changes nothing, an invalid box becomes `other`.
  void expand(const Aabb& other);
  // Grows to include one point (the box of a point list starts empty).
  void expand(Vec3 point);
  // False when the box lies wholly outside one plane; boxes straddling a plane count as inside.
  [[nodiscard]] bool intersectsFrustum(const Frustum& frustum) const;

  friend bool operator==(const Aabb&, const Aabb&) = default;
};

// The box of the eight corners transformed as points (no division). An invalid box stays empty:
// its sentinel corners would otherwise transform into a huge valid box.
[[nodiscard]] Aabb transformAabb(const Aabb& box, const Mat4& m);

struct DepthRange {
  float minimum = 0.0f;
  float maximum = 0.0f;
};

// Over the eight corners, (corner − point) · direction; the minimum starts at the largest float
// and the maximum at 0, so the maximum is never negative.
[[nodiscard]] DepthRange boxDepthRange(const Aabb& box, Vec3 point, Vec3 direction);

struct Ray {
  Vec3 origin;
  Vec3 direction;
};

// v = inverse projection × (ndcX, ndcY, depth, 1), divided by v.w, then placed by inverse view.
[[nodiscard]] Vec3 unprojectAtDepth(const Mat4& inverseProjection, const Mat4& inverseView, float ndcX, float ndcY,
                                    float depth);
// The ray from `eye` through pixel (x, y) of a width × height viewport (reversed depth: near 1,
// far 0).
[[nodiscard]] Ray unprojectPixel(float x, float y, int width, int height, const Mat4& view, const Mat4& projection,
                                 Vec3 eye);
// The hit of the ray's line with the plane (t may be negative); none when nearly parallel.
[[nodiscard]] std::optional<Vec3> intersectRayPlane(Vec3 origin, Vec3 direction, Vec3 planePoint, Vec3 planeNormal);
// The world point under pixel (x, y) at the read-back depth.
[[nodiscard]] Vec3 screenPointToWorld(float x, float y, float depth, int width, int height, const Mat4& view,
                                      const Mat4& projection);

} // namespace mesh
