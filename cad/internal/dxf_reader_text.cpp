/*
 * Turns raw text into trimmed strings, upper-case strings and range-checked numbers. The integer
 * parsers share one 64-bit routine and differ only in the bounds they pass, while the real parser
 * tests the consumed length, finiteness and underflow. Rejected text ends in one function that
 * builds the message and throws, so a number that is returned has passed every test. Nothing is
 * kept between calls.
 */
#include "cad/internal/dxf_reader_text.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/numtext.h"
#include "cad/internal/text_encoding.h"

namespace cad {
namespace {

bool isDxfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's buffer and must not outlive it. Text of nothing but white
// space gives an empty view.
std::string_view trimView(std::string_view s) {
  while (!s.empty() && isDxfSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isDxfSpace(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void failNumber(const char* what, std::string_view context, std::string_view trimmed) {
  std::string message = std::string("Invalid ") + what + " " + std::string(context);
  if (trimmed.empty())
    message += ": empty value";
  else
    message += ": '" + dxfTextExcerpt(trimmed) + "'";
  throw std::runtime_error(message);
}

std::int64_t parseStrictInteger(std::string_view text, std::string_view context, std::int64_t low, std::int64_t high) {
  const std::string_view trimmed = trimView(text);
  if (trimmed.empty()) failNumber("integer", context, trimmed);
  const auto value = base::parseInt64(trimmed);
  // One test covers both text that gives no value and a value outside the bounds: 40000 for a
  // 16-bit target fails with the same wording as a malformed number.
  if (!value || *value < low || *value > high) failNumber("integer", context, trimmed);
  return *value;
}

// strtod reports a range error (ERANGE) when a non-zero number is too small to be held as a
// normal double and the result is inexact; decimal texts never hit an exact subnormal, so any
// non-zero decimal mantissa that lands below DBL_MIN counts. Hexadecimal texts fail only when they
// vanish to zero.
bool underflows(std::string_view number, double value) {
  // The negated comparison lets NaN leave here along with every value of normal size.
  if (!(std::fabs(value) < DBL_MIN)) return false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) number.remove_prefix(1);
  const bool hex = number.size() > 1 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
  if (hex) {
    if (value != 0.0) return false;
    number.remove_prefix(2);
  }
  // Searches the mantissa for a non-zero digit and stops at the exponent, whose digits say nothing
  // about zero. 1e-400 reads as 0 but holds a 1, so it underflowed; 0e5 holds none and is a true
  // zero. In hexadecimal text e is a digit, so there the exponent starts at p.
  for (char c : number) {
    if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) break;
    const bool digit = (c >= '1' && c <= '9') ||
                       (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (digit) return true;
  }
  return false;
}

} // namespace

std::string trimWhitespace(std::string_view text) { return std::string(trimView(text)); }

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::int16_t parseStrictInt16(std::string_view text, std::string_view context) {
  // The bounds passed in make the narrowing cast lossless.
  return static_cast<std::int16_t>(parseStrictInteger(text, context, std::numeric_limits<std::int16_t>::min(),
                                                      std::numeric_limits<std::int16_t>::max()));
}

std::int32_t parseStrictInt32(std::string_view text, std::string_view context) {
  return static_cast<std::int32_t>(parseStrictInteger(text, context, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

std::int64_t parseStrictInt64(std::string_view text, std::string_view context) {
  return parseStrictInteger(text, context, std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
}

double parseStrictReal(std::string_view text, std::string_view context) {
  const std::string_view trimmed = trimView(text);
  if (trimmed.empty()) failNumber("real", context, trimmed);
  std::size_t consumed = 0;
  const double value = base::parseRealPrefix(trimmed, &consumed);
  // A prefix is not enough: 12abc stops after two characters and is refused. The finiteness test
  // refuses infinities, NaN and overflow such as 1e999.
  if (consumed == 0 || consumed != trimmed.size() || !std::isfinite(value) || underflows(trimmed, value))
    failNumber("real", context, trimmed);
  return value;
}

} // namespace cad
