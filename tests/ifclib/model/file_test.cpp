// Reading the hand-written fixtures: ordering, subtypes, declarations, attributes, typed values,
// conversions that throw, inverses in IFC4 and IFC2X3, untyped records and missing references.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ifc_log.h"
#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "support/files.h"
#include "support/samples.h"

namespace {

using ifclib::Entity;
using ifclib::File;
using ifclib::Value;
using ifclib::ValueKind;

// A null entity becomes 0, since id() throws on one. No stored instance is found under 0 in these
// models, so a 0 in a result can only mean a null reference.
std::vector<int> idsOf(const std::vector<Entity>& entities) {
  std::vector<int> out;
  for (const Entity& e : entities) out.push_back(e.isNull() ? 0 : e.id());
  return out;
}

// Collects warnings while alive; restores the default sink after.
class WarningCapture {
public:
  // The sink keeps a pointer to this object, so the object must stay where it is until the
  // destructor has removed the sink. The lock is there because an open may run on several threads
  // and warn from any of them.
  WarningCapture() {
    ifclib::setWarningSink([this](std::string_view m) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(m);
    });
  }
  // The destructor body runs before the members go, so the sink is replaced while mutex_ and
  // lines_ still exist.
  ~WarningCapture() { ifclib::setWarningSink({}); }
  // Returns a copy taken under the lock, so the result outlives the capture.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Opens the IFC4 fixture once and lets the tests of the suite share it read-only. warnings_ holds
// only what was reported during that open, so the tests that count warnings do not depend on which
// tests ran before or on what they read.
class Ifc4Model : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    WarningCapture capture;
    // The raw pointer takes over ownership until TearDownTestSuite. A failed open still gives an
    // object; OpensWithHeaderRecords is the test that checks its status.
    file_ = File::open(testsupport::fixturesDir() / "ifc" / "ifc4-model.ifc").release();
    // Copied before the capture goes out of scope, which also ends the collecting: reads made
    // later by the tests add nothing here.
    warnings_ = new std::vector<std::string>(capture.lines());
  }
  static void TearDownTestSuite() {
    delete file_;
    delete warnings_;
  }
  static const File& file() { return *file_; }
  // Static because the suite set-up is static and GoogleTest builds a new fixture object for each
  // test.
  static File* file_;
  static std::vector<std::string>* warnings_;
};
File* Ifc4Model::file_ = nullptr;
std::vector<std::string>* Ifc4Model::warnings_ = nullptr;

TEST_F(Ifc4Model, OpensWithHeaderRecords) {
  ASSERT_EQ(file().status(), ifclib::OpenStatus::Ok) << file().error().message;
  const auto& h = file().header();
  EXPECT_EQ(h.fileDescription.description,
            (std::vector<std::string>{"ViewDefinition [ReferenceView_V1.2]", "Comment [hand-written test model]"}));
  EXPECT_EQ(h.fileDescription.implementationLevel, "2;1");
  EXPECT_EQ(h.fileName.name, "ifc4-model.ifc");
  EXPECT_EQ(h.fileName.timeStamp, "2024-05-01T10:00:00");
  EXPECT_EQ(h.fileName.author, (std::vector<std::string>{"Tester", "Second Author"}));
  EXPECT_EQ(h.fileName.organization, (std::vector<std::string>{"Stelvane"}));
  EXPECT_EQ(h.fileName.preprocessorVersion, "Stelvane test writer 1.0");
  EXPECT_EQ(h.fileName.originatingSystem, "Hand Written 2.0");
  EXPECT_EQ(h.fileName.authorization, "None");
  EXPECT_EQ(h.fileSchema.identifiers, (std::vector<std::string>{"IFC4"}));
  ASSERT_NE(file().schema(), nullptr);
  EXPECT_EQ(file().schema()->name(), "IFC4");
}

