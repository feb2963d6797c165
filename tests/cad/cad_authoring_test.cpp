// CAD objects authored as IFC4 products, checked on the document the authoring writes into.

#include "cad/internal/cad_authoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ifclib/author/hierarchy.h"
#include "support/files.h"

namespace {

using testsupport::errorOf;

using cad::CadHole;
using cad::CadHoleMode;
using cad::CadObject;
using cad::CadObjectKind;
using cad::CadProperty;
using cad::CadPropertyKind;
using cad::Contour;
using cad::Point;
using ifclib::author::Hierarchy;
using ifclib::edit::Document;
using ifclib::edit::Instance;
using ifclib::edit::Value;

// A fresh document holding an owner history and a project in metres, which the products under test
// are authored into. The other members follow references from one instance to the next, so that a
// test can reach a solid, a point or a direction from the product it got back.
struct Model {
  Hierarchy h;
  // Set once by the constructor, then passed to authorCadProduct for the products' OwnerHistory.
  const Instance* history = nullptr;
  Model() {
    history = &h.addOwnerHistory();
    ifclib::author::ProjectInfo info;
    info.lengthUnit = ifclib::author::LengthUnit::Metre;
    (void)h.addProject(*history, info);
  }
  Document& doc() { return h.document(); }
  Instance& author(const CadObject& object) { return cad::authorCadProduct(h, *history, object); }
  // Type names of the instances added since the document held `before` of them. This relies on ids
  // being handed out one by one from 1, so that the size taken earlier equals the highest id at
  // that moment.
  std::vector<std::string> typesAfter(std::size_t before) {
    std::vector<std::string> types;
    for (Instance* instance : doc().instances())
      if (instance->id() > static_cast<std::int64_t>(before)) types.emplace_back(instance->typeName());
    return types;
  }
  // Follows an attribute that holds a single reference; attributes that hold lists are indexed by
  // the callers first.
  const Instance& target(const Instance& from, const char* attribute) {
    return doc().byId(from.get(attribute).refId());
  }
  std::vector<double> reals(const Instance& from, const char* attribute) {
    std::vector<double> values;
    for (const Value& v : from.get(attribute).members()) values.push_back(v.asReal());
    return values;
  }
  // The one body item of a product.
  const Instance& bodyItem(const Instance& product) {
    // The path is product, definition shape, first representation, first item. Anything beyond the
    // first of each is not looked at.
    const Instance& shape = target(product, "Representation");
    const Instance& representation = doc().byId(shape.get("Representations").at(0).refId());
    return doc().byId(representation.get("Items").at(0).refId());
  }
  // Lowest and highest z of a faceted Brep's points, walked through its faces.
  std::pair<double, double> zRange(const Instance& brep) {
    // The limits start the wrong way round, so the first point sets both. A shell without faces
    // would return infinity and minus infinity.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const Instance& shell = target(brep, "Outer");
    for (const Value& face : shell.get("CfsFaces").members()) {
      // Each face is read through its first bound. Neighbouring faces share points, which are then
      // visited more than once without changing the result.
      const Instance& bound = doc().byId(doc().byId(face.refId()).get("Bounds").at(0).refId());
      for (const Value& point : target(bound, "Bound").get("Polygon").members()) {
        const double z = doc().byId(point.refId()).get("Coordinates").at(2).asReal();
        lo = std::min(lo, z);
        hi = std::max(hi, z);
      }
    }
    return {lo, hi};
  }
};

// A square of side 0.2 around the origin, counterclockwise and without a repeated closing point.
const Contour kSquareProfile{{-0.1, -0.1, 0}, {0.1, -0.1, 0}, {0.1, 0.1, 0}, {-0.1, 0.1, 0}};

// Builds a beam from its two ends, with length and direction both derived from their difference.
// Equal ends give length 0, which the depth test uses to get a refusal.
CadObject beam(Point start, Point end, Contour profile = kSquareProfile) {
  CadObject object;
  object.kind = CadObjectKind::Beam;
  object.handle = "B1";
  object.beamStart = start;
  object.beamEnd = end;
  // The origin is where the extruded solid is placed, so its Location is expected to equal the
  // start point.
  object.beamOrigin = start;
  const Point d{end.x - start.x, end.y - start.y, end.z - start.z};
  object.beamLength = cad::vectorLength(d);
  object.beamDirection = cad::normalizeOrUp(d);
  object.bottomContour = std::move(profile);
  return object;
}

// A box 4 long and 1 wide. The contours give only the outline, with z left at 0; the heights come
// from the two horizontal planes, whose second value is their offset along the upward normal.
// Equal heights make the planes coincide, which the tests use as a bad body.
CadObject wall(double bottom, double top) {
  CadObject object;
  object.kind = CadObjectKind::Wall;
  object.handle = "W1";
  object.bottomContour = {{0, 0, 0}, {0, 1, 0}, {4, 1, 0}, {4, 0, 0}};
  object.topContour = object.bottomContour;
  object.bottomPlane = {{0, 0, 1}, bottom};
  object.topPlane = {{0, 0, 1}, top};
  return object;
}

// A unit square swept along `direction`. The elevation moves the start along that direction and
// the start offset moves it along z, which looks the same for an upward sweep and differs for a
// sideways one.
cad::CadExtrusion extrusion(double depth, Point direction = {0, 0, 1}, double elevation = 0, double startOffset = 0) {
  cad::CadExtrusion e;
  e.profile = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  e.direction = direction;
  e.refDirection = cad::arbitraryAxisX(direction);
  e.depth = depth;
  e.elevation = elevation;
  e.startOffset = startOffset;
  return e;
}

TEST(CadAuthoring, BeamAxisReferenceAndDepth) {
  struct Case {
    Point end;
    Point axis;
    Point ref;
    double depth;
  };
  // The third beam is a 3-4-5 triangle, so its length is 5 and its direction 0.6, 0.8. Its
  // reference is plain X, not perpendicular to the axis; IFC permits this, as the placement
  // projects the reference onto the plane across the axis.
  const Case cases[] = {
      {{5, 0, 0}, {1, 0, 0}, {0, 1, 0}, 5.0},
      {{0, 5, 0}, {0, 1, 0}, {-1, 0, 0}, 5.0},
      {{3, 4, 0}, {0.6, 0.8, 0}, {1, 0, 0}, 5.0},
      {{0, 0, 3}, {0, 0, 1}, {-1, 0, 0}, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.end.x << "," << c.end.y << "," << c.end.z);
    Model m;
    const Instance& product = m.author(beam({0, 0, 0}, c.end));
    EXPECT_EQ(product.typeName(), "IfcBeamStandardCase");
    EXPECT_EQ(product.get("Name").asString(), "Beam");
    EXPECT_EQ(product.get("PredefinedType").asEnum(), "BEAM");
    const Instance& solid = m.bodyItem(product);
    ASSERT_EQ(solid.typeName(), "IfcExtrudedAreaSolid");
    EXPECT_DOUBLE_EQ(solid.get("Depth").asReal(), c.depth);
    // The sweep direction is given in the solid's own coordinates, so it stays local z for each
    // beam; the turn towards the beam's end is in the Position axis.
    EXPECT_EQ(m.reals(m.target(solid, "ExtrudedDirection"), "DirectionRatios"), (std::vector<double>{0, 0, 1}));
    const Instance& position = m.target(solid, "Position");
    EXPECT_EQ(m.reals(m.target(position, "Axis"), "DirectionRatios"), (std::vector<double>{c.axis.x, c.axis.y, c.axis.z}));
    EXPECT_EQ(m.reals(m.target(position, "RefDirection"), "DirectionRatios"),
              (std::vector<double>{c.ref.x, c.ref.y, c.ref.z}));
    // Until the driver contains it in a storey, the beam's placement stands alone at the origin.
    const Instance& placement = m.target(product, "ObjectPlacement");
    EXPECT_TRUE(placement.get("PlacementRelTo").isNull());
    EXPECT_EQ(m.reals(m.target(m.target(placement, "RelativePlacement"), "Location"), "Coordinates"),
              (std::vector<double>{0, 0, 0}));
  }
}

TEST(CadAuthoring, BeamEntitiesComeInFileOrder) {
  Model m;
  CadObject object = beam({1, 2, 3}, {1, 2, 6});
  object.colour = {true, 255, 128, 0, 30};
  // The first property only gives the set its name, so these two properties lead to a single
  // IfcPropertySingleValue.
  object.propertySets = {{{"Set", CadPropertyKind::Text, 0, 0, "Pset_Beam"}, {"Count", CadPropertyKind::Integer, 0, 4, ""}}};
  const std::size_t before = m.doc().size();
  const Instance& product = m.author(object);
  // The order is part of what is checked, because ids follow the order of creation. The profile
  // has four points and no fifth, as the closing point refers back to the first.
  const std::vector<std::string> expected{
      "IfcCartesianPoint", "IfcCartesianPoint", "IfcCartesianPoint", "IfcCartesianPoint", "IfcPolyline",
      "IfcCompositeCurveSegment", "IfcCompositeCurve", "IfcArbitraryClosedProfileDef", "IfcDirection",
      "IfcCartesianPoint", "IfcDirection", "IfcDirection", "IfcAxis2Placement3D", "IfcExtrudedAreaSolid",
      // the local placement
      "IfcCartesianPoint", "IfcDirection", "IfcDirection", "IfcAxis2Placement3D", "IfcLocalPlacement",
      "IfcShapeRepresentation", "IfcProductDefinitionShape", "IfcBeamStandardCase",
      // colour
      "IfcColourRgb", "IfcSurfaceStyleRendering", "IfcSurfaceStyle", "IfcPresentationStyleAssignment",
      "IfcStyledItem",
      // one property set
      "IfcPropertySingleValue", "IfcPropertySet", "IfcRelDefinesByProperties"};
  EXPECT_EQ(m.typesAfter(before), expected);
  // The solid takes 14 entities, the placement 5, and the representation and definition shape one
  // each, which makes the product number 22.
  EXPECT_EQ(product.id(), static_cast<std::int64_t>(before) + 22);
  const Instance& solid = m.bodyItem(product);
  EXPECT_EQ(m.reals(m.target(m.target(solid, "Position"), "Location"), "Coordinates"), (std::vector<double>{1, 2, 3}));
  // Two before the product, as the definition shape lies between them.
  const Instance& representation = m.doc().byId(before + 20);
  EXPECT_EQ(representation.get("RepresentationIdentifier").asString(), "Body");
  EXPECT_EQ(representation.get("RepresentationType").asString(), "SweptSolid");
  // The body has to hang on the "Model" context that the project already created, not on a new
  // one.
  EXPECT_EQ(representation.get("ContextOfItems").refId(), m.h.representationContext("Model").id());
  // An IFC GlobalId packs 128 bits at 6 bits a character, which takes 22 characters.
  EXPECT_EQ(product.get("GlobalId").asString().size(), 22u);
  EXPECT_EQ(product.get("OwnerHistory").refId(), m.history->id());
  EXPECT_TRUE(product.get("Description").isNull());
  EXPECT_TRUE(product.get("Tag").isNull());
}

TEST(CadAuthoring, ProfileClosingPointIsDroppedAndTheFirstEntityReused) {
  Model m;
  Contour closed = kSquareProfile;
  // The contour now has five entries, the last equal to the first, yet the expected types below
  // still list four points.
  closed.push_back(closed.front());
  const std::size_t before = m.doc().size();
  const Instance& curve = cad::addProfileCurve(m.doc(), closed);
  EXPECT_EQ(m.typesAfter(before), (std::vector<std::string>{"IfcCartesianPoint", "IfcCartesianPoint",
                                                            "IfcCartesianPoint", "IfcCartesianPoint", "IfcPolyline",
                                                            "IfcCompositeCurveSegment", "IfcCompositeCurve"}));
  const Instance& segment = m.doc().byId(curve.get("Segments").at(0).refId());
  EXPECT_EQ(segment.get("Transition").asEnum(), "CONTINUOUS");
  EXPECT_TRUE(segment.get("SameSense").asBool());
  EXPECT_EQ(curve.get("SelfIntersect").asLogical(), ifclib::Logical::False);
  const Instance& polyline = m.target(segment, "ParentCurve");
  const auto& points = polyline.get("Points").members();
  // Four distinct points and a fifth reference that repeats the first, which closes the curve
  // without a second entity at the same place.
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points.front(), points.back());
  // Profile points are two-dimensional: the contour's z is left out.
  EXPECT_EQ(m.doc().byId(points[1].refId()).get("Coordinates"), Value::reals({0.1, -0.1}));
}

