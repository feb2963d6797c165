// A small IFC4 model built with the hierarchy helpers, as the CAD conversion builds one, is
// written, read back by our reader and checked structure by structure, and opened by an
// independent reader (the web-ifc package under Node) when that is installed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>

#include "ifclib/author/hierarchy.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/edit/timestamp.h"
#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "support/samples.h"
#include "support/web_ifc.h"

namespace {

using ifclib::author::Hierarchy;
using ifclib::author::LengthUnit;
using ifclib::author::Vec3;
using ifclib::edit::Instance;
using ifclib::edit::Value;

// Feeds both the header time stamp and the CreationDate of the owner history. The read-back test
// holds the same moment as literal text, so the two must change together.
constexpr std::int64_t kClock = 1700000000; // 2023-11-14T22:13:20 UTC

// Replaces randomness and the clock, so that two models built by the same calls have the same
// text. The counter sits behind a shared_ptr: copies of the lambda go on counting together instead
// of repeating each other's values. It is a single byte that starts at 1, so one source gives 256
// different values before they repeat.
ifclib::author::Sources fixedSources() {
  auto counter = std::make_shared<std::uint8_t>(0);
  ifclib::author::Sources sources;
  sources.random128 = [counter] {
    ifclib::author::Bits128 bits{};
    bits[0] = 0xA5; // top bits 10: the first character is '2'
    bits[15] = ++*counter;
    return bits;
  };
  sources.clock = [] { return kClock; };
  return sources;
}

// A closed box of 6 quadrilateral faces between two corners.
Instance& addBox(ifclib::edit::Document& doc, const Vec3& lo, const Vec3& hi) {
  std::vector<std::int64_t> points;
  // The bits of i choose the corner: bit 0 takes x, bit 1 y and bit 2 z from hi when set. Corner
  // 5, binary 101, is (hi.x, lo.y, hi.z). The face table below depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    Instance& p = doc.create("IfcCartesianPoint");
    p.set("Coordinates", Value::reals({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}));
    points.push_back(p.id());
  }
  // Corners run counter-clockwise seen from outside, so the normals point outward as long as lo is
  // below hi on each axis. In the first row 0 to 2 goes along +y and 2 to 3 along +x, which gives
  // a normal of -z, right for the bottom face.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::int64_t> faceIds;
  for (const auto& f : faces) {
    Instance& loop = doc.create("IfcPolyLoop");
    loop.set("Polygon", Value::refs(std::vector<std::int64_t>{points[f[0]], points[f[1]], points[f[2]], points[f[3]]}));
    Instance& bound = doc.create("IfcFaceBound");
    bound.set("Bound", Value::ref(loop));
    // True uses the loop in the direction it is listed; false would turn the normal inward.
    bound.set("Orientation", Value::boolean(true));
    Instance& face = doc.create("IfcFace");
    face.set("Bounds", Value::list({Value::ref(bound)}));
    faceIds.push_back(face.id());
  }
  Instance& shell = doc.create("IfcClosedShell");
  shell.set("CfsFaces", Value::refs(faceIds));
  Instance& brep = doc.create("IfcFacetedBrep");
  brep.set("Outer", Value::ref(shell));
  return brep;
}

// Wraps the items in one Body representation and returns the shape around it, ready for a
// product's Representation. The Model context is requested anew for each body and must come back
// as the same instance, since the read-back test allows only one context in the file.
Instance& addBody(Hierarchy& h, const std::vector<std::int64_t>& items, const char* type) {
  Instance& representation = h.document().create("IfcShapeRepresentation");
  representation.set("ContextOfItems", Value::ref(h.representationContext("Model")));
  representation.set("RepresentationIdentifier", Value::string("Body"));
  representation.set("RepresentationType", Value::string(type));
  representation.set("Items", Value::refs(items));
  Instance& shape = h.document().create("IfcProductDefinitionShape");
  shape.set("Representations", Value::list({Value::ref(representation)}));
  return shape;
}

