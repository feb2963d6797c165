#pragma once
// An IFC file being built in memory: a header and editable, late-bound instances of any entity
// of one schema, each under a unique express id. This is the writing side of the library; the
// read model (ifclib/model/file.h) stays immutable, and entities are copied from it with
// copyEntity/copyValue (ifclib/edit/copy.h). ifclib/edit/step_writer.h writes a Document.
//
// Not thread-safe: one thread at a time may use a Document and its instances.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/edit/owned_value.h"
#include "ifclib/step/header.h"

namespace ifclib {
namespace schema {
class Schema;
struct EntityDef;
struct TypeRef;
} // namespace schema
} // namespace ifclib

namespace ifclib::edit {

class Document;

// One entity instance: its declaration and one slot per explicit attribute (inherited ones
// included, in STEP order). A new instance has every slot null, except those the declaration
// redeclares as DERIVE, which hold `*` and cannot be changed. It gets its express id when it is
// added to a document; errors name it as "#id=IFCNAME" (id 0 before that).
class Instance {
public:
  // A detached instance of `declaration`, which must come from the schema tables
  // (ifclib/schema/schema.h) of the document it will be added to. Abstract entities are allowed,
  // since some files hold instances of them and an extract keeps what the source holds.
  explicit Instance(const schema::EntityDef& declaration);

  // 0 until added.
  [[nodiscard]] std::int64_t id() const noexcept { return id_; }
  [[nodiscard]] const schema::EntityDef& declaration() const noexcept { return *declaration_; }
  // Schema-cased, e.g. "IfcWallStandardCase".
  [[nodiscard]] std::string_view typeName() const noexcept;
  [[nodiscard]] bool isA(std::string_view entityName) const; // case-insensitive, false for unknown names
  [[nodiscard]] std::size_t attributeCount() const noexcept { return values_.size(); }
  // Throws Error for an index >= attributeCount() or a name the declaration has no explicit
  // attribute of (case-insensitive).
  [[nodiscard]] std::size_t attributeIndex(std::string_view name) const;

  [[nodiscard]] const Value& get(std::size_t index) const;
  [[nodiscard]] const Value& get(std::string_view name) const { return get(attributeIndex(name)); }

  // Sets an attribute after checking the value against the attribute's type in the schema:
  // integers, reals, booleans and logicals, strings, binaries, enumerations (the enumerator must
  // be one of the type's), references (to an instance of the attribute's entity type or select
  // when the referenced id is in the same document; any id otherwise, so references may point
  // forward), typed values of a defined type that fits the attribute (or its select), and
  // aggregates member by member (bounds are not checked). An integer is taken where a real is
  // expected, a boolean where a logical is; a null member (a dangling reference read from a
  // file) is kept in an aggregate. Null is always accepted, so required attributes may stay
  // unset (the writer writes "$"). On any mismatch, and for a derived attribute, throws Error
  // naming the instance and the attribute, and the attribute keeps its value.
  void set(std::size_t index, Value value);
  void set(std::string_view name, Value value) { set(attributeIndex(name), std::move(value)); }
  // Null ($). Throws Error for a derived attribute (it stays '*').
  void unset(std::size_t index);
  void unset(std::string_view name) { unset(attributeIndex(name)); }
  // Appends one member to an aggregate attribute (an unset one becomes an aggregate of that
  // member), as set() of the longer aggregate would, but checks the new member only: an
  // aggregate grown one member at a time then costs what its members do, not their square.
  // Throws Error as set() does, and the attribute keeps its value.
  void append(std::size_t index, Value member);
  void append(std::string_view name, Value member) { append(attributeIndex(name), std::move(member)); }

  // Changes whenever set(), unset() or append() changes an attribute, so that a cache of what
  // an instance holds can tell whether it is still current.
  [[nodiscard]] std::uint64_t revision() const noexcept { return revision_; }

