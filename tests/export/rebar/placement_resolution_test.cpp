#include "export/rebar/placement_resolution.h"

// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ifclib/model/file.h"

namespace {

using exports::Matrix4;
using base::Point;
using exports::ResolvedPlacement;

std::unique_ptr<ifclib::File> openData(const std::string& data) {
  const std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
      data + "ENDSEC;\nEND-ISO-10303-21;\n";
  auto file = ifclib::File::openBuffer(text);
  EXPECT_TRUE(file->good()) << file->error().message;
  return file;
}

// A proxy product #1 whose placement is #2.
std::string productWithPlacement(const std::string& placement) {
  return "#1=IFCBUILDINGELEMENTPROXY('0A1x2y3z4w5v6u7t8s9r0q',$,$,$,$," + placement + ",$,$,$);\n";
}

void expectPoint(const Point& actual, const Point& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12);
  EXPECT_NEAR(actual.y, expected.y, 1e-12);
  EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

ResolvedPlacement resolve(const std::string& data, const std::string& placement = "#2") {
  const auto file = openData(productWithPlacement(placement) + data);
  return exports::resolveObjectPlacement(file->byId(1));
}

TEST(PlacementResolution, UnsetPlacementIsTheIdentity) {
  const ResolvedPlacement r = resolve("", "$");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.matrix, exports::Matrix4::identity());
  EXPECT_FALSE(exports::resolveObjectPlacement(ifclib::Entity()).ok);
}

TEST(PlacementResolution, LocalAxesAndOrigin) {
  const ResolvedPlacement r = resolve(
      "#2=IFCLOCALPLACEMENT($,#3);\n#3=IFCAXIS2PLACEMENT3D(#4,#5,#6);\n#4=IFCCARTESIANPOINT((5.,0.,0.));\n"
      "#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((0.,1.,0.));\n");
  ASSERT_TRUE(r.ok);
  expectPoint(exports::transformPoint(r.matrix, {1, 0, 0}), {5, 1, 0});
  expectPoint(exports::transformPoint(r.matrix, {0, 1, 0}), {4, 0, 0});
}

TEST(PlacementResolution, ParentPlacesTheChildAfterItsOwnPlacement) {
  const ResolvedPlacement r = resolve(
      "#2=IFCLOCALPLACEMENT(#10,#3);\n#3=IFCAXIS2PLACEMENT3D(#4,$,$);\n#4=IFCCARTESIANPOINT((1.,2.,3.));\n"
      "#10=IFCLOCALPLACEMENT($,#11);\n#11=IFCAXIS2PLACEMENT3D(#12,#13,$);\n#12=IFCCARTESIANPOINT((10.,0.,0.));\n"
      "#13=IFCDIRECTION((1.,0.,0.));\n");
  ASSERT_TRUE(r.ok);
  // The parent's axes are x' = z, y' = -y, z' = x: the child's origin (1,2,3) lands at (10+3, -2, 1).
  expectPoint(exports::transformPoint(r.matrix, {0, 0, 0}), {13, -2, 1});
}

// A chain of `links` local placements, #2 the product's, each relative to the next.
std::string chain(int links) {
  std::string data = "#9=IFCAXIS2PLACEMENT3D(#8,$,$);\n#8=IFCCARTESIANPOINT((1.,0.,0.));\n";
  for (int i = 0; i < links; ++i) {
    const std::string parent = i + 1 < links ? "#" + std::to_string(100 + i + 1) : "$";
    data += "#" + std::to_string(100 + i) + "=IFCLOCALPLACEMENT(" + parent + ",#9);\n";
  }
  return data;
}

TEST(PlacementResolution, DepthLimitAndCycles) {
  const ResolvedPlacement longest = resolve(chain(129), "#100");
  ASSERT_TRUE(longest.ok);
  expectPoint(exports::transformPoint(longest.matrix, {0, 0, 0}), {129, 0, 0});
  EXPECT_FALSE(resolve(chain(130), "#100").ok);
  EXPECT_FALSE(resolve("#2=IFCLOCALPLACEMENT(#3,#9);\n#3=IFCLOCALPLACEMENT(#2,#9);\n"
                       "#9=IFCAXIS2PLACEMENT3D(#8,$,$);\n#8=IFCCARTESIANPOINT((1.,0.,0.));\n")
                   .ok);
}

