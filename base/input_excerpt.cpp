#include "base/input_excerpt.h"

namespace base {
namespace {

// The length of the well-formed UTF-8 sequence at `s[i]`, 0 when none starts there.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > n) return 0;
  if (s[i + 1] < low || s[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return length;
}

void appendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

std::string escape(std::string_view text, std::size_t maxCharacters, bool keepLineFeeds) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  std::size_t i = 0;
  for (std::size_t characters = 0; i < n && characters < maxCharacters; ++characters) {
    const std::size_t length = utf8SequenceLength(s, n, i);
    if (length == 0) {
      appendHexByte(out, s[i]);
      ++i;
      continue;
    }
    const unsigned char c = s[i];
    // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
    const bool control = (c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7F ||
                         (length == 2 && c == 0xC2 && s[i + 1] < 0xA0);
    if (control) {
      for (std::size_t k = 0; k < length; ++k) appendHexByte(out, s[i + k]);
    } else if (c == '\\') {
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
  return escape(text, maxCharacters, false);
}

std::string escapeControlText(std::string_view text) { return escape(text, text.size(), true); }

} // namespace base
