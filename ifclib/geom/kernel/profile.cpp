/*
 * Turns a cross-section profile into boundary curves and those into a planar OpenCASCADE face.
 * profileBoundaries dispatches on the shape held in the profile to a boundaries overload, which
 * checks the dimensions and returns the outer curve first and voids after it; the profile's
 * placement is applied last. Parametric sections mostly pass through roundedPolygon, which does
 * the corner geometry for them. makeProfileFace relies on that order: it wires curve 0 as the
 * outline, adds the rest as voids and sets their directions from signedArea. centreLineBand stands
 * apart and turns a thickened open or closed line into an ArbitraryProfile that can take the same
 * path.
 */
#include "ifclib/geom/kernel/profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pln.hxx>

#include "ifclib/geom/kernel/occt_util.h"

namespace ifclib::geom::kernel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The comparison is negated so that NaN, which fails every comparison, is rejected along with zero
// and negative values.
void requirePositive(double v, const char* what) {
  if (!(v > 0.0) || !std::isfinite(v))
    throw GeometryError(std::string("profile ") + what + " must be positive");
}

// Radii are optional: a missing one given as zero, a negative one or a non-finite one means a
// sharp corner, not an error.
double optionalRadius(double r) { return (std::isfinite(r) && r > 0.0) ? r : 0.0; }

Vec2 sub(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
double len2(const Vec2& a) { return std::hypot(a.x, a.y); }

// A closed polygon whose corners are rounded with the given radii (0 = sharp), as lines and
// tangent arcs. Radii too large for their edges shrink so that neighbouring roundings meet at most.
Curve roundedPolygon(const std::vector<Vec2>& pts, const std::vector<double>& radii) {
  // `radii` must hold one entry for each point. The first pass finds how far each rounding reaches
  // along its two edges, the second limits that reach, and the last two place the arcs and join
  // them.
  const std::size_t n = pts.size();
  std::vector<double> t(n, 0.0), half(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = optionalRadius(radii[i]);
    if (r == 0.0)
      continue;
    const Vec2 d1 = sub(pts[(i + n - 1) % n], pts[i]);
    const Vec2 d2 = sub(pts[(i + 1) % n], pts[i]);
    const double l1 = len2(d1), l2 = len2(d2);
    // A repeated point has no edge direction, and dividing by its length below would give NaN.
    if (l1 <= 0.0 || l2 <= 0.0)
      continue;
    const double c = std::clamp((d1.x * d2.x + d1.y * d2.y) / (l1 * l2), -1.0, 1.0);
    const double alpha = std::acos(c);
    // A corner that is almost straight has nothing to round, and one folded back on itself would
    // need a tangent length without bound; both stay sharp.
    if (alpha < 1e-6 || alpha > std::numbers::pi - 1e-6)
      continue;
    half[i] = alpha / 2.0;
    // The distance from the corner to each tangent point. At a right angle tan(45°) is 1, so a
    // radius of 10 uses up 10 of each edge; at 60° it uses about 17.3.
    t[i] = r / std::tan(half[i]);
  }
  // Scaling both ends of an edge by f makes their sum fit its length. Two reaches of 10 on an edge
  // of 15 give f = 0.75, so 7.5 each. A corner keeps the smaller factor of its two edges, so
  // neither edge is overrun.
  std::vector<double> cap(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const double l = len2(sub(pts[j], pts[i]));
    if (t[i] + t[j] > l && t[i] + t[j] > 0.0) {
      const double f = l / (t[i] + t[j]);
      cap[i] = std::min(cap[i], f);
      cap[j] = std::min(cap[j], f);
    }
  }
  std::vector<Vec3> entry(n), exit(n), mid(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 p{pts[i].x, pts[i].y, 0.0};
    const Vec3 prev{pts[(i + n - 1) % n].x, pts[(i + n - 1) % n].y, 0.0};
    const Vec3 next{pts[(i + 1) % n].x, pts[(i + 1) % n].y, 0.0};
    t[i] *= cap[i];
    if (t[i] <= 0.0) {
      // A sharp corner enters and leaves at the same point, so the joining loop below needs no
      // special case for it.
      entry[i] = exit[i] = p;
      continue;
    }
    const Vec3 d1 = normalized(prev - p);
    const Vec3 d2 = normalized(next - p);
    entry[i] = p + d1 * t[i];
    exit[i] = p + d2 * t[i];
    // The radius is worked back from the limited tangent length, not taken from `radii`, so that
    // the arc stays tangent to both edges after shrinking.
    const double r = t[i] * std::tan(half[i]);
    const Vec3 bis = normalized(d1 + d2);
    // The centre lies on the bisector at r / sin(half) from the corner; stepping back by r towards
    // the corner gives the arc's middle point. This holds for inward corners too, as the angle is
    // measured between the edges.
    const Vec3 centre = p + bis * (r / std::sin(half[i]));
    mid[i] = centre - bis * r;
  }
  Curve curve;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] > 0.0)
      curve.segments.push_back(ArcThroughPoints{entry[i], mid[i], exit[i]});
    // Where two roundings use up the whole edge between them, no line is left, and a segment of
    // zero length must not enter the curve.
    const std::size_t j = (i + 1) % n;
    if (length(entry[j] - exit[i]) > 0.0)
      curve.segments.push_back(LineSegment{exit[i], entry[j]});
  }
  return curve;
}