TEST(CadAuthoring, BadProfilesSkipTheBeamAndLeaveNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Contour profile;
    const char* message;
  };
  // The checks look at x and y only. In the third case (1, 0, 0) and (1, 0, 5) differ just in z
  // and so count as duplicates; in the fourth the points lie on one line and enclose no area.
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, "Extruded profile contour has fewer than 3 vertices"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, "Extruded profile contour has fewer than 3 vertices"}, // closing point dropped
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 5}, {0, 1, 0}}, "Extruded profile contour contains duplicate XY vertices"},
      {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, "Extruded profile contour has zero projected area"},
      {{{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}, "Extruded profile contour contains a non-finite XY vertex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new document for each case, so that the size check shows what this one refusal left
    // behind.
    Model m;
    const std::size_t before = m.doc().size();
    EXPECT_EQ(errorOf([&] { m.author(beam({0, 0, 0}, {5, 0, 0}, c.profile)); }), c.message);
    // The profile has to be checked before its first point is added, or a refused beam would leave
    // loose points in the document.
    EXPECT_EQ(m.doc().size(), before);
  }
}

TEST(CadAuthoring, SolidsWithoutDepthAreRefusedBeforeAnythingIsAdded) {
  Model m;
  const std::size_t before = m.doc().size();
  // Both ends are the same point, so the derived length, and with it the depth, is 0.
  EXPECT_EQ(errorOf([&] { m.author(beam({1, 1, 1}, {1, 1, 1})); }), cad::kExtrusionDepthMessage);
  CadObject plain;
  plain.kind = CadObjectKind::Extrudeable;
  plain.extrusion = extrusion(0.0);
  EXPECT_EQ(errorOf([&] { m.author(plain); }), cad::kExtrusionDepthMessage);
  plain.extrusion = extrusion(std::numeric_limits<double>::infinity());
  EXPECT_EQ(errorOf([&] { m.author(plain); }), cad::kExtrusionDepthMessage);
  // The depth is valid here, which leaves the zero direction as the reason for the refusal.
  plain.extrusion = extrusion(1.0, {0, 0, 0});
  EXPECT_EQ(errorOf([&] { m.author(plain); }), cad::kExtrusionDirectionMessage);
  // One size check covers the four refusals above, since they share this document.
  EXPECT_EQ(m.doc().size(), before);

  // A cutter without depth fails after the base solid was added.
  CadObject composite;
  composite.kind = CadObjectKind::Composite;
  composite.extrusion = extrusion(2.0);
  composite.cutterExtrusion = extrusion(0.0);
  EXPECT_EQ(errorOf([&] { m.author(composite); }), cad::kExtrusionDepthMessage);
  // These 14 are the entities of a complete extruded solid, from the profile points to
  // IfcExtrudedAreaSolid. The failed cutter adds none, but what came before it is not rolled back.
  EXPECT_EQ(m.doc().size(), before + 14);
}

