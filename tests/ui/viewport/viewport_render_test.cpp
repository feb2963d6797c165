// The viewport drawn on lavapipe under Xvfb with the validation layer on: a small scene of three
// boxes made here as draw groups, behind a stand-in core that builds the frame packet itself.
// Screenshots against expected images, picks against the analytic reverse-Z depth, resizes,
// the loss and return of the GPU session, and the plan and format fallbacks.

#include <QColor>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "viewport_harness.h"

#include "core/app/core_interfaces.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/orbit_camera.h"
#include "render/scene/draw_plan.h"
#include "render/scene/reference_meshes.h"
#include "render/scene/render_scene.h"
#include "render/vulkan/attachment_plan.h"
#include "render/vulkan/vulkan_pick_readback.h"
#include "render/vulkan/vulkan_renderer.h"
#include "ui/viewport/vulkan_window.h"

namespace render {
namespace {

constexpr std::int32_t kBoxA = 101; // plain
constexpr std::int32_t kBoxB = 202; // selected
constexpr std::int32_t kBoxC = 303; // hidden

struct BoxSpec {
  std::int32_t id;
  mesh::Vec3 min, max, colour;
};
constexpr BoxSpec kBoxes[] = {
    {kBoxA, {-2.2f, -0.5f, 0.0f}, {-1.2f, 0.5f, 1.0f}, {0.85f, 0.35f, 0.25f}},
    {kBoxB, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 1.0f}, {0.75f, 0.75f, 0.72f}},
    {kBoxC, {1.2f, -0.5f, 0.0f}, {2.2f, 0.5f, 1.0f}, {0.9f, 0.8f, 0.2f}},
};

// A box with one face group per face, as the crease split would make it.
mesh::ProductMesh boxMesh(const BoxSpec& b) {
  mesh::ProductMesh m;
  const mesh::Vec3 n[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const mesh::Vec3 normal = n[f];
    // Two axes spanning the face.
    const mesh::Vec3 u = std::abs(normal.x) > 0 ? mesh::Vec3{0, 1, 0} : mesh::Vec3{1, 0, 0};
    const mesh::Vec3 v = cross(normal, u);
    const mesh::Vec3 centre = (b.min + b.max) * 0.5f;
    const mesh::Vec3 half = (b.max - b.min) * 0.5f;
    auto scaled = [&](mesh::Vec3 d) { return mesh::Vec3{d.x * half.x, d.y * half.y, d.z * half.z}; };
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    const float corners[4][2] = {{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}};
    for (const auto& [su, sv] : corners) {
      mesh::MeshVertex vert;
      vert.position = centre + scaled(normal) + scaled(u * su) + scaled(v * sv);
      vert.normal = normal;
      vert.colour = b.colour;
      vert.productId = b.id;
      vert.faceGroup = f;
      m.vertices.push_back(vert);
    }
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + k);
  }
  for (const mesh::MeshVertex& v : m.vertices) m.bounds.expand(v.position);
  return m;
}

