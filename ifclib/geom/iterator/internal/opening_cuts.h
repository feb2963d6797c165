#pragma once
// A host cut by its openings (internal): the geometry of a product that openings void.

#include <cstdint>
#include <vector>

#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

// The items of `rep`, the representation of product `host` placed at `hostPlacement` (world),
// minus the bodies of `openings` (non-empty), each placed by its own ObjectPlacement. An opening
// that is the host itself is refused with its reason, not cut. The mesh is in
// the product's frame; it is empty when nothing of the host is left or the host has no shape.
// The failures are the host's items', then the openings' bodies', then the cuts': an opening
// that cannot be cut is named where it fails alone, and a cut shape that cannot be meshed leaves
// its host drawn uncut. Throws only what the host's own conversion throws (std::bad_alloc, and
// failures of the interpreter outside its items). With `turns`, the openings' bodies and the
// host's items are built on the iterator's free threads as well (ThreadTurns::share); the result
// is the same, in the same order.
[[nodiscard]] MeshResult cutOpenings(const Interpreter& interpreter, const Entity& rep,
                                     const std::vector<Entity>& openings, const kernel::Matrix4& hostPlacement,
                                     std::int32_t host, ThreadTurns* turns = nullptr);

} // namespace ifclib::geom::detail
