#include <exception>
#include <ostream>
#include <string>

#include "app/cli/headless_cli.h"
#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "export/rebar/rebar_dxf_export.h"
#include "export/session/export_adapters.h"
#include "ifclib/model/file.h"
#include "platform/console.h"
#include "platform/replace_file.h"

namespace app::HeadlessCli {
namespace {

// Anything but a regular file fails to open at once: a FIFO would block the reader, a device
// would never end, and a folder is no input. Says `failure` and then, on the "[ifc] " log, why.
[[nodiscard]] bool inputOpens(const std::string& path, const char* failure, std::ostream& err) {
  const std::string reason = ifclib::unreadableFileReason(path);
  // An empty file opens; its reader says what is wrong with it.
  if (reason.empty() || reason.rfind("empty file: ", 0) == 0) return true;
  err << failure << path << "\n";
  base::logIfcWarning(reason);
  return false;
}

// Refuses an output that a file must not replace, before any work; the writer checks again.
[[nodiscard]] bool outputAccepted(const std::string& output, std::ostream& err) {
  if (!platform::isRefusedOutput(output)) return true;
  err << "Output is not a regular file: " << output << "\n";
  return false;
}

} // namespace

int runExportRebar(const ExportRebarCommand& command, std::ostream& out, std::ostream& err) {
  if (!inputOpens(command.source, "Failed to open IFC file: ", err)) return kExitFailure;
  if (!outputAccepted(command.output, err)) return kExitFailure;
  std::vector<std::int32_t> ids = command.ids;
  if (ids.empty()) {
    out << "Scanning " << command.source << " for IfcReinforcingBar products...\n";
    try {
      ids = exports::listReinforcingBarIds(command.source);
    } catch (const base::MemoryExhausted& error) {
      // The file may well hold bars: the run fails as an export does, its reason on the log.
      base::logIfcWarning(std::string("exportRebarDxf: ") + error.what() + ": " + command.source);
      err << "DXF export failed\n";
      return kExitFailure;
    }
    if (ids.empty()) {
      err << "No IfcReinforcingBar products found in " << command.source << "\n";
      return kExitFailure;
    }
    out << "Found " << ids.size() << " IfcReinforcingBar products\n";
  }
  out << "Exporting " << ids.size() << " bars to " << command.output << "...\n";

  exports::ExportSessionResult result;
  try {
    const exports::ExportFunction exporter = exports::RebarDxfExportAdapter::make();
    result = exporter(command.source, command.output, ids, makeConsoleProgressCallback(out));
  } catch (const std::exception& error) {
    // An error of the IFC library while the authoring application is read ends the run like a
    // failed export; its reason goes where the export's other reasons go.
    base::logIfcWarning(std::string("exportRebarDxf: ") + error.what());
    result = exports::ExportSessionResult();
  }
  if (result.ok) {
    out << "Exported " << result.count << " bars to " << command.output << "\n";
    return kExitSuccess;
  }
  err << "DXF export failed\n";
  return kExitFailure;
}

int runMakeIfc(const MakeIfcCommand& command, std::ostream& out, std::ostream& err) {
  if (!inputOpens(command.input, "Failed to open DXF file: ", err)) return kExitFailure;
  if (!outputAccepted(command.output, err)) return kExitFailure;
  out << "Converting " << command.input << " to " << command.output << "...\n";

  exports::ExportSessionResult result;
  try {
    const exports::ExportFunction exporter = exports::MakeIfcExportAdapter::make();
    result = exporter(command.input, command.output, {}, makeConsoleProgressCallback(out));
  } catch (const std::exception& error) {
    // The converter reports its own failures; anything escaping it still ends the run as one.
    result = exports::ExportSessionResult();
    result.error = error.what();
  }
  if (result.ok) {
    out << "Wrote " << std::to_string(result.count) << " CAD products to " << command.output << "\n";
    return kExitSuccess;
  }
  std::string line = "CAD DXF to IFC failed";
  if (!result.error.empty()) line += ": " + result.error;
  err << line << "\n";
  return kExitFailure;
}

int runCommandLine(const ParsedArguments& args, const char* programName, std::ostream& out, std::ostream& err,
                   const ViewerEntry& viewer) {
  switch (args.mode) {
  case Mode::Error:
    if (!args.error.empty()) err << args.error << "\n";
    printUsage(err, programName);
    return kExitFailure;
  case Mode::ExportRebar:
    platform::attachParentConsole();
    return runExportRebar(args.exportRebar, out, err);
  case Mode::MakeIfc: {
    platform::attachParentConsole();
    const int code = runMakeIfc(args.makeIfc, out, err);
    if (code != kExitSuccess || !args.makeIfc.autoopen) return code;
    if (viewer) return viewer(args.makeIfc.output);
    // --autoopen would go on into the viewer with the converted file; without a viewer the
    // conversion still succeeded, so say where its file is and end with success.
    err << "The viewer is not available in this build; the converted file is at " << args.makeIfc.output << "\n";
    return kExitSuccess;
  }
  case Mode::Gui:
    if (viewer) return viewer(std::nullopt);
    break;
  }
  err << "This build has no viewer yet; it runs headless only.\n";
  printUsage(err, programName);
  return kExitFailure;
}

} // namespace app::HeadlessCli
