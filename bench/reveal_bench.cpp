// Loads IFC files headless and times the reveal of each finished load on a Vulkan device (run it
// on lavapipe under Xvfb): one line per file,
//   file=... ok=0|1 load_s=... reveal_s=... upload_mb_per_s=... objects=... gpu_mb=...
//   payload_mb=... peak_rss_mb=... [error="..."]
// Usage: reveal-bench [--workers N] FILE...
// The load options come from the environment as for any load; --workers sets
// STELVANE2_IFC_WORKERS. gpu_mb is the device memory of the mesh buffers, payload_mb their vertex
// and index bytes. The load and the reveal run through the load session exactly as the viewer
// runs them; the "[ifc] " log and Qt's messages go to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QVersionNumber>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "bench/reveal_figures.h"
#include "platform/huge_page_heap.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"
#include "render/gpu/gpu_mesh_store.h"
#include "render/gpu/gpu_upload_context.h"
#include "render/orbit_camera.h"
#include "render/scene/draw_plan.h"
#include "render/scene/reference_meshes.h"
#include "render/scene/render_scene.h"
#include "session/load_session.h"

namespace {

// Exit code 2 marks bad arguments, apart from the 1 that runBench gives for a failed set-up or a
// file that was not revealed.
int usage() {
  std::fputs("usage: reveal-bench [--workers N] FILE...\n", stderr);
  return 2;
}

// Guards lastTimingLine: Qt calls the message handler on whichever thread logs, while lastUploadMs
// reads the line on the bench's own thread.
std::mutex messageMutex;
// Holds one line only: each new timing line replaces the one before, so a file's figure must be
// read before the next load logs its own.
std::string lastTimingLine;

// Once installed, this replaces Qt's own output, so each message has to be echoed here or it would
// be lost. It goes to standard error, which leaves standard output to the result lines.
void forwardMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  const std::string line = text.toStdString();
  std::fprintf(stderr, "%s\n", line.c_str());
  // rfind with position 0 can match only at the start of the line, so this is a prefix test that
  // does not scan the rest.
  if (line.rfind("IFC load timings:", 0) == 0) {
    std::lock_guard<std::mutex> lock(messageMutex);
    lastTimingLine = line;
  }
}

// The upload time of the last reveal, from its timing line ("upload= X").
double lastUploadMs() {
  std::lock_guard<std::mutex> lock(messageMutex);
  // Compiled on the first call only. The pattern needs the blank after the equals sign: "upload=
  // 12.5" gives 12.5, and a line without a match gives 0.0, which runBench turns into a rate of 0.
  static const std::regex upload(R"(upload= ([0-9.]+))");
  std::smatch m;
  // The match holds iterators into lastTimingLine, so the lock has to last until the digits are
  // copied out and converted.
  return std::regex_search(lastTimingLine, m, upload) ? std::stod(m[1].str()) : 0.0;
}

// A logical device with one graphics queue and a transient command pool on it.
class BenchDevice {
public:
  // Keeps only a reference, so the instance must outlive this object. create() has to succeed
  // before context() or waitIdle() is called.
  explicit BenchDevice(QVulkanInstance& instance) : instance_(instance) {}
  // Cleans up after a create() that stopped half way too: without a device there is nothing to do,
  // and a device without a pool skips the pool.
  ~BenchDevice() {
    if (device_ == VK_NULL_HANDLE) return;
    // Vulkan forbids destroying objects that submitted work still uses, so the queue is drained
    // first.
    deviceFunctions_->vkDeviceWaitIdle(device_);
    if (pool_ != VK_NULL_HANDLE) deviceFunctions_->vkDestroyCommandPool(device_, pool_, nullptr);
    deviceFunctions_->vkDestroyDevice(device_, nullptr);
    // The function table belongs to the instance, which caches one per device. This drops it, so
    // it must come after the last call through deviceFunctions_.
    instance_.resetDeviceFunctions(device_);
  }
  // A copy would destroy the same device and pool a second time.
  BenchDevice(const BenchDevice&) = delete;
  BenchDevice& operator=(const BenchDevice&) = delete;

