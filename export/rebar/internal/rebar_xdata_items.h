#pragma once
// The XData items of one bar: constructors and the typing of property values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/dxf/rebar_dxf_records.h"

namespace exports {

[[nodiscard]] RebarXDataItem makeTextItem(std::string text);
[[nodiscard]] RebarXDataItem makeInt32Item(std::int32_t value);
[[nodiscard]] RebarXDataItem makeRealItem(double value);
[[nodiscard]] RebarXDataItem makePointItem(const base::Point& point);

// Appends the items of one property: nothing when the name or the value is empty or the value is
// exactly "null"; otherwise a String with the name, then the value as
// - Int32 when it reads as a base-10 integer in the 32-bit range (leading white space and a sign
//   allowed) followed by spaces and tabs only;
// - Real when it reads as a finite real (decimal or hexadecimal) followed by spaces and tabs only;
// - String, the text unchanged, otherwise. Texts that read as an infinity or not-a-number ("inf",
//   "nan", "infinity", "1e999") stay Strings, since a DXF real cannot carry them.
void appendTypedPropertyItems(std::string_view name, std::string_view value, std::vector<RebarXDataItem>& items);

} // namespace exports
