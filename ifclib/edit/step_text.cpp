#include "ifclib/edit/step_text.h"

#include <cmath>
#include <cstdint>

#include "base/numtext.h"
#include "ifclib/model/error.h"
#include "ifclib/step/real_text.h"

namespace ifclib::edit {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed UTF-8 sequence at text[i] and its length, or the byte
// itself with length 1 when no well-formed sequence starts there.
std::uint32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) -> unsigned char { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = byte(0);
  const std::size_t left = text.size() - i;
  length = 1;
  if (c < 0x80) return c;
  // C0 and C1 could only start overlong forms, so they are left out. For "é", bytes C3 A9, this
  // gives (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(byte(1))) {
    length = 2;
    return ((c & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
  }
  if (c >= 0xE0 && c <= 0xEF && left >= 3) {
    const unsigned char c1 = byte(1);
    // After E0 a second byte below A0 would encode a value under 0x800, which has a shorter form.
    // The 90 limit after F0 does the same for values under 0x10000.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF; // no encoded surrogates
    if (c1 >= lo && c1 <= hi && isContinuation(byte(2))) {
      length = 3;
      return ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && left >= 4) {
    const unsigned char c1 = byte(1);
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    if (c1 >= lo && c1 <= hi && isContinuation(byte(2)) && isContinuation(byte(3))) {
      length = 4;
      return ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
  }
  return c; // ISO 8859-1
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  // Leading zeros are kept because each run has a fixed width: 0xE9 with 4 digits gives 00E9.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xFu]);
}

} // namespace

void appendStepReal(std::string& out, double value) {
  // The test precedes the append, so `out` is unchanged when this throws.
  if (!std::isfinite(value)) throw Error("cannot write the real " + base::formatShortest(value) + " in STEP");
  out += step::formatReal(value);
}

void appendStepString(std::string& out, std::string_view text) {
  enum class Run { None, X2, X4 } run = Run::None;
  const auto close = [&] {
    if (run != Run::None) out += "\\X0\\";
    run = Run::None;
  };
  out.push_back('\'');
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const std::uint32_t cp = decodeAt(text, i, length);
    i += length;
    if (cp >= 0x20 && cp <= 0x7E) {
      // An open run has to end before plain text, or that text would be read as more hex digits.
      // "aéb" becomes 'a\X2\00E9\X0\b'.
      close();
      // Quote and backslash are doubled because a single one would end the string or start a
      // directive.
      if (cp == '\'') out += "''";
      else if (cp == '\\') out += "\\\\";
      else out.push_back(static_cast<char>(cp));
    } else if (cp <= 0xFFFF) {
      // Control characters come here too, so a newline is written as 000A. Neighbours share one
      // run: "éé" gives \X2\00E900E9\X0\.
      if (run != Run::X2) {
        close();
        out += "\\X2\\";
        run = Run::X2;
      }
      appendHex(out, cp, 4);
    } else {
      if (run != Run::X4) {
        close();
        out += "\\X4\\";
        run = Run::X4;
      }
      appendHex(out, cp, 8);
    }
  }
  // Text that ends in an encoded character still has its run open, and it must close before the
  // final quote.
  close();
  out.push_back('\'');
}

} // namespace ifclib::edit