// Leaves ObjectPlacement unset; a caller that wants a placement sets it afterwards, as for the
// beam. Each call draws one GlobalId from h, so the order in which products are made decides their
// ids.
Instance& addProduct(Hierarchy& h, const char* entity, const Instance& ownerHistory, const char* name,
                     const Instance& shape, const char* predefinedType) {
  Instance& product = h.document().create(entity);
  product.set("GlobalId", Value::string(h.newGlobalId()));
  product.set("OwnerHistory", Value::ref(ownerHistory));
  product.set("Name", Value::string(name));
  product.set("Representation", Value::ref(shape));
  product.set("PredefinedType", Value::enumeration(predefinedType));
  return product;
}

// The written text with the ids of the instances the checks look up. Ids are kept instead of
// references because the document ends with buildModel; the writer has to preserve them for byId
// to find the same instances.
struct Model {
  std::string text;
  std::int64_t project, building, storey1, storey2, wall, beam, slab, wallItem, slabItem1, slabItem2;
};

// Builds one building with two storeys, the wall and beam on the first and the slab on the second.
// The coordinates are the same numbers for either unit, so a wall length of 4 means 4 mm or 4 m.
// References from create are used long after further instances have been added, which relies on
// the document keeping its instances in place.
Model buildModel(LengthUnit unit) {
  Hierarchy h(fixedSources());
  ifclib::edit::Document& doc = h.document();
  Model m{};
  Instance& history = h.addOwnerHistory();
  Instance& project = h.addProject(history, {"ExportedIFC", unit});
  m.project = project.id();

  // The building has its placement before storeys are added, as each storey is expected to be
  // placed relative to it.
  Instance& buildingPlacement = h.addLocalPlacement(nullptr);
  Instance& building = doc.create("IfcBuilding");
  building.set("GlobalId", Value::string(h.newGlobalId()));
  building.set("OwnerHistory", Value::ref(history));
  building.set("Name", Value::string("Building"));
  building.set("ObjectPlacement", Value::ref(buildingPlacement));
  building.set("CompositionType", Value::enumeration("ELEMENT"));
  h.addRelatedObject(project, building);
  m.building = building.id();

  // No addRelatedObject call follows as it did for the building: addBuildingStorey is expected to
  // join the storey to the building itself.
  Instance& storey1 = h.addBuildingStorey(building, &history);
  storey1.set("Name", Value::string("Ground floor"));
  storey1.set("LongName", Value::string("0"));
  Instance& storey2 = h.addBuildingStorey(building, &history);
  storey2.set("LongName", Value::string("1"));
  m.storey1 = storey1.id();
  m.storey2 = storey2.id();

  Instance& wallBody = addBox(doc, {0, 0, 0}, {4, 0.2, 3});
  m.wallItem = wallBody.id();
  Instance& wallShape = addBody(h, {wallBody.id()}, "Brep");
  Instance& wall = addProduct(h, "IfcWallStandardCase", history, "Wall", wallShape, "STANDARD");
  // 128/255 has no short decimal form, so the exact comparison after reading also checks that
  // reals are written with enough digits.
  h.setSurfaceColour(wallShape, 1.0, 128.0 / 255.0, 0.0, 1.0);
  h.addBuildingProduct(storey1, wall);
  m.wall = wall.id();

  Instance& profile = doc.create("IfcRectangleProfileDef");
  profile.set("ProfileType", Value::enumeration("AREA"));
  profile.set("XDim", Value::real(0.2));
  profile.set("YDim", Value::real(0.4));
  Instance& origin = doc.create("IfcCartesianPoint");
  origin.set("Coordinates", Value::reals({0, 0, 3}));
  Instance& position = doc.create("IfcAxis2Placement3D");
  position.set("Location", Value::ref(origin));
  Instance& up = doc.create("IfcDirection");
  up.set("DirectionRatios", Value::reals({0, 0, 1}));
  Instance& solid = doc.create("IfcExtrudedAreaSolid");
  solid.set("SweptArea", Value::ref(profile));
  solid.set("Position", Value::ref(position));
  solid.set("ExtrudedDirection", Value::ref(up));
  // The 0.2 by 0.4 profile is swept along z from the position at z = 3, so the solid ends at z = 8
  // in the beam's own coordinates.
  solid.set("Depth", Value::real(5));
  // Created without a parent and set on the beam before it joins the storey; the read-back test
  // expects it to end up relative to the storey's placement.
  Instance& beamPlacement = h.addLocalPlacement(nullptr);
  Instance& beamShape = addBody(h, {solid.id()}, "SweptSolid");
  Instance& beam = addProduct(h, "IfcBeamStandardCase", history, "Beam", beamShape, "BEAM");
  beam.set("ObjectPlacement", Value::ref(beamPlacement));
  h.addBuildingProduct(storey1, beam);
  h.addBuildingProduct(storey1, beam); // a set holds each product once
  m.beam = beam.id();

  // The two boxes meet at x = 2 and form one body with two items, so a single colour call has to
  // style both.
  Instance& slabPart1 = addBox(doc, {0, 0, 3}, {2, 4, 3.2});
  Instance& slabPart2 = addBox(doc, {2, 0, 3}, {4, 4, 3.2});
  m.slabItem1 = slabPart1.id();
  m.slabItem2 = slabPart2.id();
  Instance& slabShape = addBody(h, {slabPart1.id(), slabPart2.id()}, "Brep");
  Instance& slab = addProduct(h, "IfcSlab", history, "Slab", slabShape, "FLOOR");
  h.setSurfaceColour(slabShape, 0.25, 0.5, 0.75, 0.5);
  h.addBuildingProduct(storey2, slab);
  m.slab = slab.id();

  // Written last, when the relations have received all their members and the colours are in place.
  m.text = ifclib::edit::stepText(doc);
  return m;
}

