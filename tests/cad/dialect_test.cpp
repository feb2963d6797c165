/*
 * Checks how the dialect readers turn XData groups into settings, colours, properties and planes.
 * The fixture writes the groups as DXF text and parses them back, so the readers get values with
 * the kinds and texts the parser gives them. Most tests walk a table of cases; malformed input
 * either raises an exact message or yields an unset result, and the tests fix which of the two
 * applies.
 */
#include "cad/internal/dialect.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dialect_fixture.h"
#include "support/files.h"

namespace {

using testsupport::errorOf;

using namespace cadtest;
using cad::CadPropertyKind;

// A drawing whose first CIRCLE carries exactly the given settings values.
cad::DxfDocument settingsDrawing(std::vector<XValue> values) {
  cad::DxfDocument doc;
  doc.circles.push_back({});
  // The group name is arbitrary on purpose: the settings are found by their place on the first
  // circle, not by an application name.
  XGroup group{"ANY_NAME", std::move(values)};
  doc.circles[0].xdata = readGroups({group});
  return doc;
}

std::vector<XValue> pairs(std::size_t count) {
  std::vector<XValue> values;
  // Odd positions hold their own index, so a value read back tells which position it came from:
  // pairs(4) is L, 1, L, 3.
  for (std::size_t i = 0; i < count; ++i) values.push_back(i % 2 ? int16(static_cast<int>(i)) : text("L"));
  return values;
}

TEST(CadDialect, SettingsByGroupLength) {
  struct Case {
    std::size_t length;
    std::int32_t second;
    std::size_t names; // storey names read
  };
  // Positions 1 and 3 hold 1 and 3 (the settings); odd positions from 5 are the names.
  for (const Case c : {Case{2, 0, 0}, Case{3, 0, 0}, Case{4, 3, 0}, Case{5, 3, 0}, Case{6, 3, 1}, Case{50, 3, 20}}) {
    SCOPED_TRACE(c.length);
    const cad::CadCircleSettings read = cad::readCircleSettings(settingsDrawing(pairs(c.length)));
    EXPECT_EQ(read.settings.distanceUnitMm, 1);
    EXPECT_EQ(read.settings.secondSetting, c.second);
    for (std::size_t i = 0; i < cad::kStoreyNameCount; ++i)
      EXPECT_EQ(read.storeyNames[i], i < c.names ? std::to_string(5 + 2 * i) : "") << i;
  }
}

TEST(CadDialect, SettingsFailures) {
  // The settings move to the second circle, behind one without XData. The reader must fail here
  // instead of searching further.
  cad::DxfDocument laterCircleOnly = settingsDrawing(pairs(4));
  laterCircleOnly.circles.insert(laterCircleOnly.circles.begin(), cad::DxfCircle{});
  struct Case {
    const char* name;
    cad::DxfDocument doc;
    std::string message;
  };
  // 4294968296 is 2^32 + 1000, so a plain cut to 32 bits would give the believable unit 1000. It
  // fails with its own message because the text is a valid wider integer.
  const Case cases[] = {
      {"no circle", {}, "CAD DXF has no Circle settings XData"},
      {"first circle without xdata", laterCircleOnly, "CAD DXF has no Circle settings XData"},
      {"one value", settingsDrawing({text("DistanceUnitMM")}), "Circle settings XData too short"},
      {"unit not an integer", settingsDrawing({text("U"), text("mm")}), "Invalid integer XData value: 'mm'"},
      {"unit beyond 32 bits", settingsDrawing({text("U"), text("4294968296")}),
       "Invalid integer DistanceUnitMM: '4294968296'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { (void)cad::readCircleSettings(c.doc); }), c.message);
  }
  // A real unit is accepted and loses its fraction, 12.7 giving 12.
  EXPECT_EQ(cad::readCircleSettings(settingsDrawing({text("U"), real(12.7)})).settings.distanceUnitMm, 12);
}

TEST(CadDialect, UnitScale) {
  // The scale is 1000 divided by the unit. Exact comparison works for unit 3 because the expected
  // value comes from the same division.
  for (const auto& [unit, scale] : {std::pair{500, 2.0}, {1000, 1.0}, {2000, 0.5}, {3, 1000.0 / 3.0}}) {
    EXPECT_EQ((cad::CadSettings{unit, 0}.unitScale()), scale) << unit;
  }
  for (const int unit : {0, -5}) {
    EXPECT_EQ(errorOf([&] { (void)cad::CadSettings{unit, 0}.unitScale(); }), "DistanceUnitMM must be positive");
  }
}

TEST(CadDialect, Colour) {
  struct Case {
    long long packed;
    int r, g, b;
  };
  // Red is the lowest byte, then green, then blue, and the top byte is ignored: 0x7F123456 gives
  // red 0x56, green 0x34, blue 0x12.
  for (const Case c : {Case{255, 255, 0, 0}, Case{65280, 0, 255, 0}, Case{16711680, 0, 0, 255},
                       Case{0x7F123456, 0x56, 0x34, 0x12}, Case{0x01020304, 4, 3, 2}}) {
    SCOPED_TRACE(c.packed);
    const cad::CadColor colour = cad::readColorXData(readGroups({colorGroup(7, c.packed)}));
    EXPECT_TRUE(colour.set);
    EXPECT_EQ(colour.colorIndex, 7);
    EXPECT_EQ(colour.r, c.r);
    EXPECT_EQ(colour.g, c.g);
    EXPECT_EQ(colour.b, c.b);
  }
  // A missing packed value or a lower-case group name leaves the colour unset, while an index that
  // is no number throws.
  EXPECT_FALSE(cad::readColorXData(readGroups({{"COLOR", {text("I"), int16(1), text("RGB")}}})).set);
  EXPECT_FALSE(cad::readColorXData(readGroups({{"color", colorGroup(1, 255).values}})).set);
  EXPECT_EQ(errorOf([] { (void)cad::readColorXData(readGroups({{"COLOR", {text("I"), text("x"), text("R"), int16(1)}}})); }),
            "Invalid integer XData value: 'x'");
}

TEST(CadDialect, PropertyGroups) {
  // The prefixes S_, D_ and L_ are cut from the label and ask for text, real and integer. If the
  // value's kind disagrees, the property becomes text with the value as written, so L_Ratio keeps
  // "0.50". A label without a known prefix, such as "D" or "d_Width", stays whole and gives text.
  // S_Tail has no value and is dropped.
  const auto sets = cad::readPropsXData(readGroups({
      propsGroup("PROPS1", {text("S_Name"), text("Wall data"), text("D_Width"), real(0.25), text("L_Count"), int16(3),
                            text("D_Note"), int16(12), text("L_Ratio"), realText("0.50"), text("D_"), real(1),
                            text("D"), real(2), text("X_Y"), int32(4), text("d_Width"), real(5), text("S_Tail")}),
      propsGroup("PROP", {text("S_A"), text("b")}),
      propsGroup("props", {text("S_A"), text("b")}),
      propsGroup("PROPS", {text("S_Lonely")}),
      propsGroup("PROPS_Door", {text("S_Name"), text("Door")}),
  }));
  // PROPS1 and PROPS_Door begin with the exact "PROPS". PROP and props do not, and the group with
  // a lone label yields no set.
  ASSERT_EQ(sets.size(), 2u);
  struct Expected {
    const char* name;
    CadPropertyKind kind;
    double real;
    std::int64_t integer;
    const char* text;
  };
  const Expected first[] = {
      {"Name", CadPropertyKind::Text, 0, 0, "Wall data"}, {"Width", CadPropertyKind::Real, 0.25, 0, ""},
      {"Count", CadPropertyKind::Integer, 0, 3, ""},      {"Note", CadPropertyKind::Text, 0, 0, "12"},
      {"Ratio", CadPropertyKind::Text, 0, 0, "0.50"},     {"", CadPropertyKind::Real, 1, 0, ""},
      {"D", CadPropertyKind::Text, 0, 0, "2"},            {"X_Y", CadPropertyKind::Text, 0, 0, "4"},
      {"d_Width", CadPropertyKind::Text, 0, 0, "5"},
  };
  ASSERT_EQ(sets[0].size(), std::size(first));
  for (std::size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sets[0][i].name, first[i].name);
    EXPECT_EQ(sets[0][i].kind, first[i].kind);
    EXPECT_EQ(sets[0][i].real, first[i].real);
    EXPECT_EQ(sets[0][i].integer, first[i].integer);
    EXPECT_EQ(sets[0][i].text, first[i].text);
  }
  ASSERT_EQ(sets[1].size(), 1u);
  EXPECT_EQ(sets[1][0].text, "Door");
}

TEST(CadDialect, PropertyTextsLeaveAsUtf8) {
  // Byte FC is a u with diaeresis in Windows-1252 and becomes C3 BC in UTF-8, in the name as well
  // as the value.
  const auto sets = cad::readPropsXData(readGroups({propsGroup("PROPS", {text("S_T\xFCr"), text("Gr\xFC\x6E")})}));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][0].name, "T\xC3\xBCr");
  EXPECT_EQ(sets[0][0].text, "Gr\xC3\xBCn");
}

