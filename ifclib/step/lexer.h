#pragma once
// Character-level rules of ISO 10303-21 shared by the header reader, the record scanner and the
// value parser: white space, comments, keywords and the extent of a string literal. Pointers
// delimit the input ([p, end)); nothing here reads past `end`.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ifclib::step::lex {

// One table lookup per character instead of a chain of comparisons: the scanners below run once
// per byte of the DATA section.
namespace cls {
inline constexpr std::uint8_t kSpace = 1;       // ' ' \t \n \r \f \v
inline constexpr std::uint8_t kDigit = 2;       // 0-9
inline constexpr std::uint8_t kUpper = 4;       // A-Z _
inline constexpr std::uint8_t kLower = 8;       // a-z
inline constexpr std::uint8_t kSkipStart = 16;  // white space or '/': where skipSpace has work
inline constexpr std::uint8_t kStringStop = 32; // ' \\ \n \r: where a string literal needs a look
inline constexpr std::uint8_t kKeywordChar = 64; // letters, digits, '_', '-'
inline constexpr std::uint8_t kKeywordStart = 128; // letters, '_', '!'

inline constexpr std::array<std::uint8_t, 256> kTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] |= kSpace | kSkipStart;
  t['/'] |= kSkipStart;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kKeywordChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUpper | kKeywordChar | kKeywordStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLower | kKeywordChar | kKeywordStart;
  t['_'] |= kUpper | kKeywordChar | kKeywordStart;
  t['-'] |= kKeywordChar;
  t['!'] |= kKeywordStart;
  for (unsigned char c : {'\'', '\\', '\n', '\r'}) t[c] |= kStringStop;
  return t;
}();

inline std::uint8_t of(char c) noexcept { return kTable[static_cast<unsigned char>(c)]; }
} // namespace cls

inline bool isSpace(char c) noexcept { return (cls::of(c) & cls::kSpace) != 0; }
inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool isUpper(char c) noexcept { return (cls::of(c) & cls::kUpper) != 0; }
inline bool isKeywordStart(char c) noexcept { return (cls::of(c) & cls::kKeywordStart) != 0; }
inline bool isKeywordChar(char c) noexcept { return (cls::of(c) & cls::kKeywordChar) != 0; }

// Skips white space and /* */ comments. Returns the first other character, `end`, or null when a
// comment is not closed before `end` (then *commentStart is where it opened).
inline const char* skipSpace(const char* p, const char* end, const char** commentStart = nullptr) noexcept {
  // Most calls find the next token right away (a ',' or ')' after a value).
  if (p < end && (cls::of(*p) & cls::kSkipStart) == 0) return p;
  while (true) {
    while (p < end && isSpace(*p)) ++p;
    if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      const char* open = p;
      p += 2;
      while (true) {
        while (p < end && *p != '*') ++p;
        if (end - p < 2) {
          if (commentStart) *commentStart = open;
          return nullptr;
        }
        if (p[1] == '/') break;
        ++p;
      }
      p += 2;
      continue;
    }
    return p;
  }
}

// A keyword at p (standard or '!' user-defined); returns its end, or p when there is none.
inline const char* scanKeyword(const char* p, const char* end) noexcept {
  if (p >= end || !isKeywordStart(*p)) return p;
  const char* q = p + 1;
  while (q < end && isKeywordChar(*q)) ++q;
  return q;
}

// True when [p, end) starts with `word` followed by something that cannot continue a keyword.
inline bool atWord(const char* p, const char* end, std::string_view word) noexcept {
  if (static_cast<std::size_t>(end - p) < word.size()) return false;
  if (std::string_view(p, word.size()) != word) return false;
  const char* q = p + word.size();
  return q == end || !isKeywordChar(*q);
}

// The first of ' \\ \n \r at or after p, or `end`. Sixteen bytes at a time where SSE2 is there
// (always on x86-64): names and descriptions make up much of a file.
inline const char* skipStringText(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\'');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, ret)));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits != 0) return p + std::countr_zero(bits);
    p += 16;
  }
#endif
  while (p < end && (cls::of(*p) & cls::kStringStop) == 0) ++p;
  return p;
}

// p points at the opening apostrophe. Returns the closing apostrophe, or null when the literal is
// not closed before `end`. *plain is cleared when the literal holds anything but verbatim text.
// The page escape \S\ takes the next character whatever it is, an apostrophe included.
inline const char* scanString(const char* p, const char* end, bool* plain) noexcept {
  const char* q = p + 1;
  bool isPlain = true;
  while (true) {
    q = skipStringText(q, end);
    if (q >= end) return nullptr;
    char c = *q;
    if (c == '\'') {
      if (end - q >= 2 && q[1] == '\'') {
        isPlain = false;
        q += 2;
        continue;
      }
      *plain = isPlain;
      return q;
    }
    isPlain = false;
    if (c == '\\') {
      if (end - q >= 2 && q[1] == '\\') q += 2;
      else if (end - q >= 4 && q[1] == 'S' && q[2] == '\\') q += 4;
      else ++q;
    } else {
      ++q;
    }
  }
}

} // namespace ifclib::step::lex
