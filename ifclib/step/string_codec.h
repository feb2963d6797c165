#pragma once
// STEP string literals <-> UTF-8: the decoder the reader uses and the encoder every writer uses.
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

// Appends `text` as a STEP literal with its quotes: the library's one string encoder, the file
// writer's (value_writer.h). Printable ASCII is written as it is, with an apostrophe doubled and
// a reverse solidus written twice; every other character (control characters included) as
// \X2\hhhh...\X0\ when it lies in the Basic Multilingual Plane and as \X4\hhhhhhhh...\X0\ beyond
// it, hex upper-case, consecutive characters of one plane sharing one escape. So the output
// never holds a byte above 0x7F.
//
// `text` is meant to be UTF-8. A byte that does not belong to a well-formed UTF-8 sequence
// (stray 8-bit text that decodeString passed through, a truncated or overlong sequence, an
// encoded surrogate) is taken as the ISO 8859-1 character of the same value: nothing is lost,
// and the result is stable, as decoding gives well-formed UTF-8 that is encoded the same way.
void encodeString(std::string_view text, std::string& out);

} // namespace ifclib::step