TEST(CadDialect, PlaneRecords) {
  // The bottom normal (0, 0, 2) is scaled to length 1, and the offset is that unit normal times
  // the point: 1 * 3 = 3.
  const auto groups = readGroups({planesGroup({0, 0, 3}, {0, 0, 2}, {1, 2, 3}, {0, 0, 0})});
  const auto bottom = cad::readPlaneXData(groups[0], 0);
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->normal, (cad::Point{0, 0, 1}));
  EXPECT_EQ(bottom->offset, 3.0);
  const auto top = cad::readPlaneXData(groups[0], 12);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->normal, (cad::Point{0, 0, 1})); // a zero normal stands for up
  EXPECT_EQ(top->offset, 3.0);

  // The normal (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8), so the offset is 0.6 * 5 + 0.8 *
  // 1 = 3.8.
  const auto tilted = cad::readPlaneXData(readGroups({planesGroup({0, 5, 1}, {0, 3, 4}, {}, {})})[0], 0);
  ASSERT_TRUE(tilted);
  EXPECT_NEAR(tilted->normal.y, 0.6, 1e-15);
  EXPECT_NEAR(tilted->normal.z, 0.8, 1e-15);
  EXPECT_NEAR(tilted->offset, 3.8, 1e-15);

  // The top record needs positions 12 to 23. With 23 values its last one is gone, while the bottom
  // record is still whole.
  auto short23 = groups[0];
  short23.values.resize(23);
  EXPECT_TRUE(cad::readPlaneXData(short23, 0));
  EXPECT_FALSE(cad::readPlaneXData(short23, 12));
  auto short11 = groups[0];
  short11.values.resize(11);
  EXPECT_FALSE(cad::readPlaneXData(short11, 0));
  EXPECT_FALSE(cad::readPlaneXData(groups[0], -1));
  auto lowerKey = groups[0];
  lowerKey.values[0].text = "d_ptx";
  EXPECT_FALSE(cad::readPlaneXData(lowerKey, 0));
}

} // namespace