Curve sharpPolygon(const std::vector<Vec2>& pts) { return roundedPolygon(pts, std::vector<double>(pts.size(), 0.0)); }

// One arc over the full turn closes on itself, so no joining segment is needed.
Curve fullCircle(double r) {
  requirePositive(r, "radius");
  return Curve{{CircularArc{Matrix4::identity(), r, 0.0, kTwoPi, true}}};
}

// The corners run counter-clockwise from the lower left, with the origin at the centre.
std::vector<Curve> boundaries(const RectangleProfile& p) {
  requirePositive(p.xDim, "XDim");
  requirePositive(p.yDim, "YDim");
  const double x = p.xDim / 2, y = p.yDim / 2;
  return {sharpPolygon({{-x, -y}, {x, -y}, {x, y}, {-x, y}})};
}

std::vector<Curve> boundaries(const RoundedRectangleProfile& p) {
  requirePositive(p.xDim, "XDim");
  requirePositive(p.yDim, "YDim");
  const double x = p.xDim / 2, y = p.yDim / 2, r = p.roundingRadius;
  return {roundedPolygon({{-x, -y}, {x, -y}, {x, y}, {-x, y}}, {r, r, r, r})};
}

std::vector<Curve> boundaries(const RectangleHollowProfile& p) {
  requirePositive(p.xDim, "XDim");
  requirePositive(p.yDim, "YDim");
  requirePositive(p.wallThickness, "WallThickness");
  // Equality is refused too: a 100 by 60 section with walls of 30 would have a void of zero
  // height.
  if (2 * p.wallThickness >= std::min(p.xDim, p.yDim))
    throw GeometryError("hollow rectangle wall thickness leaves no void");
  const double x = p.xDim / 2, y = p.yDim / 2, xi = x - p.wallThickness, yi = y - p.wallThickness;
  const double ro = p.outerFilletRadius, ri = p.innerFilletRadius;
  // Both loops run counter-clockwise; makeProfileFace turns the void round. The inner radius is
  // used as given and is not derived from the outer one.
  return {roundedPolygon({{-x, -y}, {x, -y}, {x, y}, {-x, y}}, {ro, ro, ro, ro}),
          roundedPolygon({{-xi, -yi}, {xi, -yi}, {xi, yi}, {-xi, yi}}, {ri, ri, ri, ri})};
}

std::vector<Curve> boundaries(const CircleProfile& p) { return {fullCircle(p.radius)}; }

std::vector<Curve> boundaries(const CircleHollowProfile& p) {
  requirePositive(p.radius, "Radius");
  requirePositive(p.wallThickness, "WallThickness");
  if (p.wallThickness >= p.radius)
    throw GeometryError("hollow circle wall thickness leaves no void");
  return {fullCircle(p.radius), fullCircle(p.radius - p.wallThickness)};
}

