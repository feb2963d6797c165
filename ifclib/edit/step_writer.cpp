#include "ifclib/edit/step_writer.h"

#include <sstream>

#include "base/numtext.h"
#include "ifclib/edit/step_text.h"
#include "ifclib/model/error.h"
#include "ifclib/model/file.h"
#include "ifclib/schema/schema.h"

namespace ifclib::edit {
namespace {

// Output is gathered in a buffer and handed to the stream in large pieces.
constexpr std::size_t kFlushSize = 1 << 20;

void appendUpper(std::string& out, std::string_view text) {
  for (char c : text) out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
}

void appendLogical(std::string& out, Logical value) {
  out += value == Logical::True ? ".T." : value == Logical::False ? ".F." : ".U.";
}

void appendStringList(std::string& out, const std::vector<std::string>& list) {
  out.push_back('(');
  if (list.empty()) appendStepString(out, "");
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    appendStepString(out, list[i]);
  }
  out.push_back(')');
}

void appendHeader(std::string& out, const step::Header& header) {
  out += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(";
  appendStringList(out, header.fileDescription.description);
  out.push_back(',');
  appendStepString(out, header.fileDescription.implementationLevel);
  out += ");\nFILE_NAME(";
  const step::FileName& name = header.fileName;
  appendStepString(out, name.name);
  out.push_back(',');
  appendStepString(out, name.timeStamp);
  out.push_back(',');
  appendStringList(out, name.author);
  out.push_back(',');
  appendStringList(out, name.organization);
  out.push_back(',');
  appendStepString(out, name.preprocessorVersion);
  out.push_back(',');
  appendStepString(out, name.originatingSystem);
  out.push_back(',');
  appendStepString(out, name.authorization);
  out += ");\nFILE_SCHEMA(";
  appendStringList(out, header.fileSchema.identifiers);
  out += ");\nENDSEC;\nDATA;\n";
}

constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

void appendValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: out.push_back('$'); break;
    case ValueKind::Derived: out.push_back('*'); break;
    case ValueKind::Integer: out += base::formatInt(value.asInt()); break;
    case ValueKind::Real: appendStepReal(out, value.asReal()); break;
    case ValueKind::Boolean: out += value.asBool() ? ".T." : ".F."; break;
    case ValueKind::Logical: appendLogical(out, value.asLogical()); break;
    case ValueKind::Enumeration:
      out.push_back('.');
      out += value.asEnum();
      out.push_back('.');
      break;
    case ValueKind::String: appendStepString(out, value.asString()); break;
    case ValueKind::Binary:
      out.push_back('"');
      out += value.asBinary();
      out.push_back('"');
      break;
    case ValueKind::Entity:
      out.push_back('#');
      out += base::formatInt(value.refId());
      break;
    case ValueKind::Typed:
      appendUpper(out, value.typeName());
      out.push_back('(');
      appendValue(out, value.wrapped());
      out.push_back(')');
      break;
    case ValueKind::List: {
      out.push_back('(');
      bool first = true;
      for (const Value& member : value.members()) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, member);
      }
      out.push_back(')');
      break;
    }
  }
}

void appendReadValue(std::string& out, const ifclib::Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: out.push_back('$'); break;
    case ValueKind::Derived: out.push_back('*'); break;
    case ValueKind::Integer: out += base::formatInt(value.asInt()); break;
    case ValueKind::Real: appendStepReal(out, value.asReal()); break;
    case ValueKind::Boolean: out += value.asBool() ? ".T." : ".F."; break;
    case ValueKind::Logical: appendLogical(out, value.asLogical()); break;
    case ValueKind::Enumeration:
      out.push_back('.');
      appendUpper(out, value.asEnum());
      out.push_back('.');
      break;
    case ValueKind::String: appendStepString(out, value.asString()); break;
    case ValueKind::Binary:
      out.push_back('"');
      appendUpper(out, value.asBinary());
      out.push_back('"');
      break;
    case ValueKind::Entity:
      out.push_back('#');
      out += base::formatInt(value.asEntity().id());
      break;
    case ValueKind::Typed:
      appendUpper(out, value.typeName());
      out.push_back('(');
      appendReadValue(out, value.wrapped());
      out.push_back(')');
      break;
    case ValueKind::List: {
      out.push_back('(');
      bool first = true;
      for (const ifclib::Value member : value.asList()) {
        if (!first) out.push_back(',');
        first = false;
        appendReadValue(out, member);
      }
      out.push_back(')');
      break;
    }
  }
}

void flushIfFull(std::string& buffer, std::ostream& out) {
  if (buffer.size() < kFlushSize) return;
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

void finish(std::string& buffer, std::ostream& out) {
  buffer += kTrailer;
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

} // namespace

void writeStep(const Document& document, std::ostream& out) {
  std::string buffer;
  buffer.reserve(kFlushSize + 4096);
  appendHeader(buffer, document.header());
  for (const Instance* instance : document.instances()) {
    buffer.push_back('#');
    buffer += base::formatInt(instance->id());
    buffer.push_back('=');
    appendUpper(buffer, instance->typeName());
    buffer.push_back('(');
    const auto& attributes = instance->declaration().attributes;
    for (std::size_t i = 0; i < instance->attributeCount(); ++i) {
      if (i) buffer.push_back(',');
      if (attributes[i].derived) buffer.push_back('*');
      else appendValue(buffer, instance->get(i));
    }
    buffer += ");\n";
    flushIfFull(buffer, out);
  }
  finish(buffer, out);
}

std::string stepText(const Document& document) {
  std::ostringstream out;
  writeStep(document, out);
  return std::move(out).str();
}

void writeStep(const File& file, std::ostream& out) {
  std::string buffer;
  buffer.reserve(kFlushSize + 4096);
  appendHeader(buffer, file.header());
  for (std::size_t index = 0; index < file.size(); ++index) {
    const Entity entity = file.at(index);
    const schema::EntityDef* declaration = entity.declaration();
    buffer.push_back('#');
    buffer += base::formatInt(entity.id());
    buffer.push_back('=');
    appendUpper(buffer, entity.typeName());
    buffer.push_back('(');
    const std::size_t count = entity.attributeCount();
    for (std::size_t i = 0; i < count; ++i) {
      if (i) buffer.push_back(',');
      if (declaration && declaration->attributes[i].derived) buffer.push_back('*');
      else appendReadValue(buffer, entity.get(i));
    }
    buffer += ");\n";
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
