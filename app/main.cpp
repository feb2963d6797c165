// Program entry of Stelvane2: the command line is parsed before anything else is set up. The one
// catch of the program: whatever a run lets escape ends it with one "Error:" line and its own
// exit code.
//
// The process-wide state is the program's: the heap it runs on (huge pages, memory kept for reuse,
// OpenCASCADE's shared allocator left uncounted by linking that layer), the termination signals'
// handlers, and the environment, read here and handed down to everything that reads a variable.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "app/cli/headless_cli.h"
#include "app/viewer/viewer_entry.h"
#include "base/input_excerpt.h"
#include "ifc/common/process_hooks.h"
#include "platform/huge_page_heap.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"
#include "platform/replace_file.h"

namespace cli = app::HeadlessCli;

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  try {
    const cli::ParsedArguments args = cli::parseArguments(argc, argv);
    // Before any thread exists, so that every thread inherits the handlers; a conversion, bar
    // export or viewer ended by a signal leaves no half-written temporary beside its output.
    platform::removeTemporariesOnTermination();
    platform::keepFreedHeapForReuse();
    const platform::ProcessEnvironment environment;
    const ifc::ProcessHooks process{&environment, platform::releaseFreeHeap, platform::makeRoomFor,
                                    platform::keepFreedHeapForReuse};
    return cli::runCommandLine(args, argc > 0 ? argv[0] : nullptr, std::cout, std::cerr,
                               [argc, argv, &process](const std::optional<std::string>& autoOpenPath) {
                                 return app::runViewer(argc, argv, autoOpenPath, process);
                               });
  } catch (const std::exception& error) {
    std::cerr << "Error: " << base::escapeControlText(error.what()) << "\n";
  } catch (...) {
    std::cerr << "Error: unknown exception\n";
  }
  return cli::kExitUnexpectedError;
}
