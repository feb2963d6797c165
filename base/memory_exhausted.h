#pragma once
// Running out of memory, said as such and with the work that ran out.
//
// A std::bad_alloc that a stage lets pass would otherwise be taken for the stage's ordinary
// failure (a product without geometry, a shard that failed, a file without bars) and the load or
// export would end with a false reason, or as a success with part of the model. So every stage
// that turns failures into results lets std::bad_alloc pass, and the driver of a load or an
// export names the stage it was in with withMemoryStage. The text needs no memory of its own.

#include <cstddef>
#include <cstdio>
#include <new>

namespace base {

class MemoryExhausted : public std::bad_alloc {
public:
  // `stage`: a string literal saying what the work was doing ("extracting the geometry").
  explicit MemoryExhausted(const char* stage) noexcept : stage_(stage) {
    std::snprintf(text_, sizeof text_, "memory ran out while %s", stage);
  }
  [[nodiscard]] const char* stage() const noexcept { return stage_; }
  // "memory ran out while <stage>".
  [[nodiscard]] const char* what() const noexcept override { return text_; }

private:
  const char* stage_;
  char text_[160];
};

// Runs `work` and returns what it returns. A std::bad_alloc leaves as MemoryExhausted naming
// `stage`, unless it names a stage already: the innermost stage is the more precise.
template <typename Work>
decltype(auto) withMemoryStage(const char* stage, Work&& work) {
  try {
    return work();
  } catch (const MemoryExhausted&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw MemoryExhausted(stage);
  }
}

} // namespace base
