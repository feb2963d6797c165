// The whole conversion: drawings written by the dialect fixture, converted to IFC files that our
// own reader opens again, and the driver's failures with their exact messages.

#include "base/ifc_log.h"
#include "cad/cad_conversion.h"

#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dialect_fixture.h"
#include "ifclib/model/file.h"
#include "support/samples.h"
#include "support/files.h"
#include "support/web_ifc.h"

namespace {

using testsupport::readText;
using testsupport::writeText;

namespace fs = std::filesystem;
using cad::MakeIfcPhase;
using cad::MakeIfcResult;
using cadtest::DialectDrawing;
using cadtest::int16;
using cadtest::int32;
using cadtest::real;
using cadtest::rectangle;
using cadtest::text;

using Report = std::tuple<int, int, int>;

// Holds what one conversion returned together with the progress reports it made, in order, so a
// test can compare the verdict and the exact sequence of phases.
struct Outcome {
  MakeIfcResult result;
  std::vector<Report> reports;
};

// The lambda appends to the run's own list while the conversion works, and the result is assigned
// once the call returns. The phase is stored as its integer, so expected sequences can be written
// as plain number triples.
Outcome convert(const std::string& input, const std::string& output) {
  Outcome run;
  run.result = cad::convertCadDxfToIfc(input, output, [&](MakeIfcPhase phase, int done, int total) {
    run.reports.emplace_back(static_cast<int>(phase), done, total);
  });
  return run;
}

// A successful run announces phases 0, 1 and 2 as 0 of 1 and then reports phase 3 as 1 of 1. A
// failed run instead breaks off at some point and ends with {4, 0, 0}, which is the Failed phase.
const std::vector<Report> kSuccess{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 1, 1}};

// A drawing and a place to convert it.
struct Job {
  // Must stay the first member: input and output are built from it by their default initializers,
  // and members are initialized in the order of declaration.
  testsupport::TempDir dir;
  fs::path input = dir / "drawing.dxf";
  fs::path output = dir / "model.ifc";

  Outcome run(const DialectDrawing& drawing) {
    writeText(input, drawing.dxf());
    return convert(input.string(), output.string());
  }
  // Uses EXPECT because an ASSERT macro cannot stand in a function that returns a value. The file
  // is handed back even when it did not open well, so a test that would be pointless on a bad file
  // asserts good() again itself.
  std::unique_ptr<ifclib::File> open() const {
    auto file = ifclib::File::open(output);
    EXPECT_TRUE(file->good()) << file->error().message;
    return file;
  }
};

// Reads one attribute from each entity and keeps the entities' order. A null attribute comes back
// as "<unset>", which keeps it apart from an empty string; StageRanges depends on that difference
// for storeys without names.
std::vector<std::string> names(const std::vector<ifclib::Entity>& entities, const char* attribute = "Name") {
  std::vector<std::string> result;
  for (const ifclib::Entity& e : entities) {
    const ifclib::Value v = e.get(attribute);
    result.emplace_back(v.isNull() ? "<unset>" : std::string(v.asString()));
  }
  return result;
}

// The outline starts at x, is 4 long and 0.25 thick, and stands on y = 0. Everything else keeps
// the defaults of WallSpec, including the planes that some tests reset to make a wall fail.
cadtest::WallSpec wallAt(double x, cadtest::XValue stage) {
  cadtest::WallSpec wall;
  wall.outline = rectangle(x, 0, x + 4, 0.25);
  wall.stage = std::move(stage);
  return wall;
}

