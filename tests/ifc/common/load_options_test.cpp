/*
 * Drives the readers that turn STELVANE2_IFC_* variables into load options, and the type filter
 * those options carry. The table tests build an in-memory environment for a row, open a
 * LogCapture, call the reader, then compare the result and the log lines. The capture has to exist
 * before the call, or the warning would not be in it. Invalid text yields the default plus one
 * warning, while unset and empty values yield the default silently. The last tests need no
 * environment: they inspect the presets and run them over a fixed listing.
 */
#include "ifc/common/load_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "ifc/common/extraction_settings.h"
#include "platform/process_environment.h"
#include "support/log_capture.h"

namespace {

using base::IfcLogLevel;
using ifctest::LogCapture;
using ifctest::ScopedEnv;
using ifctest::environmentWith;

// Expect exactly the given warning lines (message without prefix), or none.
void expectWarnings(const LogCapture& capture, const std::vector<std::string>& messages) {
  // A failed ASSERT returns from this helper, so the loop can't index past the captured lines; the
  // calling test still goes on. An empty list therefore asserts that nothing was logged.
  ASSERT_EQ(capture.lines().size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(capture.lines()[i].level, IfcLogLevel::Warning);
    EXPECT_EQ(capture.lines()[i].line, "[ifc] " + messages[i] + "\n");
  }
}

// One row for readWorkerCount. A value of nullopt means the variable is unset, which is a
// different input from an empty string even though both give 16.
struct WorkerCase {
  std::optional<std::string> value;
  int expected;
  std::string warning; // empty: no line
};

TEST(LoadOptions, WorkerCountParsesLikeStrtolAndWarnsExactly) {
  // Refusals come in two kinds with different messages, and both return 16. Whole numbers outside
  // 1 to 128 are "out of range"; text that isn't entirely a decimal number is "invalid". Leading
  // white space and a plus sign are accepted, a trailing space is not, and "0x10" is not read as
  // hexadecimal.
  const std::vector<WorkerCase> cases = {
      {std::nullopt, 16, ""},
      {"", 16, ""},
      {"8", 8, ""},
      {" 8", 8, ""},
      {"\t+8", 8, ""},
      {"1", 1, ""},
      {"128", 128, ""},
      {"0", 16, "STELVANE2_IFC_WORKERS value 0 out of range [1,128]; using 16"},
      {"129", 16, "STELVANE2_IFC_WORKERS value 129 out of range [1,128]; using 16"},
      {"-3", 16, "STELVANE2_IFC_WORKERS value -3 out of range [1,128]; using 16"},
      // Beyond 32 bits: named as written, not as the limit strtol clamps to.
      {"99999999999", 16, "STELVANE2_IFC_WORKERS value 99999999999 out of range [1,128]; using 16"},
      {" -99999999999", 16, "STELVANE2_IFC_WORKERS value -99999999999 out of range [1,128]; using 16"},
      {"2147483648", 16, "STELVANE2_IFC_WORKERS value 2147483648 out of range [1,128]; using 16"},
      {"-2147483648", 16, "STELVANE2_IFC_WORKERS value -2147483648 out of range [1,128]; using 16"},
      {"8 ", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"8 \""},
      {"eight", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"eight\""},
      {"+", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"+\""},
      {"  ", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"  \""},
      {"0x10", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"0x10\""},
      {"4.0", 16, "Ignoring invalid STELVANE2_IFC_WORKERS=\"4.0\""},
  };
  for (const WorkerCase& c : cases) {
    // The trace names the row's value in a failure message, quoted so that leading and trailing
    // spaces show.
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_WORKERS", c.value);
    // A fresh capture per row keeps one row's warning from being counted against the next.
    LogCapture capture;
    EXPECT_EQ(ifc::readWorkerCount(env), c.expected);
    expectWarnings(capture, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

// The flag is needed because 0 is both a valid result and the fallback: "-0" gives 0 silently,
// while "-1" gives 0 with a warning.
struct UnsignedCase {
  std::optional<std::string> value;
  std::uint64_t expected;
  bool warns;
};

TEST(LoadOptions, UnsignedCapsTakeWholeNumbersAndRefuseNegativeAndOverflowingOnes) {
  // The largest 64-bit value, 2^64 - 1. It must be accepted as it stands, and the number one above
  // it, ending in 616, must be refused rather than clamped to this one.
  constexpr std::uint64_t kMax = 18446744073709551615ull;
  const std::vector<UnsignedCase> cases = {
      {std::nullopt, 0, false},
      {"", 0, false},
      {"5000", 5000, false},
      {" 42", 42, false},
      {"+7", 7, false},
      {"-0", 0, false},
      {"18446744073709551615", kMax, false},
      // Negative or beyond 64 bits: no number a cap could mean, where strtoull would make one.
      {"-1", 0, true},
      {"-5", 0, true},
      {"18446744073709551616", 0, true},
      {"-18446744073709551615", 0, true},
      {"-99999999999999999999", 0, true},
      {"1e3", 0, true},
      {"42 ", 0, true},
      {"12abc", 0, true},
      {"-", 0, true},
  };
  for (const UnsignedCase& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_MAX_PRODUCTS", c.value);
    LogCapture capture;
    EXPECT_EQ(ifc::readUnsignedEnv("STELVANE2_IFC_MAX_PRODUCTS", env), c.expected);
    // The value is dereferenced just when the row warns, so a row with nullopt must keep warns
    // false.
    expectWarnings(capture, c.warns ? std::vector<std::string>{"Ignoring invalid STELVANE2_IFC_MAX_PRODUCTS=\"" +
                                                                *c.value + "\""}
                                    : std::vector<std::string>{});
  }
}

TEST(LoadOptions, IteratorModeAcceptsOnlyTheExactNames) {
  struct Case {
    std::optional<std::string> value;
    ifc::IteratorMode expected;
    bool warns;
  };
  // The match is exact in case and length: "OUTER" and "outer " both fall back to Internal with a
  // warning. A warning also separates the refused rows from "internal", which returns the same
  // mode.
  const std::vector<Case> cases = {
      {std::nullopt, ifc::IteratorMode::Internal, false}, {"", ifc::IteratorMode::Internal, false},
      {"internal", ifc::IteratorMode::Internal, false},   {"outer", ifc::IteratorMode::Outer, false},
      {"OUTER", ifc::IteratorMode::Internal, true},       {"outer ", ifc::IteratorMode::Internal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_ITERATOR_MODE", c.value);
    LogCapture capture;
    EXPECT_EQ(ifc::readIteratorMode(env), c.expected);
    expectWarnings(capture, c.warns ? std::vector<std::string>{"Ignoring invalid STELVANE2_IFC_ITERATOR_MODE=\"" +
                                                                *c.value + "\"; expected \"outer\" or \"internal\""}
                                    : std::vector<std::string>{});
  }
}

TEST(LoadOptions, TypeFilterVariableSelectsThePresetAndSaysSo) {
  struct Case {
    std::optional<std::string> value;
    bool loadAll;
    std::size_t typeCount;
    std::size_t hiddenCount;
    IfcLogLevel level;
    std::string message; // empty: no line
  };
  // Begins with the quote that closes the offending value, so a row's message is the opening text,
  // the value and this tail joined together.
  const std::string invalidTail = "\"; expected \"all\", \"extended\", or unset. Falling back to structural.";
  // Unset and empty select the structural preset without a line. The two recognised names log at
  // Info level, and other text logs a Warning and gets the same 26 types as unset. With load-all
  // both sets are empty, so loadAll must be checked before types is consulted. The level in rows
  // without a message is not compared.
  const std::vector<Case> cases = {
      {std::nullopt, false, 26, 1, IfcLogLevel::Info, ""},
      {"", false, 26, 1, IfcLogLevel::Info, ""},
      {"all", true, 0, 0, IfcLogLevel::Info, "IFC type filter: load-all (STELVANE2_IFC_TYPE_FILTER=all)"},
      {"extended", false, 36, 1, IfcLogLevel::Info,
       "IFC type filter: extended-structural (STELVANE2_IFC_TYPE_FILTER=extended)"},
      {"All", false, 26, 1, IfcLogLevel::Warning, "Ignoring invalid STELVANE2_IFC_TYPE_FILTER=\"All" + invalidTail},
      {" all", false, 26, 1, IfcLogLevel::Warning, "Ignoring invalid STELVANE2_IFC_TYPE_FILTER=\" all" + invalidTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_TYPE_FILTER", c.value);
    LogCapture capture;
    const ifc::LoadOptions options = ifc::readLoadOptions(env);
    EXPECT_EQ(options.typeFilter.loadAll, c.loadAll);
    EXPECT_EQ(options.typeFilter.types.size(), c.typeCount);
    EXPECT_EQ(options.typeFilter.hiddenTypes.size(), c.hiddenCount);
    // Load-all hides nothing, so the name is looked up just for the presets that have one hidden
    // type.
    if (c.hiddenCount == 1) {
      EXPECT_EQ(options.typeFilter.hiddenTypes.count("IfcOpeningElement"), 1u);
    }
    if (c.message.empty()) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      // Stops the test when no line was captured, since the next checks index element 0.
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].level, c.level);
      EXPECT_EQ(capture.lines()[0].line, "[ifc] " + c.message + "\n");
    }
  }
}

// Regression: the value was escaped into the message and the log escaped the line again, so a
// backslash of the value reached the line doubled twice. Each reader's warning goes through the
// log's own sink here, as it does on the console.
TEST(LoadOptions, InvalidValuesAreQuotedInTheWarningEscapedOnce) {
  struct Case {
    const char* what;
    std::string value;
    std::string quoted; // as the line shows it
  };
  // The C++ literals add their own escaping. The first value is the three characters a\b, and the
  // line must show a\\b, one doubling and no more. The path holds the literal text \x1b, shown as
  // \\x1b, while a real escape byte is shown as \x1b, so the two stay distinct in the log. An
  // excerpt stops at a line feed or after 80 characters and then ends in "...": 100 letters become
  // 80 and the dots.
  const Case cases[] = {
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"path", "C:\\models\\x1b.ifc", "\"C:\\\\models\\\\x1b.ifc\""},
      {"escape sequence", "\x1b[2Jall", "\"\\x1b[2Jall\""},
      {"byte that is not UTF-8", "caf\xE9", "\"caf\\xe9\""},
      {"line feed ends the excerpt", "all\nextended", "\"all...\""},
      {"long value", std::string(100, 'v'), "\"" + std::string(80, 'v') + "...\""},
  };
  struct Reader {
    const char* variable;
    void (*read)(const base::IEnvironment& environment);
  };
  // Captureless lambdas convert to the plain function pointer in Reader and give readers with
  // different return types one signature. The results are discarded because the warning alone is
  // compared. Two rows go through readLoadOptions, which reads both the type filter and the caps.
  const Reader readers[] = {
      {"STELVANE2_IFC_TYPE_FILTER", [](const base::IEnvironment& e) { (void)ifc::readLoadOptions(e); }},
      {"STELVANE2_IFC_WORKERS", [](const base::IEnvironment& e) { (void)ifc::readWorkerCount(e); }},
      {"STELVANE2_IFC_ITERATOR_MODE", [](const base::IEnvironment& e) { (void)ifc::readIteratorMode(e); }},
      {"STELVANE2_IFC_MAX_TRIANGLES", [](const base::IEnvironment& e) { (void)ifc::readLoadOptions(e); }},
      {"STELVANE2_IFC_LINEAR_DEFLECTION", [](const base::IEnvironment& e) { (void)ifc::readLinearDeflection(e); }},
      {"STELVANE2_IFC_REUSE_MODE", [](const base::IEnvironment& e) { (void)ifc::readReuseMode(e); }},
  };
  for (const Reader& reader : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.variable) + ": " + c.what);
      const base::MapEnvironment env = environmentWith(reader.variable, c.value);
      LogCapture capture;
      reader.read(env);
      // One bad variable must give one line, even from readLoadOptions, which looks at several
      // variables.
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].level, IfcLogLevel::Warning);
      // Just the start of the line is compared, because what follows the quoted value differs by
      // reader; the iterator mode, for one, adds the names it expects.
      const std::string head = "[ifc] Ignoring invalid " + std::string(reader.variable) + "=" + c.quoted;
      EXPECT_EQ(capture.lines()[0].line.substr(0, head.size()), head);
      // The first line feed must be the last character. A raw line feed from "all\nextended" would
      // be found earlier and fail here.
      EXPECT_EQ(capture.lines()[0].line.find('\n'), capture.lines()[0].line.size() - 1) << "one line";
    }
  }
}

