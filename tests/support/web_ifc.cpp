/*
 * Finds the web-ifc package by first running node and then looking for the package's manifest; the
 * first check that fails gives its reason through whyNot, which stays untouched on success.
 */
#include "support/web_ifc.h"

#include <cstdlib>

#include "support/samples.h"

namespace testsupport {

std::optional<std::filesystem::path> webIfcModules(std::string& whyNot) {
  std::filesystem::path modules = fixturesDir().parent_path() / "tools" / "node" / "node_modules";
  if (const char* env = std::getenv("STELVANE_NODE_MODULES")) modules = env;
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    whyNot = "node is not installed";
    return std::nullopt;
  }
  if (!std::filesystem::exists(modules / "web-ifc" / "package.json")) {
    whyNot = "the web-ifc package is not installed in " + modules.string() +
             " (npm install --prefix tests/tools/node web-ifc@0.0.78)";
    return std::nullopt;
  }
  return modules;
}

} // namespace testsupport