// The model's hierarchy, read back with our reader: the project, the building right under it,
// the storeys under the building in order, the application identity and the unit.
TEST(CadConversion, WritesTheProjectHierarchy) {
  // The first argument is the drawing unit in millimetres, so 1000 makes one drawing unit a metre.
  // The ß is given as the single byte DF here and is expected back as the UTF-8 pair C3 9F, which
  // covers the change of encoding.
  DialectDrawing drawing(int16(1000), {"Keller", "Erdgeschoss", "Obergescho\xDF", "Dach"});
  // The beam on stage 5 is drawn between the two walls on stage 2, so the walls can end up in one
  // containment relation only if products are gathered by stage and not by runs in drawing order.
  drawing.wall(wallAt(0, int16(2)));
  cadtest::BeamSpec beam;
  beam.start = {1, 2, 0.5};
  beam.end = {1, 2, 3};
  beam.stage = int16(5);
  drawing.beam(beam);
  drawing.wall(wallAt(10, int16(2)));

  Job job;
  const Outcome run = job.run(drawing);
  ASSERT_TRUE(run.result.ok) << run.result.message;
  EXPECT_EQ(run.result.productsAuthored, 3u);
  EXPECT_EQ(run.result.message, "");
  EXPECT_EQ(run.reports, kSuccess);
  EXPECT_FALSE(fs::exists(job.output.string() + ".tmp"));

  const auto file = job.open();
  ASSERT_TRUE(file->good());
  EXPECT_EQ(file->header().fileSchema.identifiers, std::vector<std::string>{"IFC4"});
  EXPECT_EQ(file->header().fileName.originatingSystem, "Stelvane2 1.0");

  const auto projects = file->instancesOfType("IfcProject");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(names(projects), std::vector<std::string>{"ExportedIFC"});
  const auto buildings = file->instancesOfType("IfcBuilding");
  ASSERT_EQ(buildings.size(), 1u);
  EXPECT_EQ(names(buildings), std::vector<std::string>{"Building"});
  EXPECT_EQ(buildings[0].get("CompositionType").asEnum(), "ELEMENT");
  EXPECT_TRUE(file->instancesOfType("IfcSite").empty());

  const auto decomposes = buildings[0].inverse("Decomposes");
  ASSERT_EQ(decomposes.size(), 1u);
  EXPECT_EQ(decomposes[0].get("RelatingObject").asEntity(), projects[0]);

  // Stages 2 to 5: four storeys named by the first four names, the middle two empty.
  const auto storeys = file->instancesOfType("IfcBuildingStorey");
  // Names are handed out by position counted from the lowest stage, not by the stage number: stage
  // 2 takes the first name and stage 5 the fourth. The stage number itself survives as text in
  // LongName.
  EXPECT_EQ(names(storeys), (std::vector<std::string>{"Keller", "Erdgeschoss", "Obergescho\xC3\x9F", "Dach"}));
  EXPECT_EQ(names(storeys, "LongName"), (std::vector<std::string>{"2", "3", "4", "5"}));
  const auto aggregated = buildings[0].inverse("IsDecomposedBy");
  ASSERT_EQ(aggregated.size(), 1u);
  // Compares the whole list, so the single aggregation must hold all four storeys, including the
  // two empty ones, from the lowest to the highest.
  EXPECT_EQ(aggregated[0].get("RelatedObjects").asEntityList(), storeys);

  const auto containment = file->instancesOfType("IfcRelContainedInSpatialStructure");
  // Four storeys but two relations: a storey without products gets no containment relation. The
  // lower stage comes first.
  ASSERT_EQ(containment.size(), 2u);
  EXPECT_EQ(containment[0].get("RelatingStructure").asEntity(), storeys[0]);
  EXPECT_EQ(names(containment[0].get("RelatedElements").asEntityList()), (std::vector<std::string>{"Wall", "Wall"}));
  EXPECT_EQ(containment[1].get("RelatingStructure").asEntity(), storeys[3]);
  EXPECT_EQ(names(containment[1].get("RelatedElements").asEntityList()), (std::vector<std::string>{"Beam"}));

  // The beam's placement hangs below its storey's, which hangs below the building's.
  const ifclib::Entity beamProduct = containment[1].get("RelatedElements").asEntityList()[0];
  EXPECT_EQ(beamProduct.get("ObjectPlacement").asEntity().get("PlacementRelTo").asEntity(),
            storeys[3].get("ObjectPlacement").asEntity());
  EXPECT_EQ(storeys[3].get("ObjectPlacement").asEntity().get("PlacementRelTo").asEntity(),
            buildings[0].get("ObjectPlacement").asEntity());
  // A null PlacementRelTo ends the chain: the building is placed directly in world coordinates,
  // and the storeys and products are placed relative to it.
  EXPECT_TRUE(buildings[0].get("ObjectPlacement").asEntity().get("PlacementRelTo").isNull());

  const auto applications = file->instancesOfType("IfcApplication");
  ASSERT_EQ(applications.size(), 1u);
  EXPECT_EQ(applications[0].get("ApplicationFullName").asString(), "Orvelt Stelvane");
  EXPECT_EQ(applications[0].get("ApplicationIdentifier").asString(), "Stelvane2");
  EXPECT_EQ(applications[0].get("Version").asString(), "1.0");
  EXPECT_EQ(names(file->instancesOfType("IfcOrganization")), std::vector<std::string>{"Orvelt"});

  // IfcSIUnit instances of other unit types may be present, so the length unit is picked out by
  // UnitType. METRE without a prefix means that the lengths in the file are plain metres.
  std::vector<ifclib::Entity> lengthUnits;
  for (const ifclib::Entity& unit : file->instancesOfType("IfcSIUnit"))
    if (unit.get("UnitType").asEnum() == "LENGTHUNIT") lengthUnits.push_back(unit);
  ASSERT_EQ(lengthUnits.size(), 1u);
  EXPECT_EQ(lengthUnits[0].get("Name").asEnum(), "METRE");
  EXPECT_TRUE(lengthUnits[0].get("Prefix").isNull());

  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
  std::set<std::string> ids;
  // Asking for the supertype IfcRoot collects the entities that carry a GlobalId, products and
  // relations alike, whatever their concrete type.
  const auto roots = file->instancesOfType("IfcRoot");
  for (const ifclib::Entity& root : roots) {
    const std::string id(root.get("GlobalId").asString());
    EXPECT_EQ(id.size(), 22u) << root.label();
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    // 22 characters of 6 bits hold 132 bits, but a GUID has 128. The first character therefore
    // carries just 2 bits and can be no more than '3'.
    EXPECT_LE(id[0], '3') << id;
    ids.insert(id);
  }
  // The set drops duplicates, so equal sizes prove that no two entities share a GlobalId.
  EXPECT_EQ(ids.size(), roots.size());
}

