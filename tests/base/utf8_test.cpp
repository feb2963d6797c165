/*
 * Pins down how UTF-8 is read and written, one character at a time. A table gives the result of
 * the strict and the lenient mode for valid, overlong, surrogate, out-of-range, stray and cut-off
 * sequences. A second table checks the encoder at the code points where the length changes. The
 * last test joins the two, sending each code point outside the surrogates through the encoder and
 * back through both modes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::Utf8Char;
using base::Utf8Mode;

// Shows bytes as hex pairs, each followed by a space, so that failures on unprintable text can be
// read: C3 A9 gives "C3 A9 ".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up is negative, and shifting it would give an index
    // outside the digit table.
    const auto b = static_cast<unsigned char>(c);
    out += {kDigits[b >> 4], kDigits[b & 0xF], ' '};
  }
  return out;
}

// What each mode reads at the start of a text: {code point, length}; strict length 0 is refused.
TEST(Utf8, DecodesOneCharacterInEachMode) {
  // A strict refusal still reports the first byte as the code point, next to length 0. Lenient
  // falls back to that byte with length 1 when the sequence is cut off or the byte cannot start
  // one. Otherwise it joins the bits unchecked: C3 41 gives (3 << 6) | 1 = 0xC1.
  struct Case {
    std::string text;
    Utf8Char strict;
    Utf8Char lenient;
  };
  const Case cases[] = {
      {"A", {0x41, 1}, {0x41, 1}},
      {std::string(1, '\0'), {0, 1}, {0, 1}},
      {"\xC3\xA9xyz", {0xE9, 2}, {0xE9, 2}}, // reads the character only
      {"\xC2\x80", {0x80, 2}, {0x80, 2}},
      {"\xDF\xBF", {0x7FF, 2}, {0x7FF, 2}},
      {"\xE0\xA0\x80", {0x800, 3}, {0x800, 3}},
      {"\xE2\x82\xAC", {0x20AC, 3}, {0x20AC, 3}},
      {"\xEF\xBF\xBF", {0xFFFF, 3}, {0xFFFF, 3}},
      {"\xF0\x90\x80\x80", {0x10000, 4}, {0x10000, 4}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4}, {0x1F600, 4}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4}, {0x10FFFF, 4}},
      // Overlong forms.
      {"\xC0\xAF", {0xC0, 0}, {0x2F, 2}},
      {"\xC1\xBF", {0xC1, 0}, {0x7F, 2}},
      {"\xE0\x80\xAF", {0xE0, 0}, {0x2F, 3}},
      {"\xE0\x9F\xBF", {0xE0, 0}, {0x7FF, 3}},
      {"\xF0\x80\x80\xAF", {0xF0, 0}, {0x2F, 4}},
      {"\xF0\x8F\xBF\xBF", {0xF0, 0}, {0xFFFF, 4}},
      // Surrogates, and their neighbours.
      {"\xED\x9F\xBF", {0xD7FF, 3}, {0xD7FF, 3}},
      {"\xED\xA0\x80", {0xED, 0}, {0xD800, 3}},
      {"\xED\xBF\xBF", {0xED, 0}, {0xDFFF, 3}},
      {"\xEE\x80\x80", {0xE000, 3}, {0xE000, 3}},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", {0xF4, 0}, {0x110000, 4}},
      {"\xF5\x80\x80\x80", {0xF5, 0}, {0x140000, 4}},
      {"\xF7\xBF\xBF\xBF", {0xF7, 0}, {0x1FFFFF, 4}},
      {"\xF8\x88\x80\x80\x80", {0xF8, 0}, {0xF8, 1}},
      {"\xFF", {0xFF, 0}, {0xFF, 1}},
      // Stray continuation bytes.
      {"\x80", {0x80, 0}, {0x80, 1}},
      {"\xBF\xBF", {0xBF, 0}, {0xBF, 1}},
      // Sequences cut off by the end of the text.
      {"\xC3", {0xC3, 0}, {0xC3, 1}},
      {"\xE2\x82", {0xE2, 0}, {0xE2, 1}},
      {"\xF0\x9F\x98", {0xF0, 0}, {0xF0, 1}},
      // A following byte that is no continuation: strict refuses, lenient takes its low bits.
      {"\xC3\x41", {0xC3, 0}, {0xC1, 2}},
      {"\xE2\x28\xA1", {0xE2, 0}, {0x2A21, 3}},
      {"\xF0\x9F\x98\x41", {0xF0, 0}, {0x1F601, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.text));
    const Utf8Char strict = base::decodeUtf8(c.text, Utf8Mode::Strict);
    EXPECT_EQ(strict.codePoint, c.strict.codePoint);
    EXPECT_EQ(strict.length, c.strict.length);
    const Utf8Char lenient = base::decodeUtf8(c.text, Utf8Mode::Lenient);
    EXPECT_EQ(lenient.codePoint, c.lenient.codePoint);
    EXPECT_EQ(lenient.length, c.lenient.length);
  }
}

TEST(Utf8, EncodesInTheShortestForm) {
  struct Case {
    char32_t codePoint;
    std::string bytes;
  };
  // The pairs sit on both sides of each length step: 0x7F takes one byte and 0x80 two, 0x7FF two
  // and 0x800 three, 0xFFFF three and 0x10000 four. The surrogate 0xD800 is written too, although
  // strict decoding refuses it.
  const Case cases[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},     {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    // Text already in the string shows that the encoder appends and does not replace.
    std::string out = "x";
    base::appendUtf8(out, c.codePoint);
    EXPECT_EQ(hex(out), hex("x" + c.bytes));
  }
}

// Every scalar value written is read back strictly, and no cut of its form is a character.
TEST(Utf8, EveryScalarValueRoundTripsAndNoPrefixReads) {
  std::string bytes;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values, and strict reading would refuse their encoded form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    bytes.clear();
    base::appendUtf8(bytes, cp);
    const Utf8Char read = base::decodeUtf8(bytes, Utf8Mode::Strict);
    // ASSERT ends the test at the first mismatch; EXPECT could report over a million of them.
    ASSERT_EQ(read.codePoint, cp);
    ASSERT_EQ(read.length, bytes.size());
    ASSERT_EQ(base::decodeUtf8(bytes, Utf8Mode::Lenient).codePoint, cp);
    for (std::size_t cut = 1; cut < bytes.size(); ++cut)
      ASSERT_EQ(base::decodeUtf8(std::string_view(bytes).substr(0, cut), Utf8Mode::Strict).length, 0u)
          << static_cast<std::uint32_t>(cp);
    // Bytes after the first are continuations and the first is not, which is what lets a reader
    // find where a character starts from the middle of a text.
    for (std::size_t k = 1; k < bytes.size(); ++k) ASSERT_TRUE(base::isUtf8Continuation(bytes[k]));
    ASSERT_FALSE(base::isUtf8Continuation(bytes[0]));
  }
}

} // namespace
