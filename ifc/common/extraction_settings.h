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

// STELVANE2_IFC_LINEAR_DEFLECTION, default 0.1. Only a finite number greater than 0 is taken;
// leading white space is allowed, anything after the number is not.
[[nodiscard]] double readLinearDeflection(const base::IEnvironment& environment = base::emptyEnvironment());
// STELVANE2_IFC_ANGULAR_DEFLECTION, default 0.5, read as above.
[[nodiscard]] double readAngularDeflection(const base::IEnvironment& environment = base::emptyEnvironment());
// STELVANE2_IFC_REUSE_MODE: "disabled", "permissive", "cache-shapes" or
// "permissive-cache-shapes", exact and case-sensitive; anything else gives Disabled.
[[nodiscard]] RepresentationReuseMode readReuseMode(
    const base::IEnvironment& environment = base::emptyEnvironment());
// The mode's name as the variable spells it; "disabled" for any value outside 1 to 3.
[[nodiscard]] const char* reuseModeName(RepresentationReuseMode mode);

} // namespace ifc
