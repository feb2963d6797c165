#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {
namespace {

bool failWith(std::string* error, std::string message, int errnoValue) {
  if (error) {
    message += ": ";
    message += std::generic_category().message(errnoValue);
    *error = std::move(message);
  }
  return false;
}

bool writeAll(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& output) {
  std::filesystem::path temporary = output;
  temporary += ".tmp";
  return temporary;
}

bool writeFileViaTemporary(const std::filesystem::path& output, std::string_view content, std::string* error) {
  const std::filesystem::path temporary = temporaryPathFor(output);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int cause = errno;
    const char* what = cause == EEXIST ? "Temporary file already exists: " : "Cannot create temporary file ";
    return failWith(error, what + temporary.string(), cause);
  }

  // From here on the temporary file is ours, and every failure removes it.
  bool written = writeAll(fd, content);
  int cause = written ? 0 : errno;
  if (written && ::fsync(fd) != 0) {
    written = false;
    cause = errno;
  }
  if (::close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return failWith(error, "Cannot write " + temporary.string(), cause);
  }

  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    cause = errno;
    ::unlink(temporary.c_str());
    return failWith(error, "Cannot replace " + output.string(), cause);
  }
  return true;
}

} // namespace platform
