#include "ifclib/model/warnings.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace ifclib {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const WarningSink>& sinkSlot() {
  static std::shared_ptr<const WarningSink> slot;
  return slot;
}

} // namespace

void setWarningSink(WarningSink sink) {
  std::shared_ptr<const WarningSink> fresh;
  if (sink) fresh = std::make_shared<const WarningSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(fresh);
}

void warn(std::string_view message) {
  std::shared_ptr<const WarningSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) {
    (*sink)(message);
    return;
  }
  std::string line;
  line.reserve(message.size() + 7);
  line += "[ifc] ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace ifclib
