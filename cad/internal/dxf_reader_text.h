#pragma once
// Text helpers of the DXF reader: trimming, ASCII upper case and the strict number parsers.

#include <cstdint>
#include <string>
#include <string_view>

namespace cad {

// White space is space, tab, line feed, vertical tab, form feed and carriage return.
[[nodiscard]] std::string trimWhitespace(std::string_view text);
// Changes only the ASCII letters a to z.
[[nodiscard]] std::string toUpperAscii(std::string_view text);

// Strict parsers: the whole trimmed text must be one decimal integer that fits the width, or one
// finite real as strtod reads it in the C locale. `context` names the number in the message:
// "Invalid integer <context>: empty value" / "Invalid integer <context>: '<trimmed text>'", the
// text as dxfTextExcerpt gives it, and "Invalid real ..." likewise. Throw std::runtime_error.
[[nodiscard]] std::int16_t parseStrictInt16(std::string_view text, std::string_view context);
[[nodiscard]] std::int32_t parseStrictInt32(std::string_view text, std::string_view context);
[[nodiscard]] std::int64_t parseStrictInt64(std::string_view text, std::string_view context);
[[nodiscard]] double parseStrictReal(std::string_view text, std::string_view context);

} // namespace cad
