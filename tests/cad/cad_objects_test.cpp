/*
 * Checks how a parsed drawing becomes a list of beams, walls, slabs and extrusions, and how a
 * faulty one becomes a single error message. A test writes a small drawing through DialectDrawing,
 * passes the parsed document to buildCadObjects and compares the resulting objects field by field.
 * Linked polylines such as openings, top outlines and cutters are added first, because the object
 * using them refers to them by the handle that adding them returns. Lengths come out multiplied by
 * 1000 / distanceUnitMm, so a unit of 500 doubles them and 100 gives a factor of ten. XData groups
 * are read largely by position, which is why several tests spell out the values one by one.
 */
#include "cad/internal/cad_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cad/internal/dxf_contour.h"
#include "dialect_fixture.h"

namespace {

using namespace cadtest;
using cad::CadHoleMode;
using cad::CadObjectKind;
using cad::Contour;
using cad::Point;

cad::CadBuildResult build(const DialectDrawing& drawing) { return cad::buildCadObjects(drawing.document()); }

// The one object of a successful build (a copy: the result is usually a temporary).
cad::CadObject only(const cad::CadBuildResult& result) {
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.objects.size(), 1u);
  // After a failed build the list is empty and front() would be undefined, so a default object is
  // returned and the caller's own checks then fail normally.
  return result.objects.empty() ? cad::CadObject{} : result.objects.front();
}

// The unit and the storey names must be readable without a single object present. Two names are
// given, so the entry at index 2 is there but empty.
TEST(CadObjects, SettingsOnlyDrawingBuildsNothing) {
  const DialectDrawing drawing(int16(500), {"Ground", "First"});
  const cad::CadBuildResult result = build(drawing);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(result.objects.empty());
  EXPECT_EQ(result.settings.distanceUnitMm, 500);
  EXPECT_EQ(result.storeyNames[0], "Ground");
  EXPECT_EQ(result.storeyNames[1], "First");
  EXPECT_EQ(result.storeyNames[2], "");
}

// The factor 2 is exact in binary floating point, so scaled values can be compared with EXPECT_EQ.
// The length is measured after scaling: z runs from 6 to 14, which gives 8.
TEST(CadObjects, BeamFromLineIsScaled) {
  DialectDrawing drawing(int16(500)); // scale 2
  drawing.beam({.start = {1, 2, 3}, .end = {1, 2, 7}, .stage = int16(4),
                .profile = {{0, 0, 9}, {1, 0, 9}, {1, 2, 9}},
                .extra = {colorGroup(3, 0x0000FF), propsGroup("PROPS", {text("S_Set"), text("Beam data")})}});
  const cad::CadObject beam = only(build(drawing));
  EXPECT_EQ(beam.kind, CadObjectKind::Beam);
  EXPECT_EQ(beam.stage, "4");
  // The fixture's first entity here has handle 101. The failure messages further down that name
  // 101 rely on the same numbering.
  EXPECT_EQ(beam.handle, "101");
  EXPECT_EQ(beam.beamStart, (Point{2, 4, 6}));
  EXPECT_EQ(beam.beamOrigin, (Point{2, 4, 6}));
  EXPECT_EQ(beam.beamEnd, (Point{2, 4, 14}));
  EXPECT_EQ(beam.beamDirection, (Point{0, 0, 1}));
  EXPECT_EQ(beam.beamLength, 8.0);
  // The profile is scaled but not moved to the beam's start: its z of 9 becomes 18, with nothing
  // added for the start at (1, 2, 3).
  EXPECT_EQ(beam.bottomContour, (Contour{{0, 0, 18}, {2, 0, 18}, {2, 4, 18}}));
  EXPECT_TRUE(beam.colour.set);
  // Red sits in the lowest byte of the colour value, so 0x0000FF is pure red.
  EXPECT_EQ(beam.colour.r, 255);
  ASSERT_EQ(beam.propertySets.size(), 1u);
  // The leading S_ text does not count as an entry, so index 0 is already the first value after
  // it.
  EXPECT_EQ(beam.propertySets[0][0].text, "Beam data");
}

