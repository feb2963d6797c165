/*
 * Passes warnings into the shared log and, through a filtering lambda, back out to a caller's
 * callback.
 */
#include "ifclib/model/warnings.h"

#include <string>

#include "base/ifc_log.h"

namespace ifclib {

void setWarningSink(WarningSink sink) {
  if (!sink) {
    base::setIfcLogSink({});
    return;
  }
  base::setIfcLogSink([sink = std::move(sink)](base::IfcLogLevel level, const std::string& line) {
    if (level != base::IfcLogLevel::Warning) return;
    std::string_view message(line);
    // The prefix is six characters long, so "[ifc] x\n" reaches the sink as "x".
    if (message.substr(0, 6) == "[ifc] ") message.remove_prefix(6);
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    sink(message);
  });
}

void warn(std::string_view message) { base::logIfcWarning(std::string(message)); }

} // namespace ifclib
