#pragma once
// Storing a file whole: the content goes to a temporary file beside the output, which then
// replaces the output in one rename, so a reader never sees a partial file and a failed write
// never harms an existing output.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The temporary file's path: the output path with ".tmp" appended.
[[nodiscard]] std::filesystem::path temporaryPathFor(const std::filesystem::path& output);

// Writes `content` byte for byte to temporaryPathFor(output), flushed to the disk, then renames it
// over `output`, replacing an existing file in the same step. Returns true when the output holds
// the content. On failure returns false with a message in `error` (when given); the temporary
// file is removed if this call created it, and an existing output is left as it was.
//
// The temporary file is created exclusively: when something already exists at its path (a file
// left by an interrupted run, a link, a folder) the call fails without touching it, since it
// removes nothing that it did not create.
[[nodiscard]] bool writeFileViaTemporary(const std::filesystem::path& output, std::string_view content,
                                         std::string* error = nullptr);

} // namespace platform