// Equal end points give no direction to normalise, and dividing by the zero length would yield
// NaN. The direction falls back to +z while the length stays 0.
TEST(CadObjects, ZeroLengthBeamPointsUp) {
  DialectDrawing drawing;
  drawing.beam({.start = {1, 1, 1}, .end = {1, 1, 1}});
  const cad::CadObject beam = only(build(drawing));
  EXPECT_EQ(beam.beamLength, 0.0);
  EXPECT_EQ(beam.beamDirection, (Point{0, 0, 1}));
}

TEST(CadObjects, BeamProfileReadAtItsPositions) {
  // 24 values with n = 3: the vertices sit at 7 to 23.
  std::vector<XValue> values{text("Stage"), int16(0), text("T"), text(""), text("N"), int16(3)};
  // Six values come first, with the count at index 5, and each vertex then takes six more as label
  // and number pairs. Vertex k has its x at 7 + 6k, y at 9 + 6k and z at 11 + 6k, so the last z,
  // for k = 2, is at 23.
  for (int k = 0; k < 3; ++k)
    values.insert(values.end(), {text("X"), real(k), text("Y"), real(10 + k), text("Z"), real(20 + k)});
  DialectDrawing drawing;
  // The group is called ANY because a beam's data is found without a fixed group name.
  drawing.line("0", {}, {1, 0, 0}, {{"ANY", values}});
  EXPECT_EQ(only(build(drawing)).bottomContour, (Contour{{0, 10, 20}, {1, 11, 21}, {2, 12, 22}}));
}

