/*
 * Chooses the file the viewer loads at start and queues it through the command ingress. runViewer
 * comes here only when no converted file was handed to it.
 */
#include "app/viewer/startup_file.h"

#include <cstring>

#include "ui/window/open_file.h"

namespace app {

std::optional<std::string> findStartupFile(int argc, const char* const* argv, const base::IEnvironment& environment) {
  // A variable set to "" counts as unset and falls through to the arguments.
  if (std::optional<std::string> fromEnvironment = environment.get("STELVANE2_IFC");
      fromEnvironment && !fromEnvironment->empty())
    return fromEnvironment;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument) continue;
    const std::size_t length = std::strlen(argument);
    // The length test comes first so that the pointer never lands before the string's start.
    if (length >= 4 && std::memcmp(argument + length - 4, ".ifc", 4) == 0) return std::string(argument, length);
  }
  return std::nullopt;
}

std::optional<std::string> openStartupFile(int argc, const char* const* argv, core::ICommandIngress& ingress,
                                           const base::IEnvironment& environment) {
  std::optional<std::string> path = findStartupFile(argc, argv, environment);
  if (!path || path->empty()) return std::nullopt;
  ui::submitOpenFileCommand(ingress, *path);
  return path;
}

} // namespace app
