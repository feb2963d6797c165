/*
 * Decides whether an edited value fits a schema type and words the reason when it does not. The
 * public entry builds a short-lived checker at depth 0, and a dispatch on the type's kind hands
 * the value to one rule per kind. Defined types, aggregates and typed values inside selects come
 * back to that dispatch one level deeper, so one call judges a whole nested value. An empty string
 * means success all the way down, and the first failure found is passed up unchanged except for a
 * member index. Nothing is modified.
 */
#include "ifclib/edit/internal/conform.h"

#include <string_view>

#include "ifclib/schema/schema.h"

namespace ifclib::edit {
namespace {

using schema::TypeRef;

// Nesting of selects and defined types in the IFC schemas is shallow; the guard only keeps a
// damaged table from recursing without end.
constexpr int kMaxDepth = 32;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters compare without regard to case and other bytes must match exactly. Enumerators
// need this because a Value keeps them in upper case while the schema's spelling may differ.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string simpleName(schema::SimpleType type) {
  switch (type) {
    case schema::SimpleType::Integer: return "INTEGER";
    case schema::SimpleType::Real: return "REAL";
    case schema::SimpleType::Number: return "NUMBER";
    case schema::SimpleType::Boolean: return "BOOLEAN";
    case schema::SimpleType::Logical: return "LOGICAL";
    case schema::SimpleType::String: return "STRING";
    case schema::SimpleType::Binary: return "BINARY";
  }
  return "?";
}

// Nested aggregates are spelled out from the outside in, so a list of lists of reals reads
// "aggregate of aggregate of REAL".
std::string typeText(const TypeRef& type) {
  switch (type.kind) {
    case TypeRef::Kind::Simple: return simpleName(type.simple);
    case TypeRef::Kind::Entity: return std::string(type.entity->name);
    case TypeRef::Kind::Defined: return std::string(type.defined->name);
    case TypeRef::Kind::Select: return std::string(type.select->name);
    case TypeRef::Kind::Enumeration: return std::string(type.enumeration->name);
    case TypeRef::Kind::Aggregate: return "aggregate of " + typeText(*type.element);
  }
  return "?";
}

std::string got(const Value& value) { return std::string(kindName(value.kind())); }

std::string mismatch(const TypeRef& type, const Value& value) {
  return "expected " + typeText(type) + ", got " + got(value);
}

// True when `type` is `ancestor` or is defined (through a chain of defined types) as it.
bool derivesFrom(const schema::DefinedTypeDef* type, const schema::DefinedTypeDef* ancestor) {
  // Declarations are compared by address, so both must come from the same schema. With
  // IfcPositiveLengthMeasure defined as IfcLengthMeasure, asking whether the first derives from
  // the second succeeds on the second pass. The reverse question ends at once, because the
  // underlying type of IfcLengthMeasure is the simple REAL and `type` becomes null.
  for (int depth = 0; type && depth < kMaxDepth; ++depth) {
    if (type == ancestor) return true;
    const TypeRef* next = type->underlying;
    type = next && next->kind == TypeRef::Kind::Defined ? next->defined : nullptr;
  }
  return false;
}

class Checker {
public:
  explicit Checker(const ConformContext& context) : context_(context) {}

