/*
 * Builds and measures files for tests: a large generated model, sparse files, whole-file text, and
 * how much of a file the page cache holds. ShortenWhenMapped works on its own thread and cuts a
 * file down once this process has mapped it. It relies on Linux's /proc/self/maps.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <iterator>
#include <sstream>
#include <vector>

namespace testsupport {

std::string largePointModel(std::size_t megabytes) {
  std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                     "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
  char line[96];
  // The size is checked before each entity, so the text ends slightly above the request; 0 gives
  // header and trailer alone.
  for (int id = 1; text.size() < megabytes << 20; ++id) {
    const int n = std::snprintf(line, sizeof line, "#%d=IFCCARTESIANPOINT((%d.5,-%d.25,0.));\n", id, id, id % 977);
    text.append(line, static_cast<std::size_t>(n));
  }
  text += "ENDSEC;\nEND-ISO-10303-21;\n";
  return text;
}

// The path is made canonical because maps lists resolved names, and it is compared with the end of
// each line. The first match is cut once, then the thread ends whether or not the cut succeeded.
ShortenWhenMapped::ShortenWhenMapped(std::filesystem::path path, std::uintmax_t size)
    : thread_([this, path = std::filesystem::weakly_canonical(path).string(), size] {
        while (!stop_.load()) {
          std::ifstream maps("/proc/self/maps");
          for (std::string line; std::getline(maps, line);) {
            if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
            std::error_code ec;
            std::filesystem::resize_file(path, size, ec);
            shortened_.store(!ec);
            return;
          }
        }
      }) {}

ShortenWhenMapped::~ShortenWhenMapped() {
  // Needed when the file was never mapped: without it join would wait forever.
  stop_.store(true);
  thread_.join();
}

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
      // Rounded up: with 4096-byte pages, 5000 bytes need 2 entries, so the result can exceed the
      // file size.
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
  // Growing the emptied file writes no data, which is what leaves the hole.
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
