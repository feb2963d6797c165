/*
 * Decodes attribute values on demand from the tagged bytes in a model's arenas. A Value points at
 * a tag byte and carries the type the schema declares for it; kind() combines the two, and the
 * accessors check that kind before they read the payload. Lists and wrapped values hand the model,
 * the owning instance and the attribute index on to the values inside them, so an error deep in an
 * aggregate still names its attribute. References must already have been turned into instance
 * positions, because they are read here as positions and not as file ids.
 */
#include "ifclib/model/value.h"

#include "base/numtext.h"
#include "ifclib/error.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/internal/model_data.h"
#include "ifclib/step/encoding.h"
#include "ifclib/step/value_writer.h"

namespace ifclib {
namespace {

using step::Tag;
namespace enc = step::enc;

// A default Value points here, so kind() can read *p_ without a null test. It must keep reading as
// Null.
constexpr std::uint8_t kNullByte = 0;

// Follows defined types down to what they stand on, for example IfcPositiveLengthMeasure to
// IfcLengthMeasure to REAL. The guard ends a circular chain after 63 steps; the result is then
// still a Defined type, which matches no case in the callers, so they act as if no type were
// known. Null in gives null out.
const schema::TypeRef* underlying(const schema::TypeRef* type) noexcept {
  int guard = 0;
  while (type && type->kind == schema::TypeRef::Kind::Defined && type->defined && ++guard < 64) type = type->defined->underlying;
  return type;
}

} // namespace

// The read model as the value writer sees it. The name of a boolean or logical is its text as
// read too (the writer upper-cases it), so one that the schema calls BOOLEAN but that reads .t.
// or .X. is still written, as read.
template <>
struct step::ValueAccess<Value> {
  static std::string_view name(const Value& value) { return value.asEnum(); }
  static std::int64_t reference(const Value& value) { return value.asEntity().id(); }
  static List members(const Value& value) { return value.asList(); }
};

std::string_view kindName(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Derived: return "derived";
    case ValueKind::Integer: return "integer";
    case ValueKind::Real: return "real";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::Logical: return "logical";
    case ValueKind::Enumeration: return "enumeration";
    case ValueKind::String: return "string";
    case ValueKind::Binary: return "binary";
    case ValueKind::Entity: return "entity reference";
    case ValueKind::Typed: return "typed value";
    case ValueKind::List: return "aggregate";
  }
  return "unknown";
}

Value::Value() noexcept : p_(&kNullByte) {}

// Being noexcept, it answers for every byte and never reports an error.
ValueKind Value::kind() const noexcept {
  switch (static_cast<Tag>(*p_)) {
    case Tag::Null: return ValueKind::Null;
    case Tag::Derived: return ValueKind::Derived;
    case Tag::Int32:
    case Tag::Int64: return ValueKind::Integer;
    case Tag::Real:
    case Tag::RealSmall: return ValueKind::Real;
    // Booleans, logicals and enumerators share one tag, so the declared type decides first and the
    // text only when that type does not settle it. The same .T. is Logical under LOGICAL,
    // Enumeration under an enumerated type, and Boolean under a select or no type.
    case Tag::Enum: {
      const std::string_view text = enc::textOf(p_);
      const schema::TypeRef* base = underlying(type_);
      if (base && base->kind == schema::TypeRef::Kind::Simple) {
        if (base->simple == schema::SimpleType::Logical) return ValueKind::Logical;
        // .U. under BOOLEAN becomes Logical, so asLogical can still return Unknown while asBool
        // throws.
        if (base->simple == schema::SimpleType::Boolean) return text == "U" ? ValueKind::Logical : ValueKind::Boolean;
      }
      // Must come before the text tests, or an enumerator named T, F or U would turn into a truth
      // value.
      if (base && base->kind == schema::TypeRef::Kind::Enumeration) return ValueKind::Enumeration;
      if (text == "T" || text == "F") return ValueKind::Boolean;
      if (text == "U") return ValueKind::Logical;
      return ValueKind::Enumeration;
    }
    case Tag::String: return ValueKind::String;
    case Tag::Binary: return ValueKind::Binary;
    // The four bytes after the tag hold the instance position. The missing marker is caught here,
    // so asEntity, which requires the Entity kind, never builds a handle from it.
    case Tag::Ref: return enc::loadU32(p_ + 1) == step::kMissingRef ? ValueKind::Null : ValueKind::Entity;
    case Tag::ListSmall:
    case Tag::ListLarge: return ValueKind::List;
    case Tag::Typed: return ValueKind::Typed;
  }
  return ValueKind::Null;
}

