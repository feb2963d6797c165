/*
 * Holds the view as a target, a unit direction and a distance, and derives the eye, basis,
 * matrices and frustum from them on demand. orbit turns eye and target together and hands the pair
 * to setViewDirection, which limits the pitch; pan moves the target and the zooms scale the
 * distance. horizontalDirection carries the heading through near-vertical views, where
 * viewDirection no longer yields one. projectionMatrix recomputes the clip planes first, so they
 * follow the current eye and sceneBounds.
 */
#include "render/orbit_camera.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The pitch limits: orbit stops tilting further at 1.553243 rad, setViewDirection clamps at
// 1.553343 rad (89°).
constexpr float kOrbitPitchLimit = 1.553243f;
// The 0.0001 rad above kOrbitPitchLimit absorbs rounding: a view clamped here and measured again
// with asin still counts as being at orbit's limit.
constexpr float kViewPitchLimit = 1.553343f;

mesh::Vec3 rotate(const mesh::Mat4& r, mesh::Vec3 v) { return mesh::transformPoint(r, v); }

float lengthSquared(mesh::Vec3 v) { return dot(v, v); }

} // namespace

mesh::Vec3 defaultViewDirection() {
  const mesh::Vec3 up = mesh::worldUp();
  const mesh::Vec3 start = -normalize(cross({1.0f, 0.0f, 0.0f}, up));
  const mesh::Vec3 h = normalize(rotate(mesh::rotationAboutAxis(mesh::identityMat4(), 0.7853982f, up), start));
  const mesh::Vec3 axis = cross(h, up);
  // Tilted 25 degrees downwards, so a new view looks at the model from above: a right-handed turn
  // about cross(h, up) by +25 degrees would lift the direction and put the eye below the ground.
  return normalize(rotate(mesh::rotationAboutAxis(mesh::identityMat4(), -0.43633232f, axis), h));
}

OrbitCamera::OrbitCamera() { updateHorizontalDirection(); }

mesh::Vec3 OrbitCamera::eyePosition() const { return target - viewDirection * distance; }

CameraBasis OrbitCamera::basis() const {
  const mesh::Vec3 up = mesh::worldUp();
  const mesh::Vec3 forward = normalize(viewDirection);
  mesh::Vec3 side = cross(up, forward);
  // Along the vertical cross(up, forward) vanishes and cannot be normalised, so the stored heading
  // supplies the side.
  side = lengthSquared(side) < 1e-8f ? normalize(cross(up, horizontalDirection)) : normalize(side);
  return {forward, side, cross(side, forward)};
}

mesh::Mat4 OrbitCamera::viewMatrix() const {
  const mesh::Vec3 up = mesh::worldUp();
  const mesh::Vec3 eye = eyePosition();
  const mesh::Vec3 f = normalize(target - eye);
  const mesh::Vec3 s = normalize(cross(f, up));
  const mesh::Vec3 u = cross(s, f);
  return {s.x, u.x, -f.x, 0.0f, s.y, u.y, -f.y, 0.0f, s.z, u.z, -f.z, 0.0f, -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f};
}

void OrbitCamera::updateClipPlanes() {
  if (!sceneBounds.isValid()) {
    nearPlane = 0.01f;
    farPlane = 10000.0f;
    return;
  }
  const mesh::DepthRange range = mesh::boxDepthRange(sceneBounds, eyePosition(), normalize(viewDirection));
  // The floor keeps the near plane positive when range.minimum is zero or negative. Depths of 10
  // to 50 give planes at 0.2 and 63.5.
  const float dmin = std::max(0.0001f, range.minimum);
  float n = 0.02f * dmin;
  if (n < 0.0001f) n = 0.0001f;
  n = std::min(n, std::max(0.0001f, 0.5f * dmin));
  const float f = 1.25f * std::max(dmin + 0.0001f, range.maximum) + 1.0f;
  if (n >= f) n = f * 0.0001f;
  nearPlane = n;
  farPlane = f;
}

