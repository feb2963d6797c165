#pragma once
// A point or vector of three doubles, the one record the CAD conversion and the bar export share.

namespace base {

struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

} // namespace base