  // Picks a device and a queue family, then makes the device and the pool. On false, `error` says
  // which step failed, and whatever was already made is left to the destructor.
  bool create(std::string& error) {
    QVulkanFunctions* f = instance_.functions();
    std::uint32_t count = 0;
    // The usual Vulkan pair of calls: a null array asks for the count, the second call fills an
    // array of that size.
    f->vkEnumeratePhysicalDevices(instance_.vkInstance(), &count, nullptr);
    if (count == 0) {
      error = "no Vulkan physical device";
      return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    f->vkEnumeratePhysicalDevices(instance_.vkInstance(), &count, devices.data());
    // Takes the first device listed, without ranking them, so on a machine with several the order
    // of the listing decides which one is measured.
    physical_ = devices[0];
    std::uint32_t families = 0;
    f->vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    f->vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, props.data());
    // The count itself stands for "none found": with 3 families the valid indices are 0 to 2, so a
    // value still at 3 after the loop means that no family can do graphics.
    std::uint32_t family = families;
    for (std::uint32_t i = 0; i < families; ++i) {
      if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family = i;
        break;
      }
    }
    if (family == families) {
      error = "no graphics queue family";
      return false;
    }
    // queueInfo keeps a pointer to this value, so it must live until vkCreateDevice has returned.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // No extension is enabled, not even the swapchain, so this device can upload and submit but
    // not present to a window.
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    const VkResult created = f->vkCreateDevice(physical_, &deviceInfo, nullptr, &device_);
    if (created != VK_SUCCESS) {
      error = "vkCreateDevice failed: " + std::to_string(created);
      // The handle's value is not to be relied on after a failed call. Null is what the destructor
      // tests before it touches the device.
      device_ = VK_NULL_HANDLE;
      return false;
    }
    deviceFunctions_ = instance_.deviceFunctions(device_);
    deviceFunctions_->vkGetDeviceQueue(device_, family, 0, &queue_);
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Tells the driver that command buffers from this pool are short-lived.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = family;
    const VkResult pooled = deviceFunctions_->vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_);
    if (pooled != VK_SUCCESS) {
      error = "vkCreateCommandPool failed: " + std::to_string(pooled);
      // Only the pool is reset: the device exists by now, and the destructor still has to destroy
      // it.
      pool_ = VK_NULL_HANDLE;
      return false;
    }
    return true;
  }

  // Hands out plain handles and pointers without ownership, so this object must outlive every use
  // of the context.
  render::GpuUploadContext context() const {
    return render::GpuUploadContext{device_, deviceFunctions_, physical_, instance_.functions(), queue_, pool_};
  }
  void waitIdle() const { deviceFunctions_->vkDeviceWaitIdle(device_); }

private:
  QVulkanInstance& instance_;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  QVulkanDeviceFunctions* deviceFunctions_ = nullptr;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
};

