#include "export/dxf/internal/dxf_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using exports::escapeDxfText;
using exports::formatDxfReal;

TEST(DxfText, RealsKeepTheBinaryExpansionAndDropTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {-5.0, "-5.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1e-12, "0.000000000001"},
      {1e-13, "0.0"},
      {-0.0, "0.0"},
      {-1e-13, "0.0"},
      {25.4, "25.3999999999999986"},
      {123.456, "123.4560000000000031"},
      {2461195.6478791, "2461195.6478790999390185"},
      {std::numeric_limits<double>::infinity(), "0.0"},
      {-std::numeric_limits<double>::infinity(), "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {1e44, "100000000000000008821361405306422640701865984.0"},
      // Fixed notation would need hundreds of digits on one line, more than readers accept.
      {1e300, "1.0000000000000001E+300"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatDxfReal(c.value), c.text);
  }
}

TEST(DxfText, EscapedTextsArePrintableAsciiOnOneLine) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"plain B500B", "plain B500B"},
      {"a\tb", "a\\U+0009b"},
      {"line\nbreak\r", "line\\U+000Abreak\\U+000D"},
      {"caf\xC3\xA9", "caf\\U+00E9"},
      // The text arrives decoded: what looks like a STEP byte escape is the text's own.
      {"B\\X\\41", "B\\X\\41"},
      {"caf\\X\\C3\\X\\A9", "caf\\X\\C3\\X\\A9"},
      {"\xE9", "\\U+00E9"},                         // lone byte at the end stands for itself
      {"back\\slash", "back\\slash"},
      {"\xE2\x86\x92", "\\U+2192"},
      {"\xF0\x9F\x98\x80", "\\U+1F600"},
      {"\xE2\x86", "\\U+00E2\\U+0086"},            // lead byte cut off by the end
      {"\x7F", "\\U+007F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escapeDxfText(c.input), c.output);
  }
}

// Readers refuse a drawing whose 1000 string is longer than 255 bytes; a cut never splits an
// escape.
TEST(DxfText, XDataStringsStopAtTheLastWholeCharacterWithinTheLimit) {
  const std::string a255(255, 'a');
  const std::string a300(300, 'a');
  const std::string a250(250, 'a');
  const struct {
    std::string input;
    std::size_t limit;
    std::string output;
  } cases[] = {
      {a255, 255, a255},
      {a300, 255, a255},
      {a250 + "caf\xC3\xA9", 255, a250 + "caf"},                        // \U+00E9 would end at 260
      {a250 + "\xC3\xA9", 257, a250 + "\\U+00E9"},                      // exactly at the limit
      {"caf\xC3\xA9", 255, "caf\\U+00E9"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    const std::string escaped = escapeDxfText(c.input, c.limit);
    EXPECT_EQ(escaped, c.output);
    EXPECT_LE(escaped.size(), c.limit);
  }
  EXPECT_EQ(exports::kDxfMaxXDataStringBytes, 255u);
}

TEST(DxfText, GroupsAndHandles) {
  std::string text;
  exports::dxfGroup(text, 0, "SECTION");
  exports::dxfGroupInt(text, -3, -2147483647 - 1);
  exports::dxfGroupReal(text, 1040, 2.5);
  EXPECT_EQ(text, "0\nSECTION\n-3\n-2147483648\n1040\n2.5\n");

  EXPECT_EQ(exports::formatDxfHandle(0x2F), "2F");
  EXPECT_EQ(exports::formatDxfHandle(0xFFFFFFFFu), "FFFFFFFF");
  exports::DxfHandleCounter counter;
  EXPECT_EQ(counter.last(), 0u);
  EXPECT_EQ(counter.next(), "1");
  for (int i = 0; i < 8; ++i) (void)counter.next();
  EXPECT_EQ(counter.next(), "A");
  EXPECT_EQ(counter.last(), 10u);
}

} // namespace
