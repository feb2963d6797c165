#pragma once
// Helpers of the load-session tests: Qt messages captured, a pipeline stand-in that the test
// drives step by step, and "[ifc] " lines captured.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "base/ifc_log.h"
#include "ifc/pipeline/load_handoff.h"
#include "ifc/pipeline/load_job.h"
#include "session/ui_event_loop_pump.h"
#include "support/log_capture.h"

namespace sessiontest {

struct QtMessage {
  QtMsgType type;
  std::string text;
};

// Collects every message through Qt's handler for the scope (any thread).
class QtMessageCapture {
public:
  QtMessageCapture() {
    std::lock_guard<std::mutex> lock(globalMutex());
    current() = this;
    previous_ = qInstallMessageHandler(&QtMessageCapture::handler);
  }
  ~QtMessageCapture() {
    std::lock_guard<std::mutex> lock(globalMutex());
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  QtMessageCapture(const QtMessageCapture&) = delete;
  QtMessageCapture& operator=(const QtMessageCapture&) = delete;

  std::vector<QtMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::string> texts(QtMsgType type) const {
    std::vector<std::string> out;
    for (const QtMessage& m : messages()) {
      if (m.type == type) out.push_back(m.text);
    }
    return out;
  }
  std::size_t countStartingWith(QtMsgType type, const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& t : texts(type)) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

private:
  static std::mutex& globalMutex() {
    static std::mutex m;
    return m;
  }
  static QtMessageCapture*& current() {
    static QtMessageCapture* c = nullptr;
    return c;
  }
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(globalMutex());
    if (QtMessageCapture* c = current()) {
      std::lock_guard<std::mutex> inner(c->mutex_);
      c->messages_.push_back({type, text.toStdString()});
    }
  }

  mutable std::mutex mutex_;
  std::vector<QtMessage> messages_;
  QtMessageHandler previous_ = nullptr;
};

// The "[ifc] " lines of the scope, prefix and line feed removed.
using IfcLineCapture = ifctest::IfcLineCapture;

// A load body that announces itself, hands the test its progress callback and waits for the test
// to let it finish with a chosen result. One instance serves one load.
class GatedPipeline {
public:
  using Result = std::function<std::optional<ifc::IfcLoadHandoff>()>;

  explicit GatedPipeline(Result result = {}) : result_(std::move(result)) {}

  ifc::LoadPipelineFunction function() {
    return [this](const std::string& path, const ifc::LoadOptions& options, ifc::LoadPipelineProgressCallback cb,
                  void* user) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        path_ = path;
        options_ = options;
        callback_ = cb;
        user_ = user;
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
      }
      if (afterGate_) afterGate_(callback_, user_);
      std::optional<ifc::IfcLoadHandoff> out = result_ ? result_() : std::nullopt;
      std::lock_guard<std::mutex> lock(mutex_);
      returned_ = true;
      return out;
    };
  }

  // Runs on the load thread once the gate opens, before the result is made.
  void setAfterGate(std::function<void(ifc::LoadPipelineProgressCallback, void*)> body) {
    afterGate_ = std::move(body);
  }

  void waitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Reports as the pipeline would, from the calling thread.
  void report(int phase, std::size_t done, std::size_t total, std::size_t listed) {
    ifc::LoadPipelineProgressCallback cb;
    void* user;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cb = callback_;
      user = user_;
    }
    cb(ifc::LoadPipelineProgress{phase, done, total, listed}, user);
  }
  bool returned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }
  ifc::LoadOptions options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
  }
  std::string path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
  }

private:
  Result result_;
  std::function<void(ifc::LoadPipelineProgressCallback, void*)> afterGate_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool open_ = false;
  bool returned_ = false;
  std::string path_;
  ifc::LoadOptions options_;
  ifc::LoadPipelineProgressCallback callback_ = nullptr;
  void* user_ = nullptr;
};

class CountingPump final : public session::IUiEventLoopPump {
public:
  void pumpEvents() override {
    ++count;
    if (onPump) onPump();
  }
  int count = 0;
  std::function<void()> onPump;
};

} // namespace sessiontest
