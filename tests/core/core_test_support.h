#pragma once
// Shared pieces of the core tests: a small synthetic model (as a load handoff and as the snapshot
// the panels see), a pick read-back the test sets, an event pump that runs a hook, and gated load
// and export bodies that the test releases.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/session/export_types.h"
#include "ifc/common/load_model_snapshot.h"
#include "ifc/pipeline/load_handoff.h"
#include "ifc/pipeline/load_job.h"
#include "render/frame/pick_readback.h"
#include "session/ui_event_loop_pump.h"

namespace coretest {

// One product of the synthetic model.
struct ProductSpec {
  int id;
  std::string globalId;
  std::string ifcType;
  std::string storey;
  std::string isExternal; // the "Pset_Common" "IsExternal" value; empty: no such property
};

// Storeys "S1" ("Ground") and "S2" ("First"); walls 101 (external), 102, 103 (shares GlobalId
// "GW" with 104), slab 105, bars 106 and 107. Each product is one triangle of its own draw group
// per (storey, class), laid out along x, 1 unit apart.
std::vector<ProductSpec> defaultProducts();

ifc::IfcLoadHandoff makeHandoff(const std::vector<ProductSpec>& products = defaultProducts(),
                                const std::string& sourcePath = "/models/synthetic.ifc");
ifc::LoadModelSnapshot makeModel(const std::vector<ProductSpec>& products = defaultProducts(),
                                 const std::string& sourcePath = "/models/synthetic.ifc");

class FakeReadback final : public render::IPickReadback {
public:
  render::PickResult latestResult() const override { return result; }
  render::PickResult result;
};

class HookPump final : public session::IUiEventLoopPump {
public:
  void pumpEvents() override {
    ++count;
    if (hook) hook();
  }
  int count = 0;
  std::function<void()> hook;
};

// A gate the test opens once; waiters block until then.
class Gate {
public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return opened; });
  }
  void arrive() {
    std::lock_guard<std::mutex> lock(mutex);
    arrived = true;
    changed.notify_all();
  }
  void waitArrived() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return arrived; });
  }
  bool hasArrived() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrived;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool arrived = false;
};

// A load body that yields makeHandoff(products) at once, or, with a gate, after the gate opens;
// `returned`, when given, is set once the body has made its result.
ifc::LoadPipelineFunction handoffPipeline(std::vector<ProductSpec> products = defaultProducts(), Gate* gate = nullptr,
                                          std::atomic<bool>* returned = nullptr);

// An exporter that arrives at the gate, waits for it to open and succeeds with the id count.
exports::ExportFunction gatedExporter(Gate& gate, bool& returned);

} // namespace coretest
