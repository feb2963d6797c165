// The shared object placement resolution: what each kind of broken chain reports, and that the
// geometry iterator turns every such report into a failed product instead of a guessed position.
#include "ifclib/geom/iterator/object_placement.h"

// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"

namespace {

using ifclib::geom::PlacementStatus;

// A millimetre file whose column #100 (a 100 x 200 x 300 block) is placed by #2; `data` adds the
// placement entities.
std::unique_ptr<ifclib::File> openColumn(const std::string& data) {
  const std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      "#90=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n#91=IFCUNITASSIGNMENT((#90));\n"
      "#92=IFCCARTESIANPOINT((0.,0.,0.));\n#93=IFCAXIS2PLACEMENT3D(#92,$,$);\n"
      "#94=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#93,$);\n"
      "#95=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#94,$,.MODEL_VIEW.,$);\n"
      "#96=IFCPROJECT('0000000000000000000000',$,'fixture',$,$,$,$,(#94),#91);\n"
      "#97=IFCBLOCK(#93,100.,200.,300.);\n#98=IFCSHAPEREPRESENTATION(#95,'Body','CSG',(#97));\n"
      "#99=IFCPRODUCTDEFINITIONSHAPE($,$,(#98));\n"
      "#100=IFCCOLUMN('G000000000000000000005',$,'column',$,$,#2,#99,$,$);\n" +
      data + "ENDSEC;\nEND-ISO-10303-21;\n";
  auto file = ifclib::File::openBuffer(text);
  EXPECT_TRUE(file->good()) << file->error().message;
  return file;
}

// A chain of `links` local placements #2, #201, #202, ..., each relative to the next, each 1 mm
// along x.
std::string chain(int links) {
  auto id = [](int i) { return "#" + std::to_string(i == 0 ? 2 : 200 + i); };
  std::string data = "#9=IFCAXIS2PLACEMENT3D(#8,$,$);\n#8=IFCCARTESIANPOINT((1.,0.,0.));\n";
  for (int i = 0; i < links; ++i)
    data += id(i) + "=IFCLOCALPLACEMENT(" + (i + 1 < links ? id(i + 1) : "$") + ",#9);\n";
  return data;
}

// Grid axes #30 (along x at y = 0) and `second`, intersected by #2 with the given offsets; the
// grid #38 holds #30 only when `inGrid`.
std::string gridPlacement(const std::string& second, bool inGrid) {
  std::string data =
      "#30=IFCGRIDAXIS('A',#33,.T.);\n#33=IFCPOLYLINE((#31,#32));\n#31=IFCCARTESIANPOINT((0.,0.));\n"
      "#32=IFCCARTESIANPOINT((10000.,0.));\n#34=IFCGRIDAXIS('1',#37,.T.);\n#37=IFCPOLYLINE((#35,#36));\n"
      "#35=IFCCARTESIANPOINT((3000.,-1000.));\n#36=IFCCARTESIANPOINT((3000.,9000.));\n"
      "#39=IFCVIRTUALGRIDINTERSECTION((#30," + second + "),(500.,0.,250.));\n#2=IFCGRIDPLACEMENT(#39,$);\n";
  if (inGrid) data += "#38=IFCGRID('G000000000000000000004',$,'grid',$,$,$,$,(#30),(#34),$,$);\n";
  return data;
}

struct ChainCase {
  const char* name;
  std::string data;
  PlacementStatus status;
  const char* reason; // a part of the reason
};

TEST(ObjectPlacement, BrokenChainsAreReportedAndTheIteratorDropsTheProduct) {
  const ChainCase cases[] = {
      {"longest chain", chain(129), PlacementStatus::Resolved, ""},
      {"one link too many", chain(130), PlacementStatus::TooDeep, "#2=IFCLOCALPLACEMENT: placement chain of more than 129 links"},
      {"cycle", "#2=IFCLOCALPLACEMENT(#3,#9);\n#3=IFCLOCALPLACEMENT(#2,#9);\n#9=IFCAXIS2PLACEMENT3D(#8,$,$);\n"
                "#8=IFCCARTESIANPOINT((1.,0.,0.));\n",
       PlacementStatus::Cycle, "#2=IFCLOCALPLACEMENT: placement chain leads back"},
      {"grid in a grid", gridPlacement("#34", true), PlacementStatus::Resolved, ""},
      {"parallel grid axes", gridPlacement("#30", true), PlacementStatus::Unresolvable, "do not intersect"},
      {"axis of no grid", gridPlacement("#34", false), PlacementStatus::Unresolvable, "belongs to no grid"},
      {"relative placement of another kind",
       "#2=IFCLOCALPLACEMENT($,#3);\n#3=IFCCARTESIANPOINT((1.,0.,0.));\n", PlacementStatus::Unsupported,
       "placement of type IfcCartesianPoint"},
      {"location of another kind", "#2=IFCLOCALPLACEMENT($,#3);\n#3=IFCAXIS2PLACEMENT3D(#4,$,$);\n"
                                   "#4=IFCDIRECTION((1.,0.,0.));\n",
       PlacementStatus::Unsupported, "point of type IfcDirection"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = openColumn(c.data);
    const ifclib::geom::ObjectPlacement resolved =
        ifclib::geom::resolveObjectPlacement(file->byId(2), ifclib::geom::PlacementReading{0.001, {}});
    EXPECT_EQ(resolved.status, c.status);
    EXPECT_NE(resolved.reason.find(c.reason), std::string::npos) << resolved.reason;
    EXPECT_EQ(resolved.reason.empty(), resolved.resolved());

    std::vector<std::string> warnings;
    ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
    ifclib::geom::GeometryIterator it(ifclib::geom::Settings{}, *file, {{100}}, 1);
    const bool delivered = it.initialize();
    ifclib::setWarningSink({});
    EXPECT_EQ(delivered, resolved.resolved());
    if (delivered) {
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(it.get()->placement[i], resolved.matrix[i], 1e-15) << i;
      EXPECT_TRUE(warnings.empty());
    } else {
      const std::vector<ifclib::geom::ConversionFailure> failures = it.failures();
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures.front().productId, 100);
      EXPECT_EQ(failures.front().reason, "placement: " + resolved.reason);
      // The product's loss is said on the log, with its reason.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings.front(), "geometry: cannot convert IfcColumn (#100): placement: " + resolved.reason);
    }
  }
}

// A chain #2, #201, ... of `links` placements, each turned about a skew axis and moved by a
// fraction of a millimetre, so that every product in the chain rounds.
std::string skewChain(int links) {
  auto id = [](int i) { return "#" + std::to_string(i == 0 ? 2 : 200 + i); };
  std::string data = "#5=IFCDIRECTION((0.3,0.4,0.866));\n#6=IFCDIRECTION((0.7,-0.1,0.2));\n";
  for (int i = 0; i < links; ++i) {
    const std::string axes = "#" + std::to_string(400 + i), point = "#" + std::to_string(600 + i);
    data += point + "=IFCCARTESIANPOINT((" + std::to_string(i + 1) + ".3,0.17,-" + std::to_string(i) + ".9));\n";
    data += axes + "=IFCAXIS2PLACEMENT3D(" + point + ",#5,#6);\n";
    data += id(i) + "=IFCLOCALPLACEMENT(" + (i + 1 < links ? id(i + 1) : "$") + "," + axes + ");\n";
  }
  return data;
}

TEST(ObjectPlacement, AMemoChangesNeitherMatricesNorReports) {
  using ifclib::geom::PlacementMemo;
  using ifclib::geom::resolveObjectPlacement;
  const ifclib::geom::PlacementReading reading{0.001, {}};
  {
    SCOPED_TRACE("a chain resolved from its middle, its leaf, then its root");
    const auto file = openColumn(skewChain(12));
    PlacementMemo memo;
    for (const int id : {206, 2, 211, 203, 201}) {
      const ifclib::geom::ObjectPlacement alone = resolveObjectPlacement(file->byId(id), reading);
      const ifclib::geom::ObjectPlacement remembered = resolveObjectPlacement(file->byId(id), reading, &memo);
      ASSERT_TRUE(alone.resolved() && remembered.resolved()) << id;
      for (int k = 0; k < 16; ++k) EXPECT_EQ(alone.matrix[k], remembered.matrix[k]) << id << " " << k;
    }
  }
  // A known parent whose chain would take the child past the limit is not taken.
  for (const auto& [links, status] :
       {std::pair{129, PlacementStatus::Resolved}, std::pair{130, PlacementStatus::TooDeep}}) {
    SCOPED_TRACE(links);
    const auto file = openColumn(chain(links));
    PlacementMemo memo;
    ASSERT_TRUE(resolveObjectPlacement(file->byId(201), reading, &memo).resolved());
    const ifclib::geom::ObjectPlacement alone = resolveObjectPlacement(file->byId(2), reading);
    const ifclib::geom::ObjectPlacement remembered = resolveObjectPlacement(file->byId(2), reading, &memo);
    EXPECT_EQ(remembered.status, status);
    EXPECT_EQ(remembered.reason, alone.reason);
    EXPECT_EQ(remembered.matrix, alone.matrix);
  }
}

TEST(ObjectPlacement, GridIntersectionInMetres) {
  // The intersection (3000, 500) mm, 250 mm up, in a grid that sits at the origin.
  const auto file = openColumn(gridPlacement("#34", true));
  const ifclib::geom::ObjectPlacement metres =
      ifclib::geom::resolveObjectPlacement(file->byId(2), ifclib::geom::PlacementReading{0.001, {}});
  ASSERT_TRUE(metres.resolved()) << metres.reason;
  const base::Vec3 origin = metres.matrix.transformPoint({});
  EXPECT_NEAR(origin.x, 3.0, 1e-12);
  EXPECT_NEAR(origin.y, 0.5, 1e-12);
  EXPECT_NEAR(origin.z, 0.25, 1e-12);
  EXPECT_EQ(ifclib::geom::resolveObjectPlacement(ifclib::Entity(), {}).matrix, base::Matrix4::identity());
}

} // namespace
