// The editable document: creation, ids, attribute kinds checked against the schema, and the
// text the writer makes of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "ifclib/edit/copy.h"
#include "ifclib/edit/document.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/edit/timestamp.h"
#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "ifclib/schema/schema.h"

namespace {

using ifclib::Error;
using ifclib::edit::Document;
using ifclib::edit::Instance;
using ifclib::edit::Value;

// A header that does not depend on the clock.
void fixHeader(Document& document) {
  // Both fields go into the FILE_NAME line as they stand, so a test can compare the writer's whole
  // output with a literal text. The remaining header fields keep what a new document starts with.
  document.fileName().timeStamp = "2026-01-02T03:04:05";
  document.fileName().name = "t.ifc";
}

// Lookup ignores case ("ifc4" gives IFC4), and the short name IFC4X3 resolves to IFC4X3_ADD2. The
// header carries the resolved name, so a written file names the schema its instances were checked
// against.
TEST(Document, SchemaIsTakenByItsFileSchemaIdentifier) {
  EXPECT_EQ(Document("IFC2X3").schema().name(), "IFC2X3");
  EXPECT_EQ(Document("ifc4").schema().name(), "IFC4");
  EXPECT_EQ(Document("IFC4X3").schema().name(), "IFC4X3_ADD2");
  EXPECT_EQ(Document("IFC4X3_ADD2").header().fileSchema.identifiers, std::vector<std::string>{"IFC4X3_ADD2"});
  // No unknown name falls back to a similar one: IFC4X1 is refused although IFC4 and IFC4X3 are
  // both accepted.
  for (const char* unknown : {"", "IFC5", "IFC2X_FINAL", "IFC4X1"}) {
    SCOPED_TRACE(unknown);
    // The braces matter: as a statement, Document(unknown) would declare a variable called unknown
    // instead of constructing a document from the string.
    EXPECT_THROW(Document{unknown}, Error);
  }
}

TEST(Document, NewInstancesHaveOneBlankSlotPerAttributeAndDerivedOnesPreset) {
  Document document("IFC4");
  EXPECT_THROW((void)document.make("IfcNoSuchThing"), Error);
  const Instance unit = document.make("IfcSIUnit");
  ASSERT_EQ(unit.attributeCount(), 4u); // Dimensions (derived), UnitType, Prefix, Name
  // The derived marker is there from the start, without any set(), and it is not the same as null:
  // the writer gives '*' for the one and '$' for the other.
  EXPECT_TRUE(unit.get("Dimensions").isDerived());
  for (const char* name : {"UnitType", "Prefix", "Name"}) EXPECT_TRUE(unit.get(name).isNull()) << name;
  // Id 0 marks an instance that make() has built but no document holds yet. add() turns it into a
  // positive id, and Value::ref refuses an instance that is still in this state.
  EXPECT_EQ(unit.id(), 0);
  // Valid indexes are 0 to 3 here, so 4 is the first one past the end.
  EXPECT_THROW((void)unit.get(4), Error);
  EXPECT_THROW((void)unit.get("Nonsense"), Error);
  // Abstract declarations are allowed: some files hold such instances and extracts keep them.
  EXPECT_NO_THROW((void)document.make("IfcRoot"));
}

// The ids run 1, 10, 11, 5: a create takes the highest id plus one, while an explicit id may land
// in any free place. The later steps count on exactly these four instances, so adding one in
// between changes the expected sizes and ids below.
TEST(Document, IdsAreGivenOrTheNextAboveTheHighest) {
  Document document("IFC4");
  EXPECT_EQ(document.create("IfcCartesianPoint").id(), 1);
  EXPECT_EQ(document.add(document.make("IfcDirection"), 10).id(), 10);
  EXPECT_EQ(document.create("IfcCartesianPoint").id(), 11);
  // An explicit id below the highest fills a gap and does not move the counter: the highest is
  // still 11, so the next id stays 12.
  EXPECT_EQ(document.add(document.make("IfcDirection"), 5).id(), 5);
  EXPECT_EQ(document.nextId(), 12);

  // Three refusals for two reasons: 10 is taken, while 0 and -3 are not positive. None of them may
  // leave a trace, which the size of 4 below confirms.
  EXPECT_THROW(document.add(document.make("IfcDirection"), 10), Error);
  EXPECT_THROW(document.add(document.make("IfcDirection"), 0), Error);
  EXPECT_THROW(document.add(document.make("IfcDirection"), -3), Error);
  EXPECT_EQ(document.byId(10).typeName(), "IfcDirection") << "a refused add must not replace the instance";
  EXPECT_EQ(document.size(), 4u);

  // The copy brings its added state along. No id is passed to add(), so a clash of ids cannot be
  // what causes the refusal.
  Instance copy = document.byId(1);
  EXPECT_THROW(document.add(std::move(copy)), Error) << "an instance that was added cannot be added again";
  Document other("IFC2X3");
  EXPECT_THROW(other.add(document.make("IfcWall")), Error) << "a declaration of another schema";
  // Id 2 lies in the gap between 1 and 5. byId() treats a missing id as an error, while find()
  // reports it with a null pointer, so use find() where absence is a normal outcome.
  EXPECT_THROW((void)document.byId(2), Error);
  EXPECT_EQ(document.find(2), nullptr);

  // IfcWallStandardCase is a subtype of IfcWall, so the default query counts both instances.
  // Passing false limits it to the exact type and leaves one. The type name is matched in any case
  // here too.
  document.create("IfcWallStandardCase");
  document.create("IfcWall");
  EXPECT_EQ(document.instancesOfType("IfcWall").size(), 2u);
  EXPECT_EQ(document.instancesOfType("IFCWALL", false).size(), 1u);
  const Document& constDocument = document;
  const auto points = constDocument.instancesOfType("IfcCartesianPoint");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0]->id(), 1);
  EXPECT_EQ(points[1]->id(), 11);
  const auto directions = constDocument.instancesOfType("IfcDirection");
  ASSERT_EQ(directions.size(), 2u) << "ids added out of order come back ascending";
  EXPECT_EQ(directions[0]->id(), 5);
  EXPECT_EQ(directions[1]->id(), 10);
  // A supertype query gathers points (1, 11) and directions (5, 10). Joining the lists type by
  // type would give 1, 11, 5, 10, so the result has to be ordered by id across types. The two
  // walls are not representation items and stay out.
  const auto items = constDocument.instancesOfType("IfcRepresentationItem");
  EXPECT_EQ(items.size(), 4u);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](auto* a, auto* b) { return a->id() < b->id(); }));
  EXPECT_THROW((void)document.instancesOfType("IfcNothing"), Error);
}

