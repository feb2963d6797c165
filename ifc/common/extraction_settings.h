#pragma once
// Tuning of the geometry extraction, read from the environment at every extraction call. Each
// reader takes the environment its owner hands down; given none it sees no variable set.

#include "base/environment.h"

namespace ifc {

// How the geometry iterator may reuse representations between products.
enum class RepresentationReuseMode : int {
  Disabled = 0,
  Permissive = 1,
  CacheShapes = 2,
  PermissiveCacheShapes = 3,
};

// The coarsest linear deflection a load takes, in metres. The mesher leaves out edges shorter than
// a tenth of the deflection, so beyond a metre the curved faces of a building's members (columns,
// pipes, basins a few decimetres across) get no triangles at all, and at 1E300 a model of curved
// items loads with none: a deflection that coarse draws less, not faster.
inline constexpr double kMaxLinearDeflection = 1.0;

// STELVANE2_IFC_LINEAR_DEFLECTION, default 0.1. Only a finite number greater than 0 and at most
// kMaxLinearDeflection is taken; leading white space is allowed, anything after the number is not.
[[nodiscard]] double readLinearDeflection(const base::IEnvironment& environment = base::emptyEnvironment());
// STELVANE2_IFC_ANGULAR_DEFLECTION, default 0.5, read as above.
[[nodiscard]] double readAngularDeflection(const base::IEnvironment& environment = base::emptyEnvironment());
// STELVANE2_IFC_REUSE_MODE: "disabled", "permissive", "cache-shapes" or
// "permissive-cache-shapes", exact and case-sensitive; anything else gives Disabled.
[[nodiscard]] RepresentationReuseMode readReuseMode(
    const base::IEnvironment& environment = base::emptyEnvironment());
// The mode's name as the variable spells it; "disabled" for any value outside 1 to 3.
[[nodiscard]] const char* reuseModeName(RepresentationReuseMode mode);

// The three tuning variables of one extraction, read in the order readReuseMode,
// readLinearDeflection, readAngularDeflection (so their warnings come in that order). Read once
// for calls that run side by side, so that a value is warned about once.
struct ExtractionTuning {
  RepresentationReuseMode reuseMode = RepresentationReuseMode::Disabled;
  double linearDeflection = 0.1;
  double angularDeflection = 0.5;
};
[[nodiscard]] ExtractionTuning readExtractionTuning(const base::IEnvironment& environment = base::emptyEnvironment());

} // namespace ifc