// The part of the core the renderer talks to, with a fixed scene.
class StandInCore final : public render::IGpuSessionLifecycle,
                          public render::IFrameOrchestrator,
                          public render::RenderLoopPolicy,
                          public core::ICommandIngress {
public:
  bool onGpuReady(const GpuUploadContext& ctx) override {
    ++gpuReady;
    mesh::Aabb helperBox;
    if (!createHelperMeshes(scene, store, ctx, helperBox)) return false;
    mesh::Aabb all;
    if (!products.empty()) {
      for (const mesh::ProductMesh& product : products) {
        const std::int32_t id = product.vertices.front().productId;
        const std::int32_t slot = store.addMeshBuffers(mesh::ProductMesh(product), ctx);
        const std::size_t index = scene.addObject("storey", "IfcSlab", slot, product.bounds);
        scene.object(index)->products[id] = records::ProductRef{id, "guid" + std::to_string(id), "IfcSlab"};
        all.expand(product.bounds);
      }
      camera = OrbitCamera{};
      camera.fitToBounds(all);
      selected.clear();
      hidden.clear();
      // Nothing but the products, so that every pixel the test reads is theirs or background.
      for (std::uint64_t node = 0; scene.node(node); ++node) scene.setNodeVisible(node, false);
      return true;
    }
    for (const BoxSpec& b : kBoxes) {
      mesh::ProductMesh mesh = boxMesh(b);
      const mesh::Aabb bounds = mesh.bounds;
      const std::int32_t slot = store.addMeshBuffers(std::move(mesh), ctx);
      const std::size_t index = scene.addObject("storey", "IfcWall", slot, bounds);
      scene.object(index)->products[b.id] = records::ProductRef{b.id, "guid" + std::to_string(b.id), "IfcWall"};
      all.expand(bounds);
    }
    camera = OrbitCamera{};
    camera.fitToBounds(all);
    // From above and in front, at the middle of box B's top face, which is then under the
    // centre pixel.
    const mesh::Vec3 target{0.0f, 0.0f, 1.0f};
    camera.setViewDirection(target + mesh::Vec3{0.8f, -4.0f, 3.0f}, target);
    camera.target = target;
    camera.distance = 5.5f;
    return true;
  }
  void onGpuLost(const render::GpuTeardownContext& ctx) override {
    ++gpuLost;
    releaseSceneGpuResources(scene, instanceSlots, store, ctx.device, ctx.functions);
    scene.clear();
    packet = render::FramePacket{};
  }
  const render::FramePacket& prepareFrame(const GpuUploadContext& ctx) override {
    ++frames;
    camera.setAspect(static_cast<float>(width) / static_cast<float>(std::max(height, 1)));
    camera.updateClipPlanes();
    DrawPlan plan = buildDrawPlan(scene, store, instanceSlots, camera.frustum(), ctx);
    packet.drawCommands = std::move(plan.commands);
    packet.instancedBatches = std::move(plan.batches);
    packet.view = camera.viewMatrix();
    packet.projection = camera.projectionMatrix();
    mesh::Vec3 light = normalize(mesh::Vec3{3, -5, 8});
    const mesh::Mat4& v = packet.view;
    const mesh::Vec3 l = normalize(mesh::Vec3{v[0] * light.x + v[4] * light.y + v[8] * light.z,
                                  v[1] * light.x + v[5] * light.y + v[9] * light.z,
                                  v[2] * light.x + v[6] * light.y + v[10] * light.z});
    packet.lightDirView = {l.x, l.y, l.z, 0.0f};
    packet.ambient = lighting ? render::kLitAmbient : std::array<float, 4>{1, 1, 1, 1};
    packet.diffuse = lighting ? render::kLitDiffuse : 0.0f;
    packet.selectedIds = selected;
    packet.hiddenIds = hidden;
    packet.showEdges = edges;
    packet.showLighting = lighting;
    packet.background = background;
    packet.hoveredExpressId = hovered;
    placeGizmo();
    if (duringFrameStep) duringFrameStep();
    return packet;
  }
  // The axes at the camera's target, 40 pixels long, as the core places them.
  void placeGizmo() {
    render::PivotGizmo& g = packet.gizmo;
    g = render::PivotGizmo{};
    const mesh::Vec3 p = camera.target;
    const mesh::Mat4& v = packet.view;
    const float depth = std::max(0.01f, -(v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14]));
    const float len = 2.0f * std::tan(camera.fovYDegrees * 0.5f * 0.017453292f) * depth * 40.0f / height;
    auto ndc = [&](mesh::Vec3 q) {
      const QPointF px = project(q);
      return std::array<float, 2>{static_cast<float>(px.x() / width * 2.0 - 1.0),
                                  static_cast<float>(px.y() / height * 2.0 - 1.0)};
    };
    g.originNdc = ndc(p);
    g.xTipNdc = ndc(p + mesh::Vec3{len, 0, 0});
    g.yTipNdc = ndc(p + mesh::Vec3{0, len, 0});
    g.zTipNdc = ndc(p + mesh::Vec3{0, 0, len});
    g.halfWidth = 4.0f / static_cast<float>(height);
    g.visible = gizmo;
  }
  void setViewportSize(int w, int h) override {
    width = w;
    height = h;
  }
  render::PickRequest takePickRequest() override { return std::exchange(pendingPick, render::PickRequest{}); }
  void finishFrame() override {
    if (readback) lastPick = readback->latestResult();
  }
  void setPickReadback(render::IPickReadback* r) override { readback = r; }
  bool needsAnotherFrame() override { return std::exchange(wantAnotherFrame, false); }
  render::NextFrame nextFrame() override {
    ++policyAsks;
    if (needsAnotherFrame()) return render::NextFrame::Now;
    return loadRunning ? render::NextFrame::Paced : render::NextFrame::None;
  }
  void submit(core::UiCommand command) override { submitted.push_back(std::move(command)); }
  void wake() override {}

  // Pixel position of a world point in the last frame's image.
  QPointF project(mesh::Vec3 p) const {
    const mesh::Mat4 m = mesh::multiplyMat4(packet.projection, packet.view);
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {(cx / cw + 1.0) * 0.5 * width, (cy / cw + 1.0) * 0.5 * height};
  }
  // Reverse-Z depth where the ray through texel (px, py) meets the plane z = planeZ. The ray
  // goes through the texel's centre, or with `msaa` through its sample 0, whose depth the 4x
  // plan resolves (the standard 4-sample position (0.375, 0.125)).
  float depthOnPlane(int px, int py, float planeZ, bool msaa) const {
    const mesh::Mat4 inv = mesh::invertMatrix(mesh::multiplyMat4(packet.projection, packet.view));
    const double nx = (px + (msaa ? 0.375 : 0.5)) / width * 2.0 - 1.0;
    const double ny = (py + (msaa ? 0.125 : 0.5)) / height * 2.0 - 1.0;
    auto unproject = [&](double d) {
      const double x = inv[0] * nx + inv[4] * ny + inv[8] * d + inv[12];
      const double y = inv[1] * nx + inv[5] * ny + inv[9] * d + inv[13];
      const double z = inv[2] * nx + inv[6] * ny + inv[10] * d + inv[14];
      const double w = inv[3] * nx + inv[7] * ny + inv[11] * d + inv[15];
      return std::array<double, 3>{x / w, y / w, z / w};
    };
    const auto nearP = unproject(1.0), farP = unproject(0.5);
    const double t = (planeZ - nearP[2]) / (farP[2] - nearP[2]);
    const mesh::Vec3 hit{static_cast<float>(nearP[0] + t * (farP[0] - nearP[0])),
                   static_cast<float>(nearP[1] + t * (farP[1] - nearP[1])), planeZ};
    const mesh::Mat4 m = mesh::multiplyMat4(packet.projection, packet.view);
    const double cz = m[2] * hit.x + m[6] * hit.y + m[10] * hit.z + m[14];
    const double cw = m[3] * hit.x + m[7] * hit.y + m[11] * hit.z + m[15];
    return static_cast<float>(cz / cw);
  }

  // Run at the end of each frame step, after the packet is built: what happens while a frame
  // step pumps events (as a load's reveal does).
  std::function<void()> duringFrameStep;
  // Drawn instead of the boxes when not empty, one product each, framed as a model is, and
  // without the grid and axes.
  std::vector<mesh::ProductMesh> products;
  RenderScene scene;
  GpuMeshStore store;
  std::vector<InstanceBufferSlot> instanceSlots;
  OrbitCamera camera;
  render::FramePacket packet;
  render::IPickReadback* readback = nullptr;
  render::PickRequest pendingPick;
  render::PickResult lastPick;
  std::vector<core::UiCommand> submitted;
  std::vector<std::int32_t> selected{kBoxB};
  std::vector<std::int32_t> hidden{kBoxC};
  bool edges = true, lighting = true, gizmo = true, wantAnotherFrame = false, loadRunning = false;
  int background = 2, hovered = 0;
  int frames = 0, gpuReady = 0, gpuLost = 0, width = 0, height = 0, policyAsks = 0;
};

class ViewportTest : public ::testing::Test {
protected:
  void SetUp() override {
    instance = viewporttest::sharedInstance(skipReason);
    if (!instance) {
      GTEST_SKIP() << skipReason;
    }
    viewporttest::validationLog().clear();
  }
  void TearDown() override {
    window.reset();
    if (instance) {
      EXPECT_EQ(viewporttest::validationLog().errors, 0) << "validation errors:\n"
                                                          << viewporttest::validationLog().joined();
    }
  }

