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
// - Once removeTemporariesOnTermination has run, a termination signal during the call removes
//   the temporary file before the process ends; the output is then the old file or the whole new
//   one, as the rename had or had not happened.
// - A replaced file keeps its mode, and its owner and group where the process may set them; a new
//   file gets 0666 less the umask.
[[nodiscard]] bool writeFileViaTemporary(const std::filesystem::path& output, std::string_view content,
                                         std::string* error = nullptr);

// Makes SIGTERM, SIGINT and SIGHUP remove the temporary files that writeFileViaTemporary is
// writing on any thread, then end the process by the same signal as before (the default action,
// restored when the signal arrives). A signal that is ignored or has a handler at the call keeps
// it. Called once by the program entry, before it starts any thread; the handler uses
// async-signal-safe calls only. Up to 64 writes at once are covered, with paths below 4096 bytes.
void removeTemporariesOnTermination();

// For tests of an interrupted write: called on the writing thread with the temporary file's path
// once the first half of the content is in it, while the file is listed for the termination
// handler. Null (the default) calls nothing. Set it before the writes it is meant for.
using MidWriteHook = void (*)(const std::filesystem::path& temporary);
void setMidWriteHook(MidWriteHook hook);

} // namespace platform
