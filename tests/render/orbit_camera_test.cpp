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
