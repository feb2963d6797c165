#pragma once
// The IFC schemas as static tables: entities with their attributes in STEP order, inverse
// attributes, defined types, selects and enumerations, for IFC2X3, IFC4 and IFC4X3_ADD2.
//
// All of it is immutable data with static storage duration, constant-initialised, so every
// function here may be called from any thread at any time, never allocates and never throws.
// Pointers and spans handed out stay valid for the life of the program.
//
// The tables are generated from the official EXPRESS files by tools/schemagen (see
// docs/BUILD_IFC.md); do not edit ifclib/schema/generated/ by hand.
//
// CHANGES (additions to the agreed API, nothing renamed):
// - Schema::namedType(name): any named type (entity, defined type, select, enumeration) as a
//   TypeRef of the matching kind, for typed values such as IFCLABEL('x'); null when none.
// - Schema::definedTypes(), selects(), enumerations(): the tables, sorted by upper-case name;
//   each record's `index` is its position there.
// - Entities in Schema::entities() are sorted by upper-case name; EntityDef::index is the position.
// - TypeRef fields have default member initialisers (unused fields are zero/null).
// - Schema has a constexpr constructor from the generated tables (detail::SchemaTables); callers
//   use ifc2x3()/ifc4()/ifc4x3Add2()/schemaByIdentifier() instead.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ifclib::schema {

enum class SimpleType : std::uint8_t { Integer, Real, Number, Boolean, Logical, String, Binary };
enum class AggregateKind : std::uint8_t { List, Set, Array, Bag };

struct EntityDef;
struct DefinedTypeDef;
struct SelectDef;
struct EnumerationDef;

// A type as written in EXPRESS: simple, named (entity / defined type / select / enumeration), or
// an aggregate of a type. Only the fields of `kind` are meaningful; the others are zero/null.
struct TypeRef {
  enum class Kind : std::uint8_t { Simple, Entity, Defined, Select, Enumeration, Aggregate };
  Kind kind = Kind::Simple;
  SimpleType simple = SimpleType::Integer;   // Kind::Simple
  const EntityDef* entity = nullptr;         // Kind::Entity
  const DefinedTypeDef* defined = nullptr;   // Kind::Defined
  const SelectDef* select = nullptr;         // Kind::Select
  const EnumerationDef* enumeration = nullptr; // Kind::Enumeration
  AggregateKind aggregate = AggregateKind::List; // Kind::Aggregate
  std::int32_t lower = 0;                    // Kind::Aggregate: lower bound
  std::int32_t upper = -1;                   // Kind::Aggregate: upper bound, -1 = unbounded '?'
  const TypeRef* element = nullptr;          // Kind::Aggregate: element type, never null
};

struct DefinedTypeDef {
  std::string_view name;       // schema-cased, e.g. "IfcLabel"
  const TypeRef* underlying;   // never null; may itself be Kind::Defined (IfcPositiveLengthMeasure)
  std::uint32_t index;         // position in Schema::definedTypes()
};

struct SelectDef {
  std::string_view name;                      // schema-cased
  std::span<const std::string_view> members;  // schema-cased names of the listed types, in EXPRESS order
  std::uint32_t index;                        // position in Schema::selects()
};

struct EnumerationDef {
  std::string_view name;                          // schema-cased
  std::span<const std::string_view> enumerators;  // upper-case as in EXPRESS, e.g. "NOTDEFINED"
  std::uint32_t index;                            // position in Schema::enumerations()
};

struct AttributeDef {
  std::string_view name;        // "GlobalId"
  bool optional;
  bool derived;                 // redeclared as DERIVE in this entity or a supertype on the path (written as '*')
  const TypeRef* type;          // never null
  const EntityDef* declaredBy;  // entity whose EXPLICIT section declares it
};

struct InverseDef {
  std::string_view name;             // "IsDefinedBy"
  const EntityDef* target;           // entity that holds the forward attribute (e.g. IfcRelDefines in IFC2X3)
  std::string_view targetAttribute;  // "RelatedObjects"
  std::int32_t targetAttributeIndex; // index of that attribute in target->attributes
  bool aggregate;                    // SET/BAG/LIST OF ... (else single)
};

struct EntityDef {
  std::string_view name;        // schema-cased "IfcWallStandardCase"
  const EntityDef* supertype;   // null at the root
  bool isAbstract;
  std::uint32_t index;          // dense index in Schema::entities()
  std::span<const AttributeDef> attributes; // ALL explicit attributes in STEP order, inherited first
  std::span<const InverseDef> inverses;     // own and inherited inverse attributes

  // True when this is `other` or `other` is one of its ancestors.
  [[nodiscard]] bool isA(const EntityDef& other) const noexcept;
  // Case-insensitive; -1 when there is no explicit attribute of that name.
  [[nodiscard]] std::int32_t attributeIndex(std::string_view name) const noexcept;
  // Case-insensitive; null when there is no inverse attribute of that name.
  [[nodiscard]] const InverseDef* inverse(std::string_view name) const noexcept;
  [[nodiscard]] std::size_t attributeCount() const noexcept { return attributes.size(); }
};

namespace detail {
struct SchemaTables;
}

class Schema {
public:
  constexpr explicit Schema(const detail::SchemaTables& tables) noexcept : tables_(&tables) {}

  [[nodiscard]] std::string_view name() const noexcept; // "IFC2X3", "IFC4", "IFC4X3_ADD2"
  [[nodiscard]] std::span<const EntityDef> entities() const noexcept;
  [[nodiscard]] std::span<const DefinedTypeDef> definedTypes() const noexcept;
  [[nodiscard]] std::span<const SelectDef> selects() const noexcept;
  [[nodiscard]] std::span<const EnumerationDef> enumerations() const noexcept;

  // Lookups by name are case-insensitive (ASCII), so upper-case STEP names work; null when the
  // schema has no such name of that kind. A hash over precomputed tables: no allocation, O(1),
  // tens of nanoseconds; upper-case names (as STEP writes them) take the fastest path. The view
  // need not be NUL-terminated, so a slice of the file buffer can be passed directly.
  [[nodiscard]] const EntityDef* entity(std::string_view name) const noexcept;
  [[nodiscard]] const DefinedTypeDef* definedType(std::string_view name) const noexcept;
  [[nodiscard]] const SelectDef* select(std::string_view name) const noexcept;
  [[nodiscard]] const EnumerationDef* enumeration(std::string_view name) const noexcept;
  // Any named type (entity, defined type, select, enumeration) as a TypeRef of that kind, for
  // typed values like IFCLABEL('x'); null when none.
  [[nodiscard]] const TypeRef* namedType(std::string_view name) const noexcept;

private:
  const detail::SchemaTables* tables_;
};

// FILE_SCHEMA identifier lookup, case-insensitive: "IFC2X3", "IFC4", "IFC4X3_ADD2", and "IFC4X3"
// as an alias of IFC4X3_ADD2. Null otherwise (the caller reports an unsupported schema).
[[nodiscard]] const Schema* schemaByIdentifier(std::string_view identifier) noexcept;

[[nodiscard]] const Schema& ifc2x3() noexcept;
[[nodiscard]] const Schema& ifc4() noexcept;
[[nodiscard]] const Schema& ifc4x3Add2() noexcept;

} // namespace ifclib::schema
