#pragma once
// The entities of a CAD DXF drawing: LINE, LWPOLYLINE and CIRCLE with their handles, layers,
// geometry and typed extended data (XData). Plain values; a DxfDocument owns all it holds and is
// immutable once the reader hands it over.
//
// Texts are the bytes of the file (trimmed where noted): no code page conversion takes place here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cad/geometry.h"

namespace cad {

// One group of the file: the code and the value line with one trailing carriage return removed.
struct DxfGroupPair {
  std::int32_t code = 0;
  std::string value;
};

enum class DxfXDataKind : int {
  Text = 0,  // groups 1000, 1003, 1005
  Real = 1,  // groups 1010-1013, 1020-1023, 1030-1033, 1040-1042, 1050
  Int16 = 2, // group 1070
  Int32 = 3, // group 1071
};

struct DxfXDataValue {
  DxfXDataKind kind = DxfXDataKind::Text;
  // The trimmed value text as written, kept for every kind.
  std::string text;
  // Real: the value; Int16/Int32: the integer as a double; Text: 0.
  double real = 0.0;
  // Int16/Int32: the value; Text/Real: 0.
  std::int64_t integer = 0;

  // Int16/Int32: `integer`; Real: truncated toward zero (fails when not finite or outside the
  // 64-bit range); Text: the text as a strict 64-bit integer. Throws std::runtime_error.
  [[nodiscard]] std::int64_t toInteger() const;
  // Real: `real` (fails when not finite); Int16/Int32: `integer`; Text: the text as a strict
  // finite real. Throws std::runtime_error.
  [[nodiscard]] double toReal() const;
  // The text as written when it is not empty, whatever the kind; otherwise the number formatted
  // as a default stream would ("%g" for reals). Throws std::runtime_error for a non-finite real.
  [[nodiscard]] std::string toText() const;
};

struct DxfXDataGroup {
  std::string appId; // trimmed group 1001
  std::vector<DxfXDataValue> values;
};

struct DxfLine {
  std::string handle;
  std::string layer;
  Point start;
  Point end;
  std::vector<DxfXDataGroup> xdata;
};

struct DxfLwPolylineVertex {
  double x = 0.0;
  double y = 0.0;
  double bulge = 0.0;
};

struct DxfLwPolyline {
  std::string handle;
  std::string layer;
  bool closed = false;
  double elevation = 0.0;
  Point extrusion{0.0, 0.0, 1.0};
  std::vector<DxfLwPolylineVertex> vertices; // at least one once read
  Contour contour;                           // the sampled outline, see sampleLwPolylineContour
  std::vector<DxfXDataGroup> xdata;
};

struct DxfCircle {
  std::string handle;
  std::string layer;
  Point centre;
  double radius = 0.0;
  std::vector<DxfXDataGroup> xdata;
};

struct DxfDocument {
  std::vector<DxfLine> lines;
  std::vector<DxfLwPolyline> lwPolylines;
  std::vector<DxfCircle> circles;
  // Normalised handle (trimmed, ASCII upper case) to an index into lwPolylines; a later polyline
  // with the same handle wins.
  std::unordered_map<std::string, std::size_t> lwPolylineByHandle;

  // The polyline whose normalised handle equals the normalised `handle`; null when the handle is
  // empty or unknown. The pointer lives as long as the document.
  [[nodiscard]] const DxfLwPolyline* findLwPolyline(std::string_view handle) const;
};

// The first group whose appId equals `appId` exactly (case-sensitive); null when there is none.
[[nodiscard]] const DxfXDataGroup* findXDataGroup(const std::vector<DxfXDataGroup>& groups, std::string_view appId);

} // namespace cad
