#pragma once
// The two reference meshes every scene holds besides the model, a ground grid (node 0) and an
// axis triad (node 1), drawn with the line pipeline; and the release of every GPU resource of the
// scene. GUI thread only, inside the frame step or the renderer's GPU callbacks.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "mesh/view_geometry.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/scene/draw_plan.h"
#include "render/scene/render_scene.h"

class QVulkanDeviceFunctions;

namespace render {

// A refitted grid has at most this many lines along each axis.
inline constexpr std::int64_t kMaxGridLinesPerAxis = 2000;

// Uploads the 21 × 21 grid of spacing 1 and the axis triad of length 2 and adds them as nodes 0
// and 1 (line pipeline, identity, no parent, their slots' boxes). `box` becomes the union of both
// meshes' boxes. False when an upload fails (a warning names the cause; a slot already made stays
// in the store).
[[nodiscard]] bool createHelperMeshes(RenderScene& scene, GpuMeshStore& meshStore, const GpuUploadContext& ctx,
                                      mesh::Aabb& box);

// Replaces node 0's grid by one covering the model box scaled by 1.1 in x and y, with spacing 1
// raised to the next power of ten until neither axis has more than kMaxGridLinesPerAxis lines.
// False, with the previous grid in place, for an invalid or non-finite box, a scene without node
// 0 or without its slot, or a failed upload (logged).
[[nodiscard]] bool fitGridToModelBounds(RenderScene& scene, GpuMeshStore& meshStore, const GpuUploadContext& ctx,
                                        const mesh::Aabb& modelBox);

// The spacing fitGridToModelBounds uses for a box: 1, 10, 100, ... the first with at most
// kMaxGridLinesPerAxis lines per axis. 0 for an invalid or non-finite box.
[[nodiscard]] float gridSpacingForBounds(const mesh::Aabb& box);

// Releases the instance slots (emptying the list), clears the scene and releases the mesh store,
// in that order. Only after the device has gone idle.
void releaseSceneGpuResources(RenderScene& scene, std::vector<InstanceBufferSlot>& instanceSlots,
                              GpuMeshStore& meshStore, VkDevice device, QVulkanDeviceFunctions* deviceFunctions);

} // namespace render
