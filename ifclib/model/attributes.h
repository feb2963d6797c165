#pragma once
// Typed reading of attributes that may be absent, unset or of another kind than expected: the
// one set of helpers the loader, the exports and the geometry iterator read the model with.
//
// Attribute names differ between IFC2X3, IFC4 and IFC4X3, and real files leave optional
// attributes unset or write a value of a select's other kind. Each helper here answers "nothing"
// (nullopt, a null handle, an empty list or text) for all of these alike: a null entity handle,
// an untyped record, a name the entity's declaration lacks, an unset or derived value, a value of
// another kind. None of them throws ifclib::Error except the require... functions, which are for
// attributes without which the caller cannot go on.
//
// Values written as a defined type (IFCPARAMETERVALUE(0.5), IFCLABEL('x')) are read through
// their wrapper: a typed real is a real. Views (std::string_view) live as long as the File.
// Like the model, every function may be called from any number of threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/model/entity.h"
#include "ifclib/model/value.h"

namespace ifclib {

// The value inside any number of defined-type wrappers; any other value as it is.
[[nodiscard]] Value unwrapped(Value value);

// Integer or Real (after unwrapping by the caller).
[[nodiscard]] inline bool isNumber(const Value& value) noexcept {
  return value.kind() == ValueKind::Real || value.kind() == ValueKind::Integer;
}

// The attribute unwrapped; a null value when the entity has no attribute of that name (see
// Entity::findAttribute for the value as written, wrapper included).
[[nodiscard]] Value attributeValue(const Entity& entity, std::string_view name);

// A Real, or an Integer widened.
[[nodiscard]] std::optional<double> realAttribute(const Entity& entity, std::string_view name);
// An Integer.
[[nodiscard]] std::optional<std::int64_t> integerAttribute(const Entity& entity, std::string_view name);
// A Boolean, or a Logical that is not unknown.
[[nodiscard]] std::optional<bool> boolAttribute(const Entity& entity, std::string_view name);
// A String's decoded text, or an Enumeration's enumerator name (as Value::asString reads them).
[[nodiscard]] std::optional<std::string_view> stringAttribute(const Entity& entity, std::string_view name);
// stringAttribute as a string, empty where it gives nothing.
[[nodiscard]] std::string textAttribute(const Entity& entity, std::string_view name);
// An Enumeration's, Boolean's or Logical's name without dots ("ELEMENT", "T", "U").
[[nodiscard]] std::optional<std::string_view> enumAttribute(const Entity& entity, std::string_view name);

// A reference to an instance of the file; a null handle otherwise.
[[nodiscard]] Entity entityAttribute(const Entity& entity, std::string_view name);
// The members of an aggregate that are references to instances, unwrapped, in order; other
// members (unset or missing references included) are skipped. Empty for any other value.
[[nodiscard]] std::vector<Entity> entityMembers(const Value& value);
[[nodiscard]] std::vector<Entity> entityListAttribute(const Entity& entity, std::string_view name);
// The numeric members of an aggregate, unwrapped, integers widened, in order; other members are
// skipped. Empty for any other value.
[[nodiscard]] std::vector<double> realMembers(const Value& value);

// realAttribute and entityAttribute for attributes the caller cannot do without: throw
// ifclib::Error "<label>: attribute <name> is not set" where those give nothing (a null entity
// handle throws the handle's own error).
[[nodiscard]] double requireReal(const Entity& entity, std::string_view name);
[[nodiscard]] Entity requireEntity(const Entity& entity, std::string_view name);

// Exact class test on the declaration's schema-cased name (case-sensitive); subtypes do not
// match (Entity::isA is the subtype test). False for a null handle.
[[nodiscard]] bool isExactly(const Entity& entity, std::string_view typeName);

} // namespace ifclib