std::string Value::where() const {
  // A value without a model has no owner to name, and building the Entity below needs one.
  if (!model_) return "value";
  Entity owner(model_, entity_);
  std::string text = owner.label();
  const schema::EntityDef* decl = model_->entityOf(entity_);
  // A record can hold more attributes than its entity declares; those, and instances without a
  // declaration, are named by index, counted from 0.
  if (decl && attribute_ < decl->attributes.size()) {
    text += " attribute '";
    text += decl->attributes[attribute_].name;
    text += "'";
  } else {
    text += " attribute ";
    text += base::formatInt(attribute_);
  }
  return text;
}

// Gives messages such as "#12=IFCWALL attribute 'Name': expected an integer, found string". It
// never returns, which is why accessors may end in a call to it without a return statement.
void Value::wrongKind(std::string_view wanted) const {
  std::string message = where();
  message += ": expected ";
  message += wanted;
  message += ", found ";
  message += kindName(kind());
  throw Error(message);
}

// A real is refused even when it is whole: 3. throws here, whereas asReal accepts the integer 3.
std::int64_t Value::asInt() const {
  if (kind() != ValueKind::Integer) wrongKind("an integer");
  return enc::intOf(p_);
}

double Value::asReal() const {
  const ValueKind k = kind();
  if (k == ValueKind::Real) return enc::realOf(p_);
  // Integers beyond 2^53 in magnitude may be rounded by this conversion.
  if (k == ValueKind::Integer) return static_cast<double>(enc::intOf(p_));
  wrongKind("a real");
}

bool Value::asBool() const {
  const ValueKind k = kind();
  // The kind alone does not settle the answer: .U., or some other name under a BOOLEAN type,
  // passes this test and throws at the end.
  if (k == ValueKind::Boolean || k == ValueKind::Logical) {
    const std::string_view text = enc::textOf(p_);
    if (text == "T") return true;
    if (text == "F") return false;
  }
  wrongKind("a boolean");
}

Logical Value::asLogical() const {
  const ValueKind k = kind();
  if (k == ValueKind::Boolean || k == ValueKind::Logical) {
    const std::string_view text = enc::textOf(p_);
    if (text == "T") return Logical::True;
    if (text == "F") return Logical::False;
    if (text == "U") return Logical::Unknown;
  }
  wrongKind("a logical");
}

std::string_view Value::asEnum() const {
  const ValueKind k = kind();
  // All three kinds are let through because the STEP writer fetches their names here by way of
  // ValueAccess.
  if (k != ValueKind::Enumeration && k != ValueKind::Boolean && k != ValueKind::Logical) wrongKind("an enumeration");
  return enc::textOf(p_);
}

// Typed values are not unwrapped: IFCLABEL('x') throws until the caller goes through wrapped().
// Boolean and Logical are refused although they are stored like enumerators.
std::string_view Value::asString() const {
  const ValueKind k = kind();
  if (k != ValueKind::String && k != ValueKind::Enumeration) wrongKind("a string");
  return enc::textOf(p_);
}

std::string_view Value::asBinary() const {
  if (kind() != ValueKind::Binary) wrongKind("a binary");
  return enc::textOf(p_);
}

Entity Value::asEntity() const {
  if (kind() != ValueKind::Entity) wrongKind("an entity reference");
  return Entity(model_, enc::loadU32(p_ + 1));
}

List Value::asList() const {
  if (kind() != ValueKind::List) wrongKind("an aggregate");
  const enc::ListHeader h = enc::listHeader(p_);
  List list;
  list.model_ = model_;
  list.begin_ = h.begin;
  list.end_ = h.end;
  list.count_ = h.count;
  const schema::TypeRef* base = underlying(type_);
  // Without a known aggregate type the members get no type, and kind() then judges their
  // enumerators by text alone.
  list.elementType_ = base && base->kind == schema::TypeRef::Kind::Aggregate ? base->element : nullptr;
  list.entity_ = entity_;
  list.attribute_ = attribute_;
  return list;
}

