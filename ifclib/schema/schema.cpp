/*
 * Answers name lookups and ancestry questions over three constant sets of schema tables. A type
 * name is hashed and probed in the slot table, which yields one index into the space shared by all
 * named types. entity() range-checks that index, while the lookups of the other kinds go through
 * namedType() and check the kind of the TypeRef. Attribute and inverse names are found by a linear
 * scan of the entity's own lists instead.
 */
#include "ifclib/schema/schema.h"

#include "ifclib/schema/tables.h"

#include <cstring>

namespace ifclib::schema {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  // Both sides are folded because the table names compared here are schema-cased, such as
  // "GlobalId".
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::asciiUpper(a[i]) != detail::asciiUpper(b[i]))
      return false;
  }
  return true;
}

// `upperName` is already upper case; STEP writes names that way, so try the plain comparison first.
bool matchesUpper(std::string_view name, std::string_view upperName) noexcept {
  if (name.size() != upperName.size())
    return false;
  if (std::memcmp(name.data(), upperName.data(), name.size()) == 0)
    return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (detail::asciiUpper(name[i]) != upperName[i])
      return false;
  }
  return true;
}

// Index of `name` in the named-type tables, or -1.
std::int64_t findNamed(const detail::SchemaTables& tables, std::string_view name) noexcept {
  const std::size_t slotCount = tables.slots.size();
  if (slotCount == 0 || name.empty())
    return -1;
  // The slot count is a power of two, so the mask does the work of a modulo: with 8 slots it is 7,
  // and a probe at slot 7 goes on at slot 0.
  const std::size_t mask = slotCount - 1;
  for (std::size_t slot = detail::nameHash(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint16_t entry = tables.slots[slot];
    // An empty slot ends the chain, so the name is absent. The table must keep at least one such
    // slot, or an unknown name would loop forever.
    if (entry == 0)
      return -1;
    const std::size_t index = entry - 1u;
    // Different names can land on the same slot, so the hash only picks where to start and this
    // comparison decides.
    if (matchesUpper(name, tables.upperNames[index]))
      return static_cast<std::int64_t>(index);
  }
}

} // namespace

bool EntityDef::isA(const EntityDef& other) const noexcept {
  // Identity is by address, so an EntityDef that was copied or comes from another schema's tables
  // does not match, even under the same name.
  for (const EntityDef* e = this; e != nullptr; e = e->supertype) {
    if (e == &other)
      return true;
  }
  return false;
}

std::int32_t EntityDef::attributeIndex(std::string_view attributeName) const noexcept {
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (equalsIgnoreCase(attributes[i].name, attributeName))
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

const InverseDef* EntityDef::inverse(std::string_view inverseName) const noexcept {
  for (const InverseDef& inv : inverses) {
    if (equalsIgnoreCase(inv.name, inverseName))
      return &inv;
  }
  return nullptr;
}

std::string_view Schema::name() const noexcept { return tables_->name; }
std::span<const EntityDef> Schema::entities() const noexcept { return tables_->entities; }
std::span<const DefinedTypeDef> Schema::definedTypes() const noexcept { return tables_->definedTypes; }
std::span<const SelectDef> Schema::selects() const noexcept { return tables_->selects; }
std::span<const EnumerationDef> Schema::enumerations() const noexcept { return tables_->enumerations; }

const TypeRef* Schema::namedType(std::string_view typeName) const noexcept {
  const std::int64_t index = findNamed(*tables_, typeName);
  return index < 0 ? nullptr : &tables_->namedTypes[static_cast<std::size_t>(index)];
}

// Named indices run over entities, defined types, selects and enumerations in that order.
const EntityDef* Schema::entity(std::string_view entityName) const noexcept {
  const std::int64_t index = findNamed(*tables_, entityName);
  // Entities fill the front of the index space: with 3 of them, index 2 is an entity and index 3
  // belongs to another kind.
  if (index < 0 || static_cast<std::size_t>(index) >= tables_->entities.size())
    return nullptr;
  return &tables_->entities[static_cast<std::size_t>(index)];
}

const DefinedTypeDef* Schema::definedType(std::string_view typeName) const noexcept {
  const TypeRef* t = namedType(typeName);
  return (t != nullptr && t->kind == TypeRef::Kind::Defined) ? t->defined : nullptr;
}

const SelectDef* Schema::select(std::string_view typeName) const noexcept {
  const TypeRef* t = namedType(typeName);
  return (t != nullptr && t->kind == TypeRef::Kind::Select) ? t->select : nullptr;
}

const EnumerationDef* Schema::enumeration(std::string_view typeName) const noexcept {
  const TypeRef* t = namedType(typeName);
  return (t != nullptr && t->kind == TypeRef::Kind::Enumeration) ? t->enumeration : nullptr;
}

namespace {
// constinit makes the compiler reject run-time initialisation, so static initialisers elsewhere
// can already use these objects.
constinit const Schema kIfc2x3Schema(generated::kIfc2x3);
constinit const Schema kIfc4Schema(generated::kIfc4);
constinit const Schema kIfc4x3Add2Schema(generated::kIfc4x3Add2);
} // namespace

const Schema& ifc2x3() noexcept { return kIfc2x3Schema; }
const Schema& ifc4() noexcept { return kIfc4Schema; }
const Schema& ifc4x3Add2() noexcept { return kIfc4x3Add2Schema; }

const Schema* schemaByIdentifier(std::string_view identifier) noexcept {
  if (equalsIgnoreCase(identifier, "IFC2X3"))
    return &kIfc2x3Schema;
  // The whole identifier has to match, so "IFC4X3" is not caught here and the order of the tests
  // does not matter.
  if (equalsIgnoreCase(identifier, "IFC4"))
    return &kIfc4Schema;
  // Files written before the ADD2 release name plain IFC4X3; its tables are a superset in practice.
  if (equalsIgnoreCase(identifier, "IFC4X3_ADD2") || equalsIgnoreCase(identifier, "IFC4X3"))
    return &kIfc4x3Add2Schema;
  return nullptr;
}

} // namespace ifclib::schema
