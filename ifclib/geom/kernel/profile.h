#pragma once
// Planar profiles: the parameterised section shapes of IFC's profile definitions and arbitrary
// closed areas, as OpenCASCADE faces in the XY plane (Z = 0).
//
// Parameterised shapes follow IFC's conventions: the shape is centred on the centre of its
// bounding box (the trapezium on its bottom edge's midpoint and half its height), depth along Y,
// width along X. Optional radii are 0 when absent; a radius that does not fit its corner is
// reduced to the largest that does.

#include <string>
#include <variant>
#include <vector>

#include <TopoDS_Face.hxx>

#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

struct RectangleProfile {
  double xDim = 0.0;
  double yDim = 0.0;
};

struct RoundedRectangleProfile {
  double xDim = 0.0;
  double yDim = 0.0;
  double roundingRadius = 0.0;
};

// A rectangular tube section; the inner rectangle is inset by wallThickness on every side.
struct RectangleHollowProfile {
  double xDim = 0.0;
  double yDim = 0.0;
  double wallThickness = 0.0;
  double innerFilletRadius = 0.0;
  double outerFilletRadius = 0.0;
};

struct CircleProfile {
  double radius = 0.0;
};

// A ring: outer radius `radius`, inner radius radius - wallThickness.
struct CircleHollowProfile {
  double radius = 0.0;
  double wallThickness = 0.0;
};

// semiAxis1 along X, semiAxis2 along Y.
struct EllipseProfile {
  double semiAxis1 = 0.0;
  double semiAxis2 = 0.0;
};

// Symmetric I or H section; filletRadius rounds the web-flange corners, flangeEdgeRadius the
// inner corners of the flange tips. flangeSlope (radians) tapers the inner flange faces of
// tapered sections; the flange thickness is then the one halfway along the flange outstand, so
// the area does not change with the slope.
struct IShapeProfile {
  double overallWidth = 0.0;
  double overallDepth = 0.0;
  double webThickness = 0.0;
  double flangeThickness = 0.0;
  double filletRadius = 0.0;
  double flangeEdgeRadius = 0.0;
  double flangeSlope = 0.0;
};

// Singly symmetric I section, both flanges centred on the web; topFlangeThickness 0 means the
// bottom flange's thickness.
struct AsymmetricIShapeProfile {
  double bottomFlangeWidth = 0.0;
  double overallDepth = 0.0;
  double webThickness = 0.0;
  double bottomFlangeThickness = 0.0;
  double topFlangeWidth = 0.0;
  double topFlangeThickness = 0.0;
  double bottomFlangeFilletRadius = 0.0;
  double topFlangeFilletRadius = 0.0;
  double bottomFlangeEdgeRadius = 0.0;
  double topFlangeEdgeRadius = 0.0;
  double bottomFlangeSlope = 0.0;
  double topFlangeSlope = 0.0;
};

// Angle: the leg of length `depth` along +Y, the leg of `width` along +X, meeting at the
// bottom-left corner; width 0 means an equal-sided angle.
struct LShapeProfile {
  double depth = 0.0;
  double width = 0.0;
  double thickness = 0.0;
  double filletRadius = 0.0;
  double edgeRadius = 0.0;
};

// Tee: flange at the top (+Y), web down.
struct TShapeProfile {
  double depth = 0.0;
  double flangeWidth = 0.0;
  double webThickness = 0.0;
  double flangeThickness = 0.0;
  double filletRadius = 0.0;
  double flangeEdgeRadius = 0.0;
  double webEdgeRadius = 0.0;
};

// Channel: web on the -X side, flanges pointing to +X; flangeSlope as for IShapeProfile.
struct UShapeProfile {
  double depth = 0.0;
  double flangeWidth = 0.0;
  double webThickness = 0.0;
  double flangeThickness = 0.0;
  double filletRadius = 0.0;
  double edgeRadius = 0.0;
  double flangeSlope = 0.0;
};

