// One value, one text: what the file writer writes for a value is what ifclib::Value::toStep
// gives for the same value read back, and what the writer writes for a read file. A table of
// values built in a document, then values only a read file can hold (as other writers wrote
// them), each pinned to its text.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/edit/document.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/model/file.h"

namespace {

using ifclib::edit::Document;
using ifclib::edit::Value;

// The DATA lines of a STEP text, "#1=IFC...;" each.
std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = text.find("DATA;\n");
  if (at == std::string::npos) return lines;
  at += 6;
  while (at < text.size() && text[at] == '#') {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each instance's line as toStep makes it: #id=TYPE(toStep of each attribute);
std::string lineFromToStep(const ifclib::Entity& entity) {
  std::string line = "#" + std::to_string(entity.id()) + "=";
  for (char c : entity.typeName()) line.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  line.push_back('(');
  for (std::size_t i = 0; i < entity.attributeCount(); ++i) {
    if (i) line.push_back(',');
    line += entity.get(i).toStep();
  }
  return line + ");";
}

// Every line the writer wrote for `file` is the one toStep gives.
void expectWriterLinesAreToStep(const ifclib::File& file) {
  const std::vector<std::string> lines = dataLines(ifclib::edit::stepText(file));
  ASSERT_EQ(lines.size(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(lines[i], lineFromToStep(file.at(i)));
}

struct Case {
  const char* what;
  const char* entity;
  const char* attribute;
  Value value; // set unless null; a derived attribute keeps its '*'
  const char* step;
};

const std::string kSmiles = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"; // U+1F600 U+1F601

std::vector<Case> cases() {
  return {
      // #1 and #2, the points the polyline below refers to.
      {"reals", "IfcCartesianPoint", "Coordinates", Value::reals({0.0, -2.5, 0.1}), "(0.,-2.5,0.1)"},
      {"reals with exponents", "IfcCartesianPoint", "Coordinates", Value::reals({1e-5, -2.5e20, 5e-324}),
       "(1.E-05,-2.5E+20,5.E-324)"},
      {"plain string", "IfcPropertySingleValue", "Name", Value::string("Wall 1"), "'Wall 1'"},
      {"apostrophes", "IfcPropertySingleValue", "Name", Value::string("it's ''"), "'it''s '''''"},
      {"reverse solidus", "IfcPropertySingleValue", "Name", Value::string("C:\\a\\X\\"), "'C:\\\\a\\\\X\\\\'"},
      {"BMP characters", "IfcPropertySingleValue", "Name", Value::string("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5"),
       "'Gr\\X2\\00FC00DF\\X0\\e \\X2\\65E5\\X0\\'"},
      {"beyond the BMP", "IfcPropertySingleValue", "Name", Value::string("a" + kSmiles + "\xC3\xA9"),
       "'a\\X4\\0001F6000001F601\\X0\\\\X2\\00E9\\X0\\'"},
      {"control characters", "IfcPropertySingleValue", "Description", Value::string("a\tb\n"),
       "'a\\X2\\0009\\X0\\b\\X2\\000A\\X0\\'"},
      {"empty string", "IfcPropertySingleValue", "Description", Value::string(""), "''"},
      {"enumeration", "IfcSIUnit", "UnitType", Value::enumeration("lengthunit"), ".LENGTHUNIT."},
      {"derived", "IfcSIUnit", "Dimensions", Value(), "*"},
      {"null", "IfcSIUnit", "Prefix", Value(), "$"},
      {"nested aggregates", "IfcCartesianPointList3D", "CoordList",
       Value::list({Value::reals({0, 0, 0}), Value::reals({1.5, 1e16, -0.0})}), "((0.,0.,0.),(1.5,1.E+16,-0.))"},
      {"typed string", "IfcPropertySingleValue", "NominalValue", Value::typed("IfcLabel", Value::string("x'y")),
       "IFCLABEL('x''y')"},
      {"typed real", "IfcPropertySingleValue", "NominalValue", Value::typed("ifcLengthMeasure", Value::real(2.5e-3)),
       "IFCLENGTHMEASURE(0.0025)"},
      {"typed boolean", "IfcPropertySingleValue", "NominalValue", Value::typed("IfcBoolean", Value::boolean(true)),
       "IFCBOOLEAN(.T.)"},
      {"typed logical", "IfcPropertySingleValue", "NominalValue",
       Value::typed("IfcLogical", Value::logical(ifclib::Logical::Unknown)), "IFCLOGICAL(.U.)"},
      {"typed integer", "IfcPropertySingleValue", "NominalValue", Value::typed("IfcInteger", Value::integer(-42)),
       "IFCINTEGER(-42)"},
      {"references", "IfcPolyline", "Points", Value::list({Value::ref(1), Value::ref(2)}), "(#1,#2)"},
      {"binaries", "IfcPixelTexture", "Pixel", Value::list({Value::binary("0ff00ff"), Value::binary("1A")}),
       "(\"0FF00FF\",\"1A\")"},
  };
}

TEST(OneWriter, DocumentValuesReadBackHaveTheWritersText) {
  Document document("IFC4");
  const std::vector<Case> table = cases();
  std::vector<std::int64_t> ids;
  for (const Case& c : table) {
    ifclib::edit::Instance& instance = document.create(c.entity);
    if (!c.value.isNull()) instance.set(c.attribute, c.value);
    ids.push_back(instance.id());
  }
  const std::string written = ifclib::edit::stepText(document);
  const auto file = ifclib::File::openBuffer(written);
  ASSERT_TRUE(file->good()) << file->error().message;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].what);
    EXPECT_EQ(file->byId(ids[i]).get(table[i].attribute).toStep(), table[i].step);
  }
  // The document's lines, the read file's lines and toStep's lines are one text.
  EXPECT_EQ(ifclib::edit::stepText(*file), written);
  expectWriterLinesAreToStep(*file);
}

// Values as other writers write them: the reader keeps what they hold, and toStep and the file
// writer write them alike, in our writer's form.
TEST(OneWriter, ReadValuesOfOtherWritersHaveTheWritersText) {
  const std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      "#1=IFCPROPERTYSINGLEVALUE('\\X\\E9t\\X\\E9','\\S\\Drger',IfcLabel('a\\X\\09b'),$);\n"
      "#2=IFCPROPERTYSINGLEVALUE('raw \xE9 byte','\\X2\\D83DDE00D83DDE01\\X0\\',IFCBOOLEAN(.t.),$);\n"
      "#3=IFCSIUNIT(*,.lengthunit.,.Milli.,.METRE.);\n"
      "#4=IFCCARTESIANPOINT((1.0E-5,2.50,-0.0E0,3));\n"
      "#5=IFCRELAGGREGATES('0',$,$,$,#3,(#4,#99));\n"
      "#6=IFCPIXELTEXTURE(.t.,.F.,$,$,$,1,1,1,(\"0ff\"));\n"
      "ENDSEC;\nEND-ISO-10303-21;\n";
  const auto file = ifclib::File::openBuffer(text);
  ASSERT_TRUE(file->good()) << file->error().message;
  struct ReadCase {
    int id;
    const char* attribute;
    const char* step;
  };
  const ReadCase table[] = {
      {1, "Name", "'\\X2\\00E9\\X0\\t\\X2\\00E9\\X0\\'"},
      {1, "Description", "'\\X2\\00C4\\X0\\rger'"},
      {1, "NominalValue", "IFCLABEL('a\\X2\\0009\\X0\\b')"},
      {2, "Name", "'raw \\X2\\00E9\\X0\\ byte'"},
      {2, "Description", "'\\X4\\0001F6000001F601\\X0\\'"},
      {2, "NominalValue", "IFCBOOLEAN(.T.)"},
      {3, "Dimensions", "*"},
      {3, "UnitType", ".LENGTHUNIT."},
      {3, "Prefix", ".MILLI."},
      {4, "Coordinates", "(1.E-05,2.5,-0.,3)"},
      {5, "RelatedObjects", "(#4,$)"},
      {6, "RepeatS", ".T."},
      {6, "Pixel", "(\"0FF\")"},
  };
  for (const ReadCase& c : table) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.attribute);
    EXPECT_EQ(file->byId(c.id).get(c.attribute).toStep(), c.step);
  }
  expectWriterLinesAreToStep(*file);
}

} // namespace