  void open(QSize size = {160, 100}, const AttachmentPlanTestOverrides& overrides = {}) {
    window = std::make_unique<ui::VulkanWindow>(&core, &core, &core, &core);
    window->setAttachmentPlanTestOverrides(overrides);
    window->setVulkanInstance(instance);
    window->resize(size);
    window->show();
    ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames > 0; })) << "no frame drawn";
  }
  // The frame count once it has come to rest. The window system's own exposes right after
  // showing are changes too (a loaded machine may deliver them late).
  int settledFrames() {
    int settled = core.frames;
    for (int wait = 0; wait < 20; ++wait) {
      viewporttest::waitUntil([] { return false; }, 0.3);
      if (core.frames == settled) break;
      settled = core.frames;
    }
    return settled;
  }
  void drawFrame() {
    const int before = core.frames;
    window->requestUpdate();
    ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames > before; }));
  }
  render::PickResult pickAt(QPointF p) {
    core.pendingPick = render::PickRequest{static_cast<float>(p.x()), static_cast<float>(p.y()), true};
    drawFrame();
    return core.lastPick;
  }
  bool msaa() const { return plan() && plan()->msaa; }
  // QVulkanWindow::grab reads a B8G8R8A8 swapchain image as if it were R8G8B8A8.
  QImage grab() {
    const QImage image = window->grab();
    return window->colorFormat() == VK_FORMAT_B8G8R8A8_UNORM ? image.rgbSwapped() : image;
  }
  const AttachmentPlan* plan() const { return window->renderer() ? window->renderer()->attachmentPlan() : nullptr; }
  // The view of `target` from `target + toEye`, drawn without outlines and then with them.
  std::pair<QImage, QImage> plainAndOutlined(mesh::Vec3 target, mesh::Vec3 toEye) {
    core.camera.setViewDirection(target + toEye, target);
    core.camera.target = target;
    core.camera.distance = length(toEye);
    core.edges = false;
    drawFrame();
    const QImage plain = grab();
    core.edges = true;
    drawFrame();
    return {plain, grab()};
  }

  std::string skipReason;
  QVulkanInstance* instance = nullptr;
  StandInCore core;
  std::unique_ptr<ui::VulkanWindow> window;
};

TEST_F(ViewportTest, PickReadsExpressIdAndAnalyticReverseZDepth) {
  open();
  const int cx = core.width / 2, cy = core.height / 2;
  const render::PickResult centre = pickAt({cx + 0.7, cy + 0.2}); // truncated to (cx, cy)
  ASSERT_TRUE(centre.valid);
  EXPECT_EQ(centre.pickId, kBoxB);
  EXPECT_NEAR(centre.depth, core.depthOnPlane(cx, cy, 1.0f, msaa()), 1e-3f * centre.depth) << "the top face of box B";
  EXPECT_GT(centre.depth, 0.0f);

  const QPointF a = core.project({-1.7f, 0.0f, 1.0f});
  const render::PickResult onA = pickAt(a);
  EXPECT_TRUE(onA.valid);
  EXPECT_EQ(onA.pickId, kBoxA);
  EXPECT_NEAR(onA.depth, core.depthOnPlane(int(a.x()), int(a.y()), 1.0f, msaa()), 1e-3f * onA.depth);

  const render::PickResult onHidden = pickAt(core.project({1.7f, 0.0f, 1.0f}));
  EXPECT_TRUE(onHidden.valid);
  EXPECT_NE(onHidden.pickId, kBoxC) << "a hidden product is never picked";

  const render::PickResult corner = pickAt({0.5, 0.5});
  EXPECT_TRUE(corner.valid);
  EXPECT_EQ(corner.pickId, 0);
  EXPECT_EQ(corner.depth, 0.0f) << "the cleared far plane";

  // Without outlines only a frame that copies a pick keeps the pick and depth texels; the frame
  // before keeps neither, so nothing of it may show through.
  core.edges = false;
  drawFrame();
  const render::PickResult plain = pickAt({cx + 0.7, cy + 0.2});
  ASSERT_TRUE(plain.valid);
  EXPECT_EQ(plain.pickId, kBoxB) << "edges off";
  EXPECT_NEAR(plain.depth, core.depthOnPlane(cx, cy, 1.0f, msaa()), 1e-3f * plain.depth) << "edges off";
  const render::PickResult plainCorner = pickAt({0.5, 0.5});
  EXPECT_EQ(plainCorner.pickId, 0) << "edges off";
  EXPECT_EQ(plainCorner.depth, 0.0f) << "edges off: the cleared far plane";
}

// The tilted plane of the coplanar test, away from the axis triad at the origin.
float tiltedPlaneZ(float x, float y) { return 0.3f * x + 0.2f * y + 1.0f; }

