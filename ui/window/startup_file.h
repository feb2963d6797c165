#pragma once
// The start-up file and the window title: what the program entry and the open-file path share.

#include <optional>
#include <string>

namespace core {
class ICommandIngress;
}

namespace ui {

// Queues an open command for a non-empty path (no type-filter preset); does not wake the core.
void submitOpenFileCommand(core::ICommandIngress& ingress, const std::string& path);

// STELVANE2_IFC when it is set and non-empty; otherwise the first argument after argv[0] whose
// last four bytes are ".ifc" (byte for byte: ".IFC" does not match); otherwise nothing. Paths are
// not checked for existence.
[[nodiscard]] std::optional<std::string> findStartupFile(int argc, const char* const* argv);

// Queues the start-up file, if any, exactly as submitOpenFileCommand does and returns it. No
// wake, no recent-files entry, no loading dialog: the presentation poll shows the load.
std::optional<std::string> openStartupFile(int argc, const char* const* argv, core::ICommandIngress& ingress);

// "Orvelt Stelvane" for an empty path; otherwise "Orvelt Stelvane — " and the path's last
// component after '/' or '\'. UTF-8.
[[nodiscard]] std::string windowTitleFor(const std::string& path);

} // namespace ui