TEST_F(Ifc4Model, InstancesAreOrderedByExpressId) {
  // An ASSERT, so that a wrong count stops the test before the loop and the index checks below
  // rely on it.
  ASSERT_EQ(file().size(), 26u);
  // Strictly less, which rules out a repeated id as well as a wrong order.
  for (std::size_t i = 1; i < file().size(); ++i) EXPECT_LT(file().at(i - 1).id(), file().at(i).id());
  EXPECT_EQ(file().at(0).id(), 10);
  EXPECT_EQ(file().byId(20).typeName(), "IfcWallStandardCase");
  // find and byId differ only in how they answer for an absent id: find gives a null entity, also
  // for zero and negative ids, while byId throws. at takes a position, not an id, so 26 is the
  // first one past the end.
  EXPECT_TRUE(file().find(11).isNull());
  EXPECT_TRUE(file().find(0).isNull());
  EXPECT_TRUE(file().find(-3).isNull());
  EXPECT_THROW((void)file().byId(999), ifclib::Error);
  EXPECT_THROW((void)file().at(26), ifclib::Error);
}

TEST_F(Ifc4Model, InstancesOfTypeIncludeSubtypesInIdOrder) {
  // Subtypes are included unless the second argument is false: #20 is an IfcWallStandardCase, so
  // it counts as an IfcWall here but not on the next line. Letter case in the name does not
  // matter.
  EXPECT_EQ(idsOf(file().instancesOfType("IfcWall")), (std::vector<int>{10, 20}));
  EXPECT_EQ(idsOf(file().instancesOfType("IFCWALL", false)), (std::vector<int>{10}));
  EXPECT_EQ(idsOf(file().instancesOfType("ifcwallstandardcase")), (std::vector<int>{20}));
  EXPECT_EQ(idsOf(file().instancesOfType("IfcProduct")), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(idsOf(file().instancesOfType("IfcRelationship")), (std::vector<int>{50, 66, 71, 81, 96}));
  // A type that the schema knows but the file does not use gives an empty list. A name that the
  // schema lacks throws, even IFCVENDORELEMENT, which a record of this file carries.
  EXPECT_TRUE(file().instancesOfType("IfcDoor").empty());
  EXPECT_THROW((void)file().instancesOfType("IfcNoSuchThing"), ifclib::Error);
  EXPECT_THROW((void)file().instancesOfType("IFCVENDORELEMENT"), ifclib::Error);
}

TEST_F(Ifc4Model, DeclarationIsSchemaCased) {
  const Entity wall = file().byId(20);
  ASSERT_NE(wall.declaration(), nullptr);
  EXPECT_EQ(wall.declaration()->name, "IfcWallStandardCase");
  EXPECT_EQ(wall.typeName(), "IfcWallStandardCase");
  EXPECT_TRUE(wall.isA("IfcWall"));
  EXPECT_TRUE(wall.isA("IFCPRODUCT"));
  EXPECT_FALSE(wall.isA("IfcSlab"));
  // isA answers false for a name the schema does not know, where instancesOfType would throw.
  EXPECT_FALSE(wall.isA("NotAType"));
  EXPECT_EQ(wall.attributeCount(), 9u);
  // The label writes the type in upper case, as in STEP text, while typeName and the declaration
  // use the schema's spelling.
  EXPECT_EQ(wall.label(), "#20=IFCWALLSTANDARDCASE");
}

TEST_F(Ifc4Model, AttributesByIndexAndName) {
  const Entity wall = file().byId(10);
  EXPECT_EQ(wall.get(0).asString(), "2O2Fr$t4X7Zf8NOew3FLOA");
  EXPECT_EQ(wall.get("Name").asString(), "Wall A");
  EXPECT_EQ(wall.get("name").asString(), "Wall A");
  EXPECT_TRUE(wall.get("Description").isNull());
  EXPECT_EQ(wall.get("PredefinedType").kind(), ValueKind::Enumeration);
  EXPECT_EQ(wall.get("PredefinedType").asEnum(), "NOTDEFINED");
  // An enumeration can be read as a string too, without the dots that surround it in the file.
  EXPECT_EQ(wall.get("PredefinedType").asString(), "NOTDEFINED");
  EXPECT_DOUBLE_EQ(file().byId(40).get("Elevation").asReal(), 3000.0);
  EXPECT_THROW((void)wall.get("NoSuchAttribute"), ifclib::Error);
  // An IfcWall has nine attributes in IFC4, at indexes 0 to 8, so 9 is the first one out of range.
  EXPECT_THROW((void)wall.get(9), ifclib::Error);

  const Entity rel = file().byId(50);
  EXPECT_EQ(rel.get("RelatingStructure").asEntity().id(), 40);
  EXPECT_EQ(idsOf(rel.get("RelatedElements").asEntityList()), (std::vector<int>{10, 20, 30}));

  const Entity point = file().byId(90);
  EXPECT_EQ(point.get("Coordinates").asRealList(), (std::vector<double>{0.0, 1.5, -2e-05}));
  // The record holds the integers (1,2), as StepTextOfValues shows. asRealList widens each of
  // them, so a list need not be written with decimal points to be read as reals.
  EXPECT_EQ(file().byId(93).get(0).asRealList(), (std::vector<double>{1.0, 2.0}));
  // The unit's first argument is an asterisk, which marks a derived value and is distinct from the
  // null that a dollar sign gives.
  EXPECT_TRUE(file().byId(92).get("Dimensions").isDerived());
  EXPECT_EQ(file().byId(92).get("Prefix").asString(), "MILLI");

  // A list of lists is read one level at a time: asList gives the rows, and each row is then
  // converted on its own. An index past the last row throws.
  const ifclib::List rows = file().byId(94).get("CoordList").asList();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at(2).asRealList(), (std::vector<double>{1.0, 1.0, 0.0}));
  EXPECT_THROW((void)rows.at(3), ifclib::Error);
}

