// A real sample model loaded through the application core and drawn in the viewport, with the
// validation layer on: load, draw, hover and click picks, then the loss and return of the GPU
// session with the model loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/samples.h"
#include "viewport_harness.h"

#include "core/app/application_core.h"
#include "ui/viewport/vulkan_window.h"

namespace render {
namespace {

// Forwards to the core and counts what the renderer asked for.
class CountingOrchestrator final : public render::IFrameOrchestrator {
public:
  explicit CountingOrchestrator(render::IFrameOrchestrator& inner) : inner(inner) {}
  const render::FramePacket& prepareFrame(const GpuUploadContext& ctx) override {
    ++frames;
    const render::FramePacket& packet = inner.prepareFrame(ctx);
    triangles = 0;
    for (const DrawCommand& c : packet.drawCommands)
      if (c.mesh && c.pipelineKind == kPipelineTriangles) triangles += c.mesh->indexCount / 3;
    return packet;
  }
  void setViewportSize(int w, int h) override { inner.setViewportSize(w, h); }
  render::PickRequest takePickRequest() override {
    const render::PickRequest r = inner.takePickRequest();
    if (r.requested) ++picks;
    return r;
  }
  void finishFrame() override { inner.finishFrame(); }
  void setPickReadback(render::IPickReadback* r) override { inner.setPickReadback(r); }

  render::IFrameOrchestrator& inner;
  int frames = 0;
  int picks = 0;
  std::uint64_t triangles = 0;
};

std::filesystem::path largestSample() {
  std::filesystem::path best;
  std::uintmax_t bestSize = 0;
  for (const auto& p : testsupport::sampleFiles(".ifc")) {
    const auto size = std::filesystem::file_size(p);
    if (size > bestSize) {
      bestSize = size;
      best = p;
    }
  }
  return best;
}

TEST(ViewportWithCore, LargestSampleLoadsDrawsPicksAndSurvivesGpuLoss) {
  STELVANE_REQUIRE_SAMPLES();
  VIEWPORT_REQUIRE_VULKAN(instance);
  viewporttest::validationLog().clear();
  const std::filesystem::path sample = largestSample();
  ASSERT_FALSE(sample.empty());

  auto core = std::make_unique<core::ApplicationCore>(nullptr, nullptr);
  CountingOrchestrator orchestrator(*core);
  auto window = std::make_unique<ui::VulkanWindow>(core.get(), &orchestrator, core.get(), core.get());
  window->setVulkanInstance(instance);
  window->resize(320, 200);
  window->show();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.frames > 0; }));

  core->submit(core::OpenIfcCommand{sample.string(), std::nullopt});
  window->requestUpdate();
  ASSERT_TRUE(viewporttest::waitUntil(
      [&] {
        const core::CommittedFacts facts = core->committedFacts();
        return (facts.model && facts.model->sourcePath == sample.string()) || !core->loadProgress().error.empty();
      },
      600.0))
      << "the load did not finish";
  ASSERT_TRUE(core->loadProgress().error.empty()) << core->loadProgress().error;
  ASSERT_FALSE(core->committedFacts().model->productsById.empty());
  ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.triangles > 0; }, 30.0)) << "the model is not drawn";

  // Hover over a pixel the model covers: the read-back of that frame reaches the core. The model
  // may cover little of the view (its bounds framed whole), and the grid and axes lie over the
  // middle, so its pixels are found as those that change when every product type is hidden,
  // with their 5x5 neighbourhood, nearest the middle first. One of the first five must resolve to a
  // product, or the read-back never reached the core.
  std::set<std::string> types;
  for (const auto& [id, product] : core->committedFacts().model->productsById) types.insert(product.ifcType);
  for (const std::string& type : types) core->submit(core::SetTypeVisibilityCommand{type, false});
  const QImage without = window->grab();
  for (const std::string& type : types) core->submit(core::SetTypeVisibilityCommand{type, true});
  const QImage image = window->grab();
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(without.size(), image.size());
  const auto covered = [&](int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (image.pixel(x + dx, y + dy) == without.pixel(x + dx, y + dy)) return false;
    return true;
  };
  std::vector<std::pair<float, float>> points;
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x)
      if (covered(x, y)) points.emplace_back(x + 0.5f, y + 0.5f);
  ASSERT_FALSE(points.empty()) << "the model covers no pixel of the view";
  const std::pair<float, float> middle{image.width() / 2.0f, image.height() / 2.0f};
  const auto away = [&](const std::pair<float, float>& p) {
    return std::hypot(p.first - middle.first, p.second - middle.second);
  };
  std::stable_sort(points.begin(), points.end(), [&](const auto& a, const auto& b) { return away(a) < away(b); });
  // The grabbed image is the swap chain's, in whose pixels the core takes a hover.
  ASSERT_EQ(image.size(), window->swapChainImageSize());
  points.resize(std::min<std::size_t>(points.size(), 5));
  std::pair<float, float> hit;
  int hovered = 0;
  for (const std::pair<float, float>& at : points) {
    const int picksBefore = orchestrator.picks;
    core->submit(core::HoverCommand{at.first, at.second});
    window->requestUpdate();
    ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.picks > picksBefore; })) << "no pick was requested";
    if (viewporttest::waitUntil([&] { return core->hoveredExpressId() != 0; }, 5.0)) {
      hit = at;
      hovered = core->hoveredExpressId();
      break;
    }
  }
  ASSERT_NE(hovered, 0) << "no hover over the framed model resolved to a product";
  EXPECT_TRUE(core->committedFacts().model->productsById.count(hovered)) << "the hovered id is a product of the model";

  // A click at the hovered point selects that product, and only it.
  core->submit(core::ClickSelectCommand{hit.first, hit.second, false});
  window->requestUpdate();
  const auto selectedIds = [&] {
    std::vector<int> ids;
    for (const auto& p : core->selectionState().products) ids.push_back(p.expressId);
    return ids;
  };
  ASSERT_TRUE(viewporttest::waitUntil([&] { return !selectedIds().empty(); }, 5.0)) << "the click selected nothing";
  EXPECT_EQ(selectedIds(), std::vector<int>{hovered});

  window->destroy();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return !core->committedFacts().model ||
                                                   core->committedFacts().model->productsById.empty(); }))
      << "losing the GPU session drops the model";
  const int framesBefore = orchestrator.frames;
  window->show();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.frames > framesBefore; }));
  window.reset();
  core.reset();
  EXPECT_EQ(viewporttest::validationLog().errors, 0) << viewporttest::validationLog().joined();
}

} // namespace
} // namespace render
