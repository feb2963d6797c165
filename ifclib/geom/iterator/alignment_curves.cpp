// Alignment curves by distance: curve segments over their parent curves, gradient curves,
// reference curves with cant, offset curves, and alignments given by their layout only.
//
// A curve segment takes the part of its ParentCurve from SegmentStart over SegmentLength (a
// negative length runs against the parent's sense) and moves it rigidly so that the parent's
// point at SegmentStart, with its direction of travel, lands on the segment's Placement:
// segment(u) = Placement * inverse(F(SegmentStart)) * F(SegmentStart + u), F the parent's frame.
// Lengths along parents are arc lengths (a polynomial curve's parameter is taken as written).
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "ifclib/geom/iterator/internal/alignment_curve.h"
#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/linear_placement.h"
#include "ifclib/geom/iterator/internal/placement_reading.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Vec3 kUp{0, 0, 1};

// The length test is false for NaN too, so null, infinite and NaN vectors all give the fallback.
// The fallback is returned as passed, without scaling, so callers must hand over a vector that is
// already of unit length.
Vec3 unitOr(const Vec3& v, const Vec3& fallback) {
  const double l = kernel::length(v);
  return l > 1e-15 && std::isfinite(l) ? v * (1.0 / l) : fallback;
}

// The matrix is stored column by column: elements 0-2 are x, 4-6 y, 8-10 z and 12-14 the origin.
// Code further down reads m[12], m[13] and m[14] directly as the position, so this layout must not
// change.
Matrix4 columns(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o) {
  Matrix4 r;
  r.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, o.x, o.y, o.z, 1};
  return r;
}

