#pragma once
// The DXF writer's input: one 3D polyline per bar with its extended data (XData) groups.

#include <cstdint>
#include <string>
#include <vector>

#include "base/point.h"

namespace exports {

// The DXF group codes each kind is written with: String 1000, Int16 1070, Int32 1071, Real 1040,
// Point 1010/1020/1030.
enum class RebarXDataItemKind : std::int32_t {
  String = 0,
  Int16 = 1,
  Int32 = 2,
  Real = 3,
  Point = 4,
};

// One XData value; the fields its kind does not use stay empty or zero.
struct RebarXDataItem {
  RebarXDataItemKind kind = RebarXDataItemKind::String;
  std::string text;         // String
  std::int32_t integer = 0; // Int16 (written unchecked under 1070) and Int32
  double real = 0.0;        // Real; a non-finite value is written as 0.0
  base::Point point;        // Point
};

struct RebarXDataGroup {
  // The registered application name. Any text is accepted: the writer derives the name it writes
  // (and registers in the APPID table) from it, see dxf_application_names.h.
  std::string application;
  std::vector<RebarXDataItem> items;
};

struct RebarPolylineRecord {
  std::vector<base::Point> points; // vertices in order; a record without points writes no entity
  std::vector<RebarXDataGroup> xdata; // in output order
};

} // namespace exports