// The storeys span the lowest to the highest stage without gaps, so their count is highest -
// lowest + 1. Each case draws one wall per listed stage and expects either the LongNames of the
// storeys or the failure message.
TEST(CadConversion, StageRanges) {
  struct Case {
    std::vector<cadtest::XValue> stages;
    std::vector<std::string> longNames; // empty: the conversion fails
    std::string message;
  };
  std::vector<cadtest::XValue> twenty;
  for (int s = 0; s < 20; ++s) twenty.push_back(int16(s));
  std::vector<std::string> twentyNames;
  for (int s = 0; s < 20; ++s) twentyNames.push_back(std::to_string(s));
  const std::string tooMany = "building storey count could not be calculated properly from input dxf";
  // Stages 0 to 19 give 20 storeys, which is still accepted; 0 and 20 give 21 and fail. 2147483647
  // with 2147483627 is also 21. The two ends of the int32 range together are a span that no longer
  // fits 32 bits, so the count has to be formed in a wider type. The reals 2.9999999999 and 3.0
  // both land on stage 3. The lowest int32 is written as -2147483647 - 1 because 2147483648 alone
  // does not fit an int.
  const Case cases[] = {
      {twenty, twentyNames, ""},
      {{int16(0), int16(20)}, {}, tooMany},
      {{int16(-1), real(0.0)}, {"-1", "0"}, ""},
      {{real(2.9999999999), real(3.0)}, {"3"}, ""},
      {{int32(2147483647)}, {"2147483647"}, ""},
      {{int32(-2147483647 - 1)}, {"-2147483648"}, ""},
      {{int32(2147483647), int32(-2147483647 - 1)}, {}, tooMany},
      {{int32(2147483647), int32(2147483627)}, {}, tooMany},
      {{real(3.5)}, {}, "Invalid CAD product stage '3.5'"},
      {{text("")}, {}, "CAD product has an empty stage"},
      {{text("2a")}, {}, "Invalid CAD product stage '2a'"},
      {{text("2147483648")}, {}, "Invalid CAD product stage '2147483648'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages.front().text + (c.stages.size() > 1 ? " .. " + c.stages.back().text : ""));
    DialectDrawing drawing;
    double x = 0;
    for (const cadtest::XValue& stage : c.stages) {
      drawing.wall(wallAt(x, stage));
      // Walls are 4 long, so a step of 5 leaves a gap of 1 and no two of them touch.
      x += 5;
    }
    Job job;
    const Outcome run = job.run(drawing);
    if (c.longNames.empty()) {
      EXPECT_FALSE(run.result.ok);
      EXPECT_EQ(run.result.message, c.message);
      // Bad stages and too wide a range are both found before phase 1 is announced, so no product
      // has been built and no output has been started.
      EXPECT_EQ(run.reports, (std::vector<Report>{{0, 0, 1}, {4, 0, 0}}));
      EXPECT_FALSE(fs::exists(job.output));
      continue;
    }
    // An ASSERT here ends the whole test and not just this case; the trace above tells which
    // stages were being tried.
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(run.result.productsAuthored, c.stages.size());
    const auto file = job.open();
    EXPECT_EQ(names(file->instancesOfType("IfcBuildingStorey"), "LongName"), c.longNames);
    // Storeys without names get an empty Name, not an unset one.
    EXPECT_EQ(names(file->instancesOfType("IfcBuildingStorey")).front(), "");
  }
}

// A numeric stage is checked while its entity is still known, so the message can name the entity
// type and handle. Failures found later, from the stage as text, quote just the value, as in
// StageRanges.
TEST(CadConversion, StageValuesAreCheckedBeforeTheBuild) {
  struct Case {
    cadtest::XValue stage;
    // Chooses the carrier: true draws a beam, which is a LINE, and false a wall, which is an
    // LWPOLYLINE. The expected message names that type.
    bool line;
    std::string message; // after the entity's context
  };
  const Case cases[] = {
      {real(3e10), true, "integer value is out of range"},
      {real(-2147483649.0), true, "integer value is out of range"},
      {real(2147483648.0), false, "integer value is out of range"},
      {cadtest::realText("1e400"), false, ""}, // the reader refuses it first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage.text);
    DialectDrawing drawing;
    std::string handle;
    if (c.line) {
      cadtest::BeamSpec beam;
      beam.stage = c.stage;
      // The fixture returns the handle it gave the entity, and the expected message is put
      // together from it, so no handle is hard-coded.
      handle = drawing.beam(beam);
    } else {
      handle = drawing.wall(wallAt(0, c.stage));
    }
    Job job;
    const Outcome run = job.run(drawing);
    EXPECT_FALSE(run.result.ok);
    if (c.message.empty()) {
      // rfind with position 0 can match at the very start alone, which makes this a test for the
      // prefix. The rest of the message belongs to the parser and is left open.
      EXPECT_EQ(run.result.message.rfind("Failed to parse DXF: ", 0), 0u) << run.result.message;
    } else {
      EXPECT_EQ(run.result.message, "Invalid CAD product stage in " + std::string(c.line ? "LINE " : "LWPOLYLINE ") +
                                        handle + " XData: " + c.message);
    }
  }
}

// Calls the two stage checks directly, without a drawing. The text parser takes leading blanks and
// tabs and one sign, and refuses anything after the digits, even a single space, as well as a sign
// without digits and values beyond int32.
TEST(CadConversion, StageTextsAndValues) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"4", true, 4},           {"+4", true, 4},         {"-4", true, -4},       {" \t4", true, 4},
      {"-2147483648", true, -2147483647 - 1},            {"2147483647", true, 2147483647},
      {"4 ", false, 0},         {"x", false, 0},         {"4x", false, 0},       {"+", false, 0},
      {" ", false, 0},          {"0x10", false, 0},      {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"99999999999999999999", false, 0},             {"3.0", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both are fresh in each round, so a value or message left from an earlier case cannot satisfy
    // the next one.
    std::int32_t value = 0;
    std::string error;
    EXPECT_EQ(cad::parseCadProductStage(c.text, value, error), c.ok);
    if (c.ok) EXPECT_EQ(value, c.value);
    else EXPECT_EQ(error, "Invalid CAD product stage '" + std::string(c.text) + "'");
  }
  std::int32_t value = 0;
  std::string error;
  EXPECT_FALSE(cad::parseCadProductStage("", value, error));
  EXPECT_EQ(error, "CAD product has an empty stage");

  cad::DxfXDataValue v;
  v.kind = cad::DxfXDataKind::Real;
  v.real = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(cad::checkStageXDataValue(v, "LINE 1A XData", error));
  EXPECT_EQ(error, "Invalid CAD product stage in LINE 1A XData: non-finite value");
  // Whole numbers inside int32 pass, and so do fractions, even those beyond int32 such as
  // 2147483648.5. A fraction is left for the text parser to refuse, as 3.5 is in StageRanges; the
  // range error here is for whole values such as 2147483648.0. 1e15 + 0.5 is still exact in a
  // double, so it really has a fraction.
  for (double ok : {2147483647.0, -2147483648.0, 2147483648.5, 3.5, 1e15 + 0.5}) {
    v.real = ok;
    EXPECT_TRUE(cad::checkStageXDataValue(v, "x", error)) << ok;
  }
  // The range check belongs to the Real kind. For Int32 the stale value in real, which would be
  // refused for a Real, must be ignored, and the integer passes as it is.
  v.kind = cad::DxfXDataKind::Int32;
  v.real = 1e12;
  v.integer = 1000000000000;
  EXPECT_TRUE(cad::checkStageXDataValue(v, "x", error));
}

