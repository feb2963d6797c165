#include <algorithm>
#include <cmath>
#include <numbers>

#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/sweep.h"

namespace ifclib::geom::kernel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Up to this bend angle one mitred ring joins two segments: its outer points stand off the joint
// by radius / cos(angle / 2), at most 1 % beyond the radius, which is as close as the arcs of a
// directrix are followed. Exporters write bends as polylines of such joints (5 to 12 degrees),
// and a ring turned about each would double the bar's triangles for no visible difference.
const double kMitreOnly = 2.0 * std::acos(1.0 / 1.01);
// The most sides a disk is given, and how far (in radii) their chords then stand off the circle.
constexpr std::size_t kMaxSides = 64;
const double kFinestSideDeviation = 1.0 - std::cos(std::numbers::pi / static_cast<double>(kMaxSides));

// Rodrigues rotation of v about the unit axis n.
Vec3 rotate(const Vec3& v, const Vec3& n, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return v * c + cross(n, v) * s + n * (dot(n, v) * (1.0 - c));
}

class TubeBuilder {
public:
  TubeBuilder(std::size_t sides, double radius) : sides_(sides), radius_(radius) {}

  // Appends a ring; returns its first vertex index.
  std::uint32_t ring(const std::vector<Vec3>& points) {
    const auto first = static_cast<std::uint32_t>(mesh_.vertexCount());
    for (const Vec3& p : points)
      mesh_.vertices.insert(mesh_.vertices.end(), {p.x, p.y, p.z});
    return first;
  }

  // Quads between two rings, facing outward (or inward for a bore).
  void strip(std::uint32_t a, std::uint32_t b, bool inward) {
    for (std::uint32_t k = 0; k < sides_; ++k) {
      const std::uint32_t k1 = static_cast<std::uint32_t>((k + 1) % sides_);
      if (!inward)
        mesh_.faces.insert(mesh_.faces.end(), {a + k, a + k1, b + k1, a + k, b + k1, b + k});
      else
        mesh_.faces.insert(mesh_.faces.end(), {a + k, b + k1, a + k1, a + k, b + k, b + k1});
    }
  }

  // A disk over a ring (convex polygon), facing along the ring's axis or against it.
  void cap(std::uint32_t r, bool alongAxis) {
    for (std::uint32_t k = 1; k + 1 < sides_; ++k) {
      if (alongAxis)
        mesh_.faces.insert(mesh_.faces.end(), {r, r + k, r + k + 1});
      else
        mesh_.faces.insert(mesh_.faces.end(), {r, r + k + 1, r + k});
    }
  }

  // The ring between an outer and an inner ring, facing along the axis or against it.
  void annulus(std::uint32_t outer, std::uint32_t inner, bool alongAxis) {
    for (std::uint32_t k = 0; k < sides_; ++k) {
      const std::uint32_t k1 = static_cast<std::uint32_t>((k + 1) % sides_);
      if (!alongAxis)
        mesh_.faces.insert(mesh_.faces.end(), {outer + k, inner + k, inner + k1, outer + k, inner + k1, outer + k1});
      else
        mesh_.faces.insert(mesh_.faces.end(), {outer + k, inner + k1, inner + k, outer + k, outer + k1, inner + k1});
    }
  }

  Mesh& mesh() { return mesh_; }

private:
  std::size_t sides_;
  double radius_;
  Mesh mesh_;
};

} // namespace

