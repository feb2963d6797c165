/*
 * Compares the number formatting and parsing helpers with snprintf and strtod, once with the
 * process in the "C" locale and once in a German one. The expected texts and values are computed
 * first under a guard that forces "C"; the helpers then run under the locale being tested. The
 * locale is state of the whole process, so the guards are nested in scopes that restore it before
 * the next step. A last test covers the strict parsers, which give nullopt instead of a partial or
 * out-of-range number.
 */
#include "base/numtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The C library under the "C" locale is the reference the helpers must match.
std::string cFormat(const char* fmt, double v, int precision) {
  // Room for the longest text asked for: the largest double has 309 integer digits, which with a
  // point and 150 decimals makes 460 characters.
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, precision, v);
  return buf;
}

// Sets a locale for the length of a scope and puts the former one back, even when an ASSERT leaves
// the test early.
struct LocaleGuard {
  explicit LocaleGuard(const char* name) {
    // Copied into a string because the next setlocale call may overwrite the text this pointer
    // leads to.
    saved = std::setlocale(LC_ALL, nullptr);
    // A null result means the locale is unknown and the current one stays in force, so the caller
    // has to check ok.
    ok = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
  std::string saved;
  bool ok = false;
};

const std::vector<double> kValues = {0.0,     -0.0,   1.0,       -1.5,          0.1,      1.0 / 3.0,
                                     123456789.125,   1e20,      1e-7,          2.5e-300, 6.02214076e23,
                                     -987.654321,     5500000.0, 4.9e-324,      1.7976931348623157e308,
                                     std::numeric_limits<double>::infinity(),   -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};

const std::vector<std::string> kTexts = {"0",      "1.5",   "-2.25",    "  3.75",  "+4",   "1e3",  "1E-3",
                                         ".5",     "5.",    "1.0e+308", "1e309",   "-1e309", "1e-400", "inf",
                                         "-INF",   "Infinity", "nan",   "0x1p3",   "0x",   "12abc", "",
                                         "abc",    "1,5",   "-",        "1e",      "1e+",  "  -0.0", "0.000001",
                                         "--5",    "+-5",   "-+0.5",    "++1",     "- 1",
                                         "--9",    "-+1.5",  " --.5",   "+-inf"};

} // namespace

// Each helper gives what the C function gives in the "C" locale, whatever locale is set.
TEST(NumText, MatchesTheCLocaleUnderAGermanLocale) {
  for (const char* localeName : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(localeName);
    std::vector<std::string> fixed, fixed6, fixed150, general, g17;
    {
      // Ends with this block, before the locale under test is set; otherwise the references would
      // carry that locale's decimal comma.
      LocaleGuard c("C");
      for (double v : kValues) {
        fixed.push_back(cFormat("%.*f", v, 3));
        fixed6.push_back(cFormat("%.*f", v, 6));
        fixed150.push_back(cFormat("%.*f", v, 150));
        general.push_back(cFormat("%.*g", v, 6));
        g17.push_back(cFormat("%.*g", v, 17));
      }
    }
    LocaleGuard guard(localeName);
    ASSERT_TRUE(guard.ok) << "locale " << localeName << " is not installed; scripts/setup installs it";
    if (std::strcmp(localeName, "C") != 0) {
      char probe[32];
      std::snprintf(probe, sizeof probe, "%.1f", 1.5);
      ASSERT_STREQ(probe, "1,5") << "the German locale should change printf, or this test proves nothing";
    }
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      SCOPED_TRACE(fixed[i]);
      EXPECT_EQ(base::formatFixed(kValues[i], 3), fixed[i]);
      // The texts are kept by the million: allocated at their length, not at the longest a double
      // can need.
      const std::string six = base::formatFixed(kValues[i], 6);
      EXPECT_EQ(six, fixed6[i]);
      // A short text may sit in the string's inline buffer, whose capacity exceeds its length, so
      // the exact fit is asked from 16 characters up.
      EXPECT_TRUE(six.size() < 16 || six.capacity() == six.size()) << six.capacity();
      EXPECT_EQ(base::formatFixed(kValues[i], 150), fixed150[i]);
      EXPECT_EQ(base::formatGeneral(kValues[i], 6), general[i]);
      EXPECT_EQ(base::formatGeneral(kValues[i], 17), g17[i]);
      // A NaN is unequal even to itself, so reading it back could not pass an equality check.
      if (std::isfinite(kValues[i])) {
        EXPECT_EQ(base::parseReal(base::formatShortest(kValues[i])), kValues[i]);
      }
    }
    std::vector<std::pair<double, std::size_t>> reference;
    {
      LocaleGuard c("C");
      for (const std::string& t : kTexts) {
        char* end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        // The second number is how many characters strtod took: 2 for "12abc", 0 for "abc", and 1
        // for "1,5", where "C" stops at the comma.
        reference.emplace_back(v, static_cast<std::size_t>(end - t.c_str()));
      }
    }
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      SCOPED_TRACE("text '" + kTexts[i] + "'");
      // Longer than any text in the table, so a count that was never written cannot match by
      // chance.
      std::size_t used = 99;
      double v = base::parseRealPrefix(kTexts[i], &used);
      EXPECT_EQ(used, reference[i].second);
      if (std::isnan(reference[i].first)) EXPECT_TRUE(std::isnan(v));
      else EXPECT_EQ(v, reference[i].first);
    }
  }
}

TEST(NumText, StrictReadingsTakeTheWholeTrimmedText) {
  EXPECT_EQ(base::parseFiniteReal(" 2.5 "), 2.5);
  EXPECT_EQ(base::parseFiniteReal("2.5mm"), std::nullopt);
  EXPECT_EQ(base::parseFiniteReal("inf"), std::nullopt);
  EXPECT_EQ(base::parseFiniteReal("nan"), std::nullopt);
  // Too large for a double, so it is refused like a written "inf" rather than read as infinity.
  EXPECT_EQ(base::parseFiniteReal("1e400"), std::nullopt);
  EXPECT_EQ(base::parseFiniteReal(""), std::nullopt);
  EXPECT_EQ(base::parseInt32(" 42 "), 42);
  EXPECT_EQ(base::parseInt32("+7"), 7);
  EXPECT_EQ(base::parseInt32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(base::parseInt32("2147483648"), std::nullopt);
  EXPECT_EQ(base::parseInt32("1.0"), std::nullopt);
  EXPECT_EQ(base::parseInt32("+-1"), std::nullopt);
  EXPECT_EQ(base::parseInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(base::formatInt(-1234567890123), "-1234567890123");
  EXPECT_EQ(base::formatShortest(0.1), "0.1");
  EXPECT_EQ(base::formatShortest(1e20), "1e+20");
}
