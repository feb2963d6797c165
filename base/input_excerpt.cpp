/*
 * Copies text into a string one character at a time, rewriting the bytes that could disturb a
 * terminal or be misread. The three public functions share one loop and differ only in the length
 * limit and the escape mode they pass to it. Nothing is kept between calls.
 */
#include "base/input_excerpt.h"

#include "base/utf8.h"

namespace base {
namespace {

void appendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

enum class Escapes {
  All,               // inputExcerpt
  AllButLineFeeds,   // escapeControlText
  None,              // inputExcerptUnescaped: ends at a line feed
};

std::string escape(std::string_view text, std::size_t maxCharacters, Escapes escapes) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  std::size_t i = 0;
  for (std::size_t characters = 0; i < n && characters < maxCharacters; ++characters) {
    // ASCII bytes skip the decoder. A decoded length of 0 marks an ill-formed sequence; both
    // branches below then consume a single byte, so the loop moves on and resynchronises at the
    // next one.
    const Utf8Char ch = s[i] < 0x80 ? Utf8Char{s[i], 1} : decodeUtf8(text.substr(i), Utf8Mode::Strict);
    const std::size_t length = ch.length;
    if (escapes == Escapes::None) {
      // Leaving before the line feed keeps i below n, so "..." is added even if the line feed was
      // the last byte.
      if (s[i] == '\n') break;
      const std::size_t bytes = length == 0 ? 1 : length;
      out.append(text.substr(i, bytes));
      i += bytes;
      continue;
    }
    if (length == 0) {
      appendHexByte(out, s[i]);
      ++i;
      continue;
    }
    const char32_t cp = ch.codePoint;
    // DEL and the C1 controls (U+0080 to U+009F) steer terminals as the C0 ones do.
    const bool keepLineFeeds = escapes == Escapes::AllButLineFeeds;
    const bool control = (cp < 0x20 && !(keepLineFeeds && cp == '\n')) || (cp >= 0x7F && cp <= 0x9F);
    if (control) {
      for (std::size_t k = 0; k < length; ++k) appendHexByte(out, s[i + k]);
    } else if (cp == '\\') {
      // Doubled so that a typed "\x1b" cannot be taken for an escaped ESC byte.
      out += "\\\\";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  if (i < n) out += "...";
  return out;
}

} // namespace

std::string inputExcerpt(std::string_view text, std::size_t maxCharacters) {
  return escape(text, maxCharacters, Escapes::All);
}

std::string escapeControlText(std::string_view text) { return escape(text, text.size(), Escapes::AllButLineFeeds); }

std::string inputExcerptUnescaped(std::string_view text, std::size_t maxCharacters) {
  return escape(text, maxCharacters, Escapes::None);
}

} // namespace base
