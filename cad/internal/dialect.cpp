/*
 * Turns the positional values of XData groups into drawing settings, colours, property sets and
 * planes. The readers share no state and may run in any order; each tests how many values a group
 * holds before it indexes into them. Absent data gives an unset colour, an empty list or no plane,
 * whereas absent circle settings throw, since the unit stored there sets the scale of every
 * length.
 */
#include "cad/internal/dialect.h"

#include <limits>
#include <stdexcept>
#include <string_view>

#include "cad/internal/text_encoding.h"

namespace cad {
namespace {

// A unit that does not fit would wrap to some other scale, so it is refused instead.
std::int32_t settingAsInt32(const DxfXDataValue& value, const char* name) {
  // The range test runs on the 64-bit value, before the cast: 4294967297 would otherwise come out
  // as 1.
  const std::int64_t v = value.toInteger();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw std::runtime_error(std::string("Invalid integer ") + name + ": '" + dxfTextExcerpt(value.toText()) + "'");
  return static_cast<std::int32_t>(v);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

} // namespace

double CadSettings::unitScale() const {
  if (distanceUnitMm <= 0) throw std::runtime_error("DistanceUnitMM must be positive");
  // A setting of 1000 gives the factor 1, a setting of 10 gives 100. The test above keeps zero out
  // of the divisor.
  return 1000.0 / static_cast<double>(distanceUnitMm);
}

CadCircleSettings readCircleSettings(const DxfDocument& document) {
  CadCircleSettings result;
  if (document.circles.empty() || document.circles.front().xdata.empty())
    throw std::runtime_error("CAD DXF has no Circle settings XData");
  const std::vector<DxfXDataValue>& values = document.circles.front().xdata.front().values;
  if (values.size() < 2) throw std::runtime_error("Circle settings XData too short");
  result.settings.distanceUnitMm = settingAsInt32(values[1], "DistanceUnitMM");
  // Nothing reads the second setting, so a value beyond 32 bits only wraps like the CAD side's.
  if (values.size() >= 4) result.settings.secondSetting = static_cast<std::int32_t>(values[3].toInteger());
  // Names sit at positions 5, 7, 9 and so on up to 43. A group of 8 values fills the first two
  // names, and the rest stay empty.
  if (values.size() >= 6) {
    for (std::size_t i = 0; i < kStoreyNameCount && 5 + 2 * i < values.size(); ++i)
      result.storeyNames[i] = dxfTextToUtf8(values[5 + 2 * i].toText());
  }
  return result;
}

CadColor readColorXData(const std::vector<DxfXDataGroup>& groups) {
  CadColor colour;
  const DxfXDataGroup* group = findXDataGroup(groups, "COLOR");
  if (!group || group->values.size() < 4) return colour;
  colour.set = true;
  colour.colorIndex = group->values[1].toInteger();
  const std::int64_t packed = group->values[3].toInteger();
  // A packed value of 33023 is 128 * 256 + 255, so red is 255, green 128 and blue 0. The masks
  // keep each part within 0 to 255 even for a negative value.
  colour.r = static_cast<int>(packed & 0xFF);
  colour.g = static_cast<int>((packed >> 8) & 0xFF);
  colour.b = static_cast<int>((packed >> 16) & 0xFF);
  return colour;
}

CadPropertySets readPropsXData(const std::vector<DxfXDataGroup>& groups) {
  CadPropertySets sets;
  for (const DxfXDataGroup& group : groups) {
    if (group.appId.size() < 5 || !startsWith(group.appId, "PROPS")) continue;
    std::vector<CadProperty> properties;
    // The bound tests the value's position, so a last label without a value is dropped: 5 values
    // make two properties.
    for (std::size_t k = 0; 2 * k + 1 < group.values.size(); ++k) {
      const std::string label = group.values[2 * k].toText();
      const DxfXDataValue& value = group.values[2 * k + 1];
      const bool real = startsWith(label, "D_");
      const bool integer = startsWith(label, "L_");
      CadProperty property;
      property.name = dxfTextToUtf8(real || integer || startsWith(label, "S_") ? label.substr(2) : label);
      // The prefix alone does not decide the kind; the stored value must agree with it. A "D_"
      // label on a text value loses its prefix but is kept as Text.
      if (real && value.kind == DxfXDataKind::Real) {
        property.kind = CadPropertyKind::Real;
        property.real = value.toReal();
      } else if (integer && (value.kind == DxfXDataKind::Int16 || value.kind == DxfXDataKind::Int32)) {
        property.kind = CadPropertyKind::Integer;
        property.integer = value.toInteger();
      } else {
        property.kind = CadPropertyKind::Text;
        property.text = dxfTextToUtf8(value.toText());
      }
      properties.push_back(std::move(property));
    }
    if (!properties.empty()) sets.push_back(std::move(properties));
  }
  return sets;
}

std::optional<CadPlane> readPlaneXData(const DxfXDataGroup& group, int start) {
  // A negative start would become a huge index in the cast below.
  if (start < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(start);
  const std::vector<DxfXDataValue>& v = group.values;
  // The last position read is start + 11, hence the 12. The length is tested first because the
  // label lookup already indexes the group. Only this first label is compared; the others are
  // taken on trust of their position.
  if (v.size() < i + 12 || v[i].toText() != "D_PtX") return std::nullopt;
  const Point point{v[i + 1].toReal(), v[i + 3].toReal(), v[i + 5].toReal()};
  const Point raw{v[i + 7].toReal(), v[i + 9].toReal(), v[i + 11].toReal()};
  CadPlane plane;
  plane.normal = normalizeOrUp(raw);
  // The offset must use the unit normal, not the raw one: for raw (0, 0, 2) and point (1, 1, 3) it
  // is 3, where the raw vector would give 6.
  plane.offset = dotProduct(plane.normal, point);
  return plane;
}

} // namespace cad
