#pragma once
// Readers of the XData groups that several kinds of CAD object share: the drawing settings on the
// first CIRCLE, the colour group "COLOR", the property groups "PROPS...", and the plane records of
// the group "PLANES".
//
// Values of a group are addressed by position from 0 in file order: even positions hold labels,
// odd ones values. Values are read only through DxfXDataValue's conversions, whose failures
// (std::runtime_error) pass on. Lengths are returned in drawing units. Texts that leave these
// readers for the IFC model are UTF-8 (dxfTextToUtf8).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cad/dxf_document.h"
#include "cad/geometry.h"

namespace cad {

inline constexpr std::size_t kStoreyNameCount = 20;
using StoreyNames = std::array<std::string, kStoreyNameCount>;

struct CadSettings {
  std::int32_t distanceUnitMm = 1000; // the setting DistanceUnitMM
  std::int32_t secondSetting = 0;     // read and kept; nothing uses it

  // The factor for every length: 1000 / distanceUnitMm. Throws std::runtime_error
  // "DistanceUnitMM must be positive" when the setting is 0 or negative.
  [[nodiscard]] double unitScale() const;
};

struct CadCircleSettings {
  CadSettings settings;
  // Name i belongs to the stage i above the lowest stage in use.
  StoreyNames storeyNames;
};

struct CadColor {
  bool set = false; // true when the object has a usable "COLOR" group
  int r = 0;        // 0 to 255
  int g = 0;
  int b = 0;
  std::int64_t colorIndex = 0; // kept, not written to the IFC file
};

enum class CadPropertyKind : int { Real = 0, Integer = 1, Text = 2 };

struct CadProperty {
  std::string name; // the label without its "D_", "L_" or "S_" prefix
  CadPropertyKind kind = CadPropertyKind::Text;
  double real = 0.0;        // Real only
  std::int64_t integer = 0; // Integer only
  std::string text;         // Text only
};

// One list per property group; the first property names the set.
using CadPropertySets = std::vector<std::vector<CadProperty>>;

// The settings group is the first XData group of the first CIRCLE, whatever its name. Throws
// std::runtime_error: "CAD DXF has no Circle settings XData", "Circle settings XData too short", a
// conversion message, or "Invalid integer DistanceUnitMM: '<text>'" when the unit does not fit
// 32 bits.
[[nodiscard]] CadCircleSettings readCircleSettings(const DxfDocument& document);

// The "COLOR" group: colour index at position 1, packed colour at position 3 with red in the
// lowest byte. Unset when the group is missing or shorter than 4 values.
[[nodiscard]] CadColor readColorXData(const std::vector<DxfXDataGroup>& groups);

// Every group whose name begins with "PROPS" (case-sensitive), in order; groups without a
// label/value pair add no list.
[[nodiscard]] CadPropertySets readPropsXData(const std::vector<DxfXDataGroup>& groups);

// The plane record starting at position `start` ("D_PtX", point x/y/z, normal x/y/z at the odd
// positions after it); nullopt when the record is not there. The normal is made unit length and
// the offset makes the plane pass through the point.
[[nodiscard]] std::optional<CadPlane> readPlaneXData(const DxfXDataGroup& group, int start);

} // namespace cad
