#include "ifc/reading/ifc_file_access.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ifc/reading/product_listing.h"
#include "ifclib/model/attributes.h"
#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::writeText;

const std::string kHint = " \xE2\x80\x94 rebuild the IFC library with this schema (see docs/BUILD_IFC.md)";

std::string headerWith(const std::string& schemaLine) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n" +
         schemaLine + "\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(IfcFileAccess, OpenFailureTextNamesKindPathAndSchema) {
  testsupport::TempDir dir;
  const std::string withSchema = (dir / "with.ifc").string();
  const std::string withoutSchema = (dir / "without.ifc").string();
  writeText(withSchema, headerWith("FILE_SCHEMA(('IFC2X3'));"));
  writeText(withoutSchema, "ISO-10303-21;\nHEADER;\nENDSEC;\n");
  const ifc::IfcFileHandle with(withSchema);
  const ifc::IfcFileHandle without(withoutSchema);
  ASSERT_NE(with.file(), nullptr);

  struct Case {
    const ifc::IfcFileHandle* handle;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&with, 1, "read error: " + withSchema + " (FILE_SCHEMA 'IFC2X3')"},
      {&with, 2, "missing or invalid header: " + withSchema + " (FILE_SCHEMA 'IFC2X3')"},
      {&with, 3, "unsupported IFC schema: " + withSchema + " (FILE_SCHEMA 'IFC2X3')" + kHint},
      {&with, 4, "invalid STEP syntax: " + withSchema + " (FILE_SCHEMA 'IFC2X3')"},
      {&with, 7, "unknown open failure: " + withSchema + " (FILE_SCHEMA 'IFC2X3')"},
      {&with, -1, "unknown open failure: " + withSchema + " (FILE_SCHEMA 'IFC2X3')"},
      {&without, 3, "unsupported IFC schema: " + withoutSchema},
      {&without, 2, "missing or invalid header: " + withoutSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ifc::describeIfcOpenFailure(*c.handle, c.status), c.expected);
  }
}

TEST(IfcFileAccess, SchemaSniffTakesOneNameOnOneLineWithinSixtyFourLines) {
  testsupport::TempDir dir;
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
  };
  std::string line64 = "ISO-10303-21;\n";
  std::string line65 = line64;
  for (int i = 0; i < 62; ++i) line64 += "/* filler */\n";
  line65 = line64 + "/* filler */\n";
  line64 += "FILE_SCHEMA(('IFC4'));\n";
  line65 += "FILE_SCHEMA(('IFC4'));\n";
  const std::vector<Case> cases = {
      {"plain", "FILE_SCHEMA(('IFC4'));\n", "IFC4"},
      {"spaces and tabs", "FILE_SCHEMA ( ( 'IFC4' ) );\n", "IFC4"},
      {"tabs", "FILE_SCHEMA\t(\t(\t'IFC2X3'\t)\t);\n", "IFC2X3"},
      {"first clause wins", "FILE_SCHEMA(('A'));FILE_SCHEMA(('B'));\n", "A"},
      {"later match on a line", "FILE_SCHEMA((x)); FILE_SCHEMA(('IFC4X3_ADD2'));\n", "IFC4X3_ADD2"},
      {"two names", "FILE_SCHEMA(('IFC4','IFC2X3'));\n", std::nullopt},
      {"spread over lines", "FILE_SCHEMA((\n'IFC4'));\n", std::nullopt},
      {"empty name", "FILE_SCHEMA((''));\n", std::nullopt},
      {"lower case keyword", "file_schema(('IFC4'));\n", std::nullopt},
      {"CR-only line endings", "ISO-10303-21;\rHEADER;\rFILE_SCHEMA(('IFC2X3'));\rENDSEC;\r", "IFC2X3"},
      {"no final line feed", "HEADER;\nFILE_SCHEMA(('IFC4'))", "IFC4"},
      {"clause across read chunks", std::string(100000, ' ') + "FILE_SCHEMA(('IFC4'));\n", "IFC4"},
      {"line 64", line64, "IFC4"},
      {"line 65", line65, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "sniff.ifc";
    writeText(path, c.text);
    EXPECT_EQ(ifc::sniffFileSchema(path.string()), c.expected);
  }
  EXPECT_EQ(ifc::sniffFileSchema((dir / "missing.ifc").string()), std::nullopt);
}