TEST(LoadOptions, CapsAreReadAtEveryCallAndTheOptionsKeepTheirEnvironment) {
  // The options keep a pointer to this object, so an environment has to outlive the options read
  // from it.
  base::MapEnvironment env{{"STELVANE2_IFC_MAX_PRODUCTS", "10"},
                           {"STELVANE2_IFC_MAX_TRIANGLES", "20"},
                           {"STELVANE2_IFC_WARN_GPU_MIB", "30"}};
  ifc::LoadOptions first = ifc::readLoadOptions(env);
  EXPECT_EQ(first.maxProducts, 10u);
  EXPECT_EQ(first.maxTriangles, 20u);
  EXPECT_EQ(first.warnGpuMib, 30u);
  EXPECT_EQ(first.process.environment, &env) << "the pipeline reads the load's other variables there";
  EXPECT_EQ(first.process.releaseFreeHeap, nullptr);
  EXPECT_EQ(first.process.makeRoomFor, nullptr);
  // The same object now gives 21 where it gave 20, so a value remembered from the first call would
  // fail the next check.
  env.set("STELVANE2_IFC_MAX_TRIANGLES", "21");
  EXPECT_EQ(ifc::readLoadOptions(env).maxTriangles, 21u);
}

// The readers see only the environment they are handed: the process's variables reach them only
// through the process's reader, which asks anew at every read.
TEST(LoadOptions, TheProcessEnvironmentCountsOnlyWhenItIsHanded) {
  // These variables are set in the real process environment. The calls without an argument must
  // ignore them, and the later calls with a ProcessEnvironment must pick them up.
  ScopedEnv products("STELVANE2_IFC_MAX_PRODUCTS", "10");
  ScopedEnv workers("STELVANE2_IFC_WORKERS", "3");
  ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", "outer");
  ScopedEnv filter("STELVANE2_IFC_TYPE_FILTER", "all");
  ScopedEnv deflection("STELVANE2_IFC_LINEAR_DEFLECTION", "0.05");
  LogCapture capture;
  // Without an argument the reader falls back to the empty environment, so the defaults come back
  // although five variables are set.
  const ifc::LoadOptions none = ifc::readLoadOptions();
  EXPECT_EQ(none.maxProducts, 0u);
  EXPECT_FALSE(none.typeFilter.loadAll);
  // Compares addresses: the options must refer to the shared empty environment itself, not to an
  // equal copy.
  EXPECT_EQ(&ifc::environmentOf(none), &base::emptyEnvironment());
  EXPECT_EQ(ifc::readWorkerCount(), 16);
  EXPECT_EQ(ifc::readIteratorMode(), ifc::IteratorMode::Internal);
  EXPECT_DOUBLE_EQ(ifc::readLinearDeflection(), 0.1);
  EXPECT_TRUE(capture.lines().empty());

  const platform::ProcessEnvironment process;
  const ifc::LoadOptions read = ifc::readLoadOptions(process);
  EXPECT_EQ(read.maxProducts, 10u);
  EXPECT_TRUE(read.typeFilter.loadAll);
  EXPECT_EQ(ifc::readWorkerCount(process), 3);
  EXPECT_EQ(ifc::readIteratorMode(process), ifc::IteratorMode::Outer);
  EXPECT_DOUBLE_EQ(ifc::readLinearDeflection(process), 0.05);
  // The reader object was made before this change. Getting 5 instead of 3 shows that it doesn't
  // hold a snapshot of the variables.
  ScopedEnv changed("STELVANE2_IFC_WORKERS", "5");
  EXPECT_EQ(ifc::readWorkerCount(process), 5);
}