TEST(PlacementResolution, OtherPlacementKindsAreUnresolvable) {
  EXPECT_FALSE(resolve("#2=IFCGRIDPLACEMENT(#3,$);\n#3=IFCVIRTUALGRIDINTERSECTION((#4,#4),(0.,0.,0.));\n"
                       "#4=IFCGRIDAXIS('A',#5,.T.);\n#5=IFCPOLYLINE((#6,#7));\n#6=IFCCARTESIANPOINT((0.,0.));\n"
                       "#7=IFCCARTESIANPOINT((1.,0.));\n")
                   .ok);
  EXPECT_FALSE(resolve("#2=IFCLOCALPLACEMENT($,#3);\n#3=IFCAXIS2PLACEMENT2D(#4,$);\n#4=IFCCARTESIANPOINT((0.,0.));\n").ok);
  EXPECT_FALSE(resolve("#2=IFCLOCALPLACEMENT($,$);\n").ok);
}

// A list is read only when every member is a plain number: an unset, typed or text member leaves
// the whole point at the origin and the whole direction at its default.
TEST(PlacementResolution, PointsAndDirectionsReadOnlyListsOfNumbers) {
  struct Case {
    const char* list;
    Point point;
    Point direction; // default (0, 0, 1)
  };
  const Case cases[] = {
      {"(3.,4.,0.)", {3, 4, 0}, {0.6, 0.8, 0}},
      {"(3,4)", {3, 4, 0}, {0.6, 0.8, 0}},
      {"(3.,4.,0.,9.)", {3, 4, 0}, {0.6, 0.8, 0}},
      {"(3.)", {0, 0, 0}, {0, 0, 1}},
      {"(3.,$,0.)", {0, 0, 0}, {0, 0, 1}},
      {"(3.,IFCLENGTHMEASURE(4.),0.)", {0, 0, 0}, {0, 0, 1}},
      {"(3.,'4',0.)", {0, 0, 0}, {0, 0, 1}},
      {"$", {0, 0, 0}, {0, 0, 1}},
      {"3.", {0, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const auto file =
        openData("#1=IFCCARTESIANPOINT(" + std::string(c.list) + ");\n#2=IFCDIRECTION(" + c.list + ");\n");
    expectPoint(exports::placementPointCoordinates(file->byId(1)), c.point);
    expectPoint(exports::placementDirectionRatios(file->byId(2), {0, 0, 1}), c.direction);
  }
}

// The axes of an IfcAxis2Placement3D with the given attribute texts, as columns X, Y, Z and O.
Matrix4 axes(const std::string& location, const std::string& axis, const std::string& ref) {
  const auto file = openData("#1=IFCAXIS2PLACEMENT3D(" + location + "," + axis + "," + ref + ");\n" +
                             "#2=IFCCARTESIANPOINT((2.,3.));\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
                             "#4=IFCDIRECTION((1.,0.,0.));\n#5=IFCDIRECTION((2.,0.,0.));\n"
                             "#6=IFCDIRECTION((3.,4.));\n#7=IFCDIRECTION((0.,0.,0.));\n#8=IFCDIRECTION((0.,0.,1.));\n");
  return exports::axis2Placement3DMatrix(file->byId(1));
}

TEST(PlacementResolution, AxesFromDirections) {
  struct Case {
    const char* location;
    const char* axis;
    const char* ref;
    Matrix4 expected;
  };
  const Case cases[] = {
      // Reference parallel to the axis: y from z x (0,0,1).
      {"#3", "#4", "#5", {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      // Two ratios (3,4) give (0.6,0.8,0); a zero direction gives the default.
      {"#2", "#7", "#6", {0.6, 0.8, 0, 0, -0.8, 0.6, 0, 0, 0, 0, 1, 0, 2, 3, 0, 1}},
      // No Location: the identity, whatever the directions.
      {"$", "#4", "#6", exports::Matrix4::identity()},
      // Axis and reference both the global z: the global axes.
      {"#3", "#8", "#8", exports::Matrix4::identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location) + " " + c.axis + " " + c.ref);
    const Matrix4 m = axes(c.location, c.axis, c.ref);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], c.expected[i], 1e-12) << i;
    for (double v : m) EXPECT_TRUE(std::isfinite(v));
    const Point x{m[0], m[1], m[2]};
    const Point y{m[4], m[5], m[6]};
    const Point z{m[8], m[9], m[10]};
    EXPECT_NEAR(x.x * x.x + x.y * x.y + x.z * x.z, 1, 1e-12);
    EXPECT_NEAR(y.x * y.x + y.y * y.y + y.z * y.z, 1, 1e-12);
    EXPECT_NEAR(x.x * y.x + x.y * y.y + x.z * y.z, 0, 1e-12);
    // Right-handed: x cross y = z.
    EXPECT_NEAR(x.y * y.z - x.z * y.y, z.x, 1e-12);
    EXPECT_NEAR(x.z * y.x - x.x * y.z, z.y, 1e-12);
    EXPECT_NEAR(x.x * y.y - x.y * y.x, z.z, 1e-12);
  }
}

} // namespace
