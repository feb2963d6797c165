/*
 * Turns extracted mesh groups into product geometry whose triangles face outwards. One path keeps
 * only positions, indices and bounds; the other builds full vertices with the product's colour
 * and, on request, normals. Both drop invalid triangles first, then take the sign of the enclosed
 * volume and reverse the whole mesh when it is negative. Optional timings report the build and
 * orientation steps separately.
 */
#include "ifc/pipeline/product_meshes.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "mesh/crease_split.h"

namespace ifc {
namespace {

using Clock = std::chrono::steady_clock;

// Counts in nanoseconds before dividing, so fractions of a millisecond survive: 2,500,000 ns gives
// 2.5.
double msBetween(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e6;
}

// Both overloads: `indices` is the group's index list, copied or taken over.
mesh::ProductMesh buildFrom(const MeshGroup& group, mesh::IndexBuffer&& indices,
                              const ProductAppearance& appearance, double* times, MeshNormals normals,
                              Clock::time_point buildStart) {
  mesh::ProductMesh mesh;
  // Each vertex written once, not zeroed first.
  mesh.vertices.reserve(group.positions.size());
  const mesh::Vec3 colour{appearance.r, appearance.g, appearance.b};
  for (const mesh::Vec3& p : group.positions) mesh.vertices.push_back(mesh::MeshVertex{p, {}, colour, 0, 0});
  mesh.indices = std::move(indices);
  mesh::dropInvalidTriangles(mesh.indices, mesh.vertices.size());
  const Clock::time_point buildEnd = Clock::now();

  // Only the computed mode fills in normals here; otherwise the triangles are just oriented.
  if (normals == MeshNormals::kComputed) {
    fixMeshOrientation(mesh);
  } else {
    orientMeshOutwards(mesh);
  }
  const Clock::time_point orientEnd = Clock::now();

  // Covers every vertex, including those that no remaining triangle uses.
  for (const mesh::MeshVertex& v : mesh.vertices) mesh.bounds.expand(v.position);
  // A non-null `times` must have room for two values, in milliseconds; the bounds loop above
  // counts towards neither.
  if (times) {
    times[0] = msBetween(buildStart, buildEnd);
    times[1] = msBetween(buildEnd, orientEnd);
  }
  return mesh;
}

// Six times the signed volume of the triangles over `count` positions, about their mean.
template <typename Indices, typename PositionAt>
double signedVolume(std::size_t count, const Indices& indices, const PositionAt& positionAt) {
  // Without positions the mean below would divide by zero.
  if (count == 0) return 0.0;
  // Measuring from the mean keeps the products small when a model lies far from the origin, where
  // rounding could otherwise swamp the sign. For a closed mesh the choice of reference point does
  // not change the volume.
  double cx = 0, cy = 0, cz = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const mesh::Vec3& p = positionAt(i);
    cx += p.x, cy += p.y, cz += p.z;
  }
  cx /= static_cast<double>(count), cy /= static_cast<double>(count), cz /= static_cast<double>(count);
  double sum = 0.0;
  for (std::size_t k = 0; k + 2 < indices.size(); k += 3) {
    const std::uint32_t i0 = indices[k], i1 = indices[k + 1], i2 = indices[k + 2];
    // Meshes can also arrive here without having had their invalid triangles dropped, and such an
    // index would read past the positions.
    if (i0 >= count || i1 >= count || i2 >= count) continue;
    const mesh::Vec3& p0 = positionAt(i0);
    const mesh::Vec3& p1 = positionAt(i1);
    const mesh::Vec3& p2 = positionAt(i2);
    const double ax = p0.x - cx, ay = p0.y - cy, az = p0.z - cz;
    const double bx = p1.x - cx, by = p1.y - cy, bz = p1.z - cz;
    const double dx = p2.x - cx, dy = p2.y - cy, dz = p2.z - cz;
    // Triple product of the three corners. Corners (1,0,0), (0,1,0), (0,0,1) relative to the mean
    // add 1; with the last two swapped they add -1.
    sum += ax * (by * dz - bz * dy) + ay * (bz * dx - bx * dz) + az * (bx * dy - by * dx);
  }
  return sum;
}

// Turns (0,1,2) into (0,2,1) for each triangle, so triangles that disagree with their neighbours
// still disagree afterwards.
template <typename Indices>
void reverseTriangles(Indices& indices) {
  for (std::size_t k = 0; k + 2 < indices.size(); k += 3) std::swap(indices[k + 1], indices[k + 2]);
}

} // namespace