Vec3 column(const Matrix4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

// A frame in the XY plane at (x, y) heading `theta`.
Matrix4 planarFrame(double x, double y, double theta) {
  // The second column is the heading turned a quarter turn to the left, so lateral offsets count
  // positive to the left of travel. For theta = 0 the axes are x = (1, 0, 0) and y = (0, 1, 0).
  const double c = std::cos(theta), s = std::sin(theta);
  return columns({c, s, 0}, {-s, c, 0}, kUp, {x, y, 0});
}

// Five-point Gauss-Legendre on [-1, 1].
constexpr double kGaussX[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
// The weights add up to 2, the width of [-1, 1], which is why HeadingCurve::integral scales its
// sum by half a piece's width.
constexpr double kGaussW[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                               0.2369268850561891};

// The number may come wrapped in a measure type, which is dropped here. The result is still in the
// file's units and the callers multiply it by the length unit.
double lengthValue(const Entity& e, std::string_view name) {
  const Value v = unwrapped(attributeValue(e, name));
  if (!isNumber(v))
    throw Error(e.label() + ": " + std::string(name) + " is not a number");
  return v.asReal();
}

// ---- parent curves ---------------------------------------------------------------------------

// A parent curve: its frame (tangent, left normal, plane normal, point) at parameter s, in the
// coordinates the curve is written in (its Position applied).
class ParentCurve {
public:
  virtual ~ParentCurve() = default;
  [[nodiscard]] virtual Matrix4 frame(double s) const = 0;
  // The largest curvature over [a, b]; 0 for a straight line.
  [[nodiscard]] virtual double maxCurvature(double a, double b) const = 0;
};

class LineCurve final : public ParentCurve {
public:
  // The direction is brought to unit length so that s counts as distance along the line; a null
  // direction falls back to the x axis.
  LineCurve(Vec3 origin, Vec3 direction) : origin_(origin), dir_(unitOr(direction, {1, 0, 0})) {}
  Matrix4 frame(double s) const override {
    // Up crossed with the direction gives a level left normal. For a vertical line that product is
    // null and (0, 1, 0) stands in, which is still perpendicular to the line.
    const Vec3 y = unitOr(kernel::cross(kUp, dir_), {0, 1, 0});
    return columns(dir_, y, kernel::cross(dir_, y), origin_ + dir_ * s);
  }
  double maxCurvature(double, double) const override { return 0.0; }

private:
  Vec3 origin_;
  Vec3 dir_;
};

class CircleCurve final : public ParentCurve {
public:
  CircleCurve(Matrix4 position, double radius) : position_(position), radius_(radius) {}
  Matrix4 frame(double s) const override {
    // Arc length over radius gives the angle, so the radius must not be zero, which readParent
    // checks before it builds the curve. With radius 100 and s = 157.08 the angle is a quarter
    // turn: the point is (0, 100), the tangent (-1, 0) and the normal (0, -1), towards the centre.
    const double phi = s / radius_;
    const double c = std::cos(phi), n = std::sin(phi);
    return position_ * columns({-n, c, 0}, {-c, -n, 0}, kUp, {radius_ * c, radius_ * n, 0});
  }
  double maxCurvature(double, double) const override { return 1.0 / radius_; }

private:
  Matrix4 position_;
  double radius_;
};

// A planar curve given by its heading as a function of arc length: the spirals and the layout's
// transition curves. The position is the heading integrated from s = 0, tabulated at nodes a
// short step apart over the range the segment uses, so that each evaluation integrates one
// step at most.
class HeadingCurve final : public ParentCurve {
public:
  using Fn = std::function<double(double)>;
  HeadingCurve(Matrix4 position, Fn heading, Fn curvature, double from, double to)
      : position_(position), heading_(std::move(heading)), curvature_(std::move(curvature)) {
    // The range is widened to include 0 because positions are integrated from there. A segment
    // using 200 to 300 is tabulated from 0 to 300, and one using -50 to -20 from -50 to 0.
    const double lo = std::min({0.0, from, to}), hi = std::max({0.0, from, to});
    // The floor keeps the step above zero for a segment without length; the floor on kappa below
    // does the same for a curve without curvature.
    const double span = std::max(hi - lo, 1e-9);
    // maxCurvature calls curvature_, so that member has to be initialised before the constructor's
    // body runs.
    const double kappa = std::max(maxCurvature(lo, hi), 1e-12);
    // At most 0.05 rad of turn per step, so five Gauss points integrate far below a micrometre.
    step_ = std::min(span / 4.0, 0.05 / kappa);
    // This bounds the table to about 200000 steps, and it wins over the turn limit on very long or
    // very tight curves. An ordinary case stays far below: a span of 100 with curvature 0.01 gives
    // min(25, 5) = 5, hence 20 steps.
    step_ = std::max(step_, span / 200000.0);
    // Nodes lie at whole multiples of the step, so one of them falls exactly on s = 0. Since lo is
    // at most 0, first_ is never positive and its negation below is a valid index.
    first_ = static_cast<long>(std::floor(lo / step_));
    const long last = static_cast<long>(std::ceil(hi / step_));
    nodes_.assign(static_cast<std::size_t>(last - first_ + 1), Vec3{});
    const std::size_t zero = static_cast<std::size_t>(-first_);
    // The node at s = 0 keeps the zero vector, and the table is summed outwards from it, forwards
    // here and backwards in the next loop. Each node needs its neighbour nearer to zero filled in
    // first.
    for (std::size_t k = zero + 1; k < nodes_.size(); ++k)
      nodes_[k] = nodes_[k - 1] + integral(nodeAt(k - 1), nodeAt(k));
    // The index is unsigned, so it is tested before it is decremented; when the table starts at s
    // = 0 the loop does not run. Integrating from the higher node to the lower one gives a
    // negative step, which carries the position backwards.
    for (std::size_t k = zero; k-- > 0;)
      nodes_[k] = nodes_[k + 1] + integral(nodeAt(k + 1), nodeAt(k));
  }

  Matrix4 frame(double s) const override {
    // Floor, not a plain cast, picks the node at or before s for negative s as well. The clamp
    // keeps a distance beyond the table on its first or last node, and the integral then covers
    // the rest of the way.
    long k = static_cast<long>(std::floor(s / step_)) - first_;
    k = std::clamp(k, 0L, static_cast<long>(nodes_.size()) - 1);
    const Vec3 p = nodes_[static_cast<std::size_t>(k)] + integral(nodeAt(static_cast<std::size_t>(k)), s);
    // The position is integrated, but the heading comes straight from its formula, so it carries
    // no summed error.
    return position_ * planarFrame(p.x, p.y, heading_(s));
  }

  double maxCurvature(double a, double b) const override {
    double m = 0.0;
    // The curvature is sampled at 65 evenly spaced points with both ends included, so a curvature
    // that only rises or only falls gives its exact maximum. The absolute value makes left and
    // right turns count alike.
    for (int i = 0; i <= 64; ++i)
      m = std::max(m, std::abs(curvature_(a + (b - a) * i / 64.0)));
    return m;
  }

private:
  double nodeAt(std::size_t k) const { return (static_cast<double>(first_) + static_cast<double>(k)) * step_; }
  // (integral of cos(heading), integral of sin(heading)) from a to b; |b - a| may exceed the
  // step only outside the tabulated range, where it is split.
  Vec3 integral(double a, double b) const {
    // At least one piece is used, so a == b gives a width of 0 and a zero vector. The sign of b -
    // a stays in h, which lets the same code integrate backwards.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(b - a) / step_)));
    Vec3 sum;
    const double h = (b - a) / pieces;
    for (int p = 0; p < pieces; ++p) {
      const double mid = a + h * (p + 0.5);
      for (int i = 0; i < 5; ++i) {
        const double t = heading_(mid + 0.5 * h * kGaussX[i]);
        sum.x += kGaussW[i] * std::cos(t);
        sum.y += kGaussW[i] * std::sin(t);
      }
    }
    // Checked on a straight heading of 0: each piece adds 2 to sum.x, and 2 * pieces * h / 2 = b -
    // a, the distance travelled.
    return sum * (0.5 * h);
  }

  Matrix4 position_;
  Fn heading_;
  Fn curvature_;
  double step_ = 1.0;
  // The multiple of step_ at which nodes_[0] lies; nodeAt adds it to turn an index into an arc
  // length.
  long first_ = 0;
  // Curve points in the curve's own plane; position_ is applied later, in frame().
  std::vector<Vec3> nodes_;
};

class PolynomialCurve final : public ParentCurve {
public:
  PolynomialCurve(Matrix4 position, std::vector<double> cx, std::vector<double> cy, std::vector<double> cz)
      : position_(position), c_{std::move(cx), std::move(cy), std::move(cz)} {}
  Matrix4 frame(double u) const override {
    // The parameter u need not be arc length here: the derivative's size is the speed along the
    // curve, and only its direction goes into the frame.
    const Vec3 p = eval(u, 0), d = eval(u, 1);
    const Vec3 x = unitOr(d, {1, 0, 0});
    const Vec3 y = unitOr(kernel::cross(kUp, x), {0, 1, 0});
    return position_ * columns(x, y, kernel::cross(x, y), p);
  }
  double maxCurvature(double a, double b) const override {
    double m = 0.0;
    for (int i = 0; i <= 64; ++i) {
      const double u = a + (b - a) * i / 64.0;
      const Vec3 d1 = eval(u, 1), d2 = eval(u, 2);
      const double l = kernel::length(d1);
      // Curvature is |d1 x d2| / |d1|^3, which is undefined where the curve stands still, so such
      // samples are skipped. For x = u, y = u^2 / 200 at u = 0, d1 = (1, 0, 0) and d2 = (0, 0.01,
      // 0) give 0.01, a radius of 100.
      if (l > 1e-12)
        m = std::max(m, kernel::length(kernel::cross(d1, d2)) / (l * l * l));
    }
    return m;
  }

private:
  // The `order`-th derivative at u.
  Vec3 eval(double u, int order) const {
    // Powers below the order vanish on differentiation, so the sum starts at i = order. For order
    // 2 and i = 3 the coefficient is multiplied by 3 and then 2 and goes with u^1. At u = 0 the
    // lowest term survives because pow(0, 0) is 1.
    double r[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (std::size_t i = static_cast<std::size_t>(order); i < c_[k].size(); ++i) {
        double f = c_[k][i];
        for (int j = 0; j < order; ++j)
          f *= static_cast<double>(i - static_cast<std::size_t>(j));
        r[k] += f * std::pow(u, static_cast<double>(i - static_cast<std::size_t>(order)));
      }
    return {r[0], r[1], r[2]};
  }
  Matrix4 position_;
  // Coefficients of x, y and z in that order, each list by ascending power; an empty list makes
  // its coordinate 0.
  std::vector<double> c_[3];
};

// sign(A) s^n / |A|^(n+1): one term of the polynomial spirals' curvature, and its integral.
double spiralTerm(double a, int n, double s) {
  // With a = 100, n = 1 and s = 50 this is 50 / 10000 = 0.005, a radius of 200. The sign of a sets
  // the side the curve turns to, and for odd n a negative s turns it over.
  return std::copysign(1.0, a) * std::pow(s, n) / std::pow(std::abs(a), n + 1);
}
double spiralTermIntegral(double a, int n, double s) {
  // The integral is zero at s = 0, so a spiral starts along the x axis of its Position. For a =
  // 100, n = 1 and s = 50 the heading is 2500 / 20000 = 0.125 rad.
  return std::copysign(1.0, a) * std::pow(s, n + 1) / ((n + 1) * std::pow(std::abs(a), n + 1));
}

// The parent curve of a segment, with the segment's parameter range [from, to] and its length
// `segmentLength` (the cosine and sine spirals are defined over it).
std::shared_ptr<const ParentCurve> readParent(const Entity& c, double unit, double from, double to,
                                              double segmentLength) {
  // A line is placed by its Pnt and Dir and has no Position, so it is handled before the Position
  // is read. The vector's magnitude is not used, since distances along the line are lengths.
  if (c.isA("IfcLine")) {
    const Entity vec = requireEntity(c, "Dir");
    return std::make_shared<LineCurve>(pointAt(requireEntity(c, "Pnt"), unit),
                                       directionOf(requireEntity(vec, "Orientation")));
  }
  const Matrix4 position = axesOf(entityAttribute(c, "Position"), unit);
  if (c.isA("IfcCircle")) {
    const double r = requireReal(c, "Radius") * unit;
    // Written as a negated comparison so that NaN is refused along with zero and negative radii.
    if (!(r > 0.0))
      throw Error(c.label() + ": radius is not positive");
    return std::make_shared<CircleCurve>(position, r);
  }
  if (c.isA("IfcPolynomialCurve")) {
    // With a unit of 0.001 the constant coefficient is multiplied by 0.001, the linear one by 1
    // and the quadratic one by 1000.
    auto coefficients = [&](std::string_view name, double power) {
      std::vector<double> v = realMembers(attributeValue(c, name));
      // x = sum c_i u^i with u and x lengths: c_i carries length^(1 - i).
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] *= std::pow(unit, power - static_cast<double>(i));
      return v;
    };
    return std::make_shared<PolynomialCurve>(position, coefficients("CoefficientsX", 1.0),
                                             coefficients("CoefficientsY", 1.0), coefficients("CoefficientsZ", 1.0));
  }
  // An unset term and a zero one differ: unset means the term is absent from the curvature, while
  // zero would be divided by later and so is an error. A value that is present comes back scaled
  // by the unit.
  auto term = [&](std::string_view name) -> std::optional<double> {
    const std::optional<double> v = realAttribute(c, name);
    if (!v)
      return std::nullopt;
    if (*v == 0.0)
      throw Error(c.label() + ": " + std::string(name) + " is zero");
    return *v * unit;
  };
  auto requiredTerm = [&](std::string_view name) {
    const std::optional<double> v = term(name);
    if (!v)
      throw Error(c.label() + ": " + std::string(name) + " is unset");
    return *v;
  };
  using Fn = HeadingCurve::Fn;
  if (c.isA("IfcClothoid") || c.isA("IfcSecondOrderPolynomialSpiral") || c.isA("IfcThirdOrderPolynomialSpiral") ||
      c.isA("IfcSeventhOrderPolynomialSpiral")) {
    // The place in this table is the power of s less one: kNames[0] goes with s^1 and kNames[6]
    // with s^7.
    static constexpr std::string_view kNames[] = {"LinearTerm", "QuadraticTerm", "CubicTerm", "QuarticTerm",
                                                  "QuinticTerm", "SexticTerm",   "SepticTerm"};
    std::vector<std::pair<int, double>> terms;
    if (c.isA("IfcClothoid")) {
      // A clothoid is the case of a single linear term, with curvature s / (A * |A|), so it shares
      // the polynomial spirals' formulas.
      terms.push_back({1, lengthValue(c, "ClothoidConstant") * unit});
      if (terms.back().second == 0.0)
        throw Error(c.label() + ": clothoid constant is zero");
    } else {
      for (int n = 1; n <= 7; ++n)
        if (const auto a = term(kNames[n - 1]))
          terms.push_back({n, *a});
    }
    // The constant term is a radius, so its reciprocal is the curvature at s = 0; left unset it
    // adds none.
    const std::optional<double> a0 = c.isA("IfcClothoid") ? std::nullopt : term("ConstantTerm");
    const double k0 = a0 ? 1.0 / *a0 : 0.0;
    // The terms are captured by value because the function is kept in the HeadingCurve and
    // outlives this call. It must remain the integral of the curvature function below, since the
    // table's step is chosen from that curvature.
    Fn heading = [terms, k0](double s) {
      double t = k0 * s;
      for (const auto& [n, a] : terms)
        t += spiralTermIntegral(a, n, s);
      return t;
    };
    Fn curvature = [terms, k0](double s) {
      double k = k0;
      for (const auto& [n, a] : terms)
        k += spiralTerm(a, n, s);
      return k;
    };
    return std::make_shared<HeadingCurve>(position, heading, curvature, from, to);
  }
  if (c.isA("IfcCosineSpiral") || c.isA("IfcSineSpiral")) {
    const std::optional<double> a0 = term("ConstantTerm");
    const double k0 = a0 ? 1.0 / *a0 : 0.0;
    // The sign of the length only tells the direction of travel, so it is dropped. A length of
    // zero is replaced by 1, as both formulas divide by it.
    const double len = std::abs(segmentLength) > 0.0 ? std::abs(segmentLength) : 1.0;
    if (c.isA("IfcCosineSpiral")) {
      const double a1 = requiredTerm("CosineTerm");
      // The heading is the integral of k0 + cos(pi * s / len) / a1 from s = 0. With a constant
      // term of 1000 and a cosine term of -1000 the curvature is 0 at the start and 0.001 + 0.001
      // = 0.002 at the end, a transition from straight to radius 500.
      return std::make_shared<HeadingCurve>(
          position, [=](double s) { return k0 * s + len / (kPi * a1) * std::sin(kPi * s / len); },
          [=](double s) { return k0 + std::cos(kPi * s / len) / a1; }, from, to);
    }
    const double a2 = requiredTerm("SineTerm");
    const std::optional<double> a1 = term("LinearTerm");
    return std::make_shared<HeadingCurve>(
        position,
        [=](double s) {
          // Writing 1 - cos makes the heading 0 at s = 0, and its derivative is the sin(2 pi s /
          // len) / a2 of the curvature. The sine part is zero at both ends of the segment, so the
          // other terms alone set the curvature there.
          return k0 * s + (a1 ? spiralTermIntegral(*a1, 1, s) : 0.0) +
                 len / (2.0 * kPi * a2) * (1.0 - std::cos(2.0 * kPi * s / len));
        },
        [=](double s) { return k0 + (a1 ? spiralTerm(*a1, 1, s) : 0.0) + std::sin(2.0 * kPi * s / len) / a2; }, from,
        to);
  }
  throw UnsupportedItem("curve segment on " + std::string(c.typeName()));
}

// ---- composite curves --------------------------------------------------------------------------

struct Segment {
  std::shared_ptr<const ParentCurve> parent;
  Matrix4 map;            // Placement * inverse(start frame)
  double start = 0.0;     // parent parameter at the segment's start
  double length = 0.0;    // >= 0
  double sense = 1.0;     // +1 along the parent, -1 against it
  double distance0 = 0.0; // distance along the composite at the start
  // Entity id of the segment in the file.
  std::int32_t id = 0;

  // Here u is the distance from the segment's start in its own sense, from 0 to length. Against
  // the parent, elements 0-7, the tangent and the left normal, are both negated while the plane
  // normal stays, which keeps the frame right-handed.
  Matrix4 parentFrame(double u) const {
    Matrix4 f = parent->frame(start + sense * u);
    if (sense < 0.0)
      for (int i = 0; i < 8; ++i)
        f[static_cast<std::size_t>(i)] = -f[static_cast<std::size_t>(i)];
    return f;
  }
  // At u = 0 the parent frame and the inverse held in map cancel, leaving the segment's Placement.
  Matrix4 frame(double u) const { return map * parentFrame(u); }
  double maxCurvature() const {
    // For a segment running against its parent b is less than a, so the two are put in order
    // before the call.
    const double a = start, b = start + sense * length;
    return parent->maxCurvature(std::min(a, b), std::max(a, b));
  }
};

// Local distances in [0, length] sampling a segment of curvature at most `kappa`.
std::vector<double> segmentSamples(double length, double kappa, double maxDeviation, double maxAngle) {
  int n = 1;
  if (kappa > 1e-12 && length > 0.0) {
    // A chord of length L on curvature k strays by about L^2 * k / 8, which solved for L gives
    // this step. With a deviation of 0.001, an angle of 0.1 and curvature 0.01 the steps are 0.894
    // and 10; the smaller one cuts a length of 100 into 112 steps.
    const double byDeviation = std::sqrt(8.0 * std::max(maxDeviation, 1e-7) / kappa);
    const double byAngle = std::max(maxAngle, 1e-3) / kappa;
    // Clamped before the conversion: a malformed length of kilometres on a tight radius asks for
    // more steps than an int holds, and NaN for none.
    const double steps = std::ceil(length / std::min(byDeviation, byAngle));
    n = steps >= 100000.0 ? 100000 : steps >= 1.0 ? static_cast<int>(steps) : 1;
  }
  std::vector<double> out;
  // Both ends are included, so even a straight segment gives two samples, 0 and its length.
  for (int i = 0; i <= n; ++i)
    out.push_back(length * i / n);
  return out;
}

CurveFrame frameFromMatrix(const Matrix4& m) {
  CurveFrame f;
  f.point = column(m, 3);
  f.tangent = unitOr(column(m, 0), {1, 0, 0});
  // The lateral is rebuilt level from the tangent, so any roll in the matrix is dropped. The
  // matrix's own y axis is used only where the tangent is vertical and the cross product is null.
  f.lateral = unitOr(kernel::cross(kUp, f.tangent), unitOr(column(m, 1), {0, 1, 0}));
  f.up = kernel::cross(f.tangent, f.lateral);
  return f;
}

void sortUnique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  // Neighbouring segments both sample their common joint, and this merges the two values. unique
  // compares with the last value kept and works on neighbours, so the sort has to come first.
  v.erase(std::unique(v.begin(), v.end(), [](double a, double b) { return std::abs(a - b) < 1e-9; }), v.end());
}

class SegmentChain {
public:
  void add(Segment s) {
    // distance0 is overwritten here with the running total, so segments must be added in their
    // order along the curve.
    s.distance0 = total_;
    total_ += s.length;
    segments_.push_back(std::move(s));
  }
  bool empty() const { return segments_.empty(); }
  double length() const { return total_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const Segment& segmentAt(double d) const {
    // The search finds the first segment starting after d, and the one before it is wanted. With
    // starts at 0, 50 and 80, d = 50 finds the third and steps back to the second. A d below 0
    // stays on the first segment. The chain must not be empty.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), d,
                               [](double v, const Segment& s) { return v < s.distance0; });
    if (it != segments_.begin())
      --it;
    // A distance on a joint belongs to the segment that starts there, except at the very end.
    return *it;
  }
  Matrix4 matrixAt(double d) const {
    const Segment& s = segmentAt(d);
    // Beyond either end of the chain the parent curve of the first or last segment is simply
    // followed further.
    return s.frame(d - s.distance0);
  }
  std::vector<double> samples(double maxDeviation, double maxAngle) const {
    std::vector<double> out;
    for (const Segment& s : segments_)
      for (double u : segmentSamples(s.length, s.maxCurvature(), maxDeviation, maxAngle))
        out.push_back(s.distance0 + u);
    sortUnique(out);
    return out;
  }
  std::vector<double> joints() const {
    std::vector<double> out;
    // Starting at 1 leaves out the start of the curve, so only the places where two segments meet
    // are listed.
    for (std::size_t i = 1; i < segments_.size(); ++i)
      out.push_back(segments_[i].distance0);
    return out;
  }

private:
  std::vector<Segment> segments_;
  double total_ = 0.0;
};

// The segments of an IfcCompositeCurve (or of a gradient or reference curve's own list).
SegmentChain readSegments(const Entity& curve, double unit) {
  SegmentChain chain;
  for (const Entity& seg : entityListAttribute(curve, "Segments")) {
    // A segment of another type cannot be skipped: the distances of all segments after it would
    // shift.
    if (!seg.isA("IfcCurveSegment"))
      throw UnsupportedItem("composite curve segment of type " + std::string(seg.typeName()));
    Segment s;
    s.id = seg.id();
    const double start = lengthValue(seg, "SegmentStart") * unit;
    const double length = lengthValue(seg, "SegmentLength") * unit;
    s.start = start;
    s.length = std::abs(length);
    s.sense = length < 0.0 ? -1.0 : 1.0;
    // The signed length goes in, so a HeadingCurve tabulates the side of the start that the
    // segment really runs over.
    s.parent = readParent(requireEntity(seg, "ParentCurve"), unit, start, start + length, length);
    const Matrix4 placement = axesOf(requireEntity(seg, "Placement"), unit);
    // parentFrame reads parent, start and sense, so all three must be set by now. It already turns
    // the frame round for a negative length, so the Placement's x axis is the direction of travel
    // in both senses.
    s.map = placement * kernel::inverse(s.parentFrame(0.0));
    chain.add(std::move(s));
  }
  if (chain.empty())
    throw Error(curve.label() + ": curve without segments");
  return chain;
}

class CompositeAlignmentCurve final : public AlignmentCurve {
public:
  explicit CompositeAlignmentCurve(SegmentChain chain) : chain_(std::move(chain)) {}
  double length() const override { return chain_.length(); }
  CurveFrame frameAt(double d) const override { return frameFromMatrix(chain_.matrixAt(d)); }
  std::vector<double> sampleDistances(double dev, double angle) const override { return chain_.samples(dev, angle); }
  std::vector<double> joints() const override { return chain_.joints(); }

private:
  SegmentChain chain_;
};

// ---- gradient curves ---------------------------------------------------------------------------

// Height and gradient over the horizontal distance.
class VerticalProfile {
public:
  virtual ~VerticalProfile() = default;
  // {height, dz/dd}
  [[nodiscard]] virtual std::pair<double, double> at(double d) const = 0;
  [[nodiscard]] virtual std::vector<double> samples(double dev, double angle) const = 0;
  [[nodiscard]] virtual std::vector<double> joints() const = 0;
};

// The vertical segments of an IfcGradientCurve: curve segments in the (distance, height) plane.
class SegmentProfile final : public VerticalProfile {
public:
  // starts_ holds the placed x of each segment, which is the horizontal distance. The chain's own
  // distance0 counts length along the slope and would not do as a key. The search in at() relies
  // on these starts ascending.
  explicit SegmentProfile(SegmentChain chain) : chain_(std::move(chain)) {
    for (const Segment& s : chain_.segments())
      starts_.push_back(s.frame(0.0)[12]);
  }
  std::pair<double, double> at(double d) const override {
    std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), d) - starts_.begin());
    i = i == 0 ? 0 : i - 1;
    const Segment& s = chain_.segments()[i];
    const Matrix4 a = s.frame(0.0), b = s.frame(s.length);
    // Follows the tangent at m in a straight line to distance x and returns the height and slope
    // there; a vertical tangent counts as level.
    auto along = [](const Matrix4& m, double x) {
      const double tx = m[0], ty = m[1];
      const double slope = std::abs(tx) > 1e-12 ? ty / tx : 0.0;
      return std::pair<double, double>{m[13] + slope * (x - m[12]), slope};
    };
    // Before the segment's start and past its end the height runs on along the end tangent, which
    // also bridges a gap before the next segment's start.
    if (d <= a[12])
      return along(a, d);
    if (d >= b[12])
      return along(b, d);
    // x grows along a vertical segment: bisect for the point at distance d.
    double lo = 0.0, hi = s.length;
    // Stops once the bracket is at most 1e-10 wide, after 40 halvings for a length of 100; the cap
    // of 60 bounds the work for huge lengths. The last step along the tangent takes up the
    // remaining difference to d.
    for (int k = 0; k < 60 && hi - lo > 1e-10; ++k) {
      const double mid = 0.5 * (lo + hi);
      (s.frame(mid)[12] < d ? lo : hi) = mid;
    }
    return along(s.frame(0.5 * (lo + hi)), d);
  }
  std::vector<double> samples(double dev, double angle) const override {
    std::vector<double> out;
    for (const Segment& s : chain_.segments())
      for (double u : segmentSamples(s.length, s.maxCurvature(), dev, angle))
        out.push_back(s.frame(u)[12]);
    return out;
  }
  // Leaves out the first start, which is no joint; the test for an empty list keeps the begin
  // iterator from moving past the end.
  std::vector<double> joints() const override { return {starts_.begin() + (starts_.empty() ? 0 : 1), starts_.end()}; }

