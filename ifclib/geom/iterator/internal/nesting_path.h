#pragma once
// The entities the current thread is interpreting, outermost first (internal). Items nest in
// items (boolean operands, CSG trees), curves in curves (composite and trimmed curves), profiles
// in profiles; a file whose entity names itself below itself would recurse until the stack ran
// out. Real models nest a few levels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

inline constexpr std::size_t kMaxNesting = 1000;

inline std::vector<std::int32_t>& nestingPath() {
  thread_local std::vector<std::int32_t> path;
  return path;
}

// One entity on the path for the guard's lifetime. Throws kernel::GeometryError when the entity
// is on it already or the path is kMaxNesting long.
class OnNestingPath {
public:
  explicit OnNestingPath(const Entity& entity) {
    std::vector<std::int32_t>& path = nestingPath();
    if (std::find(path.begin(), path.end(), entity.id()) != path.end())
      throw kernel::GeometryError(entity.label() + " refers back to itself");
    if (path.size() >= kMaxNesting)
      throw kernel::GeometryError(entity.label() + " lies more than " + std::to_string(kMaxNesting) +
                                  " levels deep");
    path.push_back(entity.id());
  }
  ~OnNestingPath() { nestingPath().pop_back(); }
  OnNestingPath(const OnNestingPath&) = delete;
  OnNestingPath& operator=(const OnNestingPath&) = delete;
};

} // namespace ifclib::geom::detail
