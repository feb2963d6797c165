#pragma once
// The application core's viewer state that the reveal of a finished load writes into, lent by
// non-owning pointers. The core builds one set in its constructor and the frame step copies it.

#include <optional>
#include <vector>

#include "mesh/view_geometry.h"

namespace render {
class RenderScene;
class GpuMeshStore;
class OrbitCamera;
struct InstanceBufferSlot;
struct FramePacket;
} // namespace render

namespace core {
struct SelectionList;
} // namespace core

namespace ifc {

struct ViewerSessionRefs {
  render::RenderScene* scene = nullptr;                          // written by the reveal
  render::OrbitCamera* camera = nullptr;                         // framed by the reveal
  render::GpuMeshStore* meshStore = nullptr;                     // written by the reveal
  std::vector<render::InstanceBufferSlot>* instanceSlots = nullptr; // not used by the reveal
  std::optional<render::Vec3>* modelCentre = nullptr;            // world coordinates; set by the reveal
  core::SelectionList* selectionList = nullptr;                  // not used by the reveal
  render::FramePacket* framePacket = nullptr;                      // not used by the reveal
};

} // namespace ifc