private:
  SegmentChain chain_;
  std::vector<double> starts_;
};

class GradientAlignmentCurve final : public AlignmentCurve {
public:
  GradientAlignmentCurve(std::shared_ptr<const AlignmentCurve> horizontal, std::unique_ptr<VerticalProfile> vertical)
      : horizontal_(std::move(horizontal)), vertical_(std::move(vertical)) {}
  // Distances on the combined curve are those of the horizontal curve, so climbing adds nothing to
  // the length.
  double length() const override { return horizontal_->length(); }
  CurveFrame frameAt(double d) const override {
    const CurveFrame h = horizontal_->frameAt(d);
    const auto [z, slope] = vertical_->at(d);
    CurveFrame f;
    f.point = {h.point.x, h.point.y, h.point.z + z};
    // The horizontal tangent is flattened and of unit length, so adding up * slope gives the true
    // gradient: a slope of 0.02 turns (1, 0, 0) into the direction of (1, 0, 0.02). The lateral
    // stays level and up leans with the gradient.
    const Vec3 th = unitOr({h.tangent.x, h.tangent.y, 0.0}, {1, 0, 0});
    f.tangent = unitOr(th + kUp * slope, th);
    f.lateral = unitOr(kernel::cross(kUp, th), {0, 1, 0});
    f.up = kernel::cross(f.tangent, f.lateral);
    return f;
  }
  std::vector<double> sampleDistances(double dev, double angle) const override {
    std::vector<double> out = horizontal_->sampleDistances(dev, angle);
    // Vertical segments may reach beyond the horizontal curve, so only samples strictly inside are
    // taken; the two ends come from the horizontal samples.
    for (double d : vertical_->samples(dev, angle))
      if (d > 0.0 && d < length())
        out.push_back(d);
    sortUnique(out);
    return out;
  }
  std::vector<double> joints() const override {
    std::vector<double> out = horizontal_->joints();
    for (double d : vertical_->joints())
      out.push_back(d);
    sortUnique(out);
    return out;
  }

private:
  std::shared_ptr<const AlignmentCurve> horizontal_;
  std::unique_ptr<VerticalProfile> vertical_;
};

