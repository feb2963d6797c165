/*
 * Checks how a model file is opened and what its handle reports when that fails: file() is null,
 * error holds a fixed phrase with the path and sometimes a schema clause, and reason holds the
 * library's detail. The first test calls the message builder directly; later ones write small STEP
 * texts into a temporary folder or open real samples, and compare whole strings, so any change of
 * wording fails here. Files that open are then read through byId, textAttribute and
 * listIfcProducts. The last test shortens a model while its handle is being built, so its outcome
 * depends on which thread gets there first.
 */
#include "ifc/reading/ifc_file_access.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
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

// Follows the closing parenthesis of the schema clause, and is expected just where the schema is
// unsupported and a name was read; without a name there is neither clause nor hint. The three
// escaped bytes are the UTF-8 form of an em dash, so the comparison does not depend on the
// encoding assumed for the source.
const std::string kHint = " \xE2\x80\x94 rebuild the IFC library with this schema (see docs/BUILD_IFC.md)";

// The text is put together as phrase, colon, path and clause. The status picks the phrase, while
// the clause depends on the header alone, which is why the same path is tried with two headers.
TEST(IfcFileAccess, OpenFailureTextNamesKindPathAndSchema) {
  const std::string path = "/m/a.ifc";
  ifclib::step::Header named;
  named.fileSchema = {{"IFC2X3"}, 5, 5};
  // Left as constructed, so it names no schema and the text has to end right after the path.
  const ifclib::step::Header unnamed;
  using ifclib::OpenStatus;
  struct Case {
    const ifclib::step::Header* header;
    OpenStatus status;
    std::string expected;
  };
  // The casts of 7 and -1 give statuses that have no phrase of their own. Both must fall back to
  // the unknown phrase and still carry the path and the clause.
  const std::vector<Case> cases = {
      {&named, OpenStatus::ReadError, "read error: /m/a.ifc (FILE_SCHEMA 'IFC2X3')"},
      {&named, OpenStatus::InvalidHeader, "missing or invalid header: /m/a.ifc (FILE_SCHEMA 'IFC2X3')"},
      {&named, OpenStatus::UnsupportedSchema, "unsupported IFC schema: /m/a.ifc (FILE_SCHEMA 'IFC2X3')" + kHint},
      {&named, OpenStatus::InvalidSyntax, "invalid STEP syntax: /m/a.ifc (FILE_SCHEMA 'IFC2X3')"},
      {&named, static_cast<OpenStatus>(7), "unknown open failure: /m/a.ifc (FILE_SCHEMA 'IFC2X3')"},
      {&named, static_cast<OpenStatus>(-1), "unknown open failure: /m/a.ifc (FILE_SCHEMA 'IFC2X3')"},
      {&unnamed, OpenStatus::UnsupportedSchema, "unsupported IFC schema: /m/a.ifc"},
      {&unnamed, OpenStatus::InvalidHeader, "missing or invalid header: /m/a.ifc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ifc::describeIfcOpenFailure(path, c.status, *c.header), c.expected);
  }
}

// The schema clause of a failure text comes from the header the library read, without a second
// read of the file: one name, on one line, within the first 64 lines.
TEST(IfcFileAccess, SchemaClauseTakesOneNameOnOneLineWithinSixtyFourLines) {
  testsupport::TempDir dir;
  const std::string start = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n";
  // A header and no DATA section: "invalid STEP syntax" for a schema the library has.
  const auto headerOnly = [&](const std::string& schemaLine) { return start + schemaLine + "\nENDSEC;\n"; };
  std::string filler;
  for (int i = 0; i < 59; ++i) filler += "/* filler */\n";
  // kind and schema vary independently: a header judged invalid can still have its schema quoted,
  // as in the case without a HEADER line, and a file with two names is reported as a syntax error
  // without a clause.
  struct Case {
    const char* label;
    std::string text;
    const char* kind;
    const char* schema; // nullptr: no clause
  };
  // A line break between the brackets and the name drops the clause, but one after the inner list
  // has closed does not. The keyword counts only in upper case, and an empty name is an
  // unsupported schema with nothing to quote.
  const std::vector<Case> cases = {
      {"plain", headerOnly("FILE_SCHEMA(('IFC4'));"), "invalid STEP syntax", "IFC4"},
      {"spaces and tabs", headerOnly("FILE_SCHEMA ( ( 'IFC4' ) ) ;"), "invalid STEP syntax", "IFC4"},
      {"tabs", headerOnly("FILE_SCHEMA\t(\t(\t'IFC2X3'\t)\t);"), "invalid STEP syntax", "IFC2X3"},
      {"two names", headerOnly("FILE_SCHEMA(('IFC4','IFC2X3'));"), "invalid STEP syntax", nullptr},
      {"spread over lines", headerOnly("FILE_SCHEMA((\n'IFC4'));"), "invalid STEP syntax", nullptr},
      {"record closed on the next line", headerOnly("FILE_SCHEMA(('IFC4')\n);"), "invalid STEP syntax", "IFC4"},
      {"unsupported schema", headerOnly("FILE_SCHEMA(('IFC4X1'));"), "unsupported IFC schema", "IFC4X1"},
      {"CR-only line endings",
       "ISO-10303-21;\rHEADER;\rFILE_DESCRIPTION((''),'2;1');\rFILE_NAME('','',(''),(''),'','','');\r"
       "FILE_SCHEMA(('IFC2X3'));\rENDSEC;\r",
       "invalid STEP syntax", "IFC2X3"},
      {"line 64", start + filler + "FILE_SCHEMA(('IFC4'));\nENDSEC;\n", "invalid STEP syntax", "IFC4"},
      {"line 65", start + filler + "/* filler */\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n", "invalid STEP syntax", nullptr},
      {"no HEADER line", "ISO-10303-21;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n",
       "missing or invalid header", "IFC4"},
      {"no opening line", "HEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n", "missing or invalid header", "IFC4"},
      {"unknown record before the schema",
       start + "FILE_INFO('x');\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n",
       "missing or invalid header", "IFC4X3_ADD2"},
      {"lower case keyword", headerOnly("file_schema(('IFC4'));"), "missing or invalid header", nullptr},
      {"empty name", headerOnly("FILE_SCHEMA((''));"), "unsupported IFC schema", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same file, so the text must be written before the handle is built,
    // and the handle ends with the loop body before the next write.
    const std::string path = (dir / "schema.ifc").string();
    writeText(path, c.text);
    const ifc::IfcFileHandle handle(path);
    std::string expected = std::string(c.kind) + ": " + path;
    if (c.schema) expected += std::string(" (FILE_SCHEMA '") + c.schema + "')";
    // The hint needs both conditions: IFC4X1 gets clause and hint, whereas the empty name gets the
    // unsupported phrase and the path alone.
    if (c.schema && std::string(c.kind) == "unsupported IFC schema") expected += kHint;
    EXPECT_EQ(handle.file(), nullptr);
    EXPECT_EQ(handle.error, expected);
  }
}

// Strings and enumeration values come back as text, and whatever has no text to give comes back as
// an empty string. A caller can therefore read an attribute without asking first whether it is set
// or exists in the schema.
TEST(IfcFileAccess, TextAttributesNeverThrow) {
  testsupport::TempDir dir;
  const auto path = dir / "a.ifc";
  writeText(path, "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                  "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                  "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'W\\X2\\00E4\\X0\\nd',$,$,$,$,$,.SOLIDWALL.);\n"
                  "#2=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                  "ENDSEC;\nEND-ISO-10303-21;\n");
  const ifc::IfcFileHandle handle(path.string());
  // byId is called through this pointer, so a failed open has to end the test here.
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifclib::Entity wall = handle.file()->byId(1);
  const ifclib::Entity unit = handle.file()->byId(2);
  EXPECT_EQ(ifclib::textAttribute(wall, "GlobalId"), "2O2Fr$t4X7Zf8NOew3FLOH");
  // The escape in the file holds the code unit 00E4, which comes back as the two UTF-8 bytes C3 A4
  // between W and nd.
  EXPECT_EQ(ifclib::textAttribute(wall, "Name"), "W\xC3\xA4nd");
  // Enumeration values lose the dots that enclose them in the file: .SOLIDWALL. reads as SOLIDWALL
  // and .MILLI. as MILLI.
  EXPECT_EQ(ifclib::textAttribute(wall, "PredefinedType"), "SOLIDWALL");
  EXPECT_EQ(ifclib::textAttribute(unit, "Prefix"), "MILLI");
  EXPECT_EQ(ifclib::textAttribute(wall, "Description"), "");   // unset
  EXPECT_EQ(ifclib::textAttribute(wall, "OwnerHistory"), "");  // another kind
  EXPECT_EQ(ifclib::textAttribute(wall, "NoSuchAttribute"), "");
  EXPECT_EQ(ifclib::textAttribute(unit, "Dimensions"), "");    // derived
  // A default-constructed entity refers to no instance, and reading from it is still allowed.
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
    // Fatal, so that an absent or misspelt sample is named as such and not taken for a read error
    // of the handle. It also keeps a row without a file out of the count.
    ASSERT_TRUE(std::filesystem::exists(path));
    ++covered;
    const ifc::IfcFileHandle handle(path);
    EXPECT_EQ(handle.path, path);
    if (!c.kind) {
      EXPECT_NE(handle.file(), nullptr) << handle.error;
      // Success shows in two ways that must agree: there is a file, and the error text is empty.
      EXPECT_EQ(handle.error, "");
      continue;
    }
    std::string expected = std::string(c.kind) + ": " + path;
    if (c.schema) expected += std::string(" (FILE_SCHEMA '") + c.schema + "')";
    if (c.schema && std::string(c.kind) == "unsupported IFC schema") expected += kHint;
    EXPECT_EQ(handle.file(), nullptr);
    EXPECT_EQ(handle.error, expected);
    // A handle without a file may be passed on to the listing, which then gives an empty list.
    EXPECT_TRUE(ifc::listIfcProducts(handle).empty());
  }
  std::size_t edgeSamples = 0;
  // With start position 0, rfind can match only at the beginning of the name, so this is a prefix
  // test. A new edge sample without a table row makes this count larger than the number of rows
  // covered and fails the check below.
  for (const auto& file : testsupport::sampleFiles(".ifc"))
    if (file.filename().string().rfind("edge-", 0) == 0) ++edgeSamples;
  EXPECT_EQ(covered, edgeSamples) << "an edge-case sample is missing from the table";
}

// The failure text keeps its words; the library's reason beside it says what was wrong and
// where. A FIFO is refused without being opened for reading (the run would block on it).
TEST(IfcFileAccess, FailuresKeepTheLibrarysReason) {
  testsupport::TempDir dir;
  const std::string missing = (dir / "absent.ifc").string();
  const std::string empty = (dir / "empty.ifc").string();
  const std::string fifo = (dir / "fifo.ifc").string();
  const std::string folder = (dir / "folder.ifc").string();
  const std::string broken = (dir / "broken.ifc").string();
  writeText(empty, "");
  // Opening a FIFO that has no writer normally waits until one appears, which is why the opens
  // below run on a thread of their own.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directory(folder);
  // Line 9 is "#2=IFCWALL($)#3=...": the ';' after #2 is missing where #3 starts, after the 140
  // bytes of the eight lines before and the 14 of "#2=IFCWALL($)".
  const std::string data = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                           "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCWALL($);\n#2=IFCWALL($)#3=IFCWALL($);\n"
                           "ENDSEC;\nEND-ISO-10303-21;\n";
  writeText(broken, data);
  // Pins the offset quoted in the expected reason: counted from zero, the # of #3 is at byte 154.
  // If the text above is edited, this check fails and shows that the number in the table has to
  // follow.
  ASSERT_EQ(data.find("#3=IFCWALL"), 154u);
  // Four of the five cases share the read error phrase, so it is reason that tells an absent file,
  // an empty one and something that is no readable file apart.
  struct Case {
    std::string path;
    std::string error;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {missing, "read error: " + missing, "cannot open " + missing + ": No such file or directory"},
      {empty, "read error: " + empty, "empty file: " + empty},
      {fifo, "read error: " + fifo, "not a readable file: " + fifo},
      {folder, "read error: " + folder, "not a readable file: " + folder},
      {broken, "invalid STEP syntax: " + broken + " (FILE_SCHEMA 'IFC4')",
       broken + ":9: expected ';' after the instance in #2 (byte 154)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // launch::async forces a separate thread; with a deferred launch the wait below would return
    // at once with a status other than ready. Only a pointer passes through the future, so the
    // handle itself need not be movable.
    auto opened = std::async(std::launch::async, [&] { return std::make_unique<ifc::IfcFileHandle>(c.path); });
    // The wait ends as soon as the open is done, so 30 seconds is an upper limit and costs nothing
    // in a normal run. get comes after this check because it would wait without any limit.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the open blocks";
    const std::unique_ptr<ifc::IfcFileHandle> handle = opened.get();
    EXPECT_EQ(handle->file(), nullptr);
    EXPECT_EQ(handle->error, c.error);
    EXPECT_EQ(handle->reason, c.reason);
  }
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
  // The GlobalIds of the wall and its opening differ only in the case of the last letter, so they
  // have to be read and compared with their case kept.
  const std::vector<Expected> expected = {
      {36, "IfcBuilding", "1DYF7Jd7f9uPw0XwQ4oWV_", ""},
      {39, "IfcBuildingStorey", "1DYF7Jd7f9uPw0XwPxDVau", "Level 1"},
      {86, "IfcWallStandardCase", "03G9jZ_mz91eOLnxxTVuMO", "Basic Wall:150 THK PANELED WALL:331096"},
      {98, "IfcOpeningElement", "03G9jZ_mz91eOLnxxTVuMo", "Basic Wall:150 THK PANELED WALL:331096:2"},
      {160, "IfcSite", "1DYF7Jd7f9uPw0XwQ4oWVz", "Default"},
  };
  // Fatal, because the loop indexes the products by position in the expected table.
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

namespace {

// Regression: a model shortened by another program while it was parsed killed the load with
// SIGBUS. Here a second thread shortens it as soon as the reader maps it: the load lives on, and
// unless it had read the whole file first it fails with the read error and the reason.
TEST(IfcFileAccess, AFileShortenedWhileItIsReadFailsWithAReadError) {
  testsupport::TempDir dir;
  const std::filesystem::path path = dir / "shortened.ifc";
  const std::string text = testsupport::largePointModel(24);
  // Cut to nothing, then to half of the text. The file is written afresh in each round, since the
  // round before may have left it shortened.
  for (const std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{text.size() / 2}}) {
    SCOPED_TRACE(size);
    testsupport::writeText(path, text);
    // Declared outside the inner scope so that the handle can be built while the shortening helper
    // is alive and examined after the helper is gone.
    std::optional<ifc::IfcFileHandle> handle;
    {
      const testsupport::ShortenWhenMapped shorten(path, size);
      handle.emplace(path.string());
    }
    // The race can go either way: a reader that got the whole text first has a good file, and
    // there is nothing more to check for this size.
    if (handle->file()) continue;
    // Shortened before its header was read, the file names no schema.
    const std::string readError = "read error: " + path.string();
    EXPECT_TRUE(handle->error == readError + " (FILE_SCHEMA 'IFC4')" || handle->error == readError) << handle->error;
    // The reason has a single form, whether the cut came before or after the header was read.
    EXPECT_EQ(handle->reason, "file changed while it was read: " + path.string());
  }
}

} // namespace
