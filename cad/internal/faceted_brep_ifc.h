#pragma once
// The faceted Brep of faceted_brep.h written into an IFC4 document, one entity per mesh element:
// an IfcCartesianPoint per point in order, then per face an IfcPolyLoop over its three points, an
// IfcFaceBound (Orientation true; the plain bound, not the outer-bound subtype) and an IfcFace,
// then the IfcClosedShell of every face in order and the IfcFacetedBrep. Entities are added as
// they are made, so the document numbers them in that order.
//
// Every check of the solid runs before the first entity is added: a failure leaves the document
// as it was. Not thread-safe, like the document.

#include <cstddef>
#include <string>
#include <vector>

#include "cad/geometry.h"
#include "ifclib/edit/document.h"

namespace cad {

// The new IfcFacetedBrep, added with every entity it references. Throws std::runtime_error with
// the messages of buildFacetedBrepMesh (faceted_brep.h).
ifclib::edit::Instance& buildFacetedBrep(ifclib::edit::Document& file, const CadPlane& bottomPlane,
                                         const CadPlane& topPlane, const Contour& bottomContour,
                                         const Contour& topContour);

// The same, or null when the solid cannot be built (an exception derived from std::exception),
// with the exception's message in `*reason` when `reason` is not null; nothing of a failed solid
// is in the document. Memory that runs out (std::bad_alloc) is no such failure: it passes.
ifclib::edit::Instance* tryBuildFacetedBrep(ifclib::edit::Document& file, const CadPlane& bottomPlane,
                                            const CadPlane& topPlane, const Contour& bottomContour,
                                            const Contour& topContour, std::string* reason = nullptr);

// An IfcPolyLoop through points[a], points[b], points[c] in that order (null entries left out),
// added. The indices must lie within `points`.
ifclib::edit::Instance& addTrianglePolyLoop(ifclib::edit::Document& file,
                                            const std::vector<const ifclib::edit::Instance*>& points, std::size_t a,
                                            std::size_t b, std::size_t c);

// IfcFaceBound (the loop, Orientation true), then IfcFace with that one bound; both added.
// Returns the face.
ifclib::edit::Instance& addTriangleFace(ifclib::edit::Document& file, const ifclib::edit::Instance& loop);

// Appends a reference to `entity` unless it is null.
void pushIfNotNull(std::vector<ifclib::edit::Value>& list, const ifclib::edit::Instance* entity);

} // namespace cad
