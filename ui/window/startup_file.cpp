/*
 * Picks the file to open at program start from the environment or the command line, queues it for
 * the core and forms the window title. openStartupFile() joins the steps: it asks
 * findStartupFile() for a path, queues it and returns it, so the caller learns what was opened.
 */
#include "ui/window/startup_file.h"

#include <cstdlib>
#include <cstring>

#include "core/app/core_interfaces.h"
#include "core/commands/ui_command.h"

namespace ui {

void submitOpenFileCommand(core::ICommandIngress& ingress, const std::string& path) {
  if (path.empty()) return;
  core::OpenIfcCommand command;
  command.path = path;
  ingress.submit(std::move(command));
}

std::optional<std::string> findStartupFile(int argc, const char* const* argv) {
  if (const char* fromEnvironment = std::getenv("STELVANE2_IFC"); fromEnvironment && *fromEnvironment)
    return std::string(fromEnvironment);
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument) continue;
    const std::size_t length = std::strlen(argument);
    // The length test must come first, or memcmp would start before the text: "ifc" has 3 bytes
    // and is skipped, while "a.ifc" compares the last 4 of its 5.
    if (length >= 4 && std::memcmp(argument + length - 4, ".ifc", 4) == 0) return std::string(argument, length);
  }
  return std::nullopt;
}

std::optional<std::string> openStartupFile(int argc, const char* const* argv, core::ICommandIngress& ingress) {
  std::optional<std::string> path = findStartupFile(argc, argv);
  if (!path || path->empty()) return std::nullopt;
  submitOpenFileCommand(ingress, *path);
  return path;
}

std::string windowTitleFor(const std::string& path) {
  static const std::string kTitle = "Orvelt Stelvane";
  if (path.empty()) return kTitle;
  const std::size_t cut = path.find_last_of("/\\");
  return kTitle + " \u2014 " + (cut == std::string::npos ? path : path.substr(cut + 1));
}

} // namespace ui
