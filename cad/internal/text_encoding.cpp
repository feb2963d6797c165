#include "cad/internal/text_encoding.h"

#include <cstdint>

#include "base/input_excerpt.h"
#include "base/utf8.h"

namespace cad {
namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = base::decodeUtf8(text.substr(i), base::Utf8Mode::Strict).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string dxfTextToUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80)
      out.push_back(ch);
    else if (byte < 0xA0)
      base::appendUtf8(out, kCp1252High[byte - 0x80]);
    else
      base::appendUtf8(out, byte); // 0xA0 to 0xFF are U+00A0 to U+00FF
  }
  return out;
}

std::string dxfTextExcerpt(std::string_view text) {
  // A line may be huge: only a prefix that holds the excerpt is converted, cut at a character
  // boundary when it is UTF-8.
  std::size_t keep = base::kInputExcerptLength * 4;
  const bool cut = text.size() > keep;
  if (cut) {
    for (int k = 0; k < 3 && keep > 0 && base::isUtf8Continuation(text[keep]); ++k) --keep;
    text = text.substr(0, keep);
  }
  std::string excerpt = base::inputExcerpt(dxfTextToUtf8(text));
  if (cut && !excerpt.ends_with("...")) excerpt += "...";
  return excerpt;
}

} // namespace cad
