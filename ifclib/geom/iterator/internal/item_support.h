#pragma once
// What the item conversions share (internal): the stage clocks, the fallback of a direct form,
// compounds of shapes and the polygon loops of profile boundaries. items.cpp defines the
// functions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/mesher.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::detail {

// Adds the lifetime of the scope to a nanosecond counter.
class StageClock {
public:
  explicit StageClock(std::atomic<std::int64_t>& counter) : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~StageClock() {
    counter_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count(),
                       std::memory_order_relaxed);
  }
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

private:
  std::atomic<std::int64_t>& counter_;
  std::chrono::steady_clock::time_point start_;
};

// What `build` gives, or an empty value when it fails: a direct form that cannot be built leaves
// the item to its general conversion (and its failure report). Running out of memory still ends
// the conversion.
template <typename Build>
auto emptyOnFailure(Build build) -> decltype(build()) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  } catch (const Standard_Failure&) {
    return {};
  }
}

// The one shape of `shapes`, or a compound of those that are not null.
[[nodiscard]] TopoDS_Shape compoundOf(const std::vector<TopoDS_Shape>& shapes);

// The loop of a closed curve made of straight segments only (consecutive duplicates and a
// repeated first point dropped); false when the curve has any arc.
[[nodiscard]] bool polygonLoop(const kernel::Curve& c, std::vector<kernel::Vec3>& out);

// The loop of a closed profile boundary as the direct meshes follow it: its corners where it is
// straight, points within the mesher's deflections on arcs (the angular deflection bounds the
// angle an arc turns between two points, as it bounds the turn between the mesher's segments).
// False for fewer than three points.
[[nodiscard]] bool boundaryLoop(const kernel::Curve& c, const kernel::MeshOptions& options,
                                std::vector<kernel::Vec3>& out);

} // namespace ifclib::geom::detail