// ---- reference curves with cant ----------------------------------------------------------------

// The cant of an IfcSegmentedReferenceCurve taken from its segments' placements: each placement's
// location gives the distance along (x) and the height of the reference above the base curve (z),
// its Axis the tilted up direction, from which the roll follows; both vary linearly in distance
// from one segment's start to the next (the last one to the EndPoint when it is given).
class CantedAlignmentCurve final : public AlignmentCurve {
public:
  struct Station {
    double distance = 0.0;
    double roll = 0.0;
    double height = 0.0;
  };
  CantedAlignmentCurve(std::shared_ptr<const AlignmentCurve> base, std::vector<Station> stations)
      : base_(std::move(base)), stations_(std::move(stations)) {}
  double length() const override { return base_->length(); }
  CurveFrame frameAt(double d) const override {
    CurveFrame f = base_->frameAt(d);
    double roll = 0.0, height = 0.0;
    if (!stations_.empty()) {
      // Between two stations roll and height are interpolated, and before the first and after the
      // last they stay constant. With rolls of 0 at distance 0 and 0.1 at 100, d = 25 gives t =
      // 0.25 and a roll of 0.025.
      auto it = std::upper_bound(stations_.begin(), stations_.end(), d,
                                 [](double v, const Station& s) { return v < s.distance; });
      if (it == stations_.begin()) {
        roll = it->roll;
        height = it->height;
      } else if (it == stations_.end()) {
        roll = stations_.back().roll;
        height = stations_.back().height;
      } else {
        const Station& a = *(it - 1);
        const Station& b = *it;
        const double t = b.distance > a.distance ? (d - a.distance) / (b.distance - a.distance) : 0.0;
        roll = a.roll + (b.roll - a.roll) * t;
        height = a.height + (b.height - a.height) * t;
      }
    }
    const double c = std::cos(roll), s = std::sin(roll);
    // A positive roll lifts the left side. Both new axes are computed before either is stored,
    // because each needs the old pair.
    const Vec3 lateral = f.lateral * c + f.up * s;
    const Vec3 up = f.up * c - f.lateral * s;
    // The height is measured along the base curve's up direction, so the point is moved before
    // f.up is replaced by the tilted one.
    f.point = f.point + f.up * height;
    f.lateral = lateral;
    f.up = up;
    f.cant = roll;
    return f;
  }
  std::vector<double> sampleDistances(double dev, double angle) const override {
    std::vector<double> out = base_->sampleDistances(dev, angle);
    // Roll and height can change their rate at a station, where the base curve may have no sample
    // of its own.
    for (const Station& s : stations_)
      if (s.distance > 0.0 && s.distance < length())
        out.push_back(s.distance);
    sortUnique(out);
    return out;
  }
  std::vector<double> joints() const override { return base_->joints(); }

private:
  std::shared_ptr<const AlignmentCurve> base_;
  std::vector<Station> stations_;
};

