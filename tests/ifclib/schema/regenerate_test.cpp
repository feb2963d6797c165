// The committed tables in ifclib/schema/generated/ must be exactly what the generator writes from
// the official EXPRESS files; a hand edit or a generator change without regeneration fails here.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/samples.h"
#include "support/files.h"

namespace {

using testsupport::readText;

namespace fs = std::filesystem;

// Lists only regular files directly in the folder, without descending. The set sorts the names, so
// two folders compare equal whatever order the file system returns.
std::set<std::string> fileNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file())
      names.insert(entry.path().filename().string());
  }
  return names;
}

// Makes a path one shell word. Inside single quotes only the quote itself is special, so it is
// written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

TEST(SchemaTables, CommittedTablesMatchTheGenerator) {
  const fs::path source = SCHEMA_TEST_SOURCE_DIR;
  const fs::path schemas = source.parent_path() / "shared" / "ifc-schemas";
  // A missing schema folder or a missing Python skips the test, since neither says anything about
  // the committed tables.
  if (!fs::is_directory(schemas))
    GTEST_SKIP() << "EXPRESS schema folder not found (expected " << schemas.string()
                 << "); the committed tables are not checked";
  if (std::system("python3 --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 not found; the committed tables are not checked";

  // The generator writes into a temporary folder, so the committed tables are only read.
  testsupport::TempDir out;
  const std::string command = "python3 " + quoted(source / "tools" / "schemagen" / "schemagen.py") + " " +
                              quoted(schemas) + " " + quoted(out.path());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path committed = source / "ifclib" / "schema" / "generated";
  const std::set<std::string> generatedNames = fileNames(out.path());
  ASSERT_FALSE(generatedNames.empty());
  // Compares both ways. The loop below visits generated names only, so a leftover committed file
  // that the generator no longer writes shows up here.
  EXPECT_EQ(fileNames(committed), generatedNames);
  for (const std::string& name : generatedNames) {
    SCOPED_TRACE(name);
    const std::string expected = readText(out.path() / name);
    const std::string actual = readText(committed / name);
    // Comparing inside EXPECT_TRUE keeps the full text of both files out of the failure message.
    EXPECT_TRUE(actual == expected) << "ifclib/schema/generated/" << name
                                    << " differs from the generator's output; rerun tools/schemagen/schemagen.py "
                                       "(docs/BUILD_IFC.md)";
  }
}

} // namespace