Mesh meshSweptDisk(const Curve& directrix, double radius, double innerRadius, const MeshOptions& options) {
  if (!(radius > 0.0) || !std::isfinite(radius))
    throw GeometryError("swept disk radius must be positive");
  const bool hollow = innerRadius > 0.0 && innerRadius < radius;
  // Angular step around and along bends from the deflections.
  double step = std::clamp(options.angularDeflection, 0.05, 1.0);
  if (options.linearDeflection > 0.0 && options.linearDeflection < radius)
    step = std::min(step, 2.0 * std::acos(1.0 - options.linearDeflection / radius));
  const std::size_t sides =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(kTwoPi / step)), 8, kMaxSides);
  // Along the directrix no finer than around it. Where the disk is too wide for the deflection
  // to be kept with the most sides, the deflection is not kept along it either: a file whose
  // length unit is wrong (bars metres or kilometres wide) would otherwise take millions of rings
  // per bar, and gigabytes.
  step = std::max(step, kTwoPi / static_cast<double>(sides));

  // Arcs of the directrix are followed to a hundredth of the bar radius, so that the tube stays
  // centred on the true curve whatever the mesher's deflection; and, as around, no closer than
  // the most sides follow the disk.
  const double chord =
      std::max({std::min(options.linearDeflection, radius * 0.01), radius * kFinestSideDeviation, 1e-7});
  std::vector<Vec3> raw = sampleCurve(directrix, chord, step);
  // Exporters leave gaps of hundredths of a millimetre between a bar's arcs; as segments of their
  // own they would turn the tube through an arbitrary angle, so points that close are merged.
  const double minLength = std::max(radius * 0.02, 1e-9);
  std::vector<Vec3> pts;
  for (const Vec3& p : raw) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      throw GeometryError("swept disk directrix has a non-finite point");
    if (pts.empty() || length(p - pts.back()) > minLength)
      pts.push_back(p);
  }
  if (pts.size() < 2)
    throw GeometryError("swept disk directrix has no length");

  std::vector<Vec3> dirs;
  for (std::size_t i = 1; i < pts.size(); ++i)
    dirs.push_back(normalized(pts[i] - pts[i - 1]));

  const Vec3 helper = std::abs(dirs[0].z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Vec3 u = normalized(cross(helper, dirs[0]));
  Vec3 v = cross(dirs[0], u);
  std::vector<double> cosines(sides), sines(sides);
  for (std::size_t k = 0; k < sides; ++k) {
    cosines[k] = std::cos(kTwoPi * static_cast<double>(k) / static_cast<double>(sides));
    sines[k] = std::sin(kTwoPi * static_cast<double>(k) / static_cast<double>(sides));
  }
  auto around = [&](std::size_t k) { return u * cosines[k] + v * sines[k]; };

  TubeBuilder tube(sides, radius);
  std::vector<std::uint32_t> outerRings, innerRings;
  auto addRings = [&](const std::vector<Vec3>& outer, const std::vector<Vec3>& inner) {
    outerRings.push_back(tube.ring(outer));
    if (hollow)
      innerRings.push_back(tube.ring(inner));
  };
  auto plainRing = [&](const Vec3& centre, double r) {
    std::vector<Vec3> ring(sides);
    for (std::size_t k = 0; k < sides; ++k)
      ring[k] = centre + around(k) * r;
    return ring;
  };

  addRings(plainRing(pts[0], radius), plainRing(pts[0], innerRadius));
  for (std::size_t j = 1; j + 1 < pts.size(); ++j) {
    const Vec3 a = dirs[j - 1], b = dirs[j], joint = pts[j];
    const double c = std::clamp(dot(a, b), -1.0, 1.0);
    const double alpha = std::acos(c);
    if (alpha < 1e-9) {
      addRings(plainRing(joint, radius), plainRing(joint, innerRadius));
      continue;
    }
    const Vec3 axb = cross(a, b);
    const Vec3 n = length(axb) > 1e-12 ? normalized(axb) : u;
    const Vec3 inside = normalized(cross(n, a));  // towards the inner side of the bend
    const double segA = length(pts[j] - pts[j - 1]), segB = length(pts[j + 1] - pts[j]);
    // Where generator w of the incoming tube meets its outgoing twin on the mitre plane.
    auto mitre = [&](const Vec3& w, double r) {
      double t = -r * dot(w, b) / (1.0 + c);
      t = std::max(t, -std::min(segA, segB));
      return joint + w * r + a * t;
    };
    // A mitre reaches radius * tan(angle / 2) along both segments; where a segment is too short
    // for the mitres at its two ends, they would cross and fold the tube.
    if (alpha <= kMitreOnly && 2.0 * radius * std::tan(alpha / 2.0) <= std::min(segA, segB)) {
      std::vector<Vec3> outer(sides), inner(sides);
      for (std::size_t k = 0; k < sides; ++k) {
        outer[k] = mitre(around(k), radius);
        inner[k] = mitre(around(k), innerRadius);
      }
      addRings(outer, inner);
    } else {
      // Only an exact reversal has no mitre; there the whole disk turns about the joint.
      const bool hairpin = 1.0 + c < 1e-6;
      const auto turns = static_cast<std::size_t>(std::ceil(alpha / step));
      for (std::size_t s = 0; s <= turns; ++s) {
        const double theta = alpha * static_cast<double>(s) / static_cast<double>(turns);
        std::vector<Vec3> outer(sides), inner(sides);
        for (std::size_t k = 0; k < sides; ++k) {
          const Vec3 w = around(k);
          const bool innerSide = !hairpin && dot(w, inside) > 0.0;
          outer[k] = innerSide ? mitre(w, radius) : joint + rotate(w, n, theta) * radius;
          inner[k] = innerSide ? mitre(w, innerRadius) : joint + rotate(w, n, theta) * innerRadius;
        }
        addRings(outer, inner);
      }
    }
    // Carry the frame over the bend (parallel transport), re-orthonormalised on the new tangent.
    u = rotate(u, n, alpha);
    u = normalized(u - b * dot(u, b));
    v = cross(b, u);
  }
  addRings(plainRing(pts.back(), radius), plainRing(pts.back(), innerRadius));

  for (std::size_t i = 1; i < outerRings.size(); ++i) {
    tube.strip(outerRings[i - 1], outerRings[i], false);
    if (hollow)
      tube.strip(innerRings[i - 1], innerRings[i], true);
  }
  if (hollow) {
    tube.annulus(outerRings.front(), innerRings.front(), false);
    tube.annulus(outerRings.back(), innerRings.back(), true);
  } else {
    tube.cap(outerRings.front(), false);
    tube.cap(outerRings.back(), true);
  }
  Mesh mesh = std::move(tube.mesh());
  // Mitre points shared by consecutive bend rings collapse here, with their sliver triangles.
  weldVertices(mesh, std::max(options.weldTolerance, radius * 1e-9));
  computeNormals(mesh);
  return mesh;
}

} // namespace ifclib::geom::kernel
