#pragma once
// The type groups of the spatial-structure panel: the one table that gathers IFC classes into a
// few families ("Walls", "Doors", ...), and the two lookups over it. Every class the table does
// not list belongs to the fallback group "Other", which has no row of its own.
//
// Names compare byte for byte (case-sensitive). The table is built on first use, thread-safely,
// and never changes afterwards, so both lookups may run on any thread.

#include <string>
#include <vector>

namespace ui {

struct ProductTypeGroup {
  std::string name;
  std::vector<std::string> ifcClasses; // in table order
};

inline constexpr const char* kOtherTypeGroup = "Other";

// The nine rows in table order; no class appears in two rows.
[[nodiscard]] const std::vector<ProductTypeGroup>& productTypeGroups();

// The name of the first row whose classes hold `ifcClass`, else "Other".
[[nodiscard]] std::string groupOfIfcClass(const std::string& ifcClass);

// A copy of the classes of the row named `group`; empty for "Other" and for unknown names.
[[nodiscard]] std::vector<std::string> ifcClassesOfGroup(const std::string& group);

} // namespace ui
