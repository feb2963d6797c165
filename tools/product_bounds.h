#pragma once
// Per-product world bounds of what the geometry iterator delivers for a whole file, and the bounds
// file they are written to. The bounds dump (ifc_bounds_dump.cpp) writes that file for the tests
// and for the comparison with an independent reader; the geometry benchmark
// (bench/ifc_geometry_bench.cpp) runs the iterator the same way and counts its products with
// geometry from the same collection, so what it times is what the dump checks.
//
// The bounds file, fields separated by one tab: the header line
//   guid id type triangles minx miny minz maxx maxy maxz
// then one line per product that received at least one element, by ascending express id: its
// GlobalId (empty when it has none that is a string), express id, entity type, its triangles over
// all its elements, and the box of their vertices in world axes, metres, four decimals ("-0.0000"
// written as "0.0000").
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>

#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/geom/iterator/settings.h"
#include "ifclib/model/file.h"

namespace toolsupport {

// The iterator's shape reuse, set as the loader sets it for each of its reuse modes.
struct ShapeReuse {
  bool permissive = false;
  bool cacheShapes = false;
};

// The reuse of a mode name: "disabled", "permissive", "cache-shapes" or
// "permissive-cache-shapes"; nothing for any other name.
[[nodiscard]] std::optional<ShapeReuse> shapeReuseOf(std::string_view mode);

// The settings of these runs: vertices in the product's frame with its placement beside them,
// welded, without default materials, with `reuse`.
[[nodiscard]] ifclib::geom::Settings boundsSettings(ShapeReuse reuse);

// Every IfcProduct of `file`.
[[nodiscard]] ifclib::geom::ProductFilter everyProduct(const ifclib::File& file);

// One product's triangles and world box; min above max until an element with vertices is added.
struct ProductBounds {
  std::size_t triangles = 0;
  double min[3] = {1e300, 1e300, 1e300};
  double max[3] = {-1e300, -1e300, -1e300};
};

// By express id: the products that received at least one element.
using BoundsByProduct = std::map<std::int32_t, ProductBounds>;

// Adds `element`'s triangles and its vertices, placed in world axes, to its product's entry
// (made when it is the product's first).
void addElement(const ifclib::geom::Element& element, BoundsByProduct& bounds);

// Writes the header line of the bounds file.
void writeBoundsHeader(std::ostream& out);
// Writes one line per entry of `bounds`; their ids are express ids of `file`.
void writeBoundsLines(std::ostream& out, const ifclib::File& file, const BoundsByProduct& bounds);

} // namespace toolsupport
