#include "export/dxf/internal/dxf_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numtext.h"
#include "base/utf8.h"

namespace exports {
namespace {

void appendHex(std::string& out, std::uint32_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < minDigits; ++i) out.push_back('0');
  while (n > 0) out.push_back(buffer[--n]);
}

} // namespace

void dxfGroup(std::string& text, int code, std::string_view value) {
  text += base::formatInt(code);
  text.push_back('\n');
  text.append(value);
  text.push_back('\n');
}

void dxfGroupInt(std::string& text, int code, std::int32_t value) {
  dxfGroup(text, code, base::formatInt(value));
}

void dxfGroupReal(std::string& text, int code, double value) {
  dxfGroup(text, code, formatDxfReal(value));
}

void dxfGroups(std::string& text, std::span<const DxfIntGroup> groups) {
  for (const DxfIntGroup& g : groups) dxfGroupInt(text, g.code, g.value);
}

void dxfGroups(std::string& text, std::span<const DxfRealGroup> groups) {
  for (const DxfRealGroup& g : groups) dxfGroupReal(text, g.code, g.value);
}

std::string formatDxfReal(double value) {
  if (!std::isfinite(value) || std::fabs(value) < 1e-12) return "0.0";
  std::string s = base::formatFixed(value, 16);
  if (s.size() > kDxfMaxFixedRealBytes) {
    // Hundreds of digits would make a line that readers refuse: the exponent form keeps every
    // bit of the value in a short text.
    s = base::formatGeneral(value, 17);
    for (char& c : s)
      if (c == 'e') c = 'E';
    return s;
  }
  const std::size_t point = s.find('.');
  if (point == std::string::npos) return s; // not reached: 16 fraction digits are always printed
  std::size_t end = s.size();
  while (end > point + 2 && s[end - 1] == '0') --end;
  s.resize(end);
  return s;
}

std::string formatDxfHandle(std::uint32_t value) {
  std::string s;
  appendHex(s, value, 1);
  return s;
}

std::string escapeDxfText(std::string_view text, std::size_t maxBytes) {
  // The reader has decoded the file's escapes already: a "\\X\\" left in the text is the text's
  // own, and decoding it again would change what the author wrote.
  const std::string_view bytes = text;
  std::string out;
  out.reserve(std::min(bytes.size(), maxBytes));
  std::string piece;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const base::Utf8Char ch = base::decodeUtf8(bytes.substr(i), base::Utf8Mode::Lenient);
    const std::uint32_t codePoint = ch.codePoint;
    i += ch.length;
    piece.clear();
    if (codePoint >= 32 && codePoint <= 126) {
      piece.push_back(static_cast<char>(codePoint));
    } else {
      piece += "\\U+";
      appendHex(piece, codePoint, 4);
    }
    // Whole characters only: a cut inside an escape would leave a different character.
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
  }
  return out;
}

std::string escapeDxfText(std::string_view text) {
  return escapeDxfText(text, std::numeric_limits<std::size_t>::max());
}

} // namespace exports