TEST(IfcFileAccess, TextAttributesNeverThrow) {
  testsupport::TempDir dir;
  const auto path = dir / "a.ifc";
  writeText(path, "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                  "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                  "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'W\\X2\\00E4\\X0\\nd',$,$,$,$,$,.SOLIDWALL.);\n"
                  "#2=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                  "ENDSEC;\nEND-ISO-10303-21;\n");
  const ifc::IfcFileHandle handle(path.string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifclib::Entity wall = handle.file()->byId(1);
  const ifclib::Entity unit = handle.file()->byId(2);
  EXPECT_EQ(ifclib::textAttribute(wall, "GlobalId"), "2O2Fr$t4X7Zf8NOew3FLOH");
  EXPECT_EQ(ifclib::textAttribute(wall, "Name"), "W\xC3\xA4nd");
  EXPECT_EQ(ifclib::textAttribute(wall, "PredefinedType"), "SOLIDWALL");
  EXPECT_EQ(ifclib::textAttribute(unit, "Prefix"), "MILLI");
  EXPECT_EQ(ifclib::textAttribute(wall, "Description"), "");   // unset
  EXPECT_EQ(ifclib::textAttribute(wall, "OwnerHistory"), "");  // another kind
  EXPECT_EQ(ifclib::textAttribute(wall, "NoSuchAttribute"), "");
  EXPECT_EQ(ifclib::textAttribute(unit, "Dimensions"), "");    // derived
  EXPECT_EQ(ifclib::textAttribute(ifclib::Entity(), "Name"), "");
}

// Every edge-case sample either opens or fails with its exact text; the schema clause comes
// from the header as written (checked by reading the files).
TEST(IfcFileAccess, EdgeSamplesOpenOrFailWithTheirText) {
  STELVANE_REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    const char* kind;   // nullptr: the file opens
    const char* schema; // the FILE_SCHEMA clause's name, or nullptr
  };
  const std::vector<Case> cases = {
      {"edge-cr-line-endings-sjis-vectorworks2013.ifc", nullptr, nullptr},
      {"edge-duplicate-guids-archicad14.ifc", nullptr, nullptr},
      {"edge-empty-multibyte-string.ifc", nullptr, nullptr},
      {"edge-illegal-reals-inf-nan.ifc", "invalid STEP syntax", "IFC4"},
      {"edge-invalid-multibyte.ifc", nullptr, nullptr},
      {"edge-newlines-in-strings-strucad.ifc", nullptr, nullptr},
      {"edge-no-header-revit2019.ifc", "missing or invalid header", nullptr},
      {"edge-old-schema-ifc2x-allplan-smiley-west.ifc", "unsupported IFC schema", "IFC2X_FINAL"},
      {"edge-real-with-exponent.ifc", nullptr, nullptr},
      {"edge-schema-ifc4x1-alignment.ifc", "unsupported IFC schema", "IFC4X1"},
      {"edge-schema-ifc4x3-bare.ifc", nullptr, nullptr},
      {"edge-schema-ifc4x3-rc4-swept-solid.ifc", "unsupported IFC schema", "IFC4X3_RC4"},
      {"edge-solidus-escape-bricscad.ifc", nullptr, nullptr},
      {"edge-step-fail-double-comma.ifc", "invalid STEP syntax", "IFC4"},
      {"edge-step-fail-invalid-header-entity.ifc", "missing or invalid header", "IFC4X3_ADD2"},
      {"edge-step-fail-invalid-id-0.ifc", "invalid STEP syntax", "IFC4"},
      {"edge-step-fail-multiple-duplicate-ids.ifc", "invalid STEP syntax", "IFC4"},
      {"edge-step-fail-no-header.ifc", "missing or invalid header", "IFC4"},
      {"edge-step-fail-utf8-bom.ifc", nullptr, nullptr},
      {"edge-step-pass-page-encoding.ifc", nullptr, nullptr},
      {"edge-step-pass-reverse-comment.ifc", nullptr, nullptr},
      {"edge-stray-comment-archicad14.ifc", "invalid STEP syntax", "IFC2X3"}, // a bare '*' between records
      {"edge-string-escapes.ifc", nullptr, nullptr},
      {"edge-truncated-adt-fjk-project.ifc", "unsupported IFC schema", "IFC2X_FINAL"},
  };
  std::size_t covered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (testsupport::samplesDir() / c.file).string();
    ASSERT_TRUE(std::filesystem::exists(path));
    ++covered;
    const ifc::IfcFileHandle handle(path);
    EXPECT_EQ(handle.path, path);
    if (!c.kind) {
      EXPECT_NE(handle.file(), nullptr) << handle.error;
      EXPECT_EQ(handle.error, "");
      continue;
    }
    std::string expected = std::string(c.kind) + ": " + path;
    if (c.schema) expected += std::string(" (FILE_SCHEMA '") + c.schema + "')";
    if (c.schema && std::string(c.kind) == "unsupported IFC schema") expected += kHint;
    EXPECT_EQ(handle.file(), nullptr);
    EXPECT_EQ(handle.error, expected);
    EXPECT_TRUE(ifc::listIfcProducts(handle).empty());
  }
  std::size_t edgeSamples = 0;
  for (const auto& file : testsupport::sampleFiles(".ifc"))
    if (file.filename().string().rfind("edge-", 0) == 0) ++edgeSamples;
  EXPECT_EQ(covered, edgeSamples) << "an edge-case sample is missing from the table";
}

