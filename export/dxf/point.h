#pragma once

#include "base/point.h"

namespace exports {

// A point or vector in the model units of the source file.
using Point = base::Point;

} // namespace exports
