/*
 * Builds reference lines in which every segment owns its two vertices, so the indices simply count
 * up 0, 1, 2, 3. The mesh builders append their segments first and measure the box once at the
 * end, because appending leaves it stale. The scaling step answers bad input with the empty box,
 * which the bounds-fitted grid in turn answers with an empty mesh.
 */
#include "mesh/line_meshes.h"

#include <cmath>

namespace mesh {

void appendLineSegment(ProductMesh& mesh, Vec3 start, Vec3 end, Vec3 colour) {
  // Read before the pushes; taken after them, both indices would lie two too high.
  const auto n = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back(MeshVertex{start, {}, colour, 0, 0});
  mesh.vertices.push_back(MeshVertex{end, {}, colour, 0, 0});
  mesh.indices.push_back(n);
  mesh.indices.push_back(n + 1);
}

Aabb boundsOfVertices(const ProductMesh& mesh) {
  Aabb box;
  for (const MeshVertex& v : mesh.vertices) box.expand(v.position);
  return box;
}

Aabb scaleBoundsAboutCentre(const Aabb& box, float factor) {
  // The negated comparison also refuses a NaN factor, which `factor <= 0.0f` would let through.
  if (!box.isValid() || !(factor > 0.0f)) return Aabb{};
  const Vec3 c = box.centre();
  // Half extents, already scaled: x from 2 to 6 with factor 1.5 gives centre 4 and hx 3, so 1 to
  // 7.
  const float hx = (box.maxX - box.minX) * 0.5f * factor;
  const float hy = (box.maxY - box.minY) * 0.5f * factor;
  Aabb out = box;
  out.minX = c.x - hx;
  out.maxX = c.x + hx;
  out.minY = c.y - hy;
  out.maxY = c.y + hy;
  return out;
}

ProductMesh buildAxisTriadMesh(float length) {
  ProductMesh mesh;
  const Vec3 origin{};
  appendLineSegment(mesh, origin, {length, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
  appendLineSegment(mesh, origin, {0.0f, length, 0.0f}, {0.0f, 1.0f, 0.0f});
  appendLineSegment(mesh, origin, {0.0f, 0.0f, length}, {0.0f, 0.0f, 1.0f});
  mesh.bounds = boundsOfVertices(mesh);
  return mesh;
}

ProductMesh buildGridMesh(std::int32_t halfCount, float spacing) {
  ProductMesh mesh;
  const float extent = static_cast<float>(halfCount) * spacing;
  const Vec3 black{};
  for (std::int32_t i = -halfCount; i <= halfCount; ++i) {
    const float at = static_cast<float>(i) * spacing;
    appendLineSegment(mesh, {-extent, at, 0.0f}, {extent, at, 0.0f}, black);
    appendLineSegment(mesh, {at, -extent, 0.0f}, {at, extent, 0.0f}, black);
  }
  mesh.bounds = boundsOfVertices(mesh);
  return mesh;
}

ProductMesh buildGridMeshForBounds(const Aabb& box, float spacing) {
  ProductMesh mesh;
  if (!box.isValid() || !(spacing > 0.0f)) return mesh;
  // Rounds outwards to whole steps: with spacing 1, x from -1.2 to 3.4 becomes -2 to 4, which
  // takes 7 columns.
  const float x0 = std::floor(box.minX / spacing) * spacing;
  const float x1 = std::ceil(box.maxX / spacing) * spacing;
  const float y0 = std::floor(box.minY / spacing) * spacing;
  const float y1 = std::ceil(box.maxY / spacing) * spacing;
  const float z = box.minZ - 1.0f;
  const Vec3 black{};
  // Rounded, not truncated: a quotient of 5.9999 must count as 6 steps or the last line is lost.
  // The + 1 counts the line at the far end.
  const long rows = std::lroundf((y1 - y0) / spacing) + 1;
  for (long i = 0; i < rows; ++i) {
    // Computed from the index, so rounding errors do not add up from row to row.
    const float y = static_cast<float>(i) * spacing + y0;
    appendLineSegment(mesh, {x0, y, z}, {x1, y, z}, black);
  }
  const long columns = std::lroundf((x1 - x0) / spacing) + 1;
  for (long j = 0; j < columns; ++j) {
    const float x = static_cast<float>(j) * spacing + x0;
    appendLineSegment(mesh, {x, y0, z}, {x, y1, z}, black);
  }
  mesh.bounds = boundsOfVertices(mesh);
  return mesh;
}

} // namespace mesh
