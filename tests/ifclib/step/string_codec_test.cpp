// STEP string literals: the decoding table of ISO 10303-21 escapes (golden UTF-8), malformed
// escapes kept byte for byte, and the writer's encoding read back by the decoder.
#include <string>

#include <gtest/gtest.h>

#include "ifclib/step/string_codec.h"

namespace {

using ifclib::step::decodeString;
using ifclib::step::encodeString;

std::string decode(std::string_view raw) {
  std::string out;
  decodeString(raw, out);
  return out;
}

TEST(StringCodec, DecodesEveryEscape) {
  struct Case {
    const char* raw;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"Don''t", "Don't"},
      {"''", "'"},
      {"a\\\\b", "a\\b"},
      {"\\S\\Drger", "\xC3\x84rger"},                         // 'D' + 128 = U+00C4
      {"h\\S\\ttel", "h\xC3\xB4tel"},                         // U+00F4
      {"end \\S\\'", "end \xC2\xA7"},                         // the page escape takes an apostrophe
      {"\\PB\\\\S\\1", "\xC4\x85"},                           // ISO 8859-2 0xB1 -> U+0105
      {"\\PE\\\\S\\0", "\xD0\x90"},                           // ISO 8859-5 0xB0 -> U+0410
      {"\\X\\E9t\\X\\E9", "\xC3\xA9t\xC3\xA9"},
      {"\\X\\0A", "\n"},
      {"\\X2\\00E9\\X0\\", "\xC3\xA9"},
      {"\\X2\\30B330F3\\X0\\", "\xE3\x82\xB3\xE3\x83\xB3"},
      {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},           // surrogate pair
      {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
      {"\\X4\\000000410000004200000043\\X0\\", "ABC"},
      {"Test \\X2\\\\X0\\Test \\X4\\\\X0\\Test", "Test Test Test"},
      {"line\nbreak\r\n", "linebreak"},
      {"raw \xE9\x82 bytes", "raw \xE9\x82 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(decode(c.raw), c.utf8);
  }
}

TEST(StringCodec, KeepsMalformedEscapesByteForByte) {
  const char* const cases[] = {
      "\\X2\\12\\X0\\",       // too few digits
      "\\X2\\DC00\\X0\\",     // lone low surrogate
      "\\X2\\D800\\X0\\",     // high surrogate without its pair
      "\\X4\\00110000\\X0\\", // beyond U+10FFFF
      "\\X2\\00E9",           // never closed
      "\\X\\G1",
      "\\Q\\",
      "\\X0\\",
      "\\P\\",
      "trailing \\",
      "\\S",
  };
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(decode(raw), raw);
  }
  // A malformed \S\ in code page 3 (0xA5 is unassigned there) stays as written.
  EXPECT_EQ(decode("\\PC\\\\S\\%"), "\\S\\%");
  // The backslash pair before a bogus sequence stays one backslash.
  EXPECT_EQ(decode("a\\\\X2\\30B3\\X0\\"), "a\\X2\\30B3\\X0\\");
}

TEST(StringCodec, PlainStringsNeedNoDecoding) {
  EXPECT_TRUE(ifclib::step::isPlainString("abc $#()"));
  EXPECT_FALSE(ifclib::step::isPlainString("a''b"));
  EXPECT_FALSE(ifclib::step::isPlainString("a\\b"));
  EXPECT_FALSE(ifclib::step::isPlainString("a\nb"));
}

TEST(StringCodec, EncodesForTheWriter) {
  struct Case {
    const char* utf8;
    const char* literal;
  };
  const Case cases[] = {
      {"", "''"},
      {"Don't", "'Don''t'"},
      {"a\\b", "'a\\\\b'"},
      {"\xC3\xA9t\xC3\xA9", "'\\X2\\00E9\\X0\\t\\X2\\00E9\\X0\\'"},
      {"\xE3\x82\xB3\xE3\x83\xB3", "'\\X2\\30B330F3\\X0\\'"},
      {"\xF0\x9F\x98\x80", "'\\X4\\0001F600\\X0\\'"},
      {"tab\there", "'tab\\X2\\0009\\X0\\here'"},
      {"bad \xE9\x82", "'bad \\X2\\00E90082\\X0\\'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    encodeString(c.utf8, out);
    EXPECT_EQ(out, c.literal);
  }
}

TEST(StringCodec, ValidUtf8SurvivesEncodeThenDecode) {
  const char* const texts[] = {"", "plain", "''\\\\", "\xC3\x84rger \xE2\x89\xA4 \xF0\x9F\x98\x80 end",
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string literal;
    encodeString(t, literal);
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(decode(std::string_view(literal).substr(1, literal.size() - 2)), t);
  }
}

} // namespace
