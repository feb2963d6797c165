/*
 * Cleans up, shades, moves, joins and measures triangle meshes held as flat arrays: three
 * coordinates per vertex, optionally three normal components per vertex, and three vertex indices
 * per triangle. Welding and counting share one helper that numbers the distinct positions, and the
 * volume is measured around the centre of the computed bounds. Closedness is decided by vertex
 * index and not by position, so a mesh whose faces keep their own vertices has to be welded first.
 * Loops over triangles stop before an incomplete trailing triple.
 */
#include "ifclib/geom/kernel/mesh_ops.h"

#include <algorithm>
#include <cmath>

#include "ifclib/geom/kernel/vertex_weld.h"

namespace ifclib::geom::kernel {
namespace {

// Each vertex's number among the distinct ones (in the order of their first vertices), and how
// many there are.
std::vector<std::uint32_t> weldMap(const Mesh& mesh, double tolerance, std::size_t& distinct) {
  const std::size_t n = mesh.vertexCount();
  // Cells are 64-bit integers: coordinates too large for the tolerance's grid weld exactly.
  double extent = 0.0;
  for (double v : mesh.vertices)
    extent = std::max(extent, std::abs(v));
  // With a tolerance of 1e-9 this allows coordinates below 1e9. The negated comparison also
  // catches an infinite extent, whose quotient is not below the limit.
  if (tolerance > 0.0 && !(extent / tolerance < 1e18))
    tolerance = 0.0;
  VertexWeld weld(tolerance, n);
  std::vector<std::uint32_t> index(n);
  for (std::size_t i = 0; i < n; ++i)
    index[i] = weld.add(mesh.vertex(i));
  distinct = weld.size();
  return index;
}

} // namespace

void weldVertices(Mesh& mesh, double tolerance) {
  std::size_t distinct = 0;
  const std::vector<std::uint32_t> newIndex = weldMap(mesh, tolerance, distinct);
  const std::size_t n = mesh.vertexCount();
  // Normals count as present only when they match the vertices in number; otherwise the welded
  // mesh is left without any.
  const bool hasNormals = mesh.normals.size() == mesh.vertices.size();
  Mesh out;
  out.vertices.reserve(distinct * 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Numbers are given out in order of first appearance, so a vertex whose number equals the
    // count written so far is the first of its group. For the numbers 0, 1, 0, 2 the third vertex
    // is skipped (0 against a count of 2) and the fourth is copied (2 against 2).
    if (newIndex[i] == out.vertexCount())
      out.vertices.insert(out.vertices.end(), mesh.vertices.begin() + 3 * i, mesh.vertices.begin() + 3 * i + 3);
  }
  if (hasNormals) {
    out.normals.assign(out.vertices.size(), 0.0);
    // Summing and then scaling to unit length gives the direction of the average without counting
    // the group members. Opposite normals can cancel to zero, and such a normal stays zero here.
    for (std::size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k)
        out.normals[3 * newIndex[i] + k] += mesh.normals[3 * i + k];
    for (std::size_t i = 0; i < out.vertexCount(); ++i) {
      double* p = &out.normals[3 * i];
      const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      if (l > 0.0)
        for (int k = 0; k < 3; ++k)
          p[k] /= l;
    }
  }
  out.faces.reserve(mesh.faces.size());
  for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3) {
    const std::uint32_t a = newIndex[mesh.faces[t]], b = newIndex[mesh.faces[t + 1]], c = newIndex[mesh.faces[t + 2]];
    // Two corners that merged leave a triangle without area, which would also add an edge from a
    // vertex to itself.
    if (a == b || b == c || a == c)
      continue;
    out.faces.insert(out.faces.end(), {a, b, c});
  }
  mesh = std::move(out);
}

void computeNormals(Mesh& mesh) {
  mesh.normals.assign(mesh.vertices.size(), 0.0);
  for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3) {
    const std::uint32_t ia = mesh.faces[t], ib = mesh.faces[t + 1], ic = mesh.faces[t + 2];
    const Vec3 a = mesh.vertex(ia), b = mesh.vertex(ib), c = mesh.vertex(ic);
    const Vec3 n = cross(b - a, c - a);  // length = twice the area: area weighting
    // The unnormalised cross product is added to all three corners, so a triangle of area 2 weighs
    // twice as much as one of area 1 in the shared normal.
    for (std::uint32_t i : {ia, ib, ic}) {
      mesh.normals[3 * i] += n.x;
      mesh.normals[3 * i + 1] += n.y;
      mesh.normals[3 * i + 2] += n.z;
    }
  }
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    double* p = &mesh.normals[3 * i];
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (l > 0.0) {
      for (int k = 0; k < 3; ++k)
        p[k] /= l;
    } else {
      // Vertices that no triangle uses, or whose contributions cancel, still get a unit normal; +Z
      // is an arbitrary choice that avoids dividing by zero.
      p[0] = 0.0;
      p[1] = 0.0;
      p[2] = 1.0;
    }
  }
}

void flipWinding(Mesh& mesh) {
  // Exchanging the last two corners turns (0, 1, 2) into (0, 2, 1): the same triangle, seen from
  // the other side.
  for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3)
    std::swap(mesh.faces[t + 1], mesh.faces[t + 2]);
  for (double& v : mesh.normals)
    v = -v;
}

