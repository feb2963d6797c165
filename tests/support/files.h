#pragma once
// Small file and error helpers the tests share.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <atomic>

namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// Makes `text` the whole content of the file (bytes as they are), creating or truncating it.
void writeText(const std::filesystem::path& path, const std::string& text);

// A STEP file's text without its FILE_NAME line, which holds the time it was written: two
// writes of the same model a second apart differ there only.
std::string withoutFileName(const std::string& text);

// How many bytes of the file the page cache holds. A file made sparse by the test holds none
// until something reads it, so this tells how far a reader went into it. 0 when it cannot tell.
std::size_t residentBytes(const std::filesystem::path& path);

// A sparse file of `size` zero bytes (no block written), for inputs too large to write.
void makeSparseFile(const std::filesystem::path& path, std::uintmax_t size);

// A valid IFC4 file of about `megabytes` MB of points (the header alone for 0): large enough for
// its parse to take several runs on several threads and to give parsed text back on one.
std::string largePointModel(std::size_t megabytes);

// Shortens the file at `path` to `size` bytes from a thread of its own as soon as this process
// maps it (as a reader does before it parses), the way another program may while the file is
// read; joined, and stopped if the file was never mapped, when the object goes.
class ShortenWhenMapped {
public:
  ShortenWhenMapped(std::filesystem::path path, std::uintmax_t size);
  ~ShortenWhenMapped();
  ShortenWhenMapped(const ShortenWhenMapped&) = delete;
  ShortenWhenMapped& operator=(const ShortenWhenMapped&) = delete;
  // Whether the file was shortened; valid once the reader has returned.
  [[nodiscard]] bool shortened() const noexcept { return shortened_.load(); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> shortened_{false};
  std::thread thread_;
};

// The message of the std::runtime_error (or subclass) that `call` throws, or "<no error>".
template <class Call>
std::string errorOf(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

} // namespace testsupport
