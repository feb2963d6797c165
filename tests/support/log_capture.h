#pragma once
// Test helpers: collect the "[ifc] " lines, and environments for one test: one of its own, or the
// process's with variables set for a scope.

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/ifc_log.h"

namespace ifctest {

struct LoggedLine {
  base::IfcLogLevel level;
  std::string line;
};

class LogCapture {
public:
  LogCapture() : scope_([this](base::IfcLogLevel level, const std::string& line) { lines_.push_back({level, line}); }) {}
  const std::vector<LoggedLine>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

private:
  std::vector<LoggedLine> lines_;
  base::ScopedIfcLogSink scope_;
};

// As LogCapture, for exports and loads that log from their own threads: the lines' texts, taken
// under a lock.
class ConcurrentLogCapture {
public:
  ConcurrentLogCapture()
      : scope_([this](base::IfcLogLevel, const std::string& line) {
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
  base::ScopedIfcLogSink scope_;
};

// The "[ifc] " lines of the scope, prefix and line feed removed, warnings apart from the rest;
// lines may come from any thread.
class IfcLineCapture {
public:
  IfcLineCapture()
      : sink_([this](base::IfcLogLevel level, const std::string& line) {
          std::string text = line;
          if (!text.empty() && text.back() == '\n') text.pop_back();
          if (text.rfind("[ifc] ", 0) == 0) text.erase(0, 6);
          std::lock_guard<std::mutex> lock(mutex_);
          (level == base::IfcLogLevel::Warning ? warnings_ : infos_).push_back(text);
        }) {}

  std::vector<std::string> warnings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }
  std::vector<std::string> infos() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return infos_;
  }
  std::size_t countWarnings(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const std::string& w : warnings_) n += w == text ? 1 : 0;
    return n;
  }
  bool hasWarningStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& w : warnings_) {
      if (w.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::string> infos_;
  base::ScopedIfcLogSink sink_;
};

// An environment of its own with at most the one variable set (nullopt: none).
inline base::MapEnvironment environmentWith(const char* name, const std::optional<std::string>& value) {
  base::MapEnvironment environment;
  if (value) environment.set(name, *value);
  return environment;
}

// Sets (or, with nullopt, unsets) one variable of the process's environment and restores its
// previous state afterwards; for what reads the process's environment itself.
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
