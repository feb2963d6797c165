/*
 * Checks the path from DXF text to a document: splitting into code/value pairs, reading entities
 * and their XData, sampling polyline contours, and the strict number parsers underneath.
 * parseDxfText reports a fault by throwing std::runtime_error; readDxfFile turns faults into a
 * false result with a message and leaves the caller's document as it was. The tests compare
 * messages word for word, so a change of wording in the reader has to be made here too. The later
 * tests use real files, including very large ones, inputs that are not regular files and sample
 * drawings.
 */
#include "cad/internal/dxf_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cad/internal/cad_objects.h"
#include "cad/internal/dxf_contour.h"
#include "cad/internal/dxf_reader_text.h"
#include "support/files.h"
#include "support/samples.h"

namespace {

using cad::DxfDocument;
using cad::DxfXDataKind;
using cad::parseDxfText;

// An ENTITIES section around the given entity lines.
std::string entities(const std::string& body) {
  // The body must be complete code/value lines ending in a line feed, since the closing ENDSEC
  // pair is joined directly to it.
  return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

// Returns the parser's message, or a marker that equals no expected message when the text is
// accepted. Exceptions that do not derive from std::runtime_error pass through and fail the test.
std::string errorOf(const std::string& text) {
  try {
    (void)parseDxfText(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

struct MalformedCase {
  const char* name;
  std::string text;
  std::string message;
};

// A LINE from (1, 2) to (3, 4) with handle 1A and no z codes. It ends after a full pair, so a test
// can append XData that still belongs to this entity.
const std::string kLine = "0\nLINE\n5\n1A\n8\n0\n10\n1\n20\n2\n11\n3\n21\n4\n";
// Two vertices, (0, 0) and (1, 0), matching the count in group 90. A third vertex would need that
// count changed, or the parser refuses the polyline.
const std::string kPoly = "0\nLWPOLYLINE\n5\n2B\n8\nL\n90\n2\n10\n0\n20\n0\n10\n1\n20\n0\n";

TEST(DxfReader, RejectsMalformedInputsWithTheirMessage) {
  // The XData messages name the latest APPID: after APP and then WALL, the value 40000 is reported
  // for WALL. Entity types appear in upper case even if the file has "line". The binary case
  // passes its length of 22 because its head ends in a zero byte, which would otherwise cut the
  // string short.
  const std::vector<MalformedCase> cases = {
      {"empty file", "", "DXF has no SECTION marker"},
      {"no SECTION nor EOF", "999\ncomment\n", "DXF has no SECTION marker"},
      {"only EOF", "0\nEOF\n", "DXF is missing ENDSEC for the ENTITIES section"},
      {"no ENTITIES but EOF", "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nEOF\n",
       "DXF is missing ENDSEC for the ENTITIES section"},
      {"no ENTITIES no EOF", "0\nSECTION\n2\nHEADER\n0\nENDSEC\n", "DXF has no ENTITIES section"},
      {"ENTITIES not closed", "0\nSECTION\n2\nENTITIES\n" + kLine, "DXF is missing ENDSEC for the ENTITIES section"},
      {"ENTITIES ended by SECTION", "0\nSECTION\n2\nENTITIES\n0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n0\nEOF\n",
       "DXF is missing ENDSEC for the ENTITIES section"},
      {"no EOF", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n", "DXF is missing EOF"},
      {"data after EOF", entities("") + "0\nLINE\n", "DXF contains data after EOF"},
      {"code line not a number", "0\nSECTION\n2\nENTITIES\n\n\nabc\nx\n",
       "Invalid integer DXF group code at line 7: 'abc'"},
      {"code too wide", "4294967296\nx\n", "Invalid integer DXF group code at line 1: '4294967296'"},
      {"missing value", "0\nSECTION\n2", "Malformed DXF: missing value for group code at line 3"},
      {"line missing 21", entities("0\nLINE\n10\n1\n20\n2\n11\n3\n"), "LINE is missing a required endpoint coordinate"},
      {"line bad real", entities("0\nLINE\n10\nabc\n"), "Invalid real DXF LINE group code 10: 'abc'"},
      {"lower-case type in message", entities("0\nline\n10\n\n"), "Invalid real DXF LINE group code 10: empty value"},
      {"line double sign", entities("0\nLINE\n10\n--5\n"), "Invalid real DXF LINE group code 10: '--5'"},
      {"line infinite", entities("0\nLINE\n10\ninf\n"), "Invalid real DXF LINE group code 10: 'inf'"},
      {"line overflow", entities("0\nLINE\n10\n1e999\n"), "Invalid real DXF LINE group code 10: '1e999'"},
      {"line underflow", entities("0\nLINE\n10\n1e-400\n"), "Invalid real DXF LINE group code 10: '1e-400'"},
      {"polyline without vertices", entities("0\nLWPOLYLINE\n5\n1\n"), "LWPOLYLINE has no vertices"},
      {"polyline count mismatch", entities("0\nLWPOLYLINE\n90\n4\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n"),
       "LWPOLYLINE vertex count does not match group code 90"},
      {"second 10 before 20", entities("0\nLWPOLYLINE\n10\n0\n10\n1\n20\n0\n"),
       "LWPOLYLINE vertex is missing group code 20"},
      {"last vertex lacks 20", entities("0\nLWPOLYLINE\n10\n0\n20\n0\n10\n1\n"),
       "LWPOLYLINE vertex is missing group code 20"},
      {"polyline bad flag", entities("0\nLWPOLYLINE\n70\n1.5\n"), "Invalid integer DXF LWPOLYLINE group code 70: '1.5'"},
      {"polyline validated 39", entities("0\nLWPOLYLINE\n39\nx\n"), "Invalid real DXF LWPOLYLINE group code 39: 'x'"},
      {"polyline validated 91", entities("0\nLWPOLYLINE\n91\nx\n"), "Invalid integer DXF LWPOLYLINE group code 91: 'x'"},
      {"polyline huge bulge", entities("0\nLWPOLYLINE\n10\n0\n20\n0\n42\n1e308\n10\n1\n20\n0\n"),
       "LWPOLYLINE produced a non-finite sampled vertex"},
      {"circle without radius", entities("0\nCIRCLE\n10\n0\n20\n0\n"), "CIRCLE is missing a required center or radius"},
      {"circle validated 210", entities("0\nCIRCLE\n210\nnan\n"), "Invalid real DXF CIRCLE group code 210: 'nan'"},
      {"xdata before appid", entities(kLine + "1000\nx\n"), "XData group code 1000 encountered before an APPID"},
      {"brace before appid", entities(kLine + "1002\n{\n"), "XData group code 1002 encountered before an APPID"},
      {"int16 out of range", entities(kLine + "1001\nAPP\n1001\nWALL\n1070\n40000\n"),
       "Invalid integer XData group code 1070 in APPID 'WALL': '40000'"},
      {"int32 out of range", entities(kLine + "1001\nAPP\n1071\n2147483648\n"),
       "Invalid integer XData group code 1071 in APPID 'APP': '2147483648'"},
      {"xdata real empty", entities(kLine + "1001\nAPP\n1040\n  \n"),
       "Invalid real XData group code 1040 in APPID 'APP': empty value"},
      {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "rest",
       "Invalid integer DXF group code at line 1: 'AutoCAD Binary DXF'"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.text), c.message);
  }
}

TEST(DxfReader, AcceptsWhatTheFormatAllows) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The last case shows that an entity type the reader does not keep is not checked either: its
  // XData has no APPID and its group 10 is no number. The same content in a LINE is an error. A
  // closed polyline of one vertex is valid here, though its sampled contour is empty.
  const std::vector<Case> cases = {
      {"blank line after EOF", entities("") + "\n   \n"},
      {"no final line feed", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF"},
      {"lower-case structure words", "0\nsection\n2\nentities\n0\nendsec\n0\neof\n"},
      {"blank lines where a code is expected", "\n0\nSECTION\n\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n"},
      {"group 42 before the first vertex is dropped", entities("0\nLWPOLYLINE\n42\n0.5\n10\n0\n20\n0\n")},
      {"closed polyline of one vertex", entities("0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n")},
      {"unknown entity with xdata", entities("0\nTEXT\n1000\nx\n10\nnot a number\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW((void)parseDxfText(c.text));
  }
}

TEST(DxfReader, ReadsLineEntityFieldsTrimmedAndDefaultsZToZero) {
  const DxfDocument doc = parseDxfText(entities("0\nLINE\n5\n  1a \n8\n Beams\t\n10\n1.5\n20\n-2\n11\n3\n21\n4\n"));
  ASSERT_EQ(doc.lines.size(), 1u);
  // Trimming keeps the case of the handle. Upper and lower case are made equal in the handle
  // lookup, not in the stored field.
  EXPECT_EQ(doc.lines[0].handle, "1a");
  EXPECT_EQ(doc.lines[0].layer, "Beams");
  EXPECT_EQ(doc.lines[0].start, (cad::Point{1.5, -2, 0}));
  EXPECT_EQ(doc.lines[0].end, (cad::Point{3, 4, 0}));
}

TEST(DxfReader, WindowsLineEndsReadLikeUnixOnes) {
  std::string unixText = entities(kLine + kPoly + "1001\nAPP\n1000\n value \n");
  std::string windows;
  // Puts a carriage return before each line feed, so both texts hold the same pairs and differ in
  // their line ends alone.
  for (char c : unixText) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  const DxfDocument a = parseDxfText(unixText);
  const DxfDocument b = parseDxfText(windows);
  ASSERT_EQ(b.lines.size(), 1u);
  ASSERT_EQ(b.lwPolylines.size(), 1u);
  EXPECT_EQ(a.lines[0].end, b.lines[0].end);
  EXPECT_EQ(a.lwPolylines[0].contour, b.lwPolylines[0].contour);
  // The value is written with a space on both sides, so this also shows that the carriage return
  // does not stop the trimming.
  EXPECT_EQ(b.lwPolylines[0].xdata[0].values[0].text, "value");
}

TEST(DxfReader, ValueLineWithTwoCarriageReturnsKeepsOne) {
  // The line holds "ab" and two carriage returns. One counts as part of the line end; the other
  // stays because the tokenizer does not trim the value.
  const auto pairs = cad::tokenizeDxfGroups("1\nab\r\r\n");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].value, "ab\r");
  EXPECT_EQ(cad::tokenizeDxfGroups("1\n\n")[0].value, ""); // an empty value line is a value
}

TEST(DxfReader, SecondEntitiesSectionAppendsAndOtherSectionsLeaveNoTrace) {
  // The LINE inside BLOCKS is complete and valid, so a reader that ignored section names would
  // count two lines. The second ENTITIES name is in lower case, which must open the section just
  // the same.
  const std::string text = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nDOOR\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n"
                           "0\nENDBLK\n0\nENDSEC\n"
                           "0\nSECTION\n2\nENTITIES\n" + kLine + "0\nENDSEC\n"
                           "0\nSECTION\n2\nentities\n" + kPoly + "0\nENDSEC\n0\nEOF\n";
  const DxfDocument doc = parseDxfText(text);
  EXPECT_EQ(doc.lines.size(), 1u);
  EXPECT_EQ(doc.lwPolylines.size(), 1u);
}

TEST(DxfReader, LwPolylineFlagsElevationExtrusionAndBulges) {
  // Flag 129 is 128 + 1: bit 1 means closed and the other bit must not disturb it. Elevation and
  // extrusion come before the vertices here, and the bulge follows the first vertex, so it applies
  // to the segment from there to the second.
  const DxfDocument doc = parseDxfText(entities(
      "0\nLWPOLYLINE\n70\n129\n38\n2.5\n210\n0\n220\n0\n230\n-1\n10\n0\n20\n0\n42\n1\n10\n2\n20\n0\n"));
  ASSERT_EQ(doc.lwPolylines.size(), 1u);
  const auto& p = doc.lwPolylines[0];
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.elevation, 2.5);
  EXPECT_EQ(p.extrusion, (cad::Point{0, 0, -1}));
  ASSERT_EQ(p.vertices.size(), 2u);
  EXPECT_EQ(p.vertices[0].bulge, 1.0);
  EXPECT_EQ(p.vertices[1].bulge, 0.0);
  // Start, 24 arc points, second vertex (the straight closing segment adds only its start).
  ASSERT_EQ(p.contour.size(), 26u);
  // The contour stays in the polyline's own coordinates. With extrusion (0, 0, -1), a change to
  // world coordinates would turn this point into (-2, 0, -2.5).
  EXPECT_EQ(p.contour.back(), (cad::Point{2, 0, 2.5}));
  for (const auto& pt : p.contour) EXPECT_EQ(pt.z, 2.5);
}

TEST(DxfReader, XDataValuesKeepTheirKindAndTrimmedText) {
  // Seven values follow APP, but the brace (1002) and the binary chunk (1004) are dropped, which
  // leaves five. The empty 1000 line is kept as a text value; dropping it would shift the
  // positions that readers of XData depend on.
  const DxfDocument doc = parseDxfText(entities(
      kLine + "1001\n APP \n1000\n\n1002\n{\n1040\n1.5 \n1070\n-7\n1071\n70000\n1005\nFF\n1004\nignored\n"
              "1001\nAPP2\n1010\n1e3\n"));
  const auto& groups = doc.lines.at(0).xdata;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].appId, "APP");
  const auto& v = groups[0].values;
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].kind, DxfXDataKind::Text);
  EXPECT_EQ(v[0].text, "");
  EXPECT_EQ(v[1].kind, DxfXDataKind::Real);
  EXPECT_EQ(v[1].real, 1.5);
  EXPECT_EQ(v[1].text, "1.5");
  // A real leaves the integer field at 0, whereas an integer below fills both number fields. Code
  // that wants an integer from either kind has to go through toInteger().
  EXPECT_EQ(v[1].integer, 0);
  EXPECT_EQ(v[2].kind, DxfXDataKind::Int16);
  EXPECT_EQ(v[2].integer, -7);
  EXPECT_EQ(v[2].real, -7.0);
  EXPECT_EQ(v[3].kind, DxfXDataKind::Int32);
  EXPECT_EQ(v[3].integer, 70000);
  EXPECT_EQ(v[4].kind, DxfXDataKind::Text);
  EXPECT_EQ(v[4].text, "FF");
  // Coordinate codes such as 1010 are stored as plain reals, here in the second group because a
  // new 1001 closes the one before.
  EXPECT_EQ(groups[1].values.at(0).real, 1000.0);
}

