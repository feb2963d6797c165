#pragma once
// The frame step's last act: the frame packet the renderer draws (render/frame/frame_packet.h),
// rebuilt from the viewer state, and the axis gizmo projected to the orbit pivot.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/view_geometry.h"
#include "render/frame/frame_packet.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/scene/draw_plan.h"
#include "core/frame/viewer_state_refs.h"

namespace render {
class OrbitCamera;
}

namespace core {


struct PivotGizmoInput {
  render::OrbitCamera* camera = nullptr;
  const std::optional<mesh::Vec3>* modelCentre = nullptr; // world coordinates
  mesh::Vec3 sceneOrigin;
  int viewportWidth = 0;
  int viewportHeight = 0;
};

// The world light direction, the unit vector of (3, -5, 8).
inline constexpr mesh::Vec3 kWorldLightDirection{0.30304575f, -0.5050762f, 0.808122f};

// Rebuilds refs.framePacket for this frame (draw plan culled to the camera's frustum, the
// selection's ids from refs.selectionList, `hiddenIds`, camera matrices, lighting, gizmo) and
// returns it. refs.scene, camera, meshStore, instanceSlots and framePacket must be set.
render::FramePacket& buildFramePacket(const ViewerStateRefs& refs, const render::GpuUploadContext& ctx,
                              const std::vector<std::int32_t>& hiddenIds, bool showEdges, bool showLighting,
                              int background, int hoveredExpressId, const PivotGizmoInput& gizmoInput);

// Places the gizmo at the pivot (modelCentre, else the camera's target) with 40-pixel axes; hidden
// without a viewport size, with the pivot behind the camera or off screen, or with a tip behind
// the camera.
void projectPivotGizmo(const PivotGizmoInput& input, const mesh::Mat4& view, const mesh::Mat4& projection,
                       render::PivotGizmo& gizmo);

} // namespace core
