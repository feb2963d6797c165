/*
 * Copies getenv's result into an owned string, telling an unset variable from an empty one.
 */
#include "platform/process_environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> ProcessEnvironment::get(const char* name) const {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

} // namespace platform