// One product's quad of two triangles, corners in order, each with its own normal.
mesh::ProductMesh quadMesh(std::int32_t id, const mesh::Vec3 (&positions)[4], const mesh::Vec3 (&normals)[4], mesh::Vec3 colour) {
  mesh::ProductMesh m;
  for (int k = 0; k < 4; ++k) {
    mesh::MeshVertex v;
    v.position = positions[k];
    v.normal = normals[k];
    v.colour = colour;
    v.productId = id;
    m.vertices.push_back(v);
    m.bounds.expand(v.position);
  }
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// A quad of that plane over [x0, x1] x [y0, y1], its corners raised and lowered in turn by
// `wobble`, as the rounding of two products' own placements leaves them.
mesh::ProductMesh tiltedQuad(std::int32_t id, float x0, float y0, float x1, float y1, mesh::Vec3 colour, float wobble) {
  const mesh::Vec3 n = normalize(mesh::Vec3{-0.3f, -0.2f, 1.0f});
  return quadMesh(id,
                  {{x0, y0, tiltedPlaneZ(x0, y0) + wobble},
                   {x1, y0, tiltedPlaneZ(x1, y0) - wobble},
                   {x1, y1, tiltedPlaneZ(x1, y1) + wobble},
                   {x0, y1, tiltedPlaneZ(x0, y1) - wobble}},
                  {n, n, n, n}, colour);
}

// A slab edge flush with a wall's face: where faces of two products share a plane, one of them
// shows over the whole overlap, without a mix of both colours or of outline pixels.
TEST_F(ViewportTest, CoplanarFacesOfTwoProductsDoNotFight) {
  constexpr std::int32_t kRed = 11, kBlue = 12;
  core.products = {tiltedQuad(kRed, 2.0f, -1.0f, 4.0f, 1.0f, {0.9f, 0.1f, 0.1f}, 0.0f),
                   tiltedQuad(kBlue, 2.3f, -0.8f, 3.9f, 0.6f, {0.1f, 0.1f, 0.9f}, 1e-6f)};
  core.gizmo = false;
  open({320, 200});
  const mesh::Vec3 centre{3.0f, 0.0f, tiltedPlaneZ(3.0f, 0.0f)};
  core.camera.setViewDirection(centre + mesh::Vec3{0.3f, -1.6f, 1.4f}, centre);
  core.camera.target = centre;
  core.camera.distance = 2.2f;
  drawFrame();
  const QImage image = grab();
  ASSERT_FALSE(image.isNull());
  int red = 0, blue = 0, dark = 0;
  // The overlap, kept a few pixels inside its border.
  for (float x = 2.4f; x <= 3.8f; x += 0.01f) {
    for (float y = -0.7f; y <= 0.5f; y += 0.01f) {
      const QPointF p = core.project({x, y, tiltedPlaneZ(x, y)});
      const QRgb c = image.pixel(int(p.x()), int(p.y()));
      if (qRed(c) > qBlue(c) + 40) ++red;
      else if (qBlue(c) > qRed(c) + 40) ++blue;
      if (std::max({qRed(c), qGreen(c), qBlue(c)}) < 60) ++dark;
    }
  }
  EXPECT_GT(red + blue, 10000);
  EXPECT_TRUE(red == 0 || blue == 0) << red << " red and " << blue << " blue samples in the overlap";
  EXPECT_EQ(dark, 0) << "outline pixels inside the overlap";
}

// The side of a round bar across its outline, seen from y < 0 along +y: a quad through
// (0, 0, 1), z from 0 to 2, whose face is turned 65 degrees from the eye, with smooth normals
// turned 105 degrees at its near end and 45 at its far end, as a bar's are around its side
// there: they pass the outline's 90 degrees a quarter of the way along.
mesh::ProductMesh grazingSide(std::int32_t id) {
  auto fromEye = [](float degrees) {
    const float a = degrees * 0.017453292f;
    return mesh::Vec3{std::sin(a), -std::cos(a), 0.0f};
  };
  const mesh::Vec3 along{std::cos(65.0f * 0.017453292f), std::sin(65.0f * 0.017453292f), 0.0f};
  const mesh::Vec3 up{0.0f, 0.0f, 2.0f};
  const mesh::Vec3 nearEnd = fromEye(105.0f), farEnd = fromEye(45.0f);
  return quadMesh(id, {along * -1.5f, along * 1.5f, along * 1.5f + up, along * -1.5f + up},
                  {nearEnd, farEnd, farEnd, nearEnd}, {0.8f, 0.78f, 0.74f});
}

// One smooth surface is drawn without an outline across it where its smooth normal turns away
// from the eye (a round bar showed a second outline just inside its own).
TEST_F(ViewportTest, SmoothNormalTurningAwayDrawsNoOutlineInsideTheSurface) {
  core.products = {grazingSide(7)};
  core.gizmo = false;
  open({360, 360});
  const mesh::Vec3 centre{0.0f, 0.0f, 1.0f};
  core.camera.setViewDirection(centre + mesh::Vec3{0.0f, -6.0f, 0.0f}, centre);
  core.camera.target = centre;
  core.camera.distance = 6.0f;
  core.edges = false;
  drawFrame();
  const QImage plain = grab();
  core.edges = true;
  drawFrame();
  const QImage outlined = grab();
  ASSERT_FALSE(plain.isNull());
  ASSERT_FALSE(outlined.isNull());
  const QRgb background = plain.pixel(2, 2);
  for (const int y : {140, 180, 220}) {
    SCOPED_TRACE("row " + std::to_string(y));
    // The surface's columns in this row, and those the outline darkens.
    int first = -1, last = -1;
    std::vector<int> darkened;
    for (int x = 0; x < plain.width(); ++x) {
      const QRgb p = plain.pixel(x, y), o = outlined.pixel(x, y);
      if (p != background) {
        if (first < 0) first = x;
        last = x;
      }
      if (qGreen(o) + 40 < qGreen(p)) darkened.push_back(x);
    }
    ASSERT_GT(last - first, 30) << "the surface spans the row";
    for (const int x : darkened)
      EXPECT_TRUE(x <= first + 2 || x >= last - 2)
          << "outline at column " << x << " inside the surface's columns " << first << " to " << last;
  }
}

// Where two products meet in an inside corner (a pane against its reveal, a floor against a
// wall) the outline along the junction is one unbroken line: seen from above, both faces come
// nearer to the eye away from the junction, so which side is nearer depends on where the
// junction crosses each pixel, and an outline given to the nearer side hopped from one side to
// the other and looked dashed.
TEST_F(ViewportTest, OutlineAlongAnInsideCornerOfTwoProductsIsUnbroken) {
  constexpr std::int32_t kFloor = 21, kWall = 22;
  const mesh::Vec3 up{0, 0, 1}, towardsEye{0, -1, 0};
  core.products = {quadMesh(kFloor, {{-3, -2, 0}, {3, -2, 0}, {3, 0, 0}, {-3, 0, 0}}, {up, up, up, up},
                            {0.75f, 0.75f, 0.72f}),
                   quadMesh(kWall, {{-3, 0, 0}, {3, 0, 0}, {3, 0, 2}, {-3, 0, 2}},
                            {towardsEye, towardsEye, towardsEye, towardsEye}, {0.75f, 0.75f, 0.72f})};
  core.gizmo = false;
  for (const bool singleSampled : {false, true}) {
    SCOPED_TRACE(singleSampled ? "single-sampled plan" : "4x plan");
    const int readyBefore = core.gpuReady;
    window.reset();
    open({400, 300}, {singleSampled, false, false});
    ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuReady > readyBefore; }));
    ASSERT_EQ(msaa(), !singleSampled);
    const auto [plain, outlined] = plainAndOutlined({0.0f, 0.0f, 0.2f}, {1.6f, -4.0f, 2.6f});
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(outlined.isNull());

    // Along the junction, each column needs an outline pixel of the full strength (which keeps
    // 0.3 of the colour) on the side of one product, the wall, whose pick id is the greater. The
    // dashed line alternated such columns with ones that kept half or more of the colour (4x), or
    // hopped to the floor's side (single-sampled). A pixel's side is told by its lit colour.
    const auto litGreen = [&](mesh::Vec3 point) {
      const QPointF at = core.project(point);
      return qGreen(plain.pixel(int(at.x()), int(at.y())));
    };
    const int wallGreen = litGreen({0.0f, 0.0f, 0.6f}), floorGreen = litGreen({0.0f, -0.6f, 0.0f});
    ASSERT_GT(std::abs(wallGreen - floorGreen), 20) << "the two faces are told apart by their light";
    int columns = 0;
    std::vector<int> gaps;
    int lastColumn = -1;
    for (float x = -1.5f; x <= 1.5f; x += 0.002f) {
      const QPointF j = core.project({x, 0.0f, 0.0f});
      const int px = int(j.x()), py = int(j.y());
      if (px == lastColumn) continue;
      lastColumn = px;
      ++columns;
      bool outlinedOnTheWall = false;
      for (int y = py - 3; y <= py + 3; ++y) {
        const int before = qGreen(plain.pixel(px, y));
        const bool wall = std::abs(before - wallGreen) < std::abs(before - floorGreen);
        if (wall && before > 0 && qGreen(outlined.pixel(px, y)) <= 0.4 * before) outlinedOnTheWall = true;
      }
      if (!outlinedOnTheWall) gaps.push_back(px);
    }
    ASSERT_GT(columns, 100) << "the junction spans the image";
    EXPECT_TRUE(gaps.empty()) << gaps.size() << " of " << columns
                              << " columns along the junction without a full outline on the wall's side, the first "
                              << "at column " << (gaps.empty() ? -1 : gaps.front());
  }
}

