/*
 * Converts between UTF-8 bytes and code points with shifts and masks alone. decodeUtf8 picks one
 * of two readers; both take the length and top bits from the first byte, then shift in six bits
 * per following byte. appendUtf8 goes the other way, choosing the length by the code point's size.
 * Nothing is kept between calls, so callers advance by the returned length and must handle a
 * strict 0 themselves.
 */
#include "base/utf8.h"

#include <cassert>

namespace base {
namespace {

Utf8Char decodeStrict(const unsigned char* s, std::size_t n) noexcept {
  const unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  const Utf8Char none{c, 0};
  std::size_t length = 0;
  // The second byte's range is narrower where the first byte alone would allow an overlong form,
  // a surrogate or a value above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0Fu;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07u;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return none;
  }
  // Must precede the read of s[1], which may lie past the end.
  if (n < length) return none;
  if (s[1] < low || s[1] > high) return none;
  for (std::size_t k = 2; k < length; ++k)
    if (s[k] < 0x80 || s[k] > 0xBF) return none;
  // E2 82 AC: 0x2, then 0x82, then 0x20AC.
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (s[k] & 0x3Fu);
  return {value, length};
}

Utf8Char decodeLenient(const unsigned char* s, std::size_t n) noexcept {
  const unsigned char c = s[0];
  std::size_t length = 1;
  char32_t value = c;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    value = c & 0x1Fu;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    value = c & 0x0Fu;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    value = c & 0x07u;
  }
  // Returns the unmasked byte: a lone 0xE2 gives U+00E2, not 0x02.
  if (length == 1 || n < length) return {c, 1};
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (s[k] & 0x3Fu);
  return {value, length};
}

} // namespace

Utf8Char decodeUtf8(std::string_view text, Utf8Mode mode) noexcept {
  assert(!text.empty());
  // Unsigned, so bytes from 0x80 up don't compare as negative.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  return mode == Utf8Mode::Strict ? decodeStrict(s, text.size()) : decodeLenient(s, text.size());
}

void appendUtf8(std::string& out, char32_t cp) {
  assert(cp <= 0x10FFFF);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

} // namespace base
