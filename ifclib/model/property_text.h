#pragma once
// The display text of property and quantity values, as the properties panel, the property
// filter and the reinforcing-bar export show them. Numbers are written as the C locale writes
// them ("%f" for values, "%g" for quantities), whatever the process locale. Those texts are
// compared and exported: they must not change.
//
// Never throw ifclib::Error: whatever cannot be read gives the empty text (or, for a value
// entity, its class name). Safe from any number of threads at once.

#include <string>
#include <string_view>

#include "ifclib/model/entity.h"
#include "ifclib/model/value.h"

namespace ifclib {

// An IfcPropertySingleValue's nominal value with its unit suffix; an enumerated or list value's
// values joined with ", "; a bounded value's "lower .. upper", then "; " and its set point where
// the schema has one. Empty for other classes and a null handle.
[[nodiscard]] std::string propertyValueText(const Entity& property);
// One value: a typed value's wrapped scalar, a reference's value entity (valueEntityText), an
// untyped scalar as it stands; empty for null. Integers in full, reals "%f", booleans
// "true"/"false", strings as decoded, anything else as its STEP text.
[[nodiscard]] std::string valueText(const Value& value);
// A value written as an entity (IFC2X3 writers that give IfcLabel and the measures as records):
// its WrappedValue as valueText would show it, else its Value attribute as a real, else the class
// name. Empty for a null handle.
[[nodiscard]] std::string valueEntityText(const Entity& valueEntity);
// "<Name>: <value><unit suffix>" of an IfcQuantityLength, ...Area, ...Volume, ...Weight ("%g") or
// ...Count (an integer, or "%g" when the file stores a real; no unit); ": " is left out when the
// name is empty. Empty when the value cannot be read, for other classes and a null handle.
[[nodiscard]] std::string quantityValueText(const Entity& quantity);
// " MILLIMETRE" (an IfcSIUnit: prefix and name), " inch" (another named unit's Name), or "" (unset
// unit, derived and monetary units, a unit without a name).
[[nodiscard]] std::string unitSuffix(const Entity& entity, std::string_view unitAttribute);

} // namespace ifclib
