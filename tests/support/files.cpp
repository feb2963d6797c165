#include "support/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace testsupport {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t residentBytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::error_code ec;
  const std::size_t size = static_cast<std::size_t>(std::filesystem::file_size(path, ec));
  std::size_t resident = 0;
  if (!ec && size > 0) {
    // Mapped, never touched: mincore reads the page cache's state, not this mapping's.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      std::vector<unsigned char> pages((size + page - 1) / page);
      if (::mincore(p, size, pages.data()) == 0)
        for (const unsigned char flags : pages) resident += (flags & 1u) ? page : 0;
      ::munmap(p, size);
    }
  }
  ::close(fd);
  return resident;
}

void makeSparseFile(const std::filesystem::path& path, std::uintmax_t size) {
  writeText(path, "");
  std::filesystem::resize_file(path, size);
}

std::string withoutFileName(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  while (std::getline(in, line))
    if (!line.starts_with("FILE_NAME(")) out += line + "\n";
  return out;
}

} // namespace testsupport
