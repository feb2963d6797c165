#include "ifc/reading/product_properties_reader.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/numtext.h"
#include "ifc/reading/entity_reading.h"

namespace ifc {
namespace {

using detail::entityAttribute;
using detail::isClass;

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string fixedText(double value) { return base::formatFixed(value, 6); }

// A scalar by its kind; anything else (null, logical, enumeration, binary, aggregate) as the STEP
// text of `whole`, the value instance it came from.
std::string scalarText(const ifclib::Value& scalar, const ifclib::Value& whole) {
  switch (scalar.kind()) {
    case ifclib::ValueKind::Integer: return base::formatInt(scalar.asInt());
    case ifclib::ValueKind::Boolean: return scalar.asBool() ? "true" : "false";
    case ifclib::ValueKind::Real: return fixedText(scalar.asReal());
    case ifclib::ValueKind::String: return std::string(scalar.asString());
    default: return whole.toStep();
  }
}

std::string joinedValueTexts(const ifclib::Value& list) {
  if (list.isNull()) return {};
  std::string text;
  bool first = true;
  for (const ifclib::Value member : list.asList()) {
    if (!first) text += ", ";
    first = false;
    text += ifcValueText(member);
  }
  return text;
}

// An attribute that the schema of the file may not have (IFC2X3 bounded values have no set
// point) reads as unset.
ifclib::Value optionalAttribute(const ifclib::Entity& entity, const char* name) {
  try {
    return entity.get(name);
  } catch (const ifclib::Error&) {
    return {};
  }
}

ifclib::Entity relatingTypeOf(const ifclib::Entity& relationship) {
  try {
    return entityAttribute(relationship, "RelatingType");
  } catch (const ifclib::Error&) {
    return {};
  }
}

} // namespace

TypeObjectIndex buildTypeObjectIndex(const IfcFileHandle& handle) {
  TypeObjectIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;
  for (const ifclib::Entity& relationship : detail::instancesOrNone(*file, "IfcRelDefinesByType")) {
    const ifclib::Entity typeObject = relatingTypeOf(relationship);
    if (!typeObject) continue;
    try {
      for (const ifclib::Entity& object : detail::entityListAttribute(relationship, "RelatedObjects"))
        index.typeByObjectId.try_emplace(object.id(), typeObject);
    } catch (const ifclib::Error&) {
    }
  }
  return index;
}

bool relatedObjectsContain(const ifclib::Value& objects, std::int32_t expressId) {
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

  try {
    for (const ifclib::Entity& relationship : result.product.inverse("IsTypedBy")) {
      if (!isClass(relationship, "IfcRelDefinesByType")) continue;
      if (const ifclib::Entity typeObject = relatingTypeOf(relationship)) {
        result.typeObject = typeObject;
        break;
      }
    }
  } catch (const ifclib::Error&) {
    // IFC2X3 has no IsTypedBy: the relationships are searched below.
  }

  if (!result.typeObject) {
    if (typeIndex) {
      const auto found = typeIndex->typeByObjectId.find(expressId);
      if (found != typeIndex->typeByObjectId.end()) result.typeObject = found->second;
    } else {
      for (const ifclib::Entity& relationship : detail::instancesOrNone(*file, "IfcRelDefinesByType")) {
        try {
          if (!relatedObjectsContain(relationship.get("RelatedObjects"), expressId)) continue;
        } catch (const ifclib::Error&) {
          continue;
        }
        if (const ifclib::Entity typeObject = relatingTypeOf(relationship)) {
          result.typeObject = typeObject;
          break;
        }
      }
    }
  }

  if (result.typeObject) {
    result.typeName = attributeAsString(result.typeObject, "Name");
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
  try {
    for (const ifclib::Entity& relationship : entity.inverse("IsDefinedBy")) {
      if (!isClass(relationship, "IfcRelDefinesByProperties")) continue;
      ifclib::Entity definition;
      try {
        // A set of definitions (allowed by later schemas) is no single definition: passed over.
        definition = entityAttribute(relationship, "RelatingPropertyDefinition");
      } catch (const ifclib::Error&) {
        continue;
      }
      if (definition) readPropertyDefinition(definition, propertySets, quantitySets);
    }
  } catch (const ifclib::Error&) {
    // Type objects have no IsDefinedBy; their sets follow.
  }
  try {
    for (const ifclib::Value member : entity.get("HasPropertySets").asList())
      readPropertyDefinition(member.isEntity() ? member.asEntity() : ifclib::Entity(), propertySets, quantitySets);
  } catch (const ifclib::Error&) {
    // Occurrences have no HasPropertySets.
  }
}

void readPropertyDefinition(const ifclib::Entity& definition, std::vector<PropertySet>& propertySets,
                            std::vector<PropertySet>& quantitySets) {
  if (!definition) return;
  if (isClass(definition, "IfcPropertySet")) {
    PropertySet set;
    set.name = attributeAsString(definition, "Name");
    if (set.name.empty()) set.name = "PropertySet";
    readPropertySetProperties(set, definition);
    if (!set.items.empty()) propertySets.push_back(std::move(set));
  } else if (isClass(definition, "IfcElementQuantity")) {
    PropertySet set;
    set.name = attributeAsString(definition, "Name");
    if (set.name.empty()) set.name = "Quantities";
    readQuantities(set, definition);
    if (!set.items.empty()) quantitySets.push_back(std::move(set));
  }
}

void readPropertySetProperties(PropertySet& set, const ifclib::Entity& propertySet) {
  try {
    for (const ifclib::Value member : propertySet.get("HasProperties").asList())
      readProperty(set, member.isEntity() ? member.asEntity() : ifclib::Entity());
  } catch (const ifclib::Error&) {
  }
}

bool readProperty(PropertySet& set, const ifclib::Entity& property) {
  if (!property) return false;
  if (!isOneOf(property.typeName(), {"IfcPropertySingleValue", "IfcPropertyEnumeratedValue",
                                     "IfcPropertyBoundedValue", "IfcPropertyListValue"}))
    return false;
  std::string name = attributeAsString(property, "Name");
  if (name.empty()) return false;
  set.items.emplace_back(std::move(name), propertyValueText(property));
  return true;
}

void readQuantities(PropertySet& set, const ifclib::Entity& elementQuantity) {
  try {
    for (const ifclib::Value member : elementQuantity.get("Quantities").asList()) {
      const ifclib::Entity quantity = member.isEntity() ? member.asEntity() : ifclib::Entity();
      std::string name = attributeAsString(quantity, "Name");
      if (name.empty()) continue;
      set.items.emplace_back(std::move(name), quantityValueText(quantity));
    }
  } catch (const ifclib::Error&) {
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

std::string propertyValueText(const ifclib::Entity& property) {
  if (!property) return {};
  try {
    const std::string_view className = property.typeName();
    if (className == "IfcPropertySingleValue") {
      std::string text = ifcValueText(property.get("NominalValue"));
      text += unitSuffix(property, "Unit");
      return text;
    }
    if (className == "IfcPropertyEnumeratedValue") return joinedValueTexts(property.get("EnumerationValues"));
    if (className == "IfcPropertyBoundedValue") {
      const ifclib::Value upper = property.get("UpperBoundValue");
      const ifclib::Value lower = property.get("LowerBoundValue");
      const ifclib::Value setPoint = optionalAttribute(property, "SetPointValue");
      std::string text;
      if (!lower.isNull() || !upper.isNull()) text = ifcValueText(lower) + " .. " + ifcValueText(upper);
      if (!setPoint.isNull()) {
        if (!text.empty()) text += "; ";
        text += ifcValueText(setPoint);
      }
      return text;
    }
    if (className == "IfcPropertyListValue") return joinedValueTexts(property.get("ListValues"));
  } catch (const ifclib::Error&) {
  }
  return {};
}

std::string ifcValueText(const ifclib::Value& value) {
  try {
    switch (value.kind()) {
      case ifclib::ValueKind::Null: return {};
      case ifclib::ValueKind::Entity: return typedValueText(value.asEntity());
      case ifclib::ValueKind::Typed: return scalarText(value.wrapped(), value);
      // A value written without its type (which a select requires) still shows what it holds.
      default: return scalarText(value, value);
    }
  } catch (const ifclib::Error&) {
    return {};
  }
}

std::string typedValueText(const ifclib::Entity& valueEntity) {
  if (!valueEntity) return {};
  const std::string_view className = valueEntity.typeName();
  try {
    if (isOneOf(className, {"IfcText", "IfcLabel", "IfcIdentifier"})) {
      std::string text = attributeAsString(valueEntity, "WrappedValue");
      if (!text.empty()) return text;
    } else if (className == "IfcBoolean") {
      return valueEntity.get("WrappedValue").asBool() ? "true" : "false";
    } else if (className == "IfcInteger") {
      return base::formatInt(valueEntity.get("WrappedValue").asInt());
    } else if (isOneOf(className, {"IfcReal", "IfcLengthMeasure", "IfcAreaMeasure", "IfcVolumeMeasure",
                                   "IfcPositiveLengthMeasure", "IfcPositiveInteger", "IfcCountMeasure",
                                   "IfcMassMeasure", "IfcPlaneAngleMeasure"})) {
      return fixedText(valueEntity.get("WrappedValue").asReal());
    }
  } catch (const ifclib::Error&) {
  }
  try {
    return fixedText(valueEntity.get("Value").asReal());
  } catch (const ifclib::Error&) {
    return std::string(className);
  }
}

std::string quantityValueText(const ifclib::Entity& quantity) {
  if (!quantity) return {};
  try {
    const std::string name = attributeAsString(quantity, "Name");
    std::string text = name.empty() ? std::string() : name + ": ";
    const std::string_view className = quantity.typeName();
    const char* measure = nullptr;
    if (className == "IfcQuantityLength") measure = "LengthValue";
    else if (className == "IfcQuantityArea") measure = "AreaValue";
    else if (className == "IfcQuantityVolume") measure = "VolumeValue";
    else if (className == "IfcQuantityWeight") measure = "WeightValue";
    if (measure) return text + base::formatGeneral(quantity.get(measure).asReal(), 6) + unitSuffix(quantity, "Unit");
    if (className == "IfcQuantityCount") return text + base::formatInt(quantity.get("CountValue").asInt());
  } catch (const ifclib::Error&) {
  }
  return {};
}

std::string unitSuffix(const ifclib::Entity& entity, const char* unitAttribute) {
  try {
    const ifclib::Entity unit = entityAttribute(entity, unitAttribute);
    if (!unit) return {};
    const std::string text = isClass(unit, "IfcSIUnit")
                                 ? attributeAsString(unit, "Prefix") + attributeAsString(unit, "Name")
                                 : attributeAsString(unit, "Name");
    return text.empty() ? std::string() : " " + text;
  } catch (const ifclib::Error&) {
    return {};
  }
}

} // namespace ifc
