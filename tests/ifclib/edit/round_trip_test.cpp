// Every sample file that our reader opens is written, read again and compared with what was
// read first; a second write must give the same bytes as the first.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ifclib/edit/copy.h"
#include "ifclib/edit/document.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "support/samples.h"

namespace {

using ifclib::ValueKind;

// What a string read from a file becomes after our writer and reader: bytes outside well-formed
// UTF-8 are taken as ISO 8859-1. Written here with a plain byte-by-byte test so the writer's
// own decoder is not what checks it.
std::string asWrittenText(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= text.size();
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= minimum[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(text, i, n);
      i += n;
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Empty when equal, else where they differ.
// With `derivedMayBeUnset`, a '*' where the schema has no derived attribute (which some writers
// emit and a copy leaves unset) may have become '$'.
std::string compare(const ifclib::Value& a, const ifclib::Value& b, bool derivedMayBeUnset = false) {
  if (derivedMayBeUnset && a.kind() == ValueKind::Derived && b.kind() == ValueKind::Null) return "";
  if (a.kind() != b.kind())
    return std::string(ifclib::kindName(a.kind())) + " became " + std::string(ifclib::kindName(b.kind()));
  switch (a.kind()) {
    case ValueKind::Null:
    case ValueKind::Derived: return "";
    case ValueKind::Integer: return a.asInt() == b.asInt() ? "" : "integer differs";
    case ValueKind::Real: return a.asReal() == b.asReal() ? "" : "real " + a.toStep() + " became " + b.toStep();
    case ValueKind::Boolean: return a.asBool() == b.asBool() ? "" : "boolean differs";
    case ValueKind::Logical: return a.asLogical() == b.asLogical() ? "" : "logical differs";
    case ValueKind::Enumeration: return upper(a.asEnum()) == b.asEnum() ? "" : "enumeration differs";
    case ValueKind::String:
      return asWrittenText(std::string(a.asString())) == b.asString() ? "" : "string '" + std::string(a.asString()) + "' differs";
    case ValueKind::Binary: return a.asBinary() == b.asBinary() ? "" : "binary differs";
    case ValueKind::Entity: return a.asEntity().id() == b.asEntity().id() ? "" : "reference differs";
    case ValueKind::Typed:
      if (upper(a.typeName()) != upper(b.typeName())) return "type name differs";
      return compare(a.wrapped(), b.wrapped());
    case ValueKind::List: {
      const ifclib::List la = a.asList();
      const ifclib::List lb = b.asList();
      if (la.size() != lb.size()) return "aggregate size differs";
      auto ib = lb.begin();
      for (const ifclib::Value ma : la) {
        std::string error = compare(ma, *ib++);
        if (!error.empty()) return error;
      }
      return "";
    }
  }
  return "unknown kind";
}

// Empty when both files hold the same instances with the same values, else the first difference.
std::string compareFiles(const ifclib::File& a, const ifclib::File& b, bool derivedMayBeUnset = false) {
  if (a.size() != b.size()) return "instance count " + std::to_string(a.size()) + " became " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ifclib::Entity ea = a.at(i);
    const ifclib::Entity eb = b.at(i);
    if (ea.id() != eb.id()) return ea.label() + " became " + eb.label();
    if (upper(ea.typeName()) != upper(eb.typeName()) || ea.attributeCount() != eb.attributeCount())
      return ea.label() + " became " + eb.label() + " with " + std::to_string(eb.attributeCount()) + " attributes";
    for (std::size_t k = 0; k < ea.attributeCount(); ++k) {
      std::string error = compare(ea.get(k), eb.get(k), derivedMayBeUnset);
      if (!error.empty()) return ea.label() + " attribute " + std::to_string(k) + ": " + error;
    }
  }
  return "";
}

TEST(RoundTrip, EverySampleThatOpensIsWrittenAndReadBackUnchanged) {
  STELVANE_REQUIRE_SAMPLES();
  std::size_t checked = 0;
  for (const auto& path : testsupport::sampleFiles(".ifc")) {
    SCOPED_TRACE(path.filename().string());
    const auto first = ifclib::File::open(path);
    if (!first->good()) continue;
    const std::string written = ifclib::edit::stepText(*first);
    for (char c : written) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a raw 8-bit byte was written";
    const auto second = ifclib::File::openBuffer(written);
    ASSERT_TRUE(second->good()) << second->error().message << " at line " << second->error().line;
    EXPECT_EQ(compareFiles(*first, *second), "");
    EXPECT_TRUE(ifclib::edit::stepText(*second) == written) << "the second write differs from the first";
    ++checked;
  }
  EXPECT_GT(checked, 40u);
}

// The extract that the subset export makes goes through copyEntity and a Document. Every entity
// must copy, except in the few samples that hold values their schema forbids; the Document,
// written and read back, must hold what the source holds.
TEST(RoundTrip, EverySampleCopiesIntoADocumentOfItsSchema) {
  STELVANE_REQUIRE_SAMPLES();
  struct KnownFault {
    const char* file;
    const char* fault; // what each failed copy's message says
  };
  const KnownFault knownFaults[] = {
      {"ifc2x3-axisvm12-steel-frame.ifc", "got a typed value of IFCDOUBLE"}, // no such type in IFC2X3
      {"ifc2x3-revit2016-rebar-mesh.ifc", "cannot wrap a null"},           // IFCLABEL($)
      {"ifc2x3-tekla20-rebar.ifc", "cannot wrap a null"},
      {"ifc2x3-tekla2017-rebar.ifc", "expected IfcChangeActionEnum, got string"},
      {"ifc4x3-civil3d2023-alignment.ifc", "expected BOOLEAN, got logical"}, // .U. for a BOOLEAN
  };
  for (const auto& path : testsupport::sampleFiles(".ifc")) {
    SCOPED_TRACE(path.filename().string());
    const auto file = ifclib::File::open(path);
    if (!file->good()) continue;
    const char* fault = nullptr;
    for (const KnownFault& known : knownFaults)
      if (path.filename() == known.file) fault = known.fault;
    ifclib::edit::Document document(file->header().fileSchema.identifiers.at(0));
    std::size_t failures = 0;
    for (std::size_t i = 0; i < file->size(); ++i) {
      const ifclib::Entity entity = file->at(i);
      if (!entity.declaration()) continue;
      try {
        ifclib::edit::copyEntity(document, entity);
      } catch (const ifclib::Error& e) {
        ++failures;
        ASSERT_NE(fault, nullptr) << e.what();
        ASSERT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
        ASSERT_EQ(document.find(entity.id()), nullptr) << "a failed copy left an instance behind";
      }
    }
    if (fault) {
      EXPECT_GT(failures, 0u) << "the known fault is gone: update the table";
      continue;
    }
    EXPECT_EQ(document.size() + file->untypedCount(), file->size());
    if (file->untypedCount() != 0) continue;
    const auto reread = ifclib::File::openBuffer(ifclib::edit::stepText(document));
    ASSERT_TRUE(reread->good());
    EXPECT_EQ(compareFiles(*file, *reread, /*derivedMayBeUnset=*/true), "");
  }
}

} // namespace
