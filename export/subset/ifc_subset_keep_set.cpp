#include "export/subset/ifc_subset_keep_set.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ifclib/model/attributes.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"
#include "ifclib/schema/schema.h"

namespace exports {
namespace {

constexpr std::array<std::string_view, 6> kSpatialTypes = {
    "IfcBuildingStorey", "IfcBuilding", "IfcSite", "IfcProject", "IfcSpatialZone", "IfcSpace"};

constexpr std::array<std::string_view, 9> kFilteredRelationshipTypes = {
    "IfcRelContainedInSpatialStructure", "IfcRelAggregates",   "IfcRelAssociatesMaterial",
    "IfcRelDefinesByProperties",         "IfcRelDefinesByTemplate", "IfcRelDefinesByType",
    "IfcRelVoidsElement",                "IfcRelFillsElement", "IfcRelDecomposes"};

constexpr std::array<std::string_view, 6> kNonTraversedTypes = {"IfcRelDefinesByProperties", "IfcRelDefinesByTemplate",
                                                                "IfcRelDefinesByType",       "IfcRelVoidsElement",
                                                                "IfcRelFillsElement",        "IfcOpeningElement"};
constexpr std::array<std::string_view, 3> kNonTraversedPrefixes = {"IfcProperty", "IfcQuantity", "IfcType"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <std::size_t N>
bool startsWithOneOf(std::string_view name, const std::array<std::string_view, N>& prefixes) noexcept {
  for (const std::string_view prefix : prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

// Every entity reference inside a value: a single reference, or a member of a list nested to any
// depth (B-spline control points are lists of lists), or inside a typed value (IFC4's
// IfcPropertySetDefinitionSet wraps a list of references). `inList` tells the two apart.
template <typename Visit>
void forEachReference(const ifclib::Value& value, bool inList, const Visit& visit) {
  switch (value.kind()) {
  case ifclib::ValueKind::Entity:
    visit(value.asEntity(), inList);
    return;
  case ifclib::ValueKind::List:
    for (const ifclib::Value member : value.asList()) forEachReference(member, true, visit);
    return;
  case ifclib::ValueKind::Typed:
    forEachReference(value.wrapped(), inList, visit);
    return;
  default:
    return;
  }
}

// The attribute's name in the declaration; empty for an untyped record.
std::string_view attributeName(const ifclib::Entity& entity, std::size_t index) {
  const ifclib::schema::EntityDef* declaration = entity.declaration();
  if (!declaration || index >= declaration->attributes.size()) return {};
  return declaration->attributes[index].name;
}

struct SpatialContainmentIndex {
  std::unordered_map<std::int32_t, std::int32_t> structure;              // element -> RelatingStructure
  std::unordered_map<std::int32_t, std::int32_t> containingRelationship; // element -> relationship
};

using MaterialAssociationIndex = std::unordered_map<std::int32_t, std::vector<std::int32_t>>;
using AggregationIndex = std::unordered_map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;
// grid axis -> the grid that lists it
using GridAxisIndex = std::unordered_map<std::int32_t, std::int32_t>;

// The inverse indexes the closure climbs.
struct InverseIndexes {
  SpatialContainmentIndex containment;
  MaterialAssociationIndex materials;
  AggregationIndex aggregation;
  GridAxisIndex gridOfAxis;
};

SpatialContainmentIndex indexSpatialContainment(const ifclib::File& file) {
  SpatialContainmentIndex index;
  for (const ifclib::Entity& relationship : file.findInstancesOfType("IfcRelContainedInSpatialStructure")) {
    const ifclib::Entity structure = ifclib::entityAttribute(relationship, "RelatingStructure");
    if (!structure) continue;
    for (const ifclib::Entity& element : ifclib::entityListAttribute(relationship, "RelatedElements")) {
      index.structure[element.id()] = structure.id();
      index.containingRelationship[element.id()] = relationship.id();
    }
  }
  return index;
}

MaterialAssociationIndex indexMaterialAssociations(const ifclib::File& file) {
  MaterialAssociationIndex index;
  for (const ifclib::Entity& relationship : file.findInstancesOfType("IfcRelAssociatesMaterial")) {
    for (const ifclib::Entity& object : ifclib::entityListAttribute(relationship, "RelatedObjects"))
      index[object.id()].push_back(relationship.id());
  }
  return index;
}

AggregationIndex indexAggregations(const ifclib::File& file) {
  AggregationIndex index;
  for (const ifclib::Entity& relationship : file.findInstancesOfType("IfcRelAggregates")) {
    const ifclib::Entity whole = ifclib::entityAttribute(relationship, "RelatingObject");
    if (!whole) continue;
    for (const ifclib::Entity& part : ifclib::entityListAttribute(relationship, "RelatedObjects"))
      index[part.id()] = {whole.id(), relationship.id()};
  }
  return index;
}

// A grid placement names its axes, never the grid, yet the grid carries the placement that the
// intersections are measured in: an extract that keeps the axes without their grid cannot place
// anything on it.
GridAxisIndex indexGridAxes(const ifclib::File& file) {
  GridAxisIndex index;
  for (const ifclib::Entity& grid : file.findInstancesOfType("IfcGrid")) {
    for (const char* list : {"UAxes", "VAxes", "WAxes"})
      for (const ifclib::Entity& axis : ifclib::entityListAttribute(grid, list)) index.emplace(axis.id(), grid.id());
  }
  return index;
}

class Closure {
public:
  // `file` must be open (its schema is known).
  Closure(const ifclib::File& file, SubsetKeepSet& keep) : file_(file), schema_(*file.schema()), keep_(keep) {}

  void queueUnlessKept(std::int32_t id) {
    if (!keep_.contains(id)) queue_.push_back(id);
  }

  // Forward references of one entity. A filtered relationship's lists never pull in elements
  // or spatial structures: the closure reaches those through the inverse indexes only.
  void queueReferencedEntities(const ifclib::Entity& entity) {
    const bool filtered = isFilteredRelationshipType(entity.typeName());
    const std::size_t count = entity.attributeCount();
    for (std::size_t i = 0; i < count; ++i) {
      forEachReference(entity.get(i), false, [&](const ifclib::Entity& candidate, bool inList) {
        const std::int32_t id = candidate.id();
        if (id <= 0 || keep_.contains(id)) return;
        const std::string_view name = candidate.typeName();
        if (isNonTraversedType(name)) return;
        if (inList && filtered && (isSubsetElementType(schema_, name) || isSpatialType(name))) return;
        queue_.push_back(id);
      });
    }
  }

  void run(const std::vector<std::int32_t>& selected, const InverseIndexes& indexes) {
    const SpatialContainmentIndex& containment = indexes.containment;
    const MaterialAssociationIndex& materials = indexes.materials;
    const AggregationIndex& aggregation = indexes.aggregation;
    queue_.assign(selected.begin(), selected.end());
    const std::unordered_set<std::int32_t> chosen(selected.begin(), selected.end());
    while (!queue_.empty()) {
      const std::int32_t id = queue_.front();
      queue_.pop_front();
      if (!keep_.insert(id).second) continue;
      const ifclib::Entity entity = file_.byId(id);
      queueReferencedEntities(entity);

      const std::string_view name = entity.typeName();
      if (isNonTraversedType(name)) continue;

      if (const auto it = indexes.gridOfAxis.find(id); it != indexes.gridOfAxis.end() && !keep_.contains(it->second)) {
        queue_.push_back(it->second);
        gridsForAxes_.insert(it->second);
      }
      // A grid kept for its axes brings what it refers to (its placement, axes and
      // representation), not the structure that contains it: it is no product of the extract.
      if (gridsForAxes_.contains(id) && !chosen.contains(id)) continue;

      if (const auto it = containment.structure.find(id); it != containment.structure.end()) {
        queueUnlessKept(it->second);
        queueUnlessKept(containment.containingRelationship.at(id));
      }
      if (const auto it = materials.find(id); it != materials.end()) {
        for (const std::int32_t relationship : it->second) {
          queueUnlessKept(relationship);
          const ifclib::Entity material = ifclib::entityAttribute(file_.byId(relationship), "RelatingMaterial");
          if (material) queueUnlessKept(material.id());
        }
      }
      if (isSpatialType(name)) {
        if (const auto it = aggregation.find(id); it != aggregation.end()) {
          queueUnlessKept(it->second.first);
          queueUnlessKept(it->second.second);
        }
      }
    }
  }

private:
  const ifclib::File& file_;
  const ifclib::schema::Schema& schema_;
  SubsetKeepSet& keep_;
  std::deque<std::int32_t> queue_;
  std::unordered_set<std::int32_t> gridsForAxes_;
};

// Whether any "Related..." attribute of the relationship holds a member of `kept` that is not in
// `excluded`.
bool relatesKept(const ifclib::Entity& relationship, const SubsetKeepSet& kept,
                 const std::unordered_set<std::int32_t>& excluded) {
  bool found = false;
  const std::size_t count = relationship.attributeCount();
  for (std::size_t i = 0; i < count && !found; ++i) {
    if (!attributeName(relationship, i).starts_with("Related")) continue;
    forEachReference(relationship.get(i), false, [&](const ifclib::Entity& member, bool) {
      if (kept.contains(member.id()) && !excluded.contains(member.id())) found = true;
    });
  }
  return found;
}

// Storeys that directly contain no selected product are removed, unless a kept entity still
// needs them: one that names the storey in a reference the copy writes as it stands (any
// reference of an entity that is not a filtered relationship), or a filtered relationship that
// has the storey on its single-reference (relating) side and still relates something kept.
// References from a filtered relationship's lists do not count: the copy filters them.
void pruneUnselectedStoreys(SubsetKeepSet& keep, const ifclib::File& file, const std::vector<std::int32_t>& selected,
                            const SpatialContainmentIndex& containment) {
  std::unordered_set<std::int32_t> containers;
  for (const std::int32_t id : selected)
    if (const auto it = containment.structure.find(id); it != containment.structure.end()) containers.insert(it->second);
  const std::unordered_set<std::int32_t> chosen(selected.begin(), selected.end());

  std::unordered_set<std::int32_t> candidates;
  for (const std::int32_t id : keep)
    if (file.byId(id).typeName() == "IfcBuildingStorey" && !containers.contains(id) && !chosen.contains(id))
      candidates.insert(id);
  if (candidates.empty()) return;

  // Who refers to each candidate, and how.
  struct Referrer {
    ifclib::Entity entity;
    bool inList;
  };
  std::unordered_map<std::int32_t, std::vector<Referrer>> referrers;
  for (const std::int32_t id : keep) {
    if (candidates.contains(id)) continue;
    const ifclib::Entity entity = file.byId(id);
    const std::size_t count = entity.attributeCount();
    for (std::size_t i = 0; i < count; ++i) {
      forEachReference(entity.get(i), false, [&](const ifclib::Entity& target, bool inList) {
        if (candidates.contains(target.id())) referrers[target.id()].push_back({entity, inList});
      });
    }
  }

  // A candidate that turns out needed relates its own parts again, which may make a relationship
  // that names another candidate survive: repeat until nothing changes.
  bool changed = true;
  while (changed) {
    changed = false;
    for (auto it = candidates.begin(); it != candidates.end();) {
      bool needed = false;
      for (const Referrer& referrer : referrers[*it]) {
        if (!isFilteredRelationshipType(referrer.entity.typeName())) {
          needed = true;
        } else if (!referrer.inList && relatesKept(referrer.entity, keep, candidates)) {
          needed = true;
        }
        if (needed) break;
      }
      if (needed) {
        it = candidates.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
  for (const std::int32_t id : candidates) keep.erase(id);
}

// Whether a kept relationship can stand in the extract: its relating side is kept, and a
// filtered relationship still relates something kept.
bool relationshipStands(const ifclib::Entity& relationship, const SubsetKeepSet& keep) {
  static const std::unordered_set<std::int32_t> kNone;
  const std::size_t count = relationship.attributeCount();
  for (std::size_t i = 0; i < count; ++i) {
    if (!attributeName(relationship, i).starts_with("Relating")) continue;
    bool missing = false;
    forEachReference(relationship.get(i), false, [&](const ifclib::Entity& target, bool) {
      if (!keep.contains(target.id())) missing = true;
    });
    if (missing) return false;
  }
  if (isFilteredRelationshipType(relationship.typeName()) && !relatesKept(relationship, keep, kNone)) return false;
  return true;
}

// Dropping one relationship may leave another without its relating side (a relationship may
// relate relationships): repeat until every kept relationship stands.
void dropRelationshipsThatCannotStand(SubsetKeepSet& keep, const ifclib::File& file) {
  std::vector<ifclib::Entity> relationships;
  for (const std::int32_t id : keep) {
    const ifclib::Entity entity = file.byId(id);
    if (entity.isA("IfcRelationship")) relationships.push_back(entity);
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (const ifclib::Entity& relationship : relationships) {
      if (!keep.contains(relationship.id())) continue;
      if (relationshipStands(relationship, keep)) continue;
      keep.erase(relationship.id());
      changed = true;
    }
  }
}

} // namespace

bool isSpatialType(std::string_view typeName) noexcept { return isOneOf(typeName, kSpatialTypes); }

bool isFilteredRelationshipType(std::string_view typeName) noexcept {
  return isOneOf(typeName, kFilteredRelationshipTypes);
}

bool isNonTraversedType(std::string_view typeName) noexcept {
  return isOneOf(typeName, kNonTraversedTypes) || startsWithOneOf(typeName, kNonTraversedPrefixes);
}

bool isSubsetElementType(const ifclib::schema::Schema& schema, std::string_view typeName) noexcept {
  if (isSpatialType(typeName) || isNonTraversedType(typeName) || isFilteredRelationshipType(typeName)) return false;
  const ifclib::schema::EntityDef* declaration = schema.entity(typeName);
  // The schema's lookup ignores case; the names here are compared as declared.
  if (!declaration || declaration->name != typeName) return false;
  const auto isA = [&](std::string_view supertype) {
    const ifclib::schema::EntityDef* other = schema.entity(supertype);
    return other && declaration->isA(*other);
  };
  // Resource entities (geometry, topology, presentation, actors, units, materials) have no
  // IfcRoot; relationships are reached through the inverse indexes; groups and contexts (the
  // project library) have no other way into the extract than the relationship that names them.
  return isA("IfcRoot") && !isA("IfcRelationship") && !isA("IfcGroup") && !isA("IfcContext");
}

SubsetKeepSet computeSubsetKeepSet(const ifclib::File& file, const std::vector<std::int32_t>& selected) {
  SubsetKeepSet keep;
  if (selected.empty() || !file.schema()) return keep;
  const InverseIndexes indexes{indexSpatialContainment(file), indexMaterialAssociations(file), indexAggregations(file),
                               indexGridAxes(file)};

  Closure closure(file, keep);
  closure.run(selected, indexes);
  // Products outside the spatial structure (loose, or parts of an assembly, which are not climbed)
  // never reach the project; without it the extract would lose its units and contexts.
  std::vector<std::int32_t> projects;
  for (const ifclib::Entity& project : file.findInstancesOfType("IfcProject"))
    if (!keep.contains(project.id())) projects.push_back(project.id());
  if (!projects.empty()) closure.run(projects, indexes);

  pruneUnselectedStoreys(keep, file, selected, indexes.containment);
  dropRelationshipsThatCannotStand(keep, file);
  return keep;
}

} // namespace exports
