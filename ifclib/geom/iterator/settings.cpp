/*
 * Resolves each setting name to its position in one fixed table of names and defaults. That
 * position also indexes values_, which the header's inline accessors read by literal number, so
 * table, array and accessors must change together. Construction copies the defaults in, and later
 * writes must keep each default's type, so those accessors' std::get calls find the type they
 * expect.
 */
#include "ifclib/geom/iterator/settings.h"

#include <cmath>
#include <string>

#include "ifclib/error.h"

namespace ifclib::geom {

namespace {

struct SettingDef {
  std::string_view name;
  // Also fixes the setting's type: set() compares the variant alternative held here.
  SettingValue defaultValue;
};

// Order matches the typed accessors in settings.h.
const std::array<SettingDef, Settings::kCount> kSettings{{
    {"use-world-coords", false},
    {"weld-vertices", true},
    {"apply-default-materials", true},
    {"mesher-linear-deflection", 0.001},
    {"mesher-angular-deflection", 0.5},
    {"no-parallel-mapping", false},
    {"permissive-shape-reuse", false},
    {"cache-shapes", false},
}};

// Exact, case-sensitive match; throws instead of returning a sentinel, so callers index without
// checking.
std::size_t indexOf(std::string_view name) {
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (kSettings[i].name == name)
      return i;
  throw Error("unknown geometry setting '" + std::string(name) + "'");
}

const char* typeName(const SettingValue& v) { return std::holds_alternative<bool>(v) ? "bool" : "double"; }

} // namespace

Settings::Settings() {
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    values_[i] = kSettings[i].defaultValue;
}

void Settings::set(std::string_view name, SettingValue value) {
  const std::size_t i = indexOf(name);
  if (value.index() != kSettings[i].defaultValue.index())
    throw Error("geometry setting '" + std::string(name) + "' takes a " + typeName(kSettings[i].defaultValue) +
                ", not a " + typeName(value));
  // A bool gives a null pointer and skips this test; 0.0, negatives, infinities and NaN are
  // refused.
  if (const double* d = std::get_if<double>(&value); d && !(std::isfinite(*d) && *d > 0.0))
    throw Error("geometry setting '" + std::string(name) + "' must be a positive finite number");
  // Reached only after every check, so a refused call leaves the old value.
  values_[i] = value;
}

SettingValue Settings::get(std::string_view name) const { return values_[indexOf(name)]; }

bool Settings::getBool(std::string_view name) const {
  const SettingValue v = get(name);
  if (!std::holds_alternative<bool>(v))
    throw Error("geometry setting '" + std::string(name) + "' is a double, not a bool");
  return std::get<bool>(v);
}

double Settings::getDouble(std::string_view name) const {
  const SettingValue v = get(name);
  if (!std::holds_alternative<double>(v))
    throw Error("geometry setting '" + std::string(name) + "' is a bool, not a double");
  return std::get<double>(v);
}

} // namespace ifclib::geom
