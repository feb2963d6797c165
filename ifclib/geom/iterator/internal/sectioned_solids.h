#pragma once
// Solids and surfaces along directrix curves (internal): IfcSectionedSolidHorizontal and
// IfcSectionedSurface along an alignment curve or any other bounded curve, and the directrix
// sweeps (IfcFixedReferenceSweptAreaSolid and IfcDirectrixDerivedReferenceSweptAreaSolid) whose
// directrix is an alignment curve.
//
// They are meshed directly: the cross sections at their positions and at the directrix's samples
// between them (alignment_curve.h) joined ring to ring, closed by the first and last section for
// solids.

#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom::detail {

// True for the items meshed here: every sectioned solid and surface, the derived-reference
// sweep, and the other directrix sweeps along an alignment curve.
[[nodiscard]] bool isAlignmentSolid(const Entity& item);

// True when the item is a surface (an open mesh, no solid for booleans).
[[nodiscard]] bool isAlignmentSurface(const Entity& item);

// The item's mesh in its representation's frame (Position applied), welded as the interpreter's
// mesh options say. Throws UnsupportedItem for a directrix (an unbounded curve) or profile not
// read here, kernel::GeometryError for cross sections that do not correspond (different numbers
// of parts or loops), a cross-section position whose axes lie along the directrix or a directrix
// range of no length, and ifclib::Error for missing attributes.
[[nodiscard]] kernel::Mesh alignmentSolidMesh(const Interpreter& interpreter, const Entity& item);

} // namespace ifclib::geom::detail
