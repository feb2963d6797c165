#pragma once
// An owned attribute value of an editable instance (ifclib/edit/document.h), or one member of
// an aggregate: the same kinds as the read model's ifclib::Value, but held by value, so it can
// be built, copied and changed freely. References name an express id; they are not resolved.
//
// A Value is a plain value type: copying copies the whole (nested) value. It is not tied to a
// Document, and one Value may be set on any number of instances. No member is thread-safe
// against a concurrent writer of the same object.
//
// The factories check only what a value is on its own (a real must be finite, an id positive,
// binary digits hexadecimal, an enumerator a STEP name); whether it fits an attribute is
// checked when it is set on an instance (Instance::set). Accessors throw ifclib::Error when the
// value is of another kind.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ifclib/model/value.h"

namespace ifclib::edit {

class Instance;

class Value {
public:
  // Null ($).
  Value() = default;

  [[nodiscard]] static Value null() { return {}; }
  // *, for an attribute that a subtype redeclares as DERIVE.
  [[nodiscard]] static Value derived();
  [[nodiscard]] static Value integer(std::int64_t value);
  // Throws Error for a value that is not finite: STEP has no text for it.
  [[nodiscard]] static Value real(double value);
  [[nodiscard]] static Value boolean(bool value);
  [[nodiscard]] static Value logical(Logical value);
  // `name` without the dots, e.g. "ELEMENT"; kept upper-case. Throws Error unless it is a
  // STEP enumeration name (a letter or '_', then letters, digits and '_').
  [[nodiscard]] static Value enumeration(std::string_view name);
  // UTF-8 text (the writer encodes it; see ifclib/step/string_codec.h for bytes that are not UTF-8).
  [[nodiscard]] static Value string(std::string_view text);
  // The hex digits as STEP writes them, the leading digit (0-3) being the count of unused bits
  // in the first group: "0" is the empty bit string, "0FF" is 8 bits. Throws Error otherwise.
  [[nodiscard]] static Value binary(std::string_view hexDigits);
  // A reference to the instance with that express id (> 0, else Error); the instance need not
  // exist yet.
  [[nodiscard]] static Value ref(std::int64_t id);
  // A reference to an instance that was added to a document (Error when it was not: its id is 0).
  [[nodiscard]] static Value ref(const Instance& instance);
  // A defined-type value such as IFCLABEL('x'): the type's name (any case) and the wrapped value,
  // which must be neither null nor derived.
  [[nodiscard]] static Value typed(std::string_view typeName, Value wrapped);
  // An aggregate (LIST, SET, BAG or ARRAY; the schema says which). Members are never derived.
  [[nodiscard]] static Value list(std::vector<Value> members = {});
  [[nodiscard]] static Value list(std::initializer_list<Value> members) { return list(std::vector<Value>(members)); }
  [[nodiscard]] static Value reals(std::span<const double> values);
  [[nodiscard]] static Value reals(std::initializer_list<double> values) {
    return reals(std::span<const double>(values.begin(), values.size()));
  }
  [[nodiscard]] static Value integers(std::span<const std::int64_t> values);
  [[nodiscard]] static Value refs(std::span<const std::int64_t> ids);

  [[nodiscard]] ValueKind kind() const noexcept;
  [[nodiscard]] bool isNull() const noexcept { return kind() == ValueKind::Null; }
  [[nodiscard]] bool isDerived() const noexcept { return kind() == ValueKind::Derived; }

  [[nodiscard]] std::int64_t asInt() const;          // Integer
  [[nodiscard]] double asReal() const;               // Real, or Integer widened
  [[nodiscard]] bool asBool() const;                 // Boolean, or Logical that is not unknown
  [[nodiscard]] Logical asLogical() const;           // Logical or Boolean
  [[nodiscard]] const std::string& asEnum() const;   // Enumeration
  [[nodiscard]] const std::string& asString() const; // String
  [[nodiscard]] const std::string& asBinary() const; // Binary
  [[nodiscard]] std::int64_t refId() const;          // Entity
  [[nodiscard]] const std::string& typeName() const; // Typed: the name as given
  [[nodiscard]] const Value& wrapped() const;        // Typed

  // List: members in order. size/at/append throw Error on any other kind; at also when the
  // index is out of range. append refuses a derived member.
  [[nodiscard]] const std::vector<Value>& members() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] const Value& at(std::size_t index) const;
  void append(Value member);

  friend bool operator==(const Value& a, const Value& b);

private:
  struct Derived {
    friend bool operator==(const Derived&, const Derived&) = default;
  };
  struct Enum {
    std::string name;
    friend bool operator==(const Enum&, const Enum&) = default;
  };
  struct Binary {
    std::string digits;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Ref {
    std::int64_t id;
    friend bool operator==(const Ref&, const Ref&) = default;
  };
  // Shared and immutable, so that a Value stays small (40 bytes) and copies are cheap.
  struct TypedData {
    std::string name;
    std::vector<Value> wrapped; // exactly one member (a vector, so that Value may be incomplete here)
  };
  struct Typed {
    std::shared_ptr<const TypedData> data;
    friend bool operator==(const Typed& a, const Typed& b) {
      return a.data == b.data || (a.data->name == b.data->name && a.data->wrapped == b.data->wrapped);
    }
  };
  struct List {
    std::vector<Value> members;
    friend bool operator==(const List& a, const List& b) { return a.members == b.members; }
  };
  using Data = std::variant<std::monostate, Derived, std::int64_t, double, bool, Logical, Enum, std::string, Binary,
                            Ref, Typed, List>;

  explicit Value(Data data) : data_(std::move(data)) {}
  [[noreturn]] void wrongKind(std::string_view wanted) const;

  Data data_;
};

} // namespace ifclib::edit
