#pragma once
// The viewer half of the program entry: application identity, settings, theme, the Qt
// application, the window icon, the Vulkan instance, the main window, the start-up file and the
// event loop, all local objects destroyed in the reverse order of their creation (the window
// first, the settings last).

#include <optional>
#include <string>

#include "ifc/common/process_hooks.h"

namespace app {

// The viewer cannot start: no display platform, no Vulkan driver or no Vulkan 1.3 device. One
// "Error:" line names what is missing.
inline constexpr int kExitNoViewerPlatform = 3;
// The viewport's window surface was lost for good (its window destroyed by another client, the
// display gone): the viewer ends as for a closed window, after one "Error:" line saying so.
inline constexpr int kExitViewportLost = 4;

// Runs the viewer on the calling (first) thread and returns the event loop's result,
// kExitNoViewerPlatform or kExitViewportLost. With `autoOpenPath` that file is the start-up
// file; otherwise STELVANE2_IFC or the first ".ifc" argument is. Messages go to standard error.
// `process` goes to every load; its environment (which must not be null) also names the start-up
// file and asks for the first-frame report (STELVANE2_REPORT_FIRST_MODEL_FRAME set to anything
// but "" or "0").
[[nodiscard]] int runViewer(int argc, char** argv, const std::optional<std::string>& autoOpenPath,
                            const ifc::ProcessHooks& process);

} // namespace app