std::vector<Curve> boundaries(const EllipseProfile& p) {
  requirePositive(p.semiAxis1, "SemiAxis1");
  requirePositive(p.semiAxis2, "SemiAxis2");
  return {Curve{{EllipticalArc{Matrix4::identity(), p.semiAxis1, p.semiAxis2, 0.0, kTwoPi, true}}}};
}

// An I section with possibly different flanges, both centred on the web; the origin at the
// centre of the bounding box.
// Rise of a tapered flange face over half the outstand `d`, from a slope angle.
double taper(double slope, double d) {
  // A slope that is not finite, or that reaches a right angle where the tangent has no usable
  // value, gives a flat flange instead of an error.
  if (!std::isfinite(slope) || std::abs(slope) >= std::numbers::pi / 2)
    return 0.0;
  return std::tan(slope) * d;
}

Curve iSection(double bottomWidth, double topWidth, double depth, double web, double bottomFlange,
               double topFlange, double bottomFillet, double topFillet, double bottomEdge, double topEdge,
               double bottomSlope, double topSlope) {
  requirePositive(bottomWidth, "flange width");
  requirePositive(topWidth, "flange width");
  requirePositive(depth, "depth");
  requirePositive(web, "web thickness");
  requirePositive(bottomFlange, "flange thickness");
  requirePositive(topFlange, "flange thickness");
  if (web >= std::min(bottomWidth, topWidth) || bottomFlange + topFlange >= depth)
    throw GeometryError("I section parts do not fit");
  const double h = depth / 2, bb = bottomWidth / 2, bt = topWidth / 2, w = web / 2;
  // The inner faces of the two flanges, at the thickness the profile states. With a slope, that
  // thickness is found halfway along the outstand.
  const double yb = -h + bottomFlange, yt = h - topFlange;
  // Tapered flanges are thicker at the web, thinner at the tip, by the same amount.
  const double db = taper(bottomSlope, (bb - w) / 2), dt = taper(topSlope, (bt - w) / 2);
  // The flange tips must keep some thickness and some web must remain between the thickened roots.
  // For a width of 100, a web of 10 and a slope of 0.1, d is 22.5 and the taper about 2.26: a
  // flange of 10 is 7.74 at the tip and 12.26 at the web.
  if (bottomFlange - db <= 0.0 || topFlange - dt <= 0.0 || yb + db >= yt - dt)
    throw GeometryError("I section flange slope does not fit");
  // Points and radii are matched by position, so a change to one list needs the same change in the
  // other. The outer corners at ±h are sharp; only the inner tips and the web roots are rounded.
  return roundedPolygon({{-bb, -h}, {bb, -h}, {bb, yb - db}, {w, yb + db}, {w, yt - dt}, {bt, yt + dt}, {bt, h},
                         {-bt, h}, {-bt, yt + dt}, {-w, yt - dt}, {-w, yb + db}, {-bb, yb - db}},
                        {0, 0, bottomEdge, bottomFillet, topFillet, topEdge, 0, 0, topEdge, topFillet, bottomFillet,
                         bottomEdge});
}

std::vector<Curve> boundaries(const IShapeProfile& p) {
  return {iSection(p.overallWidth, p.overallWidth, p.overallDepth, p.webThickness, p.flangeThickness,
                   p.flangeThickness, p.filletRadius, p.filletRadius, p.flangeEdgeRadius, p.flangeEdgeRadius,
                   p.flangeSlope, p.flangeSlope)};
}

std::vector<Curve> boundaries(const AsymmetricIShapeProfile& p) {
  // An absent top flange thickness falls back to the bottom one. The top width has no such
  // fallback and fails in iSection when it is not positive.
  const double topThickness = p.topFlangeThickness > 0.0 ? p.topFlangeThickness : p.bottomFlangeThickness;
  return {iSection(p.bottomFlangeWidth, p.topFlangeWidth, p.overallDepth, p.webThickness, p.bottomFlangeThickness,
                   topThickness, p.bottomFlangeFilletRadius, p.topFlangeFilletRadius, p.bottomFlangeEdgeRadius,
                   p.topFlangeEdgeRadius, p.bottomFlangeSlope, p.topFlangeSlope)};
}

