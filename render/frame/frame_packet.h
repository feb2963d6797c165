#pragma once
// The one record the renderer reads to draw a frame: view and projection, lighting, the draw
// plan of the visible scene, the selected and hidden express ids, the hovered id, the display
// switches and the axis gizmo at the orbit pivot. The core holds it and rebuilds it in place at
// the end of every frame step; the renderer gets a reference valid until the next step.
//
// The id lists are complete (not capped): the renderer sizes its per-frame id buffers to them.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/view_geometry.h"
#include "render/scene/draw_plan.h"

namespace render {

// Positions in normalised device coordinates (x and y in [-1, 1] when on screen).
struct PivotGizmo {
  bool visible = false;
  std::array<float, 2> originNdc{};
  std::array<float, 2> xTipNdc{};
  std::array<float, 2> yTipNdc{};
  std::array<float, 2> zTipNdc{};
  float halfWidth = 0.0f; // half the axis lines' width: 4 / viewport height (two pixels)
};

inline constexpr std::array<float, 4> kLitAmbient{0.35f, 0.35f, 0.35f, 1.0f};
inline constexpr float kLitDiffuse = 0.75f;

struct FramePacket {
  mesh::Mat4 view = mesh::identityMat4();
  mesh::Mat4 projection = mesh::identityMat4(); // reverse Z, Vulkan clip space
  std::array<float, 4> lightDirView{};              // unit light direction in view space, w = 0
  std::array<float, 4> ambient = kLitAmbient;       // (1, 1, 1, 1) with lighting off
  float diffuse = kLitDiffuse;                      // 0 with lighting off
  std::vector<render::DrawCommand> drawCommands;
  std::vector<render::InstancedBatch> instancedBatches;
  std::vector<std::int32_t> selectedIds; // ascending
  std::vector<std::int32_t> hiddenIds;   // hidden one by one or by the property filter, ascending
  bool showEdges = true;
  bool showLighting = true;
  int background = 2; // 0 white, 1 black, 2 grey
  int hoveredExpressId = 0;
  PivotGizmo gizmo;
};

} // namespace render
