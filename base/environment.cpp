/*
 * Answers variable lookups from an in-memory map and supplies one shared instance that stays
 * empty.
 */
#include "base/environment.h"

#include <string_view>

namespace base {

std::optional<std::string> MapEnvironment::get(const char* name) const {
  // The map's std::less<> compares the view directly, without building a std::string key.
  const auto found = variables_.find(std::string_view(name));
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

const IEnvironment& emptyEnvironment() {
  static const MapEnvironment kEmpty;
  return kEmpty;
}

} // namespace base
