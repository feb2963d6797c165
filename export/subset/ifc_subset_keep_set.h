#pragma once
// Which entities of an IFC file an extract of some of its products must hold: the keep set.
//
// From the chosen products the closure follows every forward reference (placements,
// representations and their geometric resources, owner history, units, contexts) and three
// inverse relationships: the spatial containment of an entity, its material associations, and,
// for spatial structures, the aggregation that climbs to the project. A kept grid axis brings the
// grid that lists it (IfcGrid's UAxes, VAxes, WAxes), with what the grid refers to but not the
// structure that contains it: a grid placement measures its intersections in the grid's placement.
// Property sets, quantities,
// type objects, openings and the relationships that attach them are left out. The project is
// always kept, with its units and contexts, even when no chosen product is spatially contained.
//
// The set is then made self-contained, so that an extract written from it never names an id it
// does not hold:
// - a storey that contains no chosen product directly is pruned, unless a kept entity still
//   needs it: an entity that refers to it as it stands, or a relationship that has it as its
//   relating side and still relates something kept (so a space keeps the storey it belongs to);
// - a relationship (an IfcRelationship) whose relating side ("Relating..." attributes) is
//   not kept is dropped, and so is a filtered relationship whose related side ("Related..."
//   attributes) holds nothing kept once its lists are filtered.
// A reference that is still left dangling (a kept entity naming a property, a type object or
// an opening) is the writer's to refuse.
//
// Schema-generic: only declarations and their subtype relation, attribute values and instances by
// type and id are used.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace ifclib {
class File;
namespace schema {
class Schema;
}
} // namespace ifclib

namespace exports {

// Express ids, iterated in ascending order.
using SubsetKeepSet = std::set<std::int32_t>;

// Type names are compared byte for byte, as the library's declarations spell them ("IfcWall";
// "IFCWALL" matches nothing).

// IfcBuildingStorey, IfcBuilding, IfcSite, IfcProject, IfcSpatialZone, IfcSpace.
[[nodiscard]] bool isSpatialType(std::string_view typeName) noexcept;
// Relationships whose entity lists are never followed and are filtered to kept members when
// copied: IfcRelContainedInSpatialStructure, IfcRelAggregates, IfcRelAssociatesMaterial,
// IfcRelDefinesByProperties, IfcRelDefinesByTemplate, IfcRelDefinesByType, IfcRelVoidsElement,
// IfcRelFillsElement, IfcRelDecomposes.
[[nodiscard]] bool isFilteredRelationshipType(std::string_view typeName) noexcept;
// Never reached through a reference, never expanded through an inverse relationship:
// IfcRelDefinesByProperties, IfcRelDefinesByTemplate, IfcRelDefinesByType, IfcRelVoidsElement,
// IfcRelFillsElement, IfcOpeningElement, and every name starting with IfcProperty, IfcQuantity
// or IfcType.
[[nodiscard]] bool isNonTraversedType(std::string_view typeName) noexcept;
// Element-like: an entity of `schema`, spelled as declared, that is none of the above kinds and
// a subtype of IfcRoot other than a relationship (IfcRelationship), a group (IfcGroup) or a
// context (IfcContext, the project library): products, type objects, processes, controls,
// property definitions. Resource entities (geometry, topology, presentation, units, materials,
// actors) are not. A list member of a filtered relationship of such a type (or of a spatial type)
// is not followed.
[[nodiscard]] bool isSubsetElementType(const ifclib::schema::Schema& schema, std::string_view typeName) noexcept;

// The keep set of the selected ids (order as given, duplicates allowed). Each id must name an
// instance of `file` (the caller checks; ifclib::Error otherwise). A selected id is kept, a
// selected storey too, unless it is a relationship that cannot stand (see above). A relationship
// whose schema lacks an attribute read here, or that holds a value of another kind there, adds
// nothing through it. Empty for an empty selection and for a file that did not open.
[[nodiscard]] SubsetKeepSet computeSubsetKeepSet(const ifclib::File& file, const std::vector<std::int32_t>& selected);

} // namespace exports