// A failed object is left out; the rest of the drawing converts.
TEST(CadConversion, ObjectsThatCannotBeAuthoredAreSkipped) {
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  cadtest::WallSpec flat = wallAt(5, int16(0));
  flat.planes.reset(); // no planes: the default ones coincide
  drawing.wall(flat);
  cadtest::ExtrusionSpec shallow;
  shallow.outline = rectangle(0, 0, 1, 1);
  shallow.depth.reset(); // a group without its depth vector: depth 0
  drawing.extrusion(shallow);
  cadtest::BeamSpec stub;
  stub.start = {3, 3, 1};
  stub.end = {3, 3, 1}; // length 0
  drawing.beam(stub);
  // Drawn after the three failing objects and on another stage, so it appears in the output only
  // if the conversion carries on past a failure.
  drawing.wall(wallAt(10, int16(1)));

  Job job;
  // Declared outside the block because the sink writes to it by reference and the checks read it
  // after the sink is gone.
  std::vector<std::string> leftOut;
  Outcome run;
  {
    base::ScopedIfcLogSink capture([&leftOut](base::IfcLogLevel, const std::string& line) {
      // Keeps the lines about objects left out and drops other log output, so the count of three
      // below is not disturbed by unrelated messages.
      if (line.find(" left out: ") != std::string::npos) leftOut.push_back(line);
    });
    run = job.run(drawing);
  }
  ASSERT_TRUE(run.result.ok) << run.result.message;
  EXPECT_EQ(run.result.productsAuthored, 2u);
  // Each object left out says which it was and why.
  ASSERT_EQ(leftOut.size(), 3u);
  std::set<std::string> kinds;
  for (const std::string& line : leftOut) {
    EXPECT_EQ(line.rfind("[ifc] CAD conversion: ", 0), 0u) << line;
    EXPECT_NE(line.find(" on stage 0 left out: "), std::string::npos) << line;
    // 22 is the length of the prefix "[ifc] CAD conversion: ". The text from there to the next
    // space is the kind of object: "wall", "extrusion" or "beam".
    kinds.insert(line.substr(22, line.find(' ', 22) - 22));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"wall", "extrusion", "beam"}));
  const auto file = job.open();
  EXPECT_EQ(file->instancesOfType("IfcWallStandardCase").size(), 2u);
  EXPECT_TRUE(file->instancesOfType("IfcBeamStandardCase").empty());
  EXPECT_EQ(file->instancesOfType("IfcSlab").size(), 0u);
  // One relation for stage 0 and one for stage 1, since each of them keeps one wall. The objects
  // left out on stage 0 do not cost the storey its relation.
  EXPECT_EQ(file->instancesOfType("IfcRelContainedInSpatialStructure").size(), 2u);
  // No solid without volume reached the file.
  for (const ifclib::Entity& solid : file->instancesOfType("IfcExtrudedAreaSolid"))
    EXPECT_GT(solid.get("Depth").asReal(), 0.0);
}

// None of these drawings gives a product, and each stops at a different check. An earlier model
// stands at the output path throughout, and it must survive.
TEST(CadConversion, ReadingAndBuildingFailures) {
  struct Case {
    std::string name;
    std::string dxf;
    std::string message;
  };
  // Holds the settings that the fixture writes by itself and no product, unlike the last case,
  // whose hand-written DXF lacks even the settings circle.
  DialectDrawing empty;
  DialectDrawing allFail;
  cadtest::WallSpec flat = wallAt(0, int16(0));
  flat.planes.reset();
  allFail.wall(flat);
  cadtest::BeamSpec stub;
  stub.end = stub.start;
  allFail.beam(stub);
  DialectDrawing badLine;
  // The empty last argument leaves the line without XData, so the reader recognizes a beam but
  // finds none of its data.
  badLine.line("BEAM", {0, 0, 0}, {1, 0, 0}, {});
  DialectDrawing badUnit(int16(0));
  badUnit.wall(wallAt(0, int16(0)));
  const Case cases[] = {
      {"settings only", empty.dxf(), "No CAD products in DXF"},
      {"every object fails", allFail.dxf(), "No CAD products were successfully authored"},
      {"line without XData", badLine.dxf(), "LINE beam missing XData"},
      {"unit 0", badUnit.dxf(), "DistanceUnitMM must be positive"},
      {"no settings circle", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", "CAD DXF has no Circle settings XData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    writeText(job.output, "the previous model");
    writeText(job.input, c.dxf);
    const Outcome run = convert(job.input.string(), job.output.string());
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.productsAuthored, 0u);
    EXPECT_EQ(run.result.message, c.message);
    // Just the drawing whose objects all fail gets as far as building, so phase 1 is reported for
    // it alone. Phase 2 never starts in any case, because there is nothing to write.
    const bool built = c.message == "No CAD products were successfully authored";
    EXPECT_EQ(run.reports, built ? (std::vector<Report>{{0, 0, 1}, {1, 0, 1}, {4, 0, 0}})
                                 : (std::vector<Report>{{0, 0, 1}, {4, 0, 0}}));
    EXPECT_EQ(readText(job.output), "the previous model");
    EXPECT_FALSE(fs::exists(job.output.string() + ".tmp"));
  }
}

