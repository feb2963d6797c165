/*
 * Turns environment variables into the tuning values of an extraction. An unset or empty variable
 * gives its default silently, and an unacceptable text gives it with a logged warning, so a caller
 * has a usable value either way. Nothing is cached: each call reads the environment again and may
 * repeat its warning.
 */
#include "ifc/common/extraction_settings.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifc/common/internal/env_text.h"

namespace ifc {
namespace {

// Indexed by the value of RepresentationReuseMode: readReuseMode casts a matching index to the
// mode and reuseModeName goes back the same way. The order here, the enum's values and the bounds
// in both functions must change together.
constexpr const char* kReuseModeNames[] = {"disabled", "permissive", "cache-shapes",
                                           "permissive-cache-shapes"};

// "inf" and "nan" read as numbers but make no tolerance, so they count as invalid here, as does a
// number above `maximum`.
double readPositiveReal(const base::IEnvironment& environment, const char* name, double defaultValue,
                        double maximum = std::numeric_limits<double>::max()) {
  const auto text = envtext::readNonEmpty(environment, name);
  if (!text) return defaultValue;
  const auto value = base::parseReal(*text);
  // The maximum itself is accepted: for the linear deflection 1.0 is taken, while 1.5 is warned
  // about and gives 0.1.
  if (value && std::isfinite(*value) && *value > 0.0 && *value <= maximum) return *value;
  base::logIfcWarning("Ignoring invalid " + std::string(name) + "=" + envtext::quoted(*text) +
                "; using default " + base::formatFixed(defaultValue, 6));
  return defaultValue;
}

} // namespace

double readLinearDeflection(const base::IEnvironment& environment) {
  return readPositiveReal(environment, "STELVANE2_IFC_LINEAR_DEFLECTION", 0.1, kMaxLinearDeflection);
}

double readAngularDeflection(const base::IEnvironment& environment) {
  // Passes no maximum, so any finite positive number is taken.
  return readPositiveReal(environment, "STELVANE2_IFC_ANGULAR_DEFLECTION", 0.5);
}

RepresentationReuseMode readReuseMode(const base::IEnvironment& environment) {
  const auto text = envtext::readNonEmpty(environment, "STELVANE2_IFC_REUSE_MODE");
  if (!text) return RepresentationReuseMode::Disabled;
  for (int mode = 0; mode < 4; ++mode) {
    if (*text == kReuseModeNames[mode]) return static_cast<RepresentationReuseMode>(mode);
  }
  base::logIfcWarning("Ignoring invalid STELVANE2_IFC_REUSE_MODE=" + envtext::quoted(*text) +
                "; expected \"disabled\", \"permissive\", \"cache-shapes\", or "
                "\"permissive-cache-shapes\"; using disabled");
  return RepresentationReuseMode::Disabled;
}

ExtractionTuning readExtractionTuning(const base::IEnvironment& environment) {
  ExtractionTuning tuning;
  tuning.reuseMode = readReuseMode(environment);
  tuning.linearDeflection = readLinearDeflection(environment);
  tuning.angularDeflection = readAngularDeflection(environment);
  return tuning;
}

const char* reuseModeName(RepresentationReuseMode mode) {
  const int value = static_cast<int>(mode);
  // The range is checked before indexing, so a value cast from outside the enum cannot read past
  // the table.
  return value >= 1 && value <= 3 ? kReuseModeNames[value] : kReuseModeNames[0];
}

} // namespace ifc