// One row of the table: value is set on a fresh instance of entity, and accepted tells whether
// set() must take it. The why text labels the row in a failure message.
struct SetCase {
  const char* entity;
  const char* attribute;
  Value value;
  bool accepted;
  const char* why;
};

// #1 is an IfcOwnerHistory, #2 an IfcCartesianPoint; #99 does not exist (yet).
std::vector<SetCase> setCases() {
  // Integers pass where reals are wanted, but a real never passes for an integer. A select needs a
  // typed value, since a bare 2 does not say which member type is meant. References are checked by
  // the type of their target, and one whose target does not exist is accepted. Row n creates
  // instance n + 2, so a row that relies on #99 being absent must come before the 97th.
  return {
      {"IfcCartesianPoint", "Coordinates", Value::reals({1, 2, 3}), true, "list of reals"},
      {"IfcGeometricRepresentationContext", "CoordinateSpaceDimension", Value::integer(3), true, "integer"},
      {"IfcGeometricRepresentationContext", "CoordinateSpaceDimension", Value::real(3), false, "real for an integer"},
      {"IfcGeometricRepresentationContext", "Precision", Value::real(1e-5), true, "real"},
      {"IfcCartesianPoint", "Coordinates", Value::integers(std::vector<std::int64_t>{1, 2}), true, "integers for reals"},
      {"IfcCartesianPoint", "Coordinates", Value::list({Value::string("x")}), false, "list of strings"},
      {"IfcCartesianPoint", "Coordinates", Value::real(1), false, "a single real for a list"},
      {"IfcWall", "Name", Value::string("W"), true, "string for IfcLabel"},
      {"IfcWall", "Name", Value::typed("IfcLabel", Value::string("W")), true, "typed IfcLabel"},
      {"IfcWall", "Name", Value::typed("IfcInteger", Value::integer(1)), false, "typed value of another type"},
      {"IfcWall", "Name", Value::integer(1), false, "integer for IfcLabel"},
      {"IfcWall", "Name", Value::typed("IfcNoSuchType", Value::string("W")), false, "typed value of an unknown type"},
      {"IfcWall", "GlobalId", Value::enumeration("ELEMENT"), false, "enumeration for a string"},
      {"IfcWall", "PredefinedType", Value::enumeration("standard"), true, "enumerator in any case"},
      {"IfcWall", "PredefinedType", Value::enumeration("NONSENSE"), false, "unknown enumerator"},
      {"IfcWall", "PredefinedType", Value::string("STANDARD"), false, "string for an enumeration"},
      {"IfcWall", "OwnerHistory", Value::ref(1), true, "reference of the right type"},
      {"IfcWall", "OwnerHistory", Value::ref(2), false, "reference to a point"},
      {"IfcWall", "OwnerHistory", Value::ref(99), true, "forward reference"},
      {"IfcWall", "OwnerHistory", Value::string("#1"), false, "string for a reference"},
      {"IfcPropertySingleValue", "NominalValue", Value::typed("IfcReal", Value::real(2)), true, "IfcReal in IfcValue"},
      {"IfcPropertySingleValue", "NominalValue", Value::typed("IFCPOSITIVELENGTHMEASURE", Value::real(2)), true,
       "defined type in a nested select"},
      {"IfcPropertySingleValue", "NominalValue", Value::typed("IfcLogical", Value::logical(ifclib::Logical::Unknown)),
       true, "logical"},
      {"IfcPropertySingleValue", "NominalValue", Value::real(2), false, "untyped value for a select"},
      {"IfcPropertySingleValue", "NominalValue", Value::typed("IfcReal", Value::string("2")), false,
       "typed value wrapping the wrong kind"},
      {"IfcPropertySingleValue", "NominalValue", Value::typed("IfcWallTypeEnum", Value::enumeration("SHEAR")), false,
       "type that is no member of the select"},
      {"IfcPropertySingleValue", "Unit", Value::ref(2), false, "point for a unit select"},
      {"IfcFaceBound", "Orientation", Value::boolean(false), true, "boolean"},
      {"IfcFaceBound", "Orientation", Value::logical(ifclib::Logical::Unknown), false, "unknown for a boolean"},
      {"IfcBlobTexture", "RasterCode", Value::binary("0FF"), true, "binary"},
      {"IfcBlobTexture", "RasterCode", Value::string("FF"), false, "string for a binary"},
      {"IfcShapeRepresentation", "Items", Value::refs(std::vector<std::int64_t>{2, 99}), true, "list of items"},
      {"IfcShapeRepresentation", "Items", Value::refs(std::vector<std::int64_t>{1}), false, "owner history as an item"},
      {"IfcSIUnit", "Dimensions", Value::ref(99), false, "derived attribute"},
      {"IfcSIUnit", "UnitType", Value::derived(), false, "'*' for an explicit attribute"},
      {"IfcIndexedPolyCurve", "Segments",
       Value::list({Value::typed("IfcLineIndex", Value::integers(std::vector<std::int64_t>{1, 2}))}), true,
       "list of typed aggregates"},
  };
}