mesh::Mat4 OrbitCamera::projectionMatrix() {
  updateClipPlanes();
  const float n = nearPlane;
  const float f = farPlane;
  const float t = std::tan(fovYDegrees * kDegreesToRadians * 0.5f);
  mesh::Mat4 m{};
  m[0] = 1.0f / (t * aspect);
  m[5] = -1.0f / t;
  // A point at view z = −n gets clip z = n and w = n, hence depth 1; at z = −f the terms of m[10]
  // and m[14] cancel to 0. m[5] is negative because y points down in Vulkan's clip space.
  m[10] = n / (f - n);
  m[11] = -1.0f;
  m[14] = -(n * f) / (n - f);
  return m;
}

mesh::Frustum OrbitCamera::frustum() { return mesh::frustumFromMatrix(mesh::multiplyMat4(projectionMatrix(), viewMatrix())); }

void OrbitCamera::fitToBounds(const mesh::Aabb& box) {
  if (!box.isValid()) return;
  sceneBounds = box;
  target = box.centre();
  const mesh::Vec3 half{(box.maxX - box.minX) * 0.5f, (box.maxY - box.minY) * 0.5f, (box.maxZ - box.minZ) * 0.5f};
  const float r = length(half);
  if (r < 1e-6f) return;
  minDistance = std::clamp(r * 0.005f, 0.0001f, 0.05f);
  maxDistance = std::max(r * 20.0f, 5000.0f);
  // These clamps keep the start above the end for every r; zoomToward divides by their difference.
  zoomSlowdownStart = std::clamp(r * 0.5f, 0.1f, 100.0f);
  zoomSlowdownEnd = std::clamp(r * 0.02f, 0.01f, 10.0f);
  // With r = 10 and 60 degrees this is 1.5 · 10 / 0.577, about 26.
  const float d = 1.5f * std::max(minDistance, r / std::max(std::tan(fovYDegrees * 0.5f * kDegreesToRadians), 0.0001f));
  distance = std::clamp(d, minDistance, maxDistance);
}

void OrbitCamera::resetViewDirection() {
  viewDirection = defaultViewDirection();
  updateHorizontalDirection();
  hasPivot = false;
}

void OrbitCamera::orbit(float dx, float dy) {
  const mesh::Vec3 up = mesh::worldUp();
  const mesh::Vec3 centre = hasPivot ? pivot : target;
  const mesh::Vec3 eye = eyePosition();
  const mesh::Mat4 yaw = mesh::rotationAboutAxis(mesh::identityMat4(), -dx * 0.4f * kDegreesToRadians, up);
  // Eye and target turn as one rigid pair, so a pivot away from the target keeps its place in the
  // view.
  const mesh::Vec3 eye1 = rotate(yaw, eye - centre) + centre;
  const mesh::Vec3 target1 = rotate(yaw, target - centre) + centre;
  const mesh::Vec3 f1 = normalize(target1 - eye1);
  // The heading has to turn with the yaw here: a vertical view cannot give it back, and the tilt
  // axis below falls back on it.
  if (std::fabs(dot(f1, up)) > 0.99f) horizontalDirection = normalize(rotate(yaw, horizontalDirection));

  const float a = std::asin(std::clamp(dot(f1, up), -1.0f, 1.0f));
  const float pitch = -dy * 0.4f;
  if ((a >= kOrbitPitchLimit && pitch > 0.0f) || (a <= -kOrbitPitchLimit && pitch < 0.0f)) {
    setViewDirection(eye1, target1);
    return;
  }
  // The tilt turns in the vertical plane of the view, so it changes the elevation by exactly its
  // angle. A tilt that would carry the view past straight down or up is cut short at the limit:
  // beyond the pole the view would come out turned 180 degrees about the vertical, and clamping
  // its elevation afterwards cannot undo that.
  const float elevation = std::clamp(a + pitch * kDegreesToRadians, -kViewPitchLimit, kViewPitchLimit);
  mesh::Vec3 axis = cross(f1, up);
  axis = lengthSquared(axis) < 1e-8f ? normalize(cross(horizontalDirection, up)) : normalize(axis);
  // From 80° of elevation, dy = −50 asks for 20° more; the clamp stops at 89°, so the tilt is 9°.
  const mesh::Mat4 tilt = mesh::rotationAboutAxis(mesh::identityMat4(), elevation - a, axis);
  setViewDirection(rotate(tilt, eye1 - centre) + centre, rotate(tilt, target1 - centre) + centre);
}

