/*
 * Reads and writes numbers with std::from_chars and std::to_chars, adding what those leave out
 * compared with strtod and printf. Real parsing is layered: parseFiniteReal trims and calls
 * parseReal, which demands that parseRealPrefix used the whole text. parseInt32 narrows the result
 * of parseInt64 in the same way. The formatters deal with infinities and NaN first, so that only
 * finite values reach std::to_chars. No function keeps state between calls.
 */
#include "base/numtext.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace base {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// `word` must be given in lower case, since only the characters of `s` are folded.
bool startsWithNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// The count in `consumed` starts at the beginning of `text`, so skipped white space and the sign
// are part of it: "  -2.5mm" gives -2.5 and 6.
double parseRealPrefix(std::string_view text, std::size_t* consumed) {
  std::size_t pos = 0;
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
    // One sign only: from_chars would take a second minus as the number's own.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      if (consumed) *consumed = 0;
      return 0.0;
    }
  }
  std::string_view rest = text.substr(pos);
  // The sign was taken off by hand, so each successful path returns through here to get it back;
  // "-0" thus gives negative zero.
  auto done = [&](double v, std::size_t used) {
    if (consumed) *consumed = used;
    return negative ? -v : v;
  };
  // The long word must be tested first, or "infinity" would match "inf" and leave five characters
  // unread.
  if (startsWithNoCase(rest, "infinity")) return done(std::numeric_limits<double>::infinity(), pos + 8);
  if (startsWithNoCase(rest, "inf")) return done(std::numeric_limits<double>::infinity(), pos + 3);
  if (startsWithNoCase(rest, "nan")) {
    std::size_t used = pos + 3;
    // strtod also takes "nan(chars)".
    if (used < text.size() && text[used] == '(') {
      std::size_t close = used + 1;
      while (close < text.size() && (isDigit(text[close]) || (text[close] >= 'a' && text[close] <= 'z') ||
                                     (text[close] >= 'A' && text[close] <= 'Z') || text[close] == '_'))
        ++close;
      // Without a closing parenthesis only the three letters count: "nan(1" uses 3 characters,
      // "nan(1)" uses 6.
      if (close < text.size() && text[close] == ')') used = close + 1;
    }
    return done(std::numeric_limits<double>::quiet_NaN(), used);
  }

  std::chars_format format = std::chars_format::general;
  std::size_t start = pos;
  // from_chars does not accept the "0x" prefix in hex format, so it is skipped here, but only when
  // a hex digit follows, directly or after a point. "0xg" stays in the decimal format, which reads
  // the "0" and stops at the x.
  if (rest.size() >= 3 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      (isHexDigit(rest[2]) || (rest[2] == '.' && rest.size() >= 4 && isHexDigit(rest[3])))) {
    format = std::chars_format::hex;
    start = pos + 2;
  }
  double value = 0.0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value, format);
  if (ptr == first) {
    if (format == std::chars_format::hex) {
      // "0x" followed by no hex number: strtod reads the "0".
      return done(0.0, pos + 1);
    }
    if (consumed) *consumed = 0;
    return 0.0;
  }
  // Even on a range error ptr stands after the whole number, so its text can be examined and the
  // count returned below stays right. Only the sign of log10Mag matters: "1e400" gives 0 + 400 and
  // becomes HUGE_VAL, "1e-400" gives -400 and becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched on range errors; strtod gives HUGE_VAL on overflow
    // and zero on underflow. Tell them apart by the mantissa's magnitude and the exponent.
    const bool hex = format == std::chars_format::hex;
    std::string_view num(first, static_cast<std::size_t>(ptr - first));
    std::size_t e = num.find_first_of(hex ? "pP" : "eE");
    std::string_view mantText = num.substr(0, e);
    double mant = 0.0;
    auto mr = std::from_chars(mantText.data(), mantText.data() + mantText.size(), mant, format);
    double log10Mag = 0.0;
    if (mr.ec == std::errc::result_out_of_range) {
      std::size_t dot = mantText.find('.');
      std::string_view intPart = mantText.substr(0, dot);
      // The mantissa alone is out of range here. A nonzero digit before the point means it is too
      // large, otherwise it is too small.
      log10Mag = intPart.find_first_not_of('0') != std::string_view::npos ? 400.0 : -400.0;
    } else {
      log10Mag = mant == 0.0 ? -1e9 : std::log10(std::fabs(mant));
    }
    if (e != std::string_view::npos) {
      std::string_view ex = num.substr(e + 1);
      bool eneg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
      double expo = 0.0;
      for (char c : ex) {
        // Digits stop counting once the value reaches a million, so an exponent of any length
        // stays below ten million and cannot grow to infinity.
        if (expo < 1e6) expo = expo * 10.0 + (c - '0');
      }
      if (eneg) expo = -expo;
      // A hex exponent is a power of two, hence the factor log10(2): "0x1p2000" comes to about
      // 602, an overflow.
      log10Mag += hex ? expo * 0.30102999566398120 : expo;
    }
    value = log10Mag > 0.0 ? HUGE_VAL : 0.0;
  }
  return done(value, static_cast<std::size_t>(ptr - text.data()));
}