TEST(DxfReader, HandleIndexNormalisesAndLaterPolylineWins) {
  const std::string poly = "10\n0\n20\n0\n";
  // "ab" and "  AB  " reduce to the same key, and the third polyline has no handle. All three stay
  // in the list, but the index gets a single entry.
  const DxfDocument doc = parseDxfText(entities("0\nLWPOLYLINE\n5\nab\n" + poly + "0\nLWPOLYLINE\n5\n  AB  \n" + poly +
                                                "0\nLWPOLYLINE\n" + poly));
  ASSERT_EQ(doc.lwPolylines.size(), 3u);
  EXPECT_EQ(doc.lwPolylineByHandle.size(), 1u);
  // The result points into lwPolylines, so it is compared by address: the second polyline has
  // replaced the first under this key. An empty handle finds nothing, even though one polyline has
  // none.
  EXPECT_EQ(doc.findLwPolyline(" Ab"), &doc.lwPolylines[1]);
  EXPECT_EQ(doc.findLwPolyline(""), nullptr);
  EXPECT_EQ(doc.findLwPolyline("AC"), nullptr);
}

TEST(DxfReader, FindXDataGroupIsExactAndFirst) {
  // Names that differ in case are different groups, and with a repeated name the first one wins.
  // Comparing addresses tells the two WALL groups apart, since their contents are equal.
  std::vector<cad::DxfXDataGroup> groups{{"WALL", {}}, {"wall", {}}, {"WALL", {}}};
  EXPECT_EQ(cad::findXDataGroup(groups, "WALL"), &groups[0]);
  EXPECT_EQ(cad::findXDataGroup(groups, "wall"), &groups[1]);
  EXPECT_EQ(cad::findXDataGroup(groups, "WAL"), nullptr);
}

