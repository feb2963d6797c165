/*
 * Reads single extended-data values as numbers or text and looks up polylines and data groups. The
 * numeric conversions branch on the kind a value was read with and parse text strictly, so a text
 * that is not wholly a number throws instead of yielding a partial result. The lookups return
 * pointers into the containers they search, or null when nothing matches, so a result must not
 * outlive or survive changes to its container.
 */
#include "cad/dxf_document.h"

#include <cmath>
#include <stdexcept>

#include "base/numtext.h"
#include "cad/internal/dxf_reader_text.h"

namespace cad {

std::int64_t DxfXDataValue::toInteger() const {
  switch (kind) {
  case DxfXDataKind::Int16:
  case DxfXDataKind::Int32:
    return integer;
  case DxfXDataKind::Real: {
    if (!std::isfinite(real)) throw std::runtime_error("Invalid integer XData value: non-finite real");
    // 2^63 is exact in a double; the int64 range is [-2^63, 2^63).
    constexpr double kTwo63 = 9223372036854775808.0;
    // The lower bound is accepted and the upper one refused, which keeps the cast below defined:
    // -2^63 passes, 2^63 throws, and -2.7 becomes -2.
    if (real < -kTwo63 || real >= kTwo63)
      throw std::runtime_error("Invalid integer XData value: real is out of range");
    return static_cast<std::int64_t>(std::trunc(real));
  }
  case DxfXDataKind::Text:
    break;
  }
  return parseStrictInt64(text, "XData value");
}

double DxfXDataValue::toReal() const {
  switch (kind) {
  case DxfXDataKind::Real:
    if (!std::isfinite(real)) throw std::runtime_error("Invalid real XData value: non-finite value");
    return real;
  case DxfXDataKind::Int16:
  case DxfXDataKind::Int32:
    return static_cast<double>(integer);
  case DxfXDataKind::Text:
    break;
  }
  return parseStrictReal(text, "XData value");
}

std::string DxfXDataValue::toText() const {
  // A real written as 1.50 stays 1.50; a real without text is formatted, so the non-finite check
  // applies to that case alone.
  if (!text.empty()) return text;
  switch (kind) {
  case DxfXDataKind::Real:
    if (!std::isfinite(real)) throw std::runtime_error("Invalid real XData value: non-finite value");
    return base::formatGeneral(real, 6);
  case DxfXDataKind::Int16:
  case DxfXDataKind::Int32:
    return base::formatInt(integer);
  case DxfXDataKind::Text:
    break;
  }
  return {};
}

const DxfLwPolyline* DxfDocument::findLwPolyline(std::string_view handle) const {
  const std::string key = toUpperAscii(trimWhitespace(handle));
  if (key.empty()) return nullptr;
  const auto it = lwPolylineByHandle.find(key);
  // The bound check keeps an index that no longer fits the vector from reading past its end.
  if (it == lwPolylineByHandle.end() || it->second >= lwPolylines.size()) return nullptr;
  return &lwPolylines[it->second];
}

const DxfXDataGroup* findXDataGroup(const std::vector<DxfXDataGroup>& groups, std::string_view appId) {
  for (const DxfXDataGroup& group : groups) {
    if (group.appId == appId) return &group;
  }
  return nullptr;
}

} // namespace cad