void transformMesh(Mesh& mesh, const Matrix4& m) {
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    const Vec3 p = m.transformPoint(mesh.vertex(i));
    mesh.vertices[3 * i] = p.x;
    mesh.vertices[3 * i + 1] = p.y;
    mesh.vertices[3 * i + 2] = p.z;
  }
  if (!mesh.normals.empty()) {
    // Normals transform by the inverse transpose of the linear part.
    Matrix4 linear = m;
    // Elements 12 to 14 hold the translation (column-major storage), which must not affect
    // directions.
    linear[12] = linear[13] = linear[14] = 0.0;
    const Matrix4 inv = inverse(linear);
    for (std::size_t i = 0; i < mesh.normals.size() / 3; ++i) {
      const double x = mesh.normals[3 * i], y = mesh.normals[3 * i + 1], z = mesh.normals[3 * i + 2];
      // Each component takes three consecutive elements, a column of the inverse, which amounts to
      // multiplying by its transpose. Under a scale of 2 along x the normal direction (1, 1, 0)
      // becomes (0.5, 1, 0) before normalising and so stays perpendicular to the stretched
      // surface.
      Vec3 n{inv[0] * x + inv[1] * y + inv[2] * z, inv[4] * x + inv[5] * y + inv[6] * z,
             inv[8] * x + inv[9] * y + inv[10] * z};
      const double l = length(n);
      if (l > 0.0)
        n = n * (1.0 / l);
      mesh.normals[3 * i] = n.x;
      mesh.normals[3 * i + 1] = n.y;
      mesh.normals[3 * i + 2] = n.z;
    }
  }
  // A mirror reverses the turn of the corners, while the inverse transpose already keeps outward
  // normals outward. Only the faces are swapped, so flipWinding, which also negates normals, would
  // be wrong here.
  if (m.determinant3() < 0.0)
    for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3)
      std::swap(mesh.faces[t + 1], mesh.faces[t + 2]);
}

void appendMesh(Mesh& dst, const Mesh& src) {
  // Has to be decided before the vertices are appended, because it compares array sizes that the
  // insertion changes. If only one side has normals, all are dropped, so that the array never
  // covers just part of the vertices.
  const bool keepNormals = (dst.empty() && dst.vertices.empty()) ? src.normals.size() == src.vertices.size()
                                                                 : (dst.normals.size() == dst.vertices.size() &&
                                                                    src.normals.size() == src.vertices.size());
  // Also taken before the insertion: with 4 vertices already in `dst`, the source triangle (0, 1,
  // 2) becomes (4, 5, 6).
  const auto base = static_cast<std::uint32_t>(dst.vertexCount());
  dst.vertices.insert(dst.vertices.end(), src.vertices.begin(), src.vertices.end());
  if (keepNormals)
    dst.normals.insert(dst.normals.end(), src.normals.begin(), src.normals.end());
  else
    dst.normals.clear();
  dst.faces.reserve(dst.faces.size() + src.faces.size());
  for (std::uint32_t i : src.faces)
    dst.faces.push_back(base + i);
}

double meshVolume(const Mesh& mesh) {
  // Sum of signed tetrahedra against a point inside the bounds keeps the sum well conditioned
  // for meshes far from the origin.
  const Bounds b = meshBounds(mesh);
  if (!b.valid)
    return 0.0;
  const Vec3 o = (b.min + b.max) * 0.5;
  double v = 0.0;
  for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3) {
    const Vec3 a = mesh.vertex(mesh.faces[t]) - o, c1 = mesh.vertex(mesh.faces[t + 1]) - o,
               c2 = mesh.vertex(mesh.faces[t + 2]) - o;
    // Each term is six times the signed volume of the tetrahedron from `o` to the triangle, hence
    // the division at the end. The choice of `o` cancels out only for a closed mesh.
    v += dot(a, cross(c1, c2));
  }
  return v / 6.0;
}

Bounds meshBounds(const Mesh& mesh) {
  Bounds b;
  if (mesh.vertices.empty())
    return b;
  b.valid = true;
  // Starting from the first vertex instead of zero keeps the origin out of the box when the mesh
  // lies elsewhere.
  b.min = b.max = mesh.vertex(0);
  for (std::size_t i = 1; i < mesh.vertexCount(); ++i) {
    const Vec3 p = mesh.vertex(i);
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
  }
  return b;
}

std::size_t countWeldedVertices(const Mesh& mesh, double tolerance) {
  std::size_t distinct = 0;
  (void)weldMap(mesh, tolerance, distinct);
  return distinct;
}

bool isClosedOriented(const Mesh& mesh) {
  // Each directed edge once, and its reverse once: the directed edges sorted, none repeated,
  // each reverse among them. A sorted list rather than a hash map of counts: the cuts ask this
  // of every piece they make.
  std::vector<std::uint64_t> directed;
  directed.reserve(mesh.faces.size() - mesh.faces.size() % 3);
  for (std::size_t t = 0; t + 2 < mesh.faces.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      // The start index fills the upper 32 bits and the end index the lower, so one integer
      // comparison orders edges and the reverse is found by exchanging the halves.
      const std::uint64_t a = mesh.faces[t + k], b = mesh.faces[t + (k + 1) % 3];
      directed.push_back((a << 32) | b);
    }
  std::sort(directed.begin(), directed.end());
  // A repeated directed edge means that two triangles run along it the same way: inconsistent
  // winding, or more than two triangles on one edge.
  if (std::adjacent_find(directed.begin(), directed.end()) != directed.end())
    return false;
  for (const std::uint64_t key : directed) {
    const std::uint64_t a = key >> 32, b = key & 0xffffffffull;
    if (!std::binary_search(directed.begin(), directed.end(), (b << 32) | a))
      return false;
  }
  // A mesh without triangles passes both tests trivially but does not count as closed.
  return !directed.empty();
}

} // namespace ifclib::geom::kernel