TEST_F(Ifc4Model, BooleansLogicalsAndBinaries) {
  const Entity texture = file().byId(98);
  EXPECT_EQ(texture.get("RepeatS").kind(), ValueKind::Boolean);
  EXPECT_TRUE(texture.get("RepeatS").asBool());
  EXPECT_FALSE(texture.get("RepeatT").asBool());
  // A boolean can also be read as a logical. The reverse holds only for true and false; see the
  // unknown value in TypedValues.
  EXPECT_EQ(texture.get("RepeatT").asLogical(), ifclib::Logical::False);
  const ifclib::List pixels = texture.get("Pixel").asList();
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_EQ(pixels.at(0).kind(), ValueKind::Binary);
  // The digits come back just as they stand between the quotes, including the first one, which in
  // STEP gives the number of unused bits rather than data.
  EXPECT_EQ(pixels.at(0).asBinary(), "0FF00FF");
  EXPECT_EQ(texture.get("Pixel").toStep(), "(\"0FF00FF\",\"1A\")");
}

// A value written with its type name, such as IFCLENGTHMEASURE(250.), has the kind Typed and holds
// the plain value inside. typeName uses the schema's spelling, toStep the upper-case one.
TEST_F(Ifc4Model, TypedValues) {
  struct Case {
    int id;
    const char* typeName;
    ValueKind wrappedKind;
    const char* step;
  };
  const Case cases[] = {
      {60, "IfcLengthMeasure", ValueKind::Real, "IFCLENGTHMEASURE(250.)"},
      {61, "IfcLabel", ValueKind::String, "IFCLABEL('Steel')"},
      {62, "IfcBoolean", ValueKind::Boolean, "IFCBOOLEAN(.T.)"},
      {63, "IfcInteger", ValueKind::Integer, "IFCINTEGER(4)"},
      {64, "IfcLogical", ValueKind::Logical, "IFCLOGICAL(.U.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Value v = file().byId(c.id).get("NominalValue");
    ASSERT_EQ(v.kind(), ValueKind::Typed);
    EXPECT_EQ(v.typeName(), c.typeName);
    EXPECT_EQ(v.wrapped().kind(), c.wrappedKind);
    EXPECT_EQ(v.toStep(), c.step);
    // No case converts directly, not even the label, whose content is a string: the caller has to
    // go through wrapped() first.
    EXPECT_THROW((void)v.asString(), ifclib::Error);
  }
  EXPECT_EQ(file().byId(61).get("NominalValue").wrapped().asString(), "Steel");
  EXPECT_DOUBLE_EQ(file().byId(60).get("NominalValue").wrapped().asReal(), 250.0);
  EXPECT_EQ(file().byId(63).get("NominalValue").wrapped().asInt(), 4);
  EXPECT_EQ(file().byId(64).get("NominalValue").wrapped().asLogical(), ifclib::Logical::Unknown);
  // Unknown has no boolean equivalent, so asBool throws instead of choosing false.
  EXPECT_THROW((void)file().byId(64).get("NominalValue").wrapped().asBool(), ifclib::Error);
}

TEST_F(Ifc4Model, ConversionsOfAnotherKindThrowWithTheInstanceAndAttribute) {
  const Entity wall = file().byId(10);
  // Caught by hand because the text matters here: the message has to name the instance, the
  // attribute and the kind that was found, so that a reader of the log can locate the value.
  try {
    (void)wall.get("Name").asReal();
    FAIL() << "no exception";
  } catch (const ifclib::Error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("#10=IFCWALL"), std::string::npos) << what;
    EXPECT_NE(what.find("Name"), std::string::npos) << what;
    EXPECT_NE(what.find("string"), std::string::npos) << what;
  }
  EXPECT_THROW((void)wall.get("Name").asInt(), ifclib::Error);
  EXPECT_THROW((void)wall.get("Name").asEntity(), ifclib::Error);
  EXPECT_THROW((void)wall.get("Name").asList(), ifclib::Error);
  // Description is null in this record. Reading it as a string throws rather than giving an empty
  // one, so callers must test isNull first.
  EXPECT_THROW((void)wall.get("Description").asString(), ifclib::Error);
  EXPECT_THROW((void)wall.get("PredefinedType").asBool(), ifclib::Error);
  // Elevation is 3000., a whole number, yet it is still refused: the kind decides, not the value.
  EXPECT_THROW((void)file().byId(40).get("Elevation").asInt(), ifclib::Error);
  // A list conversion checks the elements too: references are no reals, and in the next line reals
  // are no references.
  EXPECT_THROW((void)file().byId(50).get("RelatedElements").asRealList(), ifclib::Error);
  EXPECT_THROW((void)file().byId(90).get("Coordinates").asEntityList(), ifclib::Error);
  // Default-constructed entities and values belong to no file; using them throws as well.
  EXPECT_THROW((void)Entity().id(), ifclib::Error);
  EXPECT_THROW((void)Value().asString(), ifclib::Error);
  // An integer widens to a real; a real never narrows to an integer.
  EXPECT_DOUBLE_EQ(file().byId(63).get("NominalValue").wrapped().asReal(), 4.0);
}

