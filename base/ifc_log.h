#pragma once
// The "[ifc] " console log: the diagnostics of loading, of the IFC library and of the exports.
//
// One line per message: "[ifc] " + message + "\n", the message with its control characters but
// line feeds, and any bytes that are not UTF-8, escaped (base::escapeControlText). That is the
// one escape of a line: callers quote input text in a message unescaped, as excerpts of one line
// (base::inputExcerptUnescaped), never escaped already. Information goes to standard output,
// warnings to standard error; nothing else is added (no time, level or thread id) and standard
// output is not flushed per line. Any thread may log. Each line reaches its stream in one write
// call, so lines logged at the same moment by several threads never interleave mid-line.

#include <functional>
#include <string>

namespace base {

enum class IfcLogLevel { Info, Warning };

// Receives each finished line, prefix and trailing line feed included. Called with the log's
// lock held, one line at a time, from whichever thread logged; it must not log itself.
using IfcLogSink = std::function<void(IfcLogLevel level, const std::string& line)>;

void logIfcInfo(const std::string& message);
void logIfcWarning(const std::string& message);

// Replaces the destination of the log (an empty sink restores the console) and returns the
// previous sink. Meant for tests and drivers that capture the diagnostics.
IfcLogSink setIfcLogSink(IfcLogSink sink);

// Routes the log to `sink` for the lifetime of the object, then restores the previous sink.
class ScopedIfcLogSink {
public:
  explicit ScopedIfcLogSink(IfcLogSink sink) : previous_(setIfcLogSink(std::move(sink))) {}
  ~ScopedIfcLogSink() { setIfcLogSink(std::move(previous_)); }
  ScopedIfcLogSink(const ScopedIfcLogSink&) = delete;
  ScopedIfcLogSink& operator=(const ScopedIfcLogSink&) = delete;

private:
  IfcLogSink previous_;
};

} // namespace base