CantedAlignmentCurve::Station cantStation(const Entity& placement, double unit) {
  // Elements 9 and 10 are the y and z parts of the placement's z axis. An up direction rolled by r
  // is (0, -sin r, cos r), so atan2(-m[9], m[10]) returns r with the same sign that frameAt
  // applies.
  const Matrix4 m = axesOf(placement, unit);
  CantedAlignmentCurve::Station s;
  s.distance = m[12];
  s.height = m[14];
  // The placement's z axis is the up direction turned about the tangent (x) by the roll.
  s.roll = std::atan2(-m[9], m[10]);
  return s;
}

// ---- offset curves -----------------------------------------------------------------------------

class OffsetAlignmentCurve final : public AlignmentCurve {
public:
  OffsetAlignmentCurve(std::shared_ptr<const AlignmentCurve> basis, std::vector<DistanceExpression> offsets)
      : basis_(std::move(basis)), offsets_(std::move(offsets)) {
    // placed() finds the neighbouring offsets by binary search, which needs them in ascending
    // distance.
    std::sort(offsets_.begin(), offsets_.end(),
              [](const DistanceExpression& a, const DistanceExpression& b) { return a.distanceAlong < b.distanceAlong; });
  }
  double length() const override { return basis_->length(); }
  CurveFrame frameAt(double d) const override {
    CurveFrame f = placed(d);
    // Where the offset changes along the way the curve's direction differs from the basis curve's,
    // so the tangent is taken from two points h to either side. The step grows with the length, to
    // 0.0005 for 5000, so that the difference does not drown in rounding.
    const double h = std::max(1e-4, 1e-7 * length());
    const Vec3 t = placed(d + h).point - placed(d - h).point;
    f.tangent = unitOr(t, f.tangent);
    // The new tangent need not be perpendicular to the old up, so the lateral is rebuilt first and
    // up then follows from tangent and lateral.
    f.lateral = unitOr(kernel::cross(f.up, f.tangent), f.lateral);
    f.up = kernel::cross(f.tangent, f.lateral);
    return f;
  }
  std::vector<double> sampleDistances(double dev, double angle) const override {
    std::vector<double> out = basis_->sampleDistances(dev, angle);
    for (const DistanceExpression& e : offsets_)
      if (e.distanceAlong > 0.0 && e.distanceAlong < length())
        out.push_back(e.distanceAlong);
    sortUnique(out);
    return out;
  }
  std::vector<double> joints() const override { return basis_->joints(); }

private:
  CurveFrame placed(double d) const {
    DistanceExpression e;
    e.distanceAlong = d;
    if (!offsets_.empty()) {
      auto it = std::upper_bound(offsets_.begin(), offsets_.end(), d,
                                 [](double v, const DistanceExpression& o) { return v < o.distanceAlong; });
      // Before the first offset a and b are both the first one, and after the last both the last,
      // so t is 0 and the offset stays constant. In between it is linear: lateral offsets of 2 at
      // 0 and 4 at 100 give 3 at 50.
      const DistanceExpression& a = it == offsets_.begin() ? *it : *(it - 1);
      const DistanceExpression& b = it == offsets_.end() ? offsets_.back() : *it;
      const double t = b.distanceAlong > a.distanceAlong ? (d - a.distanceAlong) / (b.distanceAlong - a.distanceAlong) : 0.0;
      e.offsetLateral = a.offsetLateral + (b.offsetLateral - a.offsetLateral) * t;
      e.offsetVertical = a.offsetVertical + (b.offsetVertical - a.offsetVertical) * t;
    }
    return placeByDistance(*basis_, e);
  }
  std::shared_ptr<const AlignmentCurve> basis_;
  std::vector<DistanceExpression> offsets_;
};

