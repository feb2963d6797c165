/*
 * Turns the lines and polylines of a parsed DXF drawing into scaled CAD objects ready for
 * authoring. The entry function reads the drawing settings first, because every builder needs
 * their unit scale, then sends each line and polyline to the builder that its type, layer and
 * extended data select. A builder checks the positions of an extended data group before reading
 * them, follows handles to linked polylines for holes, slab tops and cutters, and throws at the
 * first fault. Geometry is worked out in drawing units and scaled once, at the end of a builder or
 * inside the helper that makes a hole or an extrusion, so a value already scaled must not be
 * passed to those helpers.
 */
#include "cad/internal/cad_objects.h"

#include <new>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "base/numtext.h"
#include "cad/internal/text_encoding.h"

namespace cad {
namespace {

constexpr double kPi = 3.141592653589793;

// At most one point is removed, and z plays no part in the comparison. The size test keeps a
// contour of a single point, whose first and last point are the same, from being emptied. Only the
// two ends are compared, so this has to run while the repeated point is still last, before any
// change of orientation. The callers here pass unscaled contours, so the tolerance is in drawing
// units.
void dropRepeatedClosingPoint(Contour& contour) {
  if (contour.size() > 1 && std::fabs(contour.back().x - contour.front().x) <= 1e-12 &&
      std::fabs(contour.back().y - contour.front().y) <= 1e-12)
    contour.pop_back();
}

Contour clockwise(Contour contour) {
  if (isCounterClockwiseXY(contour)) return reverseContourKeepFirst(contour);
  return contour;
}

// The footprint of a wall or slab, clockwise. An open polyline whose last vertex returns to its
// first is drawn closed: its closing point is dropped so that no side of the solid has zero
// width, which would otherwise lose the whole product.
Contour clockwiseFootprint(const Contour& sampled) {
  Contour contour = copyContour(sampled);
  dropRepeatedClosingPoint(contour);
  return clockwise(std::move(contour));
}

// The caller must have checked that its main group holds at least two values, since the stage is
// passed in as position 1 of that group. Colour and property sets are looked up across all groups
// of the entity instead.
void fillCommon(CadObject& object, const std::vector<DxfXDataGroup>& groups, const DxfXDataValue& stageValue) {
  object.stage = cadStageText(stageValue);
  object.colour = readColorXData(groups);
  object.propertySets = readPropsXData(groups);
}

// Planes from the "PLANES" group: bottom record at 0, top record at 12; a record that is not
// there leaves the default plane.
void readPlanes(CadObject& object, const std::vector<DxfXDataGroup>& groups) {
  const DxfXDataGroup* planes = findXDataGroup(groups, "PLANES");
  if (!planes) return;
  if (auto bottom = readPlaneXData(*planes, 0)) object.bottomPlane = *bottom;
  if (auto top = readPlaneXData(*planes, 12)) object.topPlane = *top;
}

// Only the offsets of the planes are scaled, as a uniform scale leaves their normals unchanged.
// Holes are not touched, because the functions that make them have already applied the scale.
void scaleSurfaces(CadObject& object, double scale) {
  scalePoints(object.bottomContour, scale);
  scalePoints(object.topContour, scale);
  object.bottomPlane.offset *= scale;
  object.topPlane.offset *= scale;
}

Point scaled(const Point& p, double scale) { return {p.x * scale, p.y * scale, p.z * scale}; }

// Length of the depth vector at positions 3, 5, 7; 0 when the group is too short to hold it.
double depthOfExtrudeGroup(const DxfXDataGroup& group) {
  const auto& v = group.values;
  if (v.size() <= 7) return 0.0;
  return vectorLength({v[3].toReal(), v[5].toReal(), v[7].toReal()});
}

// The fallback stands in for an empty contour, which has no point to take a height from.
double minZ(const Contour& contour, double fallback) {
  if (contour.empty()) return fallback;
  double z = contour.front().z;
  for (const Point& p : contour) z = std::min(z, p.z);
  return z;
}

double maxZ(const Contour& contour, double fallback) {
  if (contour.empty()) return fallback;
  double z = contour.front().z;
  for (const Point& p : contour) z = std::max(z, p.z);
  return z;
}

} // namespace

std::string cadStageText(const DxfXDataValue& value) {
  switch (value.kind) {
  case DxfXDataKind::Int16:
  case DxfXDataKind::Int32:
    return base::formatInt(value.integer);
  case DxfXDataKind::Real: {
    const double v = value.real;
    // Out of the 32-bit range (which the driver's pre-check refuses first) the value keeps its
    // written text, so the stage parse reports it instead of a wrapped number.
    if (std::isfinite(v)) {
      const double nearest = std::round(v);
      // A real within 1e-9 of an integer counts as that integer: 3.0000000004 gives "3", while 2.5
      // is 0.5 away from its nearest integer and keeps its text. The range test also has to come
      // before the cast, since converting a double that the integer type cannot hold is undefined.
      if (std::fabs(v - nearest) < 1e-9 && nearest >= -2147483648.0 && nearest <= 2147483647.0)
        return base::formatInt(static_cast<std::int64_t>(nearest));
    }
    return dxfTextToUtf8(value.toText());
  }
  case DxfXDataKind::Text:
    break;
  }
  return dxfTextToUtf8(value.toText());
}

CadObject buildBeamFromLine(const DxfLine& line, double scale) {
  // This guard makes the reads of positions 1 and 5 valid, and it also keeps the unsigned
  // subtraction of 6 from the size further down from wrapping around.
  if (line.xdata.empty() || line.xdata.front().values.size() < 6) throw std::runtime_error("LINE beam missing XData");
  const DxfXDataGroup& group = line.xdata.front();
  const auto& v = group.values;
  CadObject beam;
  beam.kind = CadObjectKind::Beam;
  beam.handle = dxfTextToUtf8(line.handle);
  fillCommon(beam, line.xdata, v[1]);
  beam.beamStart = line.start;
  beam.beamEnd = line.end;
  beam.beamOrigin = line.start;
  const Point d{line.end.x - line.start.x, line.end.y - line.start.y, line.end.z - line.start.z};
  beam.beamLength = vectorLength(d);
  // Taken from the unscaled difference of the end points, which is enough because a uniform
  // positive scale changes the length of the axis but not its direction. The length itself is
  // multiplied by the scale below.
  beam.beamDirection = normalizeOrUp(d);

  const std::int64_t n = v[5].toInteger();
  if (n < 3) throw std::runtime_error("LINE beam profile must have at least 3 vertices");
  // After six leading values, each vertex takes six more, with x, y and z at the second, fourth
  // and sixth of them. Four vertices therefore need 6 + 4 * 6 = 30 values, and the last read is at
  // position 11 + 18 = 29. The test comes before the loop so that an overstated count neither
  // reads past the end nor grows the contour.
  if (static_cast<std::int64_t>((v.size() - 6) / 6) < n)
    throw std::runtime_error("LINE beam profile vertex count exceeds XData");
  for (std::int64_t k = 0; k < n; ++k) {
    const auto base = static_cast<std::size_t>(6 * k);
    beam.bottomContour.push_back({v[7 + base].toReal(), v[9 + base].toReal(), v[11 + base].toReal()});
  }
  scalePoints(beam.bottomContour, scale);
  beam.beamLength *= scale;
  beam.beamOrigin = scaled(beam.beamOrigin, scale);
  beam.beamStart = scaled(beam.beamStart, scale);
  beam.beamEnd = scaled(beam.beamEnd, scale);
  return beam;
}

CadObject buildWall(const DxfLwPolyline& polyline, const DxfDocument& document, double scale) {
  CadObject wall;
  wall.kind = CadObjectKind::Wall;
  wall.handle = dxfTextToUtf8(polyline.handle);
  const DxfXDataGroup* group = findXDataGroup(polyline.xdata, "WALL");
  if (!group || group->values.size() < 2) throw std::runtime_error("CAD object missing Stage XData");
  const auto& v = group->values;
  fillCommon(wall, polyline.xdata, v[1]);

  wall.bottomContour = clockwiseFootprint(polyline.contour);
  // Both faces share one outline, so the bottom and top of a wall can differ only through their
  // planes.
  wall.topContour = wall.bottomContour;
  readPlanes(wall, polyline.xdata);

  // From position 4 on, the values are read in pairs of a marker and a handle. The bound i + 1
  // makes sure the handle exists, so a marker standing alone at the end is passed over. Each
  // opening comes back already scaled, which is why the later scaling of the wall leaves the holes
  // out.
  for (std::size_t i = 4; i + 1 < v.size(); i += 2) {
    if (v[i].toText() != "O_HOLE") continue;
    const std::string handle = v[i + 1].toText();
    const DxfLwPolyline* hole = document.findLwPolyline(handle);
    if (!hole) throw std::runtime_error("WALL O_HOLE handle not found: " + dxfTextExcerpt(handle));
    wall.holes.push_back(makeWallOpening(*hole, scale));
    wall.holes.back().handle = dxfTextToUtf8(hole->handle);
  }
  scaleSurfaces(wall, scale);
  return wall;
}

CadHole makeWallOpening(const DxfLwPolyline& hole, double scale) {
  Contour contour;
  contour.reserve(hole.vertices.size());
  // The raw vertices are used here rather than the polyline's contour, so an arc segment becomes a
  // straight side. Heights come from the extended data, hence z is 0.
  for (const DxfLwPolylineVertex& vertex : hole.vertices) contour.push_back({vertex.x, vertex.y, 0.0});
  dropRepeatedClosingPoint(contour);
  contour = clockwise(std::move(contour));

  const DxfXDataGroup* group = findXDataGroup(hole.xdata, "HOLE");
  if (!group && !hole.xdata.empty()) group = &hole.xdata.front();
  // Positions 1 and 3 are read below, so the group must hold at least four values, whether it was
  // found by name or is the first group used in its place.
  if (!group || group->values.size() < 4) throw std::runtime_error("WALL opening missing HOLE XData");

  CadHole result;
  result.planeOffset = group->values[1].toReal() * scale;
  result.depth = group->values[3].toReal() * scale;
  result.planeNormal = {0.0, 0.0, 1.0};
  result.mode = CadHoleMode::WallOpening;
  scalePoints(contour, scale);
  result.contour = std::move(contour);
  return result;
}

// Works in two passes over the same entries, which start at position 4 and are four values apart.
// The first settles the top outline, and the planes are read after it; the second makes the holes,
// whose heights depend on both outlines and both planes. Everything stays in drawing units until
// the final scaling, because the hole maker applies the scale itself.
CadObject buildSlab(const DxfLwPolyline& polyline, const DxfDocument& document, double scale) {
  CadObject slab;
  slab.kind = CadObjectKind::Slab;
  slab.handle = dxfTextToUtf8(polyline.handle);
  const DxfXDataGroup* group = findXDataGroup(polyline.xdata, "SLAB");
  if (!group || group->values.size() < 2) throw std::runtime_error("CAD object missing Stage XData");
  const auto& v = group->values;
  fillCommon(slab, polyline.xdata, v[1]);

  const Contour bottom = clockwiseFootprint(polyline.contour);
  Contour top = bottom;
  if (v.size() > 4) {
    // The top starts as a copy of the bottom outline and is replaced by the linked polyline. If
    // several entries name a top, the last one wins.
    for (std::size_t e = 4; e < v.size(); e += 4) {
      if (v[e].toText() != "O_TOP") continue;
      if (e + 1 >= v.size()) throw std::runtime_error("SLAB O_TOP is missing its linked polyline handle");
      const std::string handle = v[e + 1].toText();
      const DxfLwPolyline* linked = document.findLwPolyline(handle);
      if (!linked) throw std::runtime_error("SLAB O_TOP linked polyline not found: " + dxfTextExcerpt(handle));
      if (linked->contour.empty())
        throw std::runtime_error("SLAB O_TOP linked polyline has no contour: " + dxfTextExcerpt(handle));
      top = clockwiseFootprint(linked->contour);
    }
  }
  slab.bottomContour = bottom;
  slab.topContour = top;
  readPlanes(slab, polyline.xdata);

  if (v.size() > 4) {
    for (std::size_t e = 4; e < v.size(); e += 4) {
      if (v[e].toText() != "O_HOLE") continue;
      // A hole entry uses its marker, the handle after it and the signed depth three places on, so
      // an entry at position 4 needs at least eight values.
      if (e + 3 >= v.size()) throw std::runtime_error("SLAB O_HOLE entry is missing its linked handle or depth");
      const std::string handle = v[e + 1].toText();
      const DxfLwPolyline* linked = document.findLwPolyline(handle);
      if (!linked) throw std::runtime_error("SLAB O_HOLE linked polyline not found: " + dxfTextExcerpt(handle));
      Contour contour = copyContour(linked->contour);
      dropRepeatedClosingPoint(contour);
      if (contour.empty())
        throw std::runtime_error("SLAB O_HOLE linked polyline has no contour: " + dxfTextExcerpt(handle));
      const double o = v[e + 3].toReal();

      // The heights come from the slab's real faces, the projected contours, not from the plane
      // offsets: a plane whose normal points down has the negated height as its offset, and a
      // tilted plane's offset is no height at all. For horizontal planes with upward normals
      // both agree.
      const Contour projectedBottom = projectPointsOntoPlane(slab.bottomPlane, bottom);
      const Contour projectedTop = projectPointsOntoPlane(slab.topPlane, top);
      const double bottomZ = minZ(projectedBottom, slab.bottomPlane.offset);
      const double topZ = maxZ(projectedTop, slab.topPlane.offset);
      double depth = std::fabs(o);
      // A depth of zero stands for a hole through the whole slab, measured from the lowest
      // projected bottom point to the highest projected top point, so that a tilted face is
      // covered over its full height.
      if (o == 0.0) depth = projectedBottom.empty() || projectedTop.empty() ? 0.0 : topZ - bottomZ;

      CadPlane height;
      CadHoleMode mode = CadHoleMode::FullThickness;
      // The sign chooses the face the hole starts from. Take a slab from z 0 to 200 with scale
      // 0.001: a depth of 50 gives offset 0.2 and depth 0.05, so the opening spans 0.15 to 0.3
      // with the 0.1 margin above the top. A depth of -50 starts at offset 0 and spans -0.1 to
      // 0.05. Zero spans -0.1 to 0.3.
      if (o > 0.0) {
        height.offset = topZ;
        mode = CadHoleMode::TopDown;
      } else if (o < 0.0) {
        height.offset = bottomZ;
        mode = CadHoleMode::BottomUp;
      } else {
        height.offset = bottomZ;
      }
      slab.holes.push_back(makeSlabHole(contour, depth, height, mode, scale));
      slab.holes.back().handle = dxfTextToUtf8(linked->handle);
    }
  }
  scaleSurfaces(slab, scale);
  return slab;
}

CadHole makeSlabHole(const Contour& contour, double depth, const CadPlane& plane, CadHoleMode mode, double scale) {
  CadHole hole;
  hole.contour = clockwise(contour);
  hole.depth = depth * scale;
  hole.planeNormal = {0.0, 0.0, 1.0};
  // Rounding follows the scaling, so the step is 0.0001 in scaled units: an offset that scales to
  // 0.20004 becomes 2000.4, then 2000, then 0.2. The depth is not rounded.
  hole.planeOffset = std::round(scale * plane.offset * 10000.0) / 10000.0;
  hole.mode = mode;
  scalePoints(hole.contour, scale);
  return hole;
}

CadObject buildExtrudeable(const DxfLwPolyline& polyline, double scale) {
  const DxfXDataGroup* group = findXDataGroup(polyline.xdata, "EXTRUDE");
  if (!group)
    throw std::runtime_error("Extrude Object XData could not be retrieved! ObjectHandle: " +
                             dxfTextExcerpt(polyline.handle));
  CadObject object;
  object.kind = CadObjectKind::Extrudeable;
  object.handle = dxfTextToUtf8(polyline.handle);
  if (group->values.size() < 2) throw std::runtime_error("CAD object missing Stage XData");
  fillCommon(object, polyline.xdata, group->values[1]);
  Point direction = polyline.extrusion;
  snapNearZero(direction);
  // Contour, depth and elevation go in unscaled, as the called function scales them. A group too
  // short for a depth vector gives depth 0 here without an error.
  object.extrusion = makeCadExtrusion(polyline.contour, direction, depthOfExtrudeGroup(*group), polyline.elevation,
                                      0.0, scale);
  return object;
}

CadObject buildCompositeFromExtrude(const DxfLwPolyline& polyline, const DxfDocument& document, double scale) {
  if (polyline.xdata.empty())
    throw std::runtime_error("Fatal error during Composite Intersection creation: no XData");
  const DxfXDataGroup* group = findXDataGroup(polyline.xdata, "EXTRUDE");
  if (!group) group = &polyline.xdata.front();
  const auto& v = group->values;

  std::string cutterHandle;
  // The marker may stand at any position, so the values are searched one by one and the first
  // match is taken. A marker in the last position has no handle after it and ends in the error
  // below, as does an empty handle.
  for (std::size_t j = 0; j + 1 < v.size(); ++j) {
    if (v[j].toText() == "O_cutter") {
      cutterHandle = v[j + 1].toText();
      break;
    }
  }
  if (cutterHandle.empty())
    throw std::runtime_error("Fatal error during Composite Intersection creation: Cutter handle is null!");
  const DxfLwPolyline* cutter = document.findLwPolyline(cutterHandle);
  if (!cutter) throw std::runtime_error("O_cutter polyline not found: " + dxfTextExcerpt(cutterHandle));

  CadObject object;
  object.kind = CadObjectKind::Composite;
  object.handle = dxfTextToUtf8(polyline.handle);
  if (v.size() < 2) throw std::runtime_error("CAD object missing Stage XData");
  fillCommon(object, polyline.xdata, v[1]);

  Point direction = polyline.extrusion;
  snapNearZero(direction);
  const double baseDepth = depthOfExtrudeGroup(*group);
  // The factor 1.2 makes the cutter longer than the extent it has to pass through. With a base
  // depth of 3 along z the cutter depth is 3.6; it starts 0.36 below the lowest point, which
  // leaves 0.24 beyond the far end when the cutter also runs upwards. A base direction that is not
  // along a main axis throws here.
  const double cutterDepth = 1.2 * cutterDepthForAxis(baseDepth, polyline.contour, direction);

  // The z of each base point after a quarter turn about the base direction (the z row of
  // Rodrigues' rotation matrix); the cutter starts a tenth of its depth below the lowest one.
  const Point axis = normalizeOrUp(direction);
  const double l = axis.x, m = axis.y, o = axis.z;
  const double c = std::cos(kPi / 2.0), s = std::sin(kPi / 2.0);
  double lowest = std::numeric_limits<double>::max();
  // For a base along x, the axis (1, 0, 0) reduces the formula to the y of the point, so a contour
  // with y from 0 to 4 gives a lowest value of 0, a cutter depth of 4.8 and a start offset of
  // -0.48. Along y it reduces to -x, and along z the height stays as it is.
  for (const Point& p : polyline.contour) {
    const double z = (o * l * (1.0 - c) - m * s) * p.x + (o * m * (1.0 - c) + l * s) * p.y + (o * o * (1.0 - c) + c) * p.z;
    lowest = std::min(lowest, z);
  }

  object.extrusion = makeCadExtrusion(polyline.contour, direction, baseDepth, polyline.elevation, 0.0, scale);
  Point cutterDirection = cutter->extrusion;
  snapNearZero(cutterDirection);
  object.cutterExtrusion = makeCadExtrusion(cutter->contour, cutterDirection, cutterDepth, cutter->elevation,
                                            lowest - 0.1 * cutterDepth, scale);
  return object;
}

double cutterDepthForAxis(double depth, const Contour& contour, const Point& axis) {
  double extentX = 0.0, extentY = 0.0;
  if (!contour.empty()) {
    double minX = contour.front().x, maxX = minX, minY = contour.front().y, maxY = minY;
    for (const Point& p : contour) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    extentX = maxX - minX;
    extentY = maxY - minY;
  }
  const Point a = normalizeOrUp(axis);
  // An axis matches when its main component is within 1e-6 of 1 in magnitude and the other two are
  // within 1e-6 of 0. Magnitudes are compared, so (0, 0, -1) is treated like (0, 0, 1).
  auto along = [](double main, double other1, double other2) {
    return std::fabs(std::fabs(main) - 1.0) <= 1e-6 && std::fabs(other1) <= 1e-6 && std::fabs(other2) <= 1e-6;
  };
  if (along(a.x, a.y, a.z)) return extentY;
  if (along(a.y, a.x, a.z)) return extentX;
  if (along(a.z, a.x, a.y)) return depth;
  throw std::runtime_error("this axis is not yet handled");
}

// All lengths must arrive in drawing units, since contour, depth, elevation and start offset are
// each scaled here. The direction is stored as given, without normalizing, and the reference
// direction is derived from that same vector, so the two must be changed together.
CadExtrusion makeCadExtrusion(const Contour& contour, const Point& direction, double depth, double elevation,
                              double startOffset, double scale) {
  CadExtrusion extrusion;
  extrusion.profile = reversePoints(contour);
  scalePoints(extrusion.profile, scale);
  extrusion.direction = direction;
  extrusion.refDirection = arbitraryAxisX(direction);
  extrusion.depth = depth * scale;
  extrusion.elevation = elevation * scale;
  extrusion.startOffset = startOffset * scale;
  return extrusion;
}

CadBuildResult buildCadObjects(const DxfDocument& document) {
  CadBuildResult result;
  try {
    // Settings and storey names are stored in the result before any object is built, so they are
    // still there when a later builder throws.
    CadCircleSettings circle = readCircleSettings(document);
    result.settings = circle.settings;
    result.storeyNames = std::move(circle.storeyNames);
    const double scale = result.settings.unitScale();

    // Lines become beams whatever their layer, whereas a polyline on a layer not named below is
    // skipped without an error.
    for (const DxfLine& line : document.lines) result.objects.push_back(buildBeamFromLine(line, scale));
    for (const DxfLwPolyline& polyline : document.lwPolylines) {
      if (polyline.layer == "WALL_BOTTOM") {
        result.objects.push_back(buildWall(polyline, document, scale));
      } else if (polyline.layer == "SLAB_BOTTOM") {
        result.objects.push_back(buildSlab(polyline, document, scale));
      } else if (polyline.layer == "EXTRUDE") {
        bool hasCutter = false;
        // The marker is looked for in every group of the polyline, and a single match decides that
        // the object is an intersection with a cutter instead of a plain extrusion.
        for (const DxfXDataGroup& group : polyline.xdata) {
          for (const DxfXDataValue& value : group.values) {
            if (value.toText() == "O_cutter") {
              hasCutter = true;
              break;
            }
          }
          if (hasCutter) break;
        }
        result.objects.push_back(hasCutter ? buildCompositeFromExtrude(polyline, document, scale)
                                           : buildExtrudeable(polyline, scale));
      }
    }
    result.ok = true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = dxfTextToUtf8(e.what());
    // Objects built before the fault are dropped, so a caller never receives part of a drawing.
    result.objects.clear();
  }
  return result;
}

} // namespace cad
