#pragma once
// The code page of DXF texts. Drawings of older writers carry Windows-1252 bytes; newer ones
// carry UTF-8. A text that is valid UTF-8 is taken as such, any other text is read as
// Windows-1252, so what leaves the conversion is always UTF-8.

#include <string>
#include <string_view>

namespace cad {

// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view text);

// `text` unchanged when it is valid UTF-8; otherwise every byte read as Windows-1252 and written
// as UTF-8. The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the C1 control characters of the same value, as Windows itself converts them.
[[nodiscard]] std::string dxfTextToUtf8(std::string_view text);

// The text of a drawing as a message quotes it: dxfTextToUtf8, then base::inputExcerpt (at most
// 80 characters, control characters escaped).
[[nodiscard]] std::string dxfTextExcerpt(std::string_view text);

} // namespace cad
