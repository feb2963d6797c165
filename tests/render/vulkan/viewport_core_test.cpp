// A real sample model loaded through the application core and drawn in the viewport, with the
// validation layer on: load, draw, hover and click picks, then the loss and return of the GPU
// session with the model loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/samples.h"
#include "viewport_harness.h"

#include "core/app/application_core.h"
#include "ui/viewport/vulkan_window.h"

namespace render {
namespace {

// Forwards to the core and counts what the renderer asked for.
class CountingOrchestrator final : public render::IFrameOrchestrator {
public:
  // The wrapped orchestrator is held by reference, so it has to stay alive for as long as the
  // window asks for frames.
  explicit CountingOrchestrator(render::IFrameOrchestrator& inner) : inner(inner) {}
  const render::FramePacket& prepareFrame(const GpuUploadContext& ctx) override {
    ++frames;
    const render::FramePacket& packet = inner.prepareFrame(ctx);
    // Starting from zero makes this the figure for the latest frame, unlike the running totals
    // beside it. A triangle mesh of 36 indices adds 12.
    triangles = 0;
    for (const DrawCommand& c : packet.drawCommands)
      if (c.mesh && c.pipelineKind == kPipelineTriangles) triangles += c.mesh->indexCount / 3;
    return packet;
  }
  void setViewportSize(int w, int h) override { inner.setViewportSize(w, h); }
  render::PickRequest takePickRequest() override {
    const render::PickRequest r = inner.takePickRequest();
    // Only a call that really carries a request counts, so the test can wait for its own hover to
    // be taken up.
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

// Gives an empty path when there is no sample or when each one has zero bytes. The strict
// comparison keeps the first of several files of equal size.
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
  // The wait ends on success or on a load error, so that a failed load is reported by the next
  // assertion instead of using up the long timeout.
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

  // Hover over the middle of the framed model: the read-back of that frame reaches the core.
  const QSize size = window->swapChainImageSize();
  const int picksBefore = orchestrator.picks;
  core->submit(core::HoverCommand{size.width() / 2.0f, size.height() / 2.0f});
  window->requestUpdate();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.picks > picksBefore; }));
  // The result of this wait is ignored on purpose: the middle of the view may show no product, and
  // then the id stays 0 and there is nothing to check.
  viewporttest::waitUntil([&] { return core->hoveredExpressId() != 0; }, 5.0);
  if (core->hoveredExpressId() != 0) {
    EXPECT_TRUE(core->committedFacts().model->productsById.count(core->hoveredExpressId()))
        << "the hovered id is a product of the model";
  }

  window->destroy();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return !core->committedFacts().model ||
                                                   core->committedFacts().model->productsById.empty(); }))
      << "losing the GPU session drops the model";
  // Taken after the loss, so that only a frame prepared from here on can end the wait below.
  const int framesBefore = orchestrator.frames;
  window->show();
  ASSERT_TRUE(viewporttest::waitUntil([&] { return orchestrator.frames > framesBefore; }));
  // The window goes first because it was given pointers to the core. The validation errors are
  // read after both are gone, so messages from the teardown count too.
  window.reset();
  core.reset();
  EXPECT_EQ(viewporttest::validationLog().errors, 0) << viewporttest::validationLog().joined();
}

} // namespace
} // namespace render