TEST(CadObjects, StageTexts) {
  struct Case {
    XValue value;
    const char* stage;
  };
  // Whole reals lose their fraction, and one within rounding noise of a whole number, such as
  // 2.9999999999, counts as whole. Others keep the text as written: 2.5 is not whole, and 3e10 is
  // beyond the 32-bit integer range. Texts are trimmed but not read as numbers, so 007 keeps its
  // zeros, and the single byte E4 becomes the two UTF-8 bytes C3 A4.
  const Case cases[] = {
      {int16(3), "3"},
      {int32(-70000), "-70000"},
      {real(3.0), "3"},
      {realText("2.9999999999"), "3"},
      {real(-1.0), "-1"},
      {realText("2.5"), "2.5"},
      {realText("3e10"), "3e10"},
      {text(" 007 "), "007"},
      {text("Erdgeschoss \xE4"), "Erdgeschoss \xC3\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.text);
    DialectDrawing drawing;
    drawing.beam({.stage = c.value});
    EXPECT_EQ(only(build(drawing)).stage, c.stage);
  }
}

// The beam is drawn fourth yet comes out first, while the polyline objects follow in drawing
// order. Layer names match by exact case, so wall_bottom is skipped like OTHER even though it
// carries a WALL group.
TEST(CadObjects, ObjectsComeBeamsFirstAndOnlyFromDialectLayers) {
  DialectDrawing drawing;
  drawing.wall({.outline = rectangle(0, 0, 1, 1)});
  drawing.polyline("wall_bottom", rectangle(0, 0, 1, 1), {{"WALL", {text("Stage"), int16(0)}}});
  drawing.polyline("OTHER", rectangle(0, 0, 1, 1));
  drawing.beam({});
  drawing.slab({.outline = rectangle(0, 0, 1, 1)});
  drawing.extrusion({.outline = rectangle(0, 0, 1, 1)});
  const cad::CadBuildResult result = build(drawing);
  ASSERT_TRUE(result.ok) << result.error;
  std::vector<CadObjectKind> kinds;
  for (const auto& object : result.objects) kinds.push_back(object.kind);
  EXPECT_EQ(kinds, (std::vector{CadObjectKind::Beam, CadObjectKind::Wall, CadObjectKind::Slab,
                                CadObjectKind::Extrudeable}));
}

TEST(CadObjects, WallIsClockwiseScaledWithPlanesAndOpenings) {
  DialectDrawing drawing(int16(500));
  // Counter-clockwise outline: reversed, keeping its first vertex.
  const std::vector<XY> ccw{{0, 0}, {4, 0}, {4, 1}, {0, 1}};
  const std::string straight = drawing.opening({{1, 0}, {2, 0}, {2, 1}, {1, 1}}, 0.5, 2.0);
  // No "HOLE" group: the first group; a repeated closing vertex is dropped; the bulge is ignored.
  const std::string plain = drawing.polyline(
      "ANY", {{3, 0, 0.7}, {3.5, 1}, {3.2, 0.9}, {3, 0}}, {{"OTHER", {text("Z"), real(0.25), text("H"), real(1)}}});
  // The second handle has a space in front, which must be trimmed before the lookup or the opening
  // would not be found.
  drawing.wall({.outline = ccw, .stage = int16(2), .planes = horizontalPlanes(0.0, 3.0),
                .openings = {straight, " " + plain}});
  const cad::CadObject wall = only(build(drawing));
  EXPECT_EQ(wall.kind, CadObjectKind::Wall);
  EXPECT_EQ(wall.bottomContour, (Contour{{0, 0, 0}, {0, 2, 0}, {8, 2, 0}, {8, 0, 0}}));
  EXPECT_EQ(wall.topContour, wall.bottomContour);
  EXPECT_EQ(wall.bottomPlane.offset, 0.0);
  EXPECT_EQ(wall.topPlane.offset, 6.0);
  ASSERT_EQ(wall.holes.size(), 2u);
  EXPECT_EQ(wall.holes[0].mode, CadHoleMode::WallOpening);
  // Height and depth of an opening are scaled like the outline: 0.5 becomes 1 and 2.0 becomes 4.
  EXPECT_EQ(wall.holes[0].planeOffset, 1.0);
  EXPECT_EQ(wall.holes[0].depth, 4.0);
  EXPECT_EQ(wall.holes[0].contour, (Contour{{2, 0, 0}, {2, 2, 0}, {4, 2, 0}, {4, 0, 0}}));
  EXPECT_EQ(wall.holes[1].planeOffset, 0.5);
  // (3,0) (3.5,1) (3.2,0.9) runs counter-clockwise, so it is reversed.
  EXPECT_EQ(wall.holes[1].contour, (Contour{{6, 0, 0}, {6.4, 1.8, 0}, {7, 2, 0}}));
}

// Outlines drawn as open polylines whose last vertex returns to the first: the repeated closing
// point is dropped, so the footprint is the same as for the closed polyline and the solid has no
// side of zero width.
TEST(CadObjects, FootprintsClosedByARepeatedVertexLoseThatVertex) {
  DialectDrawing drawing;
  const std::string top = drawing.polyline("TOP", rectangle(0, 0, 2, 1));
  drawing.wall({.outline = rectangle(0, 0, 2, 1)});
  drawing.polyline("SLAB_BOTTOM", rectangle(0, 0, 2, 1),
                   {{"SLAB", {text("Stage"), int16(0), text("T"), text(""), text("O_TOP"), text(top)}},
                    horizontalPlanes(0.0, 0.3)});
  cad::DxfDocument document = drawing.document();
  ASSERT_EQ(document.lwPolylines.size(), 3u);
  // The document is changed after parsing, when each contour has already been sampled from the
  // vertices. It has to be sampled again, or the build would still see the old outline without the
  // repeated point.
  for (cad::DxfLwPolyline& polyline : document.lwPolylines) {
    polyline.closed = false;
    polyline.vertices.push_back(polyline.vertices.front());
    cad::sampleLwPolylineContour(polyline);
    // Five points show that sampling keeps the repeated vertex, so dropping it is the work of
    // buildCadObjects.
    ASSERT_EQ(polyline.contour.size(), 5u);
  }
  const cad::CadBuildResult result = cad::buildCadObjects(document);
  ASSERT_TRUE(result.ok) << result.error;
  // Asserted, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(result.objects.size(), 2u);
  const Contour expected{{0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}};
  EXPECT_EQ(result.objects[0].bottomContour, expected);
  EXPECT_EQ(result.objects[0].topContour, expected);
  EXPECT_EQ(result.objects[1].bottomContour, expected);
  EXPECT_EQ(result.objects[1].topContour, expected);
}

// Four leading values are followed by key and value pairs, so keys sit at 4, 6, 8 and so on. A
// wall passes over a key that lacks its value, whereas a slab's O_TOP or O_HOLE in that state ends
// the build.
TEST(CadObjects, WallOpeningKeysAreReadAtEvenPositionsOnly) {
  DialectDrawing drawing;
  const std::string hole = drawing.opening(rectangle(0, 0, 1, 1), 0, 1);
  // 5 values: the "O_HOLE" at 4 has no handle; an "O_HOLE" at 5 is a value, not a key.
  drawing.polyline("WALL_BOTTOM", rectangle(0, 0, 2, 2),
                   {{"WALL", {text("Stage"), int16(0), text("T"), text(""), text("O_HOLE")}}});
  // The handle behind the misplaced key is a real one, so reading keys at odd positions would give
  // this wall an opening and fail the check.
  drawing.polyline("WALL_BOTTOM", rectangle(0, 0, 2, 2),
                   {{"WALL", {text("Stage"), int16(0), text("T"), text(""), text("K"), text("O_HOLE"), text(hole)}}});
  // Without "PLANES" the wall is still built, with default planes.
  drawing.wall({.outline = rectangle(0, 0, 2, 2), .planes = std::nullopt});
  const cad::CadBuildResult result = build(drawing);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.objects.size(), 3u);
  EXPECT_TRUE(result.objects[0].holes.empty());
  EXPECT_TRUE(result.objects[1].holes.empty());
  // Without a PLANES group both values come from the default plane: horizontal, through z = 0.
  EXPECT_EQ(result.objects[2].topPlane.offset, 0.0);
  EXPECT_EQ(result.objects[2].topPlane.normal, (Point{0, 0, 1}));
}

