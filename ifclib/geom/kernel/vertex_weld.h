#pragma once
// The kernel's one vertex weld: positions closer than a tolerance become one vertex. The mesh
// weld (weldVertices in mesh_ops.h), the convex cut's assembly of its pieces and the convex
// solids' shared corners all take their vertices from it, so that one position is one vertex by
// the same rule wherever the kernel makes a mesh or a solid.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// Positions added one by one, each either a new vertex or the earliest vertex whose coordinates
// all lie within the tolerance of its own. Vertices keep the coordinates of the position that
// made them and are numbered 0, 1, ... in the order they were made. A tolerance of zero or less
// welds bitwise-equal positions only. Coordinates must stay below 1e18 tolerances (weld larger
// ones with zero). One thread at a time.
class VertexWeld {
public:
  // `expected`: about how many positions will be added (room is made for them).
  explicit VertexWeld(double tolerance, std::size_t expected = 0);

  // The vertex of `p`: a kept one, or a new one numbered size() before the call.
  [[nodiscard]] std::uint32_t add(const Vec3& p);

  [[nodiscard]] std::size_t size() const noexcept { return positions_.size(); }
  // The vertices' coordinates, by number.
  [[nodiscard]] const std::vector<Vec3>& positions() const noexcept { return positions_; }

private:
  struct CellKey {
    std::int64_t x, y, z;
    bool operator==(const CellKey&) const = default;
  };
  struct CellHash {
    std::size_t operator()(const CellKey& k) const noexcept;
  };

  double tolerance_;
  double inverseCell_ = 0.0;
  std::vector<Vec3> positions_;
  // Exact: the coordinates' bits -> vertex. Else each cell's vertices as a chain through next_,
  // in the order they were made: (first, last).
  std::unordered_map<CellKey, std::uint32_t, CellHash> exact_;
  std::unordered_map<CellKey, std::pair<std::uint32_t, std::uint32_t>, CellHash> cells_;
  std::vector<std::uint32_t> next_;
};

} // namespace ifclib::geom::kernel