TEST(Document, SetChecksTheValueAgainstTheAttributeTypeAndKeepsTheOldValueOnError) {
  Document document("IFC4");
  // These two creations must come first and in this order, because the table refers to the owner
  // history as #1 and to the point as #2.
  document.create("IfcOwnerHistory");
  document.create("IfcCartesianPoint");
  for (const SetCase& c : setCases()) {
    SCOPED_TRACE(c.why);
    Instance& instance = document.create(c.entity);
    const std::size_t index = instance.attributeIndex(c.attribute);
    // A copy of the preset value, null for most attributes and derived for IfcSIUnit.Dimensions,
    // kept to compare with after a refusal.
    const Value before = instance.get(index);
    if (c.accepted) {
      EXPECT_NO_THROW(instance.set(index, c.value));
      // Enumerators are stored in upper case, so "standard" reads back as STANDARD and cannot be
      // compared with the value that was set. The expected name is fixed, so another accepted
      // enumeration row needs its own expectation here.
      if (c.value.kind() == ifclib::ValueKind::Enumeration)
        EXPECT_EQ(instance.get(index).asEnum(), "STANDARD");
      else
        EXPECT_EQ(instance.get(index), c.value);
    } else {
      // A plain try block rather than EXPECT_THROW, because the message is examined as well.
      // ADD_FAILURE records a wrongly accepted value without ending the loop, so the remaining
      // rows still run.
      try {
        instance.set(index, c.value);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        // The message names the instance and the attribute.
        EXPECT_NE(std::string(e.what()).find(instance.label()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.attribute), std::string::npos) << e.what();
      }
      // Runs after the catch, so it also shows that checking comes before storing: a refused value
      // must not be left half written.
      EXPECT_EQ(instance.get(index), before);
    }
  }
}

