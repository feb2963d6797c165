#include "ifclib/model/warnings.h"

#include <string>

#include "base/ifc_log.h"

namespace ifclib {

void setWarningSink(WarningSink sink) {
  if (!sink) {
    ifc::setIfcLogSink({});
    return;
  }
  ifc::setIfcLogSink([sink = std::move(sink)](ifc::IfcLogLevel level, const std::string& line) {
    if (level != ifc::IfcLogLevel::Warning) return;
    std::string_view message(line);
    if (message.substr(0, 6) == "[ifc] ") message.remove_prefix(6);
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    sink(message);
  });
}

void warn(std::string_view message) { ifc::logIfcWarning(std::string(message)); }

} // namespace ifclib
