// The faceted Brep as IFC entities: the order the document numbers them in, the loops' points,
// and a failed solid that leaves the document as it was.

#include "cad/internal/faceted_brep_ifc.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "ifclib/edit/document.h"

namespace {

using cad::CadPlane;
using cad::Contour;
using ifclib::edit::Document;
using ifclib::edit::Instance;

// Names keep the order in which doc.instances() yields them, so comparing the result with a list
// checks the order as well as the types. Instances with an id below firstId are left out.
std::vector<std::string> typesFrom(Document& doc, std::int64_t firstId) {
  std::vector<std::string> types;
  for (Instance* instance : doc.instances())
    if (instance->id() >= firstId) types.emplace_back(instance->typeName());
  return types;
}

// The ids are predictable because the document starts empty: the points take 1 to 8, the twelve
// faces take three ids each from 9 to 44, the shell is 45 and the solid 46.
TEST(FacetedBrepIfc, UnitSquareBecomesEntitiesInMeshOrder) {
  Document doc("IFC4");
  const Contour square{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const Instance& brep = cad::buildFacetedBrep(doc, {{0, 0, 1}, 0.0}, {{0, 0, 1}, 3.0}, square, square);

  std::vector<std::string> expected(8, "IfcCartesianPoint");
  for (int i = 0; i < 12; ++i) expected.insert(expected.end(), {"IfcPolyLoop", "IfcFaceBound", "IfcFace"});
  expected.insert(expected.end(), {"IfcClosedShell", "IfcFacetedBrep"});
  EXPECT_EQ(typesFrom(doc, 1), expected);
  // The solid comes last, so its id equals the instance count: 8 + 36 + 2 = 46.
  EXPECT_EQ(brep.id(), static_cast<std::int64_t>(doc.size()));

  // Point i is express id i + 1; loop k is id 9 + 3k.
  const std::array<std::array<int, 3>, 12> faces{{{3, 0, 1}, {3, 1, 2}, {0, 4, 5}, {0, 5, 1}, {1, 5, 6}, {1, 6, 2},
                                                  {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}, {7, 5, 4}, {7, 6, 5}}};
  for (std::size_t k = 0; k < faces.size(); ++k) {
    SCOPED_TRACE(k);
    // For k = 2 the loop is 15, its bound 16 and its face 17.
    const Instance& loop = doc.byId(9 + 3 * static_cast<std::int64_t>(k));
    const auto& polygon = loop.get("Polygon").members();
    ASSERT_EQ(polygon.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(polygon[j].refId(), faces[k][j] + 1);
    const Instance& bound = doc.byId(loop.id() + 1);
    EXPECT_EQ(bound.get("Bound").refId(), loop.id());
    EXPECT_TRUE(bound.get("Orientation").asBool());
    const Instance& face = doc.byId(loop.id() + 2);
    EXPECT_EQ(face.get("Bounds").size(), 1u);
    EXPECT_EQ(face.get("Bounds").at(0).refId(), bound.id());
  }
  const Instance& shell = doc.byId(brep.get("Outer").refId());
  ASSERT_EQ(shell.get("CfsFaces").size(), 12u);
  // The face is the third entity of its triple, so the shell refers to 11, 14 and so on up to 44,
  // in mesh order.
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(shell.get("CfsFaces").at(k).refId(), 11 + 3 * static_cast<int>(k));

  // Top points stand on z = 3; x and y stay.
  EXPECT_EQ(doc.byId(5).get("Coordinates").members()[2].asReal(), 3.0);
  EXPECT_EQ(doc.byId(7).get("Coordinates").members()[0].asReal(), 1.0);
}

// The one IfcPerson makes the starting size 1, so an entity left behind by a failed call would
// show in the size check after the failures.
TEST(FacetedBrepIfc, FailedSolidLeavesTheDocumentUnchanged) {
  Document doc("IFC4");
  doc.create("IfcPerson");
  const Contour square{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const CadPlane ground{{0, 0, 1}, 0.0};
  const CadPlane wallLike{{1, 0, 0}, 0.0};

  // These three fail for different reasons: a vertical top plane, two coincident planes, and 4
  // bottom points against 3 top points.
  EXPECT_EQ(cad::tryBuildFacetedBrep(doc, ground, wallLike, square, square), nullptr);
  EXPECT_EQ(cad::tryBuildFacetedBrep(doc, ground, ground, square, square), nullptr);
  EXPECT_EQ(cad::tryBuildFacetedBrep(doc, ground, {{0, 0, 1}, 1.0}, square, Contour(square.begin(), square.end() - 1)),
            nullptr);
  try {
    (void)cad::buildFacetedBrep(doc, ground, wallLike, square, square);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The line is parallel to the plane and does not intersect.");
  }
  EXPECT_EQ(doc.size(), 1u);

  // The plane -z = -3 is z = 3, so this solid succeeds on the same document after the failures and
  // brings the size to 47.
  const Instance* brep = cad::tryBuildFacetedBrep(doc, ground, {{0, 0, -1}, -3.0}, square, square);
  ASSERT_NE(brep, nullptr);
  EXPECT_EQ(doc.size(), 1u + 8 + 36 + 2);
}

} // namespace