TEST(LoadOptions, PresetsListTheirTypes) {
  const ifc::TypeFilter structural = ifc::makeStructuralTypeFilter();
  // The elemented slab case and the opening element are entries in their own right. The filter
  // matches by exact name, so a subtype missing from the set would be dropped even if its parent
  // type were listed.
  for (const char* type : {"IfcWall", "IfcSlabElementedCase", "IfcOpeningElement", "IfcReinforcingBar",
                           "IfcTendonConduit", "IfcBuildingElementPart", "IfcMechanicalFastener"}) {
    EXPECT_EQ(structural.types.count(type), 1u) << type;
  }
  // The lower-case "ifcwall" must be absent as well, since lookups are case-sensitive.
  for (const char* type : {"IfcDoor", "IfcRoof", "IfcWindow", "IfcSpace", "IfcBuildingStorey", "ifcwall"}) {
    EXPECT_EQ(structural.types.count(type), 0u) << type;
  }
  const ifc::TypeFilter extended = ifc::makeExtendedStructuralTypeFilter();
  // IfcWall is in this list to show that the extended preset still holds a structural type next to
  // its additions.
  for (const char* type : {"IfcDoor", "IfcDoorStandardCase", "IfcWindowStandardCase", "IfcStair", "IfcStairFlight",
                           "IfcRailing", "IfcRamp", "IfcRampFlight", "IfcRoof", "IfcWall"}) {
    EXPECT_EQ(extended.types.count(type), 1u) << type;
  }
  EXPECT_EQ(extended.hiddenTypes, structural.hiddenTypes);
}

