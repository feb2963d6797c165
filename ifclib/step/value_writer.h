#pragma once
// Parameter values as STEP text (ISO 10303-21): the library's one value writer. The file writer
// (ifclib/edit/step_writer.cpp) writes every attribute through appendValue, and so does
// ifclib::Value::toStep, so one value has one text wherever it is written:
//
//   $   *   12   1.   0.5   1.E-05   .T.   .ELEMENT.   'it''s'   'Gr\X2\00FC00DF\X0\e'
//   "0F"   #12   IFCLABEL('x')   (#1,#2)   ((0.,0.),(1.,0.))
//
// Reals are the shortest text that reads back to the same double (formatReal, real_text.h);
// strings are encoded by encodeString (string_codec.h); enumeration names (booleans and
// logicals as T, F and U), binary digits and type names are written upper-case. Locale
// independent.

#include <cstdint>
#include <string>
#include <string_view>

#include "ifclib/step/string_codec.h"

namespace ifclib::step {

// The literals appendValue is made of, for writers of other STEP text (the header, instance
// names): an integer; a real (throws ifclib::Error for one that is not finite, as STEP has no
// text for it); a keyword upper-case (entity and type names); .NAME. upper-case; "DIGITS"
// upper-case; #id.
void appendInteger(std::string& out, std::int64_t value);
void appendReal(std::string& out, double value);
void appendKeyword(std::string& out, std::string_view name);
void appendEnumeration(std::string& out, std::string_view name);
void appendBinary(std::string& out, std::string_view digits);
void appendReference(std::string& out, std::int64_t id);

// What appendValue needs of a value type V beyond what ifclib::Value and ifclib::edit::Value
// share (kind() with the enumerators of ifclib::ValueKind, asInt, asReal, asString, asBinary,
// typeName, wrapped): specialised next to each type's writer (ifclib/model/value.cpp,
// ifclib/edit/step_writer.cpp) with
//   static std::string_view name(const V&);    Boolean, Logical, Enumeration: T, F, U or the enumerator
//   static std::int64_t reference(const V&);   Entity: the express id
//   static RANGE members(const V&);            List: the members in order, each a V
template <class V>
struct ValueAccess;

// Appends `value` as STEP text. Throws only what V's accessors and appendReal throw.
template <class V>
void appendValue(std::string& out, const V& value) {
  using Kind = decltype(value.kind());
  using Access = ValueAccess<V>;
  switch (value.kind()) {
    case Kind::Null: out.push_back('$'); return;
    case Kind::Derived: out.push_back('*'); return;
    case Kind::Integer: appendInteger(out, value.asInt()); return;
    case Kind::Real: appendReal(out, value.asReal()); return;
    case Kind::Boolean:
    case Kind::Logical:
    case Kind::Enumeration: appendEnumeration(out, Access::name(value)); return;
    case Kind::String: encodeString(value.asString(), out); return;
    case Kind::Binary: appendBinary(out, value.asBinary()); return;
    case Kind::Entity: appendReference(out, Access::reference(value)); return;
    case Kind::Typed:
      appendKeyword(out, value.typeName());
      out.push_back('(');
      appendValue(out, value.wrapped());
      out.push_back(')');
      return;
    case Kind::List: {
      out.push_back('(');
      bool first = true;
      for (const V& member : Access::members(value)) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, member);
      }
      out.push_back(')');
      return;
    }
  }
}

} // namespace ifclib::step
