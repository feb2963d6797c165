// Reading exchange structures: header fields and the header/DATA statuses, the STEP form of
// reals, malformed records (each rejected with its position), every truncation of a small file,
// hostile sizes, and the speculative split of DATA into runs agreeing with one sequential pass.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/step/data_reader.h"
#include "ifclib/step/header.h"
#include "ifclib/step/internal/real_text.h"
#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::readText;

using ifclib::File;
using ifclib::OpenStatus;

const char* const kHeader =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('d'),'2;1');\n"
    "FILE_NAME('n','t',('a'),('o'),'p','s','z');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n";

std::string withData(const std::string& records) {
  return std::string(kHeader) + "DATA;\n" + records + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Opens a text with warnings silenced, then resets the sink to an empty function, which also drops
// a sink installed before the call. Some callers pass a temporary string and read the file
// afterwards, so the result must not depend on the text staying alive.
std::unique_ptr<File> openText(const std::string& text, unsigned threads = 1) {
  ifclib::setWarningSink([](std::string_view) {});
  ifclib::OpenOptions options;
  options.threads = threads;
  auto file = File::openBuffer(text, options);
  ifclib::setWarningSink({});
  return file;
}

TEST(RealText, ShortestRoundTripInStepForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The expected texts always carry a decimal point, even with no fraction (1. and 1.E-05), since
  // STEP tells reals from integers by it. The exponent has a sign and at least two digits.
  // Negative zero keeps its sign, and 0.017453292519943295 needs all its digits to read back as
  // the same double.
  const Case cases[] = {{1.0, "1."},          {0.5, "0.5"},        {-2.25, "-2.25"},    {1e-05, "1.E-05"},
                        {1.5e20, "1.5E+20"},  {0.0, "0."},         {-0.0, "-0."},       {100.0, "100."},
                        {0.1, "0.1"},         {123456789.0, "123456789."},               {4.440892099e-13, "4.440892099E-13"},
                        {0.017453292519943295, "0.017453292519943295"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ifclib::step::formatReal(c.value), c.text);
  }
}

// Reals read as the correctly rounded double of their text, whichever way the reader converts
// them (the exact short path or the general one): checked against strtod on texts of every shape
// a writer emits and of the shapes around the short path's limits (19 digits, 2^53, 1E22).
TEST(RealText, ReadsAsTheCorrectlyRoundedDouble) {
  // 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, so it must round to the
  // even one, 9007199254740992. The 19-digit and 20-digit integers stand on either side of the
  // digit limit. The rest reach the smallest subnormal and the largest double, and try a leading
  // plus, a lower-case e and leading zeros.
  std::vector<std::string> texts = {"0.",
                                    "-0.",
                                    "1.E22",
                                    "1.E23",
                                    "9007199254740992.",
                                    "9007199254740993.",
                                    "9007199254740993.E-5",
                                    "1234567890123456789.",
                                    "12345678901234567890.",
                                    "0.000000000000000000000000000001",
                                    "0.1000000000000000055511151231257827",
                                    "4.9406564584124654E-324",
                                    "2.2250738585072011E-308",
                                    "1.7976931348623157E308",
                                    "-3.14159265358979323846",
                                    "+2.5E+03",
                                    "7.e-22",
                                    "007.0100"};
  // A fixed seed makes the generated texts the same in each run, so a failure can be reproduced.
  // The seed must not be zero, because this xorshift step would then return zero forever. Adding,
  // removing or reordering draws changes the texts that follow.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int k = 0; k < 3000; ++k) {
    std::string t = next() % 3 == 0 ? "-" : "";
    // One digit is written before these are used, so a number has 1 to 8 digits before the point
    // and 0 to 19 after it. That gives up to 27 digits, well past the 19 of the short path.
    const int whole = static_cast<int>(next() % 8), fraction = static_cast<int>(next() % 20);
    t += std::to_string(next() % 10);
    for (int d = 0; d < whole; ++d) t += static_cast<char>('0' + next() % 10);
    // The point is written even when no fraction follows. Without it a text such as 482 would be
    // an integer literal instead of a real.
    t += '.';
    for (int d = 0; d < fraction; ++d) t += static_cast<char>('0' + next() % 10);
    if (next() % 2 == 0) {
      t += 'E';
      // The remainder 0 to 60 becomes an exponent from -30 to 30. A positive one gets no plus
      // sign, so both E5 and E-30 occur.
      t += std::to_string(static_cast<int>(next() % 61) - 30);
    }
    texts.push_back(t);
  }
  std::string list;
  for (const std::string& t : texts) {
    if (!list.empty()) list += ',';
    list += t;
  }
  // The texts share one list in one record, so element k of the result belongs to texts[k]. A
  // single unreadable text would fail the whole file, which the next assertion reports with its
  // message.
  auto file = openText(withData("#1=IFCCARTESIANPOINTLIST3D((" + list + "));"));
  ASSERT_TRUE(file->good()) << file->error().message;
  const std::vector<double> read = file->byId(1).get(0).asRealList();
  ASSERT_EQ(read.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const double expected = std::strtod(texts[k].c_str(), nullptr);
    // Comparing bytes is stricter than comparing doubles: it tells -0. from 0., which compare
    // equal, and it catches an error in the last bit.
    EXPECT_EQ(std::memcmp(&read[k], &expected, sizeof(double)), 0) << texts[k] << " read as " << read[k];
  }
}