// Slab entries are four values long and start at index 4, so keys are read at 4, 8 and 12. The
// valid O_TOP at 8 replaces the one at 4. The one at 14 is inside an entry and must not be read,
// since its handle does not exist and would end the build.
TEST(CadObjects, SlabTopOutlineComesFromTheLastOTopEntry) {
  DialectDrawing drawing;
  const std::string first = drawing.polyline("TOP", rectangle(0, 0, 1, 1));
  const std::string second = drawing.polyline("TOP", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}); // counter-clockwise
  drawing.polyline("SLAB_BOTTOM", rectangle(0, 0, 2, 2),
                   {{"SLAB", {text("Stage"), int16(1), text("T"), text(""),
                              text("O_TOP"), text(first), text("U"), real(0),
                              text("O_TOP"), text(second), text("U"), real(0),
                              text("K"), text(""), text("O_TOP"), text("nowhere")}}});
  drawing.slab({.outline = rectangle(0, 0, 3, 3)});
  const cad::CadBuildResult result = build(drawing);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.objects.size(), 2u);
  EXPECT_EQ(result.objects[0].topContour, (Contour{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}));
  // A slab without an O_TOP entry uses its bottom outline for the top as well.
  EXPECT_EQ(result.objects[1].topContour, result.objects[1].bottomContour);
}

