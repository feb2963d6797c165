#pragma once
// UTF-8 one character at a time: the reader and the writer behind every text the program checks,
// escapes or converts (log lines and excerpts, DXF texts in and out, STEP strings).
//
// The reader has two modes. Strict is for text that is validated: only the well-formed sequences
// of RFC 3629 are characters, and the caller decides what a byte that starts none stands for.
// Lenient is for text that is escaped whatever it holds: every byte run gives a code point and
// nothing is refused, at the price of taking some malformed runs as characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

enum class Utf8Mode : std::uint8_t {
  // One to four bytes in the shortest form, every byte after the first 10xxxxxx, no surrogate
  // (U+D800 to U+DFFF), nothing above U+10FFFF.
  Strict,
  // The first byte alone sets the length (110xxxxx two bytes, 1110xxxx three, 11110xxx four) and
  // the low six bits of each byte after it are taken as they are: overlong forms, surrogates,
  // values up to U+1FFFFF and following bytes that are not 10xxxxxx all pass.
  Lenient,
};

struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0; // bytes read, 1 to 4; 0 when strict reading found no sequence
};

// Reads the character at the start of `text`, which must not be empty; reads no byte beyond it.
// Strict: a well-formed sequence gives its code point and length; anything else (a 10xxxxxx
// byte, 0xC0, 0xC1, 0xF5 to 0xFF, a malformed or cut-off sequence) gives length 0, with the
// first byte's value as the code point. Lenient never fails: a byte that starts no sequence
// (ASCII, 10xxxxxx, 0xF8 to 0xFF), and one whose sequence the end of `text` cuts off, is read
// alone as the code point of its value.
[[nodiscard]] Utf8Char decodeUtf8(std::string_view text, Utf8Mode mode) noexcept;

// True for a byte that continues a sequence (10xxxxxx) rather than starting a character.
[[nodiscard]] constexpr bool isUtf8Continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Appends the shortest UTF-8 form of `codePoint` (one to four bytes); `codePoint` must be at most
// U+10FFFF. A surrogate is written as its three bytes like any other value.
void appendUtf8(std::string& out, char32_t codePoint);

} // namespace base