std::vector<Curve> boundaries(const LShapeProfile& p) {
  // Without a usable width the legs are equal.
  const double width = p.width > 0.0 ? p.width : p.depth;
  requirePositive(p.depth, "Depth");
  requirePositive(p.thickness, "Thickness");
  if (p.thickness >= std::min(width, p.depth))
    throw GeometryError("L section thickness does not fit");
  const double x = width / 2, y = p.depth / 2, t = p.thickness;
  const double re = p.edgeRadius, rf = p.filletRadius;
  // The heel is at the lower left. Only the inner edges of the two leg tips take the edge radius,
  // and the inner corner takes the fillet.
  return {roundedPolygon({{-x, -y}, {x, -y}, {x, -y + t}, {-x + t, -y + t}, {-x + t, y}, {-x, y}},
                         {0, 0, re, rf, re, 0})};
}

std::vector<Curve> boundaries(const TShapeProfile& p) {
  requirePositive(p.depth, "Depth");
  requirePositive(p.flangeWidth, "FlangeWidth");
  requirePositive(p.webThickness, "WebThickness");
  requirePositive(p.flangeThickness, "FlangeThickness");
  if (p.webThickness >= p.flangeWidth || p.flangeThickness >= p.depth)
    throw GeometryError("T section parts do not fit");
  // The flange is at the top and yf is its underside, where the web's two fillets sit.
  const double h = p.depth / 2, b = p.flangeWidth / 2, w = p.webThickness / 2, yf = h - p.flangeThickness;
  const double rf = p.filletRadius, rfe = p.flangeEdgeRadius, rwe = p.webEdgeRadius;
  return {roundedPolygon({{-w, -h}, {w, -h}, {w, yf}, {b, yf}, {b, h}, {-b, h}, {-b, yf}, {-w, yf}},
                         {rwe, rwe, rf, rfe, 0, 0, rfe, rf})};
}

std::vector<Curve> boundaries(const UShapeProfile& p) {
  requirePositive(p.depth, "Depth");
  requirePositive(p.flangeWidth, "FlangeWidth");
  requirePositive(p.webThickness, "WebThickness");
  requirePositive(p.flangeThickness, "FlangeThickness");
  if (p.webThickness >= p.flangeWidth || 2 * p.flangeThickness >= p.depth)
    throw GeometryError("U section parts do not fit");
  // The web is on the left and the section opens towards +X; xw is the inner face of the web.
  const double h = p.depth / 2, b = p.flangeWidth / 2, xw = -b + p.webThickness, t = p.flangeThickness;
  const double rf = p.filletRadius, re = p.edgeRadius;
  const double d = taper(p.flangeSlope, (b - xw) / 2);
  if (t - d <= 0.0 || -h + t + d >= h - t - d)
    throw GeometryError("U section flange slope does not fit");
  return {roundedPolygon({{-b, -h}, {b, -h}, {b, -h + t - d}, {xw, -h + t + d}, {xw, h - t - d}, {b, h - t + d}, {b, h},
                          {-b, h}},
                         {0, 0, re, rf, rf, re, 0, 0})};
}

