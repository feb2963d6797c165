#pragma once

namespace exports {

// A point or vector in the model units of the source file.
struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

} // namespace exports