// Setting null and calling unset() end in the same state. For a derived attribute unset() throws
// and the marker stays, since the '*' belongs to the schema and not to the caller.
TEST(Document, UnsetMakesAnAttributeNullButNeverADerivedOne) {
  Document document("IFC4");
  Instance& wall = document.create("IfcWall");
  wall.set("Name", Value::string("W"));
  wall.unset("Name");
  EXPECT_TRUE(wall.get("Name").isNull());
  wall.set("Name", Value::string("W"));
  wall.set("Name", Value::null());
  EXPECT_TRUE(wall.get("Name").isNull());
  Instance& unit = document.create("IfcSIUnit");
  EXPECT_THROW(unit.unset("Dimensions"), Error);
  EXPECT_TRUE(unit.get("Dimensions").isDerived());
}

// These checks need no schema, so they fail when the value is built, before any instance is
// involved.
TEST(Document, ValueFactoriesRefuseWhatNoFileCanHold) {
  EXPECT_THROW((void)Value::ref(0), Error);
  EXPECT_THROW((void)Value::enumeration("A-B"), Error);
  EXPECT_THROW((void)Value::enumeration(""), Error);
  // In a STEP binary the first digit counts the unused bits and runs from 0 to 3, so "4F" fails on
  // its first digit. "0G" fails because G is no hex digit, and the empty text because it lacks
  // that first digit.
  EXPECT_THROW((void)Value::binary("4F"), Error);
  EXPECT_THROW((void)Value::binary("0G"), Error);
  EXPECT_THROW((void)Value::binary(""), Error);
  EXPECT_THROW((void)Value::typed("IfcLabel", Value::null()), Error);
  EXPECT_THROW((void)Value::list({Value::derived()}), Error);
  Document document("IFC4");
  const Instance detached = document.make("IfcWall");
  // A detached instance has id 0, so a reference to it would have no number to write. Add the
  // instance to a document first.
  EXPECT_THROW((void)Value::ref(detached), Error);
}

TEST(Document, EntityListsGrowByAppend) {
  Value list = Value::list();
  EXPECT_EQ(list.size(), 0u);
  list.append(Value::ref(4));
  list.append(Value::ref(7));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.at(1).refId(), 7);
  EXPECT_THROW((void)list.at(2), Error);
  EXPECT_THROW(list.append(Value::derived()), Error);
  // Neither append() nor size() treats a single value as a list of one; both throw.
  Value notAList = Value::ref(1);
  EXPECT_THROW(notAList.append(Value::ref(2)), Error);
  EXPECT_THROW((void)notAList.size(), Error);
}