std::vector<Curve> boundaries(const CShapeProfile& p) {
  requirePositive(p.depth, "Depth");
  requirePositive(p.width, "Width");
  requirePositive(p.wallThickness, "WallThickness");
  const double t = p.wallThickness;
  if (2 * t >= std::min(p.width, p.depth))
    throw GeometryError("C section wall thickness does not fit");
  const double h = p.depth / 2, b = p.width / 2;
  // Adding the wall thickness to the inner radius gives both arcs of a bend the same centre, so
  // the wall keeps its thickness round it: 3 inside with a wall of 2 gives 5 outside.
  const double ri = optionalRadius(p.internalFilletRadius), ro = ri > 0.0 ? ri + t : 0.0;
  if (!(p.girth > t)) {
    // Without lips (girth no longer than the wall) the section is a plain channel.
    return {roundedPolygon({{-b, -h}, {b, -h}, {b, -h + t}, {-b + t, -h + t}, {-b + t, h - t}, {b, h - t}, {b, h},
                            {-b, h}},
                           {ro, 0, 0, ri, ri, 0, 0, ro})};
  }
  // The lips stop at mid-depth so that the upper and lower ones cannot overlap. Since t is less
  // than h here, g still exceeds t and the lip reaches past the flange's inner face.
  const double g = std::min(p.girth, h);
  return {roundedPolygon({{-b, -h},
                          {b, -h},
                          {b, -h + g},
                          {b - t, -h + g},
                          {b - t, -h + t},
                          {-b + t, -h + t},
                          {-b + t, h - t},
                          {b - t, h - t},
                          {b - t, h - g},
                          {b, h - g},
                          {b, h},
                          {-b, h}},
                         {ro, ro, 0, 0, ri, ri, ri, ri, 0, 0, ro, ro})};
}

std::vector<Curve> boundaries(const ZShapeProfile& p) {
  requirePositive(p.depth, "Depth");
  requirePositive(p.flangeWidth, "FlangeWidth");
  requirePositive(p.webThickness, "WebThickness");
  requirePositive(p.flangeThickness, "FlangeThickness");
  if (p.webThickness >= p.flangeWidth || 2 * p.flangeThickness >= p.depth)
    throw GeometryError("Z section parts do not fit");
  // The web is centred on the origin, so each flange runs from the far face of the web: with a
  // flange width of 60 and a web of 10 the bottom one goes from -5 to 55 and the top one mirrors
  // it through the origin.
  const double h = p.depth / 2, w = p.webThickness / 2, x = p.flangeWidth - w, t = p.flangeThickness;
  const double rf = p.filletRadius, re = p.edgeRadius;
  return {roundedPolygon({{-w, -h}, {x, -h}, {x, -h + t}, {w, -h + t}, {w, h}, {-x, h}, {-x, h - t}, {-w, h - t}},
                         {0, 0, re, rf, 0, 0, re, rf})};
}

std::vector<Curve> boundaries(const TrapeziumProfile& p) {
  requirePositive(p.bottomXDim, "BottomXDim");
  requirePositive(p.topXDim, "TopXDim");
  requirePositive(p.yDim, "YDim");
  // The top edge's offset is measured from the bottom edge's left end, not from the centre: a
  // bottom of 4, a top of 2 and an offset of 1 put the top from -1 to 1.
  const double xb = p.bottomXDim / 2, y = p.yDim / 2, xt = -xb + p.topXOffset;
  return {sharpPolygon({{-xb, -y}, {xb, -y}, {xt + p.topXDim, y}, {xt, y}})};
}

Vec3 flat(const Vec3& p) { return {p.x, p.y, 0.0}; }

// Lines and three-point arcs lose their Z because the face is built on the plane Z = 0. Arcs given
// by a frame are passed on unchanged, with the frame they have.
Curve flatten(const Curve& c) {
  Curve out;
  for (const CurveSegment& s : c.segments) {
    if (const auto* l = std::get_if<LineSegment>(&s))
      out.segments.push_back(LineSegment{flat(l->start), flat(l->end)});
    else if (const auto* a = std::get_if<ArcThroughPoints>(&s))
      out.segments.push_back(ArcThroughPoints{flat(a->start), flat(a->mid), flat(a->end)});
    else
      out.segments.push_back(s);
  }
  return out;
}

std::vector<Curve> boundaries(const ArbitraryProfile& p) {
  if (p.outer.segments.empty())
    throw GeometryError("arbitrary profile without an outer curve");
  std::vector<Curve> out{flatten(p.outer)};
  // Inner curves without segments are skipped, as they have no wire to make; the outer curve must
  // stay first.
  for (const Curve& c : p.inner)
    if (!c.segments.empty())
      out.push_back(flatten(c));
  return out;
}