TEST(CadAuthoring, ExtrusionOriginAndComposite) {
  struct Case {
    Point direction;
    std::vector<double> location;
  };
  // With elevation 2 and start offset -0.24, an upward sweep adds both on z: 2 - 0.24 = 1.76.
  // Along X the elevation gives x = 2 and the offset stays on z at -0.24.
  const Case cases[] = {{{0, 0, 1}, {0, 0, 1.76}}, {{1, 0, 0}, {2, 0, -0.24}}};
  for (const Case& c : cases) {
    Model m;
    CadObject object;
    object.kind = CadObjectKind::Extrudeable;
    object.extrusion = extrusion(1.0, c.direction, 2.0, -0.24);
    const Instance& slab = m.author(object);
    EXPECT_EQ(slab.typeName(), "IfcSlab");
    EXPECT_EQ(slab.get("Name").asString(), "Extrudeable");
    EXPECT_EQ(slab.get("PredefinedType").asEnum(), "FLOOR");
    EXPECT_TRUE(slab.get("ObjectPlacement").isNull());
    const Instance& position = m.target(m.bodyItem(slab), "Position");
    const std::vector<double> location = m.reals(m.target(position, "Location"), "Coordinates");
    // Ends the test if the list is short, as the loop below reads three entries.
    ASSERT_EQ(location.size(), 3u);
    // A tolerance is needed because 2.0 - 0.24 is rounded in floating point.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(location[i], c.location[i], 1e-12);
    EXPECT_EQ(m.reals(m.target(position, "Axis"), "DirectionRatios"),
              (std::vector<double>{c.direction.x, c.direction.y, c.direction.z}));
  }

  Model m;
  CadObject composite;
  composite.kind = CadObjectKind::Composite;
  composite.extrusion = extrusion(2.0);
  // The cutter runs from -0.24 to 2.16 and so reaches past both ends of the base solid, which
  // spans 0 to 2.
  composite.cutterExtrusion = extrusion(2.4, {0, 0, 1}, 0, -0.24);
  const Instance& product = m.author(composite);
  EXPECT_EQ(product.typeName(), "IfcBeam");
  EXPECT_EQ(product.get("Name").asString(), "Composite");
  EXPECT_EQ(product.get("PredefinedType").asEnum(), "NOTDEFINED");
  const Instance& result = m.bodyItem(product);
  ASSERT_EQ(result.typeName(), "IfcBooleanResult");
  EXPECT_EQ(result.get("Operator").asEnum(), "INTERSECTION");
  // The operands keep their own depths: the boolean is stored as a relation between two solids,
  // not worked out into a new shape.
  EXPECT_DOUBLE_EQ(m.target(result, "FirstOperand").get("Depth").asReal(), 2.0);
  EXPECT_DOUBLE_EQ(m.target(result, "SecondOperand").get("Depth").asReal(), 2.4);
  // The representation type depends on the item: a boolean of two solids is labelled "SolidModel",
  // where a plain beam has "SweptSolid".
  EXPECT_EQ(m.doc().byId(product.id() - 2).get("RepresentationType").asString(), "SolidModel");

  composite.cutterExtrusion.profile.clear();
  const std::size_t before = m.doc().size();
  EXPECT_EQ(errorOf([&] { m.author(composite); }), "empty boolean shapes");
  EXPECT_EQ(m.doc().size(), before + 14); // the base solid stays, referenced by nothing
}

