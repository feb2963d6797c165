#include "ifc/reading/ifc_file_access.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

namespace ifc {

IfcFileHandle::IfcFileHandle(std::string pathIn) : path(std::move(pathIn)) {
  std::unique_ptr<ifclib::File> opened = ifclib::File::open(path);
  if (!opened) {
    error = "failed to allocate parser for: " + path;
    return;
  }
  const int status = static_cast<int>(opened->status());
  if (status != 0) {
    error = describeIfcOpenFailure(*this, status);
    return;
  }
  ifcFile = std::move(opened);
}

IfcFileHandle::~IfcFileHandle() = default;

std::string describeIfcOpenFailure(const IfcFileHandle& handle, int status) {
  const char* kind = "unknown open failure";
  switch (status) {
    case 1: kind = "read error"; break;
    case 2: kind = "missing or invalid header"; break;
    case 3: kind = "unsupported IFC schema"; break;
    case 4: kind = "invalid STEP syntax"; break;
    default: break;
  }
  std::string text = std::string(kind) + ": " + handle.path;
  if (const std::optional<std::string> schema = sniffFileSchema(handle.path)) {
    text += " (FILE_SCHEMA '" + *schema + "')";
    if (status == 3) text += " \xE2\x80\x94 rebuild the IFC library with this schema (see docs/BUILD_IFC.md)";
  }
  return text;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first match of FILE_SCHEMA\s*\(\s*\(\s*'([^']+)'\s*\) in `line`. Written out by hand: each
// start position has at most one way to match, so this gives exactly what a regular-expression
// search gives, without the recursion depth that a backtracking matcher needs on a long line (a
// CR-only file is one line).
std::optional<std::string> matchSchemaClause(std::string_view line) {
  static constexpr std::string_view keyword = "FILE_SCHEMA";
  for (std::size_t start = line.find(keyword); start != std::string_view::npos;
       start = line.find(keyword, start + 1)) {
    std::size_t i = start + keyword.size();
    const auto skipSpaces = [&] {
      while (i < line.size() && isSpace(line[i])) ++i;
    };
    const auto take = [&](char c) {
      if (i < line.size() && line[i] == c) {
        ++i;
        return true;
      }
      return false;
    };
    skipSpaces();
    if (!take('(')) continue;
    skipSpaces();
    if (!take('(')) continue;
    skipSpaces();
    if (!take('\'')) continue;
    const std::size_t nameStart = i;
    while (i < line.size() && line[i] != '\'') ++i;
    if (i == nameStart || !take('\'')) continue;
    const std::size_t nameEnd = i - 1;
    skipSpaces();
    if (!take(')')) continue;
    return std::string(line.substr(nameStart, nameEnd - nameStart));
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> sniffFileSchema(const std::string& path) {
  // Lines as std::getline splits them (at LF; a last line without LF counts when not empty), but
  // each kept to its first kMaxKeptLine bytes: a CR-only file is one line as long as the file, and
  // no header clause lies that far in.
  constexpr std::size_t kMaxLines = 64;
  constexpr std::size_t kMaxKeptLine = std::size_t{1} << 20;
  std::ifstream in(path, std::ios::in);
  if (!in) return std::nullopt;
  std::string line;
  std::size_t lines = 0;
  bool extracted = false;
  char chunk[65536];
  while (lines < kMaxLines) {
    in.read(chunk, sizeof chunk);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::size_t start = 0;
    while (start < got && lines < kMaxLines) {
      const char* end = static_cast<const char*>(std::memchr(chunk + start, '\n', got - start));
      const std::size_t stop = end ? static_cast<std::size_t>(end - chunk) : got;
      if (line.size() < kMaxKeptLine) line.append(chunk + start, std::min(stop - start, kMaxKeptLine - line.size()));
      extracted = extracted || stop > start;
      if (!end) break;
      ++lines;
      if (std::optional<std::string> name = matchSchemaClause(line)) return name;
      line.clear();
      extracted = false;
      start = stop + 1;
    }
  }
  if (lines < kMaxLines && extracted) return matchSchemaClause(line);
  return std::nullopt;
}

} // namespace ifc
