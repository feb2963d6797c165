/*
 * Turns the vertices of a polyline into a contour by replacing each bulged segment with points on
 * its arc. Each segment adds its start and leaves its end to the next one, so joints are not
 * doubled.
 */
#include "cad/internal/dxf_contour.h"

#include <cmath>
#include <stdexcept>

namespace cad {
namespace {

constexpr double kTolerance = 1e-12;
constexpr double kPi = 3.141592653589793;

bool nearXY(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) <= kTolerance && std::fabs(ay - by) <= kTolerance;
}

} // namespace

void sampleBulgeArc(const DxfLwPolylineVertex& start, const DxfLwPolylineVertex& end, int samples, Contour& points,
                    double z) {
  const double x0 = start.x, y0 = start.y, x1 = end.x, y1 = end.y;
  const double bulge = start.bulge;
  if (nearXY(x0, y0, x1, y1)) return;
  if (std::fabs(bulge) < kTolerance || samples < 1) {
    points.push_back({x0, y0, z});
    return;
  }
  const double h = 0.5 * std::hypot(x1 - x0, y1 - y0);
  if (h < kTolerance) {
    points.push_back({x0, y0, z});
    return;
  }
  const double theta = 4.0 * std::atan(std::fabs(bulge));
  const double sense = bulge >= 0.0 ? 1.0 : -1.0;
  // The direction from the start point to the arc's centre. For bulge 1 from (0, 0) to (2, 0),
  // theta is pi and phi 0, so the radius 1 puts the centre at (1, 0). Above bulge 1, pi - theta
  // turns negative and the centre changes to the other side of the chord.
  const double phi = std::atan2(y1 - y0, x1 - x0) + (kPi - theta) * 0.5 * sense;
  points.push_back({x0, y0, z});

  // t is the arc's height over the chord and h half the chord, which together fix the radius.
  const double t = std::fabs(bulge) * h;
  const double r = (t * t + h * h) / (2.0 * t);
  const double cx = x0 + r * std::cos(phi);
  const double cy = y0 + r * std::sin(phi);
  const double ux = x0 - cx;
  const double uy = y0 - cy;
  const double step = sense * theta / static_cast<double>(samples + 1);
  double lastX = x0, lastY = y0;
  for (int i = 1; i <= samples; ++i) {
    const double a = static_cast<double>(i) * step;
    const double px = cx + std::cos(a) * ux - std::sin(a) * uy;
    const double py = cy + std::sin(a) * ux + std::cos(a) * uy;
    // On tiny arcs samples can fall together; one that meets the last kept point or the end is
    // left out.
    if (nearXY(px, py, lastX, lastY) || nearXY(px, py, x1, y1)) continue;
    points.push_back({px, py, z});
    lastX = px;
    lastY = py;
  }
}

void sampleLwPolylineContour(DxfLwPolyline& polyline) {
  Contour points;
  const auto& v = polyline.vertices;
  const double z = polyline.elevation;
  for (std::size_t k = 0; k + 1 < v.size(); ++k) sampleBulgeArc(v[k], v[k + 1], kBulgeArcSamples, points, z);
  if (!v.empty()) {
    if (polyline.closed)
      sampleBulgeArc(v.back(), v.front(), kBulgeArcSamples, points, z);
    else
      points.push_back({v.back().x, v.back().y, z});
  }
  // Finite but huge input can still overflow in the arc arithmetic, so the results are tested,
  // before polyline.contour is replaced.
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      throw std::runtime_error("LWPOLYLINE produced a non-finite sampled vertex");
  }
  polyline.contour = std::move(points);
}

} // namespace cad
