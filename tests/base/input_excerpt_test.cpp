#include "base/input_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InputExcerpt, EscapesControlsAndBadBytesAndKeepsPrintableUtf8) {
  struct Case {
    std::string text;
    std::string excerpt;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0tab\tcr\rlf\ndel\x7f", 18), "nul\\x00tab\\x09cr\\x0dlf\\x0adel\\x7f"},
      {"C1 \xC2\x9B" "31m", "C1 \\xc2\\x9b31m"},          // CSI as a UTF-8 character
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
      {"cp1252 \xE9 lone", "cp1252 \\xe9 lone"},
      {"cut \xE2\x86", "cut \\xe2\\x86"},                  // truncated sequence
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
      {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.excerpt);
    EXPECT_EQ(base::inputExcerpt(c.text), c.excerpt);
    if (c.text.find('\n') == std::string::npos) {
      EXPECT_EQ(base::escapeControlText(c.text), c.excerpt);
    }
  }
  // A whole message keeps its lines.
  EXPECT_EQ(base::escapeControlText("two\nlines\x1b[m\r"), "two\nlines\\x1b[m\\x0d");
}

TEST(InputExcerpt, QuotesAtMostEightyCharacters) {
  const std::string huge(1 << 20, 'x');
  EXPECT_EQ(base::inputExcerpt(huge), std::string(80, 'x') + "...");
  EXPECT_EQ(base::inputExcerpt(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(base::escapeControlText(huge), huge);

  // Characters, not bytes: eighty arrows are 240 bytes; an escaped byte counts as one.
  std::string arrows;
  for (int i = 0; i < 81; ++i) arrows += "\xE2\x86\x92";
  EXPECT_EQ(base::inputExcerpt(arrows), arrows.substr(0, 240) + "...");
  EXPECT_EQ(base::inputExcerpt(std::string(100, '\x1b'), 3), "\\x1b\\x1b\\x1b...");
}

// For a message that its sink escapes whole: cut like an excerpt, escaped nowhere, one line.
TEST(InputExcerpt, UnescapedExcerptOnlyCutsAndStopsAtALineFeed) {
  struct Case {
    std::string text;
    std::string excerpt;
  };
  const Case cases[] = {
      {"back\\slash", "back\\slash"},
      {"\x1b[2J\xC2\x9B" "caf\xE9 \xE2\x86\x92", "\x1b[2J\xC2\x9B" "caf\xE9 \xE2\x86\x92"},
      {"first\nsecond", "first..."},
      {"\nsecond", "..."},
      {"cr\r", "cr\r"},
      {std::string(100, 'x'), std::string(80, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.excerpt);
    EXPECT_EQ(base::inputExcerptUnescaped(c.text), c.excerpt);
    // The sink's one escape gives what inputExcerpt gives, where the text has no line feed.
    if (c.text.find('\n') == std::string::npos) {
      EXPECT_EQ(base::escapeControlText(base::inputExcerptUnescaped(c.text)), base::inputExcerpt(c.text));
    }
  }
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  std::string arrows;
  for (int i = 0; i < 5; ++i) arrows += "\xE2\x86\x92";
  EXPECT_EQ(base::inputExcerptUnescaped(arrows, 2), arrows.substr(0, 6) + "...");
}

} // namespace
