/*
 * Builds ASCII DXF text by appending one code line and one value line per group to a single
 * string, which dxf() wraps in section markers and document() parses back. The constructor writes
 * the settings CIRCLE, so later entities follow it in call order. The wall, slab, beam, extrusion
 * and opening methods turn a spec into XData groups and hand them to polyline() or line(), which
 * take a handle from the shared counter and write the geometry before the XData. Labels and values
 * alternate inside the groups, so a value's position matters.
 */
#include "dialect_fixture.h"

#include <cstdio>

#include "base/numtext.h"
#include "cad/internal/dxf_reader.h"

namespace cadtest {

XValue text(std::string value) { return {1000, std::move(value)}; }
XValue real(double value) { return {1040, base::formatShortest(value)}; }
XValue realText(std::string raw) { return {1040, std::move(raw)}; }
XValue int16(int value) { return {1070, base::formatInt(value)}; }
XValue int32(long long value) { return {1071, base::formatInt(value)}; }

std::vector<XY> rectangle(double x0, double y0, double x1, double y1) {
  // For (0, 0, 2, 1) the corners are (0,0), (0,1), (2,1), (2,0). The direction relies on x0 < x1
  // and y0 < y1: swapping just one of the two pairs turns the outline counter-clockwise.
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

XGroup colorGroup(int colorIndex, long long packed) {
  return {"COLOR", {text("Index"), int16(colorIndex), text("RGB"), int32(packed)}};
}

XGroup propsGroup(const std::string& appId, std::vector<XValue> labelsAndValues) {
  return {appId, std::move(labelsAndValues)};
}

XGroup planesGroup(XYZ bottomPoint, XYZ bottomNormal, XYZ topPoint, XYZ topNormal) {
  XGroup group{"PLANES", {}};
  // One plane takes six label/value pairs, so the bottom record fills positions 0 to 11 and the
  // top record 12 to 23.
  for (const auto& [point, normal] : {std::pair{bottomPoint, bottomNormal}, std::pair{topPoint, topNormal}}) {
    group.values.insert(group.values.end(),
                        {text("D_PtX"), real(point.x), text("D_PtY"), real(point.y), text("D_PtZ"), real(point.z),
                         text("D_NX"), real(normal.x), text("D_NY"), real(normal.y), text("D_NZ"), real(normal.z)});
  }
  return group;
}

XGroup horizontalPlanes(double bottomZ, double topZ) {
  return planesGroup({0, 0, bottomZ}, {0, 0, 1}, {0, 0, topZ}, {0, 0, 1});
}

DialectDrawing::DialectDrawing(XValue distanceUnitMm, std::vector<std::string> storeyNames) {
  XGroup settings{"SETTINGS", {text("DistanceUnitMM"), std::move(distanceUnitMm), text("Second"), int16(0)}};
  // The settings above fill positions 0 to 3, so the name of storey i lands at position 5 + 2 * i,
  // after its label.
  for (std::size_t i = 0; i < storeyNames.size(); ++i) {
    settings.values.push_back(text("Storey" + base::formatInt(static_cast<long long>(i))));
    settings.values.push_back(text(storeyNames[i]));
  }
  pair(0, "CIRCLE");
  pair(5, nextHandle());
  pair(8, "SETTINGS");
  // The parser refuses a CIRCLE without center or radius, so the geometry is written although the
  // settings travel in the XData.
  pair(10, 0.0);
  pair(20, 0.0);
  pair(30, 0.0);
  pair(40, 1.0);
  appendXData({settings});
}

std::string DialectDrawing::nextHandle() {
  // Upper-case hexadecimal from 0x100 up: the settings circle takes "100" and the next entity
  // "101". Eight digits and the terminator fit the buffer.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", handleCounter_++);
  return buffer;
}

void DialectDrawing::pair(int code, const std::string& value) {
  // A value must not contain a line feed: it would shift the code and value lines of all that
  // follows.
  entities_ += base::formatInt(code) + "\n" + value + "\n";
}

void DialectDrawing::pair(int code, double value) { pair(code, base::formatShortest(value)); }

void DialectDrawing::appendXData(const std::vector<XGroup>& groups) {
  for (const XGroup& group : groups) {
    pair(1001, group.appId);
    for (const XValue& value : group.values) pair(value.code, value.text);
  }
}

std::string DialectDrawing::polyline(const std::string& layer, const std::vector<XY>& outline,
                                     std::vector<XGroup> groups, double elevation, XYZ extrusion) {
  const std::string handle = nextHandle();
  pair(0, "LWPOLYLINE");
  pair(5, handle);
  pair(8, layer);
  // The parser compares this count with the vertices it finds and refuses a mismatch.
  pair(90, base::formatInt(static_cast<long long>(outline.size())));
  pair(70, "1");
  if (elevation != 0.0) pair(38, elevation);
  for (const XY& v : outline) {
    pair(10, v.x);
    pair(20, v.y);
    // A bulge belongs to the vertex written just before it, so it has to follow that vertex's 10
    // and 20.
    if (v.bulge != 0.0) pair(42, v.bulge);
  }
  pair(210, extrusion.x);
  pair(220, extrusion.y);
  pair(230, extrusion.z);
  appendXData(groups);
  return handle;
}

std::string DialectDrawing::line(const std::string& layer, XYZ start, XYZ end, std::vector<XGroup> groups) {
  const std::string handle = nextHandle();
  pair(0, "LINE");
  pair(5, handle);
  pair(8, layer);
  pair(10, start.x);
  pair(20, start.y);
  pair(30, start.z);
  pair(11, end.x);
  pair(21, end.y);
  pair(31, end.z);
  appendXData(groups);
  return handle;
}

std::string DialectDrawing::wall(const WallSpec& item) {
  XGroup main{"WALL", {text("Stage"), item.stage, text("Type"), text("")}};
  for (const std::string& hole : item.openings) {
    main.values.push_back(text("O_HOLE"));
    main.values.push_back(text(hole));
  }
  std::vector<XGroup> groups{main};
  if (item.planes) groups.push_back(*item.planes);
  groups.insert(groups.end(), item.extra.begin(), item.extra.end());
  return polyline("WALL_BOTTOM", item.outline, groups);
}

std::string DialectDrawing::slab(const SlabSpec& item) {
  XGroup main{"SLAB", {text("Stage"), item.stage, text("Type"), text("")}};
  // With a top outline the handle sits at position 5 and the first hole key at 8; without one the
  // hole keys start at 4.
  if (!item.topOutline.empty())
    main.values.insert(main.values.end(), {text("O_TOP"), text(item.topOutline), text("Unused"), real(0.0)});
  for (const SlabHoleSpec& hole : item.holes)
    main.values.insert(main.values.end(), {text("O_HOLE"), text(hole.handle), text("Depth"), hole.depth});
  std::vector<XGroup> groups{main};
  if (item.planes) groups.push_back(*item.planes);
  groups.insert(groups.end(), item.extra.begin(), item.extra.end());
  return polyline("SLAB_BOTTOM", item.outline, groups);
}

std::string DialectDrawing::beam(const BeamSpec& item) {
  // The point count is at position 5 and profile point i has its x, y and z at 7 + 6 * i, 9 + 6 *
  // i and 11 + 6 * i.
  XGroup main{"BEAM", {text("Stage"), item.stage, text("Type"), text(""), text("Count"),
                       int16(static_cast<int>(item.profile.size()))}};
  for (const XYZ& p : item.profile)
    main.values.insert(main.values.end(), {text("X"), real(p.x), text("Y"), real(p.y), text("Z"), real(p.z)});
  std::vector<XGroup> groups{main};
  groups.insert(groups.end(), item.extra.begin(), item.extra.end());
  return line("BEAM", item.start, item.end, groups);
}

std::string DialectDrawing::extrusion(const ExtrusionSpec& item) {
  XGroup main{"EXTRUDE", {text("Stage"), item.stage}};
  // Without a depth, positions 3 and 5 still get zeros, but the part ends on the label DepthZ with
  // no value after it.
  if (item.depth)
    main.values.insert(main.values.end(), {text("DepthX"), real(item.depth->x), text("DepthY"), real(item.depth->y),
                                           text("DepthZ"), real(item.depth->z)});
  else
    main.values.insert(main.values.end(), {text("DepthX"), real(0.0), text("DepthY"), real(0.0), text("DepthZ")});
  if (!item.cutter.empty()) {
    main.values.push_back(text("O_cutter"));
    main.values.push_back(text(item.cutter));
  }
  std::vector<XGroup> groups{main};
  groups.insert(groups.end(), item.extra.begin(), item.extra.end());
  return polyline("EXTRUDE", item.outline, groups, item.elevation, item.direction);
}

std::string DialectDrawing::opening(const std::vector<XY>& outline, double lowerZ, double height) {
  // The outline stays at elevation 0 whatever lowerZ is; both heights travel in the XData alone.
  return polyline("OPENING", outline, {{"HOLE", {text("LowerZ"), real(lowerZ), text("Height"), real(height)}}});
}

std::string DialectDrawing::dxf() const {
  return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n"
         "0\nSECTION\n2\nENTITIES\n" +
         entities_ + "0\nENDSEC\n0\nEOF\n";
}

cad::DxfDocument DialectDrawing::document() const { return cad::parseDxfText(dxf()); }

std::vector<cad::DxfXDataGroup> readGroups(const std::vector<XGroup>& groups) {
  DialectDrawing drawing;
  // The settings entity is a CIRCLE, so this LINE is the first and sole element of the parsed
  // lines.
  drawing.line("ANY", {}, {1, 0, 0}, groups);
  return drawing.document().lines.at(0).xdata;
}

} // namespace cadtest
