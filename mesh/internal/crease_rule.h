#pragma once
// The rule of the crease split, the one definition every path includes: the face normal, when
// an edge is sharp, when two faces join one smoothing group, and what a corner's sum becomes.
// The reference (crease_reference.cpp) spells the searches out over the adjacency record; the
// fan kernels reach the same answers vertex by vertex, and must use these and nothing else.
//
// Bits: every path makes the same float operations in the same order, so the mesh library is
// built with -ffp-contract=off (mesh/CMakeLists.txt): a product and a sum fused into one
// rounding on one path and not on another would give other low bits.
//
// The members called from the AVX2 kernels are always inlined: that file is built for AVX2, and
// an out-of-line copy of a shared inline function built there could be the one the linker keeps
// for every path.

#include <cmath>
#include <cstdint>

#include "mesh/view_geometry.h"

namespace mesh {

inline constexpr float kDegreesToRadians = 0.017453292f;
inline constexpr float kRadiansToDegrees = 57.29578f;

// A vertex with more corners than this sums each connected run of its smooth faces once, in the
// order of the search from the run's first face, and every face of the run takes that sum; with
// fewer, each face sums the faces in the order of its own search. Both are the mean of the same
// faces; the bound keeps the cost of a fan linear in its faces (a fan round the centre of a cap
// of many segments would otherwise run one search over the whole fan per face).
inline constexpr std::uint32_t kOneSumFan = 64;

// The unit normal of the face (a, b, c), or (0, 0, 1) when it is degenerate.
[[nodiscard]] inline Vec3 unitFaceNormal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = cross(b - a, c - a);
  const float len = length(n);
  if (len < 1e-12f) return {0.0f, 0.0f, 1.0f};
  return n * (1.0f / len);
}

// The angle in degrees between two unit normals with dot product `d`.
[[nodiscard, gnu::always_inline]] inline float angleOfDot(float d) {
  const float clamped = d < -1.0f ? -1.0f : (1.0f < d ? 1.0f : d); // as std::clamp(d, -1, 1)
  return std::acos(clamped) * kRadiansToDegrees;
}

// Whether two faces whose normals have dot product `d` make a sharp edge: their angle is above
// the crease (strictly; at exactly the crease angle the edge is smooth).
[[nodiscard, gnu::always_inline]] inline bool sharpAngle(float d, float creaseDegrees) {
  return angleOfDot(d) > creaseDegrees;
}

// The dot product above which (strictly) two faces reached across an edge join one group.
[[nodiscard]] inline float joinLimitOf(float creaseDegrees) { return std::cos(creaseDegrees * kDegreesToRadians); }

// A smooth corner's normal from the sum of its faces' normals: the sum normalised, or `own`
// (its face's normal) when the sum is not longer than 1e-8.
[[nodiscard, gnu::always_inline]] inline Vec3 cornerNormalOf(Vec3 sum, Vec3 own) {
  const float len = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
  if (!(len > 1e-8f)) return own;
  const float s = 1.0f / len;
  return {sum.x * s, sum.y * s, sum.z * s};
}

// sharpAngle, the same answer bit for bit, for the fan kernels: away from the crease the dot
// product alone decides (acos falls by at least 1e-3 radians over 1e-3 of dot product, far
// beyond its rounding); only near it is acos called.
class SharpTest {
public:
  explicit SharpTest(float creaseDegrees)
      : crease_(creaseDegrees), below_(std::cos(creaseDegrees * kDegreesToRadians) - 1e-3f),
        above_(std::cos(creaseDegrees * kDegreesToRadians) + 1e-3f) {}
  // Below this dot product an edge is sharp, above `above` it is not; between, operator() decides.
  [[gnu::always_inline]] float below() const { return below_; }
  [[gnu::always_inline]] float above() const { return above_; }
  [[gnu::always_inline]] bool operator()(float d) const {
    if (d < below_) return true;
    if (d > above_) return false;
    return sharpAngle(d, crease_);
  }

private:
  float crease_, below_, above_;
};

} // namespace mesh
