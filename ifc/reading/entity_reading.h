#pragma once
// Small reading helpers shared by the model readers of this folder (storeys, appearance,
// properties). Private to those readers.

#include <string_view>
#include <vector>

#include "ifclib/model/entity.h"
#include "ifclib/model/error.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"

namespace ifc::detail {

// The instances of a type with its subtypes; none when the schema lacks the type.
inline std::vector<ifclib::Entity> instancesOrNone(const ifclib::File& file, std::string_view entityName) {
  try {
    return file.instancesOfType(entityName);
  } catch (const ifclib::Error&) {
    return {};
  }
}

// The members of an aggregate that are references to existing instances, in order; members of
// any other kind (and unset or dangling references) are skipped. Throws ifclib::Error when the
// value is not an aggregate.
inline std::vector<ifclib::Entity> entityMembers(const ifclib::Value& value) {
  const ifclib::List list = value.asList();
  std::vector<ifclib::Entity> out;
  out.reserve(list.size());
  for (const ifclib::Value member : list) {
    if (!member.isEntity()) continue;
    if (ifclib::Entity entity = member.asEntity()) out.push_back(entity);
  }
  return out;
}

// The attribute's members as entityMembers gives them.
inline std::vector<ifclib::Entity> entityListAttribute(const ifclib::Entity& entity, const char* name) {
  return entityMembers(entity.get(name));
}

// The attribute as a reference; a null handle when it is unset or of another kind. Throws
// ifclib::Error when the entity's type has no such attribute.
inline ifclib::Entity entityAttribute(const ifclib::Entity& entity, const char* name) {
  const ifclib::Value value = entity.get(name);
  return value.isEntity() ? value.asEntity() : ifclib::Entity();
}

// Exact, case-sensitive class test on the schema declaration's name; subtypes do not match.
inline bool isClass(const ifclib::Entity& entity, std::string_view className) {
  return entity && entity.typeName() == className;
}

} // namespace ifc::detail