// Appending one member must end exactly as set() of the longer aggregate would: the same
// value, or the same refusal with the attribute unchanged.
TEST(Document, AppendEndsAsSetOfTheLongerAggregate) {
  Document document("IFC4");
  const std::int64_t wall = document.create("IfcWall").id();
  const std::int64_t slab = document.create("IfcSlab").id();
  const std::int64_t point = document.create("IfcCartesianPoint").id();
  // A null initial means the attribute is left as created. The member is then appended on one
  // instance, and on the other the whole longer list is set.
  struct Case {
    const char* why;
    const char* entity;
    const char* attribute;
    Value initial;
    Value member;
  };
  const Case cases[] = {
      {"an unset set becomes one member", "IfcRelContainedInSpatialStructure", "RelatedElements", Value(),
       Value::ref(wall)},
      {"a set grows", "IfcRelContainedInSpatialStructure", "RelatedElements", Value::list({Value::ref(wall)}),
       Value::ref(slab)},
      {"a member of the wrong entity", "IfcRelContainedInSpatialStructure", "RelatedElements",
       Value::list({Value::ref(wall)}), Value::ref(point)},
      {"a forward reference", "IfcRelContainedInSpatialStructure", "RelatedElements", Value(), Value::ref(999)},
      {"a null member is kept", "IfcRelAggregates", "RelatedObjects", Value::list({Value::ref(wall)}), Value()},
      {"a real among reals", "IfcCartesianPoint", "Coordinates", Value::reals({1, 2}), Value::real(3)},
      {"a text among reals", "IfcCartesianPoint", "Coordinates", Value::reals({1, 2}), Value::string("3")},
      {"no aggregate", "IfcWall", "Name", Value::string("W"), Value::string("X")},
      {"a derived attribute", "IfcSIUnit", "Dimensions", Value(), Value::ref(wall)},
  };
  // Runs one change and returns its error text with the value the attribute holds afterwards. An
  // empty text stands for success, so this relies on errors carrying a message. The revision must
  // move on success and stay put on a refusal.
  const auto outcome = [](Instance& instance, std::size_t index, auto change) {
    const std::uint64_t revision = instance.revision();
    std::string error;
    try {
      change();
    } catch (const Error& e) {
      error = e.what();
      EXPECT_EQ(instance.revision(), revision) << "a refused change is no change";
    }
    if (error.empty()) {
      EXPECT_NE(instance.revision(), revision);
    }
    return std::make_pair(error, instance.get(index));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Two instances of the same entity get the same starting value, one for each way of changing
    // it. The first reference is used after the second create, so creating instances must leave
    // earlier references valid.
    Instance& appended = document.create(c.entity);
    Instance& replaced = document.create(c.entity);
    const std::size_t index = appended.attributeIndex(c.attribute);
    if (!c.initial.isNull()) {
      appended.set(index, c.initial);
      replaced.set(index, c.initial);
    }
    // Builds by hand what append() should amount to. For reals (1, 2) and member 3 it is (1, 2,
    // 3). An unset attribute, or one that is no aggregate such as Name, starts from an empty list,
    // so Name is offered a list and must be refused both ways.
    Value longer = c.initial.kind() == ifclib::ValueKind::List ? c.initial : Value::list();
    longer.append(c.member);
    const auto [appendError, appendValue] = outcome(appended, index, [&] { appended.append(index, c.member); });
    // Not const, because the error text is edited below: the instances have different ids, so
    // their labels must be made equal before the messages can be compared.
    auto [setError, setValue] = outcome(replaced, index, [&] { replaced.set(index, longer); });
    // Both messages name their own instance.
    if (const std::size_t at = setError.find(replaced.label()); at != std::string::npos)
      setError.replace(at, replaced.label().size(), appended.label());
    // Two empty texts mean both ways were accepted; otherwise the refusals must agree word for
    // word, and not merely both happen.
    EXPECT_EQ(appendError, setError);
    EXPECT_EQ(appendValue, setValue);
  }
  Instance& relation = document.create("IfcRelAggregates");
  EXPECT_THROW(relation.append("RelatedObjects", Value::derived()), Error);
  // The refused append must leave the attribute null, not turned into an empty list on the way.
  EXPECT_TRUE(relation.get("RelatedObjects").isNull());
}

