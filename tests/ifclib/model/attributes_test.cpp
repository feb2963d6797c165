// Lookups that may find nothing (an attribute or inverse the declaration lacks, a type name the
// schema lacks) and the typed attribute helpers: every kind of "nothing" reads as nothing, every
// other kind is refused, and only the require... helpers and the throwing lookups throw.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ifclib/error.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"

namespace {

using ifclib::Entity;
using ifclib::File;
using ifclib::Value;
using ifclib::ValueKind;

// Checks how lookups and attribute helpers treat present and missing values, on two small STEP
// texts held in memory, one IFC4 and one IFC2X3. This function wraps the data lines in a header
// that names the schema. The fixture opens both texts once for the whole suite, and the tests
// share the two files and reach instances by the ids written in the data. The lookup tests set the
// form that gives nothing beside the one that throws; the helper tests read each kind of value,
// refuse the wrong ones and check the text of an error.
std::string stepFile(std::string_view schema, std::string_view data) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('t.ifc','2024-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('" +
         std::string(schema) + "'));\nENDSEC;\nDATA;\n" + std::string(data) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The tests rely on these ids and on a few odd rows: #1 has an integer among its reals, #8 holds
// the unknown logical, #10 has a derived attribute, #11 refers to #99, which does not exist, and
// #12 has a type name that IFC4 lacks. #14 ties the wall #5 to its type #13.
constexpr std::string_view kIfc4Data =
    "#1=IFCCARTESIANPOINT((1.,2,3.5));\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#3=IFCAXIS2PLACEMENT3D(#1,#2,$);\n"
    "#4=IFCLOCALPLACEMENT($,#3);\n"
    "#5=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall A',$,$,#4,$,$,.SOLIDWALL.);\n"
    "#6=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(0.25),$);\n"
    "#7=IFCPROPERTYSINGLEVALUE('Count',$,IFCINTEGER(3),$);\n"
    "#8=IFCPROPERTYSINGLEVALUE('Flag',$,IFCLOGICAL(.U.),$);\n"
    "#9=IFCPROPERTYSINGLEVALUE('On',$,IFCBOOLEAN(.T.),$);\n"
    "#10=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
    "#11=IFCPOLYLINE((#1,#99,#1));\n"
    "#12=IFCVENDORTHING('x',1.5);\n"
    "#13=IFCWALLTYPE('1O2Fr$t4X7Zf8NOew3FLOH',$,'Type A',$,$,$,$,$,$,.SOLIDWALL.);\n"
    "#14=IFCRELDEFINESBYTYPE('0O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#5),#13);\n";

// In IFC2X3 a wall has eight attributes, with no PredefinedType, and a bounded value has no
// SetPointValue, so names that IFC4 declares are missing here.
constexpr std::string_view kIfc2x3Data =
    "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall B',$,$,$,$,$);\n"
    "#2=IFCPROPERTYBOUNDEDVALUE('Range',$,IFCREAL(2.),IFCREAL(1.),$);\n";

// Unknown entity names and missing references are warned about; the tests need them quiet.
class QuietWarnings {
public:
  QuietWarnings() { ifclib::setWarningSink([](std::string_view) {}); }
  // Sets an empty sink, not the one found at construction, so when two of these overlap, the end
  // of one also ends the quiet of the other.
  ~QuietWarnings() { ifclib::setWarningSink({}); }
};

class Lookups : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    QuietWarnings quiet;
    // The static pointers own the files from here on, so the delete in TearDownTestSuite is what
    // frees them.
    ifc4_ = File::openBuffer(stepFile("IFC4", kIfc4Data)).release();
    ifc2x3_ = File::openBuffer(stepFile("IFC2X3", kIfc2x3Data)).release();
  }
  static void TearDownTestSuite() {
    delete ifc4_;
    delete ifc2x3_;
  }
  // A failed assertion here keeps the test body from running, so no test looks up instances in a
  // file that did not open.
  void SetUp() override {
    ASSERT_TRUE(ifc4_->good()) << ifc4_->error().message;
    ASSERT_TRUE(ifc2x3_->good()) << ifc2x3_->error().message;
  }
  static Entity ifc4(std::int64_t id) { return ifc4_->byId(id); }
  static Entity ifc2x3(std::int64_t id) { return ifc2x3_->byId(id); }
  static File* ifc4_;
  static File* ifc2x3_;
};
File* Lookups::ifc4_ = nullptr;
File* Lookups::ifc2x3_ = nullptr;