std::vector<Entity> Value::asEntityList() const {
  const List list = asList();
  std::vector<Entity> out;
  out.reserve(list.size());
  for (Value v : list) {
    const ValueKind k = v.kind();
    if (k == ValueKind::Entity) out.push_back(Entity(model_, enc::loadU32(v.p_ + 1)));
    else if (k == ValueKind::Null) out.emplace_back();
    else v.wrongKind("an entity reference");
  }
  return out;
}

std::vector<double> Value::asRealList() const {
  const List list = asList();
  std::vector<double> out;
  out.reserve(list.size());
  for (Value v : list) out.push_back(v.asReal());
  return out;
}

std::vector<std::int64_t> Value::asIntList() const {
  const List list = asList();
  std::vector<std::int64_t> out;
  out.reserve(list.size());
  for (Value v : list) out.push_back(v.asInt());
  return out;
}

std::vector<std::string> Value::asStringList() const {
  const List list = asList();
  std::vector<std::string> out;
  out.reserve(list.size());
  for (Value v : list) {
    // Stricter than asString, which would let enumerators through.
    if (v.kind() != ValueKind::String) v.wrongKind("a string");
    out.emplace_back(enc::textOf(v.p_));
  }
  return out;
}

// The name in the file, such as IFCLABEL, is looked up in the schema for its declared spelling,
// IfcLabel.
std::string_view Value::typeName() const {
  if (kind() != ValueKind::Typed) wrongKind("a typed value");
  const std::string_view written = enc::typedName(p_);
  if (model_ && model_->schema) {
    if (const schema::TypeRef* named = model_->schema->namedType(written)) {
      switch (named->kind) {
        case schema::TypeRef::Kind::Defined: return named->defined->name;
        case schema::TypeRef::Kind::Entity: return named->entity->name;
        case schema::TypeRef::Kind::Select: return named->select->name;
        case schema::TypeRef::Kind::Enumeration: return named->enumeration->name;
        // The remaining kinds carry no name of their own, so the written one is returned.
        default: break;
      }
    }
  }
  return written;
}

// The inner value gets the type named in the file, not the attribute's declared type, which is
// often a select. That makes the .T. in IFCLOGICAL(.T.) Logical rather than Boolean.
Value Value::wrapped() const {
  if (kind() != ValueKind::Typed) wrongKind("a typed value");
  const schema::TypeRef* named = nullptr;
  if (model_ && model_->schema) named = model_->schema->namedType(enc::typedName(p_));
  return Value(model_, enc::typedInner(p_), named, entity_, attribute_);
}

// The ValueAccess specialisation has to stay above this call, since it must be declared before the
// writer template is instantiated with it.
void Value::appendStep(std::string& out) const { step::appendValue(out, *this); }

std::string Value::toStep() const {
  std::string out;
  appendStep(out);
  return out;
}

// The iterator reads the element type and owner through its List, so that List must outlive it. A
// range-for over asList() keeps the temporary alive; a stored asList().begin() does not.
Value List::Iterator::operator*() const noexcept {
  return Value(list_->model_, p_, list_->elementType_, list_->entity_, list_->attribute_);
}

List::Iterator& List::Iterator::operator++() noexcept {
  // Encoded values differ in size, so a step has to measure the current one; a nested aggregate is
  // passed over whole. There is no check against the end.
  p_ = enc::skipValue(p_);
  return *this;
}

Value List::at(std::size_t index) const {
  if (index >= count_) {
    // This value exists only to word the message: where() never reads the bytes, so an empty list,
    // with no member at begin_, is fine here.
    Value owner(model_, begin_, nullptr, entity_, attribute_);
    throw Error(owner.where() + ": aggregate index " + base::formatInt(static_cast<std::int64_t>(index)) +
                " out of range (size " + base::formatInt(static_cast<std::int64_t>(count_)) + ")");
  }
  const std::uint8_t* p = begin_;
  // Visiting n members through at() takes n(n-1)/2 skips, 499500 for 1000 members; iterate
  // instead.
  for (std::size_t i = 0; i < index; ++i) p = enc::skipValue(p);
  return Value(model_, p, elementType_, entity_, attribute_);
}

} // namespace ifclib