// ---- layouts -----------------------------------------------------------------------------------

// The design parameter segments nested (through IfcAlignmentSegment) in the layout of the given
// type nested in `alignment`, in their nesting order.
std::vector<Entity> layoutSegments(const Entity& alignment, std::string_view layoutType) {
  std::vector<Entity> out;
  // The children of an entity through its IsNestedBy relations. It is used twice, for the layouts
  // of the alignment and then for the segments of each layout.
  auto nested = [](const Entity& e) {
    std::vector<Entity> children;
    if (const auto rels = e.findInverse("IsNestedBy"))
      for (const Entity& rel : *rels)
        for (const Entity& c : entityListAttribute(rel, "RelatedObjects"))
          children.push_back(c);
    return children;
  };
  for (const Entity& layout : nested(alignment)) {
    if (!layout.isA(layoutType))
      continue;
    for (const Entity& seg : nested(layout)) {
      const Entity params = entityAttribute(seg, "DesignParameters");
      if (params)
        out.push_back(params);
    }
  }
  return out;
}

double curvatureOf(const std::optional<double>& radius, double unit) {
  // An unset radius and a radius of 0 both mean straight. The sign is kept, so a positive radius
  // turns left: 500 with a unit of 1 gives 0.002.
  return radius && *radius != 0.0 ? 1.0 / (*radius * unit) : 0.0;
}