// Input and output are compared as files on disk, not as strings. The directory is prepared with
// the ways in which two paths can lead to one file, and at the end it must hold exactly what was
// put there.
TEST(CadConversion, PathChecksTouchNothing) {
  testsupport::TempDir dir;
  const fs::path input = dir / "in.dxf";
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  writeText(input, drawing.dxf());
  // Has to exist, or "sub/../in.dxf" would not resolve to the input.
  fs::create_directory(dir / "sub");
  fs::create_symlink(input, dir / "link.ifc");
  fs::create_hard_link(input, dir / "hard.ifc");
  writeText(dir / "in.dxf.tmp.tmp", "someone's file");
  // For the output aliased.ifc the temporary path is this link, which leads to the input. Opening
  // it for writing would go through the link and destroy the drawing.
  fs::create_symlink(input, dir / "aliased.ifc.tmp");

  const std::string same = "Input DXF and output IFC paths refer to the same file";
  struct Case {
    std::string input;
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {"", (dir / "out.ifc").string(), "input DXF path is empty"},
      {input.string(), "", "output IFC path is empty"},
      {input.string(), input.string(), same},
      {input.string(), (dir / "sub" / ".." / "in.dxf").string(), same},
      {input.string(), (dir / "." / "in.dxf").string(), same},
      {input.string(), (dir / "link.ifc").string(), same},
      {input.string(), (dir / "hard.ifc").string(), same},
      {(dir / "link.ifc").string(), input.string(), same},
      {input.string(), (dir / "aliased.ifc").string(), "Input DXF aliases the output temporary path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    const Outcome run = convert(c.input, c.output);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, c.message);
    // The Failed report stands alone: paths are checked before phase 0 is announced, so nothing
    // has been read yet.
    EXPECT_EQ(run.reports, (std::vector<Report>{{4, 0, 0}}));
  }
  EXPECT_EQ(readText(input), drawing.dxf());
  // A link that had been written over by a rename would now be a regular file, so its type is
  // checked as well as the content of the input.
  EXPECT_TRUE(fs::is_symlink(dir / "link.ifc"));
  EXPECT_TRUE(fs::is_symlink(dir / "aliased.ifc.tmp"));
  EXPECT_EQ(readText(dir / "in.dxf.tmp.tmp"), "someone's file");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // The six are in.dxf, sub, link.ifc, hard.ifc, in.dxf.tmp.tmp and aliased.ifc.tmp. The iterator
  // does not descend, so sub counts once. One more entry would mean that a run left an output or a
  // temporary behind.
  EXPECT_EQ(entries, 6u);
}

TEST(CadConversion, TemporaryAliasIsRefusedBeforeAnythingIsRemoved) {
  testsupport::TempDir dir;
  // The input is exactly what a failed run would remove: output + ".tmp".
  const fs::path input = dir / "model.ifc.tmp";
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  writeText(input, drawing.dxf());
  const Outcome run = convert(input.string(), (dir / "model.ifc").string());
  // The input exists and is a valid drawing, so the refusal comes from its place alone and not
  // from its content.
  EXPECT_EQ(run.result.message, "Input DXF aliases the output temporary path");
  EXPECT_EQ(run.reports, (std::vector<Report>{{4, 0, 0}}));
  EXPECT_EQ(readText(input), drawing.dxf());
}

#if defined(__linux__)
// Linux file systems tell letter cases apart: a name that differs only in case is another file.
TEST(CadConversion, CaseVariantIsAnotherFileOnLinux) {
  testsupport::TempDir dir;
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  writeText(dir / "plan.dxf", drawing.dxf());
  const Outcome run = convert((dir / "plan.dxf").string(), (dir / "PLAN.dxf").string());
  ASSERT_TRUE(run.result.ok) << run.result.message;
  EXPECT_EQ(readText(dir / "plan.dxf"), drawing.dxf());
  // ISO-10303-21; opens every STEP file, so the new file holds the model while plan.dxf still
  // holds the drawing.
  EXPECT_EQ(readText(dir / "PLAN.dxf").rfind("ISO-10303-21;", 0), 0u);
}
#endif

// A file at "<output>.tmp" may be another writer's temporary: a failed run leaves it alone.
TEST(CadConversion, MissingInputLeavesAFileOfAnotherWriterAlone) {
  testsupport::TempDir dir;
  const std::string input = (dir / "missing.dxf").string();
  const fs::path output = dir / "model.ifc";
  writeText(output.string() + ".tmp", "another writer's file");
  const Outcome run = convert(input, output.string());
  EXPECT_EQ(run.result.message, "Failed to open DXF: " + input);
  // A missing input passes the path checks and is noticed when the reader opens it, so phase 0 is
  // reported before the failure.
  EXPECT_EQ(run.reports, (std::vector<Report>{{0, 0, 1}, {4, 0, 0}}));
  EXPECT_EQ(readText(output.string() + ".tmp"), "another writer's file");
  EXPECT_FALSE(fs::exists(output));
}

TEST(CadConversion, OutputIsReplacedWholeOrNotAtAll) {
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));

  // Success: an existing output is replaced; a file at "<output>.tmp" is not in the way and not
  // touched.
  {
    // Each block has its own Job, so what one case puts at the output path cannot reach the next.
    Job job;
    writeText(job.output, "old");
    writeText(job.output.string() + ".tmp", "another writer's file");
    const Outcome run = job.run(drawing);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(readText(job.output).rfind("ISO-10303-21;", 0), 0u);
    EXPECT_EQ(readText(job.output.string() + ".tmp"), "another writer's file");
  }
  // The write fails: a folder stands where the output goes, or the output's folder is missing.
  {
    Job job;
    // A file cannot take the place of a folder, and the file inside shows that the folder was not
    // emptied or removed in the attempt.
    fs::create_directory(job.output);
    writeText(job.output / "keep", "kept");
    const Outcome run = job.run(drawing);
    EXPECT_EQ(run.result.message, "Failed to write IFC file");
    // Phase 2 was announced, so the products were built and it was the writing that failed.
    EXPECT_EQ(run.reports, (std::vector<Report>{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {4, 0, 0}}));
    EXPECT_EQ(readText(job.output / "keep"), "kept");
    EXPECT_FALSE(fs::exists(job.output.string() + ".tmp"));
  }
  {
    Job job;
    writeText(job.input, drawing.dxf());
    const Outcome run = convert(job.input.string(), (job.dir / "no" / "such" / "model.ifc").string());
    EXPECT_EQ(run.result.message, "Failed to write IFC file");
    // Missing folders on the way to the output are not created, not even the first of them.
    EXPECT_FALSE(fs::exists(job.dir / "no"));
  }
}

