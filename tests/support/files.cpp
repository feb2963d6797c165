#include "support/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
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