// Digits are read several at a time: ids and integers of every length around those steps, with
// leading zeros, read as their value.
TEST(DataSection, IdsAndIntegersOfEveryLengthReadAsWritten) {
  std::string records, params;
  std::vector<std::int64_t> expected;
  std::int64_t value = 0;
  for (int digits = 1; digits <= 18; ++digits) {
    // Appends one digit from 1 to 9 per round, giving 2, 23, 234 and so on. At nine digits 9 % 9 +
    // 1 appends a 1: 234567891. No digit is zero, so the value has exactly as many digits as the
    // loop count, and 18 digits still fit in 64 bits.
    value = value * 10 + (digits % 9) + 1;
    if (!params.empty()) params += ',';
    params += std::to_string(value);
    params += ",-";
    params += std::to_string(value);
    expected.push_back(value);
    expected.push_back(-value);
  }
  // The magnitude of the smallest integer is one more than the largest positive one, so the
  // overflow check has to take the sign into account. The zero-padded 42 is longer than any 64-bit
  // number, which shows that the limit applies to the value and not to the number of digits.
  const char* const extremes[] = {"9223372036854775807", "-9223372036854775808", "0000000000000000000000042", "-0"};
  for (const char* e : extremes) params += std::string(",") + e;
  expected.insert(expected.end(), {INT64_MAX, INT64_MIN, 42, 0});
  // 2147483647 is the largest id accepted; the malformed records below include the next one. Each
  // record refers to itself, so the same digits are read once as a definition and once as a
  // reference.
  const char* const ids[] = {"7", "12345678", "123456789", "2147483647", "0000000000000000000000005"};
  for (const char* id : ids) records += std::string("#") + id + "=IFCPERSON(#" + id + ");\n";
  records += "#3=IFCCARTESIANPOINTLIST3D((" + params + "));";
  auto file = openText(withData(records));
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->byId(3).get(0).asIntList(), expected);
  // The ids are listed as values here, so the zero-padded one must be found as plain 5.
  for (const std::int64_t id : {7, 12345678, 123456789, 2147483647, 5}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(file->find(id));
    EXPECT_EQ(file->byId(id).get(0).asEntity().id(), id);
  }
}