// An object standing a little in front of a wall, seen from above (a cistern's top edge 2 cm
// before the wall behind it, 2.2 m from the eye): its outline against the wall is one unbroken
// line on the object's side. The two surfaces looked as if they met within the depth change of
// both over one pixel, and whether they did depended on where the silhouette crossed each pixel,
// so the outline hopped to the wall (whose pick id is the greater) and back; on the 4x plan the
// wall also drew false creases beside the texels the silhouette crosses. Both showed as dashes.
TEST_F(ViewportTest, SilhouetteOfAnObjectInFrontOfAWallIsUnbroken) {
  constexpr std::int32_t kObject = 31, kWall = 32;
  constexpr float kGap = 0.02f, kTop = 0.8f;
  core.products = {boxMesh({kWall, {-3.0f, 0.0f, 0.0f}, {3.0f, 0.2f, 2.0f}, {0.35f, 0.45f, 0.85f}}),
                   boxMesh({kObject, {-1.0f, -0.6f, 0.0f}, {1.0f, -kGap, kTop}, {0.85f, 0.35f, 0.25f}})};
  core.gizmo = false;
  for (const bool singleSampled : {false, true}) {
    SCOPED_TRACE(singleSampled ? "single-sampled plan" : "4x plan");
    const int readyBefore = core.gpuReady;
    window.reset();
    open({400, 300}, {singleSampled, false, false});
    ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuReady > readyBefore; }));
    ASSERT_EQ(msaa(), !singleSampled);
    const mesh::Vec3 edge{0.0f, -kGap, kTop};
    const mesh::Vec3 toEye = normalize(mesh::Vec3{1.6f, -4.0f, 2.6f}) * 2.2f;
    const auto [plain, outlined] = plainAndOutlined(edge, toEye);
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(outlined.isNull());

    // A pixel's side is told by its colour without outlines: the wall is blue, the object red.
    // A full outline keeps 0.3 of the colour; a pixel on the wall's side keeps more than 0.55
    // (the antialiased silhouette darkens the wall pixels it touches by less than that).
    const auto isWall = [&](int x, int y) { return qBlue(plain.pixel(x, y)) > qRed(plain.pixel(x, y)) + 30; };
    const auto kept = [&](int x, int y) {
      const QRgb p = plain.pixel(x, y), o = outlined.pixel(x, y);
      return float(qRed(o) + qGreen(o) + qBlue(o)) / float(std::max(1, qRed(p) + qGreen(p) + qBlue(p)));
    };
    int columns = 0, lastColumn = -1;
    std::vector<int> broken, onTheWall;
    for (float x = -0.8f; x <= 0.8f; x += 0.002f) {
      const QPointF at = core.project({x, -kGap, kTop});
      const int px = int(at.x()), py = int(at.y());
      if (px == lastColumn) continue;
      lastColumn = px;
      int first = -1; // the first pixel below the wall, near the projected silhouette
      for (int y = py - 5; y <= py + 5 && first < 0; ++y)
        if (isWall(px, y - 1) && !isWall(px, y)) first = y;
      ASSERT_GE(first, 0) << "the object's edge against the wall at column " << px;
      ++columns;
      bool full = false, hopped = false;
      for (int y = first; y <= first + 2; ++y) full = full || (!isWall(px, y) && kept(px, y) <= 0.4f);
      for (int y = first - 3; y < first; ++y) hopped = hopped || kept(px, y) < 0.55f;
      if (!full) broken.push_back(px);
      if (hopped) onTheWall.push_back(px);
    }
    ASSERT_GT(columns, 100) << "the silhouette spans the image";
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << columns
                                << " columns along the silhouette without a full outline on the object's side, the "
                                << "first at column " << (broken.empty() ? -1 : broken.front());
    EXPECT_TRUE(onTheWall.empty()) << onTheWall.size() << " of " << columns
                                   << " columns with an outline on the wall behind, the first at column "
                                   << (onTheWall.empty() ? -1 : onTheWall.front());
  }
}

