/*
 * Appends single STEP literals to the end of the caller's string, leaving number formatting to
 * base and formatReal.
 */
#include "ifclib/step/value_writer.h"

#include <cmath>

#include "base/numtext.h"
#include "ifclib/error.h" // the library's one exception type (header only)
#include "ifclib/step/internal/real_text.h"

namespace ifclib::step {
namespace {

// Shifts only a to z, independent of the locale; other bytes pass through, so IfcWall_1 gives
// IFCWALL_1.
void appendUpper(std::string& out, std::string_view text) {
  for (char c : text) out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
}

} // namespace

void appendInteger(std::string& out, std::int64_t value) { out += base::formatInt(value); }

void appendReal(std::string& out, double value) {
  // Tested before anything is appended, so a throw leaves `out` as it was.
  if (!std::isfinite(value)) throw Error("cannot write the real " + base::formatShortest(value) + " in STEP");
  out += formatReal(value);
}

void appendKeyword(std::string& out, std::string_view name) { appendUpper(out, name); }

// `name` comes without its dots: t gives .T. here.
void appendEnumeration(std::string& out, std::string_view name) {
  out.push_back('.');
  appendUpper(out, name);
  out.push_back('.');
}

void appendBinary(std::string& out, std::string_view digits) {
  out.push_back('"');
  appendUpper(out, digits);
  out.push_back('"');
}

void appendReference(std::string& out, std::int64_t id) {
  out.push_back('#');
  out += base::formatInt(id);
}

} // namespace ifclib::step