  // "#12=IFCWALL".
  [[nodiscard]] std::string label() const;

private:
  friend class Document;
  [[nodiscard]] std::string attributeLabel(std::size_t index) const;
  [[nodiscard]] std::string conformErrorOf(const schema::TypeRef& type, const Value& value) const;

  const schema::EntityDef* declaration_;
  std::int64_t id_ = 0;
  Document* document_ = nullptr;
  std::vector<Value> values_;
  std::uint64_t revision_ = 0;
};

class Document {
public:
  // An empty file for the schema of that FILE_SCHEMA identifier ("IFC2X3", "IFC4",
  // "IFC4X3_ADD2", case-insensitive; "IFC4X3" is taken as IFC4X3_ADD2). Throws Error for a name
  // the library has no tables for. The header starts as FILE_DESCRIPTION
  // (('ViewDefinition [CoordinationView]'),'2;1'), FILE_NAME with the time stamp of now (UTC,
  // "2026-12-15T20:23:13"), "Stelvane2 1.0" as preprocessor and originating system and the other
  // fields empty, and FILE_SCHEMA naming the schema.
  explicit Document(std::string_view schemaName);
  // Neither copyable nor movable: added instances point back to their document.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] const schema::Schema& schema() const noexcept { return *schema_; }

  // FILE_SCHEMA always names schema(); the other two records may be changed.
  [[nodiscard]] const step::Header& header() const noexcept { return header_; }
  [[nodiscard]] step::FileDescription& fileDescription() noexcept { return header_.fileDescription; }
  [[nodiscard]] step::FileName& fileName() noexcept { return header_.fileName; }

  // A detached instance of the named entity of this schema (case-insensitive). Throws Error for
  // a name the schema lacks.
  [[nodiscard]] Instance make(std::string_view entityName) const;

  // Adds the instance under the next free express id (one above the highest in use, 1 in an
  // empty document), so instances added one after the other are numbered in that order. The
  // returned reference stays valid as long as the document. Throws Error when the instance was
  // already added or its declaration is not of this document's schema.
  Instance& add(Instance instance);
  // The same under a given id; throws Error for an id that is not positive or already in use.
  Instance& add(Instance instance, std::int64_t id);
  // make() and add() in one.
  Instance& create(std::string_view entityName) { return add(make(entityName)); }

  [[nodiscard]] std::size_t size() const noexcept { return instances_.size(); }
  // Null when no instance has that id.
  [[nodiscard]] Instance* find(std::int64_t id) noexcept;
  [[nodiscard]] const Instance* find(std::int64_t id) const noexcept;
  // Throws Error when no instance has that id.
  [[nodiscard]] Instance& byId(std::int64_t id);
  [[nodiscard]] const Instance& byId(std::int64_t id) const;
  // All instances, or those of an entity type (with its subtypes unless told otherwise), in
  // ascending express id. Throws Error for an entity name the schema lacks.
  [[nodiscard]] std::vector<Instance*> instances();
  [[nodiscard]] std::vector<const Instance*> instances() const;
  [[nodiscard]] std::vector<Instance*> instancesOfType(std::string_view entityName, bool includeSubtypes = true);
  [[nodiscard]] std::vector<const Instance*> instancesOfType(std::string_view entityName,
                                                             bool includeSubtypes = true) const;

  // The id add(instance) would give.
  [[nodiscard]] std::int64_t nextId() const noexcept;

private:
  // Ids per declaration, so that a query by type costs what it finds. A list is sorted when it is
  // next read after an id below its last was appended.
  struct TypeList {
    std::vector<std::int64_t> ids;
    bool sorted = true;
  };

  const schema::Schema* schema_;
  step::Header header_;
  std::map<std::int64_t, Instance> instances_;
  [[nodiscard]] std::vector<std::int64_t> idsOfType(std::string_view entityName, bool includeSubtypes) const;

  mutable std::map<const schema::EntityDef*, TypeList> byType_; // sorted on demand
};

} // namespace ifclib::edit
