#pragma once
// The start-up file of the viewer: named by the environment or the command line, queued once the
// main window exists.

#include <optional>
#include <string>

#include "base/environment.h"
#include "platform/process_environment.h"

namespace core {
class ICommandIngress;
}

namespace app {

// STELVANE2_IFC of `environment` when it is set and non-empty; otherwise the first argument
// after argv[0] whose last four bytes are ".ifc" (byte for byte: ".IFC" does not match);
// otherwise nothing. Paths are not checked for existence.
[[nodiscard]] std::optional<std::string> findStartupFile(
    int argc, const char* const* argv, const base::IEnvironment& environment = platform::ProcessEnvironment());

// Queues the start-up file, if any, exactly as ui::submitOpenFileCommand does and returns it. No
// wake, no recent-files entry, no loading dialog: the presentation poll shows the load.
std::optional<std::string> openStartupFile(int argc, const char* const* argv, core::ICommandIngress& ingress,
                                           const base::IEnvironment& environment = platform::ProcessEnvironment());

} // namespace app
