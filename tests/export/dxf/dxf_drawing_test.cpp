/*
 * Checks the DXF text that writeRebarDxf makes from rebar records. Most tests split the text into
 * pairs of group code and value and then look up handles, header variables and table entries in
 * that list; one helper checks the structure of a whole drawing. The other two compare the output
 * with a stored file and hand a drawing to a Python reader, so the writer is also judged by code
 * that shares nothing with these helpers.
 */
#include "export/dxf/dxf_drawing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/numtext.h"
#include "dxf_test_records.h"
#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::readText;

using exports::writeRebarDxf;

struct Group {
  int code;
  std::string value;
};

// Splits a DXF text into its groups; fails the test when a code line is not a number.
std::vector<Group> parseGroups(const std::string& text) {
  std::vector<Group> groups;
  std::istringstream in(text);
  std::string code;
  std::string value;
  while (std::getline(in, code)) {
    if (!std::getline(in, value)) {
      ADD_FAILURE() << "code line without value: " << code;
      break;
    }
    const std::optional<std::int32_t> number = base::parseInt32(code);
    // Formatting the number back and comparing rejects padded codes, so " 0" does not pass as 0.
    // After a failure the groups read so far are returned.
    if (!number || base::formatInt(*number) != code) {
      ADD_FAILURE() << "not a group code: '" << code << "'";
      break;
    }
    groups.push_back({*number, value});
  }
  return groups;
}

// The handles of every object of `type`, in file order.
std::vector<std::string> handlesOf(const std::vector<Group>& groups, const std::string& type) {
  std::vector<std::string> handles;
  // An object counts when its handle directly follows its type group. DIMSTYLE carries its handle
  // in code 105, other types in code 5.
  for (std::size_t i = 0; i + 1 < groups.size(); ++i)
    if (groups[i].code == 0 && groups[i].value == type && (groups[i + 1].code == 5 || groups[i + 1].code == 105))
      handles.push_back(groups[i + 1].value);
  return handles;
}

// The variable's value is the group after its name; an unknown name gives an empty string.
std::string headerValue(const std::vector<Group>& groups, const std::string& name) {
  for (std::size_t i = 0; i + 1 < groups.size(); ++i)
    if (groups[i].code == 9 && groups[i].value == name) return groups[i + 1].value;
  return {};
}

// Every handle is defined once, every reference resolves, the seed is above every handle, and
// the text is printable ASCII in lines ending with a single line feed.
void expectSoundStructure(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    ASSERT_TRUE(c == '\n' || (byte >= 32 && byte <= 126)) << "byte " << int(byte);
  }
  const std::vector<Group> groups = parseGroups(text);
  // Handles are gathered in a pass of their own, since a reference may point to an object further
  // down the file.
  std::set<std::string> defined;
  std::uint64_t highest = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Every 5 or 105 group is an object's handle, but for the header's "$HANDSEED" value.
    const bool isHandle = (groups[i].code == 5 || groups[i].code == 105) && i > 0 && groups[i - 1].code != 9;
    if (!isHandle) continue;
    EXPECT_TRUE(defined.insert(groups[i].value).second) << "handle " << groups[i].value << " twice";
    highest = std::max<std::uint64_t>(highest, std::stoull(groups[i].value, nullptr, 16));
  }
  for (const Group& g : groups) {
    // These codes hold references to handles; "0" stands for no object.
    if (g.code == 330 || g.code == 340 || g.code == 345 || g.code == 346 || g.code == 347 || g.code == 350 ||
        g.code == 360) {
      EXPECT_TRUE(g.value == "0" || defined.count(g.value)) << "group " << g.code << " refers to " << g.value;
    }
  }
  // The seed must be exactly the next handle, in hexadecimal: with 2F as the highest it is 30.
  EXPECT_EQ(std::stoull(headerValue(groups, "$HANDSEED"), nullptr, 16), highest + 1);
  EXPECT_EQ(groups.back().code, 0);
  EXPECT_EQ(groups.back().value, "EOF");
}

