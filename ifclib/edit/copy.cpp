/*
 * Turns values and entities of the read model into owned ones that a Document can hold. copyEntity
 * walks the attributes of one source record and hands each value to copyValue, which recurses
 * through typed values and lists. Express ids are carried over unchanged, so a copied reference
 * needs no translation.
 */
#include "ifclib/edit/copy.h"

#include "ifclib/error.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/value.h"
#include "ifclib/schema/schema.h"

namespace ifclib::edit {

Value copyValue(const ifclib::Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Derived: return Value::derived();
    case ValueKind::Integer: return Value::integer(value.asInt());
    case ValueKind::Real: return Value::real(value.asReal());
    case ValueKind::Boolean: return Value::boolean(value.asBool());
    case ValueKind::Logical: return Value::logical(value.asLogical());
    case ValueKind::Enumeration: return Value::enumeration(value.asEnum());
    case ValueKind::String: return Value::string(value.asString());
    case ValueKind::Binary: return Value::binary(value.asBinary());
    // Only the id is taken, so the target may be copied later or not at all.
    case ValueKind::Entity: return Value::ref(value.asEntity().id());
    case ValueKind::Typed: return Value::typed(value.typeName(), copyValue(value.wrapped()));
    case ValueKind::List: {
      const ifclib::List list = value.asList();
      std::vector<Value> members;
      members.reserve(list.size());
      for (const ifclib::Value member : list) members.push_back(copyValue(member));
      return Value::list(std::move(members));
    }
  }
  return Value::null();
}

Instance& copyEntity(Document& document, const ifclib::Entity& source) {
  const schema::EntityDef* declaration = source.declaration();
  if (!declaration) throw Error(source.label() + " is an untyped record and cannot be copied");
  if (document.find(source.id()))
    throw Error("express id " + std::to_string(source.id()) + " is already used by " + document.byId(source.id()).label());
  Instance copy(*declaration);
  for (std::size_t i = 0; i < copy.attributeCount(); ++i) {
    if (declaration->attributes[i].derived) continue;
    const ifclib::Value value = source.get(i);
    // The new instance already holds null here. A '*' in a slot that the declaration does not mark
    // as derived must be skipped too, because set() refuses it.
    if (value.isNull() || value.isDerived()) continue;
    copy.set(i, copyValue(value));
  }
  // Adding comes last, so a value that set() refuses leaves the document untouched.
  return document.add(std::move(copy), source.id());
}

} // namespace ifclib::edit
