/*
 * Checks how XData application names are made fit for a DXF file and how they are listed.
 * sanitizeDxfApplicationName is tested alone on single names; prepareXDataApplications then works
 * across records, makes names unique and merges groups, and its output feeds
 * collectXDataApplications, which returns the sorted name list. A renamed group carries its source
 * name as its first item, so the tests compare names and item texts together.
 */
#include "export/dxf/internal/dxf_application_names.h"

#include <gtest/gtest.h>

#include "export/rebar/internal/rebar_xdata_items.h"

namespace {

using namespace exports;

TEST(DxfApplicationNames, SanitiserTable) {
  // One underscore replaces each refused byte, so the two UTF-8 letters after "Gr", two bytes
  // apiece, become four. Names are cut to 31 bytes and an empty one becomes "Unnamed". The split
  // literal before "e" stops the hex escape from taking it as a digit, and the explicit length
  // keeps the text after the NUL.
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"Pset_ReinforcingBarCommon", "Pset_ReinforcingBarCommon"},
      {"Orvelt", "Orvelt"},
      {"With space-and.dots", "With space-and.dots"},
      {"a<b>c/d\\e\"f:g;h?i*j|k=l`m", "a_b_c_d_e_f_g_h_i_j_k_l_m"},
      {"line\nbreak\r\t", "line_break__"},
      {std::string("nul\0x", 5), "nul_x"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "Gr____e"},
      {"\x7F", "_"},
      {"", "Unnamed"},
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(40, 'b'), std::string(31, 'b')},
      {std::string(30, 'c') + "::", std::string(30, 'c') + "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitizeDxfApplicationName(c.input), c.output);
  }
}

RebarXDataGroup group(std::string application, std::vector<RebarXDataItem> items) {
  return {std::move(application), std::move(items)};
}

// Items that are not strings show as "#", so a test can check their place without their value.
std::vector<std::string> texts(const RebarXDataGroup& g) {
  std::vector<std::string> out;
  for (const RebarXDataItem& item : g.items) out.push_back(item.kind == RebarXDataItemKind::String ? item.text : "#");
  return out;
}

TEST(DxfApplicationNames, WrittenNamesAreUniqueWithoutRegardToCaseAndKeepTheSourceName) {
  std::vector<RebarPolylineRecord> records(2);
  records[0].points = {{0, 0, 0}};
  records[0].xdata = {group("Orvelt", {makeTextItem("g")}), group("Pset:A", {makeTextItem("1")}),
                      group("Pset_A", {makeTextItem("2")}), group("acad", {makeTextItem("3")})};
  records[1].xdata = {group("PSET_A", {makeTextItem("4")}), group("", {makeTextItem("5")}),
                      group("Unnamed", {makeTextItem("6")}), group(std::string(35, 'x') + "1", {}),
                      group(std::string(35, 'x') + "2", {})};

  // Suffixes count up across records: "Pset:A" becomes "Pset_A_2", so "PSET_A" in the second
  // record, equal to "Pset_A" but for case, gets "_3". "acad" is renamed although no other group
  // here uses that name, because "ACAD" counts as taken.
  const std::vector<RebarPolylineRecord> out = prepareXDataApplications(records);
  ASSERT_EQ(out[0].xdata.size(), 4u);
  ASSERT_EQ(out[1].xdata.size(), 5u);
  // Valid names keep their bytes and are claimed first; "Pset_A" wins over the sanitised "Pset:A".
  EXPECT_EQ(out[0].xdata[0].application, "Orvelt");
  EXPECT_EQ(texts(out[0].xdata[0]), (std::vector<std::string>{"g"}));
  EXPECT_EQ(out[0].xdata[2].application, "Pset_A");
  EXPECT_EQ(texts(out[0].xdata[2]), (std::vector<std::string>{"2"}));
  // Renamed groups start with their source name.
  EXPECT_EQ(out[0].xdata[3].application, "acad_2");
  EXPECT_EQ(texts(out[0].xdata[3]), (std::vector<std::string>{"acad", "3"}));
  EXPECT_EQ(out[1].xdata[0].application, "PSET_A_3");
  EXPECT_EQ(texts(out[1].xdata[0]), (std::vector<std::string>{"PSET_A", "4"}));
  EXPECT_EQ(out[0].xdata[1].application, "Pset_A_2");
  EXPECT_EQ(texts(out[0].xdata[1]), (std::vector<std::string>{"Pset:A", "1"}));
  EXPECT_EQ(out[1].xdata[2].application, "Unnamed");
  EXPECT_EQ(out[1].xdata[1].application, "Unnamed_2");
  EXPECT_EQ(texts(out[1].xdata[1]), (std::vector<std::string>{"", "5"}));
  EXPECT_EQ(out[1].xdata[3].application, std::string(31, 'x'));
  // Both names of 36 characters are cut to the same 31. The second gives up two more for its
  // suffix: 29 plus "_2" is again 31.
  EXPECT_EQ(out[1].xdata[4].application, std::string(29, 'x') + "_2");
  EXPECT_EQ(texts(out[1].xdata[4]), (std::vector<std::string>{std::string(35, 'x') + "2"}));

  // Byte order puts capitals before small letters, so "PSET_A_3" precedes "Pset_A". "ACAD" is
  // listed though no group here uses it.
  const std::vector<std::string> appIds = collectXDataApplications(out);
  EXPECT_EQ(appIds, (std::vector<std::string>{"ACAD", "Orvelt", "PSET_A_3", "Pset_A", "Pset_A_2", "Unnamed",
                                              "Unnamed_2", "acad_2", std::string(29, 'x') + "_2",
                                              std::string(31, 'x')}));
}

TEST(DxfApplicationNames, GroupsOfOneApplicationOnOneRecordAreMerged) {
  std::vector<RebarPolylineRecord> records(2);
  records[0].xdata = {group("P/1", {makeTextItem("a")}), group("Orvelt", {makeTextItem("b")}),
                      group("P/1", {makeTextItem("c"), makeInt32Item(7)})};
  records[1].xdata = {group("P/1", {makeTextItem("d")})};
  // The two "P/1" groups of the first record merge at the place of the first, with the source name
  // once in front. The second record keeps its own group and its own copy of the source name.
  const std::vector<RebarPolylineRecord> out = prepareXDataApplications(records);
  ASSERT_EQ(out[0].xdata.size(), 2u);
  EXPECT_EQ(out[0].xdata[0].application, "P_1");
  EXPECT_EQ(texts(out[0].xdata[0]), (std::vector<std::string>{"P/1", "a", "c", "#"}));
  EXPECT_EQ(out[0].xdata[1].application, "Orvelt");
  ASSERT_EQ(out[1].xdata.size(), 1u);
  EXPECT_EQ(texts(out[1].xdata[0]), (std::vector<std::string>{"P/1", "d"}));
}

TEST(DxfApplicationNames, AppIdListIsSortedAndEmptyWithoutRecords) {
  EXPECT_TRUE(collectXDataApplications({}).empty());
  // Once there is a record, "ACAD" is listed exactly once, whether a group names it or not.
  std::vector<RebarPolylineRecord> records(2);
  records[0].xdata = {group("StdProps", {}), group("Orvelt", {})};
  records[1].xdata = {group("ACAD", {}), group("B", {}), group("Orvelt", {})};
  EXPECT_EQ(collectXDataApplications(prepareXDataApplications(records)),
            (std::vector<std::string>{"ACAD", "B", "Orvelt", "StdProps"}));
  EXPECT_EQ(collectXDataApplications(std::vector<RebarPolylineRecord>(1)), (std::vector<std::string>{"ACAD"}));
}

} // namespace
