// The crease split as defined: the adjacency record of edges and faces, the smoothing groups
// flooded over it, and every corner's normal from its own search. The readable definition that
// the fan kernels (crease_fans.cpp and the SSE2 and AVX2 paths) must match bit for bit; the tests
// hold them to it. The rule itself (sharpness, joining, a corner's sum) is internal/crease_rule.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/internal/crease_rule.h"
#include "mesh/crease_split.h"

namespace mesh {
namespace {

// Edge e of a face runs from corner e to corner e + 1 (mod 3).
std::uint64_t faceEdgeKey(const AdjacencyFace& face, int e) { return edgeKey(face.corners[e], face.corners[(e + 1) % 3]); }

// The faces listed for one edge, in the order they were added.
struct FaceList {
  const std::uint32_t* first = nullptr;
  const std::uint32_t* last = nullptr;
  const std::uint32_t* begin() const { return first; }
  const std::uint32_t* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

// Sharp when any two of the edge's faces are more than the crease angle apart.
bool sharpAmong(const std::vector<AdjacencyFace>& faces, FaceList list, float creaseDegrees) {
  for (const std::uint32_t* i = list.first; i != list.last; ++i) {
    for (const std::uint32_t* j = i + 1; j != list.last; ++j) {
      if (sharpAngle(dot(faces[*i].normal, faces[*j].normal), creaseDegrees)) return true;
    }
  }
  return false;
}

FaceList listOf(const std::vector<std::uint32_t>& faces) { return {faces.data(), faces.data() + faces.size()}; }

// The algorithms below run over either form of the record through a view that offers faces(),
// facesOfEdge(face, e) and sharpEdge(face, e).

// Reads the record by hashing every lookup.
struct HashedView {
  const EdgeAdjacency& adjacency;
  float creaseDegrees;

  const std::vector<AdjacencyFace>& faces() const { return adjacency.faces; }
  FaceList facesOfEdge(std::uint32_t face, int e) const {
    const auto it = adjacency.edges.find(faceEdgeKey(adjacency.faces[face], e));
    return it == adjacency.edges.end() ? FaceList{} : listOf(it->second);
  }
  bool sharpEdge(std::uint32_t face, int e) const { return sharpAmong(adjacency.faces, facesOfEdge(face, e), creaseDegrees); }
};

// The record's answers per face edge found once for a whole split.
struct ResolvedHashedView {
  const EdgeAdjacency& adjacency;
  std::vector<FaceList> lists; // 3 per face
  std::vector<char> sharp;

  ResolvedHashedView(const EdgeAdjacency& a, float creaseDegrees)
      : adjacency(a), lists(a.faces.size() * 3), sharp(a.faces.size() * 3, 0) {
    const HashedView hashed{a, creaseDegrees};
    for (std::uint32_t f = 0; f < a.faces.size(); ++f) {
      for (int e = 0; e < 3; ++e) {
        const std::size_t at = std::size_t{f} * 3 + static_cast<std::size_t>(e);
        lists[at] = hashed.facesOfEdge(f, e);
        sharp[at] = sharpAmong(a.faces, lists[at], creaseDegrees) ? 1 : 0;
      }
    }
  }
  const std::vector<AdjacencyFace>& faces() const { return adjacency.faces; }
  FaceList facesOfEdge(std::uint32_t face, int e) const { return lists[std::size_t{face} * 3 + static_cast<std::size_t>(e)]; }
  bool sharpEdge(std::uint32_t face, int e) const { return sharp[std::size_t{face} * 3 + static_cast<std::size_t>(e)] != 0; }
};

// Flood fill in face order: a face reached across an edge joins the group of the face it is
// reached from when their normals' dot product is above the join limit.
template <typename View>
std::vector<std::int32_t> smoothingGroups(const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  std::vector<std::int32_t> groups(faces.size(), -1);
  const float limit = joinLimitOf(creaseDegrees);
  std::vector<std::uint32_t> queue;
  std::int32_t n = 0;
  for (std::uint32_t start = 0; start < groups.size(); ++start) {
    if (groups[start] != -1) continue;
    groups[start] = n;
    queue.clear();
    queue.push_back(start);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t g = queue[head];
      for (int e = 0; e < 3; ++e) {
        for (std::uint32_t h : view.facesOfEdge(g, e)) {
          if (h == g || groups[h] != -1) continue;
          if (dot(faces[h].normal, faces[g].normal) > limit) {
            groups[h] = n;
            queue.push_back(h);
          }
        }
      }
    }
    ++n;
  }
  return groups;
}

// Scratch of the corner searches, reused across the corners of one mesh.
struct CornerSearch {
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> queue; // the faces reached, in order

