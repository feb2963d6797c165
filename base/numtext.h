#pragma once
// Locale-independent number text.
//
// Qt sets the C locale from the environment on Linux, so strtod, atof, sscanf and the printf
// family would read "1,5" and write "1,5" under a German locale. Every number the program reads
// from or writes to a file or a console goes through these helpers instead. Each one gives the
// text and value that the named C function gives in the "C" locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Like strtod in the C locale: skips leading white space, takes an optional sign, a decimal or
// hexadecimal ("0x") number, or "inf"/"infinity"/"nan" without regard to case. Returns the value
// and sets `consumed` to the number of bytes used (0 when nothing converts, value then 0.0).
// Out-of-range magnitudes give +-HUGE_VAL or a (possibly zero) subnormal, as strtod does.
[[nodiscard]] double parseRealPrefix(std::string_view text, std::size_t* consumed);

// The whole text must convert as strtod would read it (leading white space allowed, nothing after
// the number); otherwise nullopt. Non-finite results ("inf", "nan", overflow) are kept: callers
// that need a finite number check std::isfinite.
[[nodiscard]] std::optional<double> parseReal(std::string_view text);

// Strict reading: the text, trimmed of white space at both ends, must convert whole and finitely.
[[nodiscard]] std::optional<double> parseFiniteReal(std::string_view text);

// Decimal integer with optional sign; the whole text, trimmed of white space at both ends, must
// convert and fit. nullopt otherwise.
[[nodiscard]] std::optional<std::int64_t> parseInt64(std::string_view text);
[[nodiscard]] std::optional<std::int32_t> parseInt32(std::string_view text);

// printf("%.*f", precision, value).
[[nodiscard]] std::string formatFixed(double value, int precision);
// printf("%.*g", precision, value); "%g" is precision 6.
[[nodiscard]] std::string formatGeneral(double value, int precision = 6);
// The shortest text that reads back to the same double ("0.1", "1e+20", "inf", "nan").
[[nodiscard]] std::string formatShortest(double value);
// printf("%lld", value).
[[nodiscard]] std::string formatInt(std::int64_t value);

} // namespace base
