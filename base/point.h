#pragma once
// The CAD conversion's and the bar export's name for a point or vector of three doubles.

#include "base/matrix4.h"

namespace base {

using Point = Vec3;

} // namespace base