std::int64_t refId(const ifclib::Value& value) { return value.asEntity().id(); }

// Keeps the order of the list, so comparisons with the result check the order of members as well
// as their ids.
std::vector<std::int64_t> refIds(const ifclib::Value& value) {
  std::vector<std::int64_t> ids;
  for (const ifclib::Entity& e : value.asEntityList()) ids.push_back(e.id());
  return ids;
}

// The parameter is the project's length unit; apart from the model built, only the check of the
// unit's prefix depends on it.
class HierarchyModel : public ::testing::TestWithParam<LengthUnit> {};

TEST_P(HierarchyModel, ReadsBackWithTheExpectedStructure) {
  const Model m = buildModel(GetParam());
  // The second build starts with fresh sources whose counter begins at 1 again, so any value taken
  // from elsewhere would show as a difference.
  EXPECT_EQ(buildModel(GetParam()).text, m.text) << "injected sources must make the file reproducible";
  const auto file = ifclib::File::openBuffer(m.text);
  ASSERT_TRUE(file->good()) << file->error().message;

  // Header and owner history.
  EXPECT_EQ(file->header().fileName.timeStamp, "2023-11-14T22:13:20");
  EXPECT_EQ(file->header().fileSchema.identifiers, std::vector<std::string>{"IFC4"});
  const auto histories = file->instancesOfType("IfcOwnerHistory");
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0].get("CreationDate").asInt(), kClock);
  EXPECT_EQ(histories[0].get("ChangeAction").asEnum(), "ADDED");
  const ifclib::Entity application = histories[0].get("OwningApplication").asEntity();
  EXPECT_EQ(application.get("ApplicationIdentifier").asString(), "Stelvane2");
  EXPECT_EQ(application.get("ApplicationFullName").asString(), "Orvelt Stelvane");
  EXPECT_EQ(application.get("Version").asString(), "1.0");
  EXPECT_EQ(application.get("ApplicationDeveloper").asEntity().get("Name").asString(), "Orvelt");
  EXPECT_EQ(histories[0].get("OwningUser").asEntity().get("TheOrganization").asEntity(),
            application.get("ApplicationDeveloper").asEntity());

  // Project, context and units.
  ASSERT_EQ(file->instancesOfType("IfcProject").size(), 1u);
  const ifclib::Entity project = file->byId(m.project);
  EXPECT_EQ(project.get("Name").asString(), "ExportedIFC");
  const auto contexts = project.get("RepresentationContexts").asEntityList();
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].get("ContextType").asString(), "Model");
  EXPECT_EQ(contexts[0].get("CoordinateSpaceDimension").asInt(), 3);
  // Counts the whole file, so a second context made by one of the addBody calls would show here
  // even if the project did not list it.
  EXPECT_EQ(file->instancesOfType("IfcGeometricRepresentationContext").size(), 1u);
  const auto units = project.get("UnitsInContext").asEntity().get("Units").asEntityList();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].get("UnitType").asEnum(), "LENGTHUNIT");
  EXPECT_EQ(units[0].get("Name").asEnum(), "METRE");
  if (GetParam() == LengthUnit::Millimetre) EXPECT_EQ(units[0].get("Prefix").asEnum(), "MILLI");
  else EXPECT_TRUE(units[0].get("Prefix").isNull());
  // Dimensions is a derived attribute of IfcSIUnit, which STEP writes as an asterisk instead of a
  // value.
  EXPECT_TRUE(units[0].get("Dimensions").isDerived());
  EXPECT_TRUE(units[1].isA("IfcConversionBasedUnit"));
  EXPECT_EQ(units[1].get("UnitType").asEnum(), "PLANEANGLEUNIT");
  EXPECT_EQ(units[1].get("Name").asString(), "DEGREE");
  // A degree is pi/180, about 0.0174533 radians. The value carries its measure type, so the number
  // has to be taken out with wrapped() first.
  const ifclib::Entity factor = units[1].get("ConversionFactor").asEntity();
  EXPECT_EQ(factor.get("ValueComponent").typeName(), "IfcPlaneAngleMeasure");
  EXPECT_DOUBLE_EQ(factor.get("ValueComponent").wrapped().asReal(), std::acos(-1.0) / 180.0);
  EXPECT_EQ(factor.get("UnitComponent").asEntity().get("Name").asEnum(), "RADIAN");

  // Aggregation: project -> building -> both storeys in one relation.
  EXPECT_EQ(file->instancesOfType("IfcRelAggregates").size(), 2u);
  // The inverse attribute leads from an object to the relations that name it as the whole, so a
  // size of one rules out a separate relation for each added part.
  const auto projectParts = file->byId(m.project).inverse("IsDecomposedBy");
  ASSERT_EQ(projectParts.size(), 1u);
  EXPECT_EQ(refIds(projectParts[0].get("RelatedObjects")), std::vector<std::int64_t>{m.building});
  const auto buildingParts = file->byId(m.building).inverse("IsDecomposedBy");
  ASSERT_EQ(buildingParts.size(), 1u);
  EXPECT_EQ(refIds(buildingParts[0].get("RelatedObjects")), (std::vector<std::int64_t>{m.storey1, m.storey2}));
  // The history handed to addBuildingStorey must reach the relation as well as the storey.
  EXPECT_EQ(refId(buildingParts[0].get("OwnerHistory")), histories[0].id());

  // Containment: one relation per storey, the second product appended.
  EXPECT_EQ(file->instancesOfType("IfcRelContainedInSpatialStructure").size(), 2u);
  const auto inStorey1 = file->byId(m.storey1).inverse("ContainsElements");
  ASSERT_EQ(inStorey1.size(), 1u);
  // The beam was added twice in buildModel and must be listed once, after the wall.
  EXPECT_EQ(refIds(inStorey1[0].get("RelatedElements")), (std::vector<std::int64_t>{m.wall, m.beam}));
  const auto inStorey2 = file->byId(m.storey2).inverse("ContainsElements");
  ASSERT_EQ(inStorey2.size(), 1u);
  EXPECT_EQ(refIds(inStorey2[0].get("RelatedElements")), std::vector<std::int64_t>{m.slab});

  // Placements: storeys relative to the building, a contained product relative to its storey.
  const ifclib::Entity buildingPlacement = file->byId(m.building).get("ObjectPlacement").asEntity();
  // Both storeys sit at the building's origin, so the slab's height comes from its own
  // coordinates, z = 3 to 3.2. Axis and RefDirection are optional in IFC; reading them here
  // requires that the helper writes them out.
  for (std::int64_t storey : {m.storey1, m.storey2}) {
    const ifclib::Entity placement = file->byId(storey).get("ObjectPlacement").asEntity();
    EXPECT_EQ(placement.get("PlacementRelTo").asEntity(), buildingPlacement);
    const ifclib::Entity axes = placement.get("RelativePlacement").asEntity();
    EXPECT_EQ(axes.get("Location").asEntity().get("Coordinates").asRealList(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(axes.get("Axis").asEntity().get("DirectionRatios").asRealList(), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(axes.get("RefDirection").asEntity().get("DirectionRatios").asRealList(), (std::vector<double>{1, 0, 0}));
  }
  EXPECT_EQ(file->byId(m.beam).get("ObjectPlacement").asEntity().get("PlacementRelTo").asEntity(),
            file->byId(m.storey1).get("ObjectPlacement").asEntity());
  // Joining a storey does not give a product a placement: the wall never had one and stays
  // without.
  EXPECT_TRUE(file->byId(m.wall).get("ObjectPlacement").isNull());

  // Styles: one styled item per body item, the beam has none.
  struct Styled {
    std::int64_t item;
    std::vector<double> rgb;
    // One minus the opacity passed to setSurfaceColour: 1.0 for the wall reads back as 0.0, and
    // 0.5 for the slab as 0.5.
    double transparency;
  };
  const Styled styled[] = {{m.wallItem, {1.0, 128.0 / 255.0, 0.0}, 0.0},
                           {m.slabItem1, {0.25, 0.5, 0.75}, 0.5},
                           {m.slabItem2, {0.25, 0.5, 0.75}, 0.5}};
  EXPECT_EQ(file->instancesOfType("IfcStyledItem").size(), 3u);
  for (const Styled& s : styled) {
    SCOPED_TRACE(s.item);
    // The colour is reached step by step from the geometry: item, styled item, style assignment,
    // surface style, rendering, colour.
    const auto items = file->byId(s.item).inverse("StyledByItem");
    ASSERT_EQ(items.size(), 1u);
    const auto assignments = items[0].get("Styles").asEntityList();
    ASSERT_EQ(assignments.size(), 1u);
    // In IFC4 a styled item may also name a style directly, so the type is checked before the
    // Styles of the assignment are read.
    ASSERT_TRUE(assignments[0].isA("IfcPresentationStyleAssignment"));
    const ifclib::Entity style = assignments[0].get("Styles").asEntityList().at(0);
    EXPECT_EQ(style.get("Side").asEnum(), "BOTH");
    const ifclib::Entity rendering = style.get("Styles").asEntityList().at(0);
    EXPECT_DOUBLE_EQ(rendering.get("Transparency").asReal(), s.transparency);
    const ifclib::Entity colour = rendering.get("SurfaceColour").asEntity();
    EXPECT_EQ((std::vector<double>{colour.get("Red").asReal(), colour.get("Green").asReal(), colour.get("Blue").asReal()}),
              s.rgb);
  }

  // Every rooted entity has its own GlobalId.
  std::set<std::string> ids;
  // Subtypes are included by default, so asking for IfcRoot gathers the project, the products and
  // the relations alike. The set drops duplicates, and equal sizes therefore mean that no GlobalId
  // occurs twice.
  const auto roots = file->instancesOfType("IfcRoot");
  for (const ifclib::Entity& root : roots) ids.insert(std::string(root.get("GlobalId").asString()));
  EXPECT_EQ(ids.size(), roots.size());
  EXPECT_EQ(ids.begin()->size(), 22u);
}

// gtest needs a different name for each run. Any unit other than Metre is called Millimetre here,
// so a third unit needs its own case.
INSTANTIATE_TEST_SUITE_P(LengthUnits, HierarchyModel, ::testing::Values(LengthUnit::Millimetre, LengthUnit::Metre),
                         [](const auto& testInfo) { return testInfo.param == LengthUnit::Metre ? "Metre" : "Millimetre"; });

TEST(Hierarchy, ContextsAreFoundByTypeAndNewOnesJoinTheProject) {
  Hierarchy h(fixedSources());
  Instance& project = h.addProject(h.addOwnerHistory());
  Instance& model = h.representationContext("Model");
  // Addresses are compared, so the request without a type must return the very same instance, not
  // an equal one.
  EXPECT_EQ(&h.representationContext(), &model);
  Instance& plan = h.representationContext("Plan");
  EXPECT_NE(&plan, &model);
  // List comparison includes order: the new context is appended behind the one already there.
  EXPECT_EQ(project.get("RepresentationContexts"), Value::list({Value::ref(model), Value::ref(plan)}));
}

TEST(Hierarchy, ABadColourAddsNothing) {
  Hierarchy h(fixedSources());
  Instance& point = h.document().create("IfcCartesianPoint");
  point.set("Coordinates", Value::reals({0, 0, 0}));
  Instance& representation = h.document().create("IfcShapeRepresentation");
  representation.set("Items", Value::list({Value::ref(point)}));
  // The size taken here shows whether a rejected colour left instances behind; the components must
  // be checked before the first one is created.
  const std::size_t before = h.document().size();
  EXPECT_THROW(h.setSurfaceColour(representation, 1.5, 0, 0), ifclib::Error);
  // NaN compares false with both bounds, so a check for values below 0 or above 1 would let it
  // pass.
  EXPECT_THROW(h.setSurfaceColour(representation, NAN, 0, 0), ifclib::Error);
  EXPECT_EQ(h.document().size(), before);
  h.setSurfaceColour(representation, 0.5, 0.5, 0.5);
  // One item needs five instances: the styled item, the style assignment, the surface style, the
  // rendering and the colour.
  EXPECT_EQ(h.document().size(), before + 5);
}

// The helper remembers what a storey holds; a relation the caller changed in between must be
// read again, so that each product is held exactly once.
TEST(Hierarchy, ContainmentFollowsRelationsTheCallerChanged) {
  Hierarchy h(fixedSources());
  ifclib::edit::Document& doc = h.document();
  Instance& history = h.addOwnerHistory();
  Instance& building = doc.create("IfcBuilding");
  Instance& storey = h.addBuildingStorey(building, &history);
  Instance& a = doc.create("IfcWall");
  Instance& b = doc.create("IfcSlab");
  Instance& c = doc.create("IfcBeam");
  // The returned relation is kept so that the test can edit it directly, without the helper taking
  // part.
  Instance& relation = h.addBuildingProduct(storey, a);
  h.addBuildingProduct(storey, b);
  EXPECT_EQ(relation.get("RelatedElements"), Value::list({Value::ref(a), Value::ref(b)}));

  // Drops a and b from the relation without telling h, so what h remembers from the two calls
  // above is out of date.
  relation.set("RelatedElements", Value::list({Value::ref(c)}));
  // Edited members must not make the helper start a second relation for the storey.
  EXPECT_EQ(&h.addBuildingProduct(storey, c), &relation);
  h.addBuildingProduct(storey, a);
  EXPECT_EQ(relation.get("RelatedElements"), Value::list({Value::ref(c), Value::ref(a)}))
      << "c, set by the caller, is not added twice; a, dropped by the caller, is added again";

  // Goes one step further and removes the attribute itself. The helper must start a new list and
  // must not skip a because it added it before.
  relation.unset("RelatedElements");
  h.addBuildingProduct(storey, a);
  EXPECT_EQ(relation.get("RelatedElements"), Value::list({Value::ref(a)}));

  // The same rules for aggregation. The relation already exists, made when the storey was added to
  // the building, so a is appended behind the storey.
  Instance& aggregation = h.addRelatedObject(building, a);
  EXPECT_EQ(aggregation.get("RelatedObjects"), Value::list({Value::ref(storey), Value::ref(a)}));
  aggregation.set("RelatedObjects", Value::list({Value::ref(b)}));
  h.addRelatedObject(building, b);
  // The storey was dropped by the caller's edit and comes back behind b, while b is not added
  // twice.
  h.addRelatedObject(building, storey);
  EXPECT_EQ(aggregation.get("RelatedObjects"), Value::list({Value::ref(b), Value::ref(storey)}));
}

// Runs web_ifc_check.js on the files with the checks ("IFCWALL=1 meshes=?"), its output going to
// a log in `logDir`; returns the exit status and sets `output`.
int runWebIfc(const std::filesystem::path& modules, const std::vector<std::filesystem::path>& files,
              const std::string& checks, const std::filesystem::path& logDir, std::string& output) {
  const std::filesystem::path script = std::filesystem::path(AUTHOR_TEST_SOURCE_DIR) / "tests/ifclib/author/web_ifc_check.js";
  const std::filesystem::path log = logDir / "web-ifc.log";
  // The quotes hold paths with spaces together. After 120 seconds timeout ends a hanging run with
  // a nonzero status, so the test fails instead of stalling.
  std::string command = "NODE_PATH='" + modules.string() + "' timeout 120 node '" + script.string() + "'";
  for (const auto& file : files) command += " '" + file.string() + "'";
  // The checks must stay unquoted, since the shell splits them at the spaces into one argument
  // each. Standard error follows standard output into the log, so error messages reach the caller
  // too.
  command += " " + checks + " > '" + log.string() + "' 2>&1";
  // On POSIX this is a wait status, where exit code 1 usually appears as 256; callers should only
  // compare it with 0.
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  // A missing or empty log leaves the text empty.
  text << in.rdbuf();
  output = text.str();
  return status;
}

// The same model opened by web-ifc, an IFC reader that shares no code with ours.
TEST(Hierarchy, IndependentReaderAcceptsTheModel) {
  std::string whyNot;
  const auto modules = testsupport::webIfcModules(whyNot);
  if (!modules) GTEST_SKIP() << whyNot;
  testsupport::TempDir dir;
  const Model m = buildModel(LengthUnit::Metre);
  { std::ofstream(dir / "model.ifc", std::ios::binary) << m.text; }
  std::string output;
  // The counts repeat for the other reader what the read-back test finds. IFCSIUNIT=2 is the
  // length unit and the radian below the degree; meshes=3 is the wall, the beam and the slab,
  // whose two boxes count as one product.
  const int status = runWebIfc(*modules, {dir / "model.ifc"},
                               "IFCPROJECT=1 IFCBUILDING=1 IFCBUILDINGSTOREY=2 IFCWALLSTANDARDCASE=1"
                               " IFCBEAMSTANDARDCASE=1 IFCSLAB=1 IFCRELAGGREGATES=2"
                               " IFCRELCONTAINEDINSPATIALSTRUCTURE=2 IFCSTYLEDITEM=3 IFCSIUNIT=2"
                               " IFCCONVERSIONBASEDUNIT=1 IFCGEOMETRICREPRESENTATIONCONTEXT=1 meshes=3",
                               dir.path(), output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("schema IFC4"), std::string::npos) << output;
}

// Real files rewritten by our writer read the same in web-ifc as the originals: the same counts
// of the types our reader counts, and the same number of product meshes.
TEST(Hierarchy, IndependentReaderReadsRewrittenSamplesAlike) {
  STELVANE_REQUIRE_SAMPLES();
  std::string whyNot;
  const auto modules = testsupport::webIfcModules(whyNot);
  if (!modules) GTEST_SKIP() << whyNot;
  testsupport::TempDir dir;
  for (const char* name : {"ifc2x3-revit2014-japanese-unicode.ifc", "ifc4-revit2019-wall-instance.ifc",
                           "ifc2x3-archicad17-wall.ifc"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path source = testsupport::samplesDir() / name;
    const auto file = ifclib::File::open(source);
    // The expected counts come from this reading, so it must have succeeded before they mean
    // anything.
    ASSERT_TRUE(file->good());
    std::string checks;
    for (const char* type : {"IfcWall", "IfcWallStandardCase", "IfcBuildingStorey", "IfcPropertySingleValue",
                             "IfcCartesianPoint", "IfcShapeRepresentation", "IfcStyledItem"}) {
      std::string upper;
      for (const char* c = type; *c; ++c) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
      // False counts the exact type only; otherwise an IfcWallStandardCase, a subtype of IfcWall,
      // would be counted under both names. The trailing space separates the checks and the meshes
      // entry appended later.
      checks += upper + "=" + std::to_string(file->instancesOfType(type, false).size()) + " ";
    }
    const std::filesystem::path rewritten = dir / name;
    { std::ofstream(rewritten, std::ios::binary) << ifclib::edit::stepText(*file); }
    std::string output;
    // One run receives both files with one set of checks, so counts taken from the source must
    // hold for the rewritten file too. The mesh count is left open because our side has no number
    // to give.
    EXPECT_EQ(runWebIfc(*modules, {source, rewritten}, checks + "meshes=?", dir.path(), output), 0) << output;
  }
}

} // namespace