// Contour sampling against the circle the bulge describes: an arc of bulge 1 from (0, 0) to
// (2, 0) is the half circle of radius 1 about (1, 0), counter-clockwise, i.e. below the chord.
TEST(DxfContour, BulgeArcPointsLieOnTheirCircleInEqualSteps) {
  cad::DxfLwPolyline open;
  // The third number of a vertex is its bulge, the tangent of a quarter of the arc's angle. Bulge
  // 1 gives 4 * atan(1) = pi, a half circle; the last vertex's bulge has no segment to shape in an
  // open polyline.
  open.vertices = {{0, 0, 1}, {2, 0, 0}};
  cad::sampleLwPolylineContour(open);
  ASSERT_EQ(open.contour.size(), 26u);
  EXPECT_EQ(open.contour.front(), (cad::Point{0, 0, 0}));
  EXPECT_EQ(open.contour.back(), (cad::Point{2, 0, 0}));
  // 24 points between the two ends cut the half circle into 25 equal steps of 7.2 degrees.
  const double step = 3.141592653589793 / 25.0;
  for (std::size_t i = 1; i <= 24; ++i) {
    const auto& p = open.contour[i];
    const double angle = 3.141592653589793 + step * static_cast<double>(i); // from the start at angle pi
    EXPECT_NEAR(p.x, 1.0 + std::cos(angle), 1e-12);
    EXPECT_NEAR(p.y, std::sin(angle), 1e-12);
  }
  cad::DxfLwPolyline clockwise;
  clockwise.vertices = {{0, 0, -1}, {2, 0, 0}};
  cad::sampleLwPolylineContour(clockwise);
  // A negative bulge runs clockwise, so the arc lies above the chord. Point 12 is at pi - 12 * pi
  // / 25, about 93.6 degrees, where the sine is about 0.998.
  EXPECT_GT(clockwise.contour[12].y, 0.99);
}