// Keeps order and repeats, so comparing the ids checks both.
std::vector<int> entityIds(const std::vector<Entity>& entities) {
  std::vector<int> out;
  for (const Entity& e : entities) out.push_back(e.id());
  return out;
}

TEST_F(Lookups, FindAttributeGivesWhatGetGivesForDeclaredNames) {
  const Entity wall = ifc4(5);
  const std::optional<Value> name = wall.findAttribute("name");
  ASSERT_TRUE(name.has_value()) << "names are matched case-insensitively";
  EXPECT_EQ(name->asString(), "Wall A");
  const std::optional<Value> unset = wall.findAttribute("Description");
  ASSERT_TRUE(unset.has_value()) << "an unset attribute is a null value, not nothing";
  EXPECT_TRUE(unset->isNull());
  // #6 holds IFCLENGTHMEASURE(0.25). This lookup leaves the measure type around the number, while
  // attributeValue, tested further down, gives the plain real.
  const std::optional<Value> typed = ifc4(6).findAttribute("NominalValue");
  ASSERT_TRUE(typed.has_value());
  EXPECT_TRUE(typed->isTyped()) << "the value as written, wrapper kept";
}

// Each row goes through both forms, so a change that makes only one of them accept a name fails
// here.
TEST_F(Lookups, FindAttributeGivesNothingWhereGetThrows) {
  struct Case {
    const char* what;
    Entity entity;
    const char* name;
  };
  const Case cases[] = {
      {"a name no schema has", ifc4(5), "Colour"},
      {"an IFC4 attribute the IFC2X3 declaration lacks", ifc2x3(1), "PredefinedType"},
      {"an IFC4 attribute the IFC2X3 bounded value lacks", ifc2x3(2), "SetPointValue"},
      {"an untyped record", ifc4(12), "Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.entity.findAttribute(c.name).has_value());
    EXPECT_THROW((void)c.entity.get(c.name), ifclib::Error);
  }
  EXPECT_FALSE(Entity().findAttribute("Name").has_value()) << "a null handle";
}

TEST_F(Lookups, FindInverseGivesNothingWhereInverseThrows) {
  // The inverse gives the relation #14 that points at the wall, not the wall type #13 behind it.
  const std::optional<std::vector<Entity>> typedBy = ifc4(5).findInverse("IsTypedBy");
  ASSERT_TRUE(typedBy.has_value());
  EXPECT_EQ(entityIds(*typedBy), std::vector<int>{14});
  EXPECT_EQ(entityIds(*typedBy), entityIds(ifc4(5).inverse("IsTypedBy")));

  EXPECT_FALSE(ifc2x3(1).findInverse("IsTypedBy").has_value()) << "IFC2X3 has no IsTypedBy";
  EXPECT_THROW((void)ifc2x3(1).inverse("IsTypedBy"), ifclib::Error);
  EXPECT_FALSE(ifc4(1).findInverse("IsDefinedBy").has_value()) << "a point has no IsDefinedBy";
  EXPECT_FALSE(ifc4(12).findInverse("IsDefinedBy").has_value()) << "an untyped record";
  EXPECT_FALSE(Entity().findInverse("IsTypedBy").has_value()) << "a null handle";
}

TEST_F(Lookups, FindInstancesOfTypeIsEmptyForNamesTheSchemaLacks) {
  EXPECT_EQ(entityIds(ifc4_->findInstancesOfType("IfcBuildingElement")), std::vector<int>{5})
      << "IFC4 has IfcBuildingElement as the wall's supertype";
  // With subtypes switched off the result is empty, since #6 to #9 are instances of a subtype of
  // IfcProperty and none is exactly that type. The name itself is known, so this is an ordinary
  // empty result.
  EXPECT_EQ(entityIds(ifc4_->findInstancesOfType("IfcProperty", false)), std::vector<int>{});
  EXPECT_EQ(entityIds(ifc4_->findInstancesOfType("ifcpropertysinglevalue")), (std::vector<int>{6, 7, 8, 9}));

  struct Case {
    const char* what;
    const File* file;
    const char* name;
  };
  const Case unknown[] = {
      {"an IFC4 entity IFC2X3 lacks", ifc2x3_, "IfcRelDefinesByTemplate"},
      {"an untyped record's name", ifc4_, "IfcVendorThing"},
      {"a misspelling", ifc4_, "IfcWal"},
  };
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.file->findInstancesOfType(c.name).empty());
    EXPECT_THROW((void)c.file->instancesOfType(c.name), ifclib::Error);
  }

  QuietWarnings quiet;
  // A failed open still gives a File object, with good() false, and the lookup on it must give an
  // empty list.
  const std::unique_ptr<File> broken = File::openBuffer("not a step file");
  ASSERT_FALSE(broken->good());
  EXPECT_TRUE(broken->findInstancesOfType("IfcWall").empty()) << "a file that did not open";
}