std::optional<double> parseReal(std::string_view text) {
  std::size_t used = 0;
  double v = parseRealPrefix(text, &used);
  // The first test rejects text without a number, including empty text, where both counts are 0.
  // The second rejects a remainder: "1.5 " uses 3 of 4 characters.
  if (used == 0 || used != text.size()) return std::nullopt;
  return v;
}

std::optional<double> parseFiniteReal(std::string_view text) {
  auto v = parseReal(trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed above. Without this check "+-5"
    // would then be read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // The pointer test refuses partly read text: "12.5" converts to 12 but stops at the point.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Going through 64 bits makes the range test possible before the cast: 2147483648 parses but is
// refused here.
std::optional<std::int32_t> parseInt32(std::string_view text) {
  auto v = parseInt64(text);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

namespace {

std::string nonFinite(double value) {
  // A NaN compares false with everything, so its sign has to come from signbit.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  return value < 0 ? "-inf" : "inf";
}

// A finite value as to_chars writes it. 308 integer digits plus the requested fraction always
// fit in precision + 400 characters. Written to the stack first so the text is allocated at its
// size: property texts are made by the million and kept for the session.
std::string formattedText(double value, std::chars_format format, int precision) {
  // At this precision a value near -1e308 needs a sign, 309 digits, a point and 112 decimals: 423
  // of the 512 characters.
  constexpr int kStackPrecision = 112;
  if (precision <= kStackPrecision) {
    char buffer[kStackPrecision + 400];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (ec != std::errc()) return nonFinite(value);
    return std::string(buffer, ptr);
  }
  std::string out(static_cast<std::size_t>(precision) + 400, '\0');
  const auto [ptr, ec] = std::to_chars(out.data(), out.data() + out.size(), value, format, precision);
  if (ec != std::errc()) return nonFinite(value);
  out.resize(static_cast<std::size_t>(ptr - out.data()));
  // resize alone keeps the larger allocation; this asks for the surplus to be given back.
  out.shrink_to_fit();
  return out;
}

} // namespace

std::string formatFixed(double value, int precision) {
  if (!std::isfinite(value)) return nonFinite(value);
  // printf treats a negative precision as if none was given, which means 6.
  if (precision < 0) precision = 6;
  return formattedText(value, std::chars_format::fixed, precision);
}

std::string formatGeneral(double value, int precision) {
  if (!std::isfinite(value)) return nonFinite(value);
  if (precision < 0) precision = 6;
  // printf's %g takes a precision of 0 as 1, because it counts significant digits.
  if (precision == 0) precision = 1;
  return formattedText(value, std::chars_format::general, precision);
}

std::string formatShortest(double value) {
  if (!std::isfinite(value)) return nonFinite(value);
  std::array<char, 64> buf{};
  // Without a format or precision, to_chars picks the fewest digits that read back exactly, in
  // fixed or scientific notation, whichever is shorter. A double needs at most 24 characters this
  // way, so the buffer suffices.
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  return std::string(buf.data(), ptr);
}

std::string formatInt(std::int64_t value) {
  // The longest value, the minimum of int64, has a sign and 19 digits, so 20 characters.
  std::array<char, 24> buf{};
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  return std::string(buf.data(), ptr);
}

} // namespace base