TEST_F(Ifc4Model, StepTextOfValues) {
  // The text is written anew from the value: a real keeps its decimal point even without a
  // fraction, and an exponent is an upper-case E after the point, so -2e-05 gives -2.E-05.
  // Integers, as in #93, get no point.
  EXPECT_EQ(file().byId(90).get(0).toStep(), "(0.,1.5,-2.E-05)");
  EXPECT_EQ(file().byId(93).get(0).toStep(), "(1,2)");
  EXPECT_EQ(file().byId(92).get(0).toStep(), "*");
  EXPECT_EQ(file().byId(92).get(2).toStep(), ".MILLI.");
  EXPECT_EQ(file().byId(10).get(1).toStep(), "$");
  EXPECT_EQ(file().byId(50).get(4).toStep(), "(#10,#20,#30)");
  EXPECT_EQ(file().byId(40).get(9).toStep(), "3000.");
  EXPECT_EQ(file().byId(20).get(0).toStep(), "'2O2Fr$t4X7Zf8NOew3FLOH'");
  EXPECT_EQ(file().byId(94).get(0).toStep(), "((0.,0.,0.),(1.,0.,0.),(1.,1.,0.))");
}

// An inverse lists the relationship instances that refer to the entity, not the entities at their
// other end. One relationship can serve two inverses: #81 is found from the wall by
// HasAssociations and from #80 by AssociatedTo.
TEST_F(Ifc4Model, InversesFromTheSchemaDefinition) {
  EXPECT_EQ(idsOf(file().byId(10).inverse("HasAssociations")), (std::vector<int>{81}));
  EXPECT_EQ(idsOf(file().byId(20).inverse("ContainedInStructure")), (std::vector<int>{50}));
  EXPECT_EQ(idsOf(file().byId(40).inverse("ContainsElements")), (std::vector<int>{50}));
  EXPECT_EQ(idsOf(file().byId(10).inverse("IsDefinedBy")), (std::vector<int>{66}));
  EXPECT_EQ(idsOf(file().byId(20).inverse("IsDefinedBy")), (std::vector<int>{66}));
  EXPECT_EQ(idsOf(file().byId(20).inverse("IsTypedBy")), (std::vector<int>{71}));
  // The inverse exists in the schema but nothing refers to #10 through it, so the result is empty.
  // An unknown inverse name throws, and so does any inverse of #95, which has no declaration to
  // look it up in.
  EXPECT_TRUE(file().byId(10).inverse("IsTypedBy").empty());
  EXPECT_EQ(idsOf(file().byId(40).inverse("Decomposes")), (std::vector<int>{96}));
  EXPECT_EQ(idsOf(file().byId(100).inverse("IsDecomposedBy")), (std::vector<int>{96}));
  EXPECT_EQ(idsOf(file().byId(80).inverse("AssociatedTo")), (std::vector<int>{81}));
  EXPECT_THROW((void)file().byId(10).inverse("NoSuchInverse"), ifclib::Error);
  EXPECT_THROW((void)file().byId(95).inverse("HasAssociations"), ifclib::Error);
}