TEST(IfcFileAccess, MissingFileIsAReadError) {
  testsupport::TempDir dir;
  const std::string path = (dir / "absent.ifc").string();
  const ifc::IfcFileHandle handle(path);
  EXPECT_EQ(handle.file(), nullptr);
  EXPECT_EQ(handle.error, "read error: " + path);
}

// Read off the file text: the five IfcProduct instances (the building and the site are written
// last, so the order comes from sorting), with GlobalId, declaration name and Name (unset: empty).
TEST(ProductListing, ListsEveryProductInExpressIdOrder) {
  STELVANE_REQUIRE_SAMPLES();
  const ifc::IfcFileHandle handle((testsupport::samplesDir() / "ifc2x3-revit2011-wall-with-opening.ifc").string());
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const std::vector<ifc::ListedProduct> products = ifc::listIfcProducts(handle);
  struct Expected {
    int id;
    const char* type;
    const char* globalId;
    const char* name;
  };
  const std::vector<Expected> expected = {
      {36, "IfcBuilding", "1DYF7Jd7f9uPw0XwQ4oWV_", ""},
      {39, "IfcBuildingStorey", "1DYF7Jd7f9uPw0XwPxDVau", "Level 1"},
      {86, "IfcWallStandardCase", "03G9jZ_mz91eOLnxxTVuMO", "Basic Wall:150 THK PANELED WALL:331096"},
      {98, "IfcOpeningElement", "03G9jZ_mz91eOLnxxTVuMo", "Basic Wall:150 THK PANELED WALL:331096:2"},
      {160, "IfcSite", "1DYF7Jd7f9uPw0XwQ4oWVz", "Default"},
  };
  ASSERT_EQ(products.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(products[i].expressId, expected[i].id);
    EXPECT_EQ(products[i].ifcType, expected[i].type);
    EXPECT_EQ(products[i].globalId, expected[i].globalId);
    EXPECT_EQ(products[i].name, expected[i].name);
  }
}

} // namespace
