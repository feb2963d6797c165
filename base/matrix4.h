#pragma once
// The project's double-precision vectors and 4x4 transforms: what the IFC library's geometry,
// the placement resolution, the bar export and the CAD conversion share. Units are the caller's
// (the geometry kernel works in metres, the bar export in the source file's units); angles are
// radians. The renderer keeps its own float types, which its shaders dictate.

#include <array>
#include <cstddef>
#include <stdexcept>

namespace base {

// A direction or a transform is degenerate: a zero or non-finite vector where a direction is
// needed, parallel axes, a singular linear part.
class GeometryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return a * s; }
inline bool operator==(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
[[nodiscard]] double dot(const Vec3& a, const Vec3& b);
[[nodiscard]] Vec3 cross(const Vec3& a, const Vec3& b);
[[nodiscard]] double length(const Vec3& a);
// Unit vector along `a`; throws GeometryError for a zero or non-finite vector.
[[nodiscard]] Vec3 normalized(const Vec3& a);

// Column-major 4x4 affine transform: the element of row r and column c at m[4c + r], so m[12],
// m[13], m[14] hold the translation and a point p maps to (m[0]x + m[4]y + m[8]z + m[12], ...).
// Columns 0 to 2 of a placement are its unit axes in the parent's coordinates. The bottom row is
// expected to be 0 0 0 1. An aggregate: sixteen values in braces give the elements in order.
struct Matrix4 {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Matrix4 identity() { return {}; }
  static Matrix4 translation(const Vec3& t);
  static Matrix4 scale(double sx, double sy, double sz);
  // Rotation about a unit axis through the origin.
  static Matrix4 rotation(const Vec3& axis, double angle);
  // The frame of an axis placement: origin, Z axis and a reference X direction that is made
  // orthogonal to Z (IFC's Axis2Placement3D rule). Throws GeometryError when the axes are
  // parallel or zero.
  static Matrix4 placement(const Vec3& origin, const Vec3& zAxis, const Vec3& xRef);
  // A 2D placement (origin and X direction in the XY plane) as a 3D transform.
  static Matrix4 placement2d(const Vec2& origin, const Vec2& xDir);

  double operator[](std::size_t i) const { return m[i]; }
  double& operator[](std::size_t i) { return m[i]; }
  [[nodiscard]] const double* data() const { return m.data(); }
  [[nodiscard]] double* data() { return m.data(); }
  [[nodiscard]] auto begin() const { return m.begin(); }
  [[nodiscard]] auto end() const { return m.end(); }
  [[nodiscard]] auto begin() { return m.begin(); }
  [[nodiscard]] auto end() { return m.end(); }
  static constexpr std::size_t size() { return 16; }

  [[nodiscard]] Vec3 transformPoint(const Vec3& p) const;
  [[nodiscard]] Vec3 transformVector(const Vec3& v) const;
  // Determinant of the linear 3x3 part; negative for a mirroring transform.
  [[nodiscard]] double determinant3() const;
  [[nodiscard]] bool isIdentity(double tolerance = 1e-12) const;

  friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

// a * b: apply b first, then a. Each element sums its four products in order k = 0 to 3.
[[nodiscard]] Matrix4 operator*(const Matrix4& a, const Matrix4& b);
// Inverse of an affine transform; throws GeometryError when the linear part is singular.
[[nodiscard]] Matrix4 inverse(const Matrix4& a);

} // namespace base