// Without a declaration the record keeps its own upper-case name and its own argument count.
// Access by index still works, while access by attribute name throws because no names are known.
TEST_F(Ifc4Model, UnknownEntityIsKeptUntypedAndReportedOnce) {
  const Entity vendor = file().byId(95);
  EXPECT_EQ(vendor.declaration(), nullptr);
  EXPECT_EQ(vendor.typeName(), "IFCVENDORELEMENT");
  EXPECT_EQ(vendor.attributeCount(), 3u);
  EXPECT_EQ(vendor.get(0).asEntity().id(), 10);
  EXPECT_EQ(vendor.get(2).asIntList(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_THROW((void)vendor.get("Name"), ifclib::Error);
  EXPECT_FALSE(vendor.isA("IfcRoot"));
  EXPECT_EQ(file().untypedCount(), 1u);
  // Looks for the name anywhere in a line, so the wording of the warning may change but not the
  // number of times it is given.
  const auto n = std::count_if(warnings_->begin(), warnings_->end(),
                               [](const std::string& w) { return w.find("IFCVENDORELEMENT") != std::string::npos; });
  EXPECT_EQ(n, 1);
}

TEST_F(Ifc4Model, MissingReferencesReadAsNullAndAreReportedOnce) {
  const std::vector<Entity> parts = file().byId(96).get("RelatedObjects").asEntityList();
  // The unresolved #999 keeps its place in the list as a null entity, so positions still match the
  // file. The null is written back as a dollar sign, and the original id survives only in the
  // warning.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].id(), 40);
  EXPECT_TRUE(parts[1].isNull());
  EXPECT_EQ(file().byId(96).get("RelatedObjects").toStep(), "(#40,$)");
  EXPECT_EQ(file().missingReferenceCount(), 1u);
  const auto n = std::count_if(warnings_->begin(), warnings_->end(),
                               [](const std::string& w) { return w.find("#999") != std::string::npos; });
  EXPECT_EQ(n, 1);
}

TEST_F(Ifc4Model, ShortRecordReadsMissingAttributesAsNull) {
  const Entity person = file().byId(97);
  // The count comes from the schema, not from the record, which has fewer arguments. Attributes
  // past its end read as null.
  EXPECT_EQ(person.attributeCount(), 8u);
  EXPECT_EQ(person.get("GivenName").asString(), "Doe");
  EXPECT_TRUE(person.get("Addresses").isNull());
  const auto n = std::count_if(warnings_->begin(), warnings_->end(),
                               [](const std::string& w) { return w.find("IFCPERSON") != std::string::npos; });
  EXPECT_EQ(n, 1);
}

TEST(Ifc2x3Model, IsDefinedByYieldsTypeAndPropertyRelationships) {
  auto file = File::open(testsupport::fixturesDir() / "ifc" / "ifc2x3-model.ifc");
  ASSERT_TRUE(file->good()) << file->error().message;
  EXPECT_EQ(file->schema()->name(), "IFC2X3");
  // In IFC2X3 one inverse covers both kinds of relationship, so callers have to tell them apart by
  // type. IFC4 splits off IsTypedBy, which is why that name throws here.
  EXPECT_EQ(idsOf(file->byId(1).inverse("IsDefinedBy")), (std::vector<int>{4, 6}));
  EXPECT_EQ(idsOf(file->byId(2).inverse("IsDefinedBy")), (std::vector<int>{4}));
  EXPECT_THROW((void)file->byId(1).inverse("IsTypedBy"), ifclib::Error);
  EXPECT_EQ(idsOf(file->byId(8).inverse("ContainsElements")), (std::vector<int>{9}));
  EXPECT_EQ(idsOf(file->instancesOfType("IfcWall")), (std::vector<int>{1, 2}));
  // One fewer than in IFC4, where IfcWall gained PredefinedType.
  EXPECT_EQ(file->byId(1).attributeCount(), 8u);
  EXPECT_EQ(file->byId(3).typeName(), "IfcWallType");
}

// Ids without a gap need no table, dense ones take the direct table, sparse ones the rank table,
// very sparse ones the hash; each written in ascending order and shuffled (sorted by rank, or by
// a key sort): all must find every id and no other.
TEST(FileOpen, SparseAndDenseIdsResolve) {
  for (const std::int64_t stride : {1LL, 2LL, 7919LL, 1000003LL}) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(stride);
      SCOPED_TRACE(shuffled);
      std::string data;
      std::vector<std::int64_t> ids;
      // From 5 on, so ids without a gap do not start at 1.
      for (std::int64_t k = 1; k <= 300; ++k) ids.push_back(k * stride + 4);
      std::vector<std::size_t> order(ids.size());
      // 131 shares no factor with 300, so the products modulo 300 visit each position once: 0,
      // 131, 262, 93 and so on. A multiplier with a common factor would repeat some ids and the
      // open would fail on a duplicate.
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = shuffled ? (k * 131) % order.size() : k;
      for (const std::size_t k : order) {
        // Each record refers to one that is in the file, often to one defined later, so references
        // must resolve whatever the order of the text. For k = 1 the target is ids[7].
        const std::int64_t target = ids[(k * 7) % ids.size()];
        data += '#';
        data += std::to_string(ids[k]) + "=IFCPERSON($,$,'" + std::to_string(k) + "',$,$,$,(#" +
                std::to_string(target) + "),$);\n";
      }
      const std::string text = "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                               "FILE_SCHEMA(('IFC4'));ENDSEC;DATA;\n" + data + "ENDSEC;END-ISO-10303-21;";
      auto file = File::openBuffer(text);
      ASSERT_TRUE(file->good()) << file->error().message;
      ASSERT_EQ(file->size(), ids.size());
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const Entity e = file->byId(ids[k]);
        EXPECT_EQ(e.id(), ids[k]);
        EXPECT_EQ(file->at(k).id(), ids[k]);
        // The name holds k, the position in ascending id order, so a lookup that lands on the
        // wrong record shows even if the id it reports is right.
        EXPECT_EQ(e.get("GivenName").asString(), std::to_string(k));
        EXPECT_EQ(e.get("Roles").asEntityList().at(0).id(), ids[(k * 7) % ids.size()]);
        // With stride 1 the next id is normally taken, so the check is waived there; with larger
        // strides it falls in a gap.
        EXPECT_TRUE(file->find(ids[k] + 1).isNull() || stride == 1);
      }
      // For stride 1 the ids run from 5 to 304, so this probes 0, 1, 4 and 305: just outside both
      // ends and well below the first.
      for (const std::int64_t outside : {std::int64_t{0}, std::int64_t{1}, ids.front() - 1, ids.back() + 1})
        EXPECT_TRUE(file->find(outside).isNull()) << outside;
      EXPECT_EQ(file->missingReferenceCount(), 0u);
    }
  }
}