  std::string check(const TypeRef& type, const Value& value, int depth) const {
    if (depth > kMaxDepth) return "type nesting too deep";
    const ValueKind kind = value.kind();
    // This comes before the dispatch so that no rule below has to consider the two. Null aggregate
    // members do not get this far, since checkAggregate skips them.
    if (kind == ValueKind::Null || kind == ValueKind::Derived) return mismatch(type, value);
    switch (type.kind) {
      case TypeRef::Kind::Simple: return checkSimple(type, value);
      case TypeRef::Kind::Entity: return checkEntity(type, value);
      case TypeRef::Kind::Defined: return checkDefined(type, value, depth);
      case TypeRef::Kind::Select: return checkSelect(type, value, depth);
      // The test yields a plain bool, apart from its message, so that checkSelect can try it on
      // several enumerations and report only one error.
      case TypeRef::Kind::Enumeration: return checkEnumeration(*type.enumeration, value) ? "" : enumError(type, value);
      case TypeRef::Kind::Aggregate: return checkAggregate(type, value, depth);
    }
    return mismatch(type, value);
  }

private:
  static std::string checkSimple(const TypeRef& type, const Value& value) {
    const ValueKind kind = value.kind();
    bool ok = false;
    switch (type.simple) {
      case schema::SimpleType::Integer: ok = kind == ValueKind::Integer; break;
      case schema::SimpleType::Real:
      // Integers widen to reals just as Value::asReal does, so 3 fits REAL. The reverse is
      // refused: 3.0 does not fit INTEGER even though it has no fraction.
      case schema::SimpleType::Number: ok = kind == ValueKind::Real || kind == ValueKind::Integer; break;
      case schema::SimpleType::Boolean:
        // BOOLEAN has no third state, so a logical passes only when it is true or false, the same
        // rule that Value::asBool follows.
        ok = kind == ValueKind::Boolean || (kind == ValueKind::Logical && value.asLogical() != Logical::Unknown);
        break;
      case schema::SimpleType::Logical: ok = kind == ValueKind::Logical || kind == ValueKind::Boolean; break;
      case schema::SimpleType::String: ok = kind == ValueKind::String; break;
      case schema::SimpleType::Binary: ok = kind == ValueKind::Binary; break;
    }
    return ok ? "" : mismatch(type, value);
  }

  // Null covers both a context without a lookup and an id the lookup does not know. Callers treat
  // the two alike and accept the reference, because an instance may be referenced before it
  // exists.
  const schema::EntityDef* target(const Value& value) const {
    return context_.lookup ? context_.lookup(context_.lookupContext, value.refId()) : nullptr;
  }

  std::string checkEntity(const TypeRef& type, const Value& value) const {
    if (value.kind() != ValueKind::Entity) return mismatch(type, value);
    const schema::EntityDef* decl = target(value);
    if (decl && !decl->isA(*type.entity))
      return "expected a reference to " + typeText(type) + ", got #" + std::to_string(value.refId()) + "=" +
             std::string(decl->name);
    return "";
  }

  std::string checkDefined(const TypeRef& type, const Value& value, int depth) const {
    // A value without a type name is judged by what the type stands for. A bare 2.5 offered to
    // IfcPositiveLengthMeasure goes through IfcLengthMeasure at depth 1 and reaches REAL at depth
    // 2.
    if (value.kind() != ValueKind::Typed) return check(*type.defined->underlying, value, depth + 1);
    const schema::DefinedTypeDef* named = context_.schema->definedType(value.typeName());
    if (!named || !derivesFrom(named, type.defined))
      return "expected " + typeText(type) + ", got a typed value of " + value.typeName();
    // The wrapped value is held to the type it names, which may be narrower than the expected one,
    // and not to `type.defined`.
    return check(*named->underlying, value.wrapped(), depth + 1);
  }

  static bool checkEnumeration(const schema::EnumerationDef& enumeration, const Value& value) {
    if (value.kind() != ValueKind::Enumeration) return false;
    for (std::string_view name : enumeration.enumerators)
      if (iequals(name, value.asEnum())) return true;
    return false;
  }

  static std::string enumError(const TypeRef& type, const Value& value) {
    if (value.kind() != ValueKind::Enumeration) return mismatch(type, value);
    return "." + value.asEnum() + ". is not an enumerator of " + typeText(type);
  }

  std::string checkAggregate(const TypeRef& type, const Value& value, int depth) const {
    if (value.kind() != ValueKind::List) return mismatch(type, value);
    std::size_t index = 0;
    for (const Value& member : value.members()) {
      // Null members are let through but still counted, so the reported index is the real
      // position. For (1, $, 'x') against INTEGER the message starts with "member 2: ". Errors in
      // nested lists stack up, as in "member 1: member 0: ". An empty list fits.
      if (!member.isNull()) {
        std::string error = check(*type.element, member, depth + 1);
        if (!error.empty()) return "member " + std::to_string(index) + ": " + error;
      }
      ++index;
    }
    return "";
  }

