// Where the shared-allocator layer is linked: the symbols of OpenCASCADE's that its object file
// defines must be defined, and exported to OpenCASCADE's own libraries, by the program and by the
// tools and benchmarks that convert geometry; the kernel library and the tests (this one) must not
// carry them. Read with nm from the built files.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

// The lines nm prints for `file` with `options` (demangled, defined symbols only).
std::vector<std::string> nmLines(const std::string& options, const std::string& file) {
  const std::string command = "nm -C --defined-only " + options + " " + testsupport::shellQuoted(file) + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::array<char, 4096> buffer{};
  std::string pending;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
    pending += buffer.data();
    if (!pending.empty() && pending.back() == '\n') {
      pending.pop_back();
      lines.push_back(pending);
      pending.clear();
    }
  }
  ::pclose(pipe);
  return lines;
}

// The global functions among nm's lines ("<address> T <name>").
std::set<std::string> definedFunctions(const std::vector<std::string>& lines) {
  std::set<std::string> names;
  for (const std::string& line : lines) {
    const std::size_t kind = line.find(" T ");
    if (kind != std::string::npos) names.insert(line.substr(kind + 3));
  }
  return names;
}

// What the layer replaces: the functions its object defines outside our own namespaces.
std::set<std::string> replacedFunctions() {
  std::set<std::string> replaced;
  for (const std::string& name : definedFunctions(nmLines("", STELVANE2_LAYER_OBJECT)))
    if (name.rfind("ifclib::", 0) != 0) replaced.insert(name);
  return replaced;
}

std::vector<std::string> carriers() {
  std::vector<std::string> files;
  std::istringstream list(STELVANE2_LAYER_CARRIERS);
  for (std::string file; std::getline(list, file, '|');)
    if (!file.empty()) files.push_back(file);
  return files;
}

TEST(SharedAllocatorLink, TheProgramAndTheGeometryBenchmarksExportWhatTheLayerReplaces) {
  const std::set<std::string> replaced = replacedFunctions();
  if (replaced.empty()) GTEST_SKIP() << "the layer defines nothing with this OpenCASCADE version";
  EXPECT_TRUE(replaced.count("Standard_Transient::IncrementRefCounter() const"));
  const std::vector<std::string> files = carriers();
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The dynamic symbol table: what OpenCASCADE's libraries bind to at run time.
    const std::set<std::string> exported = definedFunctions(nmLines("-D", file));
    for (const std::string& name : replaced) EXPECT_TRUE(exported.count(name)) << name;
  }
}

TEST(SharedAllocatorLink, NeitherTheKernelLibraryNorATestCarriesIt) {
  const std::set<std::string> replaced = replacedFunctions();
  if (replaced.empty()) GTEST_SKIP() << "the layer defines nothing with this OpenCASCADE version";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const std::string& file : {std::string(STELVANE2_KERNEL_LIBRARY), self}) {
    SCOPED_TRACE(file);
    const std::vector<std::string> lines = nmLines("", file);
    ASSERT_FALSE(lines.empty()) << "nm read nothing";
    const std::set<std::string> defined = definedFunctions(lines);
    for (const std::string& name : replaced) EXPECT_FALSE(defined.count(name)) << name;
  }
}

} // namespace