TEST(DxfDrawing, MatchesTheGoldenFileByteForByte) {
  const std::string text = writeRebarDxf(dxftest::goldenRecords());
  const std::filesystem::path golden = testsupport::fixturesDir() / "export" / "rebar_small.dxf";
  const std::string expected = readText(golden);
  if (text != expected) {
    // Binary mode keeps the line feeds as they are, so the saved file can be compared with the
    // golden one byte for byte.
    std::ofstream("rebar_small.actual.dxf", std::ios::binary) << text;
    FAIL() << "differs from " << golden << "; the output is in rebar_small.actual.dxf of the test's folder";
  }
}

TEST(DxfDrawing, HandlesFollowThePlan) {
  // Hexadecimal handles run on without a gap from type to type: four APPIDs take 22 to 25, the
  // VPORT 26, the line types 27 to 29, and the polyline with its vertices and end 2A to 2E. One
  // more application would shift everything after it. The DIMSTYLE and LAYOUT handles lie below
  // that range.
  const std::vector<Group> groups = parseGroups(writeRebarDxf(dxftest::goldenRecords()));
  EXPECT_EQ(handlesOf(groups, "APPID"), (std::vector<std::string>{"22", "23", "24", "25"}));
  EXPECT_EQ(handlesOf(groups, "VPORT"), (std::vector<std::string>{"26"}));
  EXPECT_EQ(handlesOf(groups, "LTYPE"), (std::vector<std::string>{"27", "28", "29"}));
  EXPECT_EQ(handlesOf(groups, "POLYLINE"), (std::vector<std::string>{"2A"}));
  EXPECT_EQ(handlesOf(groups, "VERTEX"), (std::vector<std::string>{"2B", "2C", "2D"}));
  EXPECT_EQ(handlesOf(groups, "SEQEND"), (std::vector<std::string>{"2E"}));
  EXPECT_EQ(handlesOf(groups, "VIEWPORT"), (std::vector<std::string>{"2F"}));
  EXPECT_EQ(headerValue(groups, "$HANDSEED"), "30");
  EXPECT_EQ(handlesOf(groups, "DIMSTYLE"), (std::vector<std::string>{"C"}));
  EXPECT_EQ(handlesOf(groups, "LAYOUT"), (std::vector<std::string>{"1F", "20"}));
  // These references must point to the third line type, handle 29.
  for (const Group& g : groups)
    if (g.code == 345 || g.code == 346 || g.code == 347) {
      EXPECT_EQ(g.value, "29");
    }
}

TEST(DxfDrawing, EmptyRecordListGivesAMinimalDrawing) {
  const std::string text = writeRebarDxf({});
  expectSoundStructure(text);
  const std::vector<Group> groups = parseGroups(text);
  EXPECT_TRUE(handlesOf(groups, "APPID").empty());
  EXPECT_NE(text.find("0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nVPORT\n"), std::string::npos);
  // Without applications and bars the numbering closes up: the VPORT moves from 26 to 22 and the
  // seed from 30 to 27, nine lower for four APPIDs and five polyline handles.
  EXPECT_EQ(handlesOf(groups, "VPORT"), (std::vector<std::string>{"22"}));
  EXPECT_EQ(handlesOf(groups, "LTYPE"), (std::vector<std::string>{"23", "24", "25"}));
  EXPECT_EQ(handlesOf(groups, "VIEWPORT"), (std::vector<std::string>{"26"}));
  EXPECT_EQ(headerValue(groups, "$HANDSEED"), "27");
  EXPECT_NE(text.find("2\nENTITIES\n0\nVIEWPORT\n"), std::string::npos);

  int headerVariables = 0;
  for (const Group& g : groups) headerVariables += g.code == 9;
  EXPECT_EQ(headerVariables, 106);
}

