/*
 * Turns one CAD object into IFC entities: a solid, the body representation around it, the product,
 * then its colour, openings and property sets. authorCadProduct picks the path by object kind;
 * walls and slabs become faceted breps between two planes, the other kinds extruded solids. Each
 * entity is filled first and then added to the document, with the entities it refers to added
 * before it. The code keeps references to added instances across later additions, so it depends on
 * the document not moving them. Invalid geometry is reported by exceptions, except for an opening,
 * which can be left out while its host stays.
 */
#include "cad/internal/cad_authoring.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/numtext.h"
#include "cad/internal/faceted_brep_ifc.h"

namespace cad {
namespace {

using ifclib::author::Hierarchy;
using ifclib::edit::Document;
using ifclib::edit::Instance;
using ifclib::edit::Value;

// The margin by which an opening reaches past the face it is cut from, in metres.
constexpr double kOpeningMargin = 0.1;

// Compares per axis and ignores z, because profiles are two-dimensional. A NaN coordinate never
// compares equal, so this test cannot stand in for a finiteness check.
bool sameXY(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= 1e-12 && std::fabs(a.y - b.y) <= 1e-12;
}

// Refuses zero, negative, infinite and NaN depths. Callers run it before they add entities for the
// solid, so a bad depth leaves nothing of that solid behind.
void requireDepth(double depth) {
  if (!(std::isfinite(depth) && depth > 0.0)) throw std::runtime_error(std::string(kExtrusionDepthMessage));
}

// The common attributes of every rooted entity this file makes: a new GlobalId and the owner
// history; Name when given.
Instance makeRooted(Hierarchy& file, std::string_view entity, const Instance& ownerHistory,
                    std::string_view name = {}) {
  // The returned instance is not in the document yet: the caller sets the remaining attributes and
  // then adds it. References to it may be taken from the added instance only, not from this local
  // one.
  Instance instance = file.document().make(entity);
  instance.set("GlobalId", Value::string(file.newGlobalId()));
  instance.set("OwnerHistory", Value::ref(ownerHistory));
  if (!name.empty()) instance.set("Name", Value::string(name));
  return instance;
}

Instance& addProduct(Hierarchy& file, std::string_view entity, std::string_view name,
                     std::string_view predefinedType, const Instance& ownerHistory, const Instance& shape,
                     const Instance* placement) {
  Instance product = makeRooted(file, entity, ownerHistory, name);
  // Beams pass a placement; the other kinds pass null, which leaves the attribute unset and their
  // geometry in the coordinates of the body itself.
  if (placement) product.set("ObjectPlacement", Value::ref(*placement));
  product.set("Representation", Value::ref(shape));
  product.set("PredefinedType", Value::enumeration(predefinedType));
  return file.document().add(std::move(product));
}

Instance& addAreaProfile(Document& file, const Contour& contour) {
  const Instance& curve = addProfileCurve(file, contour);
  Instance profile = file.make("IfcArbitraryClosedProfileDef");
  profile.set("ProfileType", Value::enumeration("AREA"));
  profile.set("OuterCurve", Value::ref(curve));
  return file.add(std::move(profile));
}

Instance& addAxisPlacement(Document& file, const Instance& location, const Instance& axis, const Instance& ref) {
  Instance position = file.make("IfcAxis2Placement3D");
  position.set("Location", Value::ref(location));
  position.set("Axis", Value::ref(axis));
  position.set("RefDirection", Value::ref(ref));
  return file.add(std::move(position));
}

// The extrusion direction is read in the coordinate system of the position. The callers pass local
// (0, 0, 1), so the solid grows along the position's Axis, whatever way that points in the world.
Instance& addSolid(Document& file, const Instance& profile, const Instance& position, const Instance& up,
                   double depth) {
  Instance solid = file.make("IfcExtrudedAreaSolid");
  solid.set("SweptArea", Value::ref(profile));
  solid.set("Position", Value::ref(position));
  solid.set("ExtrudedDirection", Value::ref(up));
  solid.set("Depth", Value::real(depth));
  return file.add(std::move(solid));
}

// The beam's section profile lies in the plane of a system whose Z axis runs along the beam; the
// reference direction only has to stay off that axis, which these three choices do for every
// beam direction.
Point beamReferenceDirection(const CadObject& object) {
  // A beam with equal x at both ends, vertical ones included, lies in a plane perpendicular to X.
  // Equal y works the same way with Y. Otherwise both differences are non-zero, so the beam cannot
  // run along X: one from (0, 0, 0) to (3, 4, 0) gets (1, 0, 0), at an angle to it but not
  // parallel.
  if (object.beamStart.x == object.beamEnd.x) return {-1.0, 0.0, 0.0};
  if (object.beamStart.y == object.beamEnd.y) return {0.0, 1.0, 0.0};
  return {1.0, 0.0, 0.0};
}

Instance& authorBrepProduct(Hierarchy& file, const Instance& ownerHistory, const CadObject& object, bool wall,
                            std::vector<LeftOutOpening>* leftOut) {
  // buildFacetedBrep gives a solid or throws: there is no null body to refuse.
  const Instance& body = buildFacetedBrep(file.document(), object.bottomPlane, object.topPlane, object.bottomContour,
                                          object.topContour);
  const Instance& shape = addBodyRepresentation(file, &body, "Brep");
  // The same body path serves both kinds; the flag selects entity, name and predefined type. The
  // product has to be in the document before the openings and property sets, because their
  // relations refer to it.
  Instance& product = wall ? addProduct(file, "IfcWallStandardCase", "Wall", "STANDARD", ownerHistory, shape, nullptr)
                           : addProduct(file, "IfcSlab", "Slab", "FLOOR", ownerHistory, shape, nullptr);
  applySurfaceColour(file, &shape, object.colour);
  addOpenings(file, ownerHistory, product, object, leftOut);
  addPropertySets(file, ownerHistory, product, object);
  return product;
}

// Sweeps the section along the beam from its origin over its length. The section is the object's
// bottom contour read in the local system of the placement built here, so its x and y are offsets
// across the beam, not world coordinates. Holes of a beam object are not authored on this path.
Instance& authorBeam(Hierarchy& file, const Instance& ownerHistory, const CadObject& object) {
  requireDepth(object.beamLength);
  Document& document = file.document();
  const Instance& profile = addAreaProfile(document, object.bottomContour);
  const Instance& up = addDirection(document, 0.0, 0.0, 1.0);
  const Instance& location = addCartesianPoint(document, object.beamOrigin.x, object.beamOrigin.y, object.beamOrigin.z);
  const Instance& axis = addDirection(document, object.beamDirection.x, object.beamDirection.y, object.beamDirection.z);
  const Point r = beamReferenceDirection(object);
  const Instance& ref = addDirection(document, r.x, r.y, r.z);
  const Instance& position = addAxisPlacement(document, location, axis, ref);
  const Instance& solid = addSolid(document, profile, position, up, object.beamLength);
  const Instance& placement = file.addLocalPlacement(nullptr, {0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  const Instance& shape = addBodyRepresentation(file, &solid, "SweptSolid");
  Instance& beam = addProduct(file, "IfcBeamStandardCase", "Beam", "BEAM", ownerHistory, shape, &placement);
  applySurfaceColour(file, &shape, object.colour);
  addPropertySets(file, ownerHistory, beam, object);
  return beam;
}

Instance& authorExtrudeable(Hierarchy& file, const Instance& ownerHistory, const CadObject& object) {
  const Instance& solid = addExtrudedSolid(file.document(), object.extrusion);
  const Instance& shape = addBodyRepresentation(file, &solid, "SweptSolid");
  Instance& slab = addProduct(file, "IfcSlab", "Extrudeable", "FLOOR", ownerHistory, shape, nullptr);
  applySurfaceColour(file, &shape, object.colour);
  addPropertySets(file, ownerHistory, slab, object);
  return slab;
}

// Keeps the volume that lies inside both extrusions: the base outline swept one way and the cutter
// outline swept another. Where the two do not overlap, nothing remains of the body. The boolean
// result is stored as an operation on two solids; no intersection is computed here.
Instance& authorComposite(Hierarchy& file, const Instance& ownerHistory, const CadObject& object) {
  Document& document = file.document();
  const Instance& base = addExtrudedSolid(document, object.extrusion);
  const Instance& cutter = addExtrudedSolid(document, object.cutterExtrusion);
  Instance boolean = document.make("IfcBooleanResult");
  boolean.set("Operator", Value::enumeration("INTERSECTION"));
  boolean.set("FirstOperand", Value::ref(base));
  boolean.set("SecondOperand", Value::ref(cutter));
  const Instance& result = document.add(std::move(boolean));
  const Instance& shape = addBodyRepresentation(file, &result, "SolidModel");
  Instance& beam = addProduct(file, "IfcBeam", "Composite", "NOTDEFINED", ownerHistory, shape, nullptr);
  applySurfaceColour(file, &shape, object.colour);
  addPropertySets(file, ownerHistory, beam, object);
  return beam;
}

// The property's kind selects the IFC measure type, so a reader can tell the integer 3 from the
// text "3".
Value nominalValue(const CadProperty& property) {
  switch (property.kind) {
  case CadPropertyKind::Real: return Value::typed("IfcReal", Value::real(property.real));
  case CadPropertyKind::Integer: return Value::typed("IfcInteger", Value::integer(property.integer));
  case CadPropertyKind::Text: break;
  }
  return Value::typed("IfcLabel", Value::string(property.text));
}

} // namespace

// Entry point for one object. Returns the product already added to the document, without placing
// it in a storey. Failures in the object's own geometry are thrown. Openings that could not be
// built are appended to `leftOut` when it is given; only walls and slabs use that list.
Instance& authorCadProduct(Hierarchy& file, const Instance& ownerHistory, const CadObject& object,
                           std::vector<LeftOutOpening>* leftOut) {
  switch (object.kind) {
  case CadObjectKind::Wall: return authorBrepProduct(file, ownerHistory, object, true, leftOut);
  case CadObjectKind::Slab: return authorBrepProduct(file, ownerHistory, object, false, leftOut);
  case CadObjectKind::Beam: return authorBeam(file, ownerHistory, object);
  case CadObjectKind::Extrudeable: return authorExtrudeable(file, ownerHistory, object);
  case CadObjectKind::Composite: return authorComposite(file, ownerHistory, object);
  }
  // Reached only for a kind value outside the enumeration, since each listed case returns.
  throw std::runtime_error("unknown CAD kind");
}

Instance& addCartesianPoint(Document& file, double x, double y, double z) {
  Instance point = file.make("IfcCartesianPoint");
  point.set("Coordinates", Value::reals({x, y, z}));
  return file.add(std::move(point));
}

// The ratios are stored as given, without normalising them.
Instance& addDirection(Document& file, double x, double y, double z) {
  Instance direction = file.make("IfcDirection");
  direction.set("DirectionRatios", Value::reals({x, y, z}));
  return file.add(std::move(direction));
}

// Changes the contour: a last point equal to the first is dropped before the other tests, which
// would otherwise report it as a duplicate. A closed square given as five points thus passes with
// four. The duplicate search compares each point with all earlier ones, so its cost grows with the
// square of the vertex count.
void validateProfileContour(Contour& contour) {
  if (contour.size() > 1 && sameXY(contour.back(), contour.front())) contour.pop_back();
  if (contour.size() < 3) throw std::runtime_error("Extruded profile contour has fewer than 3 vertices");
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const Point& p = contour[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw std::runtime_error("Extruded profile contour contains a non-finite XY vertex");
    for (std::size_t j = 0; j < i; ++j)
      if (sameXY(contour[j], p)) throw std::runtime_error("Extruded profile contour contains duplicate XY vertices");
  }
  // Twice the signed area. Either orientation passes because the absolute value is tested, while
  // collinear points such as (0,0), (1,0), (2,0) sum to 0 and are refused. A finite contour can
  // still overflow here, hence the finiteness test on the sum.
  double area = 0.0;
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const Point& p = contour[i];
    const Point& q = contour[(i + 1) % contour.size()];
    area += p.x * q.y - p.y * q.x;
  }
  if (!std::isfinite(area) || std::fabs(area) <= 1e-12)
    throw std::runtime_error("Extruded profile contour has zero projected area");
}

Instance& addProfileCurve(Document& file, const Contour& contour) {
  // The check may remove the closing point, so it works on a copy. It runs before the first entity
  // is added, and a refused contour therefore leaves no points in the document.
  Contour checked = contour;
  validateProfileContour(checked);
  std::vector<Value> points;
  points.reserve(checked.size() + 1);
  for (const Point& p : checked) {
    Instance point = file.make("IfcCartesianPoint");
    point.set("Coordinates", Value::reals({p.x, p.y}));
    points.push_back(Value::ref(file.add(std::move(point))));
  }
  // Closes the polyline by referring to the first point again instead of adding an equal one: four
  // corners give four points and five references.
  points.push_back(points.front());

  Instance polyline = file.make("IfcPolyline");
  polyline.set("Points", Value::list(std::move(points)));
  const Instance& addedPolyline = file.add(std::move(polyline));
  Instance segment = file.make("IfcCompositeCurveSegment");
  segment.set("Transition", Value::enumeration("CONTINUOUS"));
  segment.set("SameSense", Value::boolean(true));
  segment.set("ParentCurve", Value::ref(addedPolyline));
  const Instance& addedSegment = file.add(std::move(segment));
  Instance curve = file.make("IfcCompositeCurve");
  curve.set("Segments", Value::list({Value::ref(addedSegment)}));
  curve.set("SelfIntersect", Value::logical(ifclib::Logical::False));
  return file.add(std::move(curve));
}

Instance& addExtrudedSolid(Document& file, const CadExtrusion& extrusion) {
  // All checks, including those of the profile, come before the first entity is added. An empty
  // profile is caught here so that it gets its own message instead of the one for too few
  // vertices.
  if (extrusion.profile.empty()) throw std::runtime_error("empty boolean shapes");
  requireDepth(extrusion.depth);
  const double directionLength = vectorLength(extrusion.direction);
  if (!(std::isfinite(directionLength) && directionLength >= 1e-12))
    throw std::runtime_error(std::string(kExtrusionDirectionMessage));
  const Instance& profile = addAreaProfile(file, extrusion.profile);
  const Instance& up = addDirection(file, 0.0, 0.0, 1.0);
  // The start offset moves the origin along the world Z axis, not along the extrusion direction.
  const Point& d = extrusion.direction;
  // The elevation is measured along the direction as stored, so it is a true distance only for a
  // unit vector. With elevation 2 and start offset 0.5, direction (0, 0, 1) puts the origin at (0,
  // 0, 2.5) and (1, 0, 0) puts it at (2, 0, 0.5).
  const Instance& location =
      addCartesianPoint(file, extrusion.elevation * d.x, extrusion.elevation * d.y,
                        extrusion.elevation * d.z + extrusion.startOffset);
  const Instance& axis = addDirection(file, d.x, d.y, d.z);
  const Point& r = extrusion.refDirection;
  const Instance& ref = addDirection(file, r.x, r.y, r.z);
  const Instance& position = addAxisPlacement(file, location, axis, ref);
  return addSolid(file, profile, position, up, extrusion.depth);
}

// Wraps the item twice, in a shape representation and in a product definition shape, and returns
// the outer one. That is what a product's Representation takes and what applySurfaceColour
// receives. `type` must suit the item, since it is written without a check.
Instance& addBodyRepresentation(Hierarchy& file, const Instance* item, std::string_view type) {
  if (!item) throw std::runtime_error("Cannot create a body representation without a representation item");
  const Instance& context = file.representationContext("Model");
  Document& document = file.document();
  Instance representation = document.make("IfcShapeRepresentation");
  representation.set("ContextOfItems", Value::ref(context));
  representation.set("RepresentationIdentifier", Value::string("Body"));
  representation.set("RepresentationType", Value::string(type));
  representation.set("Items", Value::list({Value::ref(*item)}));
  const Instance& addedRepresentation = document.add(std::move(representation));
  Instance shape = document.make("IfcProductDefinitionShape");
  shape.set("Representations", Value::list({Value::ref(addedRepresentation)}));
  return document.add(std::move(shape));
}

void applySurfaceColour(Hierarchy& file, const Instance* shape, const CadColor& colour) {
  // An unset colour leaves the shape without a style, which differs from black: black is a set
  // colour with all channels 0.
  if (!colour.set || !shape) return;
  file.setSurfaceColour(*shape, static_cast<double>(colour.r) / 255.0, static_cast<double>(colour.g) / 255.0,
                        static_cast<double>(colour.b) / 255.0, 1.0);
}

// Heights between which the opening body runs. For offset 3 and depth 0.2, TopDown gives 2.8 to
// 3.1, BottomUp 2.9 to 3.2, FullThickness 2.9 to 3.3 and WallOpening 3 to 3.2. The margin goes
// only to a face the cut passes through, so that the two surfaces do not coincide; the closed end
// of a recess keeps its exact height.
HoleHeights holeHeights(const CadHole& hole) {
  const double o = hole.planeOffset;
  const double d = hole.depth;
  switch (hole.mode) {
  case CadHoleMode::TopDown: return {o - d, o + kOpeningMargin};
  case CadHoleMode::BottomUp: return {o - kOpeningMargin, o + d};
  case CadHoleMode::FullThickness: return {o - kOpeningMargin, o + d + kOpeningMargin};
  case CadHoleMode::WallOpening: break;
  }
  return {o, o + d};
}

void addOpenings(Hierarchy& file, const Instance& ownerHistory, const Instance& host, const CadObject& object,
                 std::vector<LeftOutOpening>* leftOut) {
  for (const CadHole& hole : object.holes) {
    const HoleHeights heights = holeHeights(hole);
    // Both planes keep the default normal (0, 0, 1), so each offset is a height, and using one
    // contour for both ends makes the body a vertical prism.
    CadPlane lower;
    lower.offset = heights.lower;
    CadPlane upper;
    upper.offset = heights.upper;
    std::string reason;
    const Instance* body = tryBuildFacetedBrep(file.document(), lower, upper, hole.contour, hole.contour, &reason);
    // A hole without a body is skipped before anything else is made for it, so no opening element
    // lacks geometry. The host and the remaining holes are still authored.
    if (!body) {
      if (leftOut) leftOut->push_back({hole.handle, std::move(reason)});
      continue;
    }
    const Instance& shape = addBodyRepresentation(file, body, "Brep");
    Instance opening = makeRooted(file, "IfcOpeningElement", ownerHistory, "Opening");
    opening.set("Representation", Value::ref(shape));
    const Instance& addedOpening = file.document().add(std::move(opening));
    // The relation makes the opening cut the host; without it the opening would be an unconnected
    // element.
    Instance voids = makeRooted(file, "IfcRelVoidsElement", ownerHistory);
    voids.set("RelatingBuildingElement", Value::ref(host));
    voids.set("RelatedOpeningElement", Value::ref(addedOpening));
    file.document().add(std::move(voids));
  }
}

// The first entry of a property list supplies the set's name through its value, not through its
// own name. A real is written with six decimals, so 2.5 names the set 2.500000.
std::string propertySetName(const CadProperty& first) {
  switch (first.kind) {
  case CadPropertyKind::Real: return base::formatFixed(first.real, 6);
  case CadPropertyKind::Integer: return base::formatInt(static_cast<std::int32_t>(first.integer));
  case CadPropertyKind::Text: break;
  }
  return first.text;
}

void addPropertySets(Hierarchy& file, const Instance& ownerHistory, const Instance& product, const CadObject& object) {
  Document& document = file.document();
  for (const std::vector<CadProperty>& list : object.propertySets) {
    if (list.empty()) continue;
    std::vector<Value> properties;
    properties.reserve(list.size() - 1);
    // Starts at 1 because entry 0 is used up as the set's name: a list of four entries gives a set
    // with three properties.
    for (std::size_t i = 1; i < list.size(); ++i) {
      Instance property = document.make("IfcPropertySingleValue");
      property.set("Name", Value::string(list[i].name));
      property.set("NominalValue", nominalValue(list[i]));
      properties.push_back(Value::ref(document.add(std::move(property))));
    }
    Instance set = makeRooted(file, "IfcPropertySet", ownerHistory, {});
    // Name is set here, not through makeRooted, which skips an empty name; this way an empty text
    // is still written.
    set.set("Name", Value::string(propertySetName(list.front())));
    set.set("HasProperties", Value::list(std::move(properties)));
    const Instance& addedSet = document.add(std::move(set));
    // One relation per set ties it to this product alone, so sets are not shared between products
    // even when their contents are equal.
    Instance relation = makeRooted(file, "IfcRelDefinesByProperties", ownerHistory);
    relation.set("RelatedObjects", Value::list({Value::ref(product)}));
    relation.set("RelatingPropertyDefinition", Value::ref(addedSet));
    document.add(std::move(relation));
  }
}

} // namespace cad
