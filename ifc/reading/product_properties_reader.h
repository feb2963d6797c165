#pragma once
// A product's property sets, quantity sets and type object as the properties panel and the
// property filter show them: every value turned into its display text once, at load time (the
// texts of ifclib/model/property_text.h).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/reading/ifc_file_access.h"
#include "ifc/records/property_set.h"

namespace ifc {

// The five property fields of one loaded product. Each set list holds every name once, sorted by
// name in ascending byte order.
struct ProductPropertyResult {
  std::vector<PropertySet> propertySets;
  std::vector<PropertySet> quantitySets;
  std::string typeName; // the type object's Name, else its class name; empty without a type object
  std::vector<PropertySet> typePropertySets;
  std::vector<PropertySet> typeQuantitySets;
};

// For every object named in the RelatedObjects of an IfcRelDefinesByType with a readable
// RelatingType, that type object; the first relationship in instance order wins. Replaces a walk
// over all relationships per product (every product of an IFC2X3 file takes that walk) with one
// walk per load, with the same answers. Read-only once built; shared by all threads.
struct TypeObjectIndex {
  std::unordered_map<std::int32_t, ifclib::Entity> typeByObjectId;
};

[[nodiscard]] TypeObjectIndex buildTypeObjectIndex(const IfcFileHandle& handle);

struct TypeObjectResult {
  ifclib::Entity product;    // null when the id names no instance
  ifclib::Entity typeObject; // null when there is none
  std::string typeName;      // empty without a type object
};

// The product's type object through its IsTypedBy inverse, else through the file's
// IfcRelDefinesByType relationships: from `typeIndex` when given, else by walking them all.
[[nodiscard]] TypeObjectResult findTypeObject(const IfcFileHandle& handle, std::int32_t expressId,
                                              const TypeObjectIndex* typeIndex = nullptr);

// Fills `result` (expected empty) for the product; leaves it empty for an id that names no
// instance or a handle without a file. Never throws an error of the IFC library; writes no log.
// Safe from several threads at once (each with its own result).
void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             const TypeObjectIndex* typeIndex = nullptr);

// True when a member of the aggregate is a reference to the instance with that id; false for a
// value that is not an aggregate.
[[nodiscard]] bool relatedObjectsContain(const ifclib::Value& objects, std::int32_t expressId);

// The sets of an entity: gathered (collectPropertyDefinitions), then each list de-duplicated by
// name (first wins) and sorted by name.
void collectPropertySets(const ifclib::Entity& entity, std::vector<PropertySet>& propertySets,
                         std::vector<PropertySet>& quantitySets);
// In gathering order: the entity's IsDefinedBy property definitions, then its HasPropertySets.
void collectPropertyDefinitions(const ifclib::Entity& entity, std::vector<PropertySet>& propertySets,
                                std::vector<PropertySet>& quantitySets);
// An IfcPropertySet with items goes to `propertySets`, an IfcElementQuantity with items to
// `quantitySets`; anything else (or a null handle) adds nothing.
void readPropertyDefinition(const ifclib::Entity& definition, std::vector<PropertySet>& propertySets,
                            std::vector<PropertySet>& quantitySets);
void readPropertySetProperties(PropertySet& set, const ifclib::Entity& propertySet);
bool readProperty(PropertySet& set, const ifclib::Entity& property);
void readQuantities(PropertySet& set, const ifclib::Entity& elementQuantity);
void dedupAndSortPropertySets(std::vector<PropertySet>& sets);

} // namespace ifc
