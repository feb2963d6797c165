/*
 * Reads entity attributes through one path: attributeValue looks a name up with
 * Entity::findAttribute, which does not throw, and strips defined-type wrappers; the typed readers
 * then test the value's kind before they convert it. A kind that does not fit becomes nullopt, a
 * null handle or an empty container. The require functions build on the same readers and turn that
 * empty answer into an Error.
 */
#include "ifclib/model/attributes.h"

#include "ifclib/error.h"

namespace ifclib {

Value unwrapped(Value value) {
  while (value.isTyped()) value = value.wrapped();
  return value;
}

Value attributeValue(const Entity& entity, std::string_view name) {
  const std::optional<Value> value = entity.findAttribute(name);
  // A missing attribute becomes a default Value, so the kind tests in the callers handle it like
  // one that is present but unset.
  return value ? unwrapped(*value) : Value();
}

std::optional<double> realAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  if (!isNumber(value)) return std::nullopt;
  return value.asReal();
}

std::optional<std::int64_t> integerAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  if (value.kind() != ValueKind::Integer) return std::nullopt;
  return value.asInt();
}

std::optional<bool> boolAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  if (value.kind() != ValueKind::Boolean && value.kind() != ValueKind::Logical) return std::nullopt;
  // Unknown has no bool equivalent, so it is filtered out before asBool is reached.
  if (value.asLogical() == Logical::Unknown) return std::nullopt;
  return value.asBool();
}

std::optional<std::string_view> stringAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  if (value.kind() != ValueKind::String && value.kind() != ValueKind::Enumeration) return std::nullopt;
  return value.asString();
}

std::string textAttribute(const Entity& entity, std::string_view name) {
  return std::string(stringAttribute(entity, name).value_or(std::string_view()));
}

std::optional<std::string_view> enumAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  switch (value.kind()) {
    case ValueKind::Enumeration:
    case ValueKind::Boolean:
    case ValueKind::Logical: return value.asEnum();
    default: return std::nullopt;
  }
}

Entity entityAttribute(const Entity& entity, std::string_view name) {
  const Value value = attributeValue(entity, name);
  return value.isEntity() ? value.asEntity() : Entity();
}

std::vector<Entity> entityMembers(const Value& value) {
  std::vector<Entity> out;
  if (!value.isList()) return out;
  const List list = value.asList();
  out.reserve(list.size());
  for (const Value member : list) {
    const Value inner = unwrapped(member);
    if (!inner.isEntity()) continue;
    // The kind test alone does not promise an instance behind the reference; null handles are
    // dropped here, so callers can use each member without testing it.
    if (Entity target = inner.asEntity()) out.push_back(target);
  }
  return out;
}

std::vector<Entity> entityListAttribute(const Entity& entity, std::string_view name) {
  return entityMembers(attributeValue(entity, name));
}

std::vector<double> realMembers(const Value& value) {
  std::vector<double> out;
  if (!value.isList()) return out;
  for (const Value member : value.asList()) {
    // Members can carry wrappers of their own, so each is unwrapped separately: (1, IFCREAL(2.5),
    // 'x') gives 1.0 and 2.5. Skipped members leave no gap, so positions in the result can differ
    // from those in the list.
    const Value inner = unwrapped(member);
    if (isNumber(inner)) out.push_back(inner.asReal());
  }
  return out;
}

namespace {

// For a null handle label() throws first, so the message built here needs a live entity.
[[noreturn]] void notSet(const Entity& entity, std::string_view name) {
  throw Error(entity.label() + ": attribute " + std::string(name) + " is not set");
}

} // namespace

double requireReal(const Entity& entity, std::string_view name) {
  const std::optional<double> value = realAttribute(entity, name);
  if (!value) notSet(entity, name);
  return *value;
}

Entity requireEntity(const Entity& entity, std::string_view name) {
  Entity target = entityAttribute(entity, name);
  if (!target) notSet(entity, name);
  return target;
}

bool isExactly(const Entity& entity, std::string_view typeName) { return entity && entity.typeName() == typeName; }

} // namespace ifclib
