// The bar export and the geometry iterator place one product alike: a column on a grid
// intersection, in a millimetre file, the grid turned and lifted by a chain of local placements.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "export/rebar/placement_resolution.h"
#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"

namespace {

const char* const kGridColumn =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n#2=IFCUNITASSIGNMENT((#1));\n"
    "#10=IFCCARTESIANPOINT((0.,0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
    "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#11,$);\n"
    "#13=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#12,$,.MODEL_VIEW.,$);\n"
    "#15=IFCPROJECT('0000000000000000000000',$,'fixture',$,$,$,$,(#12),#2);\n"
    // The site 1000 mm up; the grid at (1000, 2000, 0) on it, its x axis along the site's y.
    "#20=IFCCARTESIANPOINT((0.,0.,1000.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n#22=IFCLOCALPLACEMENT($,#21);\n"
    "#23=IFCCARTESIANPOINT((1000.,2000.,0.));\n#24=IFCDIRECTION((0.,0.,1.));\n#25=IFCDIRECTION((0.,1.,0.));\n"
    "#26=IFCAXIS2PLACEMENT3D(#23,#24,#25);\n#27=IFCLOCALPLACEMENT(#22,#26);\n"
    // Axis A along x at y = 0, axis 1 along y at x = 3000; the column 500 mm off A, 250 mm up.
    "#30=IFCCARTESIANPOINT((0.,0.));\n#31=IFCCARTESIANPOINT((10000.,0.));\n#32=IFCPOLYLINE((#30,#31));\n"
    "#33=IFCGRIDAXIS('A',#32,.T.);\n#34=IFCCARTESIANPOINT((3000.,-1000.));\n#35=IFCCARTESIANPOINT((3000.,9000.));\n"
    "#36=IFCPOLYLINE((#34,#35));\n#37=IFCGRIDAXIS('1',#36,.T.);\n"
    "#38=IFCGRID('G000000000000000000004',$,'grid',$,$,#27,$,(#33),(#37),$,$);\n"
    "#39=IFCVIRTUALGRIDINTERSECTION((#33,#37),(500.,0.,250.));\n#40=IFCGRIDPLACEMENT(#39,$);\n"
    "#41=IFCBLOCK(#11,100.,200.,300.);\n#42=IFCSHAPEREPRESENTATION(#13,'Body','CSG',(#41));\n"
    "#43=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));\n"
    "#44=IFCCOLUMN('G000000000000000000005',$,'on-grid',$,$,#40,#43,$,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

TEST(PlacementAgreement, BarExportAndIteratorPlaceAGridColumnAlike) {
  const auto file = ifclib::File::openBuffer(kGridColumn);
  ASSERT_TRUE(file->good()) << file->error().message;

  // Worked out by hand, in millimetres: grid x = site y, grid y = -site x; the intersection
  // (3000, 500, 250) of the grid lands at (1000 - 500, 2000 + 3000, 1000 + 250).
  const exports::Matrix4 expected = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 500, 5000, 1250, 1};
  const exports::ResolvedPlacement bar = exports::resolveObjectPlacement(file->byId(44));
  ASSERT_TRUE(bar.ok);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(bar.matrix[i], expected[i], 1e-9) << i;

  ifclib::geom::GeometryIterator it(ifclib::geom::Settings{}, *file, {{44}}, 1);
  ASSERT_TRUE(it.initialize());
  const ifclib::geom::Element& element = *it.get();
  // The iterator in metres, the bar export in the file's millimetres: the axes alike, the
  // translation a thousand times.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(element.placement[i], bar.matrix[i], 1e-12) << i;
  for (int i = 12; i < 15; ++i) EXPECT_NEAR(element.placement[i] * 1000.0, bar.matrix[i], 1e-9) << i;
  EXPECT_EQ(element.placement[15], 1.0);
}

} // namespace