  explicit CornerSearch(std::size_t faces) : stamp(faces, 0) {}
  bool visit(std::uint32_t face) {
    if (stamp[face] == current) return false;
    stamp[face] = current;
    return true;
  }
};

// The corner search: breadth first from `face` over the faces around `vertex`, crossing the
// unsharp edges at the vertex, summing the normals in the order the faces are reached.
template <typename View>
Vec3 searchCorner(const View& view, std::uint32_t face, std::uint32_t vertex, CornerSearch& search) {
  const auto& faces = view.faces();
  ++search.current;
  search.queue.assign(1, face);
  search.visit(face);
  Vec3 sum;
  for (std::size_t head = 0; head < search.queue.size(); ++head) {
    const std::uint32_t g = search.queue[head];
    sum = sum + faces[g].normal;
    for (int i = 0; i < 3; ++i) {
      if (faces[g].corners[i] != vertex) continue;
      // The two edges at corner i: from the previous corner (edge i + 2) and to the next (edge i).
      for (int e : {(i + 2) % 3, i}) {
        if (view.sharpEdge(g, e)) continue;
        for (std::uint32_t h : view.facesOfEdge(g, e)) {
          if (h != g && search.visit(h)) search.queue.push_back(h);
        }
      }
    }
  }
  return sum;
}

// The normal of face `face`'s smooth corner at `vertex`, which has `corners` corners in all:
// the sum of its own search, or with more than kOneSumFan corners that of the search from the
// first face of its run (the faces its own search reaches, the same from each of them).
template <typename View>
Vec3 cornerNormal(const View& view, std::uint32_t face, std::uint32_t vertex, std::size_t corners,
                  CornerSearch& search) {
  Vec3 sum = searchCorner(view, face, vertex, search);
  if (corners > kOneSumFan) {
    const std::uint32_t first = *std::min_element(search.queue.begin(), search.queue.end());
    if (first != face) sum = searchCorner(view, first, vertex, search);
  }
  return cornerNormalOf(sum, view.faces()[face].normal);
}

template <typename View>
void splitWith(ProductMesh& mesh, const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  const std::vector<std::int32_t> groups = smoothingGroups(view, creaseDegrees);
  std::vector<std::size_t> corners(mesh.vertices.size(), 0);
  for (const AdjacencyFace& face : faces) {
    for (std::uint32_t v : face.corners) ++corners[v];
  }
  CornerSearch search(faces.size());
  VertexBuffer vertices;
  IndexBuffer indices;
  vertices.reserve(mesh.indices.size());
  indices.reserve(mesh.indices.size());
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = faces[f].corners[i];
      MeshVertex out = mesh.vertices[v];
      // Corner i touches edge i (to the next corner) and edge i + 2 (from the previous one).
      const bool sharp = view.sharpEdge(f, i) || view.sharpEdge(f, (i + 2) % 3);
      out.normal = sharp ? faces[f].normal : cornerNormal(view, f, v, corners[v], search);
      out.faceGroup = groups[f];
      vertices.push_back(out);
    }
    indices.push_back(base);
    indices.push_back(base + 1);
    indices.push_back(base + 2);
  }
  mesh.vertices = std::move(vertices);
  mesh.indices = std::move(indices);
}

} // namespace

std::size_t keepValidTriangles(std::uint32_t* indices, std::size_t count, std::size_t vertexCount) {
  const std::size_t whole = count - count % 3;
  std::size_t out = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    if (indices[i] >= vertexCount || indices[i + 1] >= vertexCount || indices[i + 2] >= vertexCount) continue;
    indices[out] = indices[i];
    indices[out + 1] = indices[i + 1];
    indices[out + 2] = indices[i + 2];
    out += 3;
  }
  return out;
}

void recomputeNormals(ProductMesh& mesh) {
  auto& v = mesh.vertices;
  for (MeshVertex& vertex : v) vertex.normal = {};
  const std::size_t count = v.size();
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
    if (a >= count || b >= count || c >= count) continue;
    const Vec3 n = unitFaceNormal(v[a].position, v[b].position, v[c].position);
    v[a].normal = v[a].normal + n;
    v[b].normal = v[b].normal + n;
    v[c].normal = v[c].normal + n;
  }
  for (MeshVertex& vertex : v) {
    const float len = length(vertex.normal);
    vertex.normal = len > 1e-8f ? vertex.normal * (1.0f / len) : Vec3{0.0f, 0.0f, 1.0f};
  }
}

bool buildEdgeAdjacency(const ProductMesh& mesh, EdgeAdjacency& adjacency) {
  const auto& indices = mesh.indices;
  if (indices.size() < 3 || indices.size() % 3 != 0) return false;
  adjacency.faces.clear();
  adjacency.edges.clear();
  const std::size_t count = mesh.vertices.size();
  adjacency.faces.reserve(indices.size() / 3);
  adjacency.edges.reserve(indices.size());
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= count || b >= count || c >= count) continue;
    const auto f = static_cast<std::uint32_t>(adjacency.faces.size());
    AdjacencyFace face;
    face.corners[0] = a;
    face.corners[1] = b;
    face.corners[2] = c;
    face.normal = unitFaceNormal(mesh.vertices[a].position, mesh.vertices[b].position, mesh.vertices[c].position);
    adjacency.faces.push_back(face);
    adjacency.edges[edgeKey(a, b)].push_back(f);
    adjacency.edges[edgeKey(b, c)].push_back(f);
    adjacency.edges[edgeKey(c, a)].push_back(f);
  }
  return !adjacency.faces.empty();
}

std::vector<std::int32_t> buildSmoothingGroups(const EdgeAdjacency& adjacency, float creaseDegrees) {
  return smoothingGroups(HashedView{adjacency, creaseDegrees}, creaseDegrees);
}

bool isSharpEdge(const EdgeAdjacency& adjacency, std::uint64_t key, float creaseDegrees) {
  const auto it = adjacency.edges.find(key);
  return it != adjacency.edges.end() && sharpAmong(adjacency.faces, listOf(it->second), creaseDegrees);
}

Vec3 averagedCornerNormal(const EdgeAdjacency& adjacency, std::uint32_t face, std::uint32_t vertex,
                          float creaseDegrees) {
  std::size_t corners = 0;
  for (const AdjacencyFace& f : adjacency.faces) {
    for (std::uint32_t v : f.corners) corners += v == vertex ? 1 : 0;
  }
  CornerSearch search(adjacency.faces.size());
  return cornerNormal(HashedView{adjacency, creaseDegrees}, face, vertex, corners, search);
}

void splitByCreaseAngle(ProductMesh& mesh, const EdgeAdjacency& adjacency, float creaseDegrees) {
  splitWith(mesh, ResolvedHashedView(adjacency, creaseDegrees), creaseDegrees);
}

} // namespace mesh