// A file mapping gives its pages back as the parse moves on (in steps of megabytes, so the text
// has to be large); what is read again afterwards, the text of an error's line or of a second
// definition, must still be the file's.
TEST(FileOpen, LargeFileReadsAsItsText) {
  std::string data;
  for (int k = 1; k <= 360000; ++k) {
    data += '#';
    data += std::to_string(k);
    // Every thousandth record carries its own number as text, so a string read from the wrong
    // place in the file cannot pass unnoticed. The whole comes to nearly 14 million bytes.
    data += k % 1000 == 0 ? "=IFCLABEL('point " + std::to_string(k) + "');\n" : "=IFCCARTESIANPOINT((1.,2.,3.));\n";
  }
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"good", "#360001=IFCPOLYLINE((#1,#2));\n"},
      {"duplicate id", "#359999=IFCCARTESIANPOINT((0.,0.));\n"},
      {"syntax error", "#360001=IFCPOLYLINE((#1,,#2));\n"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                             "FILE_SCHEMA(('IFC4'));ENDSEC;DATA;\n" + data + c.tail + "ENDSEC;END-ISO-10303-21;";
    const auto path = dir / "large.ifc";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
      // Closing writes out what is still buffered, so it has to come before the file is opened for
      // reading.
      std::fclose(f);
    }
    // The reference result: the same text from memory on one thread. Reading the file, on one
    // thread and on four, must give the same status, error and size.
    const auto expected = File::openBuffer(text, ifclib::OpenOptions{1, {}});
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      const auto file = File::open(path, ifclib::OpenOptions{threads, {}});
      EXPECT_EQ(file->status(), expected->status());
      EXPECT_EQ(file->error().offset, expected->error().offset);
      EXPECT_EQ(file->error().line, expected->error().line);
      EXPECT_EQ(file->error().message, expected->error().message);
      ASSERT_EQ(file->size(), expected->size());
      // A failed open has no instances to look up, so only the error fields and the size are
      // compared for it.
      if (!file->good()) continue;
      EXPECT_EQ(file->byId(1000).get(0).asString(), "point 1000");
      EXPECT_EQ(file->byId(359000).get(0).asString(), "point 359000");
      EXPECT_EQ(file->byId(360001).get(0).asEntityList().at(1).id(), 2);
    }
    if (expected->good()) continue;
    EXPECT_GT(expected->error().offset, data.size());
    EXPECT_EQ(expected->error().line, 360002u);
  }
}

