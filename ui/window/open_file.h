#pragma once
// Queuing a file and the window title: what the program entry's start-up file and the open-file
// path share; which file is the start-up file the program decides.

#include <string>

namespace core {
class ICommandIngress;
}

namespace ui {

// Queues an open command for a non-empty path (no type-filter preset); does not wake the core.
void submitOpenFileCommand(core::ICommandIngress& ingress, const std::string& path);

// "Orvelt Stelvane" for an empty path; otherwise "Orvelt Stelvane — " and the path's last
// component after '/' or '\'. UTF-8.
[[nodiscard]] std::string windowTitleFor(const std::string& path);

} // namespace ui