TEST(CadObjects, SlabHoleModesDepthsAndHeights) {
  struct Case {
    const char* name;
    std::optional<XGroup> planes;
    double depth;
    CadHoleMode mode;
    double holeDepth;
    double offset;
  };
  // A plane's offset is its normal times its point: (0, 0, -1) and (0, 0, 3) give -3. Using that
  // offset as a height would put the opening below the slab, so the height must be found where a
  // vertical line meets the plane.
  const XGroup downTop = planesGroup({0, 0, 2.7}, {0, 0, 1}, {0, 0, 3}, {0, 0, -1});
  const Case cases[] = {
      {"positive: from the top down", horizontalPlanes(2.7, 3.0), 0.2, CadHoleMode::TopDown, 0.2, 3.0},
      {"negative: from the bottom up", horizontalPlanes(2.7, 3.0), -0.2, CadHoleMode::BottomUp, 0.2, 2.7},
      {"zero: the full thickness", horizontalPlanes(2.7, 3.0), 0.0, CadHoleMode::FullThickness, 0.3, 2.7},
      {"offset rounded down", horizontalPlanes(2.7, 3.00004), 0.2, CadHoleMode::TopDown, 0.2, 3.0},
      {"offset rounded up", horizontalPlanes(2.7, 3.00006), 0.2, CadHoleMode::TopDown, 0.2, 3.0001},
      // A top plane whose normal points down has offset -3; the opening still starts at z = 3.
      {"top normal pointing down", downTop, 0.2, CadHoleMode::TopDown, 0.2, 3.0},
      {"top normal pointing down, full", downTop, 0.0, CadHoleMode::FullThickness, 0.3, 2.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialectDrawing drawing;
    const std::string hole = drawing.polyline("HOLES", {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}});
    drawing.slab({.outline = rectangle(0, 0, 4, 4), .planes = c.planes, .holes = {{hole, real(c.depth)}}});
    const cad::CadObject slab = only(build(drawing));
    ASSERT_EQ(slab.holes.size(), 1u);
    const cad::CadHole& h = slab.holes[0];
    EXPECT_EQ(h.mode, c.mode);
    // Compared with a tolerance because 3.0 - 2.7 is not exactly 0.3 in floating point.
    EXPECT_NEAR(h.depth, c.holeDepth, 1e-12);
    EXPECT_DOUBLE_EQ(h.planeOffset, c.offset);
    EXPECT_EQ(h.planeNormal, (Point{0, 0, 1}));
    // Repeated closing point dropped, counter-clockwise outline reversed keeping its start.
    EXPECT_EQ(h.contour, (Contour{{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}}));
  }
}

TEST(CadObjects, SlabHoleHeightsAreScaledAndWallOpeningsAreNotRounded) {
  DialectDrawing drawing(int16(100)); // scale 10
  const std::string hole = drawing.polyline("HOLES", rectangle(1, 1, 2, 2));
  drawing.slab({.outline = rectangle(0, 0, 4, 4), .planes = horizontalPlanes(0.1, 0.300004),
                .holes = {{hole, real(0.05)}}});
  const std::string opening = drawing.opening(rectangle(0, 0, 1, 1), 3.00004, 1);
  drawing.wall({.outline = rectangle(0, 0, 4, 1), .openings = {opening}});
  const cad::CadBuildResult result = build(drawing);
  ASSERT_TRUE(result.ok) << result.error;
  // The slab is drawn before the wall and has index 0, since objects made from polylines keep
  // their drawing order.
  EXPECT_DOUBLE_EQ(result.objects[0].holes[0].planeOffset, 3.0);
  EXPECT_DOUBLE_EQ(result.objects[0].holes[0].depth, 0.5);
  EXPECT_EQ(result.objects[0].holes[0].contour[2], (Point{20, 20, 0}));
  EXPECT_DOUBLE_EQ(result.objects[1].holes[0].planeOffset, 30.0004);
}