TEST_F(ViewportTest, PickOutsideTheImageIsInvalid) {
  open();
  ASSERT_TRUE(pickAt({core.width / 2.0, core.height / 2.0}).valid);
  const QPointF outside[] = {{-0.5, 10}, {10, -3}, {double(core.width), 10}, {10, core.height + 4.0}};
  for (QPointF p : outside) {
    SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
    const render::PickResult r = pickAt(p);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.pickId, 0);
  }
}

TEST_F(ViewportTest, ResizeRebuildsTheSwapchainAndPicksFollowTheNewImage) {
  open();
  window->resize(240, 170);
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.width == window->swapChainImageSize().width() &&
                                                   window->swapChainImageSize() == QSize(240, 170); }));
  drawFrame();
  const QPointF a = core.project({-1.7f, 0.0f, 1.0f});
  const render::PickResult r = pickAt(a);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.pickId, kBoxA);
  EXPECT_NEAR(r.depth, core.depthOnPlane(int(a.x()), int(a.y()), 1.0f, msaa()), 1e-3f * r.depth);
  const render::PickResult far = pickAt({235.0, 5.0});
  EXPECT_TRUE(far.valid) << "a pixel that exists only in the larger image";
  EXPECT_EQ(far.pickId, 0);
}

// Shrinking uncovers nothing, so the window system sends no expose; the window itself must ask
// for the frame that rebuilds the swapchain, or the old picture stays, cut at the new size.
TEST_F(ViewportTest, ShrinkingTheWindowDrawsAFrameAtTheNewSize) {
  open({240, 170});
  settledFrames();
  window->resize(160, 100);
  EXPECT_TRUE(viewporttest::waitUntil([&] { return core.width == 160 && core.height == 100; }, 10.0))
      << "last frame drawn at " << core.width << "x" << core.height;
  const render::PickResult r = pickAt(core.project({-1.7f, 0.0f, 1.0f}));
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.pickId, kBoxA);
}

// Runs `action` once, inside the window's resize event: input that arrives after a resize and
// before the frame that rebuilds the swapchain.
class OnResize final : public QObject {
public:
  OnResize(QWindow& window, QSize size, std::function<void()> action)
      : window(window), size(size), action(std::move(action)) {
    window.installEventFilter(this);
  }
  ~OnResize() override { window.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize && !fired && static_cast<QResizeEvent*>(e)->size() == size) {
      fired = true;
      action();
    }
    return false;
  }
  bool fired = false;

private:
  QWindow& window;
  QSize size;
  std::function<void()> action;
};

// The frame after a resize is drawn, and picked, at the new size, so a click or hover between
// the two is in the new image's pixels; scaled by the old swapchain it would land elsewhere.
TEST_F(ViewportTest, InputRightAfterAResizeIsInThePixelsOfTheNextFrame) {
  open({160, 100});
  settledFrames();
  const QPointF at(150, 90); // outside the old image
  OnResize hook(*window, {320, 200}, [&] {
    window->input().hoverMove(at);
    window->input().mousePress(Qt::LeftButton, at);
    window->input().mouseRelease(Qt::LeftButton, at, 0);
  });
  window->resize(320, 200);
  ASSERT_TRUE(viewporttest::waitUntil([&] { return hook.fired; }));
  int checked = 0;
  for (const core::UiCommand& command : core.submitted) {
    QPointF p(-1, -1);
    if (const auto* c = std::get_if<core::HoverCommand>(&command)) p = {c->x, c->y};
    if (const auto* c = std::get_if<core::OrbitStartCommand>(&command)) p = {c->x, c->y};
    if (const auto* c = std::get_if<core::ClickSelectCommand>(&command)) p = {c->x, c->y};
    if (p == QPointF(-1, -1)) continue;
    ++checked;
    EXPECT_EQ(p.x(), at.x()) << "command " << command.index();
    EXPECT_EQ(p.y(), at.y()) << "command " << command.index();
  }
  EXPECT_GE(checked, 3);
  drawFrame();
  EXPECT_EQ(window->swapChainImageSize(), QSize(320, 200));
}

TEST_F(ViewportTest, GpuSessionLossAndReturnRebuildEverything) {
  open();
  EXPECT_EQ(core.gpuReady, 1);
  window->destroy(); // the surface goes away: Qt releases the swapchain and the device
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuLost == 1; }));
  const int framesBefore = core.frames;
  window->show();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuReady == 2 && core.frames > framesBefore; }));
  ASSERT_NE(core.readback, nullptr);
  EXPECT_FALSE(core.readback->latestResult().valid) << "no read-back yet in the new session";
  const render::PickResult r = pickAt({core.width / 2.0, core.height / 2.0});
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.pickId, kBoxB);
}

// Selections and hidden sets longer than the id buffers first hold (4095 ids): the buffers grow,
// an id far down the list still counts, and shorter lists, a GPU loss and a return follow.
TEST_F(ViewportTest, LongIdListsStillSelectAndHideEveryProduct) {
  open({240, 150});
  auto longList = [](std::int32_t id) {
    std::vector<std::int32_t> ids;
    for (std::int32_t filler = -6000; filler < 0; ++filler) ids.push_back(filler); // ascending
    ids.push_back(id); // at index 6000
    return ids;
  };
  auto expectSelectedAndHidden = [&](const char* what) {
    SCOPED_TRACE(what);
    drawFrame();
    const QImage image = grab();
    const QPointF b = core.project({0.0f, 0.0f, 1.0f});
    const QRgb selectedPixel = image.pixel(int(b.x()), int(b.y()) + 3);
    EXPECT_GT(qBlue(selectedPixel), qRed(selectedPixel) + 40) << "box B in the selection colour";
    const render::PickResult onHidden = pickAt(core.project({1.7f, 0.0f, 1.0f}));
    EXPECT_TRUE(onHidden.valid);
    EXPECT_NE(onHidden.pickId, kBoxC) << "box C is hidden";
    const render::PickResult onA = pickAt(core.project({-1.7f, 0.0f, 1.0f}));
    EXPECT_EQ(onA.pickId, kBoxA) << "box A is neither";
  };
  core.selected = longList(kBoxB);
  core.hidden = longList(kBoxC);
  expectSelectedAndHidden("long lists");
  // Once more, so that every frame slot has grown its buffers.
  expectSelectedAndHidden("long lists again");
  core.selected = {kBoxB};
  core.hidden = {kBoxC};
  expectSelectedAndHidden("short lists in grown buffers");

  core.selected = longList(kBoxB);
  core.hidden = longList(kBoxC);
  drawFrame();
  window->destroy();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuLost == 1; }));
  window->show();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.gpuReady == 2; }));
  expectSelectedAndHidden("long lists in a new GPU session");
}