std::vector<ifc::ListedProduct> sampleListing() {
  // Ids run from 1 to 7 in listing order, so a list of ids shows both which products survive a
  // filter and whether their order changed. Covering 4 is in neither preset, and 7 is a misspelt
  // wall.
  return {{"g1", "IfcWall", 1, "w"},           {"g2", "IfcDoor", 2, "d"},
          {"g3", "IfcSlabElementedCase", 3, ""}, {"g4", "IfcCovering", 4, ""},
          {"g5", "IfcOpeningElement", 5, ""},   {"g6", "IfcWallStandardCase", 6, ""},
          {"g7", "IFCWALL", 7, ""}};
}

std::vector<int> idsOf(const std::vector<ifc::ListedProduct>& products) {
  std::vector<int> ids;
  for (const auto& p : products) ids.push_back(p.expressId);
  return ids;
}

TEST(LoadOptions, TypeFilterKeepsListedTypesExactlyAndInOrder) {
  ifc::LoadOptions options;
  // The filter edits the vector in place, so each round below starts from a new listing. Opening
  // element 5 is kept although it is a hidden type: hiding doesn't remove a product here.
  options.typeFilter = ifc::makeStructuralTypeFilter();
  auto products = sampleListing();
  ifc::applyTypeFilter(products, options);
  // The door and covering go; the elemented slab stays because it is listed itself; the
  // upper-case spelling is not the schema name.
  EXPECT_EQ(idsOf(products), (std::vector<int>{1, 3, 5, 6}));
  EXPECT_EQ(products[0].name, "w");

  // The door, id 2, is the one product that the extended preset adds for this listing.
  options.typeFilter = ifc::makeExtendedStructuralTypeFilter();
  products = sampleListing();
  ifc::applyTypeFilter(products, options);
  EXPECT_EQ(idsOf(products), (std::vector<int>{1, 2, 3, 5, 6}));

  // With loadAll set, the empty type set is not consulted, so even the covering and the upper-case
  // wall pass.
  options.typeFilter = ifc::TypeFilter{true, {}, {}};
  products = sampleListing();
  ifc::applyTypeFilter(products, options);
  EXPECT_EQ(idsOf(products), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  // A default filter has loadAll false and no types, which means that nothing passes. An empty set
  // must not be taken for "no restriction".
  options.typeFilter = ifc::TypeFilter{};
  products = sampleListing();
  ifc::applyTypeFilter(products, options);
  EXPECT_TRUE(products.empty());
}

} // namespace
