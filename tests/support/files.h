#pragma once
// Small file and error helpers the tests share.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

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
