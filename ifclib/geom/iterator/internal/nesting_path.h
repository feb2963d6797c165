#pragma once
// The one cycle guard of the geometry interpreter (internal): the entities an interpretation is
// inside, outermost first. Items nest in items (boolean operands, CSG trees, mapped items),
// representations in mapped items, curves in curves (composite and trimmed curves), profiles in
// profiles; a file whose entity names itself below itself would recurse until the stack ran
// out, and a representation that maps itself would wait for its own cache entry. Real models
// nest a few levels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

inline constexpr std::size_t kMaxNesting = 1000;

// A path of entities by express id.
class NestingPath {
public:
  [[nodiscard]] bool contains(const Entity& entity) const {
    return std::find(ids_.begin(), ids_.end(), entity.id()) != ids_.end();
  }
  [[nodiscard]] std::size_t depth() const noexcept { return ids_.size(); }
  void push(const Entity& entity) { ids_.push_back(entity.id()); }
  void pop() noexcept { ids_.pop_back(); }

  // What the calling thread is interpreting: each thread has its own.
  [[nodiscard]] static NestingPath& current() {
    thread_local NestingPath path;
    return path;
  }

private:
  std::vector<std::int32_t> ids_;
};

// One entity on the calling thread's path for the guard's lifetime. Throws kernel::GeometryError
// when the entity is on it already or the path is kMaxNesting long; a caller with a message of
// its own for the first asks NestingPath::current().contains first.
class OnNestingPath {
public:
  explicit OnNestingPath(const Entity& entity) {
    NestingPath& path = NestingPath::current();
    if (path.contains(entity))
      throw kernel::GeometryError(entity.label() + " refers back to itself");
    if (path.depth() >= kMaxNesting)
      throw kernel::GeometryError(entity.label() + " lies more than " + std::to_string(kMaxNesting) +
                                  " levels deep");
    path.push(entity);
  }
  ~OnNestingPath() { NestingPath::current().pop(); }
  OnNestingPath(const OnNestingPath&) = delete;
  OnNestingPath& operator=(const OnNestingPath&) = delete;
};

} // namespace ifclib::geom::detail