// Signed area in the XY plane (positive counter-clockwise), from a polygon close to the curve.
double signedArea(const Curve& curve) {
  const std::vector<Vec3> pts = sampleCurve(curve, 0.0);
  double a = 0.0;
  // The last point is joined back to the first. If the sampling already repeats the first point,
  // that closing term is zero and does no harm.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3& p = pts[i];
    const Vec3& q = pts[(i + 1) % pts.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2.0;
}

// The unit left normal of the direction from a to b in the XY plane.
Vec2 leftNormal(const Vec2& a, const Vec2& b) {
  // The points must differ, since the length is a divisor; callers filter out coinciding points
  // first. From (0,0) to (2,0) the result is (0,1).
  const Vec2 d = sub(b, a);
  const double l = len2(d);
  return {-d.y / l, d.x / l};
}

// The unit left normal of a segment's tangent at its start (atEnd false) or its end; `fallback`
// for a segment of no length there.
Vec2 tangentNormal(const CurveSegment& segment, bool atEnd, const Vec2& fallback) {
  // The tangent is approximated by a chord over this small share of the segment's parameter range.
  constexpr double kStep = 1e-4;
  const Vec3 a = segmentPointAt(segment, atEnd ? 1.0 - kStep : 0.0);
  const Vec3 b = segmentPointAt(segment, atEnd ? 1.0 : kStep);
  const Vec2 pa{a.x, a.y}, pb{b.x, b.y};
  if (!(len2(sub(pb, pa)) > 1e-12))
    return fallback;
  return leftNormal(pa, pb);
}

// One side of a band: every point of `pts` moved by `offset` (signed) along the mean of the
// normals of its two segments, as far as makes the side parallel to both (a mitre). Where the
// line turns back so sharply that the mitre would reach more than four offsets out, the corner
// is cut by the two points off the segments' ends instead. `normals[i]` is the normal of the
// segment from point i; an open line's ends take `startNormal` and `endNormal`.
std::vector<Vec2> bandSide(const std::vector<Vec2>& pts, const std::vector<Vec2>& normals, bool closed,
                           const Vec2& startNormal, const Vec2& endNormal, double offset) {
  const std::size_t n = pts.size();
  std::vector<Vec2> side;
  side.reserve(n + 4);
  auto moved = [&](const Vec2& p, const Vec2& normal) {
    return Vec2{p.x + normal.x * offset, p.y + normal.y * offset};
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!closed && i == 0) {
      side.push_back(moved(pts[i], startNormal));
      continue;
    }
    if (!closed && i + 1 == n) {
      side.push_back(moved(pts[i], endNormal));
      continue;
    }
    // A closed line has one normal for each point, so point 0 wraps round to the last segment; an
    // open one has one fewer, and its two ends were handled above.
    const Vec2& a = normals[(i + normals.size() - 1) % normals.size()];
    const Vec2& b = normals[i % normals.size()];
    // The shift (a + b) / c has length sqrt(2 / c). At a right-angled turn c is 1 and the corner
    // moves 1.41 offsets; at c = 1/8 it moves 4, the limit, reached at a turn of about 151°.
    // Straight back, c would be 0.
    const double c = 1.0 + a.x * b.x + a.y * b.y;
    if (c > 1.0 / 8.0) {
      side.push_back(moved(pts[i], {(a.x + b.x) / c, (a.y + b.y) / c}));
    } else {
      side.push_back(moved(pts[i], a));
      side.push_back(moved(pts[i], b));
    }
  }
  return side;
}

} // namespace

