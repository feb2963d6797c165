#pragma once
// Finite bounds on the parameters that decide how far OpenCASCADE steps along a curve or over a
// surface: the angles that trim a conic, the knot vectors of B-splines and the weights of
// rational ones. A number that is
// merely large (a trim of 1E308 radians, a knot of -1E308) is not an error to OpenCASCADE, but
// its projections and samplings then take steps without end, and a load that cannot be
// cancelled hangs for good. These checks run on the records before anything is built, and a
// value beyond them fails its item (or face) with a GeometryError that names it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// The largest angle, in radians, that may trim a circle or an ellipse. A double places angles
// up to it within a few hundred-millionths of a radian, so the arc ends keep their place to
// well below the finest deflection an item is meshed to (mesher.h), whatever the radius; beyond
// it the angle says nothing a reader can rely on. Some 160 million turns: no file means more.
constexpr double kMaxConicAngle = 1e9;

// Throws GeometryError ("<what> <angle> is beyond ...") unless `angle` is finite and its
// magnitude at most kMaxConicAngle.
void checkConicAngle(double angle, std::string_view what);

// How many times a B-spline's parameter range may exceed the size of its control points (in
// metres), or fall short of it: the parameter range lies between a billionth and a billion
// times that size (knots in millimetres on a curve in metres, or 0 to 1 over a road, are well
// inside). Beyond it OpenCASCADE's parametric tolerances, which
// it derives from the 3D ones through the speed of the parameter, lose all meaning.
constexpr double kMaxParameterScale = 1e9;
// How far the knots may lie from zero, in parameter ranges: within it a double still resolves
// the range to a billionth of itself.
constexpr double kMaxParameterOffset = 1e6;

// Throws GeometryError naming `what` (e.g. "B-spline surface U knots") unless every knot is
// finite, the knots ascend over a range greater than zero, their magnitudes are at most
// kMaxParameterOffset times that range and, for `size` > 0 (the diagonal of the control points'
// box, in metres), the range lies within kMaxParameterScale of it either way.
void checkKnotVector(const std::vector<double>& knots, double size, std::string_view what);

// The largest ratio of a rational B-spline's largest weight to its smallest, over all the
// weights of the curve or surface. The weights set how fast a point moves over the curve or
// surface as its parameter runs, so their ratio multiplies the spread of speeds the knots allow
// (kMaxParameterScale); OpenCASCADE resolves the parameter from the slowest speed, and an edge
// on a surface whose weights differ by 1E308 is projected onto it point by point for tens of
// seconds. Conics written as rational B-splines weigh their poles between the cosine of half
// an arc and 1 (a ratio of 100 only for an arc within about a degree of a half turn), and
// exporters split arcs far sooner; a million leaves any drawn shape room.
constexpr double kMaxWeightRatio = 1e6;

// Throws GeometryError naming `what` (e.g. "B-spline surface weights") unless every weight is
// finite and greater than zero and the largest is at most kMaxWeightRatio times the smallest.
// Weights are counted from 1 in `weights`' order (a surface's row by row).
void checkWeights(const std::vector<double>& weights, std::string_view what);

// The diagonal of the box of `points`; 0 for fewer than two points or points that coincide.
[[nodiscard]] double pointsExtent(const std::vector<Vec3>& points);

} // namespace ifclib::geom::kernel
