#pragma once
// The reinforcing bars of an IFC file, read by express id: identity and descriptive data, property
// sets, the centreline of the first swept disk in world coordinates and, for bars drawn with
// several swept disks, the further disks' points and their start points' offsets from the axis.
//
// The centreline comes straight from the directrix polylines of the IfcSweptDiskSolid items of the
// bar's shape representations; nothing is tessellated. Only a composite curve of polylines is
// read as a directrix: a bare polyline directrix is refused and mapped items are not followed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/point.h"
#include "export/rebar/placement_resolution.h"
#include "ifclib/model/entity.h"
#include "records/property_set.h"

namespace exports {

using PropertySet = records::PropertySet;

// One requested id. A record that failed keeps what was read before the failing step; only valid
// records are meant for output.
struct RebarCentreline {
  std::int32_t expressId = 0;
  std::string globalId;
  std::vector<base::Point> centreline; // the first swept disk's directrix, joined, in world coordinates
  std::string nominalDiameterText; // formatTrimmedReal of the value; empty when unreadable
  double nominalDiameter = 0.0;
  std::string barLengthText;
  double barLength = 0.0;
  std::string name;
  std::string objectType;
  std::vector<PropertySet> propertySets; // one per IfcPropertySet of the bar, in the model's order
  std::vector<base::Point> offsets; // per further disk with points: its start's offset perpendicular to the axis
  std::vector<base::Point> allPoints; // the centreline, then every further disk's joined points
  bool valid = false;
  std::string error; // why the bar is not valid; empty when it is
};

struct RebarExtraction {
  std::vector<RebarCentreline> bars; // one per requested id, in request order (repeats repeat)
  std::uint64_t extracted = 0;       // valid records
  std::uint64_t failed = 0;          // records with an error
};

// Opens its own copy of `source` once and extracts each id in turn; per-bar problems go into the
// records (see the error texts below). A source the IFC library cannot open gives the log line
// "[ifc] RebarCentrelineExtract: source not good: <path>" and an empty result; so does an empty
// id list (without the line). Errors of the IFC library that the steps do not catch (reading a
// placement) reach the caller.
//
// Per-bar errors: "express id not found", "not an IfcReinforcingBar (type: <type>)",
// "no IfcSweptDiskSolid representation found", "failed to read SweptDiskSolid directrix",
// "failed to resolve object placement".
[[nodiscard]] RebarExtraction RebarCentrelineExtract(const std::string& source, const std::vector<std::int32_t>& ids);

// The steps, exposed for the tests.

// The bar's IfcPropertySet definitions through IsDefinedBy, single values only; real values as
// "%.17g", integers in decimal, other values as ifclib::propertyValueText shows them.
[[nodiscard]] std::vector<PropertySet> readRebarPropertySets(const ifclib::Entity& bar);
// The IfcSweptDiskSolid items of every IfcShapeRepresentation of the bar's product shape.
[[nodiscard]] std::vector<ifclib::Entity> findSweptDiskSolids(const ifclib::Entity& bar);
// Appends one point list per readable polyline segment of the solid's composite-curve directrix;
// a segment with SameSense false is appended reversed, so that the lists follow the curve's
// direction. True when at least one segment was appended.
[[nodiscard]] bool readDirectrixPolylines(const ifclib::Entity& solid, std::vector<std::vector<base::Point>>& segments);
// Appends the points of an IfcPolyline (a member that is no IfcCartesianPoint gives the origin);
// true when the list holds at least two points.
[[nodiscard]] bool readPolylinePoints(const ifclib::Entity& curve, std::vector<base::Point>& points);
[[nodiscard]] base::Point readCartesianPoint(const ifclib::Entity& point);
// The segments end to end; a segment that starts where the result ends (within 1e-9 on every
// axis) drops its first point.
[[nodiscard]] std::vector<base::Point> joinPolylineSegments(const std::vector<std::vector<base::Point>>& segments);
void transformPoints(std::vector<base::Point>& points, const Matrix4& placement);
// Per point, p - a with its component along the axis a->b removed; the plain difference when the
// axis is shorter than 1e-12.
[[nodiscard]] std::vector<base::Point> perpendicularOffsets(const base::Point& a, const base::Point& b, const std::vector<base::Point>& points);
// "%f" with trailing zeros and then a trailing point removed: 12.5 -> "12.5", 16 -> "16".
[[nodiscard]] std::string formatTrimmedReal(double value);

} // namespace exports
