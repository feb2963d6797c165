#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

ReadFileStatus statusOfKind(mode_t mode) {
  if (S_ISREG(mode)) return ReadFileStatus::Ok;
  return S_ISDIR(mode) ? ReadFileStatus::ReadFailed : ReadFileStatus::OpenFailed;
}

} // namespace

ReadFileStatus readRegularFile(const std::filesystem::path& path, std::string& content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ReadFileStatus::OpenFailed;
  if (const ReadFileStatus kind = statusOfKind(st.st_mode); kind != ReadFileStatus::Ok) return kind;

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadFileStatus::OpenFailed;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return ReadFileStatus::ReadFailed;
  if (const ReadFileStatus kind = statusOfKind(st.st_mode); kind != ReadFileStatus::Ok) return kind;

  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFileStatus::ReadFailed;
    }
    if (n == 0) break; // the file shrank since it was opened
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  content = std::move(bytes);
  return ReadFileStatus::Ok;
}

} // namespace platform
