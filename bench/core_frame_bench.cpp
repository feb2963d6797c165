// core-frame-bench FILE...: loads each IFC file headless (no device) into the application core
// and times the frame steps that matter for interaction, one line per file:
//   file=… ok=0|1 products=… idle_ms=… select_ms=… isolate_ms=… filter_ms=… hover_ms=… tree_ms=…
// idle: a frame step without commands; select: a click selection (frame step, pick and its
// resolution); isolate: the frame step that isolates the first storey; filter: the frame step
// that applies a property-filter rule over all products; hover: a frame step with one hover
// command while that rule is on and every product is selected; tree: a spatial tree model build.
// Each figure is the mean of several runs, in milliseconds.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/application_core.h"
#include "core/tree/spatial_tree_model.h"
#include "core/visibility/visibility_reducer.h"

namespace {

class BenchReadback final : public render::IPickReadback {
public:
  render::PickResult latestResult() const override { return result; }
  render::PickResult result;
};

double millisecondsOf(const std::function<void()>& body, int runs) {
  double total = 0.0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return total / runs;
}

// The group label of a class: its name without the "Ifc" prefix and a "StandardCase" suffix.
std::string groupOf(const std::string& ifcClass) {
  std::string label = ifcClass.rfind("Ifc", 0) == 0 ? ifcClass.substr(3) : ifcClass;
  const std::string suffix = "StandardCase";
  if (label.size() > suffix.size() && label.compare(label.size() - suffix.size(), suffix.size(), suffix) == 0)
    label.resize(label.size() - suffix.size());
  return label;
}

void benchFile(const std::string& file) {
  const render::GpuUploadContext ctx{};
  BenchReadback readback;
  core::ApplicationCore app(nullptr, &readback);
  if (!app.onGpuReady(ctx)) {
    std::printf("file=%s ok=0 products=0 error=grid\n", file.c_str());
    return;
  }
  app.setViewportSize(1600, 1000);
  app.submit(core::OpenIfcCommand{file, std::nullopt});
  (void)app.prepareFrame(ctx);
  while (app.needsAnotherFrame()) {
    (void)app.prepareFrame(ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ifc::LoadModelSnapshot model = app.loadModelSnapshot();
  const bool ok = app.loadProgress().error.empty() && !model.productsById.empty();
  if (!ok) {
    std::printf("file=%s ok=0 products=%zu\n", file.c_str(), model.productsById.size());
    return;
  }
  auto step = [&] {
    (void)app.prepareFrame(ctx);
    (void)app.takePickRequest();
    app.finishFrame();
  };

  const double idle = millisecondsOf([&] { (void)app.prepareFrame(ctx); }, 500);

  readback.result = render::PickResult{model.productsById.begin()->first, 0.5f, true};
  const double select = millisecondsOf(
      [&] {
        app.submit(core::ClickSelectCommand{800, 500, false});
        step();
      },
      20);

  double isolate = 0.0;
  const int isolateRuns = 5;
  if (!model.storeys.empty()) {
    for (int i = 0; i < isolateRuns; ++i) {
      for (const auto& c : core::isolateStoreyVisibility(model.storeys, model.storeys.front().key)) app.submit(c);
      isolate += millisecondsOf(step, 1);
      for (const auto& c : core::showAllStoreysVisibility(model.storeys)) app.submit(c);
      step();
    }
    isolate /= isolateRuns;
  }

  // Every product has a "Type"; "Wall" splits the model into shown and hidden products.
  records::PropertyFilterRule rule;
  rule.property = "Type";
  rule.op = 6; // Contains
  rule.value = "Wall";
  double filter = 0.0;
  const int filterRuns = 5;
  for (int i = 0; i < filterRuns; ++i) {
    app.submit(core::SetPropertyFilterCommand{rule});
    filter += millisecondsOf(step, 1);
    app.submit(core::ClearPropertyFilterCommand{});
    step();
  }
  filter /= filterRuns;

  std::vector<records::ProductRef> all;
  all.reserve(model.productsById.size());
  for (const auto& [id, product] : model.productsById) all.push_back(records::ProductRef{id, product.globalId, product.ifcType});
  app.submit(core::SetPropertyFilterCommand{rule});
  app.submit(core::SelectProductsCommand{std::move(all), false});
  step();
  const double hover = millisecondsOf(
      [&] {
        app.submit(core::HoverCommand{800, 500});
        step();
      },
      50);
  app.submit(core::ClearPropertyFilterCommand{});
  app.submit(core::SelectProductsCommand{{}, false});
  step();

  const core::CommittedFacts facts = app.committedFacts();
  const double tree = millisecondsOf(
      [&] {
        core::SpatialTreeModel built(*facts.model, *facts.visibility, groupOf,
                                     [](const std::string&) { return std::vector<std::string>{}; });
        (void)built;
      },
      5);

  std::printf("file=%s ok=1 products=%zu idle_ms=%.4f select_ms=%.3f isolate_ms=%.3f filter_ms=%.3f hover_ms=%.3f tree_ms=%.3f\n",
              file.c_str(), model.productsById.size(), idle, select, isolate, filter, hover, tree);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: core-frame-bench FILE...\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) benchFile(argv[i]);
  return 0;
}