TEST(DxfDrawing, HostileTextsKeepTheStructureAndOutputIsRepeatable) {
  const auto records = dxftest::ezdxfCheckRecords();
  const std::string text = writeRebarDxf(records);
  expectSoundStructure(text);
  EXPECT_EQ(writeRebarDxf(records), text);

  const std::vector<Group> groups = parseGroups(text);
  // The record without points takes no handle but registers its application.
  EXPECT_EQ(handlesOf(groups, "POLYLINE").size(), 2u);
  EXPECT_EQ(handlesOf(groups, "VERTEX").size(), 5u);
  std::vector<std::string> appIds;
  std::string appIdCount;
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
    // The table's declared count is the first group 70 ahead of its first record; it is compared
    // below with the list of names found.
    if (groups[i].code == 2 && groups[i].value == "APPID" && groups[i - 1].value == "TABLE")
      for (std::size_t k = i; k < groups.size() && groups[k].value != "AcDbSymbolTableRecord"; ++k)
        if (groups[k].code == 70) { appIdCount = groups[k].value; break; }
    if (groups[i].code == 100 && groups[i].value == "AcDbRegAppTableRecord") appIds.push_back(groups[i + 1].value);
  }
  EXPECT_EQ(appIds, (std::vector<std::string>{"ACAD", "Line_break", "OnlyInTable", "Orvelt", "Pset_Custom_1",
                                              "Pset_ReinforcingBarCommon", "StdProps"}));
  EXPECT_EQ(appIdCount, "7");
  // Line breaks in the text are written as escapes, so its "0" and "EOF" stay inside one value and
  // cannot be read as the end of the file.
  EXPECT_NE(text.find("1000\nBar\\U+000AA\\U+000D\\U+000A0\\U+000AEOF\n"), std::string::npos);
}

TEST(DxfDrawing, LongXDataStringsAreCutToWhatReadersAccept) {
  exports::RebarPolylineRecord record;
  record.points = {{0, 0, 0}, {1, 0, 0}};
  exports::RebarXDataGroup group;
  group.application = "Pset_Long";
  exports::RebarXDataItem item;
  item.kind = exports::RebarXDataItemKind::String;
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += "\xC3\xA9"; // 100 x \U+00E9, 700 bytes escaped
  item.text = longText;
  group.items.push_back(item);
  record.xdata.push_back(group);

  const std::string text = writeRebarDxf({record});
  expectSoundStructure(text);
  bool found = false;
  for (const Group& g : parseGroups(text)) {
    if (g.code != 1000) continue;
    EXPECT_LE(g.value.size(), 255u);
    // An escape takes 7 bytes, and 36 of them make 252; a 37th would reach 259 and pass the limit
    // of 255. The cut therefore falls between escapes and leaves no partial one.
    if (g.value.starts_with("\\U+00E9")) {
      found = true;
      EXPECT_EQ(g.value.size(), 252u); // 36 whole escapes
    }
  }
  // Without this flag the test would also pass when the long string is missing from the output.
  EXPECT_TRUE(found);
}

TEST(DxfDrawing, IndependentReaderSeesTheRecords) {
  const std::string python = STELVANE_TEST_PYTHON3;
  const std::string script = STELVANE_CHECK_REBAR_DXF_SCRIPT;
  // The empty path is tested first, so no shell command is run for it; otherwise a failed import
  // skips the test.
  if (python.empty() || std::system(("'" + python + "' -c 'import ezdxf' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3 with ezdxf (Debian package python3-ezdxf) not available";

  testsupport::TempDir dir;
  const std::filesystem::path drawing = dir / "bars.dxf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // reader opens it.
  std::ofstream(drawing, std::ios::binary) << writeRebarDxf(dxftest::ezdxfCheckRecords());

  const std::string command = "'" + python + "' '" + script + "' '" + drawing.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The output is read to its end before pclose waits for the script, which keeps the script from
  // blocking on a full pipe. Standard error is merged in, so a failure message shows the reader's
  // complaints.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
}

} // namespace