TEST(CadAuthoring, WallEntitiesOpeningsAndStyle) {
  Model m;
  CadObject object = wall(0.0, 3.0);
  object.colour = {true, 255, 128, 0, 1};
  CadHole door;
  // The outline crosses the wall's full width, y from 0 to 1, and takes x from 1 to 2 of its
  // length of 4.
  door.contour = {{1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}};
  door.planeOffset = 0.0;
  door.depth = 2.1;
  door.mode = CadHoleMode::WallOpening;
  object.holes = {door};
  // A set with one property uses it up as the name, so an IfcPropertySet is expected with no
  // IfcPropertySingleValue before it.
  object.propertySets = {{{"N", CadPropertyKind::Real, 2.0, 0, ""}}};
  const std::size_t before = m.doc().size();
  const Instance& product = m.author(object);
  EXPECT_EQ(product.typeName(), "IfcWallStandardCase");
  EXPECT_EQ(product.get("Name").asString(), "Wall");
  EXPECT_EQ(product.get("PredefinedType").asEnum(), "STANDARD");
  EXPECT_TRUE(product.get("ObjectPlacement").isNull());

  // A box body has 8 shared corner points and 12 triangles, two for each of its six sides. A
  // triangle takes a loop, a bound and a face, so with shell and Brep the body comes to 8 + 36 + 2
  // = 46 entities.
  std::vector<std::string> brep(8, "IfcCartesianPoint");
  for (int i = 0; i < 12; ++i) brep.insert(brep.end(), {"IfcPolyLoop", "IfcFaceBound", "IfcFace"});
  brep.insert(brep.end(), {"IfcClosedShell", "IfcFacetedBrep"});
  std::vector<std::string> expected = brep;
  expected.insert(expected.end(), {"IfcShapeRepresentation", "IfcProductDefinitionShape", "IfcWallStandardCase",
                                   "IfcColourRgb", "IfcSurfaceStyleRendering", "IfcSurfaceStyle",
                                   "IfcPresentationStyleAssignment", "IfcStyledItem"});
  // The opening's outline also has four corners, so its body repeats the wall's list. The colour
  // comes before the openings and the property sets come last.
  expected.insert(expected.end(), brep.begin(), brep.end());
  expected.insert(expected.end(), {"IfcShapeRepresentation", "IfcProductDefinitionShape", "IfcOpeningElement",
                                   "IfcRelVoidsElement", "IfcPropertySet", "IfcRelDefinesByProperties"});
  EXPECT_EQ(m.typesAfter(before), expected);

  const Instance& colour = *m.doc().instancesOfType("IfcColourRgb").front();
  EXPECT_EQ(colour.get("Red").asReal(), 1.0);
  // Colour channels from 0 to 255 are scaled to the range 0 to 1 by dividing by 255.
  EXPECT_EQ(colour.get("Green").asReal(), 128.0 / 255.0);
  EXPECT_EQ(colour.get("Blue").asReal(), 0.0);
  EXPECT_EQ(m.doc().instancesOfType("IfcSurfaceStyleRendering").front()->get("Transparency").asReal(), 0.0);
  const Instance& styled = *m.doc().instancesOfType("IfcStyledItem").front();
  // The style is attached to the geometry item, not to the wall product.
  EXPECT_EQ(styled.get("Item").refId(), m.bodyItem(product).id());

  const Instance& opening = *m.doc().instancesOfType("IfcOpeningElement").front();
  EXPECT_EQ(opening.get("Name").asString(), "Opening");
  EXPECT_TRUE(opening.get("ObjectPlacement").isNull());
  EXPECT_EQ(m.doc().byId(opening.id() - 2).get("RepresentationType").asString(), "Brep");
  const Instance& voids = *m.doc().instancesOfType("IfcRelVoidsElement").front();
  // The relation names the wall as the element being cut and the opening as the void; swapping
  // them would cut the wrong one.
  EXPECT_EQ(voids.get("RelatingBuildingElement").refId(), product.id());
  EXPECT_EQ(voids.get("RelatedOpeningElement").refId(), opening.id());
  // The opening starts at its plane offset, 0, and is 2.1 high, independent of the wall's height
  // of 3.
  const auto [lo, hi] = m.zRange(m.bodyItem(opening));
  EXPECT_DOUBLE_EQ(lo, 0.0);
  EXPECT_DOUBLE_EQ(hi, 2.1);
}

