// The two environment readers: the process's, which asks anew at every read, and a map of a
// test's own; both tell an unset variable from one set to the empty string.

#include "platform/process_environment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "support/log_capture.h"

namespace {

TEST(Environment, BothReadersTellUnsetFromEmptyAndReadAnew) {
  const platform::ProcessEnvironment process;
  base::MapEnvironment map;
  const std::optional<std::string> values[] = {std::nullopt, "", "a value with spaces ", std::nullopt};
  for (const std::optional<std::string>& value : values) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : std::string("unset"));
    ifctest::ScopedEnv variable("STELVANE2_TEST_VARIABLE", value);
    if (value) map.set("STELVANE2_TEST_VARIABLE", *value);
    else map.unset("STELVANE2_TEST_VARIABLE");
    EXPECT_EQ(process.get("STELVANE2_TEST_VARIABLE"), value);
    EXPECT_EQ(map.get("STELVANE2_TEST_VARIABLE"), value);
  }
}

TEST(Environment, TheEmptyOneHasNoVariableWhateverTheProcessHas) {
  ifctest::ScopedEnv variable("STELVANE2_TEST_VARIABLE", std::string("set"));
  EXPECT_EQ(base::emptyEnvironment().get("STELVANE2_TEST_VARIABLE"), std::nullopt);
  EXPECT_EQ(base::emptyEnvironment().get("PATH"), std::nullopt);
}

} // namespace
