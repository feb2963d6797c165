#include "render/crease_split.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace render {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

Vec3 unitFaceNormal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = cross(b - a, c - a);
  const float len = length(n);
  if (len < 1e-12f) return {0.0f, 0.0f, 1.0f};
  return n * (1.0f / len);
}

// Edge e of a face runs from corner e to corner e + 1 (mod 3).
std::uint64_t faceEdgeKey(const AdjacencyFace& face, int e) {
  return edgeKey(face.corners[e], face.corners[(e + 1) % 3]);
}

// The faces listed for one edge, in the order they were added.
struct FaceList {
  const std::uint32_t* first = nullptr;
  const std::uint32_t* last = nullptr;
  const std::uint32_t* begin() const { return first; }
  const std::uint32_t* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

bool sharpAmong(const std::vector<AdjacencyFace>& faces, FaceList list, float creaseDegrees) {
  if (list.size() < 2) return false;
  float largest = 0.0f;
  for (const std::uint32_t* i = list.first; i != list.last; ++i) {
    for (const std::uint32_t* j = i + 1; j != list.last; ++j) {
      const float d = std::clamp(dot(faces[*i].normal, faces[*j].normal), -1.0f, 1.0f);
      largest = std::max(largest, std::acos(d) * kRadiansToDegrees);
    }
  }
  return largest > creaseDegrees;
}

FaceList listOf(const std::vector<std::uint32_t>& faces) { return {faces.data(), faces.data() + faces.size()}; }

// The algorithms below run over either adjacency form through a view that offers
// faces(), facesOfEdge(face, e) and sharpEdge(face, e).

// Reads the documented record by hashing every lookup.
struct HashedView {
  const EdgeAdjacency& adjacency;
  float creaseDegrees;

  const std::vector<AdjacencyFace>& faces() const { return adjacency.faces; }
  FaceList facesOfEdge(std::uint32_t face, int e) const {
    const auto it = adjacency.edges.find(faceEdgeKey(adjacency.faces[face], e));
    return it == adjacency.edges.end() ? FaceList{} : listOf(it->second);
  }
  bool sharpEdge(std::uint32_t face, int e) const {
    return sharpAmong(adjacency.faces, facesOfEdge(face, e), creaseDegrees);
  }
};

// Every face edge resolved once: its edge number, with the face lists stored back to back and
// each edge judged sharp or not once. Same lists, in the same order, as the hashed record.
struct CompactView {
  std::vector<AdjacencyFace> faceList;
  std::vector<std::uint32_t> edgeOfFace; // 3 per face
  std::vector<std::uint32_t> edgeStart;  // one per edge, plus the end
  std::vector<std::uint32_t> edgeFaces;
  std::vector<char> edgeSharp;

  const std::vector<AdjacencyFace>& faces() const { return faceList; }
  FaceList facesOfEdge(std::uint32_t face, int e) const {
    const std::uint32_t edge = edgeOfFace[std::size_t{face} * 3 + static_cast<std::size_t>(e)];
    return {edgeFaces.data() + edgeStart[edge], edgeFaces.data() + edgeStart[edge + 1]};
  }
  bool sharpEdge(std::uint32_t face, int e) const {
    return edgeSharp[edgeOfFace[std::size_t{face} * 3 + static_cast<std::size_t>(e)]] != 0;
  }
};

// The faces of a mesh whose indices are all valid, with edges numbered through an
// open-addressing table (the standard map with one vector per edge costs an allocation per edge).
CompactView buildCompactView(const ProductMesh& mesh, float creaseDegrees) {
  CompactView view;
  const std::size_t faceCount = mesh.indices.size() / 3;
  view.faceList.reserve(faceCount);
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    AdjacencyFace face;
    for (int k = 0; k < 3; ++k) face.corners[k] = mesh.indices[i + static_cast<std::size_t>(k)];
    face.normal = unitFaceNormal(mesh.vertices[face.corners[0]].position, mesh.vertices[face.corners[1]].position,
                                 mesh.vertices[face.corners[2]].position);
    view.faceList.push_back(face);
  }

  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, faceCount * 3 * 2));
  const int shift = 64 - std::countr_zero(slots);
  std::vector<std::uint64_t> slotKey(slots);
  std::vector<std::uint32_t> slotEdge(slots, kFree);
  std::vector<std::uint32_t> counts;
  view.edgeOfFace.resize(faceCount * 3);
  for (std::size_t f = 0; f < faceCount; ++f) {
    for (int e = 0; e < 3; ++e) {
      const std::uint64_t key = faceEdgeKey(view.faceList[f], e);
      std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
      while (slotEdge[slot] != kFree && slotKey[slot] != key) slot = (slot + 1) & (slots - 1);
      if (slotEdge[slot] == kFree) {
        slotKey[slot] = key;
        slotEdge[slot] = static_cast<std::uint32_t>(counts.size());
        counts.push_back(0);
      }
      view.edgeOfFace[f * 3 + static_cast<std::size_t>(e)] = slotEdge[slot];
      ++counts[slotEdge[slot]];
    }
  }

  const std::size_t edgeCount = counts.size();
  view.edgeStart.assign(edgeCount + 1, 0);
  for (std::size_t edge = 0; edge < edgeCount; ++edge) view.edgeStart[edge + 1] = view.edgeStart[edge] + counts[edge];
  view.edgeFaces.resize(view.edgeStart[edgeCount]);
  std::vector<std::uint32_t> fill(view.edgeStart.begin(), view.edgeStart.end() - 1);
  // Faces in face order and, within a face, edges in corner order: the order the record lists them.
  for (std::size_t f = 0; f < faceCount; ++f) {
    for (int e = 0; e < 3; ++e) view.edgeFaces[fill[view.edgeOfFace[f * 3 + static_cast<std::size_t>(e)]]++] =
        static_cast<std::uint32_t>(f);
  }
  view.edgeSharp.resize(edgeCount);
  for (std::size_t edge = 0; edge < edgeCount; ++edge) {
    const FaceList list{view.edgeFaces.data() + view.edgeStart[edge], view.edgeFaces.data() + view.edgeStart[edge + 1]};
    view.edgeSharp[edge] = sharpAmong(view.faceList, list, creaseDegrees) ? 1 : 0;
  }
  return view;
}