TEST(CadAuthoring, OpeningHeightsByMode) {
  struct Case {
    CadHoleMode mode;
    double offset;
    double depth;
    double lower;
    double upper;
  };
  // TopDown cuts depth below the offset and goes 0.1 above it: 3.0 - 0.2 = 2.8 and 3.0 + 0.1 =
  // 3.1. BottomUp mirrors this, from 2.7 - 0.1 to 2.7 + 0.2. FullThickness extends 0.1 past both
  // faces: 2.6 and 2.7 + 0.3 + 0.1 = 3.1. WallOpening adds no margin: 1.0 to 1.0 + 2.1.
  const Case cases[] = {
      {CadHoleMode::TopDown, 3.0, 0.2, 2.8, 3.1},
      {CadHoleMode::BottomUp, 2.7, 0.2, 2.6, 2.9},
      {CadHoleMode::FullThickness, 2.7, 0.3, 2.6, 3.1},
      {CadHoleMode::WallOpening, 1.0, 2.1, 1.0, 3.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CadHole hole;
    hole.contour = {{1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}};
    hole.planeOffset = c.offset;
    hole.depth = c.depth;
    hole.mode = c.mode;
    const cad::HoleHeights heights = cad::holeHeights(hole);
    EXPECT_NEAR(heights.lower, c.lower, 1e-12);
    EXPECT_NEAR(heights.upper, c.upper, 1e-12);

    Model m;
    // A slab takes the same outline and planes as a wall, here 0.3 thick between 2.7 and 3.0, so
    // the wall helper serves with another kind.
    CadObject slab = wall(2.7, 3.0);
    slab.kind = CadObjectKind::Slab;
    slab.holes = {hole};
    const Instance& product = m.author(slab);
    EXPECT_EQ(product.typeName(), "IfcSlab");
    EXPECT_EQ(product.get("Name").asString(), "Slab");
    const auto openings = m.doc().instancesOfType("IfcOpeningElement");
    // Guards front() below, which is undefined on an empty list.
    ASSERT_EQ(openings.size(), 1u);
    // The same heights are checked again on the points actually written, to show that authoring
    // uses what holeHeights returns.
    const auto [lo, hi] = m.zRange(m.bodyItem(*openings.front()));
    EXPECT_NEAR(lo, c.lower, 1e-12);
    EXPECT_NEAR(hi, c.upper, 1e-12);
  }

  // A wall opening of depth 0 has coincident planes: the opening is left out, the wall stays.
  Model m;
  CadObject object = wall(0.0, 3.0);
  CadHole flat;
  flat.contour = {{1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}};
  flat.planeOffset = 1.0;
  // This mode has no 0.1 margin, so depth 0 puts both planes at 1.0. The other modes would still
  // give a body of some height.
  flat.mode = CadHoleMode::WallOpening;
  object.holes = {flat};
  const std::size_t before = m.doc().size();
  (void)m.author(object);
  EXPECT_TRUE(m.doc().instancesOfType("IfcOpeningElement").empty());
  EXPECT_TRUE(m.doc().instancesOfType("IfcRelVoidsElement").empty());
  // The wall's body of 46 entities plus its representation, definition shape and product. The
  // count also shows that the dropped opening left no points behind.
  EXPECT_EQ(m.doc().size(), before + 46 + 3);
}

TEST(CadAuthoring, WallsWithBadBodiesLeaveNothing) {
  Model m;
  const std::size_t before = m.doc().size();
  CadObject flat = wall(0.0, 0.0); // the default planes
  EXPECT_EQ(errorOf([&] { m.author(flat); }), "Faceted Brep top and bottom planes are coincident");
  CadObject tilted = wall(0.0, 3.0);
  // The body's upright edges are cut by the top plane to find its corners. With the normal along X
  // that plane is upright itself and never meets them.
  tilted.topPlane.normal = {1, 0, 0};
  EXPECT_EQ(errorOf([&] { m.author(tilted); }), "The line is parallel to the plane and does not intersect.");
  CadObject unknown = wall(0.0, 3.0);
  // The body is a valid one, so the refusal can only come from the kind.
  unknown.kind = static_cast<CadObjectKind>(7);
  EXPECT_EQ(errorOf([&] { m.author(unknown); }), "unknown CAD kind");
  // Covers the three refusals above together, as they share one document.
  EXPECT_EQ(m.doc().size(), before);
  // A null item is refused with an error instead of giving a representation with nothing in it.
  EXPECT_EQ(errorOf([&] { (void)cad::addBodyRepresentation(m.h, nullptr, "Brep"); }),
            "Cannot create a body representation without a representation item");
}

TEST(CadAuthoring, PropertySetsNamedByTheirFirstProperty) {
  Model m;
  CadObject object = beam({0, 0, 0}, {0, 0, 3});
  // The value of the first property becomes the set's name, whatever its kind: a real is written
  // with six decimals, so 2.0 gives "2.000000", an integer as plain digits, and a text as it
  // stands, even when empty. The property's own name, "Set", is not used.
  object.propertySets = {
      {{"Set", CadPropertyKind::Real, 2.0, 0, ""},
       {"Width", CadPropertyKind::Real, 0.25, 0, ""},
       {"Count", CadPropertyKind::Integer, 0, -3, ""},
       {"Material", CadPropertyKind::Text, 0, 0, "Beton C25/30 \xC3\xBC"}},
      {{"Set", CadPropertyKind::Integer, 0, 7, ""}},
      {{"Set", CadPropertyKind::Integer, 0, 4294967303LL, ""}}, // low 32 bits: 7
      {{"Set", CadPropertyKind::Real, 0.25, 0, ""}},
      {{"Set", CadPropertyKind::Text, 0, 0, ""}},
  };
  const Instance& product = m.author(object);
  const auto sets = m.doc().instancesOfType("IfcPropertySet");
  std::vector<std::string> names;
  for (const Instance* set : sets) names.push_back(set->get("Name").asString());
  // Two sets may carry the same name, "7" here; they are neither merged nor renamed.
  EXPECT_EQ(names, (std::vector<std::string>{"2.000000", "7", "7", "0.250000", ""}));
  // Its one property went into the name, yet the set is still written, with an empty list.
  EXPECT_EQ(sets[1]->get("HasProperties").size(), 0u);

  const auto& properties = sets[0]->get("HasProperties").members();
  // Four properties less the one that names the set.
  ASSERT_EQ(properties.size(), 3u);
  const Instance& width = m.doc().byId(properties[0].refId());
  EXPECT_EQ(width.get("Name").asString(), "Width");
  // The value carries its IFC type with it: a real becomes IfcReal, an integer IfcInteger and a
  // text IfcLabel, whose UTF-8 bytes are kept unchanged in the document.
  EXPECT_EQ(width.get("NominalValue"), Value::typed("IfcReal", Value::real(0.25)));
  EXPECT_TRUE(width.get("Unit").isNull());
  EXPECT_EQ(m.doc().byId(properties[1].refId()).get("NominalValue"), Value::typed("IfcInteger", Value::integer(-3)));
  EXPECT_EQ(m.doc().byId(properties[2].refId()).get("NominalValue"),
            Value::typed("IfcLabel", Value::string("Beton C25/30 \xC3\xBC")));

  const auto relations = m.doc().instancesOfType("IfcRelDefinesByProperties");
  // One relation for each set, empty ones included. The equal sizes also make sets[i] valid in the
  // loop.
  ASSERT_EQ(relations.size(), sets.size());
  for (std::size_t i = 0; i < relations.size(); ++i) {
    EXPECT_EQ(relations[i]->get("RelatedObjects"), Value::list({Value::ref(product)}));
    // Relations and sets are compared by position, so they must have been created in the same
    // order.
    EXPECT_EQ(relations[i]->get("RelatingPropertyDefinition").refId(), sets[i]->id());
    EXPECT_EQ(relations[i]->get("GlobalId").asString().size(), 22u);
  }
}

} // namespace