TEST(Writer, WritesTheHeaderAndEveryValueKind) {
  Document document("IFC4");
  fixHeader(document);
  document.fileDescription().description = {"ViewDefinition [ReferenceView]", "Option [x]"};
  // Starting at 3 shows that ids are not renumbered on writing; the instances created after it
  // take 4 to 8.
  Instance& point = document.add(document.make("IfcCartesianPoint"), 3);
  point.set("Coordinates", Value::reals({0, -1.5, 1e-5}));
  Instance& unit = document.create("IfcSIUnit");
  unit.set("UnitType", Value::enumeration("LENGTHUNIT"));
  unit.set("Prefix", Value::enumeration("MILLI"));
  unit.set("Name", Value::enumeration("METRE"));
  Instance& property = document.create("IfcPropertySingleValue");
  // The two bytes after the space are the UTF-8 form of U+00E9. In the file the apostrophes are
  // doubled and the character becomes \X2\00E9\X0\, and reading it back must give these same
  // bytes.
  property.set("Name", Value::string("Fire 'rating' \xC3\xA9"));
  property.set("NominalValue", Value::typed("IfcLogical", Value::logical(ifclib::Logical::Unknown)));
  property.set("Unit", Value::ref(unit));
  Instance& texture = document.create("IfcBlobTexture");
  texture.set("RepeatS", Value::boolean(true));
  texture.set("RasterCode", Value::binary("0FF"));
  Instance& curve = document.create("IfcIndexedPolyCurve");
  curve.set("Segments", Value::list({Value::typed("IfcLineIndex", Value::integers(std::vector<std::int64_t>{1, 2})),
                                     Value::typed("IfcArcIndex", Value::integers(std::vector<std::int64_t>{2, 3, 4}))}));
  document.create("IfcWall"); // every attribute unset, the required ones too

  // The whole text is pinned, so a change to header defaults, number format or line breaks shows
  // up here. Author and organisation, which the test never sets, are written as lists of one empty
  // string.
  const std::string expected =
      "ISO-10303-21;\n"
      "HEADER;\n"
      "FILE_DESCRIPTION(('ViewDefinition [ReferenceView]','Option [x]'),'2;1');\n"
      "FILE_NAME('t.ifc','2026-01-02T03:04:05',(''),(''),'Stelvane2 1.0','Stelvane2 1.0','');\n"
      "FILE_SCHEMA(('IFC4'));\n"
      "ENDSEC;\n"
      "DATA;\n"
      "#3=IFCCARTESIANPOINT((0.,-1.5,1.E-05));\n"
      "#4=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
      "#5=IFCPROPERTYSINGLEVALUE('Fire ''rating'' \\X2\\00E9\\X0\\',$,IFCLOGICAL(.U.),#4);\n"
      "#6=IFCBLOBTEXTURE(.T.,$,$,$,$,$,\"0FF\");\n"
      "#7=IFCINDEXEDPOLYCURVE($,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4))),$);\n"
      "#8=IFCWALL($,$,$,$,$,$,$,$,$);\n"
      "ENDSEC;\n"
      "END-ISO-10303-21;\n";
  EXPECT_EQ(ifclib::edit::stepText(document), expected);

  std::ostringstream stream;
  // The stream and the string form must give the same text.
  ifclib::edit::writeStep(document, stream);
  EXPECT_EQ(stream.str(), expected);

  // Our reader takes it as written.
  const auto file = ifclib::File::openBuffer(expected);
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->header().fileDescription.description.at(1), "Option [x]");
  EXPECT_EQ(file->header().fileName.originatingSystem, "Stelvane2 1.0");
  EXPECT_EQ(file->byId(5).get("Name").asString(), "Fire 'rating' \xC3\xA9");
  EXPECT_EQ(file->byId(5).get("NominalValue").wrapped().asLogical(), ifclib::Logical::Unknown);
  EXPECT_EQ(file->byId(5).get("Unit").asEntity().id(), 4);
  EXPECT_EQ(file->byId(6).get("RasterCode").asBinary(), "0FF");
  EXPECT_TRUE(file->byId(8).get("GlobalId").isNull());
}

