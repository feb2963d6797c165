#pragma once
// Writes small drawings in the CAD dialect as ASCII DXF text, so tests state their input in a few
// lines: a settings CIRCLE first, then walls, slabs, beams, extrusions, intersections, openings,
// linked polylines, each with the XData groups the dialect expects. Numbers are written with the
// shortest round-trip text, so what a test passes in is what the reader reads back.

#include <optional>
#include <string>
#include <vector>

#include "cad/dxf_document.h"

namespace cadtest {

// One XData value as it appears in the file: its group code and its value line.
struct XValue {
  int code = 1000;
  std::string text;
};

XValue text(std::string value);    // 1000
XValue real(double value);         // 1040
XValue realText(std::string raw);  // 1040 with the value line exactly as given
XValue int16(int value);           // 1070
XValue int32(long long value);     // 1071

struct XGroup {
  std::string appId;
  std::vector<XValue> values;
};

struct XY {
  double x = 0.0;
  double y = 0.0;
  double bulge = 0.0;
};

struct XYZ {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Axis-aligned rectangle from (x0, y0) to (x1, y1), drawn clockwise seen from +Z.
std::vector<XY> rectangle(double x0, double y0, double x1, double y1);

// "COLOR": colour index at 1, packed colour (red in the lowest byte) at 3.
XGroup colorGroup(int colorIndex, long long packed);
// A property group: label/value pairs as given.
XGroup propsGroup(const std::string& appId, std::vector<XValue> labelsAndValues);
// "PLANES": the bottom record at 0 and the top record at 12 (point, then normal).
XGroup planesGroup(XYZ bottomPoint, XYZ bottomNormal, XYZ topPoint, XYZ topNormal);
// Horizontal planes at the two heights, normals up.
XGroup horizontalPlanes(double bottomZ, double topZ);

struct WallSpec {
  std::vector<XY> outline;
  XValue stage = int16(0);
  std::optional<XGroup> planes = horizontalPlanes(0.0, 3.0); // nullopt: no "PLANES" group
  std::vector<std::string> openings;                         // handles after "O_HOLE" keys
  std::vector<XGroup> extra;                                 // colour, properties, ...
};

struct SlabHoleSpec {
  std::string handle;
  XValue depth = real(0.0); // its sign picks top-down, bottom-up or the full thickness
};

struct SlabSpec {
  std::vector<XY> outline;
  XValue stage = int16(0);
  std::optional<XGroup> planes = horizontalPlanes(0.0, 0.3);
  std::string topOutline; // handle after "O_TOP"; empty: none
  std::vector<SlabHoleSpec> holes;
  std::vector<XGroup> extra;
};

struct BeamSpec {
  XYZ start;
  XYZ end{0.0, 0.0, 3.0};
  XValue stage = int16(0);
  std::vector<XYZ> profile{{-0.1, -0.1, 0.0}, {0.1, -0.1, 0.0}, {0.1, 0.1, 0.0}, {-0.1, 0.1, 0.0}};
  std::vector<XGroup> extra;
};

struct ExtrusionSpec {
  std::vector<XY> outline;
  XValue stage = int16(0);
  std::optional<XYZ> depth = XYZ{0.0, 0.0, 1.0}; // nullopt: the group stops before the depth vector
  double elevation = 0.0;
  XYZ direction{0.0, 0.0, 1.0};
  std::string cutter; // handle after "O_cutter": an intersection; empty: a plain extrusion
  std::vector<XGroup> extra;
};

// The groups as the reader reads them back (written on a LINE and parsed).
std::vector<cad::DxfXDataGroup> readGroups(const std::vector<XGroup>& groups);

class DialectDrawing {
public:
  // The settings circle: DistanceUnitMM at position 1, the second setting at 3, then one
  // label/name pair per storey name.
  explicit DialectDrawing(XValue distanceUnitMm = int16(1000), std::vector<std::string> storeyNames = {});

  // Each returns the handle it gave the entity.
  std::string wall(const WallSpec& item);
  std::string slab(const SlabSpec& item);
  std::string beam(const BeamSpec& item);
  std::string extrusion(const ExtrusionSpec& item);
  // An opening outline for walls: "HOLE" group with its lower z at 1 and height at 3.
  std::string opening(const std::vector<XY>& outline, double lowerZ, double height);
  // Any closed LWPOLYLINE, e.g. a slab's top outline or a cutter.
  std::string polyline(const std::string& layer, const std::vector<XY>& outline, std::vector<XGroup> groups = {},
                       double elevation = 0.0, XYZ extrusion = {0.0, 0.0, 1.0});
  std::string line(const std::string& layer, XYZ start, XYZ end, std::vector<XGroup> groups);

  // The whole drawing: a small HEADER, the ENTITIES section and EOF, with "\n" line ends.
  [[nodiscard]] std::string dxf() const;
  // The drawing parsed by the reader.
  [[nodiscard]] cad::DxfDocument document() const;

private:
  std::string nextHandle();
  void appendXData(const std::vector<XGroup>& groups);
  void pair(int code, const std::string& value);
  void pair(int code, double value);

  std::string entities_;
  int handleCounter_ = 0x100;
};

} // namespace cadtest
