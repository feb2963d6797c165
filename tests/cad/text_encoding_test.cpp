/*
 * Checks that text which is valid UTF-8 as a whole passes unchanged, and that other text is
 * converted byte by byte from Windows-1252.
 */
#include "cad/internal/text_encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(DxfTextEncoding, ValidUtf8IsKeptAndAnythingElseIsWindows1252) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // Literals are split before an "e" because a hex escape would take it in as another digit. In
  // the truncated case, E2 becomes U+00E2 and 82 becomes U+201A.
  const Case cases[] = {
      {"ascii", "Wall 1", "Wall 1"},
      {"utf-8 kept", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8F\xA0", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8F\xA0"},
      {"latin-1 range", "Gr\xFC\xDF" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"cp1252 specials", "\x80\x8A\x9F\xA0", "\xE2\x82\xAC\xC5\xA0\xC5\xB8\xC2\xA0"},
      {"undefined cp1252 bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"overlong form is not utf-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate is not utf-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"truncated sequence", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
      {"one bad byte converts the whole text", "\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cad::dxfTextToUtf8(c.input), c.output);
    EXPECT_TRUE(cad::isValidUtf8(cad::dxfTextToUtf8(c.input)));
  }
  EXPECT_FALSE(cad::isValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
  // This is U+10FFFF itself, the last code point.
  EXPECT_TRUE(cad::isValidUtf8("\xF4\x8F\xBF\xBF"));
}

} // namespace