TEST_F(Lookups, ScalarHelpersReadTheirKindsThroughTypedWrappers) {
  EXPECT_EQ(ifclib::realAttribute(ifc4(6), "NominalValue"), 0.25);
  EXPECT_EQ(ifclib::realAttribute(ifc4(7), "NominalValue"), 3.0) << "integers widen";
  EXPECT_EQ(ifclib::integerAttribute(ifc4(7), "NominalValue"), 3);
  EXPECT_EQ(ifclib::boolAttribute(ifc4(9), "NominalValue"), true);
  // The unknown logical .U. is read as an enumeration, which keeps it apart from true and false.
  EXPECT_EQ(ifclib::enumAttribute(ifc4(8), "NominalValue"), "U");
  EXPECT_EQ(ifclib::enumAttribute(ifc4(5), "PredefinedType"), "SOLIDWALL");
  EXPECT_EQ(ifclib::stringAttribute(ifc4(5), "Name"), "Wall A");
  EXPECT_EQ(ifclib::stringAttribute(ifc4(10), "Name"), "METRE") << "an enumeration reads as its name";
  EXPECT_EQ(ifclib::textAttribute(ifc4(5), "GlobalId"), "2O2Fr$t4X7Zf8NOew3FLOH");
  EXPECT_EQ(ifclib::attributeValue(ifc4(6), "NominalValue").kind(), ValueKind::Real);
  EXPECT_EQ(ifclib::entityAttribute(ifc4(5), "ObjectPlacement"), ifc4(4));
  EXPECT_EQ(ifclib::realMembers(ifc4(1).get("Coordinates")), (std::vector<double>{1.0, 2.0, 3.5}));
  // Three references are written and two come back, so a position in the result need not match the
  // one in the file.
  EXPECT_EQ(entityIds(ifclib::entityListAttribute(ifc4(11), "Points")), (std::vector<int>{1, 1}))
      << "the missing reference #99 is skipped";
}

