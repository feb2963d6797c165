#include "render/orbit_camera.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using mesh::Aabb;
using render::OrbitCamera;
using mesh::Vec3;

void expectNearVec(Vec3 actual, Vec3 expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A new camera looks down on its target by 25 degrees, so a freshly loaded building is seen from
// above, not from under its ground floor.
TEST(OrbitCamera, NewCameraLooksSlightlyDownwards) {
  OrbitCamera camera;
  expectNearVec(camera.viewDirection, {-0.6409f, 0.6409f, -0.4226f}, 1e-4f);
  EXPECT_GT(camera.eyePosition().z, camera.target.z);
  expectNearVec(camera.horizontalDirection, {-0.7071f, 0.7071f, 0}, 1e-4f);
  EXPECT_EQ(camera.distance, 5.0f);
  EXPECT_EQ(camera.nearPlane, 0.01f);
  EXPECT_EQ(camera.farPlane, 10000.0f);
  EXPECT_FALSE(camera.sceneBounds.isValid());
}

TEST(OrbitCamera, FitToBoundsFramesTheBox) {
  OrbitCamera camera;
  camera.fitToBounds(Aabb{-5, -5, -5, 5, 5, 5});
  EXPECT_NEAR(camera.minDistance, 0.0433f, 1e-4f);
  EXPECT_NEAR(camera.distance, 22.5f, 1e-3f);
  EXPECT_EQ(camera.maxDistance, 5000.0f);
  EXPECT_NEAR(camera.zoomSlowdownStart, 4.330f, 1e-3f);
  EXPECT_NEAR(camera.zoomSlowdownEnd, 0.1732f, 1e-4f);

  camera.fitToBounds(Aabb{3, 4, 5, 3, 4, 5}); // a point: target only
  EXPECT_EQ(camera.target, (Vec3{3, 4, 5}));
  EXPECT_NEAR(camera.distance, 22.5f, 1e-3f);
}

TEST(OrbitCamera, ReversedDepthMapsNearToOneAndFarToZero) {
  OrbitCamera camera;
  const mesh::Mat4 p = camera.projectionMatrix();
  auto depthAt = [&](float viewZ) { return (p[10] * viewZ + p[14]) / (p[11] * viewZ); };
  EXPECT_NEAR(depthAt(-camera.nearPlane), 1.0f, 1e-5f);
  EXPECT_NEAR(depthAt(-camera.farPlane), 0.0f, 1e-5f);
}

TEST(OrbitCamera, ZoomAndPitchLimits) {
  OrbitCamera camera;
  camera.zoom(400.0f); // factor below zero
  EXPECT_EQ(camera.distance, camera.minDistance);

  camera.setViewDirection({0, 0, 0}, {0, 0, 10}); // straight up: clamped to 89°
  EXPECT_NEAR(std::asin(camera.viewDirection.z), 1.553343f, 1e-4f);
  const Vec3 before = camera.viewDirection;
  camera.orbit(0.0f, -10.0f); // further up: yaw only, and no yaw here
  expectNearVec(camera.viewDirection, before, 1e-5f);
}

// An orbit drag that would carry the view past straight down or up stops it at the pitch limit:
// the view never turns over, so the model keeps facing the same way (a step across the pole used
// to turn it 180 degrees about the vertical).
TEST(OrbitCamera, OrbitStopsAtThePoleInsteadOfTurningOver) {
  struct Case {
    const char* name;
    float dy;     // per step, logical pixels (0.4 degrees each)
    bool pivot;   // turn about a point off the target
  };
  const Case cases[] = {
      {"down by 4 degrees a step", 10.0f, false}, {"down by 4.4 degrees a step", 11.0f, false},
      {"down by 7 degrees a step about a pivot", 17.5f, true}, {"up by 4.8 degrees a step", -12.0f, false},
      {"up by 30 degrees in one step", -75.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitCamera camera;
    camera.fitToBounds(Aabb{-5, -5, 0, 5, 5, 6});
    if (c.pivot) camera.setPivot({2.0f, -1.0f, 0.5f});
    const Vec3 startHorizontal = camera.horizontalDirection;
    for (int step = 0; step < 60; ++step) {
      camera.orbit(0.0f, c.dy);
      const Vec3 h{camera.viewDirection.x, camera.viewDirection.y, 0.0f};
      // Still looking the same way: the horizontal part of the view never reverses.
      const bool facesTheSameWay =
          dot(h, startHorizontal) > 0.0f && dot(camera.horizontalDirection, startHorizontal) > 0.99f;
      EXPECT_TRUE(facesTheSameWay) << "turned over at step " << step;
      if (!facesTheSameWay) break;
    }
    const float limit = c.dy > 0.0f ? -1.553343f : 1.553343f;
    EXPECT_NEAR(std::asin(camera.viewDirection.z), limit, 2e-4f) << "rests at the pitch limit";
  }
}

} // namespace

namespace {

// Where `p` shows in a width × height viewport: swapchain pixels, x to the right, y as Vulkan's
// clip space runs (down the screen).
struct ScreenPoint {
  float x;
  float y;
};
ScreenPoint onScreen(OrbitCamera& camera, Vec3 p, float width, float height) {
  const mesh::Mat4 v = camera.viewMatrix();
  const mesh::Mat4 proj = camera.projectionMatrix();
  float view[4];
  for (int r = 0; r < 4; ++r) view[r] = v[r] * p.x + v[4 + r] * p.y + v[8 + r] * p.z + v[12 + r];
  float clip[4];
  for (int r = 0; r < 4; ++r)
    clip[r] = proj[r] * view[0] + proj[4 + r] * view[1] + proj[8 + r] * view[2] + proj[12 + r] * view[3];
  return {(clip[0] / clip[3] + 1.0f) * 0.5f * width, (clip[1] / clip[3] + 1.0f) * 0.5f * height};
}

// A pan keeps the world point it started on under the cursor: that point moves on screen by the
// mouse's own movement, whatever its depth, and without an anchor the target does.
TEST(OrbitCameraPan, ThePointUnderTheCursorFollowsTheCursor) {
  struct Case {
    const char* name;
    float dx, dy;
    Vec3 anchor;
  };
  const Case cases[] = {
      {"right, on the target", 40.0f, 0.0f, {0, 0, 0}},
      {"down, on the target", 0.0f, 25.0f, {0, 0, 0}},
      {"diagonal, a point far behind the target", -30.0f, 12.0f, {-6.0f, 6.5f, -4.0f}},
      {"diagonal, a point close to the eye", 15.0f, -22.0f, {-2.0f, 2.0f, 1.0f}},
  };
  constexpr float kWidth = 1600.0f, kHeight = 900.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool anchored : {true, false}) {
      SCOPED_TRACE(anchored ? "anchored" : "about the target");
      OrbitCamera camera;
      camera.setAspect(kWidth / kHeight);
      camera.sceneBounds = Aabb{-10, -10, -10, 10, 10, 10};
      const Vec3 followed = anchored ? c.anchor : camera.target;
      const ScreenPoint before = onScreen(camera, followed, kWidth, kHeight);
      camera.pan(c.dx, c.dy, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight),
                 anchored ? std::optional<Vec3>(c.anchor) : std::nullopt);
      const ScreenPoint after = onScreen(camera, followed, kWidth, kHeight);
      EXPECT_NEAR(after.x - before.x, c.dx, 0.05f);
      EXPECT_NEAR(after.y - before.y, c.dy, 0.05f);
    }
  }
  OrbitCamera camera;
  const Vec3 target = camera.target;
  camera.pan(10.0f, 10.0f, 0, 900, std::nullopt); // a viewport without a size moves nothing
  EXPECT_EQ(camera.target, target);
}