// Lines and three-point arcs have their points moved; circular and elliptical arcs keep radii and
// angles and take a new frame, so any scale in `m` ends up in that frame.
Curve transformCurve(const Curve& curve, const Matrix4& m) {
  Curve out;
  out.segments.reserve(curve.segments.size());
  for (const CurveSegment& s : curve.segments) {
    if (const auto* l = std::get_if<LineSegment>(&s))
      out.segments.push_back(LineSegment{m.transformPoint(l->start), m.transformPoint(l->end)});
    else if (const auto* a = std::get_if<ArcThroughPoints>(&s))
      out.segments.push_back(
          ArcThroughPoints{m.transformPoint(a->start), m.transformPoint(a->mid), m.transformPoint(a->end)});
    else if (const auto* c = std::get_if<CircularArc>(&s)) {
      CircularArc t = *c;
      t.frame = m * c->frame;
      out.segments.push_back(t);
    } else {
      EllipticalArc t = std::get<EllipticalArc>(s);
      t.frame = m * t.frame;
      out.segments.push_back(t);
    }
  }
  return out;
}

ArbitraryProfile centreLineBand(const Curve& centre, double thickness, double maxDeviation, double maxAngle) {
  requirePositive(thickness, "centre line thickness");
  if (centre.segments.empty())
    throw GeometryError("centre line without segments");
  std::vector<Vec2> pts;
  for (const Vec3& p : sampleCurve(centre, maxDeviation, maxAngle)) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw GeometryError("centre line has a non-finite point");
    const Vec2 q{p.x, p.y};
    // Points that nearly coincide are dropped because leftNormal divides by the distance between
    // neighbours.
    if (pts.empty() || len2(sub(q, pts.back())) > 1e-9)
      pts.push_back(q);
  }
  // A loop needs three distinct points plus the repeated first one. With only three in the list,
  // the line runs out and back along itself and is treated as open.
  const bool closed = pts.size() > 3 && len2(sub(pts.front(), pts.back())) <= 1e-9;
  if (closed)
    pts.pop_back();
  if (pts.size() < 2)
    throw GeometryError("centre line has no length");
  std::vector<Vec2> normals;
  normals.reserve(pts.size());
  for (std::size_t i = 0; i + 1 < pts.size(); ++i)
    normals.push_back(leftNormal(pts[i], pts[i + 1]));
  if (closed)
    normals.push_back(leftNormal(pts.back(), pts.front()));
  // The ends are squared off across the curve's own direction there, not the first chord's.
  const Vec2 startNormal = closed ? normals.front() : tangentNormal(centre.segments.front(), false, normals.front());
  const Vec2 endNormal = closed ? normals.back() : tangentNormal(centre.segments.back(), true, normals.back());
  const double half = thickness / 2.0;
  std::vector<Vec2> left = bandSide(pts, normals, closed, startNormal, endNormal, half);
  std::vector<Vec2> right = bandSide(pts, normals, closed, startNormal, endNormal, -half);
  ArbitraryProfile band;
  if (!closed) {
    // The left side runs forwards and the right side backwards, giving one outline. A line from
    // (0,0) to (10,0) with thickness 2 yields (0,1), (10,1), (10,-1), (0,-1).
    left.insert(left.end(), right.rbegin(), right.rend());
    band.outer = polylineCurve(left, true);
    return band;
  }
  // A loop makes a ring: the larger side bounds it, the other is its void.
  band.outer = polylineCurve(left, true);
  band.inner.push_back(polylineCurve(right, true));
  // Which side is larger depends on the way the loop runs: the left side of a counter-clockwise
  // loop is the inner one, so the two are swapped.
  if (std::abs(signedArea(band.outer)) < std::abs(signedArea(band.inner.front())))
    std::swap(band.outer, band.inner.front());
  return band;
}

// The overload is chosen by the type held in the variant, so a new shape type needs its own
// boundaries function to compile.
std::vector<Curve> profileBoundaries(const Profile& profile) {
  std::vector<Curve> curves = std::visit([](const auto& p) { return boundaries(p); }, profile.shape);
  if (!profile.position.isIdentity(0.0))
    for (Curve& c : curves)
      c = transformCurve(c, profile.position);
  return curves;
}

