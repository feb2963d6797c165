/*
 * Builds display text by comparing an entity's class name, case included, with a fixed set and
 * reading the attributes that class is expected to have. Property values pass through valueText,
 * which formats scalars itself and hands references to valueEntityText. Quantities read their
 * measure directly and use general rather than fixed formatting. Single values and the measured
 * quantities end with unitSuffix. The functions share no state, so they can be called in any
 * order.
 */
#include "ifclib/model/property_text.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "base/numtext.h"
#include "ifclib/model/attributes.h"

namespace ifclib {
namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Six digits after the point, trailing zeros kept: 2.5 gives "2.500000".
std::string fixedText(double value) { return base::formatFixed(value, 6); }

// A scalar by its kind; anything else (null, logical, enumeration, binary, aggregate) as the STEP
// text of `whole`, the value instance it came from.
std::string scalarText(const Value& scalar, const Value& whole) {
  switch (scalar.kind()) {
    case ValueKind::Integer: return base::formatInt(scalar.asInt());
    case ValueKind::Boolean: return scalar.asBool() ? "true" : "false";
    case ValueKind::Real: return fixedText(scalar.asReal());
    case ValueKind::String: return std::string(scalar.asString());
    // Writing `whole` rather than `scalar` keeps the type name of a typed value: IFCLOGICAL(.U.)
    // shows in full, not as ".U.".
    default: return whole.toStep();
  }
}

std::string joinedValueTexts(const Value& list) {
  // An unset attribute is not a list, and asList would throw on it.
  if (!list.isList()) return {};
  std::string text;
  bool first = true;
  for (const Value member : list.asList()) {
    // The flag, not text.empty(), decides on the separator, because a null member adds no text:
    // ($,'b') gives ", b", so positions stay visible.
    if (!first) text += ", ";
    first = false;
    text += valueText(member);
  }
  return text;
}

} // namespace

std::string propertyValueText(const Entity& property) {
  if (!property) return {};
  const std::string_view className = property.typeName();
  if (className == "IfcPropertySingleValue") {
    const std::optional<Value> nominal = property.findAttribute("NominalValue");
    if (!nominal) return {};
    return valueText(*nominal) + unitSuffix(property, "Unit");
  }
  if (className == "IfcPropertyEnumeratedValue") return joinedValueTexts(attributeValue(property, "EnumerationValues"));
  if (className == "IfcPropertyBoundedValue") {
    const std::optional<Value> upper = property.findAttribute("UpperBoundValue");
    const std::optional<Value> lower = property.findAttribute("LowerBoundValue");
    // This tests whether the attributes were found at all; bounds that are present but null are
    // handled below.
    if (!upper || !lower) return {};
    // IFC2X3 bounded values have no set point.
    const Value setPoint = property.findAttribute("SetPointValue").value_or(Value());
    std::string text;
    // One set bound is enough for the range, and the other side stays blank: only an upper bound
    // of 5.0 gives " .. 5.000000".
    if (!lower->isNull() || !upper->isNull()) text = valueText(*lower) + " .. " + valueText(*upper);
    if (!setPoint.isNull()) {
      if (!text.empty()) text += "; ";
      text += valueText(setPoint);
    }
    return text;
  }
  if (className == "IfcPropertyListValue") return joinedValueTexts(attributeValue(property, "ListValues"));
  return {};
}

std::string valueText(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Entity: return valueEntityText(value.asEntity());
    // The wrapped scalar picks the format, while the outer value goes along for the STEP fallback.
    case ValueKind::Typed: return scalarText(value.wrapped(), value);
    // A value written without its type (which a select requires) still shows what it holds.
    default: return scalarText(value, value);
  }
}

// A branch that matches the class but cannot read its value does not return. It drops to the
// "Value" attribute and then to the class name, so a non-null handle still gives some text.
std::string valueEntityText(const Entity& valueEntity) {
  if (!valueEntity) return {};
  const std::string_view className = valueEntity.typeName();
  if (isOneOf(className, {"IfcText", "IfcLabel", "IfcIdentifier"})) {
    std::string text = textAttribute(valueEntity, "WrappedValue");
    // Empty text counts as unreadable here and takes the same fallbacks.
    if (!text.empty()) return text;
  } else if (className == "IfcBoolean") {
    // The condition tests whether a flag was read, not its value, so a stored false still returns
    // "false".
    if (const std::optional<bool> flag = boolAttribute(valueEntity, "WrappedValue")) return *flag ? "true" : "false";
  } else if (className == "IfcInteger") {
    if (const std::optional<std::int64_t> number = integerAttribute(valueEntity, "WrappedValue"))
      return base::formatInt(*number);
  } else if (isOneOf(className, {"IfcReal", "IfcLengthMeasure", "IfcAreaMeasure", "IfcVolumeMeasure",
                                 "IfcPositiveLengthMeasure", "IfcPositiveInteger", "IfcCountMeasure",
                                 "IfcMassMeasure", "IfcPlaneAngleMeasure"})) {
    // Counts in this group are formatted as reals too: a 3 shows as "3.000000", where IfcInteger
    // gives "3".
    if (const std::optional<double> number = realAttribute(valueEntity, "WrappedValue")) return fixedText(*number);
  }
  if (const std::optional<double> number = realAttribute(valueEntity, "Value")) return fixedText(*number);
  return std::string(className);
}

std::string quantityValueText(const Entity& quantity) {
  if (!quantity) return {};
  const std::string name = textAttribute(quantity, "Name");
  std::string text = name.empty() ? std::string() : name + ": ";
  const std::string_view className = quantity.typeName();
  const char* measure = nullptr;
  if (className == "IfcQuantityLength") measure = "LengthValue";
  else if (className == "IfcQuantityArea") measure = "AreaValue";
  else if (className == "IfcQuantityVolume") measure = "VolumeValue";
  else if (className == "IfcQuantityWeight") measure = "WeightValue";
  // A null measure means the class is none of the four above; counts follow separately because
  // they try an integer first and take no unit.
  if (measure) {
    const std::optional<double> number = realAttribute(quantity, measure);
    // Returns nothing at all, dropping the name prefix, so that a label never appears without its
    // value.
    if (!number) return {};
    // Six significant digits, trailing zeros dropped: 2.50 gives "2.5" and 1234567.0 gives
    // "1.23457e+06".
    return text + base::formatGeneral(*number, 6) + unitSuffix(quantity, "Unit");
  }
  if (className == "IfcQuantityCount") {
    // A count measure is a NUMBER in the schemas, and some writers store every count as a real
    // (3.): shown like the other quantities' reals rather than lost.
    if (const std::optional<std::int64_t> count = integerAttribute(quantity, "CountValue"))
      return text + base::formatInt(*count);
    const std::optional<double> number = realAttribute(quantity, "CountValue");
    if (!number) return {};
    return text + base::formatGeneral(*number, 6);
  }
  return {};
}

// The leading space belongs to the suffix, so callers append the result without testing it. An SI
// prefix and name are joined with nothing between them, and an unset prefix leaves " METRE".
std::string unitSuffix(const Entity& entity, std::string_view unitAttribute) {
  const Entity unit = entityAttribute(entity, unitAttribute);
  if (!unit) return {};
  const std::string text =
      isExactly(unit, "IfcSIUnit") ? textAttribute(unit, "Prefix") + textAttribute(unit, "Name") : textAttribute(unit, "Name");
  return text.empty() ? std::string() : " " + text;
}

} // namespace ifclib
