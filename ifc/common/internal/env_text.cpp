/*
 * Reads environment texts and parses whole decimal integers from them. Both parsers share one
 * scan, which yields sign, magnitude and an overflow flag; they differ in what they make of a
 * number out of range, the 32-bit one clamping it and the unsigned one refusing it.
 */
#include "ifc/common/internal/env_text.h"

#include <limits>

#include "base/input_excerpt.h"

namespace ifc::envtext {
namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct DecimalScan {
  bool negative = false;
  bool overflow = false;     // the magnitude does not fit in 64 bits
  std::uint64_t magnitude = 0;
};

// Whole-text scan shared by both readers; nullopt on no digits or trailing characters.
std::optional<DecimalScan> scanWholeDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  DecimalScan scan;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    scan.negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits after an overflow are still consumed, so the check for trailing characters holds for
    // long numbers too: twenty nines followed by "x" is malformed, not saturated.
    if (scan.overflow) continue;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the magnitude never wraps: after 1844674407370955161 a 5 still
    // fits and a 6 overflows.
    if (scan.magnitude > (kMax - digit) / 10) scan.overflow = true;
    else scan.magnitude = scan.magnitude * 10 + digit;
  }
  // Also refuses an empty text, a lone sign and a space after the sign.
  if (i == firstDigit || i != text.size()) return std::nullopt;
  return scan;
}

} // namespace

std::optional<std::string> readNonEmpty(const base::IEnvironment& environment, const char* name) {
  std::optional<std::string> value = environment.get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) { return '"' + base::inputExcerptUnescaped(text) + '"'; }

std::optional<std::int32_t> parseWholeStrtol32(std::string_view text, bool* saturated) {
  // Cleared before the scan, so it is false for malformed text as well; the pointer may be null.
  if (saturated) *saturated = false;
  const auto scan = scanWholeDecimal(text);
  if (!scan) return std::nullopt;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (scan->negative) {
    // The negative side reaches one further, so "-2147483648" is exact and not reported as
    // saturated. Its magnitude does not fit in 32 bits, hence the negation in 64.
    const std::uint64_t limit = static_cast<std::uint64_t>(kMax) + 1;
    if (scan->overflow || scan->magnitude > limit) {
      if (saturated) *saturated = true;
      return kMin;
    }
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(scan->magnitude));
  }
  if (scan->overflow || scan->magnitude > static_cast<std::uint64_t>(kMax)) {
    if (saturated) *saturated = true;
    return kMax;
  }
  return static_cast<std::int32_t>(scan->magnitude);
}

std::optional<std::uint64_t> parseWholeUnsigned64(std::string_view text) {
  const auto scan = scanWholeDecimal(text);
  // "-0" gives 0, but "-1" is refused instead of wrapping to a huge value.
  if (!scan || scan->overflow || (scan->negative && scan->magnitude != 0)) return std::nullopt;
  return scan->magnitude;
}

// Returns a view into the caller's text, empty if that is all white space.
std::string_view withoutLeadingSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  return text.substr(i);
}

} // namespace ifc::envtext
