#pragma once
// The one exception type of the IFC library: a missing attribute, a value of another kind than
// asked for, an id that names no instance, an unknown entity or schema name. Messages name the
// entity as "#id=IFCTYPE" and the attribute.

#include <stdexcept>

namespace ifclib {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace ifclib
