/*
 * Turns the viewer state of one frame into the packet that is drawn, and places the axis gizmo in
 * normalized device coordinates. buildFramePacket rewrites the shared packet in place: clip planes
 * first, then the culled draw plan, id lists, matrices and light, and last the gizmo, which needs
 * the packet's finished view and projection.
 */
#include "core/frame/frame_packet_builder.h"

#include <cmath>

#include "core/selection/selection.h"
#include "render/orbit_camera.h"
#include "render/scene/render_scene.h"

namespace core {
namespace {

// Column-major product with w = 1, so m[12] to m[14] act as translation. The result is not yet
// divided by w; callers that divide test w first.
std::array<float, 4> clipOf(const mesh::Mat4& m, mesh::Vec3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14], m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]};
}

} // namespace

render::FramePacket& buildFramePacket(const ViewerStateRefs& refs, const render::GpuUploadContext& ctx,
                              const std::vector<std::int32_t>& hiddenIds, bool showEdges, bool showLighting,
                              int background, int hoveredExpressId, const PivotGizmoInput& gizmoInput) {
  render::FramePacket& packet = *refs.framePacket;
  render::OrbitCamera& camera = *refs.camera;
  // Must come before frustum() and projectionMatrix(), so that culling and drawing use the same
  // planes.
  camera.updateClipPlanes();
  const mesh::Frustum frustum = camera.frustum();
  packet.showEdges = showEdges;
  packet.showLighting = showLighting;
  packet.background = background;

  render::DrawPlan plan = render::buildDrawPlan(*refs.scene, *refs.meshStore, *refs.instanceSlots, frustum, ctx);
  packet.drawCommands = std::move(plan.commands);
  packet.instancedBatches = std::move(plan.batches);

  packet.selectedIds.clear();
  if (refs.selectionList) {
    packet.selectedIds.reserve(refs.selectionList->entries.size());
    for (const SelectionEntry& entry : refs.selectionList->entries) packet.selectedIds.push_back(entry.expressId);
  }
  packet.hiddenIds.assign(hiddenIds.begin(), hiddenIds.end());

  packet.view = camera.viewMatrix();
  packet.projection = camera.projectionMatrix();
  const mesh::Mat4& v = packet.view;
  const mesh::Vec3 l = kWorldLightDirection;
  // Only the upper 3x3 of the view is applied: a direction must not pick up the camera's
  // translation.
  const mesh::Vec3 lightView = mesh::normalize(mesh::Vec3{v[0] * l.x + v[4] * l.y + v[8] * l.z,
                                                                v[1] * l.x + v[5] * l.y + v[9] * l.z,
                                                                v[2] * l.x + v[6] * l.y + v[10] * l.z});
  packet.lightDirView = {lightView.x, lightView.y, lightView.z, 0.0f};
  if (showLighting) {
    packet.ambient = render::kLitAmbient;
    packet.diffuse = render::kLitDiffuse;
  } else {
    packet.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    packet.diffuse = 0.0f;
  }
  packet.hoveredExpressId = hoveredExpressId;
  projectPivotGizmo(gizmoInput, packet.view, packet.projection, packet.gizmo);
  return packet;
}

void projectPivotGizmo(const PivotGizmoInput& input, const mesh::Mat4& view, const mesh::Mat4& projection,
                       render::PivotGizmo& gizmo) {
  // Stays false unless every check below passes. An early return can leave some tips from an
  // earlier frame, so they count only while this flag is true.
  gizmo.visible = false;
  gizmo.halfWidth = 0.0f;
  if (input.viewportWidth <= 0 || input.viewportHeight <= 0 || !input.camera) return;
  const mesh::Vec3 pivot = input.modelCentre && input.modelCentre->has_value()
                                 ? **input.modelCentre - input.sceneOrigin
                                 : input.camera->target;
  const mesh::Mat4 clip = mesh::multiplyMat4(projection, view);
  const std::array<float, 4> c = clipOf(clip, pivot);
  // The negated test refuses a NaN w as well as zero and negative ones.
  if (!(c[3] > 0.0f)) return;
  const float ox = c[0] / c[3], oy = c[1] / c[3];
  if (std::fabs(ox) > 1.0f || std::fabs(oy) > 1.0f) return;
  gizmo.originNdc = {ox, oy};
  const auto height = static_cast<float>(input.viewportHeight);
  // NDC spans 2 over the viewport height, so this is 2 pixels: 0.005 at height 800.
  gizmo.halfWidth = 4.0f / height;

  const std::array<float, 4> eyeSpace = clipOf(view, pivot);
  const float depth = std::max(-eyeSpace[2], 0.01f);
  // World length that covers 40 pixels at the pivot's depth: the visible height there, times 40 /
  // height. With a 90 degree field, depth 10 and height 800 it is 20 * 40 / 800 = 1.
  const float length = 2.0f * std::tan(input.camera->fovYDegrees * 0.5f * 0.017453292f) * depth * 40.0f / height;
  const mesh::Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::array<float, 2>* tips[3] = {&gizmo.xTipNdc, &gizmo.yTipNdc, &gizmo.zTipNdc};
  for (int a = 0; a < 3; ++a) {
    const std::array<float, 4> t = clipOf(clip, pivot + axes[a] * length);
    if (!(t[3] > 0.0f)) return;
    *tips[a] = {t[0] / t[3], t[1] / t[3]};
  }
  gizmo.visible = true;
}

} // namespace core