// Each row: an attribute that is absent, unset, derived or of another kind than the helper
// reads. Every helper gives nothing for each of them.
TEST_F(Lookups, HelpersGiveNothingForAbsentUnsetAndWrongKinds) {
  struct Case {
    const char* what;
    Entity entity;
    const char* name;
  };
  const Case cases[] = {
      {"a null handle", Entity(), "Name"},
      {"an untyped record", ifc4(12), "Name"},
      {"a name the declaration lacks", ifc2x3(1), "PredefinedType"},
      {"an unset attribute", ifc4(5), "Description"},
      {"a derived attribute", ifc4(10), "Dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ifclib::realAttribute(c.entity, c.name));
    EXPECT_FALSE(ifclib::integerAttribute(c.entity, c.name));
    // The check is on the optional, not on the boolean in it, so a helper that answered false
    // instead of nothing would fail.
    EXPECT_FALSE(ifclib::boolAttribute(c.entity, c.name));
    EXPECT_FALSE(ifclib::stringAttribute(c.entity, c.name));
    // The text helper gives a plain string, so nothing reads as the empty one.
    EXPECT_EQ(ifclib::textAttribute(c.entity, c.name), "");
    EXPECT_FALSE(ifclib::enumAttribute(c.entity, c.name));
    EXPECT_TRUE(ifclib::entityAttribute(c.entity, c.name).isNull());
    EXPECT_TRUE(ifclib::entityListAttribute(c.entity, c.name).empty());
    EXPECT_THROW((void)ifclib::requireReal(c.entity, c.name), ifclib::Error);
    EXPECT_THROW((void)ifclib::requireEntity(c.entity, c.name), ifclib::Error);
  }

  // Wrong kinds, one per helper.
  EXPECT_FALSE(ifclib::realAttribute(ifc4(5), "Name")) << "a string is no real";
  EXPECT_FALSE(ifclib::realAttribute(ifc4(1), "Coordinates")) << "a list is no real";
  EXPECT_FALSE(ifclib::integerAttribute(ifc4(6), "NominalValue")) << "a real is no integer";
  EXPECT_FALSE(ifclib::boolAttribute(ifc4(8), "NominalValue")) << "unknown is no boolean";
  EXPECT_FALSE(ifclib::boolAttribute(ifc4(5), "PredefinedType")) << "an enumeration is no boolean";
  EXPECT_FALSE(ifclib::stringAttribute(ifc4(6), "NominalValue")) << "a real is no string";
  EXPECT_FALSE(ifclib::enumAttribute(ifc4(5), "Name")) << "a string is no enumeration";
  EXPECT_TRUE(ifclib::entityAttribute(ifc4(11), "Points").isNull()) << "a list is no reference";
  EXPECT_TRUE(ifclib::entityListAttribute(ifc4(5), "ObjectPlacement").empty()) << "a reference is no list";
  EXPECT_TRUE(ifclib::realMembers(ifc4(5).get("Name")).empty());
}

TEST_F(Lookups, RequireHelpersNameTheInstanceAndAttribute) {
  EXPECT_EQ(ifclib::requireReal(ifc4(6), "NominalValue"), 0.25);
  EXPECT_EQ(ifclib::requireEntity(ifc4(3), "Location"), ifc4(1));
  try {
    (void)ifclib::requireEntity(ifc4(3), "RefDirection");
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // cannot take it for the expected error.
    FAIL() << "an unset reference must throw";
  } catch (const ifclib::Error& error) {
    // The text names the instance, its type in the capitals of the STEP file and the attribute, so
    // the record concerned can be found.
    EXPECT_STREQ(error.what(), "#3=IFCAXIS2PLACEMENT3D: attribute RefDirection is not set");
  }
}

TEST_F(Lookups, IsExactlyIgnoresSubtypes) {
  EXPECT_TRUE(ifclib::isExactly(ifc4(5), "IfcWall"));
  EXPECT_FALSE(ifclib::isExactly(ifc4(5), "IfcBuildingElement"));
  // The same name is accepted here because isA follows supertypes, which isExactly does not.
  EXPECT_TRUE(ifc4(5).isA("IfcBuildingElement"));
  EXPECT_FALSE(ifclib::isExactly(ifc4(5), "IFCWALL")) << "case-sensitive";
  EXPECT_FALSE(ifclib::isExactly(Entity(), "IfcWall"));
}

} // namespace
