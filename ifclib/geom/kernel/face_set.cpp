/*
 * Turns indexed triangle sets and polygon faces into triangle meshes. Indexed input is resolved to
 * coordinates first, and faces that cannot be used are counted and skipped, so one bad face does
 * not lose the rest. meshPolygonalFaceSet collects point loops and hands them to meshPolygonFaces
 * for triangulation, while triangle sets build their vertices directly. Both routes end in
 * `finish`, which welds, adds missing normals and orients closed meshes.
 */
#include "ifclib/geom/kernel/face_set.h"

#include <cmath>

#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"

namespace ifclib::geom::kernel {
namespace {

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Resolves a 1-based index through the optional point index list to a 0-based coordinate
// index; -1 when out of range.
std::int64_t resolve(std::int64_t index, const std::vector<std::int64_t>& pnIndex, std::size_t coordinates) {
  if (index < 1)
    return -1;
  if (!pnIndex.empty()) {
    if (static_cast<std::uint64_t>(index) > pnIndex.size())
      return -1;
    index = pnIndex[static_cast<std::size_t>(index - 1)];
    if (index < 1)
      return -1;
  }
  if (static_cast<std::uint64_t>(index) > coordinates)
    return -1;
  return index - 1;
}

// Welding comes before the normals so that they are computed on the merged vertices. A negative
// volume means a closed mesh is wound inwards; for an open one the sign says nothing, so its
// winding is kept.
void finish(Mesh& mesh, bool hasNormals, bool closed, const FaceSetOptions& options) {
  if (options.weld)
    weldVertices(mesh, options.weldTolerance);
  if (!hasNormals)
    computeNormals(mesh);
  if (closed && meshVolume(mesh) < 0.0)
    flipWinding(mesh);
}

} // namespace

Mesh meshTriangulatedFaceSet(const TriangulatedFaceSet& set, const FaceSetOptions& options,
                             std::size_t* rejectedFaces) {
  std::size_t rejected = 0;
  Mesh mesh;
  const std::size_t nc = set.coordinates.size();
  // Normals are matched by count: one per point index entry, or else one per coordinate. Any other
  // count has them ignored and computed in `finish`. With 4 coordinates, 6 entries and 6 normals,
  // two entries naming the same coordinate become two vertices, each with its own normal.
  const bool normalsPerPn = !set.pnIndex.empty() && set.normals.size() == set.pnIndex.size();
  const bool hasNormals = normalsPerPn || (!set.normals.empty() && set.normals.size() == nc);
  // Vertices are the referenced coordinates, each once (by coordinate, or by point index entry
  // when normals follow that list), so unreferenced points never reach the mesh.
  const std::size_t slots = normalsPerPn ? set.pnIndex.size() : nc;
  std::vector<std::int64_t> vertexOf(slots, -1);
  mesh.faces.reserve(set.coordIndex.size() * 3);
  for (const auto& tri : set.coordIndex) {
    std::int64_t c[3], slot[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      c[k] = resolve(tri[k], set.pnIndex, nc);
      ok = c[k] >= 0 && finite(set.coordinates[static_cast<std::size_t>(c[k])]);
      slot[k] = normalsPerPn ? tri[k] - 1 : c[k];
    }
    // `ok` has to be tested first, since the loop stops at a bad corner and leaves later entries
    // of `c` unset. Repeated corners are compared by coordinate, so different entries for one
    // point are still caught.
    if (!ok || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      ++rejected;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      std::int64_t& v = vertexOf[static_cast<std::size_t>(slot[k])];
      if (v < 0) {
        v = static_cast<std::int64_t>(mesh.vertexCount());
        const Vec3& p = set.coordinates[static_cast<std::size_t>(c[k])];
        mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
        if (hasNormals) {
          const Vec3& n = set.normals[static_cast<std::size_t>(slot[k])];
          const double l = length(n);
          // An unusable normal is replaced, not skipped, to keep the normals parallel to the
          // vertices.
          const Vec3 u = (l > 0.0 && std::isfinite(l)) ? n * (1.0 / l) : Vec3{0, 0, 1};
          mesh.normals.insert(mesh.normals.end(), {u.x, u.y, u.z});
        }
      }
      mesh.faces.push_back(static_cast<std::uint32_t>(v));
    }
  }
  if (rejectedFaces)
    *rejectedFaces = rejected;
  finish(mesh, hasNormals, set.closed.value_or(false), options);
  return mesh;
}

Mesh meshPolygonFaces(const std::vector<PolygonFace>& faces, bool closed, const FaceSetOptions& options,
                      std::size_t* rejectedFaces) {
  std::size_t rejected = 0;
  Mesh mesh;
  for (const PolygonFace& face : faces) {
    bool ok = face.outer.size() >= 3;
    for (const Vec3& p : face.outer)
      ok = ok && finite(p);
    std::vector<std::vector<Vec3>> holes;
    for (const auto& loop : face.inner) {
      bool holeOk = loop.size() >= 3;
      for (const Vec3& p : loop)
        holeOk = holeOk && finite(p);
      // A bad hole is dropped and the face is meshed without it, whereas a bad outer loop rejects
      // the whole face.
      if (holeOk)
        holes.push_back(loop);
    }
    const std::vector<std::uint32_t> tris = ok ? triangulatePolygon(face.outer, holes) : std::vector<std::uint32_t>{};
    if (tris.empty()) {
      ++rejected;
      continue;
    }
    // The triangle indices count through the outer loop and then the holes, so the points are
    // appended in that order, from the same `holes` that were triangulated. With an outer loop of
    // 4 points, index 5 is the second point of the first hole. Faces share no vertices until
    // `finish` welds them.
    const auto base = static_cast<std::uint32_t>(mesh.vertexCount());
    for (const Vec3& p : face.outer)
      mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    for (const auto& loop : holes)
      for (const Vec3& p : loop)
        mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    for (std::uint32_t i : tris)
      mesh.faces.push_back(base + i);
  }
  if (rejectedFaces)
    *rejectedFaces = rejected;
  finish(mesh, false, closed, options);
  return mesh;
}

Mesh meshPolygonalFaceSet(const PolygonalFaceSet& set, const FaceSetOptions& options, std::size_t* rejectedFaces) {
  std::size_t rejected = 0;
  std::vector<PolygonFace> faces;
  faces.reserve(set.faces.size());
  const std::size_t nc = set.coordinates.size();
  // Returns false at the first bad index, leaving `out` partly filled for the caller to drop. The
  // indices 1, 2, 3, 3, 1 give three points when their coordinates differ. Loops that end up too
  // short pass here and are sorted out by meshPolygonFaces.
  auto loopPoints = [&](const std::vector<std::int64_t>& indices, std::vector<Vec3>& out) {
    for (std::int64_t i : indices) {
      const std::int64_t c = resolve(i, set.pnIndex, nc);
      if (c < 0)
        return false;
      const Vec3& p = set.coordinates[static_cast<std::size_t>(c)];
      // A loop may repeat its first point at the end, or a point twice in a row.
      if (!out.empty() && out.back() == p)
        continue;
      out.push_back(p);
    }
    if (out.size() > 1 && out.front() == out.back())
      out.pop_back();
    return true;
  };
  for (const IndexedPolygonalFace& f : set.faces) {
    PolygonFace face;
    if (!loopPoints(f.coordIndex, face.outer)) {
      ++rejected;
      continue;
    }
    for (const auto& inner : f.innerCoordIndices) {
      std::vector<Vec3> loop;
      if (loopPoints(inner, loop))
        face.inner.push_back(std::move(loop));
    }
    faces.push_back(std::move(face));
  }
  std::size_t rejectedPolygons = 0;
  Mesh mesh = meshPolygonFaces(faces, set.closed.value_or(false), options, &rejectedPolygons);
  // Faces with bad indices never reached meshPolygonFaces, so the two counts do not overlap and
  // their sum is the total.
  if (rejectedFaces)
    *rejectedFaces = rejected + rejectedPolygons;
  return mesh;
}

} // namespace ifclib::geom::kernel