ProductPositions takeProductPositions(MeshGroup&& group, double* times) {
  ProductPositions out;
  if (!group.positions.empty() && group.indices.size() >= 3) {
    const Clock::time_point buildStart = Clock::now();
    out.positions = std::move(group.positions);
    out.indices = std::move(group.indices);
    mesh::dropInvalidTriangles(out.indices, out.positions.size());
    const Clock::time_point buildEnd = Clock::now();
    const PositionList& positions = out.positions;
    // Dropping may have left no triangle. A volume of exactly zero, as for a flat mesh, keeps its
    // winding.
    if (out.indices.size() >= 3 &&
        signedVolume(positions.size(), out.indices, [&positions](std::size_t i) -> const mesh::Vec3& {
          return positions[i];
        }) < 0.0) {
      reverseTriangles(out.indices);
    }
    const Clock::time_point orientEnd = Clock::now();
    for (const mesh::Vec3& p : out.positions) out.bounds.expand(p);
    if (times) {
      times[0] = msBetween(buildStart, buildEnd);
      times[1] = msBetween(buildEnd, orientEnd);
    }
  }
  // Swapping with temporaries releases the memory, which clear() need not do. It also runs for
  // groups too small to use, so the group ends up empty either way.
  PositionList().swap(group.positions);
  std::vector<mesh::Vec3>().swap(group.normals);
  IndexList().swap(group.indices);
  return out;
}

mesh::ProductMesh buildProductMesh(const MeshGroup& group, const ProductAppearance& appearance, double* times,
                                     MeshNormals normals) {
  // An unusable group gives an empty mesh and leaves `times` untouched.
  if (group.positions.empty() || group.indices.size() < 3) return {};
  const Clock::time_point buildStart = Clock::now();
  mesh::IndexBuffer indices(group.indices.begin(), group.indices.end());
  return buildFrom(group, std::move(indices), appearance, times, normals, buildStart);
}

mesh::ProductMesh buildProductMesh(MeshGroup&& group, const ProductAppearance& appearance, double* times,
                                     MeshNormals normals) {
  mesh::ProductMesh mesh;
  if (!group.positions.empty() && group.indices.size() >= 3) {
    mesh = buildFrom(group, mesh::IndexBuffer(group.indices.begin(), group.indices.end()), appearance, times,
                     normals, Clock::now());
  }
  // Must follow the build, which still reads the group's positions and indices.
  PositionList().swap(group.positions);
  std::vector<mesh::Vec3>().swap(group.normals);
  IndexList().swap(group.indices);
  return mesh;
}

void orientMeshOutwards(mesh::ProductMesh& mesh) {
  if (mesh.vertices.empty() || mesh.indices.size() < 3) return;
  if (signedMeshVolume(mesh) < 0.0) reverseTriangles(mesh.indices);
}

void fixMeshOrientation(mesh::ProductMesh& mesh) {
  if (mesh.vertices.empty() || mesh.indices.size() < 3) return;
  // Orientation comes before the normals so that they are computed from the final winding.
  orientMeshOutwards(mesh);
  recomputeMeshNormals(mesh);
}

void recomputeMeshNormals(mesh::ProductMesh& mesh) { mesh::recomputeNormals(mesh); }

double signedMeshVolume(const mesh::ProductMesh& mesh) {
  const mesh::VertexBuffer& vertices = mesh.vertices;
  return signedVolume(vertices.size(), mesh.indices,
                      [&vertices](std::size_t i) -> const mesh::Vec3& { return vertices[i].position; });
}

} // namespace ifc
