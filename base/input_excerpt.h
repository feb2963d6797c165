#pragma once
// Input text inside messages. A file or an environment variable may hold anything: a line of a
// hundred megabytes, terminal escape sequences, bytes that are not UTF-8. A message quotes such
// text only through inputExcerpt, so it stays one short line that is safe to print, or, when the
// message goes to a sink that escapes it whole (the "[ifc] " log), through inputExcerptUnescaped,
// so that it is escaped once.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Characters of input text that a message quotes at most.
inline constexpr std::size_t kInputExcerptLength = 80;

// The first `maxCharacters` characters of `text`, followed by "..." when more follow. A
// character is one well-formed UTF-8 sequence or one byte that is not part of one. Printable
// characters are kept as they are; a control character (U+0000 to U+001F, U+007F, U+0080 to
// U+009F) and every byte that is not well-formed UTF-8 are written as "\x" and two lower-case hex
// digits per byte ("\x1b", "\xc2\x9b"), and a backslash as "\\", so the result is valid UTF-8
// without control characters and reads back unambiguously.
[[nodiscard]] std::string inputExcerpt(std::string_view text, std::size_t maxCharacters = kInputExcerptLength);

// `text` with the escapes of inputExcerpt but for line feeds, which a message of several lines
// keeps, and no length limit: for a whole message that may carry input text (a log line).
[[nodiscard]] std::string escapeControlText(std::string_view text);

// inputExcerpt without its escapes, for a message that is escaped whole where it is written (the
// "[ifc] " log escapes every line with escapeControlText): escaped here too, a backslash of the
// input would reach the line doubled twice. The characters are counted as inputExcerpt counts
// them and kept byte for byte, but the excerpt ends before a line feed, followed by "...", since
// such a sink keeps line feeds and the quoted text would otherwise break the message's line.
[[nodiscard]] std::string inputExcerptUnescaped(std::string_view text,
                                                std::size_t maxCharacters = kInputExcerptLength);

} // namespace base
