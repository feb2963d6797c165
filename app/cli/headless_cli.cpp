/*
 * Turns the argument array into one ParsedArguments value and supplies the text that headless runs
 * print. parseArguments first collects flags, ids and plain words in one pass and only then judges
 * the combination, so a conflict is found whatever the order of the words. Ids pass through
 * parseIdList to readLeadingInt32, which reports failure by its return value. A wrong command line
 * comes back as Mode::Error with a message, and runCommandLine prints it.
 */
#include "app/cli/headless_cli.h"

#include <ostream>

#include "base/numtext.h"

namespace app::HeadlessCli {
namespace {

// A fixed set, so the result doesn't depend on the locale and a negative char is harmless, unlike
// with std::isspace.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading integer of `piece` as std::stoi reads it, when it has a digit and fits 32 bits.
[[nodiscard]] bool readLeadingInt32(std::string_view piece, std::int32_t& value) {
  std::size_t i = 0;
  while (i < piece.size() && isCSpace(piece[i])) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (piece[i] - '0');
    // Checked after each digit, so a long run of digits can't overflow the 64-bit value.
    // 2147483648 itself must pass here because -2147483648 is valid; the range check below rejects
    // it when positive.
    if (magnitude > (std::int64_t{1} << 31)) return false;
  }
  // Catches pieces such as "abc", "-" or blanks alone, where no digit was consumed.
  if (i == firstDigit) return false;
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

// Whatever was parsed before the error, such as ids, stays in the returned value.
ParsedArguments fail(ParsedArguments result, std::string message) {
  result.mode = Mode::Error;
  result.error = std::move(message);
  return result;
}

} // namespace

bool parseIdList(std::string_view text, std::vector<std::int32_t>& ids, std::string& error) {
  std::size_t start = 0;
  // With "5,12abc" the pieces are [0,1) and [2,7), giving 5 and 12; start then becomes 8 and the
  // loop ends. The <= admits one last empty piece after a trailing comma, which is skipped, so ""
  // and "," succeed and add nothing.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    if (!piece.empty()) {
      std::int32_t id = 0;
      if (!readLeadingInt32(piece, id)) {
        error = "Invalid express id: ";
        error.append(piece);
        return false;
      }
      ids.push_back(id);
    }
    start = comma + 1;
  }
  return true;
}

ParsedArguments parseArguments(int argc, const char* const* argv) {
  ParsedArguments result;
  // The default mode is Gui, so a bare program name starts the viewer.
  if (argc < 2 || argv == nullptr) return result;

  bool exportRebar = false;
  bool makeIfc = false;
  bool autoopen = false;
  bool idsGiven = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? std::string_view(argv[i]) : std::string_view();
    if (arg == "--export-rebar") {
      exportRebar = true;
    } else if (arg == "--make-ifc") {
      makeIfc = true;
    } else if (arg == "--autoopen") {
      autoopen = true;
    } else if (arg == "--ids") {
      if (i + 1 >= argc) return fail(std::move(result), "Missing value for --ids");
      // Takes the next word whatever it looks like: in "--ids --make-ifc" the second word is read
      // as the id list and fails there.
      const char* value = argv[++i];
      std::string error;
      if (!parseIdList(value ? value : "", result.exportRebar.ids, error)) return fail(std::move(result), error);
      idsGiven = true;
    } else {
      // Misspelled options and null entries (as empty strings) land here too, so the counts below
      // are what reject them.
      positional.emplace_back(arg);
    }
  }

  if (exportRebar && makeIfc) return fail(std::move(result), "Cannot combine --export-rebar and --make-ifc");
  if (exportRebar) {
    if (autoopen) return fail(std::move(result), "--autoopen is only valid with --make-ifc");
    if (positional.size() < 2)
      return fail(std::move(result), "Expected <source.ifc> and <output.dxf> after --export-rebar");
    // Three or more words name the first surplus one.
    if (positional.size() > 2) return fail(std::move(result), "Unknown argument: " + positional[2]);
    result.mode = Mode::ExportRebar;
    result.exportRebar.source = positional[0];
    result.exportRebar.output = positional[1];
    return result;
  }
  if (makeIfc) {
    if (idsGiven) return fail(std::move(result), "--ids is not valid with --make-ifc");
    if (positional.size() != 2) return fail(std::move(result), "Expected <in.dxf> and <out.ifc> after --make-ifc");
    result.mode = Mode::MakeIfc;
    result.makeIfc.input = positional[0];
    result.makeIfc.output = positional[1];
    result.makeIfc.autoopen = autoopen;
    return result;
  }
  if (autoopen) return fail(std::move(result), "--autoopen is only valid with --make-ifc");
  // Plain words are dropped here without an error; the viewer searches argv again for its start-up
  // file.
  return result;
}

std::ostream& printUsage(std::ostream& out, const char* programName) {
  const std::string_view name = programName && *programName ? std::string_view(programName) : "Stelvane2";
  out << "Usage:\n";
  out << "  " << name << " --export-rebar <source.ifc> <output.dxf> [--ids 101,102,...]\n";
  out << "  " << name << " --make-ifc <in.dxf> <out.ifc> [--autoopen]\n";
  out << "\n";
  out << "CPU-only paths; skip the viewer unless --autoopen is set.\n";
  out << "  --export-rebar  Orvelt reinforcement DXF. Omit --ids to export all bars.\n";
  // The escapes are the UTF-8 bytes of a right arrow. The space after them ends the last escape,
  // which would otherwise absorb any hex digit that followed.
  out << "  --make-ifc      CAD DXF \xE2\x86\x92 new IFC4 (inbound dialect / MAKEIFC).\n";
  out << "  --autoopen      Open the generated IFC in the viewer after a successful conversion.\n";
  return out;
}

std::string_view phaseName(exports::ExportPhase phase) {
  switch (phase) {
  case exports::ExportPhase::ReadingSource: return "Reading source";
  case exports::ExportPhase::BuildingSubset: return "Building subset";
  case exports::ExportPhase::ExtractingBars: return "Extracting bars";
  case exports::ExportPhase::WritingFile: return "Writing file";
  default: return "Done";
  }
}

exports::ExportProgressCallback makeConsoleProgressCallback(std::ostream& out) {
  return [&out](exports::ExportPhase phase, std::int32_t done, std::int32_t total) {
    // Numbers through base::formatInt: the stream's locale could group digits.
    std::string line = "  ";
    line.append(phaseName(phase));
    if (total > 0) {
      line += ": ";
      line += base::formatInt(done);
      line += "/";
      line += base::formatInt(total);
    }
    // The line is built whole and then written with a single insertion.
    line += "\n";
    out << line;
  };
}

} // namespace app::HeadlessCli
