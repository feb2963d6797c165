#pragma once
// Reading an input file whole, refusing anything that is not a regular file: a FIFO would block
// the reader and a device such as a zero device would never end.

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

enum class ReadFileStatus {
  Ok = 0,
  OpenFailed = 1, // missing, not permitted, or neither a regular file nor a folder
  ReadFailed = 2, // a folder, or a read error part way
};

// Replaces `content` with the bytes of the regular file at `path` (links followed), read up to
// the size the file had when it was opened. The path is checked before it is opened, opened
// without blocking and checked again on the open file, so nothing that appears at the path
// between the two checks is read. `content` is left as it was on failure.
[[nodiscard]] ReadFileStatus readRegularFile(const std::filesystem::path& path, std::string& content);

// The same for the first `limit` bytes of the file (all of it when it is shorter): what a reader
// judges a file by before it reads the rest.
[[nodiscard]] ReadFileStatus readRegularFileHead(const std::filesystem::path& path, std::size_t limit,
                                                 std::string& head);

} // namespace platform
