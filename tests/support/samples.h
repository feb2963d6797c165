#pragma once
// Where the tests find files: the project's own fixtures and the shared sample files.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// The top of the source tree, and its tests/fixtures/.
std::filesystem::path sourceDir();
std::filesystem::path fixturesDir();

// The shared sample folder (../shared/samples beside the source tree, or STELVANE2_SAMPLES when
// set); empty when it is absent.
std::filesystem::path samplesDir();

// All files directly in the sample folder (or a subfolder of it) whose name ends in `extension`,
// sorted by name; empty when the folder is absent.
std::vector<std::filesystem::path> sampleFiles(const std::string& extension, const std::string& subfolder = {});

// A unique empty directory under the system's temporary directory, removed by its destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

} // namespace testsupport

// Skips the current test with a clear message when the shared samples are not there.
#define STELVANE_REQUIRE_SAMPLES()                                                              \
  do {                                                                                          \
    if (::testsupport::samplesDir().empty())                                                    \
      GTEST_SKIP() << "shared sample folder not found (expected ../shared/samples beside the "  \
                      "source tree, or STELVANE2_SAMPLES)";                                     \
  } while (0)