TEST(FileOpen, ReadErrors) {
  testsupport::TempDir dir;
  // A failed open returns an object with a status and no instances rather than a null pointer or
  // an exception. A query by type on it does throw.
  auto missing = File::open(dir / "absent.ifc");
  EXPECT_EQ(missing->status(), ifclib::OpenStatus::ReadError);
  EXPECT_EQ(missing->size(), 0u);
  auto directory = File::open(dir.path());
  EXPECT_EQ(directory->status(), ifclib::OpenStatus::ReadError);
  { std::FILE* f = std::fopen((dir / "empty.ifc").c_str(), "wb"); std::fclose(f); }
  EXPECT_EQ(File::open(dir / "empty.ifc")->status(), ifclib::OpenStatus::ReadError);
  EXPECT_EQ(File::openBuffer("")->status(), ifclib::OpenStatus::ReadError);
  EXPECT_THROW((void)missing->instancesOfType("IfcWall"), ifclib::Error);
}

// A huge file that is no exchange structure is refused by its first block: the rest is never
// read, so its pages never reach the page cache (a full read would bring in all 2 GiB).
TEST(FileOpen, HugeFileOfSomethingElseIsRefusedByItsFirstBlock) {
  testsupport::TempDir dir;
  const auto zeros = dir / "zeros.ifc";
  testsupport::makeSparseFile(zeros, std::uintmax_t{2} << 30);
  // Nothing of the file may be in the page cache beforehand; otherwise the figure measured after
  // the open would say nothing about what the open read.
  ASSERT_EQ(testsupport::residentBytes(zeros), 0u);
  const auto file = File::open(zeros);
  EXPECT_EQ(file->status(), ifclib::OpenStatus::InvalidHeader);
  EXPECT_EQ(file->error().message, "missing ISO-10303-21; at the start of the file");
  EXPECT_EQ(file->error().offset, 0u);
  EXPECT_EQ(file->error().line, 1u);
  // 64 MiB, a thirty-second of the file: roomy enough for the system's read-ahead, yet far below
  // what a full read would leave behind.
  EXPECT_LT(testsupport::residentBytes(zeros), std::size_t{64} << 20);

  // Refused by its head, a header without its opening line still names its schema.
  const auto headerOnly = dir / "no-opening.ifc";
  // The padding of kHeadBytes spaces makes the file longer than its head, so the refusal has to
  // come from the head alone. FILE_SCHEMA stands on the second line, which is the keywordLine
  // expected below.
  testsupport::writeText(headerOnly, "HEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n" + std::string(File::kHeadBytes, ' '));
  const auto refused = File::open(headerOnly);
  EXPECT_EQ(refused->status(), ifclib::OpenStatus::InvalidHeader);
  EXPECT_EQ(refused->error().message, "missing ISO-10303-21; at the start of the file");
  EXPECT_EQ(refused->header().fileSchema.identifiers, std::vector<std::string>{"IFC4"});
  EXPECT_EQ(refused->header().fileSchema.keywordLine, 2u);
}

// The library's warnings are lines of the one "[ifc] " log: a sink of that log sees them, with
// the log's escaping of the control characters that a file's text may carry.
TEST(LibraryWarnings, GoThroughTheOneIfcLogEscaped) {
  std::vector<std::pair<base::IfcLogLevel, std::string>> lines;
  {
    // The inner block ends the capture before the lines are examined. lines is declared outside
    // it, so it outlives the sink that refers to it.
    base::ScopedIfcLogSink capture(
        [&lines](base::IfcLogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    ifclib::warn("unknown entity name 'IFC\x1b[2JWALL'");
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, base::IfcLogLevel::Warning);
  // The single escape byte becomes the four visible characters \x1b, while the printable rest
  // stays as it was. The log adds the prefix and the line end.
  EXPECT_EQ(lines[0].second, "[ifc] unknown entity name 'IFC\\x1b[2JWALL'\n");
}

} // namespace
