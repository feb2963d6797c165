#pragma once
// The record the loader hands over for each merged group of render meshes, the unit the
// viewport uploads and draws.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/mesh_vertex.h"
#include "mesh/view_geometry.h"
#include "records/product_ref.h"

namespace mesh {

// The merged render meshes of one (storey key, IFC type) pair.
struct DrawGroup {
  std::string storeyKey;
  std::string ifcType;
  mesh::VertexBuffer vertices;              // member after member, ascending express id
  mesh::IndexBuffer indices;                // each member's raised by the vertices before it
  std::unordered_map<std::int32_t, records::ProductRef> members;
  mesh::Aabb bounds;                      // of the group's (centre-relative) vertices
};

} // namespace mesh
