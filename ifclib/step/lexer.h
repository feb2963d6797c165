#pragma once
// Character-level rules of ISO 10303-21 shared by the header reader, the record scanner and the
// value parser: white space, comments, keywords and the extent of a string literal. Pointers
// delimit the input ([p, end)); nothing here reads past `end`.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

[[nodiscard]] inline bool isSpace(char c) noexcept { return (cls::of(c) & cls::kSpace) != 0; }
[[nodiscard]] inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] inline bool isUpper(char c) noexcept { return (cls::of(c) & cls::kUpper) != 0; }
[[nodiscard]] inline bool isKeywordStart(char c) noexcept { return (cls::of(c) & cls::kKeywordStart) != 0; }
[[nodiscard]] inline bool isKeywordChar(char c) noexcept { return (cls::of(c) & cls::kKeywordChar) != 0; }

// Skips white space and /* */ comments. Returns the first other character, `end`, or null when a
// comment is not closed before `end` (then *commentStart is where it opened).
[[nodiscard]] inline const char* skipSpace(const char* p, const char* end, const char** commentStart = nullptr) noexcept {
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
// Entity names run to twenty characters and more, one per record: sixteen bytes are classified
// at a time where SSE2 is there.
[[nodiscard]] inline const char* scanKeyword(const char* p, const char* end) noexcept {
  if (p >= end || !isKeywordStart(*p)) return p;
  const char* q = p + 1;
#if defined(__SSE2__)
  // Letters are the bytes that OR 0x20 puts in 'a'..'z'; signed compares leave bytes of 0x80 and
  // up out of every range.
  const __m128i lowerA = _mm_set1_epi8('a' - 1), lowerZ = _mm_set1_epi8('z' + 1);
  const __m128i digit0 = _mm_set1_epi8('0' - 1), digit9 = _mm_set1_epi8('9' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20), underscore = _mm_set1_epi8('_'), dash = _mm_set1_epi8('-');
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i folded = _mm_or_si128(v, caseBit);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, lowerA), _mm_cmplt_epi8(folded, lowerZ));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, digit0), _mm_cmplt_epi8(v, digit9));
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, underscore), _mm_cmpeq_epi8(v, dash));
    const unsigned inside =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
    if (inside != 0xFFFFu) return q + std::countr_one(inside);
    q += 16;
  }
#endif
  while (q < end && isKeywordChar(*q)) ++q;
  return q;
}

// Decimal digits eight at a time (SWAR): numbers and ids are most of a file's bytes.
namespace digits {

// The number of leading decimal digits in the eight bytes at p (0 to 8).
[[nodiscard]] inline unsigned countIn8(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  // Digits become 0..9; per byte, adding 0x76 to the low seven bits sets the top bit from 10 up,
  // and OR-ing the byte keeps it for those that had it; no carry crosses a byte.
  const std::uint64_t x = v ^ 0x3030303030303030ull;
  const std::uint64_t bad = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  return bad == 0 ? 8u : static_cast<unsigned>(std::countr_zero(bad)) / 8u;
}

// The value of the first n (1 to 8) bytes at p, all decimal digits.
inline std::uint64_t valueOf(const char* p, unsigned n) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  // Move the n digits to the top bytes (the first one stays the most significant), so the bytes
  // below read as leading zeros; then pairs, quads and the halves are combined.
  v = (v & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
}

inline constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads the decimal digits at p into *value. Returns their end (p when there are none), or null
// as soon as the value exceeds `limit` (at most 2^32, so nothing overflows).
[[nodiscard]] inline const char* readId(const char* p, const char* end, std::uint64_t limit, std::uint64_t* value) noexcept {
  std::uint64_t v = 0;
  while (end - p >= 8) {
    const unsigned n = countIn8(p);
    if (n == 0) break;
    v = v * kPow10[n] + valueOf(p, n);
    if (v > limit) return nullptr;
    p += n;
    if (n < 8) {
      *value = v;
      return p;
    }
  }
  while (p < end && isDigit(*p)) {
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > limit) return nullptr;
    ++p;
  }
  *value = v;
  return p;
}

} // namespace digits

// True when [p, end) starts with `word` followed by something that cannot continue a keyword.
[[nodiscard]] inline bool atWord(const char* p, const char* end, std::string_view word) noexcept {
  if (static_cast<std::size_t>(end - p) < word.size()) return false;
  if (std::string_view(p, word.size()) != word) return false;
  const char* q = p + word.size();
  return q == end || !isKeywordChar(*q);
}

// The first of ' \\ \n \r at or after p, or `end`. Sixteen bytes at a time where SSE2 is there
// (always on x86-64): names and descriptions make up much of a file.
[[nodiscard]] inline const char* skipStringText(const char* p, const char* end) noexcept {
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
[[nodiscard]] inline const char* scanString(const char* p, const char* end, bool* plain) noexcept {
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