TEST(Header, StatusOfEachKindOfHeader) {
  struct Case {
    const char* name;
    std::string text;
    OpenStatus status;
  };
  // A valid remainder shared by the cases, so that a failing status comes from the header in front
  // of it. The two cases that end in InvalidSyntax leave it out: there the header is fine and the
  // DATA section or the closing keyword is missing.
  const std::string data = "DATA;\n#1=IFCPERSON($,$,$,$,$,$,$,$);\nENDSEC;\nEND-ISO-10303-21;\n";
  // The case with a comment cuts the first 14 characters from kHeader, which are ISO-10303-21; and
  // its line feed, because it writes its own opening line with a blank before the semicolon.
  // FILE_SCHEMA decides between two failures: missing or empty gives InvalidHeader, while a
  // well-formed but unknown name gives UnsupportedSchema.
  const Case cases[] = {
      {"complete", std::string(kHeader) + data, OpenStatus::Ok},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kHeader) + data, OpenStatus::Ok},
      {"comments and blanks", "/* c */ ISO-10303-21 ;\n" + std::string(kHeader).substr(14) + data, OpenStatus::Ok},
      {"other header-schema record",
       "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
       "FILE_POPULATION('IFC4','x',$);!VENDOR_INFO('x');FILE_SCHEMA(('IFC4'));ENDSEC;" + data,
       OpenStatus::Ok},
      {"schema alias", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                       "FILE_SCHEMA(('ifc4x3'));ENDSEC;" + data, OpenStatus::Ok},
      {"not STEP", "hello world", OpenStatus::InvalidHeader},
      {"no HEADER keyword", "ISO-10303-21;\nFILE_SCHEMA(('IFC4'));ENDSEC;" + data, OpenStatus::InvalidHeader},
      {"no FILE_SCHEMA", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');ENDSEC;" + data,
       OpenStatus::InvalidHeader},
      {"empty FILE_SCHEMA", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                            "FILE_SCHEMA(());ENDSEC;" + data, OpenStatus::InvalidHeader},
      {"unknown record", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                         "FILE_SCHEMA(('IFC4'));FILE_INFO('x');ENDSEC;" + data, OpenStatus::InvalidHeader},
      {"header not closed", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');", OpenStatus::InvalidHeader},
      {"syntax error in header", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),,'2;1');", OpenStatus::InvalidHeader},
      {"unsupported schema", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                             "FILE_SCHEMA(('IFC2X_FINAL'));ENDSEC;" + data, OpenStatus::UnsupportedSchema},
      {"no DATA section", std::string(kHeader) + "END-ISO-10303-21;\n", OpenStatus::InvalidSyntax},
      {"no END-ISO", std::string(kHeader) + "DATA;\nENDSEC;\n", OpenStatus::InvalidSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = openText(c.text);
    EXPECT_EQ(file->status(), c.status) << file->error().message;
  }
}

// What the first bytes of a longer text already tell: refused only when the opening keyword
// cannot be there, whatever follows.
TEST(Header, HeadRefusesOnlyWhatCannotStartAnExchangeStructure) {
  struct Case {
    const char* name;
    std::string head;
    bool refused;
    std::size_t offset, line; // where the refusal points
  };
  const Case cases[] = {
      {"zeros", std::string(64, '\0'), true, 0, 1},
      {"opening line", "ISO-10303-21;\nHEADER;", false, 0, 0},
      {"mark, comment and blanks first", "\xEF\xBB\xBF/* c */\n  ISO-10303-21 ;", false, 0, 0},
      {"another keyword after a comment", "/* c */\r\n  HEADER;\nFILE_SCHEMA(('IFC4'));", true, 11, 2},
      {"longer keyword", "ISO-10303-21X;\nHEADER;", true, 0, 1},
      {"comment still open", "/* " + std::string(100, 'c'), false, 0, 0},
      {"blanks to the end", std::string(100, ' '), false, 0, 0},
      {"keyword cut by the end", std::string(100, ' ') + "ISO-10303-", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ifclib::step::SyntaxError error;
    EXPECT_EQ(ifclib::step::refusesHeaderStart(c.head, error), c.refused);
    // For a head that is not refused, the offset and line in the table are mere fillers and are
    // not compared.
    if (!c.refused) continue;
    EXPECT_EQ(error.message, "missing ISO-10303-21; at the start of the file");
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.line, c.line);
  }
}

