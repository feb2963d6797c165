#include "base/ifc_log.h"

#include <cstdio>
#include <mutex>

#include "base/input_excerpt.h"

namespace base {
namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

IfcLogSink& currentSink() {
  static IfcLogSink sink;
  return sink;
}

void writeLine(IfcLogLevel level, const std::string& message) {
  // A message may carry text of the file being read: its control characters must not reach the
  // terminal.
  std::string line = "[ifc] ";
  line.append(base::escapeControlText(message)).push_back('\n');

  std::lock_guard<std::mutex> lock(logMutex());
  if (const IfcLogSink& sink = currentSink()) {
    sink(level, line);
    return;
  }
  // One fwrite per line: stdio locks the stream for the call, so concurrent lines stay whole.
  std::FILE* stream = level == IfcLogLevel::Info ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
}

} // namespace

void logIfcInfo(const std::string& message) { writeLine(IfcLogLevel::Info, message); }

void logIfcWarning(const std::string& message) { writeLine(IfcLogLevel::Warning, message); }

IfcLogSink setIfcLogSink(IfcLogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  IfcLogSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

} // namespace base