// A steady clock never steps back, so a change of the system time during a load cannot distort the
// figure.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets up Qt, Vulkan and the device once, then loads and reveals the files one after another. A
// failed set-up ends the run with 1; a file that is not revealed is counted and the loop goes on.
int runBench(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A --workers without a value after it fails this test, falls through to the next branch and
    // ends in the usage text.
    if (arg == "--workers" && i + 1 < argc) {
      setenv("STELVANE2_IFC_WORKERS", argv[++i], 1);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage();

  // Vulkan needs a real window-system platform; offscreen has none.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  // QGuiApplication keeps references to both variables, so they must outlive `app`. Only the
  // program name is passed on, which keeps Qt from parsing the bench's own arguments.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  qInstallMessageHandler(forwardMessage);
  base::ScopedIfcLogSink sink([](base::IfcLogLevel, const std::string& line) {
    // Written exactly as it comes, with no line end added, unlike the Qt messages in
    // forwardMessage.
    std::fwrite(line.data(), 1, line.size(), stderr);
  });

  QVulkanInstance instance;
  instance.setApiVersion(QVersionNumber(1, 3));
  if (!instance.create()) {
    std::fprintf(stderr, "Error: cannot create a Vulkan instance (%d)\n", static_cast<int>(instance.errorCode()));
    return 1;
  }
  // Declared after the instance so that it is destroyed before it, since its destructor still
  // calls through the instance.
  BenchDevice device(instance);
  std::string deviceError;
  if (!device.create(deviceError)) {
    std::fprintf(stderr, "Error: %s\n", deviceError.c_str());
    return 1;
  }
  const render::GpuUploadContext ctx = device.context();

  int failures = 0;
  for (const std::string& file : files) {
    // Scene, store and camera are new for each file, so slots and objects do not add up from one
    // file to the next.
    render::RenderScene scene;
    render::GpuMeshStore meshStore;
    render::OrbitCamera camera;
    std::vector<render::InstanceBufferSlot> instanceSlots;
    std::optional<mesh::Vec3> modelCentre;
    session::ViewerSessionRefs refs{&scene, &camera, &meshStore, &modelCentre};
    mesh::Aabb helperBox;
    if (!render::createHelperMeshes(scene, meshStore, ctx, helperBox)) {
      std::fputs("Error: the grid and axis meshes could not be uploaded\n", stderr);
      return 1;
    }
    // Slots made so far belong to the helper meshes. If they took 2, the model's figures are
    // counted from slot 2 on.
    const std::size_t firstModelSlot = meshStore.slotCount();

    // The program's own set-up, so that the figures are the program's.
    const platform::ProcessEnvironment environment;
    // The hooks carry the address of `environment`, which is declared first and so outlives the
    // session.
    session::IfcLoadSession session(nullptr, {},
                                    ifc::ProcessHooks{&environment, platform::releaseFreeHeap, platform::makeRoomFor,
                                                      platform::keepFreedHeapForReuse});
    const auto loadStart = std::chrono::steady_clock::now();
    session.start(file, std::nullopt);
    // Ends when a result is ready to be taken or when the session stops without one. The sleep
    // keeps the wait from using up a core and can add about 2 ms to load_s.
    while (session.isBusy() && !session.hasUnconsumedResult()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double loadSeconds = secondsSince(loadStart);

    const auto revealStart = std::chrono::steady_clock::now();
    // Takes the finished result and reveals it on this thread. Only the status kOutcomeRevealed
    // counts as success.
    const session::LoadOutcome outcome = session.poll(ctx, refs);
    const double revealSeconds = secondsSince(revealStart);
    const bool ok = outcome.status == session::kOutcomeRevealed;

    // The model's slots only: the grid and axes (and the refitted grid) are not the load's.
    const bench::SlotFigures figures = bench::slotFiguresFrom(meshStore, firstModelSlot);
    const std::uint64_t payload = figures.payloadBytes;
    const std::uint64_t allocated = figures.allocatedBytes;
    // After a failure the stored timing line may still be that of an earlier file, so it is not
    // read.
    const double uploadMs = ok ? lastUploadMs() : 0.0;
    // In decimal megabytes, while the sizes below are divided by 1024 twice: 50,000,000 bytes in
    // 250 ms give 50 / 0.25 = 200.0. A time of 0 gives 0 instead of a division by zero.
    const double uploadMbPerS = uploadMs > 0.0 ? static_cast<double>(payload) / 1e6 / (uploadMs / 1000.0) : 0.0;
    constexpr double kMiB = 1024.0 * 1024.0;

    std::string out = "file=" + file + " ok=" + (ok ? "1" : "0");
    out += " load_s=" + base::formatFixed(loadSeconds, 3);
    out += " reveal_s=" + base::formatFixed(revealSeconds, 3);
    out += " upload_mb_per_s=" + base::formatFixed(uploadMbPerS, 1);
    out += " objects=" + base::formatInt(static_cast<std::int64_t>(scene.objects.size()));
    out += " gpu_mb=" + base::formatFixed(static_cast<double>(allocated) / kMiB, 1);
    out += " payload_mb=" + base::formatFixed(static_cast<double>(payload) / kMiB, 1);
    out += " peak_rss_mb=" + base::formatFixed(static_cast<double>(platform::peakResidentBytes()) / kMiB, 1);
    if (!ok) {
      out += " error=\"" + session.progressSnapshot().error + "\"";
      ++failures;
    }
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed per file, so the finished lines are out even if a later file ends the process.
    std::fflush(stdout);

    // The buffers may be freed only once the device has finished with them, so the wait comes
    // before the release.
    device.waitIdle();
    render::releaseSceneGpuResources(scene, instanceSlots, meshStore, ctx.device, ctx.deviceFunctions);
  }
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  platform::keepFreedHeapForReuse();
  try {
    // An exception unwinds runBench's locals before it is reported, so the device still goes
    // before the instance.
    return runBench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
