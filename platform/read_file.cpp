/*
 * Both public readers go through readOpen and differ only in their byte limit. It takes a checked
 * descriptor from openRegular, fills a local buffer and moves that into the caller's string only
 * once reading has succeeded. Failures come back as a status, though allocating the buffer can
 * still throw.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace platform {
namespace {

ReadFileStatus statusOfKind(mode_t mode) {
  if (S_ISREG(mode)) return ReadFileStatus::Ok;
  return S_ISDIR(mode) ? ReadFileStatus::ReadFailed : ReadFileStatus::OpenFailed;
}

} // namespace

namespace {

// The open descriptor of the regular file at `path`, checked before the open and again on the
// open file; -1 with the status otherwise.
int openRegular(const std::filesystem::path& path, struct stat& st, ReadFileStatus& status) {
  if (::stat(path.c_str(), &st) != 0) {
    status = ReadFileStatus::OpenFailed;
    return -1;
  }
  if (status = statusOfKind(st.st_mode); status != ReadFileStatus::Ok) return -1;
  // Without O_NONBLOCK, opening a FIFO put there after the stat would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    status = ReadFileStatus::OpenFailed;
    return -1;
  }
  // Overwrites the path's details, so the size used later belongs to the file actually opened.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    status = ReadFileStatus::ReadFailed;
    return -1;
  }
  if (status = statusOfKind(st.st_mode); status != ReadFileStatus::Ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ReadFileStatus readOpen(const std::filesystem::path& path, std::size_t limit, std::string& content) {
  struct stat st {};
  ReadFileStatus status = ReadFileStatus::Ok;
  const int fd = openRegular(path, st, status);
  if (fd < 0) return status;
  // Closes the descriptor on every return, and also if allocating the buffer throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // A 10-byte file with a limit of 4 gets a 4-byte buffer; growth after the open is ignored.
  std::string bytes(std::min(static_cast<std::size_t>(st.st_size), limit), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so the same offset is tried again.
      if (errno == EINTR) continue;
      return ReadFileStatus::ReadFailed;
    }
    if (n == 0) break; // the file shrank since it was opened
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the zero filling left when the file ended early.
  bytes.resize(filled);
  content = std::move(bytes);
  return ReadFileStatus::Ok;
}

} // namespace

ReadFileStatus readRegularFile(const std::filesystem::path& path, std::string& content) {
  return readOpen(path, std::numeric_limits<std::size_t>::max(), content);
}

ReadFileStatus readRegularFileHead(const std::filesystem::path& path, std::size_t limit, std::string& head) {
  return readOpen(path, limit, head);
}

} // namespace platform
