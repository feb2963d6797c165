#pragma once
// What the iterator's readers share for reading the model: the model's attribute helpers
// (ifclib/model/attributes.h: an attribute a schema lacks reads as absent, typed values are
// unwrapped) and its error type, the error of an item kind the iterator does not convert, and
// ASCII case-insensitive comparison of representation identifiers, context types and unit names.

#include <stdexcept>
#include <string_view>

#include "ifclib/error.h"
#include "ifclib/model/attributes.h"

namespace ifclib::geom::detail {

// An item of a type the iterator does not convert.
class UnsupportedItem : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

[[nodiscard]] inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

} // namespace ifclib::geom::detail
