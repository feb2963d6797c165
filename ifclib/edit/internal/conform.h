#pragma once
// Whether an owned value fits a schema type: the check behind Instance::set.

#include <string>

#include "ifclib/edit/owned_value.h"

namespace ifclib::schema {
class Schema;
struct EntityDef;
struct TypeRef;
} // namespace ifclib::schema

namespace ifclib::edit {

// Gives the declaration of the instance with that id in the document being edited, or null when
// there is none (then any reference is taken).
using DeclarationLookup = const schema::EntityDef* (*)(const void* context, std::int64_t id);

struct ConformContext {
  const schema::Schema* schema = nullptr;
  DeclarationLookup lookup = nullptr;
  const void* lookupContext = nullptr;
};

// Empty when `value` fits `type`; otherwise why not ("expected IfcLengthMeasure, got string").
// Null and derived values are the caller's business and are refused here.
[[nodiscard]] std::string conformError(const ConformContext& context, const schema::TypeRef& type, const Value& value);

} // namespace ifclib::edit
