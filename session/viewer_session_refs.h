#pragma once
// The application core's viewer state that the reveal of a finished load writes into, lent by
// non-owning pointers.

#include <optional>

#include "mesh/view_geometry.h"

namespace render {
class RenderScene;
class GpuMeshStore;
class OrbitCamera;
} // namespace render

namespace session {

struct ViewerSessionRefs {
  render::RenderScene* scene = nullptr;             // written by the reveal
  render::OrbitCamera* camera = nullptr;            // framed by the reveal
  render::GpuMeshStore* meshStore = nullptr;        // written by the reveal
  std::optional<mesh::Vec3>* modelCentre = nullptr; // world coordinates; set by the reveal
};

} // namespace session
