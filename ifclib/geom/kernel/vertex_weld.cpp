#include "ifclib/geom/kernel/vertex_weld.h"

#include <cmath>
#include <cstring>

namespace ifclib::geom::kernel {

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

// Cells are this many tolerances wide: the box of half-width one tolerance about a position
// reaches into one cell per axis unless it lies within a tolerance of a cell's side, so most
// positions look at one to eight cells, and few vertices share one.
constexpr double kCellTolerances = 4.0;

} // namespace

std::size_t VertexWeld::CellHash::operator()(const CellKey& k) const noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int64_t v : {k.x, k.y, k.z}) {
    h ^= static_cast<std::uint64_t>(v);
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

VertexWeld::VertexWeld(double tolerance, std::size_t expected) : tolerance_(tolerance) {
  positions_.reserve(expected);
  if (tolerance_ > 0.0) {
    inverseCell_ = 1.0 / (kCellTolerances * tolerance_);
    cells_.reserve(expected);
    next_.reserve(expected);
  } else {
    exact_.reserve(expected);
  }
}

std::uint32_t VertexWeld::add(const Vec3& p) {
  const auto fresh = static_cast<std::uint32_t>(positions_.size());
  if (!(tolerance_ > 0.0)) {
    CellKey k;
    std::memcpy(&k.x, &p.x, sizeof(double));
    std::memcpy(&k.y, &p.y, sizeof(double));
    std::memcpy(&k.z, &p.z, sizeof(double));
    const auto [it, inserted] = exact_.emplace(k, fresh);
    if (inserted)
      positions_.push_back(p);
    return it->second;
  }
  const auto cell = [&](double v) { return static_cast<std::int64_t>(std::floor(v * inverseCell_)); };
  const std::int64_t x0 = cell(p.x - tolerance_), x1 = cell(p.x + tolerance_);
  const std::int64_t y0 = cell(p.y - tolerance_), y1 = cell(p.y + tolerance_);
  const std::int64_t z0 = cell(p.z - tolerance_), z1 = cell(p.z + tolerance_);
  // The earliest match of each cell is the first in its chain; of the cells', the smallest.
  std::uint32_t found = kNone;
  for (std::int64_t x = x0; x <= x1; ++x)
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t z = z0; z <= z1; ++z) {
        const auto it = cells_.find(CellKey{x, y, z});
        if (it == cells_.end())
          continue;
        for (std::uint32_t i = it->second.first; i != kNone && i < found; i = next_[i]) {
          const Vec3& q = positions_[i];
          if (std::abs(q.x - p.x) <= tolerance_ && std::abs(q.y - p.y) <= tolerance_ &&
              std::abs(q.z - p.z) <= tolerance_) {
            found = i;
            break;
          }
        }
      }
  if (found != kNone)
    return found;
  positions_.push_back(p);
  next_.push_back(kNone);
  const auto [it, inserted] = cells_.try_emplace(CellKey{cell(p.x), cell(p.y), cell(p.z)}, fresh, fresh);
  if (!inserted) {
    next_[it->second.second] = fresh;
    it->second.second = fresh;
  }
  return fresh;
}

} // namespace ifclib::geom::kernel