TEST_F(ViewportTest, NoFrameIsDrawnWhileNothingChanges) {
  open();
  drawFrame();
  // The count must come to rest, and stay there.
  const int settled = settledFrames();
  viewporttest::waitUntil([] { return false; }, 0.3);
  EXPECT_EQ(core.frames, settled);
  core.wantAnotherFrame = true; // the policy asks once
  drawFrame();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames >= settled + 2; }));
  viewporttest::waitUntil([] { return false; }, 0.3);
  EXPECT_EQ(core.frames, settled + 2);
}

TEST_F(ViewportTest, WhileOnlyALoadRunsAFrameWaitsForThePacingOrANowAnswer) {
  open();
  drawFrame();
  const int settled = settledFrames();
  // With an interval no test outlasts, the policy is asked again and again while it answers
  // Paced, and no frame is drawn.
  window->renderer()->setPacedFrameInterval(std::chrono::hours(1));
  core.loadRunning = true;
  drawFrame();
  const int asked = core.policyAsks;
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.policyAsks >= asked + 5; })) << "not asked between frames";
  EXPECT_EQ(core.frames, settled + 1) << "a Paced answer drew before its interval";
  // The load's result is ready: an ask finds it, with no request from outside.
  core.wantAnotherFrame = true;
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames > settled + 1; }));

  // Without an interval, frames keep coming while the load runs, and stop, with the asking, once
  // it is over.
  window->renderer()->setPacedFrameInterval(std::chrono::milliseconds(0));
  const int paced = core.frames;
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames >= paced + 3; }));
  core.loadRunning = false;
  const int rest = settledFrames();
  const int asks = core.policyAsks;
  viewporttest::waitUntil([] { return false; }, 0.3);
  EXPECT_EQ(core.frames, rest);
  EXPECT_EQ(core.policyAsks, asks);
}

// The window's picture as the X server holds it, read through a connection of its own: what the
// user sees, where QVulkanWindow::grab would draw a new frame.
QImage presentedImage(const QWindow& window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  QImage image;
  if (xcb_connection_has_error(connection) == 0) {
    const QSize size = window.size() * window.devicePixelRatio();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window.winId()), 0, 0,
                      static_cast<std::uint16_t>(size.width()), static_cast<std::uint16_t>(size.height()), ~0u),
        nullptr);
    // A 24-bit window reads back as 32-bit pixels, blue first, as QImage::Format_RGB32 holds them.
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) == static_cast<int>(4 * size.width() * size.height()))
      image = QImage(xcb_get_image_data(reply), size.width(), size.height(), 4 * size.width(), QImage::Format_RGB32)
                  .copy();
    std::free(reply);
  }
  xcb_disconnect(connection);
  return image;
}

// A frame asked for while one is being drawn (a frame step that reveals a load pumps events, and
// Qt starts no frame inside another) is drawn once that frame ends: the window shows the state
// the request was made for, with no further input, however long the frame took.
TEST_F(ViewportTest, FrameRequestedDuringAFrameStepIsDrawnAndShownAfterIt) {
  open();
  const int settled = settledFrames();
  bool changed = false;
  core.duringFrameStep = [&] {
    if (std::exchange(changed, true)) return;
    // A command's effect that this frame step did not take, and its frame request.
    core.background = 0;
    window->requestUpdate();
    QElapsedTimer slow;
    slow.start();
    while (slow.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  };
  drawFrame();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.frames >= settled + 2; }, 5.0))
      << "the frame asked for during the slow frame was never drawn";
  settledFrames();
  const QImage shown = presentedImage(*window);
  ASSERT_FALSE(shown.isNull()) << "no read-back of the window from the X server";
  // A corner away from the boxes and the axes: the white background of the last request.
  EXPECT_EQ(QColor(shown.pixel(3, 3)), QColor(255, 255, 255)) << "the window shows the frame before the request";
}

// A read of buffers that no copy went into (the swapchain was rebuilt between recording and
// reading) is invalid rather than a read of fresh memory.
// The window's X window destroyed by another client: the surface is lost for good. The window
// tells its owner once and draws no more, where Qt's acquire failed again and again without end.
// A resize, a hidden window and a shown one before that never count as a loss.
TEST_F(ViewportTest, WindowDestroyedByAnotherClientIsReportedOnceAndDrawsNoMore) {
  open();
  std::vector<std::string> losses;
  window->setSurfaceLostCallback([&](const std::string& what) { losses.push_back(what); });
  window->resize(200, 120);
  ASSERT_TRUE(viewporttest::waitUntil([&] { return core.width == 200; })) << "no frame at the new size";
  window->hide();
  viewporttest::waitUntil([] { return false; }, 0.3);
  window->show();
  drawFrame();
  EXPECT_TRUE(losses.empty()) << losses.front();

  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0) << "no second connection to the display";
  xcb_destroy_window(other, static_cast<xcb_window_t>(window->winId()));
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); // a round trip
  xcb_disconnect(other);

  window->requestUpdate();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return !losses.empty(); }, 20.0)) << "the lost surface went unnoticed";
  EXPECT_TRUE(window->surfaceLost());
  EXPECT_NE(losses.front().find("VK_ERROR_SURFACE_LOST_KHR"), std::string::npos) << losses.front();
  const int framesAfter = core.frames;
  window->requestUpdate();
  viewporttest::waitUntil([] { return false; }, 0.5);
  EXPECT_EQ(core.frames, framesAfter) << "frames after the loss";
  EXPECT_EQ(losses.size(), 1u);
}

