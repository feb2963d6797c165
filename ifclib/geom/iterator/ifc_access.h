#pragma once
// Tolerant attribute access for geometry interpretation (internal). Attribute names differ
// between IFC2X3, IFC4 and IFC4X3; these helpers read an attribute that a schema may lack as
// null instead of throwing, and unwrap typed values (IFCPARAMETERVALUE(0.5)).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/error.h"
#include "ifclib/model/value.h"
#include "ifclib/schema/schema.h"

namespace ifclib::geom::detail {

// An item of a type the iterator does not convert.
class UnsupportedItem : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline Value unwrap(Value v) {
  while (v.isTyped())
    v = v.wrapped();
  return v;
}

// The attribute, or a null value when the entity's schema has no attribute of that name.
inline Value attr(const Entity& e, std::string_view name) {
  const schema::EntityDef* def = e.declaration();
  if (!def || def->attributeIndex(name) < 0)
    return Value();
  return unwrap(e.get(name));
}

inline bool isNumber(const Value& v) { return v.kind() == ValueKind::Real || v.kind() == ValueKind::Integer; }

inline std::optional<double> optReal(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (!isNumber(v))
    return std::nullopt;
  return v.asReal();
}

inline double real(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (!isNumber(v))
    throw Error(e.label() + ": attribute " + std::string(name) + " is not set");
  return v.asReal();
}

inline Entity optEntity(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  return v.isEntity() ? v.asEntity() : Entity();
}

inline Entity entity(const Entity& e, std::string_view name) {
  Entity r = optEntity(e, name);
  if (!r)
    throw Error(e.label() + ": attribute " + std::string(name) + " is not set");
  return r;
}

inline std::vector<Entity> entityList(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (!v.isList())
    return {};
  std::vector<Entity> out;
  for (Value m : v.asList()) {
    m = unwrap(m);
    if (m.isEntity())
      out.push_back(m.asEntity());
  }
  return out;
}

inline std::optional<bool> optBool(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (v.kind() == ValueKind::Boolean || v.kind() == ValueKind::Logical) {
    if (v.asLogical() == Logical::Unknown)
      return std::nullopt;
    return v.asBool();
  }
  return std::nullopt;
}

inline std::string optString(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (v.kind() == ValueKind::String || v.kind() == ValueKind::Enumeration)
    return std::string(v.asString());
  return {};
}

inline std::string optEnum(const Entity& e, std::string_view name) {
  const Value v = attr(e, name);
  if (v.kind() == ValueKind::Enumeration || v.kind() == ValueKind::Boolean || v.kind() == ValueKind::Logical)
    return std::string(v.asEnum());
  return {};
}

// Reals of an aggregate attribute (integers widened, typed members unwrapped).
inline std::vector<double> realList(const Value& v) {
  std::vector<double> out;
  if (!v.isList())
    return out;
  for (Value m : v.asList()) {
    m = unwrap(m);
    if (isNumber(m))
      out.push_back(m.asReal());
  }
  return out;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

} // namespace ifclib::geom::detail
