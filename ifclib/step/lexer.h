#pragma once
// Character-level rules of ISO 10303-21 shared by the header reader, the record scanner and the
// value parser: white space, comments, keywords and the extent of a string literal. Pointers
// delimit the input ([p, end)); nothing here reads past `end`.

#include <cstddef>
#include <string_view>

namespace ifclib::step::lex {

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool isUpper(char c) noexcept { return (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isKeywordStart(char c) noexcept { return isUpper(c) || (c >= 'a' && c <= 'z') || c == '!'; }
inline bool isKeywordChar(char c) noexcept { return isUpper(c) || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-'; }

// Skips white space and /* */ comments. Returns the first other character, `end`, or null when a
// comment is not closed before `end` (then *commentStart is where it opened).
inline const char* skipSpace(const char* p, const char* end, const char** commentStart = nullptr) noexcept {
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

// p points at the opening apostrophe. Returns the closing apostrophe, or null when the literal is
// not closed before `end`. *plain is cleared when the literal holds anything but verbatim text.
// The page escape \S\ takes the next character whatever it is, an apostrophe included.
inline const char* scanString(const char* p, const char* end, bool* plain) noexcept {
  const char* q = p + 1;
  bool isPlain = true;
  while (true) {
    while (q < end && *q != '\'' && *q != '\\' && *q != '\n' && *q != '\r') ++q;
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
