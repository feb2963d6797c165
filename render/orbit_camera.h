#pragma once
// The viewport's orbit camera: it looks at `target` from `distance` along `viewDirection`, with
// world up fixed at +Z, and projects with reversed depth (1 at the near plane, 0 at the far
// plane) into Vulkan's clip space. Angles are degrees; coordinates are render space (the model
// re-based on its centre). GUI thread only.

#include <cstdint>
#include <optional>

#include "mesh/view_geometry.h"

namespace render {

// ≈ (−0.6409, 0.6409, −0.4226): turned 45° about +Z from +Y, then tilted 25° downwards, so the
// eye stands above what it looks at.
[[nodiscard]] mesh::Vec3 defaultViewDirection();

struct CameraBasis {
  mesh::Vec3 forward; // normalised view direction
  mesh::Vec3 side;    // with forward horizontal, points to the viewer's left
  mesh::Vec3 third;   // cross(side, forward); with forward horizontal, points down
};

class OrbitCamera {
public:
  OrbitCamera();

  [[nodiscard]] mesh::Vec3 eyePosition() const;
  [[nodiscard]] CameraBasis basis() const;
  [[nodiscard]] mesh::Mat4 viewMatrix() const;
  // Also refreshes nearPlane and farPlane from sceneBounds.
  [[nodiscard]] mesh::Mat4 projectionMatrix();
  void updateClipPlanes();
  [[nodiscard]] mesh::Frustum frustum();

  // Frames a box: target at its centre, distance and clamps from its size; an invalid box
  // changes nothing. Callers run updateClipPlanes next.
  void fitToBounds(const mesh::Aabb& box);
  void resetViewDirection();
  // Mouse movement in logical pixels; turns about the pivot when one is set.
  void orbit(float dx, float dy);
  // Looks from `eye` at `target`, the pitch limited to 89°.
  void setViewDirection(mesh::Vec3 eye, mesh::Vec3 target);
  void updateHorizontalDirection();
  // Movement in swapchain pixels of a width × height viewport; `anchor` is the world point picked
  // when the pan started, so that it follows the cursor.
  void pan(float dx, float dy, std::int32_t width, std::int32_t height, std::optional<mesh::Vec3> anchor);
  // The wheel's angle delta in eighths of a degree (120 per notch).
  void zoom(float delta);
  // Zoom about a picked point, slowing down close to it.
  void zoomToward(float delta, mesh::Vec3 point);
  void setAspect(float aspect);
  void setPivot(mesh::Vec3 point);
  void clearPivot();

  mesh::Vec3 target{};
  float distance = 5.0f;
  mesh::Vec3 viewDirection = defaultViewDirection();
  mesh::Vec3 horizontalDirection{1.0f, 0.0f, 0.0f}; // kept for views straight up or down
  float fovYDegrees = 60.0f;
  float nearPlane = 0.01f;
  float farPlane = 10000.0f;
  float aspect = 16.0f / 9.0f;
  float minDistance = 0.05f;
  float maxDistance = 5000.0f;
  float zoomSlowdownStart = 5.0f;
  float zoomSlowdownEnd = 0.5f;
  mesh::Aabb sceneBounds;
  mesh::Vec3 pivot{};        // meaningful only while hasPivot
  bool hasPivot = false;
};

} // namespace render
