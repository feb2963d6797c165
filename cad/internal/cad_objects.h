#pragma once
// CAD objects from the dialect: one beam per LINE, and one object per LWPOLYLINE on the layers
// "WALL_BOTTOM" (wall), "SLAB_BOTTOM" (slab) and "EXTRUDE" (extruded solid, or its intersection
// with a cutter polyline). Every length is multiplied by the drawing's unit scale; every text
// (stage, handle, property names and texts, storey names, the error) is UTF-8.
//
// All functions work only on their arguments and may run on any thread.

#include <string>
#include <vector>

#include "cad/dxf_document.h"
#include "cad/geometry.h"
#include "cad/internal/dialect.h"

namespace cad {

// The same words name the IFC products.
enum class CadObjectKind : int { Wall = 0, Slab = 1, Beam = 2, Extrudeable = 3, Composite = 4 };

// How a hole's plane offset o and depth d become a z range when the opening is authored:
// TopDown [o - d, o + 0.1], BottomUp [o - 0.1, o + d], FullThickness [o - 0.1, o + d + 0.1],
// WallOpening [o, o + d].
enum class CadHoleMode : int { TopDown = 0, BottomUp = 1, FullThickness = 2, WallOpening = 3 };

struct CadHole {
  std::string handle; // of the polyline that outlines the hole (UTF-8), for messages
  Contour contour; // clockwise in XY, scaled
  double depth = 0.0;
  Point planeNormal{0.0, 0.0, 1.0}; // always up: the hole's plane is horizontal
  double planeOffset = 0.0;         // the height the z range is measured from
  CadHoleMode mode = CadHoleMode::TopDown;
};

// The profile is placed in a system whose origin is elevation * direction + (0, 0, startOffset),
// whose Z axis is `direction` and whose X axis is `refDirection`, and extruded along that Z axis
// by `depth`: the DXF object coordinate system of an LWPOLYLINE. Depth 0 is possible here (a
// group without a depth vector); the authoring refuses such a solid.
struct CadExtrusion {
  Contour profile; // only x and y are used
  Point direction{0.0, 0.0, 1.0};
  Point refDirection{1.0, 0.0, 0.0};
  double depth = 0.0;
  double elevation = 0.0;
  double startOffset = 0.0;
};

// Which fields each kind fills (besides kind, stage, handle, colour, propertySets):
// Wall and Slab: bottomContour, topContour, bottomPlane, topPlane, holes;
// Beam: bottomContour (the section profile), beamStart, beamEnd, beamOrigin, beamDirection,
// beamLength; Extrudeable: extrusion; Composite: extrusion (base) and cutterExtrusion.
struct CadObject {
  CadObjectKind kind = CadObjectKind::Wall;
  std::string stage; // parsed as an integer by the conversion driver
  std::string handle;
  Contour bottomContour;
  Contour topContour;
  CadPlane bottomPlane;
  CadPlane topPlane;
  CadColor colour;
  CadPropertySets propertySets;
  std::vector<CadHole> holes;
  Point beamStart;
  Point beamEnd;
  Point beamOrigin;
  Point beamDirection{0.0, 0.0, 1.0};
  double beamLength = 0.0;
  CadExtrusion extrusion;
  CadExtrusion cutterExtrusion;
};

struct CadBuildResult {
  CadSettings settings;
  StoreyNames storeyNames;
  std::vector<CadObject> objects; // beams in LINE order, then polyline objects in polyline order
  std::string error;
  bool ok = false;
};

// The whole build; never throws for a bad drawing (memory that runs out passes as
// std::bad_alloc). The first fault ends it with ok false, the fault's message in `error` and no
// objects; settings and storey names keep what was read.
[[nodiscard]] CadBuildResult buildCadObjects(const DxfDocument& document);

// The builders below throw std::runtime_error on a fault. `scale` is the unit scale.
[[nodiscard]] CadObject buildBeamFromLine(const DxfLine& line, double scale);
[[nodiscard]] CadObject buildWall(const DxfLwPolyline& polyline, const DxfDocument& document, double scale);
[[nodiscard]] CadObject buildSlab(const DxfLwPolyline& polyline, const DxfDocument& document, double scale);
[[nodiscard]] CadObject buildExtrudeable(const DxfLwPolyline& polyline, double scale);
[[nodiscard]] CadObject buildCompositeFromExtrude(const DxfLwPolyline& polyline, const DxfDocument& document,
                                                  double scale);

// An opening of a wall: the straight outline through the polyline's vertices (bulges ignored),
// its lower z and height from the "HOLE" group (or the first group). Not rounded.
[[nodiscard]] CadHole makeWallOpening(const DxfLwPolyline& hole, double scale);
// A slab hole at the height of `plane`'s offset, brought to the nearest multiple of 0.0001 after
// scaling; only the offset of `plane` is used.
[[nodiscard]] CadHole makeSlabHole(const Contour& contour, double depth, const CadPlane& plane, CadHoleMode mode,
                                   double scale);
[[nodiscard]] CadExtrusion makeCadExtrusion(const Contour& contour, const Point& direction, double depth,
                                            double elevation, double startOffset, double scale);
// The extent of the contour across the axis (y for the x axis, x for the y axis) or `depth` for
// the z axis; throws "this axis is not yet handled" for any other axis.
[[nodiscard]] double cutterDepthForAxis(double depth, const Contour& contour, const Point& axis);
// The stage text of position 1 of a main group: integers and integral reals in decimal, any other
// value as written.
[[nodiscard]] std::string cadStageText(const DxfXDataValue& value);

} // namespace cad