// The description is a bare string instead of a list and reads as a list of one. FILE_NAME has
// three parameters, with a list in the place of the time stamp: that field reads as empty, and the
// file still opens. An empty DATA section is valid and gives a model with no instances.
TEST(Header, ShortFileNameReadsTheFieldsItHas) {
  const std::string text =
      "ISO-10303-21;HEADER;FILE_DESCRIPTION('single',$);FILE_NAME('x',(''),$);FILE_SCHEMA(('IFC2X3'));ENDSEC;"
      "DATA;ENDSEC;END-ISO-10303-21;";
  auto file = openText(text);
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->header().fileName.name, "x");
  EXPECT_EQ(file->header().fileName.timeStamp, "");
  EXPECT_TRUE(file->header().fileName.author.empty());
  EXPECT_EQ(file->header().fileDescription.description, std::vector<std::string>{"single"});
  EXPECT_EQ(file->size(), 0u);
}

TEST(DataSection, MalformedRecordsAreRejectedWhereTheyGoWrong) {
  struct Case {
    const char* name;
    const char* records;
    const char* at; // the text at the reported offset
  };
  // Where the error points depends on its kind. An unclosed string or comment is reported at its
  // opening mark and a number out of range at its first character, but a missing semicolon or a
  // bad character at the place where reading stopped. For a double comma that is the second comma,
  // where a parameter should have begun.
  const Case cases[] = {
      {"double comma", "#1=IFCPERSON($,,$);", ",$);"},
      {"id 0", "#0=IFCPERSON($);", "#0="},
      {"no id", "#=IFCPERSON($);", "#=IF"},
      {"id beyond 32 bits", "#4294967296=IFCPERSON($);", "#4294967296"},
      {"no equals", "#1 IFCPERSON($);", "IFCPERSON"},
      {"no entity name", "#1=($);", "($);"},
      {"no semicolon", "#1=IFCPERSON($)\n#2=IFCPERSON($);", "#2="},
      {"unclosed string", "#1=IFCPERSON('abc);", "'abc"},
      {"unclosed comment", "#1=IFCPERSON($); /* never closed", "/* never"},
      {"stray comment end", "#1=IFCPERSON($); */", "*/"},
      {"unclosed list", "#1=IFCPERSON(($,$);", ";\nENDSEC"},
      {"bad enumeration", "#1=IFCPERSON(.A B.);", ".A B"},
      {"bad binary", "#1=IFCPERSON(\"4FG\");", "G\""},
      {"binary pad digit", "#1=IFCPERSON(\"7F\");", "\"7F"},
      {"infinite real", "#1=IFCPERSON(1.#INF);", "#INF"},
      {"real overflow", "#1=IFCPERSON(1.E400);", "1.E400"},
      {"integer overflow", "#1=IFCPERSON(99999999999999999999);", "99999999999999999999"},
      {"bad exponent", "#1=IFCPERSON(1.E);", "E);"},
      {"typed value with two params", "#1=IFCPERSON(IFCLABEL('a','b'));", ",'b'"},
      {"complex instance", "#1=(IFCA()IFCB());", "(IFCA"},
      {"text instead of record", "garbage", "garbage"},
      {"reference id 0", "#1=IFCPERSON(#0);", "#0)"},
      {"id just beyond 31 bits", "#2147483648=IFCPERSON($);", "#2147483648"},
      {"reference id beyond 31 bits", "#1=IFCPERSON(#000000002147483648);", "#000000002147483648"},
      {"integer just beyond 63 bits", "#1=IFCPERSON(9223372036854775808);", "9223372036854775808"},
      {"negative integer beyond 63 bits", "#1=IFCPERSON(-9223372036854775809);", "-9223372036854775809"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = withData(std::string("#9=IFCPERSON($);\n") + c.records);
    auto file = openText(text);
    ASSERT_EQ(file->status(), OpenStatus::InvalidSyntax) << file->error().message;
    // substr throws when its start lies beyond the end of the text, so the offset is checked
    // first. An offset equal to the size is allowed.
    ASSERT_LE(file->error().offset, text.size());
    EXPECT_EQ(text.substr(file->error().offset, std::strlen(c.at)), c.at) << file->error().message;
    const std::string_view before(text.data(), file->error().offset);
    // Works out the line independently of the reader, as one more than the line feeds before the
    // offset. This is enough here because these texts contain no carriage returns.
    EXPECT_EQ(file->error().line, 1u + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')));
    EXPECT_FALSE(file->error().message.empty());
  }
}

TEST(DataSection, SeveralSectionsFormOneModel) {
  const std::string text = std::string(kHeader) +
                           "DATA('first',('IFC4'));\n#2=IFCPERSON($,$,'b',$,$,$,$,$);\nENDSEC;\n"
                           "DATA;\n#1=IFCPERSON($,$,'a',$,$,$,$,$);\n#3=IFCORGANIZATION($,'o',$,(#1),$);\nENDSEC;\n"
                           "END-ISO-10303-21;\ntrailing text is ignored";
  auto file = openText(text);
  ASSERT_TRUE(file->good()) << file->error().message;
  ASSERT_EQ(file->size(), 3u);
  // Position 0 holds #1 although #2 comes first in the text, so at() follows the ids and not the
  // order of definition across sections.
  EXPECT_EQ(file->at(0).get("GivenName").asString(), "a");
  EXPECT_EQ(file->at(1).get("GivenName").asString(), "b");
  // #3 does refer to #1, but through Roles, and that must not show up under the unrelated inverse
  // EngagedIn.
  EXPECT_EQ(file->byId(1).inverse("EngagedIn").size(), 0u);
  EXPECT_EQ(file->byId(3).get("Roles").toStep(), "(#1)");
}

TEST(DataSection, DuplicateIdsAreRejectedAtTheSecondDefinition) {
  const std::string text = withData("#5=IFCPERSON($);\n#6=IFCPERSON(#5);\n#5 =IFCPERSON($);");
  auto file = openText(text);
  ASSERT_EQ(file->status(), OpenStatus::InvalidSyntax);
  EXPECT_EQ(file->error().line, 10u);
  EXPECT_NE(file->error().message.find("#5"), std::string::npos);
}

TEST(DataSection, LineEndsOfEveryKindCountForTheErrorLine) {
  const std::string text = std::string(kHeader) + "DATA;\r#1=IFCPERSON($);\r\n#2=IFCPERSON($,,);\rENDSEC;\rEND-ISO-10303-21;";
  auto file = openText(text);
  ASSERT_EQ(file->status(), OpenStatus::InvalidSyntax);
  EXPECT_EQ(file->error().line, 9u);
}

TEST(DataSection, NestingIsCappedWithoutExhaustingTheStack) {
  auto nested = [](int depth) {
    // The parentheses around the parameters come on top of depth, so the value sits one level
    // deeper than the number passed in.
    return withData("#1=IFCCARTESIANPOINT(" + std::string(static_cast<std::size_t>(depth), '(') + "1." +
                    std::string(static_cast<std::size_t>(depth), ')') + ");");
  };
  EXPECT_EQ(openText(nested(200))->status(), OpenStatus::Ok);
  auto deep = openText(nested(10000));
  EXPECT_EQ(deep->status(), OpenStatus::InvalidSyntax);
  EXPECT_NE(deep->error().message.find("nested"), std::string::npos);
  // A very long type name followed by thousands of opening parentheses that are never closed.
  // Several errors are possible here, so only the failure is checked and not its message.
  auto typed = openText(withData("#1=IFCPERSON(" + std::string(5000, 'A') + std::string(5000, '(')));
  EXPECT_NE(typed->status(), OpenStatus::Ok);
}

TEST(DataSection, LongLinesAndLargeValues) {
  std::string list = "(";
  // The members cycle through #1, #2 and #3, giving (#1,#2,#3,#1 and so on, so 200000 references
  // need only three target records.
  for (int i = 0; i < 200000; ++i) list += (i ? ",#" : "#") + std::to_string(1 + i % 3);
  list += ")";
  const std::string big(3'000'000, 'x');
  // The records contain no line break, so with four threads more than 3.6 million bytes lie on one
  // line, nearly all of it in a single record.
  auto file = openText(withData("#1=IFCPERSON($);#2=IFCPERSON($);#3=IFCPERSON($);#4=IFCPROPERTYSET('g',$,'" + big +
                                "',$," + list + ");"),
                       4);
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->byId(4).get("Name").asString().size(), big.size());
  EXPECT_EQ(file->byId(4).get("HasProperties").asList().size(), 200000u);
  auto ints = openText(withData("#1=IFCCARTESIANPOINT((9223372036854775807,-9223372036854775808,2147483648));"));
  ASSERT_TRUE(ints->good()) << ints->error().message;
  // The outer 64-bit values must come back digit for digit. A detour through double would lose
  // them, since 9223372036854775807 has no exact double.
  EXPECT_EQ(ints->byId(1).get(0).toStep(), "(9223372036854775807,-9223372036854775808,2147483648)");
}

// Every prefix of a small valid file opens without crashing (AddressSanitizer sees any
// overread), and none but the complete one claims success.
TEST(DataSection, EveryTruncationIsMemorySafe) {
  // Mixes many token kinds so that the cuts fall inside each of them: a doubled apostrophe, an
  // escape, a binary, an enumeration, a nested list, a typed value and a comment. The comment and
  // the last string also contain text that looks like a record.
  const std::string text = withData(
      "#1=IFCPERSON('a''b\\X2\\00E9\\X0\\',$,\"0F\",.T.,(1,2.5E-3,(#2)),IFCLABEL('x'),*,$);\n"
      "/* comment ; #7=IFCX(); */#2=IFCORGANIZATION($,'o;#3=X();',$,$,$);");
  // The text is already complete at its last semicolon. Only the line feed after it is optional,
  // so exactly the last two prefixes must succeed.
  const std::size_t complete = text.rfind(';') + 1;
  // The sink is set here because openText takes a std::string, whose terminating null would hide a
  // read one byte past the end.
  ifclib::setWarningSink([](std::string_view) {});
  for (std::size_t n = 0; n <= text.size(); ++n) {
    // A copy of exactly n bytes, so reading past the end is an error the sanitizer reports.
    std::unique_ptr<char[]> exact(new char[n ? n : 1]);
    std::memcpy(exact.get(), text.data(), n);
    ifclib::OpenOptions options;
    options.threads = 1;
    auto file = File::openBuffer(std::string_view(exact.get(), n), options);
    if (n < complete) EXPECT_NE(file->status(), OpenStatus::Ok) << n;
    else EXPECT_EQ(file->status(), OpenStatus::Ok) << n;
  }
  ifclib::setWarningSink({});
}

// Derives the type from the keyword alone and keeps no state. The answer therefore does not depend
// on the order of calls or on the thread making them, which the comparison of split and sequential
// results needs.
class RecordingResolver final : public ifclib::step::ITypeResolver {
public:
  std::uint32_t resolveType(std::string_view keyword) override { return static_cast<std::uint32_t>(keyword.size()); }
};

// One record, detached from the run that held it. Its offset is left out because it counts from
// the start of that run's values and so changes with the split.
struct Flat {
  std::uint32_t id;
  std::uint32_t type;
  std::string bytes;
  bool operator==(const Flat&) const = default;
};

// Joins the runs in the order of the vector, so results compare equal only if the runs are stored
// in file order, however many there are.
std::vector<Flat> flatten(const std::vector<ifclib::step::DataRun>& runs) {
  std::vector<Flat> out;
  for (const auto& run : runs) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const std::size_t b = run.offsets[i];
      // A record ends where the next one begins, and the last one at the end of the run's values.
      // With offsets 0 and 12 and 20 bytes of values, the records are [0, 12) and [12, 20).
      const std::size_t e = i + 1 < run.size() ? run.offsets[i + 1] : run.values.size();
      out.push_back({run.ids[i], run.types[i],
                     std::string(reinterpret_cast<const char*>(run.values.data()) + b, e - b)});
    }
  }
  return out;
}

