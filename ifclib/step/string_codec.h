#pragma once
// STEP string literals <-> UTF-8.
//
// Decoding follows ISO 10303-21: '' is an apostrophe, \\ a reverse solidus, \S\c the character
// c + 128 of the current code page (ISO 8859-1 unless a \P?\ directive chose part 1 to 9),
// \X\hh the ISO 8859-1 character hh, \X2\...\X0\ UTF-16 code units and \X4\...\X0\ code points
// as hex. Line breaks inside a literal are not part of its value and are dropped. An escape
// that does not follow these rules is kept byte for byte, and bytes that no escape produced
// (raw 8-bit text, as some writers emit) pass through unchanged, so the result is UTF-8 only
// when the input was well-formed or plain UTF-8.

#include <string>
#include <string_view>

namespace ifclib::step {

// Appends the value of a literal to `out`. `raw` is the text between the quotes, with doubled
// apostrophes still doubled (as the scanner leaves it).
void decodeString(std::string_view raw, std::string& out);

// True when `raw` holds nothing that decodeString would change (no apostrophe, reverse solidus
// or line break), so the raw text is the value.
[[nodiscard]] bool isPlainString(std::string_view raw) noexcept;

// Appends `text` as a STEP literal with its quotes: printable ASCII as is (with '' and \\),
// everything else as \X2\ (BMP) or \X4\ (beyond) escapes, control characters and bytes that
// are not UTF-8 as \X\hh.
void encodeString(std::string_view text, std::string& out);

} // namespace ifclib::step