// The callback belongs to the caller and may throw anything in any phase. The conversion must turn
// that into a failed result and let nothing escape.
TEST(CadConversion, ExceptionsBecomeFailures) {
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  struct Case {
    int throwAt;
    std::function<void()> thrower;
    std::string message;
  };
  // The message is taken from the exception if it has one. An empty what() gets a general text,
  // and a thrown value that is no std::exception, here an int, gets a text of its own.
  const Case cases[] = {
      {0, [] { throw std::runtime_error("progress broke"); }, "progress broke"},
      {1, [] { throw std::runtime_error(""); }, "CAD DXF conversion failed"},
      {2, [] { throw 42; }, "CAD DXF conversion failed with an unknown exception"},
      // Done comes after the file was written: the failure removes nothing but the temporary.
      {3, [] { throw std::logic_error("late"); }, "late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Job job;
    writeText(job.input, drawing.dxf());
    std::vector<int> phases;
    const MakeIfcResult result =
        cad::convertCadDxfToIfc(job.input.string(), job.output.string(), [&](MakeIfcPhase phase, int, int) {
          phases.push_back(static_cast<int>(phase));
          // The Failed report throws too: that is swallowed.
          if (static_cast<int>(phase) == c.throwAt || phase == MakeIfcPhase::Failed) c.thrower();
        });
    EXPECT_FALSE(result.ok);
    // Holds for the late failure too: when phase 3 throws, a product had been authored and
    // written, yet the result counts none.
    EXPECT_EQ(result.productsAuthored, 0u);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(phases.back(), 4);
    // The phases from 0 to throwAt are reported and then Failed. For throwAt 2 that is 0, 1, 2, 4:
    // four entries, or 2 + 2.
    EXPECT_EQ(phases.size(), static_cast<std::size_t>(c.throwAt) + 2);
    EXPECT_FALSE(fs::exists(job.output.string() + ".tmp"));
  }
  // No callback at all.
  Job job;
  writeText(job.input, drawing.dxf());
  // An empty callback is allowed. Calling an empty std::function would throw, so the conversion
  // has to look before it reports.
  const MakeIfcResult result = cad::convertCadDxfToIfc(job.input.string(), job.output.string(), {});
  EXPECT_TRUE(result.ok) << result.message;
}

// Memory that runs out fails the conversion with the stage it ran out in, wherever it happens:
// never an object or an opening left out of a conversion that succeeds, nor the bare exception.
// It is injected through the progress reports at each stage's start and, inside the authoring of
// one product, through the log line that names an opening left out.
TEST(CadConversion, MemoryThatRunsOutFailsTheConversionNamingItsStage) {
  DialectDrawing drawing;
  drawing.wall(wallAt(0, int16(0)));
  const struct {
    int throwAt;
    const char* message;
  } phases[] = {
      {0, "memory ran out while reading the drawing"},
      {1, "memory ran out while authoring the IFC products"},
      {2, "memory ran out while writing the IFC file"},
  };
  for (const auto& c : phases) {
    SCOPED_TRACE(c.message);
    Job job;
    writeText(job.input, drawing.dxf());
    const MakeIfcResult result =
        cad::convertCadDxfToIfc(job.input.string(), job.output.string(), [&](MakeIfcPhase phase, int, int) {
          // Throws in the chosen phase alone, so the Failed report that follows goes through,
          // unlike in ExceptionsBecomeFailures.
          if (static_cast<int>(phase) == c.throwAt) throw std::bad_alloc();
        });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(fs::exists(job.output));
  }

  const std::string fixture = readText(testsupport::fixturesDir() / "cad" / "two-storeys.dxf");
  // The line ends are part of the pattern: the fixture uses CR LF, and a match with bare LF would
  // not be found.
  const std::string windowHeight = "Height\r\n1040\r\n1.2\r\n";
  // Stops here if the fixture no longer has this text. Otherwise replace would be called with npos
  // and throw, which hides the real cause.
  ASSERT_NE(fixture.find(windowHeight), std::string::npos);
  std::string flatWindow = fixture;
  // With a height of 0 the window cannot be built, and that brings out the log line on which the
  // sink below throws.
  flatWindow.replace(flatWindow.find(windowHeight), windowHeight.size(), "Height\r\n1040\r\n0\r\n");
  testsupport::TempDir dir;
  writeText(dir / "drawing.dxf", flatWindow);
  Outcome run;
  {
    base::ScopedIfcLogSink outOfMemory([](base::IfcLogLevel, const std::string& line) {
      // The exception starts inside the handling of an opening that is being left out, just where
      // ordinary failures are absorbed. Exhausted memory must pass through there and fail the run,
      // not count as one more opening to skip.
      if (line.find("opening 101 of wall 102") != std::string::npos) throw std::bad_alloc();
    });
    run = convert((dir / "drawing.dxf").string(), (dir / "model.ifc").string());
  }
  EXPECT_FALSE(run.result.ok) << "the wall was written without its opening";
  EXPECT_EQ(run.result.message, "memory ran out while authoring the IFC products");
  EXPECT_FALSE(fs::exists(dir / "model.ifc"));
}

// Lowest and highest z of the points of a product's faceted Brep body, read back.
std::pair<double, double> brepHeights(const ifclib::Entity& product) {
  const ifclib::Entity representation =
      product.get("Representation").asEntity().get("Representations").asEntityList().front();
  const ifclib::Entity brep = representation.get("Items").asEntityList().front();
  double lo = 1e300;
  double hi = -1e300;
  for (const ifclib::Entity& face : brep.get("Outer").asEntity().get("CfsFaces").asEntityList()) {
    const ifclib::Entity loop = face.get("Bounds").asEntityList().front().get("Bound").asEntity();
    for (const ifclib::Entity& point : loop.get("Polygon").asEntityList()) {
      const double z = point.get("Coordinates").asRealList().at(2);
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  }
  return {lo, hi};
}

// A slab whose top plane faces down (offset -0.3 for the height 0.3) still has its openings cut
// through its real faces.
TEST(CadConversion, SlabOpeningsFollowTheSlabsFaces) {
  DialectDrawing drawing(int16(1000));
  // The openings are drawn first because the slab refers to them by the handles returned here.
  const std::string through = drawing.polyline("OPENING", rectangle(1, 1, 2, 2));
  const std::string pocket = drawing.polyline("OPENING", rectangle(3, 1, 4, 2));
  cadtest::SlabSpec slab;
  slab.outline = rectangle(0, 0, 6, 3);
  // The second plane passes through z = 0.3 but its normal points down, so its offset along the
  // normal is -0.3. Code that took the offset for the height would place the top face at -0.3, on
  // the wrong side of the bottom.
  slab.planes = cadtest::planesGroup({0, 0, 0}, {0, 0, 1}, {0, 0, 0.3}, {0, 0, -1});
  slab.holes = {{through, real(0.0)}, {pocket, real(0.1)}};
  drawing.slab(slab);

  Job job;
  const Outcome run = job.run(drawing);
  ASSERT_TRUE(run.result.ok) << run.result.message;
  const auto file = job.open();
  const auto slabs = file->instancesOfType("IfcSlab");
  ASSERT_EQ(slabs.size(), 1u);
  const auto [bottom, top] = brepHeights(slabs[0]);
  EXPECT_NEAR(bottom, 0.0, 1e-12);
  EXPECT_NEAR(top, 0.3, 1e-12);
  const auto openings = file->instancesOfType("IfcOpeningElement");
  ASSERT_EQ(openings.size(), 2u);
  const auto [throughLow, throughHigh] = brepHeights(openings[0]);
  // An opening with the value 0.0 goes right through and reaches 0.1 past both faces: 0 - 0.1 =
  // -0.1 and 0.3 + 0.1 = 0.4. The overlap keeps its ends from lying in the faces of the slab.
  EXPECT_NEAR(throughLow, -0.1, 1e-9);
  EXPECT_NEAR(throughHigh, 0.4, 1e-9);
  const auto [pocketLow, pocketHigh] = brepHeights(openings[1]);
  // The value 0.1 makes a pocket from the top: its floor is at 0.3 - 0.1 = 0.2, and its upper end
  // again reaches 0.1 past the face, to 0.4.
  EXPECT_NEAR(pocketLow, 0.2, 1e-9);
  EXPECT_NEAR(pocketHigh, 0.4, 1e-9);
  for (const ifclib::Entity& voids : file->instancesOfType("IfcRelVoidsElement"))
    EXPECT_EQ(voids.get("RelatingBuildingElement").asEntity(), slabs[0]);
}

TEST(CadConversion, FixtureDrawingConverts) {
  const fs::path input = testsupport::fixturesDir() / "cad" / "two-storeys.dxf";
  testsupport::TempDir dir;
  const Outcome run = convert(input.string(), (dir / "two-storeys.ifc").string());
  ASSERT_TRUE(run.result.ok) << run.result.message;
  EXPECT_EQ(run.result.productsAuthored, 5u);
  const auto file = ifclib::File::open(dir / "two-storeys.ifc");
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(names(file->instancesOfType("IfcBuildingStorey")),
            (std::vector<std::string>{"Erdgeschoss", "1. Obergescho\xC3\x9F"}));
  EXPECT_EQ(file->instancesOfType("IfcOpeningElement").size(), 2u);
  EXPECT_EQ(file->instancesOfType("IfcRelVoidsElement").size(), 2u);
  EXPECT_EQ(file->instancesOfType("IfcBooleanResult").size(), 1u);
  // The text is pure ASCII: the storey name travels as an escape.
  const std::string text = readText(dir / "two-storeys.ifc");
  // The cast matters where char is signed: a byte such as C3 would be negative there and pass the
  // comparison.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
}

// An opening that cannot be built is left out with one line that names it and says why, as an
// object left out is; the intact drawing converts without a word.
TEST(CadConversion, FixtureOpeningThatCannotBeBuiltIsNamed) {
  const std::string drawing = readText(testsupport::fixturesDir() / "cad" / "two-storeys.dxf");
  const std::string windowHeight = "Height\r\n1040\r\n1.2\r\n";
  // Without this text in the fixture, the second case would have no flat window to test.
  ASSERT_NE(drawing.find(windowHeight), std::string::npos);
  std::string flatWindow = drawing;
  flatWindow.replace(flatWindow.find(windowHeight), windowHeight.size(), "Height\r\n1040\r\n0\r\n");
  const struct {
    const char* name;
    std::string dxf;
    std::size_t openings;
    std::vector<std::string> lines;
  } cases[] = {
      {"intact", drawing, 2, {}},
      // The window (polyline 101) of the wall (polyline 102) on stage 0, of height 0.
      {"window of height 0", flatWindow, 1,
       {"[ifc] CAD conversion: opening 101 of wall 102 on stage 0 left out: Faceted Brep top and bottom planes "
        "are coincident\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    writeText(dir / "drawing.dxf", c.dxf);
    std::vector<std::string> lines;
    Outcome run;
    {
      // Takes each line unfiltered, so the intact drawing passes only if nothing at all is logged.
      base::ScopedIfcLogSink capture(
          [&lines](base::IfcLogLevel, const std::string& line) { lines.push_back(line); });
      run = convert((dir / "drawing.dxf").string(), (dir / "model.ifc").string());
    }
    ASSERT_TRUE(run.result.ok) << run.result.message;
    // Five in both cases: openings are not counted as products, and a wall that loses its window
    // is still authored.
    EXPECT_EQ(run.result.productsAuthored, 5u);
    EXPECT_EQ(lines, c.lines);
    const auto file = ifclib::File::open(dir / "model.ifc");
    ASSERT_TRUE(file->good()) << file->error().message;
    EXPECT_EQ(file->instancesOfType("IfcOpeningElement").size(), c.openings);
    // The void relation goes with its opening, so a missing opening leaves no relation that points
    // nowhere.
    EXPECT_EQ(file->instancesOfType("IfcRelVoidsElement").size(), c.openings);
  }
}

// Real drawings are not in the dialect: each fails with a message and writes nothing.
TEST(CadConversion, SampleDrawingsFailCleanly) {
  STELVANE_REQUIRE_SAMPLES();
  for (const fs::path& sample : testsupport::sampleFiles(".dxf", "dxf")) {
    SCOPED_TRACE(sample.filename().string());
    testsupport::TempDir dir;
    const Outcome run = convert(sample.string(), (dir / "out.ifc").string());
    // A sample that converts has nothing more to show here; the checks below describe a failure.
    if (run.result.ok) continue;
    EXPECT_NE(run.result.message, "");
    EXPECT_EQ(run.reports.back(), (Report{4, 0, 0}));
    EXPECT_FALSE(fs::exists(dir / "out.ifc"));
  }
}

// The converted fixture opened by web-ifc, an IFC reader that shares no code with ours.
TEST(CadConversion, IndependentReaderAcceptsTheOutput) {
  std::string whyNot;
  // Empty when the modules cannot be used on this machine. The reason is then in whyNot, and the
  // test is skipped, not failed.
  const std::optional<fs::path> modules = testsupport::webIfcModules(whyNot);
  if (!modules) GTEST_SKIP() << whyNot;

  testsupport::TempDir dir;
  const Outcome run = convert((testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(),
                          (dir / "model.ifc").string());
  ASSERT_TRUE(run.result.ok) << run.result.message;
  const fs::path script = fs::path(CAD_TEST_SOURCE_DIR) / "tests/ifclib/author/web_ifc_check.js";
  // Each NAME=number tells the script how many instances of that type to expect, and meshes=5
  // matches the five products of the fixture. The limit of 120 seconds keeps a hanging reader from
  // blocking the test run, and the output of both streams goes to out.txt, so a failure can show
  // it.
  const std::string command = "NODE_PATH='" + modules->string() + "' timeout 120 node '" + script.string() + "' '" +
                              (dir / "model.ifc").string() +
                              "' IFCPROJECT=1 IFCBUILDING=1 IFCSITE=0 IFCBUILDINGSTOREY=2 IFCWALLSTANDARDCASE=1"
                              " IFCSLAB=2 IFCBEAMSTANDARDCASE=1 IFCBEAM=1 IFCOPENINGELEMENT=2 IFCRELVOIDSELEMENT=2"
                              " IFCFACETEDBREP=4 IFCBOOLEANRESULT=1 IFCPROPERTYSET=2"
                              " IFCRELCONTAINEDINSPATIALSTRUCTURE=2 meshes=5 > '" +
                              (dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = readText(dir / "out.txt");
  EXPECT_EQ(status, 0) << output;
  // The exit status covers the counts; the schema the reader recognized is looked up in its
  // printed output.
  EXPECT_NE(output.find("schema IFC4"), std::string::npos) << output;
}

} // namespace