TEST_F(ViewportTest, ReadBackWithoutRecordedCopyIsInvalid) {
  open();
  QVulkanDeviceFunctions* df = instance->deviceFunctions(window->device());
  VulkanPickReadback readback(window->device(), window->physicalDevice(), instance->functions(), df,
                              window->graphicsQueue());
  readback.createStagingBuffers(3);
  readback.readBack(1);
  EXPECT_FALSE(readback.latestResult().valid);
  readback.readBack(7);
  EXPECT_FALSE(readback.latestResult().valid);
}

TEST_F(ViewportTest, RightReleaseReachesTheContextMenuCallback) {
  open();
  std::vector<QPoint> calls;
  window->setContextMenuCallback([&](QPoint p) { calls.push_back(p); });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 30), window->mapToGlobal(QPointF(20, 30)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20.4, 30.6), window->mapToGlobal(QPointF(20.4, 30.6)),
                      Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &press);
  QCoreApplication::sendEvent(window.get(), &release);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], window->mapToGlobal(QPoint(20, 31)));
  EXPECT_TRUE(core.submitted.empty()) << "a right click queues no command";

  QMouseEvent leftPress(QEvent::MouseButtonPress, QPointF(20, 30), window->mapToGlobal(QPointF(20, 30)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &leftPress);
  EXPECT_EQ(core.submitted.size(), 2u) << "hover clear and orbit start";
}

struct ImageCase {
  const char* name;
  bool edges, lighting;
  int background;
  bool singleSampled;
};

class ViewportImageTest : public ViewportTest, public ::testing::WithParamInterface<ImageCase> {};

// The selected box in the selection colour, the hidden one gone, grid and gizmo, one image per
// background, edges and lighting on and off, and both plans.
TEST_P(ViewportImageTest, MatchesExpectedImage) {
  const ImageCase& c = GetParam();
  core.edges = c.edges;
  core.lighting = c.lighting;
  core.background = c.background;
  open({240, 150}, {c.singleSampled, false, false});
  drawFrame();
  const QImage image = grab();
  ASSERT_FALSE(image.isNull());
  // Checks that hold whatever the expected image says.
  const QPointF b = core.project({0.0f, 0.0f, 1.0f});
  const QRgb selectedPixel = image.pixel(int(b.x()), int(b.y()) + 3);
  EXPECT_GT(qBlue(selectedPixel), qRed(selectedPixel) + 40) << "box B in the selection colour";
  const QPointF hiddenTop = core.project({1.7f, 0.0f, 1.0f});
  const QRgb hiddenPixel = image.pixel(int(hiddenTop.x()), int(hiddenTop.y()));
  EXPECT_FALSE(qRed(hiddenPixel) > 150 && qGreen(hiddenPixel) > 130 && qBlue(hiddenPixel) < 90)
      << "box C (yellow) is hidden";
  viewporttest::expectMatchesImage(image, c.name);
}

INSTANTIATE_TEST_SUITE_P(Looks, ViewportImageTest,
                         ::testing::Values(ImageCase{"boxes_grey_edges_lit_4x", true, true, 2, false},
                                           ImageCase{"boxes_white_plain_unlit_4x", false, false, 0, false},
                                           ImageCase{"boxes_black_edges_lit_1x", true, true, 1, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct FallbackCase {
  const char* name;
  AttachmentPlanTestOverrides overrides;
  bool msaa;
  VkFormat depth;
  VkFormat normal;
};

class ViewportFallbackTest : public ViewportTest, public ::testing::WithParamInterface<FallbackCase> {};

// Each forced fallback still draws and picks without a validation error.
TEST_P(ViewportFallbackTest, DrawsAndPicks) {
  const FallbackCase& c = GetParam();
  if (c.depth == VK_FORMAT_D24_UNORM_S8_UINT) {
    // The window takes the first physical device.
    std::uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    instance->functions()->vkEnumeratePhysicalDevices(instance->vkInstance(), &count, &physical);
    VkFormatProperties properties{};
    instance->functions()->vkGetPhysicalDeviceFormatProperties(physical, VK_FORMAT_D24_UNORM_S8_UINT, &properties);
    if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
      GTEST_SKIP() << "this device has no D24_UNORM_S8_UINT depth attachment";
  }
  open({160, 100}, c.overrides);
  ASSERT_NE(plan(), nullptr);
  EXPECT_EQ(plan()->msaa, c.msaa);
  EXPECT_EQ(plan()->sampleCount, c.msaa ? 4 : 1);
  EXPECT_EQ(plan()->depthFormat, c.depth);
  EXPECT_EQ(plan()->normalFormat, c.normal);
  const render::PickResult r = pickAt({core.width / 2.0, core.height / 2.0});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.pickId, kBoxB);
  const float tolerance = c.depth == VK_FORMAT_D24_UNORM_S8_UINT ? 1e-3f : 1e-3f * r.depth;
  EXPECT_NEAR(r.depth, core.depthOnPlane(core.width / 2, core.height / 2, 1.0f, c.msaa), tolerance);
  const QImage image = grab();
  const QPointF b = core.project({0.0f, 0.0f, 1.0f});
  const QRgb selectedPixel = image.pixel(int(b.x()), int(b.y()) + 3);
  EXPECT_GT(qBlue(selectedPixel), qRed(selectedPixel) + 40);
}

INSTANTIATE_TEST_SUITE_P(
    Forced, ViewportFallbackTest,
    ::testing::Values(
        FallbackCase{"SingleSampled", {true, false, false}, false, VK_FORMAT_D32_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
        FallbackCase{"D24S8Depth4x", {false, true, false}, true, VK_FORMAT_D24_UNORM_S8_UINT,
                     VK_FORMAT_R16G16B16A16_SFLOAT},
        FallbackCase{"D24S8Depth1x", {true, true, false}, false, VK_FORMAT_D24_UNORM_S8_UINT,
                     VK_FORMAT_R16G16B16A16_SFLOAT},
        FallbackCase{"Rgba32Normal", {false, false, true}, true, VK_FORMAT_D32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace render
