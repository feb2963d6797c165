#pragma once
// Which representations of a product the iterator converts (internal).

#include <string>
#include <vector>

#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

struct SelectedRepresentation {
  Entity rep;
  std::string context;  // what Element::context reports
};

// 'Body' representations of a 3D model context; else 'Facetation'; else unidentified 3D ones
// (see GeometryIterator).
[[nodiscard]] std::vector<SelectedRepresentation> selectRepresentations(const Entity& product);

// Why a product shows nothing of the shape it names when that shape, or one of its representations,
// is an entity of another kind; empty when there is no such reference (a product without a shape,
// or with axes and plans only, shows nothing and is no failure).
[[nodiscard]] std::string misplacedShapeReason(const Entity& product);

} // namespace ifclib::geom::detail