template <typename View>
std::vector<std::int32_t> smoothingGroups(const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  std::vector<std::int32_t> groups(faces.size(), -1);
  const float limit = std::cos(creaseDegrees * kDegreesToRadians);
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
  std::vector<std::uint32_t> queue;

  explicit CornerSearch(std::size_t faces) : stamp(faces, 0) {}
  bool visit(std::uint32_t face) {
    if (stamp[face] == current) return false;
    stamp[face] = current;
    return true;
  }
};

template <typename View>
Vec3 cornerNormal(const View& view, std::uint32_t face, std::uint32_t vertex, CornerSearch& search) {
  const auto& faces = view.faces();
  ++search.current;
  search.queue.clear();
  search.visit(face);
  search.queue.push_back(face);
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
  if (length(sum) > 1e-8f) return normalize(sum);
  return faces[face].normal;
}

// The normal cornerNormal gives every corner of the faces that need one (no sharp edge at the
// corner), 3 per face; the others are left zero. Works vertex by vertex: the faces around a
// vertex, with the neighbours each reaches across its unsharp edges at that vertex in the order
// cornerNormal meets them, are gathered once into small local lists, and the search from every
// face around the vertex runs over those lists. Same faces, same order, hence the same sums bit
// for bit, without going back to the mesh-wide tables for each corner.
template <typename View>
std::vector<Vec3> smoothCornerNormals(const View& view, std::size_t vertexCount) {
  const auto& faces = view.faces();
  const std::size_t faceCount = faces.size();
  std::vector<Vec3> normals(faceCount * 3);

  // Corners by vertex, in face order: the faces around each vertex in ascending order.
  std::vector<std::uint32_t> start(vertexCount + 1, 0);
  for (const AdjacencyFace& face : faces) {
    for (std::uint32_t v : face.corners) ++start[v + 1];
  }
  for (std::size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> cornerFaces(start[vertexCount]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t f = 0; f < faceCount; ++f) {
      for (std::uint32_t v : faces[f].corners) cornerFaces[fill[v]++] = f;
    }
  }

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> localOf(faceCount, kNone);
  std::vector<std::uint32_t> local;      // the distinct faces around the vertex
  std::vector<Vec3> localNormal;         // their normals, next to each other
  std::vector<std::uint32_t> linkStart;  // per local face, into links, plus the end
  std::vector<std::uint32_t> links;      // local neighbours in search order
  std::vector<std::uint32_t> stamp;
  std::vector<std::uint32_t> queue;
  std::uint32_t current = 0;
  for (std::size_t v = 0; v < vertexCount; ++v) {
    local.clear();
    for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
      const std::uint32_t f = cornerFaces[k];
      if (localOf[f] == kNone) {
        localOf[f] = static_cast<std::uint32_t>(local.size());
        local.push_back(f);
      }
    }
    if (local.empty()) continue;
    localNormal.clear();
    for (std::uint32_t g : local) localNormal.push_back(faces[g].normal);
    linkStart.assign(1, 0);
    links.clear();
    for (std::uint32_t g : local) {
      for (int i = 0; i < 3; ++i) {
        if (faces[g].corners[i] != v) continue;
        for (int e : {(i + 2) % 3, i}) {
          if (view.sharpEdge(g, e)) continue;
          for (std::uint32_t h : view.facesOfEdge(g, e)) {
            if (h != g) links.push_back(localOf[h]);
          }
        }
      }
      linkStart.push_back(static_cast<std::uint32_t>(links.size()));
    }
    if (stamp.size() < local.size()) stamp.resize(local.size(), 0);
    for (std::uint32_t a = 0; a < local.size(); ++a) {
      const std::uint32_t f = local[a];
      bool needed = false;
      for (int i = 0; i < 3; ++i) {
        needed = needed || (faces[f].corners[i] == v && !view.sharpEdge(f, i) && !view.sharpEdge(f, (i + 2) % 3));
      }
      if (!needed) continue;
      if (++current == 0) {
        std::fill(stamp.begin(), stamp.end(), 0);
        current = 1;
      }
      queue.clear();
      stamp[a] = current;
      queue.push_back(a);
      Vec3 sum;
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t b = queue[head];
        sum = sum + localNormal[b];
        for (std::uint32_t l = linkStart[b]; l < linkStart[b + 1]; ++l) {
          const std::uint32_t c = links[l];
          if (stamp[c] != current) {
            stamp[c] = current;
            queue.push_back(c);
          }
        }
      }
      const Vec3 n = length(sum) > 1e-8f ? normalize(sum) : faces[f].normal;
      for (int i = 0; i < 3; ++i) {
        if (faces[f].corners[i] == v) normals[std::size_t{f} * 3 + static_cast<std::size_t>(i)] = n;
      }
    }
    for (std::uint32_t f : local) localOf[f] = kNone;
  }
  return normals;
}