// A wheel notch toward a picked point keeps that point where it shows on screen and brings the eye
// closer to it by the notch's factor, less so within the slowdown range; a notch back moves away
// by the same factor. Repeated notches never carry the eye through the point.
TEST(OrbitCameraZoom, TowardAPointKeepsItUnderTheCursorAndSlowsDownCloseToIt) {
  constexpr float kWidth = 1200.0f, kHeight = 800.0f;
  struct Case {
    const char* name;
    float delta;
    Vec3 point;
    float expectedFactor; // of the eye's distance to the point; 0 means "less than the plain factor"
  };
  const Case cases[] = {
      {"in, one notch, far away", 120.0f, {3, 1, -2}, 1.0f - 120.0f * 0.0028f},
      {"out, one notch", -120.0f, {3, 1, -2}, 1.0f + 120.0f * 0.0028f},
      {"in, within the slowdown range", 120.0f, {0.2f, -0.1f, 0.1f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitCamera camera;
    camera.setAspect(kWidth / kHeight);
    camera.distance = 20.0f;
    camera.zoomSlowdownStart = 5.0f;
    camera.zoomSlowdownEnd = 0.5f;
    // The point near the target stands within the slowdown range once the eye is close.
    if (c.expectedFactor == 0.0f) camera.distance = 2.0f;
    const ScreenPoint before = onScreen(camera, c.point, kWidth, kHeight);
    const float eyeBefore = mesh::length(camera.eyePosition() - c.point);
    camera.zoomToward(c.delta, c.point);
    const ScreenPoint after = onScreen(camera, c.point, kWidth, kHeight);
    EXPECT_NEAR(after.x, before.x, 0.05f);
    EXPECT_NEAR(after.y, before.y, 0.05f);
    const float factor = mesh::length(camera.eyePosition() - c.point) / eyeBefore;
    if (c.expectedFactor > 0.0f) {
      EXPECT_NEAR(factor, c.expectedFactor, 1e-4f);
    } else {
      EXPECT_LT(factor, 1.0f);
      EXPECT_GT(factor, 1.0f - 120.0f * 0.0028f) << "no slowdown close to the point";
    }
  }

  OrbitCamera camera;
  const Vec3 point{1, 1, 0};
  const Vec3 towards = camera.eyePosition() - point;
  for (int i = 0; i < 200; ++i) camera.zoomToward(120.0f, point);
  EXPECT_GE(camera.distance, camera.minDistance);
  EXPECT_GT(mesh::dot(camera.eyePosition() - point, towards), 0.0f) << "the eye went through the point";
}

} // namespace
