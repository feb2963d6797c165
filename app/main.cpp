// Program entry of Stelvane2: the command line is parsed before anything else is set up. The one
// catch of the program: whatever a run lets escape ends it with one "Error:" line and its own
// exit code.
//
// The heap the program runs on is its own business: huge pages, memory kept for reuse, and
// OpenCASCADE's shared allocator left uncounted by linking that layer.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "app/cli/headless_cli.h"
#include "app/viewer/viewer_entry.h"
#include "base/input_excerpt.h"
#include "platform/huge_page_heap.h"
#include "platform/process_memory.h"

namespace cli = exports::HeadlessCli;

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  try {
    const cli::ParsedArguments args = cli::parseArguments(argc, argv);
    platform::keepFreedHeapForReuse();
    return cli::runCommandLine(args, argc > 0 ? argv[0] : nullptr, std::cout, std::cerr,
                               [argc, argv](const std::optional<std::string>& autoOpenPath) {
                                 return app::runViewer(argc, argv, autoOpenPath);
                               });
  } catch (const std::exception& error) {
    std::cerr << "Error: " << base::escapeControlText(error.what()) << "\n";
  } catch (...) {
    std::cerr << "Error: unknown exception\n";
  }
  return cli::kExitUnexpectedError;
}
