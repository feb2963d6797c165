/*
 * Builds an IFC4 model in one in-memory document: project, units, contexts, placements, storeys,
 * products and surface colours, each created as instances that refer to one another by id. Storeys
 * and products are tied to their parents through relationship instances, where findRelation looks
 * for one to extend, appendOnce extends it, and a new one is created only when none is found. The
 * relation and member caches only save scans and are checked against the document before use.
 * References returned by create are used after further create calls, so the code relies on them
 * staying valid.
 */
#include "ifclib/author/hierarchy.h"

#include <chrono>
#include <cmath>

#include "ifclib/edit/timestamp.h"
#include "ifclib/error.h"

namespace ifclib::author {
namespace {

using edit::Instance;
using edit::Value;

constexpr double kDegree = 0.017453292519943295; // pi / 180

// Whole seconds since the system clock's epoch. A clock supplied in sources_ must count the same
// way, because now() returns either one to the same callers.
std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The kind is tested first so that refId is only asked of a reference. Instances are matched by
// id, not by address.
bool refersTo(const Value& value, const Instance& instance) {
  return value.kind() == ValueKind::Entity && value.refId() == instance.id();
}

// Written as a negated range test so that NaN, which fails both comparisons, is rejected as well;
// 0 and 1 themselves pass.
void requireRatio(double value, const char* what) {
  if (!(value >= 0.0 && value <= 1.0))
    throw Error(std::string("surface colour ") + what + " must lie between 0 and 1");
}

} // namespace

// The time stamp is set in the body, once sources_ has been filled, because now() consults its
// clock.
Hierarchy::Hierarchy(Sources sources) : document_("IFC4"), sources_(std::move(sources)) {
  document_.fileName().timeStamp = edit::isoTimeStamp(now());
}

// A supplied random source takes precedence. Otherwise the generator is made on first use and
// kept, so seeding happens once and not at all when a source is supplied.
std::string Hierarchy::newGlobalId() {
  if (sources_.random128) return encodeGlobalId(sources_.random128());
  if (!random_) random_.emplace();
  return encodeGlobalId(random_->next());
}

std::int64_t Hierarchy::now() { return sources_.clock ? sources_.clock() : systemNow(); }

// Coordinates are written as given; nothing converts them to the length unit chosen in addProject.
Instance& Hierarchy::addPoint(const Vec3& p) {
  Instance& point = document_.create("IfcCartesianPoint");
  point.set("Coordinates", Value::reals({p.x, p.y, p.z}));
  return point;
}

Instance& Hierarchy::addDirection(const Vec3& d) {
  Instance& direction = document_.create("IfcDirection");
  direction.set("DirectionRatios", Value::reals({d.x, d.y, d.z}));
  return direction;
}

// One organization instance serves both as the user's organization and as the application's
// developer. CreationDate reads the clock anew, so it can be later than the time stamp set in the
// constructor.
Instance& Hierarchy::addOwnerHistory(const OwnerHistoryInfo& info) {
  Instance& person = document_.create("IfcPerson");
  person.set("FamilyName", Value::string(info.personFamilyName));
  Instance& organization = document_.create("IfcOrganization");
  organization.set("Name", Value::string(info.organizationName));
  Instance& user = document_.create("IfcPersonAndOrganization");
  user.set("ThePerson", Value::ref(person));
  user.set("TheOrganization", Value::ref(organization));
  Instance& application = document_.create("IfcApplication");
  application.set("ApplicationDeveloper", Value::ref(organization));
  application.set("Version", Value::string(info.applicationVersion));
  application.set("ApplicationFullName", Value::string(info.applicationFullName));
  application.set("ApplicationIdentifier", Value::string(info.applicationIdentifier));
  Instance& history = document_.create("IfcOwnerHistory");
  history.set("OwningUser", Value::ref(user));
  history.set("OwningApplication", Value::ref(application));
  history.set("ChangeAction", Value::enumeration("ADDED"));
  history.set("CreationDate", Value::integer(now()));
  return history;
}

Instance& Hierarchy::addProject(const Instance& ownerHistory, const ProjectInfo& info) {
  // While no project exists, representationContext has none to link a new context to, so the
  // project's context list is set explicitly below.
  Instance& context = representationContext("Model");

  Instance& length = document_.create("IfcSIUnit");
  length.set("UnitType", Value::enumeration("LENGTHUNIT"));
  if (info.lengthUnit == LengthUnit::Millimetre) length.set("Prefix", Value::enumeration("MILLI"));
  length.set("Name", Value::enumeration("METRE"));

  Instance& radian = document_.create("IfcSIUnit");
  radian.set("UnitType", Value::enumeration("PLANEANGLEUNIT"));
  radian.set("Name", Value::enumeration("RADIAN"));
  Instance& dimensions = document_.create("IfcDimensionalExponents");
  // Every exponent is 0 because a plane angle has no physical dimension.
  for (std::size_t i = 0; i < dimensions.attributeCount(); ++i) dimensions.set(i, Value::integer(0));
  Instance& factor = document_.create("IfcMeasureWithUnit");
  // The factor says how many radians one degree is, so an angle written as 90 stands for 90 ×
  // 0.0174533, about 1.5708 radians.
  factor.set("ValueComponent", Value::typed("IfcPlaneAngleMeasure", Value::real(kDegree)));
  factor.set("UnitComponent", Value::ref(radian));
  Instance& degree = document_.create("IfcConversionBasedUnit");
  degree.set("Dimensions", Value::ref(dimensions));
  degree.set("UnitType", Value::enumeration("PLANEANGLEUNIT"));
  degree.set("Name", Value::string("DEGREE"));
  degree.set("ConversionFactor", Value::ref(factor));

  Instance& units = document_.create("IfcUnitAssignment");
  // The radian is left out of the list: it is only the base of the degree's conversion, and an
  // assignment holds one unit per unit type.
  units.set("Units", Value::list({Value::ref(length), Value::ref(degree)}));

  Instance& project = document_.create("IfcProject");
  project.set("GlobalId", Value::string(newGlobalId()));
  project.set("OwnerHistory", Value::ref(ownerHistory));
  // An empty name leaves the attribute unset instead of writing an empty string.
  if (!info.name.empty()) project.set("Name", Value::string(info.name));
  project.set("RepresentationContexts", Value::list({Value::ref(context)}));
  project.set("UnitsInContext", Value::ref(units));
  return project;
}

// Returns the first context whose ContextType equals the given text exactly, so repeated requests
// for one type share an instance. Otherwise it creates a three-dimensional context at the origin
// and adds it to the projects already in the document.
Instance& Hierarchy::representationContext(std::string_view type) {
  for (Instance* context : document_.instancesOfType("IfcGeometricRepresentationContext", false)) {
    const Value& contextType = context->get("ContextType");
    if (contextType.kind() == ValueKind::String && contextType.asString() == type) return *context;
  }
  Instance& origin = addPoint({0, 0, 0});
  Instance& world = document_.create("IfcAxis2Placement3D");
  world.set("Location", Value::ref(origin));
  Instance& context = document_.create("IfcGeometricRepresentationContext");
  context.set("ContextType", Value::string(type));
  context.set("CoordinateSpaceDimension", Value::integer(3));
  context.set("Precision", Value::real(1e-5));
  context.set("WorldCoordinateSystem", Value::ref(world));
  for (Instance* project : document_.instancesOfType("IfcProject")) {
    // The list is copied, extended and set back, so contexts already there keep their places; a
    // project without a list starts from an empty one.
    Value contexts = project->get("RepresentationContexts");
    if (contexts.kind() != ValueKind::List) contexts = Value::list();
    contexts.append(Value::ref(context));
    project->set("RepresentationContexts", std::move(contexts));
  }
  return context;
}

Instance& Hierarchy::addLocalPlacement(const Instance* relativeTo, const Vec3& origin, const Vec3& zAxis,
                                       const Vec3& xAxis) {
  Instance& location = addPoint(origin);
  Instance& axis = addDirection(zAxis);
  Instance& refDirection = addDirection(xAxis);
  Instance& position = document_.create("IfcAxis2Placement3D");
  position.set("Location", Value::ref(location));
  position.set("Axis", Value::ref(axis));
  position.set("RefDirection", Value::ref(refDirection));
  Instance& placement = document_.create("IfcLocalPlacement");
  // Without a parent, PlacementRelTo stays unset and the placement is absolute. addBuildingProduct
  // later looks for exactly this state to decide whether it may attach the placement to a storey.
  if (relativeTo) placement.set("PlacementRelTo", Value::ref(*relativeTo));
  placement.set("RelativePlacement", Value::ref(position));
  return placement;
}

// The storey's placement is made relative to the building's. If the building has no placement
// reference, or its id finds nothing, the storey gets an absolute placement instead. Name and
// Elevation are not set here.
Instance& Hierarchy::addBuildingStorey(const Instance& building, const Instance* ownerHistory) {
  const Value& buildingPlacement = building.get("ObjectPlacement");
  const Instance* parent =
      buildingPlacement.kind() == ValueKind::Entity ? document_.find(buildingPlacement.refId()) : nullptr;
  Instance& placement = addLocalPlacement(parent);
  Instance& storey = document_.create("IfcBuildingStorey");
  storey.set("GlobalId", Value::string(newGlobalId()));
  if (ownerHistory) storey.set("OwnerHistory", Value::ref(*ownerHistory));
  storey.set("ObjectPlacement", Value::ref(placement));
  storey.set("CompositionType", Value::enumeration("ELEMENT"));
  addRelatedObject(building, storey);
  return storey;
}

// Returns the first relation of the type that points at the relating instance, or null, in which
// case the callers create one and enter it in the cache. The cache is keyed by the relating id
// alone, so each relation type needs its own map: one storey can have both a containment and an
// aggregation relation.
Instance* Hierarchy::findRelation(std::string_view relationType, std::string_view relatingAttribute,
                                  const Instance& relating, std::map<std::int64_t, std::int64_t>& cache) {
  // The cache spares a scan per call; it is checked, since the caller may edit relations too.
  if (auto it = cache.find(relating.id()); it != cache.end()) {
    Instance* relation = document_.find(it->second);
    if (relation && relation->isA(relationType) && refersTo(relation->get(relatingAttribute), relating)) return relation;
    // The remembered relation is gone, has another type or points elsewhere, so the entry is
    // dropped and the scan below decides afresh.
    cache.erase(it);
  }
  for (Instance* relation : document_.instancesOfType(relationType)) {
    if (refersTo(relation->get(relatingAttribute), relating)) {
      cache[relating.id()] = relation->id();
      return relation;
    }
  }
  return nullptr;
}

// The known ids are kept per relation, not per attribute, so a given relation must always be
// passed with the same attribute name. Both callers do so, each with its own relation type.
void Hierarchy::appendOnce(Instance& relation, std::string_view attribute, const Instance& member) {
  const std::size_t index = relation.attributeIndex(attribute);
  // Scanning the set for every new member would make a storey of many products quadratic; the
  // ids seen are kept instead and read again only when the relation changed behind our back.
  MemberIds& known = members_[relation.id()];
  // The current flag marks an entry that has been filled at least once; without it, a fresh entry
  // whose default revision happened to match would pass as an empty member list.
  if (!known.current || known.revision != relation.revision()) {
    known.ids.clear();
    const Value& members = relation.get(index);
    if (members.kind() == ValueKind::List)
      for (const Value& existing : members.members())
        if (existing.kind() == ValueKind::Entity) known.ids.insert(existing.refId());
    known.revision = relation.revision();
    known.current = true;
  }
  if (known.ids.contains(member.id())) return;
  relation.append(index, Value::ref(member));
  known.ids.insert(member.id());
  // Taking over the revision after our own append keeps it from looking like an outside edit. If
  // the append moved it from 7 to 8 and 7 stayed stored, the next call would read the whole list
  // again.
  known.revision = relation.revision();
}

// Places the product in the storey's coordinate system and lists it in the storey's containment
// relation, which is returned whether found or new. Adding the same product to a storey twice
// leaves one entry.
Instance& Hierarchy::addBuildingProduct(const Instance& storey, Instance& product) {
  const Value& storeyPlacement = storey.get("ObjectPlacement");
  const Value& productPlacement = product.get("ObjectPlacement");
  if (storeyPlacement.kind() == ValueKind::Entity && productPlacement.kind() == ValueKind::Entity) {
    Instance* placement = document_.find(productPlacement.refId());
    // Only a local placement without a parent is attached; one already relative to something else
    // keeps its parent. The coordinates stay as they are and change meaning: with unrotated axes,
    // a product at height 3 in a storey at height 3 ends up at 6.
    if (placement && placement->isA("IfcLocalPlacement") && placement->get("PlacementRelTo").isNull())
      placement->set("PlacementRelTo", storeyPlacement);
  }
  Instance* relation = findRelation("IfcRelContainedInSpatialStructure", "RelatingStructure", storey, contained_);
  if (relation) {
    appendOnce(*relation, "RelatedElements", product);
    return *relation;
  }
  Instance& created = document_.create("IfcRelContainedInSpatialStructure");
  created.set("GlobalId", Value::string(newGlobalId()));
  created.set("OwnerHistory", storey.get("OwnerHistory"));
  // The first member is written directly. appendOnce reads it back from the list on its first call
  // for this relation, so a repeat of this product is still recognised.
  created.set("RelatedElements", Value::list({Value::ref(product)}));
  created.set("RelatingStructure", Value::ref(storey));
  contained_[storey.id()] = created.id();
  return created;
}

// Follows the same find, append or create path as containment, but leaves placements alone;
// addBuildingStorey sets the storey's placement itself before calling this.
Instance& Hierarchy::addRelatedObject(const Instance& relating, const Instance& related) {
  Instance* relation = findRelation("IfcRelAggregates", "RelatingObject", relating, aggregates_);
  if (relation) {
    appendOnce(*relation, "RelatedObjects", related);
    return *relation;
  }
  Instance& created = document_.create("IfcRelAggregates");
  created.set("GlobalId", Value::string(newGlobalId()));
  created.set("OwnerHistory", relating.get("OwnerHistory"));
  created.set("RelatingObject", Value::ref(relating));
  created.set("RelatedObjects", Value::list({Value::ref(related)}));
  aggregates_[relating.id()] = created.id();
  return created;
}

// Accepts either a single shape representation or an instance with a Representations list, such as
// a product's shape. All four ratios are checked before anything is created, so a rejected value
// leaves the document unchanged.
void Hierarchy::setSurfaceColour(const Instance& shape, double r, double g, double b, double alpha) {
  requireRatio(r, "red");
  requireRatio(g, "green");
  requireRatio(b, "blue");
  requireRatio(alpha, "alpha");

  std::vector<std::int64_t> items;
  const auto collectItems = [&](const Instance& representation) {
    const Value& list = representation.get("Items");
    if (list.kind() != ValueKind::List) return;
    for (const Value& item : list.members())
      if (item.kind() == ValueKind::Entity) items.push_back(item.refId());
  };
  if (shape.isA("IfcShapeRepresentation")) {
    collectItems(shape);
  } else {
    // References that resolve to nothing, and representations that are not IfcShapeRepresentation,
    // are passed over.
    const Value& representations = shape.get("Representations");
    if (representations.kind() == ValueKind::List)
      for (const Value& ref : representations.members())
        if (const Instance* representation = ref.kind() == ValueKind::Entity ? document_.find(ref.refId()) : nullptr)
          if (representation->isA("IfcShapeRepresentation")) collectItems(*representation);
  }
  // With nothing to colour, returning here avoids leaving a style in the document that no item
  // uses.
  if (items.empty()) return;

  Instance& colour = document_.create("IfcColourRgb");
  colour.set("Red", Value::real(r));
  colour.set("Green", Value::real(g));
  colour.set("Blue", Value::real(b));
  Instance& rendering = document_.create("IfcSurfaceStyleRendering");
  rendering.set("SurfaceColour", Value::ref(colour));
  // IFC stores transparency, the opposite of alpha: alpha 1 gives 0, fully opaque, and alpha 0.25
  // gives 0.75.
  rendering.set("Transparency", Value::real(1.0 - alpha));
  rendering.set("ReflectanceMethod", Value::enumeration("NOTDEFINED"));
  Instance& style = document_.create("IfcSurfaceStyle");
  style.set("Side", Value::enumeration("BOTH"));
  style.set("Styles", Value::list({Value::ref(rendering)}));
  Instance& assignment = document_.create("IfcPresentationStyleAssignment");
  assignment.set("Styles", Value::list({Value::ref(style)}));
  // The items share one style assignment, but each needs its own IfcStyledItem because that entity
  // refers to a single item.
  for (std::int64_t item : items) {
    Instance& styled = document_.create("IfcStyledItem");
    styled.set("Item", Value::ref(item));
    styled.set("Styles", Value::list({Value::ref(assignment)}));
  }
}

} // namespace ifclib::author
