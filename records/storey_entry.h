#pragma once
// One building storey as the panels list it, or the sentinel for products without a storey.

#include <string>

namespace records {

// The storey key of every product without a storey; the panels recognise it by this exact text.
inline constexpr const char* kUnassignedStoreyKey = "STELVANE2_UNASSIGNED_STOREY";
inline constexpr const char* kUnassignedStoreyName = "Unassigned";
// The sentinel's elevation, the largest double, so that it sorts after every real storey.
inline constexpr double kUnassignedStoreyElevation = 1.7976931348623157e308;

struct StoreyEntry {
  std::string key;        // the storey's GlobalId, or kUnassignedStoreyKey
  std::string name;       // its Name (empty when unreadable), or "Unassigned"
  double elevation = 0.0; // its Elevation in the file's length unit (0 when unreadable)
};

} // namespace records
