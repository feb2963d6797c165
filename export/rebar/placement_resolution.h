#pragma once
// A product's object placement as one 4x4 matrix: the chain of IfcLocalPlacement entities from
// the product's ObjectPlacement up through PlacementRelTo, each IfcAxis2Placement3D turned into a
// matrix and multiplied parent first.
//
// Entities are read only by attribute name, so every schema the IFC library reads is served.
// Grid, linear and 2D placements are reported as unresolvable; why a chain failed is not said.
// Pure functions of their arguments; safe from any thread while the file lives.

#include <array>
#include <cstdint>
#include <unordered_set>

#include "export/dxf/point.h"
#include "ifclib/model/entity.h"

namespace exports {

// Column-major: the element of row r and column c at index 4c + r. Columns 0 to 2 hold the unit
// axes of the local system in its parent's coordinates, column 3 the local origin; the fourth row
// is (0, 0, 0, 1).
using Matrix4 = std::array<double, 16>;

inline constexpr Matrix4 kIdentityMatrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Chains of more placements than this many plus one are refused (depths 0 to 128 resolve).
inline constexpr std::int32_t kMaxPlacementDepth = 128;

struct ResolvedPlacement {
  Matrix4 matrix = kIdentityMatrix4; // meaningless when ok is false
  bool ok = false;
};

// The product's ObjectPlacement resolved; an unset placement is the identity (ok). A null
// product, an ObjectPlacement that is not a reference and any unresolvable chain give ok false.
// Throws ifclib::Error when the product has no ObjectPlacement attribute.
[[nodiscard]] ResolvedPlacement resolveObjectPlacement(const ifclib::Entity& product);

// One link of the chain at `depth` (0 for the product's own placement). `visited` holds the
// express ids met on this chain and detects cycles. A null placement is the identity (ok).
[[nodiscard]] ResolvedPlacement resolvePlacementChain(const ifclib::Entity& placement,
                                                      std::unordered_set<std::int32_t>& visited, std::int32_t depth);

// The matrix of an IfcAxis2Placement3D; the identity for anything else and for one without
// Location. The axes are always finite and orthonormal.
[[nodiscard]] Matrix4 axis2Placement3DMatrix(const ifclib::Entity& placement);

// An IfcCartesianPoint's first three coordinates (two give z = 0); the origin for anything else,
// for fewer than two coordinates and when reading fails.
[[nodiscard]] Point placementPointCoordinates(const ifclib::Entity& point);

// An IfcDirection's ratios normalised (two give z = 0); `fallback` for anything else, for
// fewer than two ratios, for a length of at most 1e-9 and when reading fails.
[[nodiscard]] Point placementDirectionRatios(const ifclib::Entity& direction, const Point& fallback);

// a x b in the column-major layout: a point is placed by b first, then by a.
[[nodiscard]] Matrix4 multiplyMatrix4(const Matrix4& a, const Matrix4& b);

// (m0 x + m4 y + m8 z + m12, m1 x + m5 y + m9 z + m13, m2 x + m6 y + m10 z + m14).
[[nodiscard]] Point transformPoint(const Matrix4& m, const Point& p);

} // namespace exports