// Looks for the likeliest cause in turn: a gap between the curve's ends, then a self-crossing, and
// otherwise plain zero area. A bow tie such as (0,0), (1,1), (1,0), (0,1) has two lobes whose
// signed areas cancel.
std::string zeroAreaReason(const Curve& boundary) {
  if (boundary.segments.empty())
    return "profile of zero area";
  // The same join tolerance as the wire the profile's face is built on.
  const WireOptions wire;
  const double gap = length(segmentEnd(boundary.segments.back()) - segmentStart(boundary.segments.front()));
  if (gap > wire.joinTolerance) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "profile curve does not close (gap %.3g m)", gap);
    return buf;
  }
  std::vector<Vec3> pts = sampleCurve(boundary, 0.0);
  if (pts.size() > 1 && length(pts.back() - pts.front()) <= wire.joinTolerance)
    pts.pop_back();
  // Pairs of edges of the closed polygon that cross where neither ends, which collinear parts
  // (all of a profile of no width) never do. Only failing profiles come here; a bound on the
  // points keeps a huge one from taking long.
  constexpr std::size_t kMaxPoints = 4096;
  const std::size_t n = pts.size();
  if (n >= 4 && n <= kMaxPoints) {
    double extent = 0.0;
    for (const Vec3& p : pts)
      extent = std::max({extent, std::abs(p.x - pts[0].x), std::abs(p.y - pts[0].y)});
    // The turns are products of two lengths, so the tolerance grows with the square of the extent:
    // 1e-10 for a profile 10 m across.
    const double eps = 1e-12 * extent * extent;
    auto turn = [](const Vec3& a, const Vec3& b, const Vec3& c) {
      return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3& a = pts[i];
      const Vec3& b = pts[(i + 1) % n];
      // Starting two edges on skips the neighbour, which shares a point with edge i.
      for (std::size_t j = i + 2; j < n; ++j) {
        if (i == 0 && j + 1 == n)
          continue;  // the closing edge meets the first at their shared point
        const Vec3& c = pts[j];
        const Vec3& d = pts[(j + 1) % n];
        const double t1 = turn(a, b, c), t2 = turn(a, b, d), t3 = turn(c, d, a), t4 = turn(c, d, b);
        // The edges cross only if c and d lie on opposite sides of ab and a and b on opposite
        // sides of cd. In the bow tie above, the first and third edges give -1, 1 and 1, -1.
        if (((t1 > eps && t2 < -eps) || (t1 < -eps && t2 > eps)) && ((t3 > eps && t4 < -eps) || (t3 < -eps && t4 > eps)))
          return "profile curve crosses itself";
      }
    }
  }
  return "profile of zero area";
}

TopoDS_Face makeProfileFace(const Profile& profile) {
  const std::vector<Curve> curves = profileBoundaries(profile);
  WireOptions options;
  options.close = true;
  try {
    TopoDS_Wire outer = makeWire(curves[0], options);
    const double outerArea = signedArea(curves[0]);
    // The negated test also catches an area that is NaN.
    if (!(std::abs(outerArea) > 0.0))
      throw GeometryError(zeroAreaReason(curves[0]));
    // The outline must run counter-clockwise about the plane's +Z normal and voids clockwise, so
    // that the material lies between them. Input curves may run either way, so direction is set
    // here from the sign of the area.
    if (outerArea < 0.0)
      outer.Reverse();
    BRepBuilderAPI_MakeFace face(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), outer, true);
    if (!face.IsDone())
      throw GeometryError("profile face could not be built");
    for (std::size_t i = 1; i < curves.size(); ++i) {
      TopoDS_Wire inner = makeWire(curves[i], options);
      if (signedArea(curves[i]) > 0.0)
        inner.Reverse();
      face.Add(inner);
    }
    if (!face.IsDone())
      throw GeometryError("profile voids could not be added");
    return face.Face();
  } catch (const Standard_Failure& e) {
    // OpenCASCADE failures are rethrown as GeometryError, the type the other checks here use.
    throw GeometryError(std::string("profile face failed: ") + e.GetMessageString());
  }
}

// For surface properties OpenCASCADE reports the area as the mass.
double shapeArea(const TopoDS_Shape& shape) {
  GProp_GProps props;
  BRepGProp::SurfaceProperties(shape, props);
  return props.Mass();
}

} // namespace ifclib::geom::kernel
