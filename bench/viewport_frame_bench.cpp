// viewport-frame-bench [--plan 4x|1x] [--edges 0|1] FILE...
// Under Xvfb on lavapipe at 1600x1000: loads each file through the application core into the
// viewport, times an orbit sweep of 100 frames, then watches 5 s of idle, and prints one line
// per file:
//   file=… ok=0|1 triangles=… plan=… edges=… median_ms=… worst_ms=… idle_frames=… idle_cpu_s=…

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QGuiApplication>
#include <QVulkanInstance>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app/application_core.h"
#include "render/vulkan/attachment_plan.h"
#include "ui/viewport/vulkan_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sits between the window and the core: the window calls it as its orchestrator, and it forwards
// each call, adding only the timestamps and the triangle count that main reads back.
class TimingOrchestrator final : public render::IFrameOrchestrator {
public:
  explicit TimingOrchestrator(render::IFrameOrchestrator& inner) : inner(inner) {}
  const render::FramePacket& prepareFrame(const render::GpuUploadContext& ctx) override {
    // Taken before the inner call, so the gap between two successive stamps spans a whole frame:
    // its preparation, its drawing and the wait for the next one.
    frameStarts.push_back(Clock::now());
    const render::FramePacket& packet = inner.prepareFrame(ctx);
    // Starts again in each frame, so the figure describes the latest packet and is not a sum over
    // the run. A mesh drawn by two commands counts twice.
    triangles = 0;
    for (const render::DrawCommand& c : packet.drawCommands)
      if (c.mesh && c.pipelineKind == render::kPipelineTriangles) triangles += c.mesh->indexCount / 3;
    return packet;
  }
  void setViewportSize(int w, int h) override { inner.setViewportSize(w, h); }
  render::PickRequest takePickRequest() override { return inner.takePickRequest(); }
  void finishFrame() override { inner.finishFrame(); }
  void setPickReadback(render::IPickReadback* r) override { inner.setPickReadback(r); }

  render::IFrameOrchestrator& inner;
  // Grows by one per prepared frame and is never cleared: main uses its size as a frame counter
  // and its entries as the time axis.
  std::vector<Clock::time_point> frameStarts;
  std::uint64_t triangles = 0;
};

// Runs the event loop until `done` holds or `seconds` pass. It sleeps between events (a 10 ms tick
// wakes it to re-check), so the idle figure measures the viewer, not a spinning bench.
bool waitUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  QTimer tick;
  // Without this tick WaitForMoreEvents could block for as long as no event arrives, and neither
  // `done` nor the time limit would be checked.
  tick.start(10);
  while (!done()) {
    if (timer.elapsed() > static_cast<qint64>(seconds * 1000.0)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// User plus system time of the whole process, with all its threads: two threads busy for 5 s add
// 10 s.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int usage() {
  std::fprintf(stderr, "usage: viewport-frame-bench [--plan 4x|1x] [--edges 0|1] FILE...\n");
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  bool singleSampled = false;
  bool edges = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last, without its value, fails this test and ends in the usage message
    // through the "--" branch below.
    if (arg == "--plan" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "4x" && v != "1x") return usage();
      singleSampled = v == "1x";
    } else if (arg == "--edges" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "0" && v != "1") return usage();
      edges = v == "1";
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(std::filesystem::absolute(arg).string());
    }
  }
  if (files.empty()) return usage();
  // Has to precede the QGuiApplication, which picks its platform plugin while it is constructed. A
  // value already in the environment wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QVulkanInstance instance;
  instance.setApiVersion(QVersionNumber(1, 3, 0));
  if (!instance.create()) {
    std::fprintf(stderr, "no Vulkan instance (run under xvfb-run with lavapipe)\n");
    return 1;
  }

  for (const std::string& file : files) {
    // A fresh core per file carries nothing over. The order of these three matters: timing refers
    // to the core and the window points to both, so the window must be destroyed first.
    core::ApplicationCore appCore(nullptr, nullptr);
    TimingOrchestrator timing(appCore);
    ui::VulkanWindow window(&appCore, &timing, &appCore, &appCore);
    window.setAttachmentPlanTestOverrides({singleSampled, false, false});
    window.setVulkanInstance(&instance);
    window.resize(1600, 1000);
    window.show();
    waitUntil([&] { return !timing.frameStarts.empty(); }, 60.0);
    appCore.submit(core::ShowEdgesCommand{edges});
    appCore.submit(core::OpenIfcCommand{file, std::nullopt});
    window.requestUpdate();
    // Ends on the model or on a load error. After 30 minutes without either, ok is 0 and the sweep
    // is skipped, but the idle phase still runs.
    const bool loaded = waitUntil(
        [&] {
          const core::CommittedFacts facts = appCore.committedFacts();
          return (facts.model && facts.model->sourcePath == file) || !appCore.loadProgress().error.empty();
        },
        1800.0);
    const bool ok = loaded && appCore.loadProgress().error.empty();
    // Let the reveal's follow-up frames settle before timing.
    waitUntil([] { return false; }, 1.0);

    std::vector<double> frameMs;
    if (ok) {
      appCore.submit(core::OrbitStartCommand{800.0f, 500.0f});
      // Each drag waits for a new frame before the next is sent, so drags do not pile up into one
      // frame. 100 intervals need 101 stamps.
      for (int i = 0; i < 101; ++i) {
        const std::size_t before = timing.frameStarts.size();
        appCore.submit(core::OrbitDragCommand{6.0f, 0.0f});
        window.requestUpdate();
        waitUntil([&] { return timing.frameStarts.size() > before; }, 60.0);
      }
      appCore.submit(core::OrbitEndCommand{});
      window.requestUpdate();
      // Read before the event loop runs again, so the frame for the end command is not among the
      // timed ones. With n = 150, k runs from 49 to 148.
      const std::size_t n = timing.frameStarts.size();
      for (std::size_t k = n - 101; k + 1 < n; ++k)
        frameMs.push_back(std::chrono::duration<double, std::milli>(timing.frameStarts[k + 1] - timing.frameStarts[k]).count());
      waitUntil([] { return false; }, 0.5);
    }
    const std::size_t idleStart = timing.frameStarts.size();
    const double cpuStart = processCpuSeconds();
    waitUntil([] { return false; }, 5.0);
    const double idleCpu = processCpuSeconds() - cpuStart;
    const std::size_t idleFrames = timing.frameStarts.size() - idleStart;

    double median = 0.0, worst = 0.0;
    if (!frameMs.empty()) {
      std::vector<double> sorted = frameMs;
      std::sort(sorted.begin(), sorted.end());
      // The upper of the two middle values, without averaging: of 100 samples, the 51st smallest.
      median = sorted[sorted.size() / 2];
      worst = sorted.back();
    }
    std::printf("file=%s ok=%d triangles=%llu plan=%s edges=%d median_ms=%.1f worst_ms=%.1f idle_frames=%zu "
                "idle_cpu_s=%.2f\n",
                std::filesystem::path(file).filename().string().c_str(), ok ? 1 : 0,
                static_cast<unsigned long long>(timing.triangles), singleSampled ? "1x" : "4x", edges ? 1 : 0, median,
                worst, idleFrames, idleCpu);
    std::fflush(stdout);
    window.destroy();
  }
  return 0;
}