// A direction within a small tolerance of an axis snaps to it: the x of 0.0005 disappears and
// exactly (0, 0, 1) is left. Without that, a nearly upright extrusion would keep a slight tilt.
TEST(CadObjects, ExtrusionRecords) {
  DialectDrawing drawing(int16(500)); // scale 2
  drawing.extrusion({.outline = rectangle(0, 0, 1, 2), .stage = int16(1), .depth = XYZ{0, 3, 4}, .elevation = 0.5,
                     .direction = {0.0005, 0, 1}});
  drawing.extrusion({.outline = rectangle(0, 0, 1, 1), .depth = std::nullopt});
  const cad::CadBuildResult result = build(drawing);
  ASSERT_TRUE(result.ok) << result.error;
  const cad::CadExtrusion& e = result.objects[0].extrusion;
  EXPECT_EQ(result.objects[0].kind, CadObjectKind::Extrudeable);
  EXPECT_EQ(e.direction, (Point{0, 0, 1}));
  EXPECT_EQ(e.refDirection, (Point{1, 0, 0}));
  EXPECT_EQ(e.depth, 10.0); // |(0, 3, 4)| = 5, scaled
  EXPECT_EQ(e.elevation, 1.0);
  EXPECT_EQ(e.startOffset, 0.0);
  // The elevation becomes the z of each profile point, after scaling. The reversal here does not
  // keep the first vertex in place: the profile ends at (0, 0), where a wall outline would start.
  EXPECT_EQ(e.profile, (Contour{{2, 0, 1}, {2, 4, 1}, {0, 4, 1}, {0, 0, 1}})); // reversed and scaled
  EXPECT_EQ(result.objects[1].extrusion.depth, 0.0); // 7 values: no depth vector
}

