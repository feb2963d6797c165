// The viewer's start-up file: the environment's STELVANE2_IFC or the first ".ifc" argument.

#include "app/viewer/startup_file.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "support/log_capture.h"

namespace {

// A null environment and an empty one are separate cases: the variable is unset in the first and
// set to "" in the second, and both fall back to the arguments.
struct StartupCase {
  const char* environment; // null: unset
  std::vector<const char*> arguments;
  std::optional<std::string> expected;
};

TEST(StartupFile, TheEnvironmentWinsElseTheFirstLowerCaseIfcArgument) {
  // "model.IFC" is passed over for its case and "a.ifcx" for its ending, while a bare ".ifc"
  // counts. The environment's value needs no such suffix, as "notes.txt" shows.
  const StartupCase cases[] = {
      {nullptr, {"stelvane2"}, std::nullopt},
      {nullptr, {"stelvane2", "model.IFC", "plan.ifc", "other.ifc"}, "plan.ifc"},
      {nullptr, {"stelvane2", "--flag", "notes", ".ifc"}, ".ifc"},
      {nullptr, {"stelvane2", "ifc", "a.ifcx"}, std::nullopt},
      {"env.ifc", {"stelvane2", "plan.ifc"}, "env.ifc"},
      {"", {"stelvane2", "plan.ifc"}, "plan.ifc"},
      {"notes.txt", {"stelvane2"}, "notes.txt"},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(unset)");
    const base::MapEnvironment environment = ifctest::environmentWith(
        "STELVANE2_IFC", c.environment ? std::optional<std::string>(c.environment) : std::nullopt);
    std::vector<const char*> argv = c.arguments;
    // Ends the array with a null as main's argv does; the count passed below leaves it out.
    argv.push_back(nullptr);
    EXPECT_EQ(app::findStartupFile(static_cast<int>(c.arguments.size()), argv.data(), environment), c.expected);
  }
}

TEST(StartupFile, WithoutAnEnvironmentHandedTheProcessesIsRead) {
  const char* argv[] = {"stelvane2", "plan.ifc", nullptr};
  {
    ifctest::ScopedEnv variable("STELVANE2_IFC", std::string("env.ifc"));
    EXPECT_EQ(app::findStartupFile(2, argv), "env.ifc");
  }
  // A value inherited from the test run would win over "plan.ifc", so the variable is explicitly
  // unset.
  ifctest::ScopedEnv unset("STELVANE2_IFC", std::nullopt);
  EXPECT_EQ(app::findStartupFile(2, argv), "plan.ifc");
}

} // namespace
