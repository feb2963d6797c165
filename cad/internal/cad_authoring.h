#pragma once
// One CAD object as an IFC4 product of the model the conversion builds: the product with its body
// (a faceted Brep for walls and slabs, an extruded solid for beams and extrusions, the
// intersection of two extruded solids for composites), its surface colour, its openings and its
// property sets.
//
//   kind         entity               PredefinedType  Name           body             placement
//   Wall         IfcWallStandardCase  STANDARD        "Wall"         IfcFacetedBrep   none
//   Slab         IfcSlab              FLOOR           "Slab"         IfcFacetedBrep   none
//   Beam         IfcBeamStandardCase  BEAM            "Beam"         extruded solid   at the origin
//   Extrudeable  IfcSlab              FLOOR           "Extrudeable"  extruded solid   none
//   Composite    IfcBeam              NOTDEFINED      "Composite"    IfcBooleanResult none
//
// Products without a placement carry their geometry in absolute coordinates; the beam's
// placement has no parent until the driver contains the beam in its storey, which makes it
// relative to the storey's placement. Lengths are taken as the CadObject holds them (already in
// metres).
//
// Each helper adds its entities as it makes them, so a product's entities follow one another in
// the file: body, IfcShapeRepresentation, IfcProductDefinitionShape, the product, its colour's
// style entities, its openings, its property sets. Checks run before the entities they guard are
// made; what a helper added before a later failure stays in the document, referenced by nothing.
// Not thread-safe, like the document.

#include <string>
#include <string_view>
#include <vector>

#include "cad/internal/cad_objects.h"
#include "ifclib/author/hierarchy.h"

namespace cad {

// The new product, added to file.document(). Throws std::runtime_error (ifclib::Error is one)
// with the messages below or those of buildFacetedBrep for a wall or slab body:
// "empty boolean shapes", the profile messages of validateProfileContour,
// kExtrusionDepthMessage, kExtrusionDirectionMessage, "Cannot create a body representation
// without a representation item", "unknown CAD kind". Openings whose solid cannot be built are left
// out, each appended to `*leftOut` (when not null) with its reason.
struct LeftOutOpening {
  std::string handle; // CadHole::handle
  std::string reason;
};
ifclib::edit::Instance& authorCadProduct(ifclib::author::Hierarchy& file, const ifclib::edit::Instance& ownerHistory,
                                         const CadObject& object, std::vector<LeftOutOpening>* leftOut = nullptr);

// An extruded solid must have a positive, finite depth: a beam of length 0, an "EXTRUDE" group
// without its depth vector or a cutter of zero extent would otherwise become a solid without
// volume (the schema demands a positive length).
inline constexpr std::string_view kExtrusionDepthMessage = "Extruded solid depth is zero or not finite";
// Nor may it run along a null direction: the reader takes any extrusion direction a polyline
// carries, (0, 0, 0) included, and a placement axis of zero length is no axis.
inline constexpr std::string_view kExtrusionDirectionMessage = "Extruded solid direction is zero or not finite";

// IfcCartesianPoint (x, y, z) and IfcDirection (x, y, z), added. Throw for a non-finite value,
// adding nothing.
ifclib::edit::Instance& addCartesianPoint(ifclib::edit::Document& file, double x, double y, double z);
ifclib::edit::Instance& addDirection(ifclib::edit::Document& file, double x, double y, double z);

// The closed outline of a profile: one two-dimensional IfcCartesianPoint (x, y) per point of the
// checked contour (z ignored), the IfcPolyline through them and back to the first point's entity,
// the IfcCompositeCurveSegment (CONTINUOUS, SameSense true) and the IfcCompositeCurve
// (SelfIntersect false), which is returned. Throws what validateProfileContour throws, before
// adding anything.
ifclib::edit::Instance& addProfileCurve(ifclib::edit::Document& file, const Contour& contour);

// Drops a last point that repeats the first (within 1e-12 in x and y), then throws
// std::runtime_error "Extruded profile contour has fewer than 3 vertices", "... contains a
// non-finite XY vertex", "... contains duplicate XY vertices" or "... has zero projected area"
// (doubled signed area not finite or 1e-12 or less in magnitude).
void validateProfileContour(Contour& contour);

// The IfcExtrudedAreaSolid of an extrusion record: profile (IfcArbitraryClosedProfileDef AREA
// over addProfileCurve), up direction (0, 0, 1), the position's location elevation * direction +
// (0, 0, startOffset), axis `direction`, reference `refDirection`, IfcAxis2Placement3D, the solid.
// Throws "empty boolean shapes" for an empty profile, kExtrusionDepthMessage for a depth that is
// not positive and finite and kExtrusionDirectionMessage for a direction of zero or non-finite
// length, all before adding anything, then the profile's messages.
ifclib::edit::Instance& addExtrudedSolid(ifclib::edit::Document& file, const CadExtrusion& extrusion);

// IfcShapeRepresentation ("Model" context, "Body", `type`, the one item) and the
// IfcProductDefinitionShape around it, which is returned. Throws "Cannot create a body
// representation without a representation item" for a null item.
ifclib::edit::Instance& addBodyRepresentation(ifclib::author::Hierarchy& file, const ifclib::edit::Instance* item,
                                              std::string_view type);

// A set colour styles the shape's items with r/255, g/255, b/255 and alpha 1; an unset colour or
// a null shape adds nothing.
void applySurfaceColour(ifclib::author::Hierarchy& file, const ifclib::edit::Instance* shape, const CadColor& colour);

// The heights a hole spans, from its plane offset o and depth d by its mode: TopDown o - d to
// o + 0.1, BottomUp o - 0.1 to o + d, FullThickness o - 0.1 to o + d + 0.1, WallOpening o to o + d.
struct HoleHeights {
  double lower = 0.0;
  double upper = 0.0;
};
[[nodiscard]] HoleHeights holeHeights(const CadHole& hole);

// Per hole in order: the hole's contour taken vertically between its heights as a faceted Brep,
// its "Brep" body, the IfcOpeningElement ("Opening", no placement) and the IfcRelVoidsElement from
// the host. A hole whose Brep cannot be built is left out, appended to `*leftOut` (when not null).
void addOpenings(ifclib::author::Hierarchy& file, const ifclib::edit::Instance& ownerHistory,
                 const ifclib::edit::Instance& host, const CadObject& object,
                 std::vector<LeftOutOpening>* leftOut = nullptr);

// The name of a property set from its first property: a text as it is, an integer as the decimal
// text of its low 32 bits taken as signed, a real in fixed notation with six decimals ("2.000000").
[[nodiscard]] std::string propertySetName(const CadProperty& first);

// Per property list in order: an IfcPropertySingleValue per property after the first (IfcReal,
// IfcInteger or IfcLabel), the IfcPropertySet named by the first (possibly without properties)
// and the IfcRelDefinesByProperties from the product. An empty list adds nothing.
void addPropertySets(ifclib::author::Hierarchy& file, const ifclib::edit::Instance& ownerHistory,
                     const ifclib::edit::Instance& product, const CadObject& object);

} // namespace cad
