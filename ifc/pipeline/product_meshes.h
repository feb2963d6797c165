#pragma once
// A product's render mesh from its extracted geometry: interleaved vertices in its colour,
// triangles turned to face outwards, vertex normals. Runs per product on the post-processing
// threads; every function touches only the mesh it is given.

#include "ifc/pipeline/geometry_extraction.h"
#include "ifc/reading/product_appearance.h"
#include "mesh/mesh_vertex.h"

namespace ifc {

// What buildProductMesh leaves in the vertex normals.
enum class MeshNormals {
  kComputed, // recomputeMeshNormals after the orientation fix
  kLeftZero, // none: for a mesh going to the crease split, which sets every normal itself
};

// Empty (empty bounds) when the group has no positions or fewer than 3 indices. The index list is
// cut to whole triangles and triangles with an index beyond the positions are dropped. When
// `times` is given and a mesh is built, times[0] receives the milliseconds of building vertices
// and indices, times[1] those of fixMeshOrientation (of orientMeshOutwards with kLeftZero).
[[nodiscard]] mesh::ProductMesh buildProductMesh(const MeshGroup& group, const ProductAppearance& appearance,
                                                   double* times, MeshNormals normals = MeshNormals::kComputed);
// The same mesh from a group given up: its positions, normals and indices are released once the
// mesh is built (its placement and keys stay).
[[nodiscard]] mesh::ProductMesh buildProductMesh(MeshGroup&& group, const ProductAppearance& appearance,
                                                   double* times, MeshNormals normals = MeshNormals::kComputed);

// A product's triangles as the draw-group assembly takes them, before any vertex is built.
struct ProductPositions {
  PositionList positions;
  IndexList indices;
  mesh::Aabb bounds; // of the positions; empty for an empty mesh
};

// The positions, index list and bounds of buildProductMesh(std::move(group), appearance, times,
// MeshNormals::kLeftZero), whose vertices would all have the appearance's colour, without building
// those vertices: the group's positions and index list are taken over (its normals released, its
// placement and keys kept). times[0] and times[1] as for buildProductMesh.
[[nodiscard]] ProductPositions takeProductPositions(MeshGroup&& group, double* times);

// Reverses every triangle when the signed volume is negative; after it the signed volume is 0 or
// above. Nothing happens to a mesh without vertices or triangles.
void orientMeshOutwards(mesh::ProductMesh& mesh);

// orientMeshOutwards, then recomputeMeshNormals.
void fixMeshOrientation(mesh::ProductMesh& mesh);

// Each vertex normal the normalised sum of the unit normals of its triangles; (0, 0, 1) where
// that sum vanishes.
void recomputeMeshNormals(mesh::ProductMesh& mesh);

// Six times the signed volume, about the mean of the vertices, in double; triangles with an index
// out of range and a trailing incomplete triangle count nothing. Only its sign is used.
[[nodiscard]] double signedMeshVolume(const mesh::ProductMesh& mesh);

} // namespace ifc
