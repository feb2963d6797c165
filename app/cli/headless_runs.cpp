#include <exception>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "export/session/export_adapters.h"
#include "app/cli/headless_cli.h"
#include "export/rebar/rebar_dxf_export.h"

namespace exports::HeadlessCli {
namespace {

// Any existing entry passes, a directory too; a later step fails for it.
bool entryExists(const std::string& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  return exists && !error;
}

} // namespace

int runExportRebar(const ExportRebarCommand& command, std::ostream& out, std::ostream& err) {
  if (!entryExists(command.source)) {
    err << "Failed to open IFC file: " << command.source << "\n";
    return 1;
  }
  std::vector<std::int32_t> ids = command.ids;
  if (ids.empty()) {
    out << "Scanning " << command.source << " for IfcReinforcingBar products...\n";
    ids = listReinforcingBarIds(command.source);
    if (ids.empty()) {
      err << "No IfcReinforcingBar products found in " << command.source << "\n";
      return 1;
    }
    out << "Found " << ids.size() << " IfcReinforcingBar products\n";
  }
  out << "Exporting " << ids.size() << " bars to " << command.output << "...\n";

  ExportSessionResult result;
  try {
    const ExportFunction exporter = RebarDxfExportAdapter::make();
    result = exporter(command.source, command.output, ids, makeConsoleProgressCallback(out));
  } catch (...) {
    // An error of the IFC library while the authoring application is read ends the run like a
    // failed export.
    result = ExportSessionResult();
  }
  if (result.ok) {
    out << "Exported " << result.count << " bars to " << command.output << "\n";
    return 0;
  }
  err << "DXF export failed\n";
  return 1;
}

int runMakeIfc(const MakeIfcCommand& command, std::ostream& out, std::ostream& err) {
  if (!entryExists(command.input)) {
    err << "Failed to open DXF file: " << command.input << "\n";
    return 1;
  }
  out << "Converting " << command.input << " to " << command.output << "...\n";

  ExportSessionResult result;
  try {
    const ExportFunction exporter = MakeIfcExportAdapter::make();
    result = exporter(command.input, command.output, {}, makeConsoleProgressCallback(out));
  } catch (...) {
    // The converter reports its own failures; anything escaping it still ends the run as one.
    result = ExportSessionResult();
  }
  if (result.ok) {
    out << "Wrote " << std::to_string(result.count) << " CAD products to " << command.output << "\n";
    return 0;
  }
  std::string line = "CAD DXF to IFC failed";
  if (!result.error.empty()) line += ": " + result.error;
  err << line << "\n";
  return 1;
}

} // namespace exports::HeadlessCli