  // Calls `visit` with each member type of the select, nested selects flattened; stops and
  // returns true as soon as `visit` does.
  template <class Visit>
  bool anyMember(const schema::SelectDef& select, const Visit& visit, int depth) const {
    // Running out of depth counts as finding no member, so a select that contains itself leads to
    // a refusal and not to endless recursion.
    if (depth > kMaxDepth) return false;
    for (std::string_view name : select.members) {
      const TypeRef* member = context_.schema->namedType(name);
      // A member name that the schema cannot resolve is passed over, and the remaining members
      // still get their chance.
      if (!member) continue;
      if (member->kind == TypeRef::Kind::Select) {
        if (anyMember(*member->select, visit, depth + 1)) return true;
      } else if (visit(*member)) {
        return true;
      }
    }
    return false;
  }

  std::string checkSelect(const TypeRef& type, const Value& value, int depth) const {
    const schema::SelectDef& select = *type.select;
    switch (value.kind()) {
      case ValueKind::Entity: {
        const schema::EntityDef* decl = target(value);
        // When the target is unknown, one entity type among the flattened members is enough. A
        // select with no entity members still refuses the reference.
        const bool ok = anyMember(
            select,
            [&](const TypeRef& member) {
              return member.kind == TypeRef::Kind::Entity && (!decl || decl->isA(*member.entity));
            },
            depth);
        if (ok) return "";
        if (decl)
          return "expected a reference to " + typeText(type) + ", got #" + std::to_string(value.refId()) + "=" +
                 std::string(decl->name);
        return mismatch(type, value);
      }
      case ValueKind::Typed: {
        // namedType is used here, not definedType as in checkDefined, because a select may also
        // list enumerations, and a typed value can name one of those.
        const TypeRef* named = context_.schema->namedType(value.typeName());
        bool member = false;
        if (named && named->kind == TypeRef::Kind::Defined) {
          member = anyMember(
              select,
              [&](const TypeRef& m) { return m.kind == TypeRef::Kind::Defined && derivesFrom(named->defined, m.defined); },
              depth);
        } else if (named && named->kind == TypeRef::Kind::Enumeration) {
          member = anyMember(
              select,
              [&](const TypeRef& m) { return m.kind == TypeRef::Kind::Enumeration && m.enumeration == named->enumeration; },
              depth);
        }
        if (!member) return "expected " + typeText(type) + ", got a typed value of " + value.typeName();
        // `member` can be true only if one of the branches above found `named` non-null, so
        // dereferencing it here relies on the return just before. An enumeration has no underlying
        // type and is checked as itself.
        const TypeRef& inner = named->kind == TypeRef::Kind::Defined ? *named->defined->underlying : *named;
        return check(inner, value.wrapped(), depth + 1);
      }
      case ValueKind::Enumeration: {
        // A bare enumerator fits if one of the select's enumerations has it. Which one matched is
        // not recorded.
        const bool ok = anyMember(
            select,
            [&](const TypeRef& m) { return m.kind == TypeRef::Kind::Enumeration && checkEnumeration(*m.enumeration, value); },
            depth);
        return ok ? "" : enumError(type, value);
      }
      default:
        // Bare numbers, strings and lists end here even if a member type could hold them, since
        // they do not say which member is meant. A plain 2.5 is refused where
        // IFCLENGTHMEASURE(2.5) can pass.
        return "expected " + typeText(type) + " (a typed value or a reference), got " + got(value);
    }
  }

  // Held by reference, so the context must outlive the checker. conformError guarantees that by
  // using the checker within a single expression.
  const ConformContext& context_;
};

} // namespace

// `context.schema` must be set whenever a typed value or a select can occur, because it is
// dereferenced without a test. `lookup` may stay null.
std::string conformError(const ConformContext& context, const schema::TypeRef& type, const Value& value) {
  return Checker(context).check(type, value, 0);
}

} // namespace ifclib::edit
