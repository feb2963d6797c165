/*
 * Hands a model path to the core's command queue and cuts the window title from the same text,
 * without touching the file system.
 */
#include "ui/window/open_file.h"

#include "core/app/core_interfaces.h"
#include "core/commands/ui_command.h"

namespace ui {

void submitOpenFileCommand(core::ICommandIngress& ingress, const std::string& path) {
  if (path.empty()) return;
  core::OpenIfcCommand command;
  command.path = path;
  ingress.submit(std::move(command));
}

std::string windowTitleFor(const std::string& path) {
  static const std::string kTitle = "Orvelt Stelvane";
  if (path.empty()) return kTitle;
  // Without a separator the whole path is the file name.
  const std::size_t cut = path.find_last_of("/\\");
  return kTitle + " \u2014 " + (cut == std::string::npos ? path : path.substr(cut + 1));
}

} // namespace ui
