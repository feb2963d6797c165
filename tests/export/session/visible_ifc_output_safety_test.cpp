// The visible-products export with outputs that are not plain files: links followed, devices and
// FIFOs refused before anything is written, modes kept, nothing else in the folder touched.
// Device nodes are made only in the test's own folder.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "export/session/export_adapters.h"
#include "ifc/common/ifc_log.h"
#include "support/samples.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace {

using testsupport::readText;
using testsupport::writeText;

namespace fs = std::filesystem;

fs::path buildingFixture() { return testsupport::fixturesDir() / "export_subset" / "building.ifc"; }

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Everything in a folder: per name its kind, mode and content (a link's target).
std::map<std::string, std::string> stateOf(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) value += fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) value += readText(entry.path());
    state[entry.path().filename().string()] = value;
  }
  return state;
}

// As root every folder is writable: this thread gives up the capabilities that allow it for the
// object's lifetime, so the folder's mode decides again.
class WithoutFileCapabilities {
public:
  WithoutFileCapabilities() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileCapabilities() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileCapabilities(const WithoutFileCapabilities&) = delete;
  WithoutFileCapabilities& operator=(const WithoutFileCapabilities&) = delete;
  bool effective() const { return ::geteuid() != 0 || active_; }

private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

using LogCapture = ifctest::ConcurrentLogCapture;

// A file holding "old" with the given mode.
bool oldFile(const fs::path& path, mode_t mode) {
  writeText(path, "old");
  return ::chmod(path.c_str(), mode) == 0;
}

// A null device node (1, 3), in the test's own folder; false when the process may not make one.
bool nullDevice(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && ::chmod(path.c_str(), 0666) == 0;
}

enum class Expect { Written, Refused, WriteFails };

struct OutputCase {
  const char* what;
  std::function<bool(const fs::path& dir)> make; // false when the case cannot be made here
  const char* target;                            // where the content lands
  Expect expect;
  mode_t mode; // the target's mode afterwards; 0 for the umask's default
  bool readOnlyFolder = false;
};

TEST(VisibleIfcExportOutputs, OutputsOfEveryKind) {
  const OutputCase cases[] = {
      {"regular file", [](const fs::path& d) { return oldFile(d / "out", 0644); },
       "out", Expect::Written, 0644},
      {"missing", [](const fs::path&) { return true; }, "out", Expect::Written, 0},
      {"0600 file", [](const fs::path& d) { return oldFile(d / "out", 0600); },
       "out", Expect::Written, 0600},
      {"link to a file",
       [](const fs::path& d) {
         fs::create_symlink("target", d / "out");
         return oldFile(d / "target", 0640);
       },
       "target", Expect::Written, 0640},
      {"dangling link", [](const fs::path& d) { fs::create_symlink("target", d / "out"); return true; }, "target",
       Expect::Written, 0},
      {"device", [](const fs::path& d) { return nullDevice(d / "out"); },
       "out", Expect::Refused, 0666},
      {"FIFO", [](const fs::path& d) { return ::mkfifo((d / "out").c_str(), 0644) == 0; }, "out", Expect::Refused,
       0644},
      {"directory",
       [](const fs::path& d) {
         fs::create_directory(d / "out");
         writeText(d / "out" / "inside", "kept");
         return ::chmod((d / "out").c_str(), 0755) == 0;
       },
       "out", Expect::WriteFails, 0755},
      {"read-only folder", [](const fs::path& d) { return oldFile(d / "out", 0644); },
       "out", Expect::WriteFails, 0644, true},
  };
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    if (!c.make(dir.path())) {
      std::cout << "  " << c.what << " cannot be made here; case skipped\n";
      continue;
    }
    const fs::path output = dir / "out";
    const auto before = stateOf(dir.path());
    LogCapture log;
    exports::ExportSessionResult result;
    {
      std::optional<WithoutFileCapabilities> restricted;
      if (c.readOnlyFolder) {
        restricted.emplace();
        if (!restricted->effective()) {
          std::cout << "  cannot give up root's file capabilities; case skipped\n";
          continue;
        }
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
      }
      result = exports::VisibleIfcExportAdapter::make()(buildingFixture().string(), output.string(), {37, 57, 67}, nullptr);
      if (c.readOnlyFolder) ::chmod(dir.path().c_str(), 0700);
    }

    auto after = stateOf(dir.path());
    auto expected = before;
    const std::vector<std::string> lines = log.lines();
    switch (c.expect) {
    case Expect::Written:
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(readText(dir / c.target).rfind("ISO-10303-21;", 0), 0u);
      EXPECT_EQ(modeOf(dir / c.target), c.mode ? c.mode : (0666 & ~mask));
      after.erase(c.target);
      expected.erase(c.target);
      EXPECT_EQ(lines, std::vector<std::string>{});
      break;
    case Expect::Refused:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, "Visible IFC export failed: " + buildingFixture().string());
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "[ifc] exportIfcSubset: cannot open output: " + output.string() + "\n",
                           "[ifc] exportIfcSubset: Not a regular file: " + output.string() + "\n",
                       }));
      break;
    case Expect::WriteFails:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, "Visible IFC export failed: " + buildingFixture().string());
      EXPECT_FALSE(lines.empty());
      break;
    }
    EXPECT_EQ(after, expected);
    if (c.expect != Expect::Written) {
      EXPECT_EQ(modeOf(dir / c.target), c.mode);
    }
  }
}

} // namespace