Segment horizontalLayoutSegment(const Entity& h, double unit, double angleUnit) {
  const Vec3 p = pointAt(requireEntity(h, "StartPoint"), unit);
  const double theta = requireReal(h, "StartDirection") * angleUnit;
  const double length = requireReal(h, "SegmentLength") * unit;
  const std::string_view type = enumAttribute(h, "PredefinedType").value_or("LINE");
  double k0 = curvatureOf(realAttribute(h, "StartRadiusOfCurvature"), unit);
  double k1 = curvatureOf(realAttribute(h, "EndRadiusOfCurvature"), unit);
  // A straight ignores whatever radii are written, and an arc keeps its start radius throughout.
  if (type == "LINE")
    k0 = k1 = 0.0;
  if (type == "CIRCULARARC")
    k1 = k0;
  Segment s;
  s.id = h.id();
  s.length = std::abs(length);
  // Keeps the divisions below defined for a segment without length.
  const double len = std::max(s.length, 1e-12);
  // The curvature goes linearly from k0 to k1 and the heading is its integral. From 0 to 0.002
  // over 100 the heading at the end is 0.002 * 100 / 2 = 0.1 rad.
  s.parent = std::make_shared<HeadingCurve>(
      Matrix4::identity(), [=](double u) { return k0 * u + (k1 - k0) * u * u / (2.0 * len); },
      [=](double u) { return k0 + (k1 - k0) * u / len; }, 0.0, s.length);
  // The parent starts at the origin heading along x, so its start frame is the identity and the
  // map is the start point and direction alone.
  s.map = planarFrame(p.x, p.y, theta);
  return s;
}

struct VerticalLayoutSegment {
  double start = 0.0, length = 0.0, height = 0.0, g0 = 0.0, g1 = 0.0;
  std::int32_t id = 0;
  // Gradients of 0.02 to -0.02 over 100 give k = -0.0004; 50 after the start the height has risen
  // by 1 - 0.5 = 0.5 and the gradient is 0. Outside the segment the same formula runs on.
  std::pair<double, double> at(double d) const {
    const double t = d - start;
    const double k = length > 0.0 ? (g1 - g0) / length : 0.0;
    return {height + g0 * t + 0.5 * k * t * t, g0 + k * t};
  }
};

VerticalLayoutSegment verticalLayoutSegment(const Entity& v, double unit) {
  VerticalLayoutSegment s;
  s.id = v.id();
  s.start = requireReal(v, "StartDistAlong") * unit;
  s.length = requireReal(v, "HorizontalLength") * unit;
  s.height = requireReal(v, "StartHeight") * unit;
  // Gradients are ratios of height to distance, so the length unit does not apply to them.
  s.g0 = requireReal(v, "StartGradient");
  s.g1 = requireReal(v, "EndGradient");
  if (enumAttribute(v, "PredefinedType").value_or("") == "CONSTANTGRADIENT")
    s.g1 = s.g0;
  return s;
}

// Parabolic and constant-gradient vertical segments (circular ones as the parabola through the
// same gradients, which differs from the arc by far less than the heights are written to).
class LayoutProfile final : public VerticalProfile {
public:
  explicit LayoutProfile(std::vector<VerticalLayoutSegment> segments) : segments_(std::move(segments)) {}
  std::pair<double, double> at(double d) const override {
    // The search needs the segments sorted by start and at least one of them; readAlignmentLayout
    // sees to both. A distance before the first start is computed from the first segment.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), d,
                               [](double v, const VerticalLayoutSegment& s) { return v < s.start; });
    return (it == segments_.begin() ? *it : *(it - 1)).at(d);
  }
  std::vector<double> samples(double dev, double angle) const override {
    std::vector<double> out;
    for (const VerticalLayoutSegment& s : segments_) {
      // The change of gradient per distance serves as the curvature, which is close for the small
      // gradients of an alignment.
      const double k = s.length > 0.0 ? std::abs(s.g1 - s.g0) / s.length : 0.0;
      for (double u : segmentSamples(s.length, k, dev, angle))
        out.push_back(s.start + u);
    }
    return out;
  }
  std::vector<double> joints() const override {
    std::vector<double> out;
    for (std::size_t i = 1; i < segments_.size(); ++i)
      out.push_back(segments_[i].start);
    return out;
  }

private:
  std::vector<VerticalLayoutSegment> segments_;
};

class FlatProfile final : public VerticalProfile {
public:
  // Height and slope of zero let an alignment without vertical segments pass through
  // GradientAlignmentCurve like the others.
  std::pair<double, double> at(double) const override { return {0.0, 0.0}; }
  std::vector<double> samples(double, double) const override { return {}; }
  std::vector<double> joints() const override { return {}; }
};

