#pragma once
// A named set of display texts: one property set or quantity set of a product or type object.

#include <string>
#include <utility>
#include <vector>

namespace records {

struct PropertySet {
  // The set's Name, or "PropertySet" / "Quantities" when the file leaves it empty.
  std::string name;
  // (property or quantity name, value text) in the file's order; never empty in a gathered
  // list; names are not de-duplicated.
  std::vector<std::pair<std::string, std::string>> items;
};

} // namespace records
