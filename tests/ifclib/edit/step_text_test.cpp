// Golden texts of the literals our writer emits (ifclib/step/value_writer.h, string_codec.h), and
// the reader's view of them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ifclib/edit/document.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "ifclib/step/string_codec.h"
#include "ifclib/step/value_writer.h"

namespace {

using ifclib::step::appendReal;
using ifclib::step::encodeString;

struct RealCase {
  double value;
  const char* text;
};

// Between them the rows pin both notations: 123456789 stays positional while 1e16 takes an
// exponent. The point is written even with no digits after it, and the exponent carries a sign and
// at least two digits, so 1e-5 gives 1.E-05 and 5e-324 gives 5.E-324.
const RealCase kReals[] = {
    {0.0, "0."},
    {-0.0, "-0."},
    {1.0, "1."},
    {-2.5, "-2.5"},
    {0.5, "0.5"},
    {100.0, "100."},
    {0.1, "0.1"},
    {1.0 / 3.0, "0.3333333333333333"},
    {1e-5, "1.E-05"},
    {-2.5e20, "-2.5E+20"},
    {1.7976931348623157e308, "1.7976931348623157E+308"},
    {5e-324, "5.E-324"},
    {0.017453292519943295, "0.017453292519943295"},
    {123456789.0, "123456789."},
    {1e16, "1.E+16"},
};

// Reals written into a document and read back by our reader are the same doubles.
TEST(StepText, RealsAreShortestWithPointAndUpperCaseExponent) {
  ifclib::edit::Document document("IFC4");
  for (const RealCase& c : kReals) {
    SCOPED_TRACE(c.text);
    std::string text;
    appendReal(text, c.value);
    EXPECT_EQ(text, c.text);
    // One point per case, created in table order, so that instance i of the reread file can be
    // matched with kReals[i] below.
    document.create("IfcCartesianPoint").set("Coordinates", ifclib::edit::Value::reals({c.value}));
  }
  const auto file = ifclib::File::openBuffer(ifclib::edit::stepText(document));
  ASSERT_TRUE(file->good()) << file->error().message;
  // Must stop the test on a mismatch, since the loop below indexes kReals by the file's own size.
  ASSERT_EQ(file->size(), std::size(kReals));
  for (std::size_t i = 0; i < file->size(); ++i) {
    SCOPED_TRACE(kReals[i].text);
    const double read = file->at(i).get("Coordinates").asRealList().at(0);
    // Exact equality is intended, not a tolerance. Because -0.0 == 0.0, the sign of zero is pinned
    // only by the text comparison above.
    EXPECT_EQ(read, kReals[i].value);
  }
}

TEST(StepText, NonFiniteRealsAreRefused) {
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    std::string text;
    EXPECT_THROW(appendReal(text, v), ifclib::Error);
    EXPECT_THROW((void)ifclib::edit::Value::real(v), ifclib::Error);
  }
}

struct StringCase {
  const char* name;
  std::string text; // UTF-8, or bytes that are not
  const char* step;
  bool wellFormed; // the reader gives `text` back
};

// Neighbouring characters of one plane share a run, as 00FC00DF shows, and a change of plane
// closes the run and opens another. In a malformed sequence each byte becomes its own character:
// E2 82 gives 00E2 and 0082. The literal "\x9F" "e" is split because a hex escape would otherwise
// take in the e.
const StringCase kStrings[] = {
    {"empty", "", "''", true},
    {"plain", "Wall 1", "'Wall 1'", true},
    {"apostrophe", "it's", "'it''s'", true},
    {"reverse solidus", "a\\b", "'a\\\\b'", true},
    {"latin", "Gr\xC3\xBC\xC3\x9F" "e", "'Gr\\X2\\00FC00DF\\X0\\e'", true},
    {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC", "'\\X2\\65E5672C\\X0\\'", true},
    {"beyond the BMP", "\xF0\x9F\x98\x80", "'\\X4\\0001F600\\X0\\'", true},
    {"mixed planes", "a\xF0\x9F\x98\x80\xC3\xA9", "'a\\X4\\0001F600\\X0\\\\X2\\00E9\\X0\\'", true},
    {"line feed", "line\nbreak", "'line\\X2\\000A\\X0\\break'", true},
    {"delete", "x\x7Fy", "'x\\X2\\007F\\X0\\y'", true},
    {"escape-like text", "\\X2\\00E9\\X0\\", "'\\\\X2\\\\00E9\\\\X0\\\\'", true},
    {"stray 8-bit bytes", "\xE9t\xE9", "'\\X2\\00E9\\X0\\t\\X2\\00E9\\X0\\'", false},
    {"truncated sequence", "\xE2\x82", "'\\X2\\00E20082\\X0\\'", false},
    {"encoded surrogate", "\xED\xA0\x80", "'\\X2\\00ED00A00080\\X0\\'", false},
    {"overlong", "\xC0\xAF", "'\\X2\\00C000AF\\X0\\'", false},
};

TEST(StepText, StringsAreEscapedAndNeverHoldEightBitBytes) {
  for (const StringCase& c : kStrings) {
    SCOPED_TRACE(c.name);
    std::string step;
    encodeString(c.text, step);
    EXPECT_EQ(step, c.step);
    for (char ch : step) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    if (!c.wellFormed) continue;
    std::string decoded;
    // The enclosing apostrophes are cut off first, while doubled ones inside stay for the decoder:
    // 'it''s' is passed as it''s.
    ifclib::step::decodeString(std::string_view(step).substr(1, step.size() - 2), decoded);
    EXPECT_EQ(decoded, c.text);
  }
}

// Bytes that are not UTF-8 come back as the ISO 8859-1 characters, and writing that again gives
// the same text.
TEST(StepText, EightBitBytesAreStableAcrossARoundTrip) {
  std::string first;
  encodeString("\xE9t\xE9", first);
  std::string decoded;
  ifclib::step::decodeString(std::string_view(first).substr(1, first.size() - 2), decoded);
  // E9 returns as two bytes of UTF-8: C0 | (E9 >> 6) is C3, and 80 | (E9 & 3F) is A9.
  EXPECT_EQ(decoded, "\xC3\xA9t\xC3\xA9");
  std::string second;
  encodeString(decoded, second);
  // The second pass starts from well-formed UTF-8, yet C3 A9 decodes to the same U+00E9 that the
  // stray byte was taken for.
  EXPECT_EQ(second, first);
}

} // namespace