std::shared_ptr<const AlignmentCurve> readCurve(const Entity& c, double unit, int depth) {
  if (!c)
    throw Error("missing alignment curve");
  // Base and basis curves are followed recursively, so a curve that refers back to itself ends
  // here and not in endless recursion. Counting from depth 0, nine nested curves are accepted.
  if (depth > 8)
    throw Error(c.label() + ": curves nest too deeply");
  if (c.isA("IfcSegmentedReferenceCurve")) {
    auto base = readCurve(requireEntity(c, "BaseCurve"), unit, depth + 1);
    std::vector<CantedAlignmentCurve::Station> stations;
    for (const Entity& seg : entityListAttribute(c, "Segments"))
      if (const Entity p = entityAttribute(seg, "Placement"))
        stations.push_back(cantStation(p, unit));
    if (const Entity end = entityAttribute(c, "EndPoint"))
      stations.push_back(cantStation(end, unit));
    // The sort is stable, so stations at the same distance keep the file's order, with the
    // EndPoint after the segments.
    std::stable_sort(stations.begin(), stations.end(),
                     [](const auto& a, const auto& b) { return a.distance < b.distance; });
    return std::make_shared<CantedAlignmentCurve>(std::move(base), std::move(stations));
  }
  if (c.isA("IfcGradientCurve")) {
    auto horizontal = readCurve(requireEntity(c, "BaseCurve"), unit, depth + 1);
    return std::make_shared<GradientAlignmentCurve>(std::move(horizontal),
                                                    std::make_unique<SegmentProfile>(readSegments(c, unit)));
  }
  if (c.isA("IfcOffsetCurveByDistances")) {
    auto basis = readCurve(requireEntity(c, "BasisCurve"), unit, depth + 1);
    std::vector<DistanceExpression> offsets;
    for (const Entity& e : entityListAttribute(c, "OffsetValues"))
      offsets.push_back(readDistanceExpression(e, unit));
    return std::make_shared<OffsetAlignmentCurve>(std::move(basis), std::move(offsets));
  }
  // Gradient and segmented reference curves are composite curves too in the IFC schema, so this
  // test must come after theirs or their base curve would be ignored.
  if (c.isA("IfcCompositeCurve"))
    return std::make_shared<CompositeAlignmentCurve>(readSegments(c, unit));
  throw UnsupportedItem("alignment curve of type " + std::string(c.typeName()));
}

} // namespace

Matrix4 CurveFrame::matrix() const { return columns(tangent, lateral, up, point); }

std::vector<Vec3> AlignmentCurve::samplePoints(double maxDeviation, double maxAngle) const {
  std::vector<Vec3> out;
  for (double d : sampleDistances(maxDeviation, maxAngle))
    out.push_back(frameAt(d).point);
  return out;
}

bool isAlignmentCurve(const Entity& c) {
  if (!c)
    return false;
  if (c.isA("IfcGradientCurve") || c.isA("IfcSegmentedReferenceCurve") || c.isA("IfcOffsetCurveByDistances"))
    return true;
  if (!c.isA("IfcCompositeCurve"))
    return false;
  // An ordinary composite curve has other segment types; a single IfcCurveSegment is enough to
  // have it read as an alignment curve.
  for (const Entity& seg : entityListAttribute(c, "Segments"))
    if (seg.isA("IfcCurveSegment"))
      return true;
  return false;
}

std::shared_ptr<const AlignmentCurve> readAlignmentCurve(const Entity& c, double lengthUnit) {
  return readCurve(c, lengthUnit, 0);
}

std::shared_ptr<const AlignmentCurve> readAlignmentLayout(const Entity& alignment, double lengthUnit,
                                                          double angleUnit) {
  SegmentChain chain;
  // Horizontal segments are chained in their nesting order, as each one's distance follows from
  // the lengths before it. Vertical segments carry their own StartDistAlong and are sorted by it
  // below.
  for (const Entity& h : layoutSegments(alignment, "IfcAlignmentHorizontal"))
    if (h.isA("IfcAlignmentHorizontalSegment"))
      chain.add(horizontalLayoutSegment(h, lengthUnit, angleUnit));
  if (chain.empty())
    throw Error(alignment.label() + ": alignment without horizontal segments");
  std::vector<VerticalLayoutSegment> vertical;
  for (const Entity& v : layoutSegments(alignment, "IfcAlignmentVertical"))
    if (v.isA("IfcAlignmentVerticalSegment"))
      vertical.push_back(verticalLayoutSegment(v, lengthUnit));
  std::stable_sort(vertical.begin(), vertical.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  auto horizontal = std::make_shared<CompositeAlignmentCurve>(std::move(chain));
  std::unique_ptr<VerticalProfile> profile;
  if (vertical.empty())
    profile = std::make_unique<FlatProfile>();
  else
    profile = std::make_unique<LayoutProfile>(std::move(vertical));
  return std::make_shared<GradientAlignmentCurve>(std::move(horizontal), std::move(profile));
}

std::vector<LayoutJoint> layoutJoints(const Entity& alignment, double lengthUnit, double angleUnit) {
  std::vector<LayoutJoint> out;
  const std::vector<Entity> hs = layoutSegments(alignment, "IfcAlignmentHorizontal");
  // Comparing i + 1 with the size, not i with size - 1, keeps an empty list from wrapping round
  // the unsigned subtraction.
  for (std::size_t i = 0; i + 1 < hs.size(); ++i) {
    const Segment s = horizontalLayoutSegment(hs[i], lengthUnit, angleUnit);
    const Segment next = horizontalLayoutSegment(hs[i + 1], lengthUnit, angleUnit);
    // The end computed from this segment's start, length and curvature is set against the start
    // the file writes for the next one.
    const Matrix4 end = s.frame(s.length), start = next.frame(0.0);
    LayoutJoint j;
    j.segment = hs[i].id();
    j.positionGap = kernel::length(column(end, 3) - column(start, 3));
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN. The result is the unsigned angle between the headings, from 0 to pi.
    j.headingGap = std::acos(std::clamp(kernel::dot(column(end, 0), column(start, 0)), -1.0, 1.0));
    out.push_back(j);
  }
  const std::vector<Entity> vs = layoutSegments(alignment, "IfcAlignmentVertical");
  for (std::size_t i = 0; i + 1 < vs.size(); ++i) {
    const VerticalLayoutSegment s = verticalLayoutSegment(vs[i], lengthUnit);
    const VerticalLayoutSegment next = verticalLayoutSegment(vs[i + 1], lengthUnit);
    const auto [z, g] = s.at(s.start + s.length);
    LayoutJoint j;
    j.segment = vs[i].id();
    j.vertical = true;
    j.positionGap = std::abs(z - next.height);
    // For a vertical joint this is the difference of two gradients, not an angle: 0.02 meeting
    // 0.015 gives 0.005.
    j.headingGap = std::abs(g - next.g0);
    out.push_back(j);
  }
  return out;
}

} // namespace ifclib::geom::detail