// Cold-formed lipped channel: web on the -X side, lips of length `girth` turned inwards at the
// +X ends of the flanges; internalFilletRadius on the inside of every bend (outside: plus the
// wall thickness).
struct CShapeProfile {
  double depth = 0.0;
  double width = 0.0;
  double wallThickness = 0.0;
  double girth = 0.0;
  double internalFilletRadius = 0.0;
};

// Zed: web centred on Y, top flange towards -X, bottom flange towards +X; flangeWidth includes
// the web.
struct ZShapeProfile {
  double depth = 0.0;
  double flangeWidth = 0.0;
  double webThickness = 0.0;
  double flangeThickness = 0.0;
  double filletRadius = 0.0;
  double edgeRadius = 0.0;
};

// Bottom edge from -bottomXDim/2 to +bottomXDim/2 at y = -yDim/2; top edge from
// -bottomXDim/2 + topXOffset, topXDim long, at y = +yDim/2.
struct TrapeziumProfile {
  double bottomXDim = 0.0;
  double topXDim = 0.0;
  double yDim = 0.0;
  double topXOffset = 0.0;
};

// An area bounded by closed curves in the XY plane (Z ignored); inner curves are voids. Curves
// may run either way round; open ends are closed with a straight segment.
struct ArbitraryProfile {
  Curve outer;
  std::vector<Curve> inner;
};

using ProfileShape =
    std::variant<RectangleProfile, RoundedRectangleProfile, RectangleHollowProfile, CircleProfile,
                 CircleHollowProfile, EllipseProfile, IShapeProfile, AsymmetricIShapeProfile, LShapeProfile,
                 TShapeProfile, UShapeProfile, CShapeProfile, ZShapeProfile, TrapeziumProfile, ArbitraryProfile>;

struct Profile {
  ProfileShape shape;
  // The profile's 2D position (IfcAxis2Placement2D or a derived profile's operator) as a
  // transform of the XY plane; identity when absent.
  Matrix4 position;
};

// The profile's area as a face in the XY plane with its normal along +Z (outer boundary
// counter-clockwise). Throws GeometryError for non-positive dimensions or a profile whose parts
// do not fit (e.g. a wall thicker than half the section).
[[nodiscard]] TopoDS_Face makeProfileFace(const Profile& profile);

// Why a profile boundary whose signed area is zero encloses nothing a face can be built of: its
// curve does not return to its start, "profile curve does not close (gap <d> m)" (the gap as
// closed would enclose no area); or it returns but crosses itself, "profile curve crosses itself"
// (lobes of opposite turn cancel, as in a bow tie); else "profile of zero area" (all of it on one
// line, or no extent at all).
[[nodiscard]] std::string zeroAreaReason(const Curve& boundary);

// The boundary of a parameterised shape or of an arbitrary profile's outer curve as kernel
// curves (outer first, then voids), after `position`; exposed for tests and for profile sweeps.
[[nodiscard]] std::vector<Curve> profileBoundaries(const Profile& profile);

// The area of IFC's centre line profile: a band of `thickness` centred on `centre` (in the XY
// plane; followed on arcs as sampleCurve does with the two limits), its sides mitred at corners
// and its ends squared off across the curve. A centre line that returns to its start makes a
// ring, the inner side its void. Throws GeometryError for a thickness that is not positive or a
// line of no length.
[[nodiscard]] ArbitraryProfile centreLineBand(const Curve& centre, double thickness, double maxDeviation,
                                              double maxAngle);

// A copy of `curve` mapped by `m` (arcs keep their shape under rigid and uniform transforms).
[[nodiscard]] Curve transformCurve(const Curve& curve, const Matrix4& m);

// Area of a face (or of all faces of a shape), for checks.
[[nodiscard]] double shapeArea(const TopoDS_Shape& shape);

} // namespace ifclib::geom::kernel
