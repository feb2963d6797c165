/*
 * Serialises a document or a read file to STEP text in one pass. Both writeStep overloads run the
 * same sequence: start fills a buffer with the header and opens DATA, appendInstance adds a line
 * per instance, flushIfFull passes the buffer on once it is large, and finish closes the section
 * and writes the rest. They differ in where instances come from and in the callable that appends
 * one attribute value. The stepText overloads run the same writers into a string stream.
 */
#include "ifclib/edit/step_writer.h"

#include <sstream>

#include "ifclib/model/file.h"
#include "ifclib/schema/schema.h"
#include "ifclib/step/string_codec.h"
#include "ifclib/step/value_writer.h"

// An owned value as the value writer sees it.
template <>
struct ifclib::step::ValueAccess<ifclib::edit::Value> {
  using Value = ifclib::edit::Value;
  // Booleans and logicals are stored as such, not as enumeration text, so their letter is chosen
  // here; every other kind that asks for a name goes through asEnum.
  static std::string_view name(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Boolean: return value.asBool() ? "T" : "F";
      case ValueKind::Logical: {
        const Logical logical = value.asLogical();
        // Whatever is neither True nor False comes out as "U".
        return logical == Logical::True ? "T" : logical == Logical::False ? "F" : "U";
      }
      default: return value.asEnum();
    }
  }
  static std::int64_t reference(const Value& value) { return value.refId(); }
  static const std::vector<Value>& members(const Value& value) { return value.members(); }
};

namespace ifclib::edit {
namespace {

// Output is gathered in a buffer and handed to the stream in large pieces.
constexpr std::size_t kFlushSize = 1 << 20;

void appendStringList(std::string& out, const std::vector<std::string>& list) {
  out.push_back('(');
  // The loop below does nothing for an empty list, so this alone puts the '' between the
  // parentheses: {} gives (''), {"a","b"} gives ('a','b').
  if (list.empty()) step::encodeString("", out);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    step::encodeString(list[i], out);
  }
  out.push_back(')');
}

// Header fields are told apart by position alone, so the order of the calls is the format. The
// text ends inside an open DATA section, which kTrailer closes.
void appendHeader(std::string& out, const step::Header& header) {
  out += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(";
  appendStringList(out, header.fileDescription.description);
  out.push_back(',');
  step::encodeString(header.fileDescription.implementationLevel, out);
  out += ");\nFILE_NAME(";
  const step::FileName& name = header.fileName;
  step::encodeString(name.name, out);
  out.push_back(',');
  step::encodeString(name.timeStamp, out);
  out.push_back(',');
  appendStringList(out, name.author);
  out.push_back(',');
  appendStringList(out, name.organization);
  out.push_back(',');
  step::encodeString(name.preprocessorVersion, out);
  out.push_back(',');
  step::encodeString(name.originatingSystem, out);
  out.push_back(',');
  step::encodeString(name.authorization, out);
  out += ");\nFILE_SCHEMA(";
  appendStringList(out, header.fileSchema.identifiers);
  out += ");\nENDSEC;\nDATA;\n";
}

constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// A buffer for the output, holding the header and the opening of DATA.
std::string start(const step::Header& header) {
  std::string buffer;
  // The extra 4096 bytes take the instance that crosses kFlushSize, so a line of ordinary length
  // does not make the buffer grow.
  buffer.reserve(kFlushSize + 4096);
  appendHeader(buffer, header);
  return buffer;
}

// Called between instances, so the buffer may exceed kFlushSize by the last line, and a piece
// handed to the stream ends on a whole line.
void flushIfFull(std::string& buffer, std::ostream& out) {
  if (buffer.size() < kFlushSize) return;
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

// Writes whatever the size: up to kFlushSize - 1 bytes may still be waiting after the last
// flushIfFull.
void finish(std::string& buffer, std::ostream& out) {
  buffer += kTrailer;
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

// One DATA line, #id=TYPE(a,b,...); with LF. `appendAttribute(out, i)` writes attribute i;
// those the declaration redeclares as DERIVE are written as '*' whatever they hold.
template <class AppendAttribute>
void appendInstance(std::string& out, std::int64_t id, std::string_view typeName,
                    const schema::EntityDef* declaration, std::size_t count, const AppendAttribute& appendAttribute) {
  step::appendReference(out, id);
  out.push_back('=');
  step::appendKeyword(out, typeName);
  out.push_back('(');
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(',');
    // The declaration is null for an untyped record, which then has no '*' at all. Otherwise
    // `count` must not exceed the declaration's attributes, as i indexes them directly.
    if (declaration && declaration->attributes[i].derived) out.push_back('*');
    else appendAttribute(out, i);
  }
  out += ");\n";
}

} // namespace

void writeStep(const Document& document, std::ostream& out) {
  std::string buffer = start(document.header());
  for (const Instance* instance : document.instances()) {
    appendInstance(buffer, instance->id(), instance->typeName(), &instance->declaration(), instance->attributeCount(),
                   [&](std::string& text, std::size_t i) { step::appendValue(text, instance->get(i)); });
    flushIfFull(buffer, out);
  }
  finish(buffer, out);
}

std::string stepText(const Document& document) {
  std::ostringstream out;
  writeStep(document, out);
  // Called on an rvalue, str() moves the text out of the stream instead of copying it.
  return std::move(out).str();
}

void writeStep(const File& file, std::ostream& out) {
  std::string buffer = start(file.header());
  for (std::size_t index = 0; index < file.size(); ++index) {
    const Entity entity = file.at(index);
    appendInstance(buffer, entity.id(), entity.typeName(), entity.declaration(), entity.attributeCount(),
                   [&](std::string& text, std::size_t i) { entity.get(i).appendStep(text); });
    flushIfFull(buffer, out);
  }
  finish(buffer, out);
}

std::string stepText(const File& file) {
  std::ostringstream out;
  writeStep(file, out);
  return std::move(out).str();
}

} // namespace ifclib::edit
