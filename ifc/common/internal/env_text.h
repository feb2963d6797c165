#pragma once
// Reading the loading side's tuning variables: the raw environment text and the C library's
// integer conversion rules, which the variables' documented behaviour follows exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace ifc::envtext {

// The variable's text in `environment`; nullopt when it is unset or empty (both mean "use the
// default, silently").
[[nodiscard]] std::optional<std::string> readNonEmpty(const base::IEnvironment& environment, const char* name);

// An excerpt of `text` (at most 80 characters and its first line only) with a double quotation
// mark on each side, for the "[ifc] " log's messages: unescaped, since the log escapes the whole
// line (base::inputExcerptUnescaped).
[[nodiscard]] std::string quoted(std::string_view text);

// strtol's base-10 reading with a 32-bit result: leading white space, one optional sign, digits;
// a value beyond the 32-bit range saturates at the nearer limit (and sets `*saturated` when it is
// not null). nullopt when no digit was read or anything (a trailing space included) follows the
// digits.
[[nodiscard]] std::optional<std::int32_t> parseWholeStrtol32(std::string_view text, bool* saturated = nullptr);

// A whole unsigned 64-bit decimal, read as above: nullopt also for a minus sign before a number
// other than 0 and for a number beyond 18446744073709551615, which strtoull would wrap or clamp
// into a value nobody wrote.
[[nodiscard]] std::optional<std::uint64_t> parseWholeUnsigned64(std::string_view text);

// The text without its leading white space: a number as its writer wrote it.
[[nodiscard]] std::string_view withoutLeadingSpace(std::string_view text);

} // namespace ifc::envtext
