#pragma once
// IFC4 authoring: a new IFC4 Document with the conveniences that building a project hierarchy
// needs, namely owner history, project with units and the "Model" representation context,
// local placements, storeys under a building, containment and aggregation relations, surface
// colours and new GlobalIds.
//
// Every helper adds its entities to document() at once, under the next free ids, in the order
// its comment gives. Instances passed in must belong to document(). Errors are ifclib::Error.
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/matrix4.h"
#include "ifclib/author/global_id.h"
#include "ifclib/edit/document.h"

namespace ifclib::author {

using Vec3 = base::Vec3;

// Where new GlobalIds and time stamps come from; empty members take the system's. Tests inject
// both to get the same file on every run.
struct Sources {
  std::function<Bits128()> random128;
  // Seconds since 1970-01-01T00:00:00 UTC.
  std::function<std::int64_t()> clock;
};

// The records behind an owner history. No text here may name another authoring tool: files
// are classified by such words elsewhere.
struct OwnerHistoryInfo {
  std::string personFamilyName = "User";
  std::string organizationName = "Orvelt";
  std::string applicationFullName = "Orvelt Stelvane";
  std::string applicationIdentifier = "Stelvane2";
  std::string applicationVersion = "1.0";
};

enum class LengthUnit { Millimetre, Metre };

struct ProjectInfo {
  std::string name; // empty leaves Name unset
  LengthUnit lengthUnit = LengthUnit::Millimetre;
};

class Hierarchy {
public:
  // A new IFC4 document whose FILE_NAME time stamp is the clock's now.
  explicit Hierarchy(Sources sources = {});
  Hierarchy(const Hierarchy&) = delete;
  Hierarchy& operator=(const Hierarchy&) = delete;

  [[nodiscard]] edit::Document& document() noexcept { return document_; }
  [[nodiscard]] const edit::Document& document() const noexcept { return document_; }

  // A new GlobalId from the random source (encodeGlobalId).
  [[nodiscard]] std::string newGlobalId();
  // The clock's now, in seconds.
  [[nodiscard]] std::int64_t now();

  // IfcPerson (FamilyName), IfcOrganization (Name), IfcPersonAndOrganization, IfcApplication
  // (developed by that organisation) and IfcOwnerHistory (ChangeAction ADDED, CreationDate now).
  // Returns the owner history.
  edit::Instance& addOwnerHistory(const OwnerHistoryInfo& info = {});

  // The "Model" context (representationContext), the units and the IfcProject with a new
  // GlobalId, the owner history, the name, RepresentationContexts (the context) and
  // UnitsInContext. Units: an IfcSIUnit LENGTHUNIT METRE with the prefix MILLI for millimetres
  // and none for metres; an IfcSIUnit PLANEANGLEUNIT RADIAN, IfcDimensionalExponents (all 0), an
  // IfcMeasureWithUnit of IFCPLANEANGLEMEASURE(pi/180) radians and the IfcConversionBasedUnit
  // PLANEANGLEUNIT 'DEGREE'; the IfcUnitAssignment of the length and degree units.
  edit::Instance& addProject(const edit::Instance& ownerHistory, const ProjectInfo& info = {});

  // The IfcGeometricRepresentationContext (not a sub-context) whose ContextType is `type`. The
  // first call for a type creates it: a world coordinate system at the origin (IfcCartesianPoint,
  // IfcAxis2Placement3D), then the context (3 dimensions, precision 1.E-05), added to the
  // project's RepresentationContexts when a project exists.
  edit::Instance& representationContext(std::string_view type = "Model");

  // IfcCartesianPoint (origin), IfcDirection (Z axis), IfcDirection (X axis),
  // IfcAxis2Placement3D and IfcLocalPlacement, relative to `relativeTo` when given.
  edit::Instance& addLocalPlacement(const edit::Instance* relativeTo, const Vec3& origin = {0, 0, 0},
                                    const Vec3& zAxis = {0, 0, 1}, const Vec3& xAxis = {1, 0, 0});

  // An IfcBuildingStorey (new GlobalId, the owner history when given, CompositionType ELEMENT)
  // whose placement, at the origin, is relative to the building's placement (or absolute when
  // the building has none); the placement's entities come first. The storey is aggregated
  // under the building (addRelatedObject). Returns the storey.
  edit::Instance& addBuildingStorey(const edit::Instance& building, const edit::Instance* ownerHistory);

  // Contains the product in the storey: the storey's IfcRelContainedInSpatialStructure gets the
  // product appended to RelatedElements (unless it is there already), or is created (new
  // GlobalId, the storey's owner history) when the storey has none. A product whose
  // ObjectPlacement is an IfcLocalPlacement without PlacementRelTo gets the storey's placement
  // there. Returns the relation.
  edit::Instance& addBuildingProduct(const edit::Instance& storey, edit::Instance& product);

  // Aggregates `related` under `relating`: the relating object's IfcRelAggregates gets it
  // appended to RelatedObjects (unless it is there already), or is created (new GlobalId, the
  // relating object's owner history) when there is none. Returns the relation.
  edit::Instance& addRelatedObject(const edit::Instance& relating, const edit::Instance& related);

  // Styles every item of every representation of `shape` (an IfcProductDefinitionShape or an
  // IfcShapeRepresentation) with one surface colour: IfcColourRgb (r, g, b),
  // IfcSurfaceStyleRendering (that colour, Transparency 1 - alpha, ReflectanceMethod NOTDEFINED),
  // IfcSurfaceStyle (Side BOTH), IfcPresentationStyleAssignment, then one IfcStyledItem per item.
  // Adds nothing when the shape has no items. Components are ratios from 0 to 1; any other value
  // throws Error before anything is added.
  void setSurfaceColour(const edit::Instance& shape, double r, double g, double b, double alpha = 1.0);

private:
  edit::Instance* findRelation(std::string_view relationType, std::string_view relatingAttribute,
                               const edit::Instance& relating, std::map<std::int64_t, std::int64_t>& cache);
  // Appends a reference to the relation's set unless it is there already (the sets of the
  // relations hold each object once).
  void appendOnce(edit::Instance& relation, std::string_view attribute, const edit::Instance& member);
  edit::Instance& addPoint(const Vec3& p);
  edit::Instance& addDirection(const Vec3& d);

  edit::Document document_;
  Sources sources_;
  std::optional<RandomBits> random_;
  std::map<std::int64_t, std::int64_t> aggregates_; // relating id -> IfcRelAggregates id
  std::map<std::int64_t, std::int64_t> contained_;  // storey id -> IfcRelContainedInSpatialStructure id
  struct MemberIds {
    bool current = false;
    std::uint64_t revision = 0; // of the relation when `ids` was last brought up to date
    std::unordered_set<std::int64_t> ids;
  };
  std::map<std::int64_t, MemberIds> members_; // relation id -> ids its set refers to
};

} // namespace ifclib::author
