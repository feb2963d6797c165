#pragma once
// Storing a file whole: the content goes to a temporary file beside the output, which then
// replaces the output in one rename, so a reader never sees a partial file and a failed write
// never harms an existing output.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// True when `output`, its links followed, names something that a file must not replace: a
// character or block device, a FIFO or a socket. A regular file, a folder (the write fails for it
// later), a missing path and a link to a missing path are not refused. Meant for a check before
// any work; writeFileViaTemporary checks again.
[[nodiscard]] bool isRefusedOutput(const std::filesystem::path& output);

// Writes `content` byte for byte to a new temporary file, flushed to the disk, then renames it
// over the output, replacing an existing file in the same step. Returns true when the output holds
// the content. On failure returns false with a message in `error` (when given) and leaves an
// existing output as it was; the messages start "Not a regular file: ", "Folder is not writable: ",
// "Cannot create temporary file ", "Cannot write " or "Cannot replace ".
//
// - "Folder is not writable: " followed by the folder is the whole message when the folder the
//   temporary file goes into refuses new files (permissions, a read-only file system), whether or
//   not the output itself could be written; it names no system error and may be shown as it is.
//
// - A link at `output` is followed to its final target (a missing target is created), so the
//   link stays and the target is replaced. A device, FIFO or socket there is refused
//   (isRefusedOutput) before anything is created.
// - The temporary file is "<target>.<random>.tmp" in the target's folder, created exclusively.
//   The call removes nothing but that file, so concurrent writers to one output never harm one
//   another: each renames its own complete file, and the last rename wins.
// - A replaced file keeps its mode, and its owner and group where the process may set them; a new
//   file gets 0666 less the umask.
[[nodiscard]] bool writeFileViaTemporary(const std::filesystem::path& output, std::string_view content,
                                         std::string* error = nullptr);

} // namespace platform
