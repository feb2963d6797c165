#pragma once
// Test helpers: collect the "[ifc] " lines and set environment variables for one test.

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ifc/common/ifc_log.h"

namespace ifctest {

struct LoggedLine {
  ifc::IfcLogLevel level;
  std::string line;
};

class LogCapture {
public:
  LogCapture() : scope_([this](ifc::IfcLogLevel level, const std::string& line) { lines_.push_back({level, line}); }) {}
  const std::vector<LoggedLine>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

private:
  std::vector<LoggedLine> lines_;
  ifc::ScopedIfcLogSink scope_;
};

// As LogCapture, for exports and loads that log from their own threads: the lines' texts, taken
// under a lock.
class ConcurrentLogCapture {
public:
  ConcurrentLogCapture()
      : scope_([this](ifc::IfcLogLevel, const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        }) {}
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  ifc::ScopedIfcLogSink scope_;
};

// Sets (or, with nullopt, unsets) one variable and restores its previous state afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

} // namespace ifctest