// The target is kept exactly, but the eye is not stored: once distance or pitch is clamped,
// eyePosition() differs from the eye passed in. Points closer than 1e-6 give no direction and
// change nothing.
void OrbitCamera::setViewDirection(mesh::Vec3 eye, mesh::Vec3 newTarget) {
  const mesh::Vec3 d = newTarget - eye;
  const float len = length(d);
  if (len < 1e-6f) return;
  target = newTarget;
  distance = std::clamp(len, minDistance, maxDistance);
  viewDirection = d * (1.0f / len);
  updateHorizontalDirection();
  const float a = std::asin(std::clamp(dot(viewDirection, mesh::worldUp()), -1.0f, 1.0f));
  const float c = std::clamp(a, -kViewPitchLimit, kViewPitchLimit);
  if (std::fabs(a - c) < 1e-7f) return;
  updateHorizontalDirection();
  // Rebuilding from the heading at the clamped elevation limits the tilt without changing the
  // compass direction.
  viewDirection = normalize(horizontalDirection * std::cos(c) + mesh::worldUp() * std::sin(c));
}

void OrbitCamera::updateHorizontalDirection() {
  const mesh::Vec3 up = mesh::worldUp();
  const mesh::Vec3 h = viewDirection - up * dot(viewDirection, up);
  if (lengthSquared(h) >= 1e-10f) horizontalDirection = h * (1.0f / length(h));
}

void OrbitCamera::pan(float dx, float dy, std::int32_t width, std::int32_t height, std::optional<mesh::Vec3> anchor) {
  if (width <= 0 || height <= 0) return;
  const CameraBasis b = basis();
  // Perspective scale depends on depth along the view axis; the 0.01 floor keeps an anchor behind
  // the eye from reversing the pan.
  const float depth = anchor ? std::max(0.01f, dot(*anchor - eyePosition(), b.forward)) : distance;
  const float t = std::tan(fovYDegrees * 0.5f * kDegreesToRadians);
  const float sx = depth * t * aspect * (2.0f / static_cast<float>(width)) * dx;
  const float sy = depth * t * (2.0f / static_cast<float>(height)) * dy;
  target = target + b.side * sx - b.third * sy;
}

void OrbitCamera::zoom(float delta) {
  distance = std::clamp((1.0f - delta * 0.0028f) * distance, minDistance, maxDistance);
}

void OrbitCamera::zoomToward(float delta, mesh::Vec3 point) {
  float k = 1.0f - delta * 0.0028f;
  if (delta > 0.0f) {
    const float e = length(eyePosition() - point);
    if (e < 0.0001f) return;
    if (e < zoomSlowdownStart) {
      const float s = std::clamp((e - zoomSlowdownEnd) / (zoomSlowdownStart - zoomSlowdownEnd), 0.0f, 1.0f);
      // At zoomSlowdownEnd or nearer s is 0, and the factor for a notch of 120 rises from 0.664 to
      // about 0.849; at zoomSlowdownStart it is unchanged.
      k = k + 0.55f * (1.0f - k) * (1.0f - s);
    }
  }
  const float newDistance = std::clamp(distance * k, minDistance, maxDistance);
  // Scaling the target by the clamped ratio also scales the eye about the point, which so keeps
  // its place on screen. At a distance limit the ratio is 1 and the target stops moving.
  if (std::fabs(distance) >= 1e-6f) target = point + (target - point) * (newDistance / distance);
  distance = newDistance;
}

void OrbitCamera::setAspect(float value) { aspect = value < 0.01f ? 0.01f : value; }

void OrbitCamera::setPivot(mesh::Vec3 point) {
  pivot = point;
  hasPivot = true;
}

void OrbitCamera::clearPivot() { hasPivot = false; }

} // namespace render
