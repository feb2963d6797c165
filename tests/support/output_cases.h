#pragma once
// The kinds of output path every file writer is tried with: plain files of several modes, links,
// a device, FIFOs, a directory and a file in a read-only folder, each made in a test's own folder,
// with what the writer must do with it. Also the folder snapshot the tests compare before and
// after a write, so that a writer is seen to touch nothing but its target.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace testsupport {

// A file holding "old" with the given mode.
inline bool makeOldFile(const std::filesystem::path& path, mode_t mode) {
  writeText(path, "old");
  return ::chmod(path.c_str(), mode) == 0;
}

// A null device node (1, 3), in the test's own folder; false when the process may not make one.
inline bool makeNullDevice(const std::filesystem::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && ::chmod(path.c_str(), 0666) == 0;
}

// The permission bits of what `path` leads to; 0 when there is nothing.
inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The process's umask, left as it was.
inline mode_t currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Everything directly in a folder: per name its kind and mode, then its content (a link's target).
using FolderState = std::map<std::string, std::string>;

inline FolderState folderState(const std::filesystem::path& dir) {
  FolderState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) value += std::filesystem::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) value += readText(entry.path());
    state[entry.path().filename().string()] = value;
  }
  return state;
}

// As root every folder is writable: this gives up, for the calling thread and the object's
// lifetime, the capabilities that allow it, so that the folder's mode decides again. effective()
// tells whether the mode now decides (always, for any other user).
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
  [[nodiscard]] bool effective() const { return ::geteuid() != 0 || active_; }

private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// A case's description as the name of a parameterised test: letters and digits kept, the rest
// turned into '_' ("link to a FIFO" -> "link_to_a_FIFO").
inline std::string caseTestName(std::string_view what) {
  std::string name(what);
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return name;
}

enum class OutputExpect {
  Written,    // the content lands in the target, whose mode is kept (or the umask's default)
  Refused,    // nothing is opened for writing: not a regular file
  WriteFails, // opening or writing fails; the target is left as it was
};

// One kind of output, always named "out" in the folder.
struct OutputCase {
  const char* what;
  // Prepares the folder; returns false when the case cannot be made here.
  std::function<bool(const std::filesystem::path& dir)> make;
  const char* target; // where the content lands: "out" itself or a link's target
  OutputExpect expect;
  mode_t mode; // the target's mode afterwards; 0 for the umask's default
  // The folder is made read-only (0555) for the write; as root that also needs the file
  // capabilities given up, which the caller arranges.
  bool readOnlyFolder = false;
};

inline const std::vector<OutputCase>& outputCases() {
  namespace fs = std::filesystem;
  static const std::vector<OutputCase> cases = {
      {"regular file", [](const fs::path& d) { return makeOldFile(d / "out", 0644); }, "out",
       OutputExpect::Written, 0644},
      {"missing", [](const fs::path&) { return true; }, "out", OutputExpect::Written, 0},
      {"0600 file", [](const fs::path& d) { return makeOldFile(d / "out", 0600); }, "out",
       OutputExpect::Written, 0600},
      {"link to a file",
       [](const fs::path& d) {
         fs::create_symlink("target", d / "out");
         return makeOldFile(d / "target", 0640);
       },
       "target", OutputExpect::Written, 0640},
      {"dangling link",
       [](const fs::path& d) {
         fs::create_symlink("target", d / "out");
         return true;
       },
       "target", OutputExpect::Written, 0},
      {"device", [](const fs::path& d) { return makeNullDevice(d / "out"); }, "out", OutputExpect::Refused, 0666},
      {"FIFO", [](const fs::path& d) { return ::mkfifo((d / "out").c_str(), 0644) == 0; }, "out",
       OutputExpect::Refused, 0644},
      {"link to a FIFO",
       [](const fs::path& d) {
         fs::create_symlink("fifo", d / "out");
         return ::mkfifo((d / "fifo").c_str(), 0644) == 0;
       },
       "fifo", OutputExpect::Refused, 0644},
      {"directory",
       [](const fs::path& d) {
         fs::create_directory(d / "out");
         writeText(d / "out" / "inside", "kept");
         return ::chmod((d / "out").c_str(), 0755) == 0;
       },
       "out", OutputExpect::WriteFails, 0755},
      {"read-only folder", [](const fs::path& d) { return makeOldFile(d / "out", 0644); }, "out",
       OutputExpect::WriteFails, 0644, true},
  };
  return cases;
}

} // namespace testsupport