TEST(Copy, EntitiesKeepTheirIdsAndValues) {
  // #2 has a type the schema does not know. The file still opens as good and keeps it as an
  // untyped record, which gives the copy below something to refuse. The gap between 3 and 7 shows
  // that ids are carried over and not counted anew.
  const auto file = ifclib::File::openBuffer(
      "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
      "FILE_SCHEMA(('IFC4'));ENDSEC;DATA;\n"
      "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
      "#2=IFCVENDORTHING(1);\n"
      "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
      "#7=IFCPROPERTYSINGLEVALUE('p','\\X2\\00E9\\X0\\',IFCPOSITIVELENGTHMEASURE(2.5),#3);\n"
      "ENDSEC;END-ISO-10303-21;\n");
  ASSERT_TRUE(file->good()) << file->error().message;
  Document document("IFC4");
  fixHeader(document);
  // Keeping the ids is what keeps references right: #7 names #3 as its unit, and that number still
  // means the same instance in the new document.
  for (std::int64_t id : {1, 3, 7}) EXPECT_EQ(ifclib::edit::copyEntity(document, file->byId(id)).id(), id);
  EXPECT_THROW(ifclib::edit::copyEntity(document, file->byId(1)), Error) << "id in use";
  EXPECT_THROW(ifclib::edit::copyEntity(document, file->byId(2)), Error) << "untyped record";
  Document other("IFC2X3");
  EXPECT_THROW(ifclib::edit::copyEntity(other, file->byId(1)), Error) << "declaration of another schema";
  // The refused copy must not leave a partly filled instance behind.
  EXPECT_EQ(other.size(), 0u);
  const std::string text = ifclib::edit::stepText(document);
  // Only the text from DATA; onwards is compared, because the header comes from the new document
  // and not from the file that was read.
  EXPECT_EQ(text.substr(text.find("DATA;")),
            "DATA;\n"
            "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
            "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
            "#7=IFCPROPERTYSINGLEVALUE('p','\\X2\\00E9\\X0\\',IFCPOSITIVELENGTHMEASURE(2.5),#3);\n"
            "ENDSEC;\nEND-ISO-10303-21;\n");
}

TEST(Writer, TimeStampsAreIso8601InUtc) {
  // The rows sit at the edges: the epoch, one second before it, and 29 February 2000, a leap day
  // in a century year. 253402300799 is the last second with a four-digit year, and anything later
  // is held at that text, as the largest 64-bit value shows.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00"},
      {-1, "1969-12-31T23:59:59"},
      {951782400, "2000-02-29T00:00:00"},
      {1700000000, "2023-11-14T22:13:20"},
      {253402300799, "9999-12-31T23:59:59"},
      {std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ifclib::edit::isoTimeStamp(seconds), text) << seconds;
}

TEST(Writer, NewDocumentsCarryOurOwnFileName) {
  const Document document("IFC2X3");
  const auto& name = document.header().fileName;
  EXPECT_EQ(name.originatingSystem, "Stelvane2 1.0");
  EXPECT_EQ(name.preprocessorVersion, "Stelvane2 1.0");
  // The header is not fixed here, so the stamp comes from the clock and only its length can be
  // checked: 10 characters of date, the T and 8 of time make 19.
  EXPECT_EQ(name.timeStamp.size(), 19u);
  const std::string text = ifclib::edit::stepText(document);
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // These words are searched for in the lowered text, so an entry with a capital letter would
  // never match and its check would pass without testing anything.
  for (const char* word : {"exporter", "revit", "tekla", "archicad", "graphisoft"})
    EXPECT_EQ(lower.find(word), std::string::npos) << word;
}

} // namespace