template <typename View>
void splitWith(ProductMesh& mesh, const View& view, float creaseDegrees) {
  const auto& faces = view.faces();
  const std::vector<std::int32_t> groups = smoothingGroups(view, creaseDegrees);
  const std::vector<Vec3> smooth = smoothCornerNormals(view, mesh.vertices.size());
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  vertices.reserve(mesh.indices.size());
  indices.reserve(mesh.indices.size());
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = faces[f].corners[i];
      MeshVertex out = mesh.vertices[v];
      // Corner i touches edge i (to the next corner) and edge i + 2 (from the previous one).
      const bool sharp = view.sharpEdge(f, i) || view.sharpEdge(f, (i + 2) % 3);
      out.normal = sharp ? faces[f].normal : smooth[std::size_t{f} * 3 + static_cast<std::size_t>(i)];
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

// Precomputes the hashed record's per-face-edge answers once for a whole split.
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

} // namespace

void dropInvalidTriangles(std::vector<std::uint32_t>& indices, std::size_t vertexCount) {
  const std::size_t whole = indices.size() - indices.size() % 3;
  std::size_t out = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    if (indices[i] >= vertexCount || indices[i + 1] >= vertexCount || indices[i + 2] >= vertexCount) continue;
    indices[out] = indices[i];
    indices[out + 1] = indices[i + 1];
    indices[out + 2] = indices[i + 2];
    out += 3;
  }
  indices.resize(out);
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

ProductMesh buildCreaseSplitMesh(const ProductMesh& mesh) { return buildCreaseSplitMesh(ProductMesh(mesh)); }

ProductMesh buildCreaseSplitMesh(ProductMesh&& mesh) {
  ProductMesh result = std::move(mesh);
  dropInvalidTriangles(result.indices, result.vertices.size());
  // The split sets every corner's normal from the face normals alone, so the vertex normals are
  // needed only by a mesh left without triangles.
  if (result.indices.size() < 3) {
    recomputeNormals(result);
    return result;
  }
  // Every remaining triangle is valid, so the compact view holds the same faces and edge lists
  // that buildEdgeAdjacency would.
  splitWith(result, buildCompactView(result, kCreaseAngleDegrees), kCreaseAngleDegrees);
  return result;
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
  CornerSearch search(adjacency.faces.size());
  return cornerNormal(HashedView{adjacency, creaseDegrees}, face, vertex, search);
}

void splitByCreaseAngle(ProductMesh& mesh, const EdgeAdjacency& adjacency, float creaseDegrees) {
  splitWith(mesh, ResolvedHashedView(adjacency, creaseDegrees), creaseDegrees);
}

} // namespace render
