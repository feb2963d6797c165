/*
 * Resolves the folders the tests read from and creates the scratch directories they write to. An
 * absent sample folder comes out as an empty path, which the file listing turns into an empty
 * list.
 */
#include "support/samples.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

fs::path sourceDir() { return fs::path(STELVANE2_SOURCE_DIR); }
fs::path fixturesDir() { return sourceDir() / "tests" / "fixtures"; }

fs::path samplesDir() {
  // A variable set to the empty string counts as unset. One that names no directory gives an empty
  // path, without falling back to the default folder.
  if (const char* env = std::getenv("STELVANE2_SAMPLES"); env && *env) {
    fs::path p(env);
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : fs::path();
  }
  fs::path p = fs::path(STELVANE2_SOURCE_DIR).parent_path() / "shared" / "samples";
  std::error_code ec;
  return fs::is_directory(p, ec) ? p : fs::path();
}

std::vector<fs::path> sampleFiles(const std::string& extension, const std::string& subfolder) {
  std::vector<fs::path> out;
  fs::path dir = samplesDir();
  if (dir.empty()) return out;
  if (!subfolder.empty()) dir /= subfolder;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() >= extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // create_directory returns false for a directory that already exists, so the loop ends only with
  // one this object made, and the destructor's remove_all cannot delete another's.
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("stelvane2-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd() % 100000));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

} // namespace testsupport
