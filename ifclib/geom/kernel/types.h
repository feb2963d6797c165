#pragma once
// Plain records the geometry kernel takes and gives: points, directions, 4x4 transforms and
// triangle meshes. All lengths are metres; all angles radians. Nothing here knows IFC entities.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ifclib::geom::kernel {

// A kernel operation could not build its shape from its input (bad dimensions, a degenerate
// profile, an OpenCASCADE failure). The caller drops the item and counts a conversion error.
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
double dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
double length(const Vec3& a);
// Unit vector along `a`; throws GeometryError for a zero or non-finite vector.
Vec3 normalized(const Vec3& a);

// Column-major 4x4 affine transform: m[12], m[13], m[14] hold the translation, so a point p maps
// to (m[0]x + m[4]y + m[8]z + m[12], ...). The bottom row is expected to be 0 0 0 1.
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

  Vec3 transformPoint(const Vec3& p) const;
  Vec3 transformVector(const Vec3& v) const;
  // Determinant of the linear 3x3 part; negative for a mirroring transform.
  double determinant3() const;
  bool isIdentity(double tolerance = 1e-12) const;
};

// a * b: apply b first, then a.
Matrix4 operator*(const Matrix4& a, const Matrix4& b);
// Inverse of an affine transform; throws GeometryError when the linear part is singular.
Matrix4 inverse(const Matrix4& a);

struct Bounds {
  Vec3 min;
  Vec3 max;
  bool valid = false;  // false for an empty mesh
};

// A triangle mesh of one item or one product.
// Invariants: vertices.size() % 3 == 0; faces.size() % 3 == 0 and every index < vertexCount();
// normals is empty or has vertices.size() entries (unit vectors). Triangles wind
// counter-clockwise seen from outside the solid.
struct Mesh {
  std::vector<double> vertices;      // x, y, z per vertex
  std::vector<std::uint32_t> faces;  // three indices per triangle
  std::vector<double> normals;       // x, y, z per vertex, or empty

  std::size_t vertexCount() const { return vertices.size() / 3; }
  std::size_t triangleCount() const { return faces.size() / 3; }
  bool empty() const { return faces.empty(); }
  Vec3 vertex(std::size_t i) const { return {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]}; }
};

} // namespace ifclib::geom::kernel