TEST(CadObjects, CompositeCutterSizedFromTheBase) {
  struct Case {
    const char* name;
    XYZ direction;
    double cutterDepth;
    double startOffset;
  };
  const Case cases[] = {
      // Along z the cutter is 1.2 times the base depth and starts a tenth of it below the base.
      {"z axis", {0, 0, 1}, 2.4, -0.24},
      // Along x it spans 1.2 times the base's extent in y (3); the quarter turn about x maps a
      // point's y to its z, so the lowest is the smallest y (1).
      {"x axis", {1, 0, 0}, 3.6, 1.0 - 0.36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialectDrawing drawing;
    // The cutter lies on a layer that makes no object of its own, so the build still returns
    // exactly one.
    const std::string cutter = drawing.polyline("CUT", rectangle(0, 0, 5, 5), {}, 0.0, {0, 0, 1});
    drawing.extrusion({.outline = rectangle(0, 1, 2, 4), .depth = XYZ{0, 0, 2}, .direction = c.direction,
                       .cutter = cutter});
    const cad::CadObject object = only(build(drawing));
    EXPECT_EQ(object.kind, CadObjectKind::Composite);
    EXPECT_EQ(object.extrusion.depth, 2.0);
    EXPECT_NEAR(object.cutterExtrusion.depth, c.cutterDepth, 1e-12);
    EXPECT_NEAR(object.cutterExtrusion.startOffset, c.startOffset, 1e-12);
    EXPECT_EQ(object.cutterExtrusion.profile.size(), 4u);
  }
}

// An x axis gives the contour's extent in y, a y axis its extent in x, and a z axis the depth
// passed in. Only the axis matters, not its sign or length. The result is the bare extent, without
// the factor 1.2 that a composite's cutter gets. An empty contour has extent 0, and an axis
// between x and y throws.
TEST(CadObjects, CutterDepthForAxis) {
  const Contour contour{{0, 0, 0}, {2, 5, 0}};
  EXPECT_EQ(cad::cutterDepthForAxis(7, contour, {-3, 0, 0}), 5.0);
  EXPECT_EQ(cad::cutterDepthForAxis(7, contour, {0, 1, 0}), 2.0);
  EXPECT_EQ(cad::cutterDepthForAxis(7, contour, {0, 0, -1}), 7.0);
  EXPECT_EQ(cad::cutterDepthForAxis(7, {}, {1, 0, 0}), 0.0);
  EXPECT_THROW((void)cad::cutterDepthForAxis(7, contour, {0.7071, 0.7071, 0}), std::runtime_error);
}

// Every fault ends the whole build: not ok, no objects, the message; settings stay as read.
TEST(CadObjects, BuildFailuresCarryTheirMessage) {
  using Setup = void (*)(DialectDrawing&);
  struct Case {
    const char* name;
    Setup setup;
    std::string message;
  };
  // Static, so that the lambdas below can use it without a capture: only lambdas that capture
  // nothing convert to the function pointer type Setup.
  static const std::vector<XY> square = rectangle(0, 0, 1, 1);
  const Case cases[] = {
      {"line without xdata", [](DialectDrawing& d) { d.line("0", {}, {1, 0, 0}, {}); }, "LINE beam missing XData"},
      {"line with 5 values",
       [](DialectDrawing& d) { d.line("0", {}, {1, 0, 0}, {{"B", {text("S"), int16(0), text(""), text(""), text("")}}}); },
       "LINE beam missing XData"},
      {"profile of 2",
       [](DialectDrawing& d) { d.beam({.profile = {{0, 0, 0}, {1, 0, 0}}}); },
       "LINE beam profile must have at least 3 vertices"},
      {"profile count beyond the group",
       [](DialectDrawing& d) {
         // The count promises three vertices but the group ends right after it, so the count must
         // be checked against the group's size before any vertex is read.
         d.line("0", {}, {1, 0, 0}, {{"B", {text("S"), int16(0), text(""), text(""), text("N"), int16(3)}}});
       },
       "LINE beam profile vertex count exceeds XData"},
      {"wall without WALL group", [](DialectDrawing& d) { d.polyline("WALL_BOTTOM", square, {{"SLAB", {}}}); },
       "CAD object missing Stage XData"},
      {"slab group of one value",
       [](DialectDrawing& d) { d.polyline("SLAB_BOTTOM", square, {{"SLAB", {text("Stage")}}}); },
       "CAD object missing Stage XData"},
      {"wall opening not found", [](DialectDrawing& d) { d.wall({.outline = square, .openings = {"BAD1"}}); },
       "WALL O_HOLE handle not found: BAD1"},
      {"wall opening without group",
       [](DialectDrawing& d) { d.wall({.outline = square, .openings = {d.polyline("H", square)}}); },
       "WALL opening missing HOLE XData"},
      {"wall opening group of 3",
       [](DialectDrawing& d) {
         // The key H is there but its value is not: an opening group needs four values.
         d.wall({.outline = square, .openings = {d.polyline("H", square, {{"HOLE", {text("Z"), real(0), text("H")}}})}});
       },
       "WALL opening missing HOLE XData"},
      {"O_TOP without handle",
       [](DialectDrawing& d) {
         // The entry starting at 4 is a filler, so O_TOP stands at the next key position, 8, and
         // its handle at 9 is missing.
         d.polyline("SLAB_BOTTOM", square,
                    {{"SLAB", {text("S"), int16(0), text(""), text(""), text("K"), text(""), text(""), text(""),
                               text("O_TOP")}}});
       },
       "SLAB O_TOP is missing its linked polyline handle"},
      {"O_TOP not found", [](DialectDrawing& d) { d.slab({.outline = square, .topOutline = "77"}); },
       "SLAB O_TOP linked polyline not found: 77"},
      {"O_TOP without contour",
       [](DialectDrawing& d) { d.slab({.outline = square, .topOutline = d.polyline("T", {{1, 1}})}); },
       "SLAB O_TOP linked polyline has no contour: 101"},
      {"O_HOLE of 7 values",
       [](DialectDrawing& d) {
         // The entry starts at 4 and its depth would be at 7, one past the end. Handle 1 names no
         // polyline either, yet the length error is reported, so the size is checked before the
         // lookup.
         d.polyline("SLAB_BOTTOM", square,
                    {{"SLAB", {text("S"), int16(0), text(""), text(""), text("O_HOLE"), text("1"), text("")}}});
       },
       "SLAB O_HOLE entry is missing its linked handle or depth"},
      {"O_HOLE not found", [](DialectDrawing& d) { d.slab({.outline = square, .holes = {{"abc"}}}); },
       "SLAB O_HOLE linked polyline not found: abc"},
      {"O_HOLE without contour",
       [](DialectDrawing& d) { d.slab({.outline = square, .holes = {{d.polyline("T", {{1, 1}})}}}); },
       "SLAB O_HOLE linked polyline has no contour: 101"},
      {"O_HOLE under a vertical plane",
       [](DialectDrawing& d) {
         // The bottom plane's normal points along x, so the plane is vertical and a vertical line
         // has no single point of intersection with it. No height can be found for the opening.
         d.slab({.outline = square, .planes = planesGroup({}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}),
                 .holes = {{d.polyline("T", square)}}});
       },
       "The line is parallel to the plane and does not intersect."},
      {"O_HOLE depth not a number",
       [](DialectDrawing& d) { d.slab({.outline = square, .holes = {{d.polyline("T", square), text("deep")}}}); },
       "Invalid real XData value: 'deep'"},
      {"extrusion without EXTRUDE group",
       [](DialectDrawing& d) { d.polyline("EXTRUDE", square, {{"OTHER", {text("S"), int16(0)}}}); },
       "Extrude Object XData could not be retrieved! ObjectHandle: 101"},
      {"extrusion group of one value",
       [](DialectDrawing& d) { d.polyline("EXTRUDE", square, {{"EXTRUDE", {text("S")}}}); },
       "CAD object missing Stage XData"},
      {"O_cutter only in a property group",
       [](DialectDrawing& d) {
         // The marker makes the extrusion a composite even when it stands in a property group, but
         // no handle is taken from there, so the build ends instead of returning an uncut
         // extrusion.
         d.extrusion({.outline = square, .extra = {propsGroup("PROPS", {text("S_Name"), text("O_cutter")})}});
       },
       "Fatal error during Composite Intersection creation: Cutter handle is null!"},
      {"O_cutter as the last value",
       [](DialectDrawing& d) {
         d.polyline("EXTRUDE", square, {{"EXTRUDE", {text("S"), int16(0), text("O_cutter")}}});
       },
       "Fatal error during Composite Intersection creation: Cutter handle is null!"},
      {"cutter not found", [](DialectDrawing& d) { d.extrusion({.outline = square, .cutter = "FFF"}); },
       "O_cutter polyline not found: FFF"},
      {"composite on a slanted axis",
       [](DialectDrawing& d) {
         // The axis for which cutterDepthForAxis throws ends up here as an error in the result,
         // not as an exception leaving buildCadObjects.
         d.extrusion({.outline = square, .direction = {0.7071, 0.7071, 0}, .cutter = d.polyline("C", square)});
       },
       "this axis is not yet handled"},
      {"wall_bottom lower case is no wall",
       [](DialectDrawing& d) { d.polyline("wall_bottom", square, {}); d.line("0", {}, {1, 0, 0}, {}); },
       "LINE beam missing XData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A unit and a storey name are set so that the checks below can tell settings that were read
    // from an untouched result.
    DialectDrawing drawing(int16(250), {"Ground"});
    c.setup(drawing);
    // Each case gets a fresh drawing, so handles start again at 101 and no entity carries over
    // from the case before.
    const cad::CadBuildResult result = build(drawing);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.message);
    EXPECT_TRUE(result.objects.empty());
    EXPECT_EQ(result.settings.distanceUnitMm, 250);
    EXPECT_EQ(result.storeyNames[0], "Ground");
  }
}

// The unit divides 1000 to give the scale, so zero has to be refused before any length is
// computed. An empty document fails earlier, as it has no circle to carry the settings.
TEST(CadObjects, SettingsFaultsEndTheBuild) {
  DialectDrawing zero(int16(0));
  zero.beam({});
  const cad::CadBuildResult result = build(zero);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "DistanceUnitMM must be positive");
  EXPECT_EQ(cad::buildCadObjects({}).error, "CAD DXF has no Circle settings XData");
}

TEST(CadObjects, ErrorsAndHandlesLeaveAsUtf8) {
  DialectDrawing drawing;
  // The handle holds the single byte FC and names no polyline, so it is repeated in the message,
  // where it must appear as the UTF-8 bytes C3 BC.
  drawing.wall({.outline = rectangle(0, 0, 1, 1), .openings = {"T\xFCr"}});
  EXPECT_EQ(build(drawing).error, "WALL O_HOLE handle not found: T\xC3\xBCr");
}

} // namespace
