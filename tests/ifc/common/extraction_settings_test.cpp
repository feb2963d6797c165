/*
 * Runs the setting readers on in-memory environments and checks two results together: the value
 * returned and the warning logged. An unset or empty variable gives the default silently, while
 * text that is refused gives the default plus one warning that quotes it. The table loops build a
 * fresh environment and a fresh log capture for each case, so a line logged by one case can't be
 * counted in the next.
 */
#include "ifc/common/extraction_settings.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using ifctest::LogCapture;
using ifctest::environmentWith;

struct DeflectionCase {
  // No value means the variable is unset, which is a different case from an empty string. A case
  // that warns must hold a value, because the expected message dereferences it.
  std::optional<std::string> value;
  double expected;
  bool warns;
};

TEST(ExtractionSettings, LinearDeflectionTakesOnlyFinitePositiveNumbersUpToAMetre) {
  // Leading space is accepted but trailing space is not, as the whole rest of the text must be
  // part of the number. Hexadecimal floats count: 0x1p-4 is 1 × 2^-4 = 0.0625. 1e999 is too large
  // for a double. The upper bound is inclusive, so 1 passes and 1.0000001 falls back to 0.1.
  const std::vector<DeflectionCase> cases = {
      {std::nullopt, 0.1, false}, {"", 0.1, false},      {"0.05", 0.05, false}, {" 0.05", 0.05, false},
      {"2e-2", 0.02, false},      {"0x1p-4", 0.0625, false},
      {"0.05x", 0.1, true},       {"0", 0.1, true},      {"-1", 0.1, true},     {"0.05 ", 0.1, true},
      {"0,05", 0.1, true},        {"inf", 0.1, true},    {"nan", 0.1, true},    {"1e999", 0.1, true},
      {"abc", 0.1, true},
      // No coarser than a metre.
      {"1", 1.0, false},          {"1.0000001", 0.1, true}, {"1e300", 0.1, true},
  };
  for (const DeflectionCase& c : cases) {
    // The quotes make an empty value or a trailing space visible in a failure message.
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_LINEAR_DEFLECTION", c.value);
    LogCapture capture;
    EXPECT_DOUBLE_EQ(ifc::readLinearDeflection(env), c.expected);
    if (c.warns) {
      // Must stop the test on failure, since the next checks index the first line.
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].level, base::IfcLogLevel::Warning);
      EXPECT_EQ(capture.lines()[0].line,
                "[ifc] Ignoring invalid STELVANE2_IFC_LINEAR_DEFLECTION=\"" + *c.value + "\"; using default 0.100000\n");
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST(ExtractionSettings, AngularDeflectionHasItsOwnDefaultAndText) {
  // The metre bound is the linear deflection's alone.
  EXPECT_DOUBLE_EQ(ifc::readAngularDeflection(base::MapEnvironment{{"STELVANE2_IFC_ANGULAR_DEFLECTION", "2"}}), 2.0);
  // The refused value has the same magnitude as the default, so the returned 0.5 alone would not
  // show that the sign was rejected; the warning does.
  base::MapEnvironment env{{"STELVANE2_IFC_ANGULAR_DEFLECTION", "-0.5"}};
  LogCapture capture;
  EXPECT_DOUBLE_EQ(ifc::readAngularDeflection(env), 0.5);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].line,
            "[ifc] Ignoring invalid STELVANE2_IFC_ANGULAR_DEFLECTION=\"-0.5\"; using default 0.500000\n");
  // Changing the same environment must change the result, so a reader that remembered its first
  // answer would fail here.
  env.set("STELVANE2_IFC_ANGULAR_DEFLECTION", "0.25");
  EXPECT_DOUBLE_EQ(ifc::readAngularDeflection(env), 0.25);
}

TEST(ExtractionSettings, ReuseModeMatchesNamesExactly) {
  using ifc::RepresentationReuseMode;
  struct Case {
    std::optional<std::string> value;
    RepresentationReuseMode expected;
    bool warns;
  };
  // Case and punctuation both matter: a capital P or an underscore for the hyphen is refused.
  const std::vector<Case> cases = {
      {std::nullopt, RepresentationReuseMode::Disabled, false},
      {"", RepresentationReuseMode::Disabled, false},
      {"disabled", RepresentationReuseMode::Disabled, false},
      {"permissive", RepresentationReuseMode::Permissive, false},
      {"cache-shapes", RepresentationReuseMode::CacheShapes, false},
      {"permissive-cache-shapes", RepresentationReuseMode::PermissiveCacheShapes, false},
      {"Permissive", RepresentationReuseMode::Disabled, true},
      {"cache_shapes", RepresentationReuseMode::Disabled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    const base::MapEnvironment env = environmentWith("STELVANE2_IFC_REUSE_MODE", c.value);
    LogCapture capture;
    EXPECT_EQ(ifc::readReuseMode(env), c.expected);
    if (c.warns) {
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].line,
                "[ifc] Ignoring invalid STELVANE2_IFC_REUSE_MODE=\"" + *c.value +
                    "\"; expected \"disabled\", \"permissive\", \"cache-shapes\", or \"permissive-cache-shapes\"; "
                    "using disabled\n");
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST(ExtractionSettings, ReuseModeNames) {
  using ifc::RepresentationReuseMode;
  EXPECT_STREQ(ifc::reuseModeName(RepresentationReuseMode::Disabled), "disabled");
  EXPECT_STREQ(ifc::reuseModeName(RepresentationReuseMode::Permissive), "permissive");
  EXPECT_STREQ(ifc::reuseModeName(RepresentationReuseMode::CacheShapes), "cache-shapes");
  EXPECT_STREQ(ifc::reuseModeName(RepresentationReuseMode::PermissiveCacheShapes), "permissive-cache-shapes");
  // Values outside the enumeration still get a printable name, the one of the default mode.
  EXPECT_STREQ(ifc::reuseModeName(static_cast<RepresentationReuseMode>(7)), "disabled");
  EXPECT_STREQ(ifc::reuseModeName(static_cast<RepresentationReuseMode>(-1)), "disabled");
}

} // namespace
