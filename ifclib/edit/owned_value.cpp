/*
 * Builds and reads the variant behind an editable value. The static factories validate their
 * input, normalise the case of enumerators and binary digits, and then construct one named
 * alternative; the accessors test which alternative is held and throw through a shared helper when
 * it is the wrong one. Aggregates and typed values contain further values, which were checked when
 * they were themselves built, so each factory looks only one level down. Apart from assignment,
 * appending to an aggregate is the one operation that changes a value in place.
 */
#include "ifclib/edit/owned_value.h"

#include <cmath>

#include "base/numtext.h"
#include "ifclib/edit/document.h"
#include "ifclib/error.h"

namespace ifclib::edit {
namespace {

bool isUpperAlpha(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

} // namespace

// The variant compares the held alternative before its content, so integer(1) differs from
// real(1.0) and boolean(true) from logical(Logical::True), although the accessors convert between
// them. Type names of typed values compare with case.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

Value Value::derived() { return Value(Data(std::in_place_type<Derived>)); }
// Naming the alternative keeps overload resolution out of it: the variant also holds double and
// bool, to which an integer converts.
Value Value::integer(std::int64_t value) { return Value(Data(std::in_place_type<std::int64_t>, value)); }

Value Value::real(double value) {
  // Equality benefits too: NaN is unequal to itself, so a value holding one would not equal its
  // own copy.
  if (!std::isfinite(value)) throw Error("a real value must be finite, not " + base::formatShortest(value));
  return Value(Data(std::in_place_type<double>, value));
}

Value Value::boolean(bool value) { return Value(Data(std::in_place_type<bool>, value)); }
Value Value::logical(Logical value) { return Value(Data(std::in_place_type<Logical>, value)); }

Value Value::enumeration(std::string_view name) {
  std::string text = upper(name);
  // The checks run on the upper-cased text, so "element1" is accepted and stored as "ELEMENT1".
  // "1st" fails on its first character, and an empty name fails before text[0] is read.
  bool ok = !text.empty() && isUpperAlpha(text[0]);
  for (char c : text) ok = ok && (isUpperAlpha(c) || isDigit(c));
  if (!ok) throw Error("'" + std::string(name) + "' is not an enumeration name");
  return Value(Data(std::in_place_type<Enum>, Enum{std::move(text)}));
}

Value Value::string(std::string_view text) { return Value(Data(std::in_place_type<std::string>, text)); }

Value Value::binary(std::string_view hexDigits) {
  bool ok = !hexDigits.empty() && hexDigits[0] >= '0' && hexDigits[0] <= '3';
  for (char c : hexDigits) ok = ok && isHexDigit(c);
  // The unused bits must fit in the first group of four, so "3" alone (three of no bits) is wrong.
  if (ok && hexDigits.size() == 1) ok = hexDigits[0] == '0';
  if (!ok) throw Error("\"" + std::string(hexDigits) + "\" is not a STEP binary");
  // Storing upper case makes "0ff" and "0FF" equal values.
  return Value(Data(std::in_place_type<Binary>, Binary{upper(hexDigits)}));
}

Value Value::ref(std::int64_t id) {
  if (id <= 0) throw Error("an entity reference needs a positive express id, not " + base::formatInt(id));
  return Value(Data(std::in_place_type<Ref>, Ref{id}));
}

Value Value::ref(const Instance& instance) {
  // Tested ahead of the general id check so that the message can name the instance's type.
  if (instance.id() == 0)
    throw Error("cannot reference an instance of " + std::string(instance.typeName()) +
                " that was not added to a document");
  return ref(instance.id());
}

Value Value::typed(std::string_view typeName, Value wrapped) {
  if (typeName.empty()) throw Error("a typed value needs a type name");
  if (wrapped.isNull() || wrapped.isDerived())
    throw Error("a typed value of " + std::string(typeName) + " cannot wrap a " + std::string(kindName(wrapped.kind())));
  // The data is filled while still mutable and becomes const on conversion to Typed's pointer.
  // Copies of the value then share it, so it must not change afterwards.
  auto data = std::make_shared<TypedData>();
  data->name = std::string(typeName);
  // Exactly one element goes in, which is what lets wrapped() call front() without a test.
  data->wrapped.push_back(std::move(wrapped));
  return Value(Data(std::in_place_type<Typed>, Typed{std::move(data)}));
}

Value Value::list(std::vector<Value> members) {
  // Only direct members need the test, since a nested list went through it when it was built. Null
  // members are allowed.
  for (const Value& member : members)
    if (member.isDerived()) throw Error("an aggregate cannot hold a derived member");
  return Value(Data(std::in_place_type<List>, List{std::move(members)}));
}

Value Value::reals(std::span<const double> values) {
  std::vector<Value> members;
  members.reserve(values.size());
  // Each number passes through real(), so a single NaN or infinity throws and no list is returned.
  // The list can be built directly, without list(), because real() cannot yield a derived member.
  for (double v : values) members.push_back(real(v));
  return Value(Data(std::in_place_type<List>, List{std::move(members)}));
}

Value Value::integers(std::span<const std::int64_t> values) {
  std::vector<Value> members;
  members.reserve(values.size());
  for (std::int64_t v : values) members.push_back(integer(v));
  return Value(Data(std::in_place_type<List>, List{std::move(members)}));
}

Value Value::refs(std::span<const std::int64_t> ids) {
  std::vector<Value> members;
  members.reserve(ids.size());
  // Every id must be positive, so a 0 among them makes the whole call throw.
  for (std::int64_t id : ids) members.push_back(ref(id));
  return Value(Data(std::in_place_type<List>, List{std::move(members)}));
}

ValueKind Value::kind() const noexcept {
  // The case numbers are positions in the `Data` variant declared in the header. Inserting or
  // reordering an alternative there shifts them without a compile error, so both places must
  // change together.
  switch (data_.index()) {
    case 0: return ValueKind::Null;
    case 1: return ValueKind::Derived;
    case 2: return ValueKind::Integer;
    case 3: return ValueKind::Real;
    case 4: return ValueKind::Boolean;
    case 5: return ValueKind::Logical;
    case 6: return ValueKind::Enumeration;
    case 7: return ValueKind::String;
    case 8: return ValueKind::Binary;
    case 9: return ValueKind::Entity;
    case 10: return ValueKind::Typed;
    default: return ValueKind::List;
  }
}

// It does not return, which is why the accessors can end with a call to it and have no return
// statement after it.
void Value::wrongKind(std::string_view wanted) const {
  throw Error("value is " + std::string(kindName(kind())) + ", not " + std::string(wanted));
}

std::int64_t Value::asInt() const {
  if (const auto* v = std::get_if<std::int64_t>(&data_)) return *v;
  wrongKind("integer");
}

double Value::asReal() const {
  if (const auto* v = std::get_if<double>(&data_)) return *v;
  // Integers beyond 2^53 in magnitude may be rounded here; asInt gives them exactly.
  if (const auto* v = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*v);
  wrongKind("real");
}

bool Value::asBool() const {
  if (const auto* v = std::get_if<bool>(&data_)) return *v;
  // An unknown logical falls through to the error and is not read as false.
  if (const auto* v = std::get_if<Logical>(&data_); v && *v != Logical::Unknown) return *v == Logical::True;
  wrongKind("boolean");
}

Logical Value::asLogical() const {
  if (const auto* v = std::get_if<Logical>(&data_)) return *v;
  if (const auto* v = std::get_if<bool>(&data_)) return *v ? Logical::True : Logical::False;
  wrongKind("logical");
}

// The reference points into this value, as with the other string accessors, so it must not be kept
// past the value's destruction or reassignment.
const std::string& Value::asEnum() const {
  if (const auto* v = std::get_if<Enum>(&data_)) return v->name;
  wrongKind("enumeration");
}

const std::string& Value::asString() const {
  if (const auto* v = std::get_if<std::string>(&data_)) return *v;
  wrongKind("string");
}

const std::string& Value::asBinary() const {
  if (const auto* v = std::get_if<Binary>(&data_)) return v->digits;
  wrongKind("binary");
}

std::int64_t Value::refId() const {
  if (const auto* v = std::get_if<Ref>(&data_)) return v->id;
  wrongKind("entity reference");
}

const std::string& Value::typeName() const {
  if (const auto* v = std::get_if<Typed>(&data_)) return v->data->name;
  wrongKind("typed value");
}

const Value& Value::wrapped() const {
  if (const auto* v = std::get_if<Typed>(&data_)) return v->data->wrapped.front();
  wrongKind("typed value");
}

const std::vector<Value>& Value::members() const {
  if (const auto* v = std::get_if<List>(&data_)) return v->members;
  wrongKind("aggregate");
}

std::size_t Value::size() const { return members().size(); }

const Value& Value::at(std::size_t index) const {
  // members() throws first for a value that is not a list, so the range test sees only aggregates.
  // Index 3 in a list of three gives "aggregate member 3 of 3 asked for".
  const std::vector<Value>& all = members();
  if (index >= all.size())
    throw Error("aggregate member " + base::formatInt(static_cast<std::int64_t>(index)) + " of " +
                base::formatInt(static_cast<std::int64_t>(all.size())) + " asked for");
  return all[index];
}

// `member` is taken by value, so appending one of the list's own members works: it is copied
// before push_back can move the storage. References obtained earlier from at() or members() may
// dangle afterwards.
void Value::append(Value member) {
  auto* list = std::get_if<List>(&data_);
  if (!list) wrongKind("aggregate");
  if (member.isDerived()) throw Error("an aggregate cannot hold a derived member");
  list->members.push_back(std::move(member));
}

} // namespace ifclib::edit
