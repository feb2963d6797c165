// Program entry of Stelvane2: the command line is parsed before anything else is set up.
#include <iostream>

#include "app/cli/headless_cli.h"
#include "platform/console.h"

namespace cli = exports::HeadlessCli;

int main(int argc, char** argv) {
  const cli::ParsedArguments args = cli::parseArguments(argc, argv);
  const char* programName = argc > 0 ? argv[0] : nullptr;
  switch (args.mode) {
  case cli::Mode::Error:
    if (!args.error.empty()) std::cerr << args.error << "\n";
    cli::printUsage(std::cerr, programName);
    return 1;
  case cli::Mode::ExportRebar:
    platform::attachParentConsole();
    return cli::runExportRebar(args.exportRebar, std::cout, std::cerr);
  case cli::Mode::MakeIfc: {
    platform::attachParentConsole();
    const int code = cli::runMakeIfc(args.makeIfc, std::cout, std::cerr);
    if (code != 0 || !args.makeIfc.autoopen) return code;
    // --autoopen would go on into the viewer with the converted file; without a viewer the
    // conversion still succeeded, so say where its file is and end with success.
    std::cerr << "The viewer is not available in this build; the converted file is at " << args.makeIfc.output
              << "\n";
    return 0;
  }
  case cli::Mode::Gui:
    break;
  }
  std::cerr << "This build has no viewer yet; it runs headless only.\n";
  cli::printUsage(std::cerr, programName);
  return 1;
}
