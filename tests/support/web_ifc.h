#pragma once
// Where the tests find the web-ifc package, which opens our output as an IFC reader that shares
// no code with ours. It runs under Node and is installed only for the tests
// (npm install --prefix tests/tools/node web-ifc@0.0.78).

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// The node_modules folder holding the package: STELVANE_NODE_MODULES when set, else
// tests/tools/node/node_modules of the source tree. Nothing, with the reason in `whyNot`, when
// node is not on the PATH or the folder holds no web-ifc package.
std::optional<std::filesystem::path> webIfcModules(std::string& whyNot);

} // namespace testsupport