// Strings and comments that look like record starts trap a guessed split; the result must be
// the sequential one anyway, for every run size.
TEST(DataSection, SpeculativeRunsAgreeWithOneSequentialPass) {
  std::string records;
  for (int i = 1; i <= 300; ++i) {
    const std::string id = std::to_string(i);
    switch (i % 5) {
      // For i = 5 the string runs from 'x; to #9=', because the doubled apostrophes around $ do
      // not close it. The line starting with #1005= inside it looks like a record, but the round
      // adds only #5.
      case 0: records += "#" + id + "=IFCA('x;\n#" + std::to_string(i + 1000) + "=IFCFAKE(''$'');\n#9=');\n"; break;
      case 1: records += "/* ;\n#" + std::to_string(i + 2000) + "=IFCC($); */#" + id + "=IFCB(#1,(1,2));\n"; break;
      case 2: records += "#" + id + "=IFCD('\\S\\';\n#77=IFCE(');\n"; break;
      case 3: records += "#" + id + "= IFCLONGERNAME(.T.,IFCLABEL('a'),\"0F\",$,*);\n"; break;
      default: records += "#" + id + "=IFCF(" + std::string(static_cast<std::size_t>(i % 7), ' ') + "3.5);\n"; break;
    }
  }
  const std::string text = withData(records);
  std::size_t dataStart = 0;
  ifclib::step::Header header;
  ifclib::step::SyntaxError error;
  ASSERT_TRUE(ifclib::step::readHeader(text, header, dataStart, error));
  RecordingResolver resolver;
  std::vector<ifclib::step::DataRun> sequential;
  // One thread gives the reference result. The count of 300 checked below proves that none of the
  // false records was taken for a real one; without that check, both ways of reading could agree
  // on a wrong answer.
  ASSERT_TRUE(ifclib::step::readData(text, dataStart, {1, 0}, resolver, sequential, error)) << error.message;
  const std::vector<Flat> expected = flatten(sequential);
  ASSERT_EQ(expected.size(), 300u);
  // Runs of 1 and 7 bytes are shorter than any record here, so many guessed starts fall inside
  // strings and comments. The larger sizes put several records into one run.
  for (std::size_t runBytes : {1u, 7u, 40u, 333u, 4096u}) {
    SCOPED_TRACE(runBytes);
    std::vector<ifclib::step::DataRun> runs;
    ASSERT_TRUE(ifclib::step::readData(text, dataStart, {4, runBytes}, resolver, runs, error)) << error.message;
    EXPECT_EQ(flatten(runs), expected);
  }
  // The first error in file order wins, whichever run found it first.
  const std::string broken = withData(records + "#999=IFCX(,);\n" + records);
  // The start of DATA is taken again from the new text. The ids repeat after the faulty record,
  // but those second definitions lie behind it and must not be reported in its place.
  ASSERT_TRUE(ifclib::step::readHeader(broken, header, dataStart, error));
  std::vector<ifclib::step::DataRun> runs;
  ifclib::step::SyntaxError one, many;
  ASSERT_FALSE(ifclib::step::readData(broken, dataStart, {1, 0}, resolver, runs, one));
  runs.clear();
  ASSERT_FALSE(ifclib::step::readData(broken, dataStart, {4, 64}, resolver, runs, many));
  EXPECT_EQ(one.offset, many.offset);
  // The error points at the comma, where the first parameter of #999 is missing.
  EXPECT_EQ(broken.substr(many.offset, 3), ",);");
}

// The fuzzer's seed corpus, replayed: each file opens without crashing, with threads 1 and 4
// giving the same outcome.
TEST(FuzzCorpus, Replays) {
  const auto dir = testsupport::fixturesDir().parent_path().parent_path() / "fuzz" / "corpus";
  // Stops with the path in the message if the directory is missing; the iterator below would throw
  // in that case.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = readText(entry.path());
    auto a = openText(bytes, 1);
    auto b = openText(bytes, 4);
    EXPECT_EQ(a->status(), b->status());
    EXPECT_EQ(a->size(), b->size());
    // The offsets are compared for files that open as well, so a successful open must leave the
    // same error offset with either thread count.
    EXPECT_EQ(a->error().offset, b->error().offset);
    ++count;
  }
  // Without a lower bound the test would pass on an empty directory, having replayed nothing.
  EXPECT_GE(count, 12u);
}

} // namespace
