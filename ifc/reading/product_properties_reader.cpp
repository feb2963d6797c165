#include "ifc/reading/product_properties_reader.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "ifclib/model/attributes.h"
#include "ifclib/model/property_text.h"

namespace ifc {
namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TypeObjectIndex buildTypeObjectIndex(const IfcFileHandle& handle) {
  TypeObjectIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;
  for (const ifclib::Entity& relationship : file->findInstancesOfType("IfcRelDefinesByType")) {
    const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType");
    if (!typeObject) continue;
    for (const ifclib::Entity& object : ifclib::entityListAttribute(relationship, "RelatedObjects"))
      index.typeByObjectId.try_emplace(object.id(), typeObject);
  }
  return index;
}

bool relatedObjectsContain(const ifclib::Value& objects, std::int32_t expressId) {
  if (!objects.isList()) return false;
  for (const ifclib::Value member : objects.asList()) {
    if (!member.isEntity()) continue;
    const ifclib::Entity object = member.asEntity();
    if (object && object.id() == expressId) return true;
  }
  return false;
}

TypeObjectResult findTypeObject(const IfcFileHandle& handle, std::int32_t expressId, const TypeObjectIndex* typeIndex) {
  TypeObjectResult result;
  const ifclib::File* file = handle.file();
  if (!file) return result;
  result.product = file->find(expressId);
  if (!result.product) return result;

  // IFC2X3 has no IsTypedBy: the relationships are searched below.
  if (const std::optional<std::vector<ifclib::Entity>> typedBy = result.product.findInverse("IsTypedBy")) {
    for (const ifclib::Entity& relationship : *typedBy) {
      if (!ifclib::isExactly(relationship, "IfcRelDefinesByType")) continue;
      if (const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType")) {
        result.typeObject = typeObject;
        break;
      }
    }
  }

  if (!result.typeObject) {
    if (typeIndex) {
      const auto found = typeIndex->typeByObjectId.find(expressId);
      if (found != typeIndex->typeByObjectId.end()) result.typeObject = found->second;
    } else {
      for (const ifclib::Entity& relationship : file->findInstancesOfType("IfcRelDefinesByType")) {
        if (!relatedObjectsContain(ifclib::attributeValue(relationship, "RelatedObjects"), expressId)) continue;
        if (const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType")) {
          result.typeObject = typeObject;
          break;
        }
      }
    }
  }

  if (result.typeObject) {
    result.typeName = ifclib::textAttribute(result.typeObject, "Name");
    if (result.typeName.empty()) result.typeName = std::string(result.typeObject.typeName());
  }
  return result;
}

void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             const TypeObjectIndex* typeIndex) {
  const TypeObjectResult found = findTypeObject(handle, expressId, typeIndex);
  if (found.product) collectPropertySets(found.product, result.propertySets, result.quantitySets);
  if (found.typeObject) {
    result.typeName = found.typeName;
    collectPropertySets(found.typeObject, result.typePropertySets, result.typeQuantitySets);
  }
}

void collectPropertySets(const ifclib::Entity& entity, std::vector<PropertySet>& propertySets,
                         std::vector<PropertySet>& quantitySets) {
  collectPropertyDefinitions(entity, propertySets, quantitySets);
  dedupAndSortPropertySets(propertySets);
  dedupAndSortPropertySets(quantitySets);
}

void collectPropertyDefinitions(const ifclib::Entity& entity, std::vector<PropertySet>& propertySets,
                                std::vector<PropertySet>& quantitySets) {
  if (!entity) return;
  // Type objects have no IsDefinedBy; their sets follow.
  if (const std::optional<std::vector<ifclib::Entity>> definedBy = entity.findInverse("IsDefinedBy")) {
    for (const ifclib::Entity& relationship : *definedBy) {
      if (!ifclib::isExactly(relationship, "IfcRelDefinesByProperties")) continue;
      // A set of definitions (allowed by later schemas) is no single definition: passed over.
      const ifclib::Entity definition = ifclib::entityAttribute(relationship, "RelatingPropertyDefinition");
      if (definition) readPropertyDefinition(definition, propertySets, quantitySets);
    }
  }
  // Occurrences have no HasPropertySets.
  for (const ifclib::Entity& definition : ifclib::entityListAttribute(entity, "HasPropertySets"))
    readPropertyDefinition(definition, propertySets, quantitySets);
}

void readPropertyDefinition(const ifclib::Entity& definition, std::vector<PropertySet>& propertySets,
                            std::vector<PropertySet>& quantitySets) {
  if (!definition) return;
  if (ifclib::isExactly(definition, "IfcPropertySet")) {
    PropertySet set;
    set.name = ifclib::textAttribute(definition, "Name");
    if (set.name.empty()) set.name = "PropertySet";
    readPropertySetProperties(set, definition);
    if (!set.items.empty()) propertySets.push_back(std::move(set));
  } else if (ifclib::isExactly(definition, "IfcElementQuantity")) {
    PropertySet set;
    set.name = ifclib::textAttribute(definition, "Name");
    if (set.name.empty()) set.name = "Quantities";
    readQuantities(set, definition);
    if (!set.items.empty()) quantitySets.push_back(std::move(set));
  }
}

void readPropertySetProperties(PropertySet& set, const ifclib::Entity& propertySet) {
  for (const ifclib::Entity& property : ifclib::entityListAttribute(propertySet, "HasProperties"))
    readProperty(set, property);
}

bool readProperty(PropertySet& set, const ifclib::Entity& property) {
  if (!property) return false;
  if (!isOneOf(property.typeName(), {"IfcPropertySingleValue", "IfcPropertyEnumeratedValue",
                                     "IfcPropertyBoundedValue", "IfcPropertyListValue"}))
    return false;
  std::string name = ifclib::textAttribute(property, "Name");
  if (name.empty()) return false;
  set.items.emplace_back(std::move(name), ifclib::propertyValueText(property));
  return true;
}

void readQuantities(PropertySet& set, const ifclib::Entity& elementQuantity) {
  for (const ifclib::Entity& quantity : ifclib::entityListAttribute(elementQuantity, "Quantities")) {
    std::string name = ifclib::textAttribute(quantity, "Name");
    if (name.empty()) continue;
    set.items.emplace_back(std::move(name), ifclib::quantityValueText(quantity));
  }
}

void dedupAndSortPropertySets(std::vector<PropertySet>& sets) {
  std::unordered_set<std::string> seen;
  std::vector<PropertySet> kept;
  kept.reserve(sets.size());
  for (PropertySet& set : sets) {
    if (seen.insert(set.name).second) kept.push_back(std::move(set));
  }
  // std::string compares bytes as unsigned values, the shorter name first on a common prefix.
  std::sort(kept.begin(), kept.end(), [](const PropertySet& a, const PropertySet& b) { return a.name < b.name; });
  sets = std::move(kept);
}

} // namespace ifc