TEST(DxfContour, DegenerateSegments) {
  struct Case {
    const char* name;
    std::vector<cad::DxfLwPolylineVertex> vertices;
    bool closed;
    std::size_t points;
  };
  // A segment adds its start point and leaves its end to the next one; a segment of no length adds
  // nothing. An open polyline also adds its last vertex, which is why one vertex gives one point
  // when open and none when closed.
  const std::vector<Case> cases = {
      {"coincident vertices contribute one point", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, false, 2},
      {"within 1e-12 counts as coincident", {{0, 0, 0}, {1e-13, -1e-13, 0}, {1, 0, 0}}, false, 2},
      {"closed single vertex is empty", {{5, 5, 0}}, true, 0},
      {"open single vertex is one point", {{5, 5, 0}}, false, 1},
      {"closed square has no repeated first point", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, true, 4},
      {"bulge on a zero-length segment vanishes", {{0, 0, 1}, {0, 0, 0}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cad::DxfLwPolyline p;
    p.vertices = c.vertices;
    p.closed = c.closed;
    cad::sampleLwPolylineContour(p);
    EXPECT_EQ(p.contour.size(), c.points);
  }
  cad::Contour points;
  // The arc function appends the start, lifted to the given elevation of 7, and leaves out the end
  // (2, 0). A caller that needs the end must add it.
  cad::sampleBulgeArc({0, 0, 1}, {2, 0, 0}, 0, points, 7.0);
  EXPECT_EQ(points, (cad::Contour{{0, 0, 7}})); // no samples: a straight segment
}

TEST(DxfNumbers, StrictParsers) {
  // Spaces around the number are allowed, and the limits of the types are valid values.
  EXPECT_EQ(cad::parseStrictInt16(" -32768 ", "c"), -32768);
  EXPECT_EQ(cad::parseStrictInt32("+2147483647", "c"), 2147483647);
  EXPECT_EQ(cad::parseStrictInt64("-9223372036854775808", "c"), INT64_MIN);
  EXPECT_EQ(cad::parseStrictReal(" 1e3", "c"), 1000.0);
  EXPECT_EQ(cad::parseStrictReal("0x10", "c"), 16.0); // strtod reads hexadecimal reals
  EXPECT_EQ(cad::parseStrictReal("-0.5", "c"), -0.5);
  struct Case {
    std::string text;
    std::string message;
  };
  // 32768 is one above the 16-bit limit. Hexadecimal is refused for integers, although the real
  // parser accepts the same text, and "1.0" is refused although its value is whole. Text made of
  // blanks counts as empty after trimming.
  const std::vector<Case> ints = {{"", "Invalid integer ctx: empty value"},
                                  {" \t", "Invalid integer ctx: empty value"},
                                  {"32768", "Invalid integer ctx: '32768'"},
                                  {"1 2", "Invalid integer ctx: '1 2'"},
                                  {"0x10", "Invalid integer ctx: '0x10'"},
                                  {"+-1", "Invalid integer ctx: '+-1'"},
                                  {"1.0", "Invalid integer ctx: '1.0'"}};
  for (const Case& c : ints) {
    SCOPED_TRACE(c.text);
    try {
      (void)cad::parseStrictInt16(c.text, "ctx");
      // Reached when the parser accepts the text. Without this line a case that throws nothing
      // would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // 1e-310 can be held as a double with reduced precision, but it lies below the smallest normal
  // value, about 2.2e-308, and is refused as a range error. The comma case shows that the decimal
  // sign must be a point.
  const std::vector<Case> reals = {{"", "Invalid real ctx: empty value"},
                                   {"nan", "Invalid real ctx: 'nan'"},
                                   {"-infinity", "Invalid real ctx: '-infinity'"},
                                   {"1,5", "Invalid real ctx: '1,5'"},
                                   {"1e-310", "Invalid real ctx: '1e-310'"},
                                   {"1.5x", "Invalid real ctx: '1.5x'"}};
  for (const Case& c : reals) {
    SCOPED_TRACE(c.text);
    try {
      (void)cad::parseStrictReal(c.text, "ctx");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(cad::parseStrictReal("0e-999", "c"), 0.0); // zero is exact, no range error
}

TEST(DxfXDataValue, Conversions) {
  using cad::DxfXDataValue;
  // The fields are kind, text, real and integer. They are set by hand, so a test can combine a
  // text and a number that parsing would not produce together.
  const DxfXDataValue r29{DxfXDataKind::Real, "2.9", 2.9, 0};
  const DxfXDataValue rm29{DxfXDataKind::Real, "-2.9", -2.9, 0};
  const DxfXDataValue r150{DxfXDataKind::Real, "1.50", 1.5, 0};
  const DxfXDataValue i16{DxfXDataKind::Int16, "-4", -4.0, -4};
  const DxfXDataValue txt{DxfXDataKind::Text, " 12 ", 0, 0};
  // Conversion to an integer cuts towards zero, so 2.9 gives 2 and -2.9 gives -2; rounding down
  // would give -3 for the second.
  EXPECT_EQ(r29.toInteger(), 2);
  EXPECT_EQ(rm29.toInteger(), -2);
  // A stored text is returned as it was written. The number is formatted when the text is empty,
  // with six significant digits: 1234567 becomes 1.23457e+06 and loses its last digit.
  EXPECT_EQ(r150.toText(), "1.50");
  EXPECT_EQ(i16.toReal(), -4.0);
  EXPECT_EQ(txt.toInteger(), 12);
  EXPECT_EQ(txt.toReal(), 12.0);
  EXPECT_EQ((DxfXDataValue{DxfXDataKind::Real, "", 0.1, 0}.toText()), "0.1");
  EXPECT_EQ((DxfXDataValue{DxfXDataKind::Real, "", 1234567.0, 0}.toText()), "1.23457e+06");
  EXPECT_EQ((DxfXDataValue{DxfXDataKind::Int32, "", -5, -5}.toText()), "-5");
  // -2^63 is the lowest 64-bit integer and exact as a double, so it converts. 2^63 below is one
  // past the highest integer and must be refused before the cast, which would be undefined
  // behaviour in C++.
  EXPECT_EQ((DxfXDataValue{DxfXDataKind::Real, "", -9223372036854775808.0, 0}.toInteger()), INT64_MIN);

  // Runs one conversion and returns its message, so the failures below can be compared in one line
  // apiece.
  auto message = [](auto&& convert) -> std::string {
    try {
      convert();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no error>";
  };
  const DxfXDataValue nan{DxfXDataKind::Real, "x", NAN, 0};
  const DxfXDataValue two63{DxfXDataKind::Real, "x", 9223372036854775808.0, 0};
  // The text is empty on purpose: toText() then has to format the number, and it refuses a value
  // that is not finite.
  const DxfXDataValue inf{DxfXDataKind::Real, "", INFINITY, 0};
  const DxfXDataValue abc{DxfXDataKind::Text, "abc", 0, 0};
  const DxfXDataValue empty{DxfXDataKind::Text, "", 0, 0};
  EXPECT_EQ(message([&] { (void)nan.toInteger(); }), "Invalid integer XData value: non-finite real");
  EXPECT_EQ(message([&] { (void)two63.toInteger(); }), "Invalid integer XData value: real is out of range");
  EXPECT_EQ(message([&] { (void)inf.toReal(); }), "Invalid real XData value: non-finite value");
  EXPECT_EQ(message([&] { (void)inf.toText(); }), "Invalid real XData value: non-finite value");
  EXPECT_EQ(message([&] { (void)abc.toInteger(); }), "Invalid integer XData value: 'abc'");
  EXPECT_EQ(message([&] { (void)empty.toReal(); }), "Invalid real XData value: empty value");
  EXPECT_EQ(empty.toText(), "");
}

// A file larger than any memory (a terabyte, sparse so that it takes no disk) cannot be held: the
// read fails and says why.
TEST(DxfReadFile, AFileTooLargeToHoldFailsWithItsReason) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end the program on an allocation of this size instead of failing it";
#else
  testsupport::TempDir dir;
  const std::string huge = (dir / "huge.dxf").string();
  // The valid first lines get the file past the early check of its head, so the failure comes from
  // holding the whole file. The temporary stream closes at the end of the statement, before the
  // file is resized.
  std::ofstream(huge, std::ios::binary) << "0\nSECTION\n2\nHEADER\n";
  std::error_code ec;
  // 2^40 bytes is one terabyte. Some file systems refuse that size, and the test is then skipped,
  // not failed.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "the temporary folder holds no terabyte file: " << ec.message();
  DxfDocument doc;
  std::string error;
  EXPECT_FALSE(cad::readDxfFile(huge, doc, error));
  EXPECT_EQ(error, "Failed to read DXF: " + huge + ": std::bad_alloc");
#endif
}

TEST(DxfReadFile, MessagesAndDocumentKeptOnFailure) {
  testsupport::TempDir dir;
  DxfDocument doc;
  // Three circles mark the old document, so a failed read that clears or replaces it shows up in
  // the count below.
  doc.circles.resize(3);
  std::string error;
  const std::string missing = (dir / "missing.dxf").string();
  EXPECT_FALSE(cad::readDxfFile(missing, doc, error));
  EXPECT_EQ(error, "Failed to open DXF: " + missing);
  // A folder can be opened but not read, so it gives the "read" message without a reason, unlike
  // the missing file above.
  EXPECT_FALSE(cad::readDxfFile(dir.path().string(), doc, error));
  EXPECT_EQ(error, "Failed to read DXF: " + dir.path().string());

  const std::string bad = (dir / "bad.dxf").string();
  // Byte E9 is e with an acute accent in Windows-1252. In a number field it makes the parser quote
  // it, which shows how file bytes reach a message.
  std::ofstream(bad, std::ios::binary) << entities("0\nLINE\n10\n\xE9\n");
  EXPECT_FALSE(cad::readDxfFile(bad, doc, error));
  // The byte of the file is read as Windows-1252 so the message is UTF-8.
  EXPECT_EQ(error, "Failed to parse DXF: " + bad + ": Invalid real DXF LINE group code 10: '\xC3\xA9'");
  EXPECT_EQ(doc.circles.size(), 3u);

  const std::string good = (dir / "good.dxf").string();
  std::ofstream(good, std::ios::binary) << entities(kLine);
  ASSERT_TRUE(cad::readDxfFile(good, doc, error));
  EXPECT_EQ(doc.lines.size(), 1u);
  // A successful read replaces the document as a whole; the three old circles are not merged with
  // the new line.
  EXPECT_TRUE(doc.circles.empty());
}

// A FIFO would block the reader, a zero device would fill the memory: both fail to open. The
// nodes are made in the test's own folder.
TEST(DxfReadFile, InputsThatAreNotFilesFailToOpen) {
  testsupport::TempDir dir;
  const std::string fifo = (dir / "fifo.dxf").string();
  const std::string zero = (dir / "zero.dxf").string();
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<std::string> inputs = {fifo};
  // Device 1, 5 is the zero device on Linux. Creating a device node needs privileges, so without
  // them the FIFO is the one input tested.
  if (::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) inputs.push_back(zero);
  DxfDocument doc;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    std::string error;
    EXPECT_FALSE(cad::readDxfFile(input, doc, error));
    EXPECT_EQ(error, "Failed to open DXF: " + input);
  }
}

// A message quotes at most 80 characters of the file, its control characters escaped, however
// long and hostile the line.
TEST(DxfReadFile, HostileTextIsQuotedShortAndEscaped) {
  // Two terminal control sequences followed by 2^20 digits: printed raw, they would set the window
  // title and clear the screen.
  const std::string line = "\x1b]0;owned\x07\x1b[2J" + std::string(1 << 20, '9');
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // The limit counts characters before escaping. The control sequences take 14 (ESC, eight
  // characters, BEL, ESC, three characters), which leaves 66 digits of the 80; the escapes make
  // the printed text longer.
  const std::string quoted = "\\x1b]0;owned\\x07\\x1b[2J" + std::string(66, '9') + "...";
  const Case cases[] = {
      {"group code", line + "\nx\n", "Invalid integer DXF group code at line 1: '" + quoted + "'"},
      {"real value", entities("0\nLINE\n10\n" + line + "\n"), "Invalid real DXF LINE group code 10: '" + quoted + "'"},
      {"APPID", entities(kLine + "1001\n" + line + "\n1040\nx\n"),
       "Invalid real XData group code 1040 in APPID '" + quoted + "': 'x'"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "hostile.dxf").string();
    std::ofstream(path, std::ios::binary) << c.text;
    DxfDocument doc;
    std::string error;
    EXPECT_FALSE(cad::readDxfFile(path, doc, error));
    EXPECT_EQ(error, "Failed to parse DXF: " + path + ": " + c.message);
  }
}

// A file longer than the head that the reader judges first: a first line that is no group code
// fails with the message a full read gives, before the rest is read (a huge file of zeros brings
// none of its 2 GiB into the page cache); a drawing whose first code comes late, or whose first
// value is long, still reads.
TEST(DxfReadFile, LongFilesAreJudgedByTheirFirstLineBeforeTheRestIsRead) {
  testsupport::TempDir dir;
  const std::string zeros = (dir / "zeros.dxf").string();
  // The file is all zero bytes with no line feed, so the first line never ends within the head,
  // yet it can already be judged as no number.
  testsupport::makeSparseFile(zeros, std::uintmax_t{2} << 30);
  DxfDocument doc;
  std::string error;
  EXPECT_FALSE(cad::readDxfFile(zeros, doc, error));
  std::string nuls;
  // A zero byte is escaped to four characters, so the 80 quoted bytes print as 320.
  for (int i = 0; i < 80; ++i) nuls += "\\x00";
  EXPECT_EQ(error, "Failed to parse DXF: " + zeros + ": Invalid integer DXF group code at line 1: '" + nuls + "...'");
  // The bound of 64 MiB leaves room for read-ahead by the system and is still far below the 2 GiB
  // of the file.
  EXPECT_LT(testsupport::residentBytes(zeros), std::size_t{64} << 20);

  // Ten bytes more than the head, so whatever follows the padding lies beyond what the early check
  // can see.
  const std::string padding(cad::kDxfHeadBytes + 10, 'c');
  struct Case {
    const char* what;
    std::string text;
    std::string message; // empty: the drawing reads
  };
  const Case cases[] = {
      {"first code line wrong", "abc\n" + padding + "\n", "Invalid integer DXF group code at line 1: 'abc'"},
      {"wrong after blank lines", "\n \n\t\nx1\n" + padding + "\n", "Invalid integer DXF group code at line 4: 'x1'"},
      {"blank lines past the head", std::string(cad::kDxfHeadBytes + 10, '\n') + entities(kLine), ""},
      {"long first value", "999\n" + padding + "\n" + entities(kLine), ""},
      {"code padded past the head", std::string(cad::kDxfHeadBytes + 10, ' ') + "999\ncomment\n" + entities(kLine), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "long.dxf").string();
    std::ofstream(path, std::ios::binary) << c.text;
    const bool read = cad::readDxfFile(path, doc, error);
    // A read is expected to succeed exactly when the case has no message. The error text is
    // printed with a mismatch to show why a drawing was refused.
    EXPECT_EQ(read, c.message.empty()) << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error, "Failed to parse DXF: " + path + ": " + c.message);
    }
  }
}

// Real drawings from other writers: the reader takes them whole, with the entity counts their
// README lists, or refuses them with its message; it never crashes. They carry no dialect
// settings, so the CAD build reports its own message for each without throwing.
TEST(DxfSamples, RealDrawingsReadOrAreRefusedWithAMessage) {
  STELVANE_REQUIRE_SAMPLES();
  struct Expected {
    std::size_t lines, polylines, circles;
    std::string refusal; // the parser's reason; empty when the file reads
  };
  // The counts cover what the reader keeps from ENTITIES, and a refused file has unused zeros. In
  // the file with text after EOF, "ignore" is reported as a bad group code, not as data after EOF,
  // because it fails already as a code line.
  const std::map<std::string, Expected> expected = {
      {"edge-binary-r12.dxf", {0, 0, 0, "Invalid integer DXF group code at line 1: 'AutoCAD Binary DXF'"}},
      {"edge-trash-beyond-eof.dxf", {0, 0, 0, "Invalid integer DXF group code at line 19: 'ignore'"}},
      {"edge-circle-radius-le-0.dxf", {0, 0, 2, ""}},
      {"edge-duplicate-handles.dxf", {111, 0, 0, ""}},
      {"edge-empty-handles-cadman.dxf", {8, 0, 0, ""}},
      {"r12-lines-circles-arcs.dxf", {5, 0, 3, ""}},
      {"r12-leica-disto-s910.dxf", {10, 0, 0, ""}},
      {"r2013-lines-lineweights.dxf", {25, 0, 0, ""}},
      {"r2018-colors-xdata.dxf", {0, 4, 6, ""}},
      {"r2018-door-block-xdata.dxf", {136, 2, 2, ""}},
      {"r2018-lwpolylines-circles-xdata.dxf", {0, 33, 5, ""}},
      {"r2018-recover-xdata.dxf", {35, 1, 0, ""}},
      {"r2x-ac1003-lines-arcs.dxf", {13, 0, 0, ""}},
  };
  const auto files = testsupport::sampleFiles(".dxf", "dxf");
  // Without this check an empty sample folder would let the test pass without reading anything.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    DxfDocument doc;
    std::string error;
    const bool ok = cad::readDxfFile(file.string(), doc, error);
    const auto it = expected.find(name);
    // A sample that is not in the table must still read; its counts are not compared.
    if (it == expected.end()) {
      EXPECT_TRUE(ok) << error;
    } else if (!it->second.refusal.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "Failed to parse DXF: " + file.string() + ": " + it->second.refusal);
    } else {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(doc.lines.size(), it->second.lines);
      EXPECT_EQ(doc.lwPolylines.size(), it->second.polylines);
      EXPECT_EQ(doc.circles.size(), it->second.circles);
    }
    // The build also runs after a refused read. The document is then still the empty one made for
    // this file, which has no settings circle either.
    const cad::CadBuildResult built = cad::buildCadObjects(doc);
    EXPECT_FALSE(built.ok);
    EXPECT_FALSE(built.error.empty());
  }
}

} // namespace
