#pragma once
// One attribute value of an instance, or one element of an aggregate, as a read-only view into
// the model of an open File. Values are small handles, cheap to copy; they stay valid while the
// File lives and may be read from any number of threads at once.
//
// Conversions check the kind and throw ifclib::Error on any other, with a message that names the
// instance ("#12=IFCWALL"), the attribute and both kinds.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ifclib {
namespace schema {
struct TypeRef;
}
namespace detail {
struct ModelData;
}

class Entity;
class List;

enum class ValueKind : std::uint8_t {
  Null,        // $, or a reference to an id that names no instance
  Derived,     // *
  Integer,
  Real,
  Boolean,     // .T. / .F. where the schema says BOOLEAN (or says nothing)
  Logical,     // .U., or .T. / .F. where the schema says LOGICAL
  Enumeration, // any other .NAME.
  String,
  Binary,
  Entity,      // a reference to an instance of the file
  Typed,       // a defined-type value such as IFCLABEL('x'): a type name and one wrapped value
  List,        // an aggregate (LIST, SET, BAG, ARRAY), nested to any depth
};

enum class Logical : std::uint8_t { False, True, Unknown };

// "null", "derived", "integer", "real", ... as used in error messages.
[[nodiscard]] std::string_view kindName(ValueKind kind) noexcept;

class Value {
public:
  // A null value that belongs to no file.
  Value() noexcept;

  [[nodiscard]] ValueKind kind() const noexcept;
  [[nodiscard]] bool isNull() const noexcept { return kind() == ValueKind::Null; }
  [[nodiscard]] bool isDerived() const noexcept { return kind() == ValueKind::Derived; }
  [[nodiscard]] bool isEntity() const noexcept { return kind() == ValueKind::Entity; }
  [[nodiscard]] bool isList() const noexcept { return kind() == ValueKind::List; }
  [[nodiscard]] bool isTyped() const noexcept { return kind() == ValueKind::Typed; }

  [[nodiscard]] std::int64_t asInt() const;        // Integer
  [[nodiscard]] double asReal() const;             // Real, or Integer widened
  [[nodiscard]] bool asBool() const;               // Boolean, or Logical that is not unknown
  [[nodiscard]] Logical asLogical() const;         // Logical or Boolean
  [[nodiscard]] std::string_view asEnum() const;   // Enumeration, Boolean or Logical: the name without dots ("ELEMENT", "T")
  // String: the text decoded to UTF-8; Enumeration: the enumerator's name. The view lives as
  // long as the File.
  [[nodiscard]] std::string_view asString() const;
  [[nodiscard]] std::string_view asBinary() const; // Binary: the hex digits as written, the leading pad digit included
  [[nodiscard]] Entity asEntity() const;           // Entity
  [[nodiscard]] List asList() const;               // List

  // Whole aggregates at once. asEntityList keeps null members (unset or missing references) as
  // null handles; asRealList takes integers too. Any other member kind throws.
  [[nodiscard]] std::vector<Entity> asEntityList() const;
  [[nodiscard]] std::vector<double> asRealList() const;
  [[nodiscard]] std::vector<std::int64_t> asIntList() const;
  [[nodiscard]] std::vector<std::string> asStringList() const;

  // Typed: the type's schema-cased name ("IfcLabel"), or the name as written when the schema has
  // no such type; and the one wrapped value.
  [[nodiscard]] std::string_view typeName() const;
  [[nodiscard]] Value wrapped() const;

  // The value as the file writer writes it (one writer, ifclib/step/value_writer.h): "$", "*",
  // "12", "1.", "0.5", "1.E-05", ".T.", ".ELEMENT.", "'text'" (re-encoded with '' \\ and
  // \X2\ / \X4\ escapes), "\"0F\"", "#12", "IFCLABEL('x')", "(#1,#2)"; enumerations, binaries
  // and type names upper-case. A reference to a missing id is "$". Locale independent. appendStep
  // appends the same text to `out`.
  [[nodiscard]] std::string toStep() const;
  void appendStep(std::string& out) const;

private:
  friend class Entity;
  friend class List;
  Value(const detail::ModelData* model, const std::uint8_t* p, const schema::TypeRef* type, std::uint32_t entity,
        std::uint32_t attribute) noexcept
      : model_(model), p_(p), type_(type), entity_(entity), attribute_(attribute) {}
  [[noreturn]] void wrongKind(std::string_view wanted) const;
  [[nodiscard]] std::string where() const;

  const detail::ModelData* model_ = nullptr;
  const std::uint8_t* p_;
  const schema::TypeRef* type_ = nullptr; // declared type when the schema knows it
  std::uint32_t entity_ = 0;              // instance index (for messages)
  std::uint32_t attribute_ = 0;           // attribute index (for messages)
};

// The members of an aggregate value, in order. Iteration is constant time per step; at(i) walks
// from the front (linear in i).
class List {
public:
  class Iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    Iterator() = default;
    Value operator*() const noexcept;
    Iterator& operator++() noexcept;
    Iterator operator++(int) noexcept {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const noexcept { return p_ == other.p_; }

  private:
    friend class List;
    Iterator(const List* list, const std::uint8_t* p) : list_(list), p_(p) {}
    const List* list_ = nullptr;
    const std::uint8_t* p_ = nullptr;
  };

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] Value at(std::size_t index) const; // throws Error when index >= size()
  [[nodiscard]] Iterator begin() const noexcept { return Iterator(this, begin_); }
  [[nodiscard]] Iterator end() const noexcept { return Iterator(this, end_); }

private:
  friend class Value;
  const detail::ModelData* model_ = nullptr;
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t count_ = 0;
  const schema::TypeRef* elementType_ = nullptr;
  std::uint32_t entity_ = 0;
  std::uint32_t attribute_ = 0;
};

} // namespace ifclib
