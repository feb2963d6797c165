#pragma once
// Literals as our STEP writer writes them (ISO 10303-21), locale independent.

#include <string>
#include <string_view>

namespace ifclib::edit {

// The shortest text that reads back to the same double, always with a decimal point and an
// upper-case exponent: "1.", "0.5", "-2.25", "1.E-05", "1.5E+20". Throws Error for a value that
// is not finite (STEP has no text for it).
void appendStepReal(std::string& out, double value);

// A string literal with its quotes. Printable ASCII is written as it is, with an apostrophe
// doubled and a reverse solidus written twice; every other character (control characters
// included) as \X2\hhhh...\X0\ when it lies in the Basic Multilingual Plane and as
// \X4\hhhhhhhh...\X0\ beyond it, hex upper-case, consecutive characters sharing one escape.
// So the output never holds a byte above 0x7F.
//
// `text` is meant to be UTF-8. A byte that does not belong to a well-formed UTF-8 sequence
// (stray 8-bit text that a reader passed through, a truncated or overlong sequence, an encoded
// surrogate) is taken as the ISO 8859-1 character of the same value: nothing is lost, and the
// result is stable, as a re-read gives well-formed UTF-8 that is written the same way again.
void appendStepString(std::string& out, std::string_view text);

} // namespace ifclib::edit
