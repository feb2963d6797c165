#pragma once
// One instance of an open File: a handle (the file's model and the instance's position), cheap
// to copy, valid while the File lives, readable from any number of threads at once. A default
// handle is null: every accessor but isNull/operator bool/== throws ifclib::Error on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/model/value.h"

namespace ifclib {
namespace schema {
struct EntityDef;
struct InverseDef;
}

class Entity {
public:
  Entity() = default;

  [[nodiscard]] bool isNull() const noexcept { return model_ == nullptr; }
  explicit operator bool() const noexcept { return model_ != nullptr; }

  [[nodiscard]] std::int32_t id() const;
  // Position in the file's instance table (ascending express id), for File::at.
  [[nodiscard]] std::size_t index() const;

  // The schema declaration; null for an untyped record (an entity name the schema lacks).
  [[nodiscard]] const schema::EntityDef* declaration() const;
  // The declaration's schema-cased name ("IfcWallStandardCase"); for an untyped record the
  // name as written in the file.
  [[nodiscard]] std::string_view typeName() const;
  // True when the declaration is the named entity or a subtype of it (case-insensitive name).
  // False for untyped records and for names the schema lacks.
  [[nodiscard]] bool isA(std::string_view entityName) const;
  [[nodiscard]] bool isA(const schema::EntityDef& entity) const;

  // Explicit attributes including inherited ones (the declaration's count; for an untyped record
  // the number of parameters written).
  [[nodiscard]] std::size_t attributeCount() const;
  // Attribute by STEP position; throws Error when index >= attributeCount(). A record written
  // with fewer parameters than its declaration reads the missing ones as null.
  [[nodiscard]] Value get(std::size_t index) const;
  // Attribute by name, case-insensitive; throws Error when the declaration has no explicit
  // attribute of that name (always for an untyped record).
  [[nodiscard]] Value get(std::string_view name) const;
  // The same lookup for attributes a schema may lack (names differ between IFC2X3, IFC4 and
  // IFC4X3): nothing when the declaration has no explicit attribute of that name, for an untyped
  // record and for a null handle; otherwise what get(name) gives (an unset attribute is a null
  // value, not nothing). Never throws.
  [[nodiscard]] std::optional<Value> findAttribute(std::string_view name) const noexcept;

  // Inverse attribute by name (case-insensitive) from the schema's inverse definition: the
  // instances of its target entity (or a subtype) that reference this one through the target
  // attribute, directly or inside a (nested) aggregate, in ascending express id. Throws Error
  // when the declaration has no inverse attribute of that name (always for an untyped record).
  [[nodiscard]] std::vector<Entity> inverse(std::string_view name) const;
  // The same for inverses a schema or an entity kind may lack (IFC2X3 has no IsTypedBy, type
  // objects no IsDefinedBy): nothing where inverse(name) would throw, and for a null handle;
  // otherwise what inverse(name) gives. Throws only std::bad_alloc.
  [[nodiscard]] std::optional<std::vector<Entity>> findInverse(std::string_view name) const;

  // "#12=IFCWALL", as the library's messages name an instance.
  [[nodiscard]] std::string label() const;

  friend bool operator==(const Entity& a, const Entity& b) noexcept {
    return a.model_ == b.model_ && a.index_ == b.index_;
  }

private:
  friend class Value;
  friend class File;
  Entity(const detail::ModelData* model, std::uint32_t index) noexcept : model_(model), index_(index) {}
  void requireLive() const;
  [[nodiscard]] std::vector<Entity> inverseOf(const schema::InverseDef& definition) const;

  const detail::ModelData* model_ = nullptr;
  std::uint32_t index_ = 0;
};

} // namespace ifclib
