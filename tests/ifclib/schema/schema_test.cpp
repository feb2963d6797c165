// Golden facts about the IFC schemas, taken from the published EXPRESS definitions (the
// buildingSMART documentation), not from the generator; plus structural invariants of the tables.

#include "ifclib/schema/schema.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ifclib::schema {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAre;

// Keeps the order of the attribute table, so an ElementsAre match on the result checks the
// positions as well as the names.
std::vector<std::string> attributeNames(const EntityDef& e) {
  std::vector<std::string> names;
  for (const AttributeDef& a : e.attributes)
    names.emplace_back(a.name);
  return names;
}

// Besides producing lookup spellings, this defines the order in which the entity table is expected
// to be sorted. The cast to unsigned char is needed because toupper is undefined for negative
// values.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Throws instead of returning null, so callers can bind a reference directly and a missing entity
// fails the test with its name and schema. Tests about absence call schema.entity() themselves.
const EntityDef& entityOf(const Schema& schema, std::string_view name) {
  const EntityDef* e = schema.entity(name);
  if (e == nullptr)
    throw std::runtime_error("missing entity " + std::string(name) + " in " + std::string(schema.name()));
  return *e;
}

// Loops over this array state facts that must hold in all three schemas; facts that differ between
// versions name their schema directly. The addresses double as identities, since lookups are
// compared with them by pointer.
const Schema* const kAllSchemas[] = {&ifc2x3(), &ifc4(), &ifc4x3Add2()};

// --- schema identifiers ---------------------------------------------------------------------

TEST(SchemaByIdentifier, AcceptsTheSupportedIdentifiersInAnyCase) {
  struct Case {
    const char* identifier;
    const Schema* expected;
  };
  // An unsupported identifier gives null and never the nearest relative: IFC4X1 does not fall back
  // to IFC4, IFC4X3_ADD1 is not cut down to IFC4X3, and the trailing blank in "IFC4 " is not
  // trimmed.
  const Case cases[] = {
      {"IFC2X3", &ifc2x3()},       {"ifc2x3", &ifc2x3()},           {"Ifc4", &ifc4()},
      {"IFC4", &ifc4()},           {"IFC4X3", &ifc4x3Add2()},       {"ifc4x3", &ifc4x3Add2()},
      {"IFC4X3_ADD2", &ifc4x3Add2()}, {"Ifc4x3_Add2", &ifc4x3Add2()},
      {"IFC2X2_FINAL", nullptr},   {"IFC4X1", nullptr},             {"IFC4X2", nullptr},
      {"IFC4X3_ADD1", nullptr},    {"IFC4X3_TC1", nullptr},         {"", nullptr},
      {"IFC", nullptr},            {"IFC4 ", nullptr},              {"IFC2X3_TC1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(schemaByIdentifier(c.identifier), c.expected);
  }
}

TEST(SchemaByIdentifier, SchemasCarryTheirOfficialNames) {
  EXPECT_EQ(ifc2x3().name(), "IFC2X3");
  EXPECT_EQ(ifc4().name(), "IFC4");
  EXPECT_EQ(ifc4x3Add2().name(), "IFC4X3_ADD2");
}

// Counts of ENTITY declarations in the published long-form files.
TEST(Schema, EntityCountsMatchThePublishedSchemas) {
  // The totals include abstract entities such as IfcRoot, which have table entries like any other.
  EXPECT_EQ(ifc2x3().entities().size(), 653u);
  EXPECT_EQ(ifc4().entities().size(), 776u);
  EXPECT_EQ(ifc4x3Add2().entities().size(), 876u);
}

// --- entity lookup --------------------------------------------------------------------------

TEST(EntityLookup, IsCaseInsensitiveAndReturnsTheSchemaCasedName) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const char* spellings[] = {"IFCWALLSTANDARDCASE", "ifcwallstandardcase", "IfcWallStandardCase",
                               "iFcWaLlStAnDaRdCaSe"};
    for (const char* spelling : spellings) {
      const EntityDef* e = schema->entity(spelling);
      ASSERT_NE(e, nullptr) << spelling;
      // The result carries the spelling of the schema and not that of the query, so names taken
      // from it can be compared exactly.
      EXPECT_EQ(e->name, "IfcWallStandardCase");
    }
  }
}

TEST(EntityLookup, RejectsNamesThatAreNotEntities) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    // Near misses come in three kinds. IFCWAL and IFCWALLS are a prefix and an extension of a real
    // name, the padded ones show that blanks count, and IFCLABEL, IFCVALUE and IFCWALLTYPEENUM do
    // exist in the schema but as other kinds of type. The name with Ä brings in bytes outside
    // ASCII, which are negative where char is signed.
    const char* names[] = {"",          "IFC",          "IFCWAL",     "IFCWALLS",   "IFCWALL ",
                           " IFCWALL",  "IFCLABEL",     "IFCVALUE",   "IFCWALLTYPEENUM",
                           "IFCWALL_X", "IFCÄWALL",     "XIFCWALL",   "IFCROOT;"};
    for (const char* name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(schema->entity(name), nullptr);
    }
    // A string_view that is not NUL-terminated and longer than any name.
    const std::string longName(4096, 'A');
    EXPECT_EQ(schema->entity(longName), nullptr);
    // Only the viewed characters count: a name inside a larger buffer, as the reader passes it.
    EXPECT_EQ(schema->entity(std::string_view("IFCWALLSTANDARDCASE(", 7)), schema->entity("IfcWall"));
    // Nineteen characters cover the whole name and leave out the parenthesis, while seven stop
    // after IFCWALL. A lookup that read on past the view would confuse the two.
    EXPECT_EQ(schema->entity(std::string_view("IFCWALLSTANDARDCASE(", 19)), schema->entity("IfcWallStandardCase"));
  }
}

TEST(EntityLookup, EveryEntityIsFoundUnderItsNameInAnyCase) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    for (const EntityDef& e : schema->entities()) {
      // Compared by address: every spelling must lead to the very element stored in entities(),
      // because other tests and the table's own references identify an entity by its pointer.
      ASSERT_EQ(schema->entity(e.name), &e) << e.name;
      ASSERT_EQ(schema->entity(upper(e.name)), &e) << e.name;
      ASSERT_EQ(schema->entity(lower(e.name)), &e) << e.name;
      // Entity names and defined type names must not overlap, otherwise the combined lookup on the
      // next line would be ambiguous.
      ASSERT_EQ(schema->definedType(e.name), nullptr) << e.name;
      // namedType() searches across the kinds of named type and tells through kind what it found.
      // Here the reference must lead back to the same table element that entity() returns.
      const TypeRef* named = schema->namedType(e.name);
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->kind, TypeRef::Kind::Entity);
      EXPECT_EQ(named->entity, &e);
    }
  }
}

TEST(EntityLookup, EntitiesAreSortedAndIndexedByPosition) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const auto entities = schema->entities();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      // The index equals the position, so entities()[e.index] is e again and data per entity can
      // be kept in a plain array.
      EXPECT_EQ(entities[i].index, i);
      if (i > 0) {
        // Strictly less, which also rules out two names that differ only in case. The upper-case
        // form matters for the order: an underscore sorts after the capital letters but before the
        // small ones, so folding to lower case could sort names differently.
        EXPECT_LT(upper(entities[i - 1].name), upper(entities[i].name));
      }
    }
  }
}

// --- inheritance and attributes -------------------------------------------------------------

TEST(Entity, Ifc4WallHasNineAttributesInStepOrder) {
  // The table holds inherited attributes too, from the root down: four from IfcRoot, one from
  // IfcObject, two from IfcProduct, then Tag from IfcElement and the wall's own PredefinedType,
  // nine in all. A position in this list is the position of the argument in a STEP record.
  const EntityDef& wall = entityOf(ifc4(), "IfcWall");
  EXPECT_THAT(attributeNames(wall), ElementsAre("GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                                "ObjectPlacement", "Representation", "Tag", "PredefinedType"));
  EXPECT_EQ(wall.attributeCount(), 9u);
  // declaredBy names the entity that introduced the attribute, not the one it was reached through,
  // so it differs along a single list.
  EXPECT_EQ(wall.attributes[0].declaredBy, ifc4().entity("IfcRoot"));
  EXPECT_EQ(wall.attributes[4].declaredBy, ifc4().entity("IfcObject"));
  EXPECT_EQ(wall.attributes[7].declaredBy, ifc4().entity("IfcElement"));
  EXPECT_EQ(wall.attributes[8].declaredBy, &wall);
  EXPECT_FALSE(wall.attributes[0].optional);
  EXPECT_TRUE(wall.attributes[1].optional); // OwnerHistory became optional in IFC4
  EXPECT_TRUE(wall.attributes[8].optional);
  EXPECT_EQ(wall.attributeIndex("PredefinedType"), 8);
  EXPECT_EQ(wall.attributeIndex("predefinedtype"), 8);
  EXPECT_EQ(wall.attributeIndex("GLOBALID"), 0);
  // Absence is reported as -1, so the result has to be checked before it is used as a subscript.
  // Elevation is a real attribute name in this schema, but it belongs to IfcBuildingStorey and
  // must not be found on a wall.
  EXPECT_EQ(wall.attributeIndex("Elevation"), -1);
  EXPECT_EQ(wall.attributeIndex(""), -1);
  const TypeRef* type = wall.attributes[8].type;
  // The kind says which member of a TypeRef applies, so it is asserted before that member is
  // followed. The tests below keep to the same order.
  ASSERT_EQ(type->kind, TypeRef::Kind::Enumeration);
  EXPECT_EQ(type->enumeration->name, "IfcWallTypeEnum");
}

TEST(Entity, Ifc2x3WallHasNoPredefinedType) {
  const EntityDef& wall = entityOf(ifc2x3(), "IfcWall");
  // One attribute shorter than in IFC4, so the number of arguments a wall record needs can only be
  // judged against the schema of its file.
  EXPECT_THAT(attributeNames(wall), ElementsAre("GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                                "ObjectPlacement", "Representation", "Tag"));
  EXPECT_FALSE(wall.attributes[1].optional); // OwnerHistory is mandatory in IFC2X3
}

TEST(Entity, AttributeCountsOfCommonEntities) {
  struct Case {
    const Schema* schema;
    const char* entity;
    std::size_t count;
  };
  // Counts cover inherited attributes. IfcBuildingStorey has ten: four from IfcRoot, ObjectType,
  // two from IfcProduct, LongName and CompositionType, and its own Elevation. The subcontext also
  // has ten, its parent's six plus four, because derived attributes keep their place.
  // IfcRepresentationItem shows that an entity may have none.
  const Case cases[] = {
      {&ifc2x3(), "IfcProject", 9},         {&ifc4(), "IfcProject", 9},
      {&ifc4x3Add2(), "IfcProject", 9},     {&ifc2x3(), "IfcBuildingStorey", 10},
      {&ifc4(), "IfcBuildingStorey", 10},   {&ifc4x3Add2(), "IfcBuildingStorey", 10},
      {&ifc4(), "IfcOwnerHistory", 8},      {&ifc2x3(), "IfcOwnerHistory", 8},
      {&ifc2x3(), "IfcPropertySingleValue", 4}, {&ifc4(), "IfcPropertySingleValue", 4},
      {&ifc4(), "IfcCartesianPoint", 1},    {&ifc4(), "IfcDirection", 1},
      {&ifc4(), "IfcAxis2Placement3D", 3},  {&ifc4(), "IfcLocalPlacement", 2},
      {&ifc4(), "IfcExtrudedAreaSolid", 4}, {&ifc4(), "IfcRectangleProfileDef", 5},
      {&ifc4(), "IfcSIUnit", 4},            {&ifc2x3(), "IfcSIUnit", 4},
      {&ifc4(), "IfcRelAggregates", 6},     {&ifc4(), "IfcRelContainedInSpatialStructure", 6},
      {&ifc4(), "IfcGeometricRepresentationContext", 6},
      {&ifc4(), "IfcGeometricRepresentationSubContext", 10},
      {&ifc4(), "IfcBSplineCurveWithKnots", 8}, {&ifc4(), "IfcRepresentationItem", 0},
      {&ifc4(), "IfcTriangulatedFaceSet", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema->name()) + " " + c.entity);
    EXPECT_EQ(entityOf(*c.schema, c.entity).attributeCount(), c.count);
  }
}

TEST(Entity, OptionalFlagsFollowTheSchemaVersion) {
  // IfcOwnerHistory.ChangeAction: mandatory in IFC2X3, OPTIONAL from IFC4 on.
  const EntityDef& h2 = entityOf(ifc2x3(), "IfcOwnerHistory");
  const EntityDef& h4 = entityOf(ifc4(), "IfcOwnerHistory");
  // The position is the same in both versions and only the flag differs. The subscripts below rely
  // on it, hence the fatal check.
  ASSERT_EQ(h2.attributeIndex("ChangeAction"), 3);
  ASSERT_EQ(h4.attributeIndex("ChangeAction"), 3);
  EXPECT_FALSE(h2.attributes[3].optional);
  EXPECT_TRUE(h4.attributes[3].optional);
  EXPECT_FALSE(h4.attributes[7].optional); // CreationDate
}

TEST(Entity, Ifc2x3WallStandardCaseInheritanceChain) {
  const Schema& s = ifc2x3();
  const EntityDef& wsc = entityOf(s, "IfcWallStandardCase");
  // Ordered from the leaf to the root; the walk below takes one supertype step for each name.
  const char* chain[] = {"IfcWallStandardCase", "IfcWall", "IfcBuildingElement", "IfcElement", "IfcProduct",
                         "IfcObject", "IfcObjectDefinition", "IfcRoot"};
  const EntityDef* e = &wsc;
  for (const char* name : chain) {
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->name, name);
    // The first round compares the entity with itself, so isA() must be true for the same entity
    // as well as for every ancestor.
    EXPECT_TRUE(wsc.isA(*e)) << name;
    e = e->supertype;
  }
  // After the eighth step the walk must have run off the top, which shows that IfcRoot has no
  // supertype and that the chain has no extra level.
  EXPECT_EQ(e, nullptr);
  // The relation runs one way only: a supertype is not an instance of its subtype, and entities on
  // other branches are unrelated even though they share ancestors.
  EXPECT_FALSE(entityOf(s, "IfcWall").isA(wsc));
  EXPECT_FALSE(wsc.isA(entityOf(s, "IfcSlab")));
  EXPECT_FALSE(wsc.isA(entityOf(s, "IfcTypeObject")));
  EXPECT_TRUE(entityOf(s, "IfcSlab").isA(entityOf(s, "IfcBuildingElement")));
}

TEST(Entity, AbstractFlags) {
  struct Case {
    const Schema* schema;
    const char* entity;
    bool isAbstract;
  };
  // The flag belongs to each entity alone and is not passed down: IfcWall is concrete although its
  // supertype IfcBuildingElement is abstract in IFC4.
  const Case cases[] = {
      {&ifc2x3(), "IfcRoot", true},          {&ifc4(), "IfcRoot", true},
      {&ifc4x3Add2(), "IfcRoot", true},      {&ifc2x3(), "IfcProduct", true},
      {&ifc4(), "IfcElement", true},         {&ifc2x3(), "IfcBuildingElement", true},
      {&ifc4(), "IfcBuildingElement", true}, {&ifc4(), "IfcRepresentationItem", true},
      {&ifc4(), "IfcNamedUnit", true},       {&ifc4(), "IfcWall", false},
      {&ifc2x3(), "IfcWallStandardCase", false}, {&ifc4(), "IfcSIUnit", false},
      {&ifc4(), "IfcCartesianPoint", false}, {&ifc4x3Add2(), "IfcAlignment", false},
      {&ifc4x3Add2(), "IfcBuiltElement", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema->name()) + " " + c.entity);
    EXPECT_EQ(entityOf(*c.schema, c.entity).isAbstract, c.isAbstract);
  }
}

TEST(Entity, SchemaSpecificEntities) {
  // Each schema has its own table, so a name known to one must stay unknown to another and not be
  // answered from a newer version.
  for (const char* name : {"IfcAlignment", "IfcCourse", "IfcRoad", "IfcBridge", "IfcFacility", "IfcBuiltElement"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(ifc4x3Add2().entity(name), nullptr);
    EXPECT_EQ(ifc4().entity(name), nullptr);
  }
  // Removed after IFC4 / after IFC2X3.
  EXPECT_EQ(ifc4x3Add2().entity("IfcBuildingElement"), nullptr);
  EXPECT_NE(ifc4().entity("IfcBuildingElement"), nullptr);
  EXPECT_NE(ifc2x3().entity("Ifc2DCompositeCurve"), nullptr);
  EXPECT_EQ(ifc4().entity("Ifc2DCompositeCurve"), nullptr);
  EXPECT_NE(ifc4().entity("IfcTriangulatedFaceSet"), nullptr);
  EXPECT_EQ(ifc2x3().entity("IfcTriangulatedFaceSet"), nullptr);
  EXPECT_TRUE(entityOf(ifc4x3Add2(), "IfcCourse").isA(entityOf(ifc4x3Add2(), "IfcBuiltElement")));
  const EntityDef& alignment = entityOf(ifc4x3Add2(), "IfcAlignment");
  // There is no Tag here, because an alignment descends from IfcProduct through
  // IfcPositioningElement and not through IfcElement. IfcCourse below does pass through IfcElement
  // and so reaches nine.
  EXPECT_THAT(attributeNames(alignment), ElementsAre("GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                                     "ObjectPlacement", "Representation", "PredefinedType"));
  EXPECT_TRUE(alignment.isA(entityOf(ifc4x3Add2(), "IfcPositioningElement")));
  EXPECT_EQ(entityOf(ifc4x3Add2(), "IfcCourse").attributeCount(), 9u); // ... Representation, Tag, PredefinedType
}

// IfcSIUnit redeclares IfcNamedUnit.Dimensions as DERIVE, so STEP writes '*' there.
TEST(Entity, SiUnitDimensionsAreDerived) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const EntityDef& si = entityOf(*schema, "IfcSIUnit");
    // A derived attribute keeps its slot. Dimensions stays at position 0, so UnitType is at 1;
    // leaving it out of the table would shift every later argument by one.
    EXPECT_THAT(attributeNames(si), ElementsAre("Dimensions", "UnitType", "Prefix", "Name"));
    EXPECT_TRUE(si.attributes[0].derived);
    // Redeclaring an attribute as derived does not make the redeclaring entity its owner.
    EXPECT_EQ(si.attributes[0].declaredBy, schema->entity("IfcNamedUnit"));
    EXPECT_FALSE(si.attributes[1].derived);
    EXPECT_TRUE(si.attributes[2].optional);
    EXPECT_FALSE(si.attributes[3].derived);
    // Only the redeclaring entity and its subtypes see it as derived.
    EXPECT_FALSE(entityOf(*schema, "IfcNamedUnit").attributes[0].derived);
    // This sibling inherits the same attribute without redeclaring it, so the flag has to be
    // stored for each entity and cannot be shared through the declaring one.
    EXPECT_FALSE(entityOf(*schema, "IfcConversionBasedUnit").attributes[0].derived);
  }
}

TEST(Entity, SubContextDerivesFourInheritedAttributes) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const EntityDef& sub = entityOf(*schema, "IfcGeometricRepresentationSubContext");
    EXPECT_THAT(attributeNames(sub),
                ElementsAre("ContextIdentifier", "ContextType", "CoordinateSpaceDimension", "Precision",
                            "WorldCoordinateSystem", "TrueNorth", "ParentContext", "TargetScale", "TargetView",
                            "UserDefinedTargetView"));
    // Collected into one vector, so a mismatch shows the whole pattern at once.
    std::vector<bool> derived;
    for (const AttributeDef& a : sub.attributes)
      derived.push_back(a.derived);
    // Positions 2 to 5 are derived, from CoordinateSpaceDimension to TrueNorth. The first two
    // inherited attributes and the subcontext's own four are written normally.
    EXPECT_THAT(derived, ElementsAre(false, false, true, true, true, true, false, false, false, false));
    for (const AttributeDef& a : entityOf(*schema, "IfcGeometricRepresentationContext").attributes)
      EXPECT_FALSE(a.derived) << a.name;
  }
}

// --- attribute types ------------------------------------------------------------------------

TEST(AttributeType, CartesianPointCoordinatesAreAListOfLengthMeasures) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const EntityDef& p = entityOf(*schema, "IfcCartesianPoint");
    ASSERT_EQ(p.attributeCount(), 1u);
    EXPECT_EQ(p.attributes[0].name, "Coordinates");
    // The type is a chain followed link by link: LIST [1:3], then its element IfcLengthMeasure,
    // then REAL beneath that. Each link keeps its own name or bounds and is not collapsed into the
    // last one.
    const TypeRef* t = p.attributes[0].type;
    ASSERT_EQ(t->kind, TypeRef::Kind::Aggregate);
    EXPECT_EQ(t->aggregate, AggregateKind::List);
    EXPECT_EQ(t->lower, 1);
    EXPECT_EQ(t->upper, 3);
    ASSERT_EQ(t->element->kind, TypeRef::Kind::Defined);
    EXPECT_EQ(t->element->defined->name, "IfcLengthMeasure");
    ASSERT_EQ(t->element->defined->underlying->kind, TypeRef::Kind::Simple);
    EXPECT_EQ(t->element->defined->underlying->simple, SimpleType::Real);
  }
}

TEST(AttributeType, BSplineCurveWithKnots) {
  const EntityDef& c = entityOf(ifc4(), "IfcBSplineCurveWithKnots");
  EXPECT_THAT(attributeNames(c), ElementsAre("Degree", "ControlPointsList", "CurveForm", "ClosedCurve",
                                             "SelfIntersect", "KnotMultiplicities", "Knots", "KnotSpec"));
  const TypeRef* points = c.attributes[1].type;
  ASSERT_EQ(points->kind, TypeRef::Kind::Aggregate);
  EXPECT_EQ(points->aggregate, AggregateKind::List);
  EXPECT_EQ(points->lower, 2);
  // An upper bound of -1 stands for the open bound that EXPRESS writes as a question mark, so this
  // is LIST [2:?]. Code that compares a length with upper must treat -1 separately.
  EXPECT_EQ(points->upper, -1);
  ASSERT_EQ(points->element->kind, TypeRef::Kind::Entity);
  EXPECT_EQ(points->element->entity, ifc4().entity("IfcCartesianPoint"));
  // The control points come from the supertype. That type contributes the first five attributes,
  // which puts KnotMultiplicities at 5 and Knots at 6.
  EXPECT_EQ(c.attributes[1].declaredBy, ifc4().entity("IfcBSplineCurve"));
  ASSERT_EQ(c.attributes[2].type->kind, TypeRef::Kind::Enumeration);
  EXPECT_EQ(c.attributes[2].type->enumeration->name, "IfcBSplineCurveForm");
  ASSERT_EQ(c.attributes[6].type->kind, TypeRef::Kind::Aggregate);
  ASSERT_EQ(c.attributes[6].type->element->kind, TypeRef::Kind::Defined);
  EXPECT_EQ(c.attributes[6].type->element->defined->name, "IfcParameterValue");
}

TEST(AttributeType, NestedListsOfControlPoints) {
  const EntityDef& s = entityOf(ifc4(), "IfcBSplineSurfaceWithKnots");
  const std::int32_t i = s.attributeIndex("ControlPointsList");
  // The fatal check also covers -1, so the signed result can serve as a subscript below.
  ASSERT_EQ(i, 2); // UDegree, VDegree, ControlPointsList
  const TypeRef* outer = s.attributes[i].type;
  ASSERT_EQ(outer->kind, TypeRef::Kind::Aggregate);
  EXPECT_EQ(outer->lower, 2);
  EXPECT_EQ(outer->upper, -1);
  // A list of lists is two Aggregate references, one inside the other, each with its own kind and
  // bounds.
  const TypeRef* inner = outer->element;
  ASSERT_EQ(inner->kind, TypeRef::Kind::Aggregate);
  EXPECT_EQ(inner->aggregate, AggregateKind::List);
  EXPECT_EQ(inner->lower, 2);
  ASSERT_EQ(inner->element->kind, TypeRef::Kind::Entity);
  EXPECT_EQ(inner->element->entity->name, "IfcCartesianPoint");

  // IfcTriangulatedFaceSet.CoordIndex: LIST [1:?] OF LIST [3:3] OF IfcPositiveInteger.
  const EntityDef& f = entityOf(ifc4(), "IfcTriangulatedFaceSet");
  const TypeRef* coordIndex = f.attributes[static_cast<std::size_t>(f.attributeIndex("CoordIndex"))].type;
  ASSERT_EQ(coordIndex->kind, TypeRef::Kind::Aggregate);
  EXPECT_EQ(coordIndex->lower, 1);
  ASSERT_EQ(coordIndex->element->kind, TypeRef::Kind::Aggregate);
  // Equal bounds mean an exact length: each inner list holds three indices, one for each corner of
  // a triangle.
  EXPECT_EQ(coordIndex->element->lower, 3);
  EXPECT_EQ(coordIndex->element->upper, 3);
}

TEST(AttributeType, SetsAndSelects) {
  const EntityDef& rel = entityOf(ifc4(), "IfcRelContainedInSpatialStructure");
  EXPECT_THAT(attributeNames(rel), ElementsAre("GlobalId", "OwnerHistory", "Name", "Description",
                                               "RelatedElements", "RelatingStructure"));
  const TypeRef* related = rel.attributes[4].type;
  ASSERT_EQ(related->kind, TypeRef::Kind::Aggregate);
  // The kind of aggregate is kept apart from the bounds, since a SET and a LIST can both be [1:?].
  EXPECT_EQ(related->aggregate, AggregateKind::Set);
  EXPECT_EQ(related->lower, 1);
  EXPECT_EQ(related->upper, -1);

  const EntityDef& value = entityOf(ifc4(), "IfcPropertySingleValue");
  const TypeRef* nominal = value.attributes[static_cast<std::size_t>(value.attributeIndex("NominalValue"))].type;
  // The attribute refers to the select by name and does not expand it; its members have to be
  // looked up through the SelectDef.
  ASSERT_EQ(nominal->kind, TypeRef::Kind::Select);
  EXPECT_EQ(nominal->select->name, "IfcValue");

  const EntityDef& placement = entityOf(ifc4(), "IfcLocalPlacement");
  ASSERT_EQ(placement.attributes[0].type->kind, TypeRef::Kind::Entity); // PlacementRelTo
  // Being optional is a property of the attribute and not of its type, so the type of
  // PlacementRelTo is a plain entity reference.
  EXPECT_TRUE(placement.attributes[0].optional);
  ASSERT_EQ(placement.attributes[1].type->kind, TypeRef::Kind::Select); // RelativePlacement
  EXPECT_EQ(placement.attributes[1].type->select->name, "IfcAxis2Placement");
}

// --- inverse attributes ---------------------------------------------------------------------

TEST(Inverse, Ifc2x3ObjectIsDefinedByTargetsRelDefines) {
  const Schema& s = ifc2x3();
  const EntityDef& object = entityOf(s, "IfcObject");
  const InverseDef* inv = object.inverse("IsDefinedBy");
  ASSERT_NE(inv, nullptr);
  // The target is the supertype IfcRelDefines, so an instance of any of its subtypes can supply
  // the inverse; a search for that exact type alone would miss them.
  EXPECT_EQ(inv->target, s.entity("IfcRelDefines"));
  EXPECT_EQ(inv->targetAttribute, "RelatedObjects");
  // The four IfcRoot attributes take positions 0 to 3, so RelatedObjects is argument 4. The stored
  // index leads to it without a lookup by name.
  EXPECT_EQ(inv->targetAttributeIndex, 4);
  EXPECT_TRUE(inv->aggregate);
  // Inherited by every object, found in any case.
  EXPECT_EQ(entityOf(s, "IfcWallStandardCase").inverse("isdefinedby")->target, s.entity("IfcRelDefines"));
  // A name that the entity and its supertypes do not have gives null. IFC2X3 has no separate
  // inverse for the type relation; both cases run through IsDefinedBy.
  EXPECT_EQ(object.inverse("IsTypedBy"), nullptr);
}

TEST(Inverse, Ifc4ObjectSplitsDefinitionsByRelationship) {
  const Schema& s = ifc4();
  const EntityDef& wall = entityOf(s, "IfcWall");
  struct Case {
    const char* inverse;
    const char* target;
    const char* attribute;
    std::int32_t index;
  };
  // The position cannot be guessed from the attribute name. In IfcRelAggregates RelatingObject is
  // at 4 and RelatedObjects at 5, while IfcRelDefinesByObject has them the other way round.
  // ReferencedBy points to 6 because IfcRelAssigns puts two attributes of its own after the four
  // from IfcRoot.
  const Case cases[] = {
      {"IsDefinedBy", "IfcRelDefinesByProperties", "RelatedObjects", 4},
      {"IsTypedBy", "IfcRelDefinesByType", "RelatedObjects", 4},
      {"IsDeclaredBy", "IfcRelDefinesByObject", "RelatedObjects", 4},
      {"Declares", "IfcRelDefinesByObject", "RelatingObject", 5},
      {"IsDecomposedBy", "IfcRelAggregates", "RelatingObject", 4},
      {"Decomposes", "IfcRelAggregates", "RelatedObjects", 5},
      {"HasAssociations", "IfcRelAssociates", "RelatedObjects", 4},
      {"ContainedInStructure", "IfcRelContainedInSpatialStructure", "RelatedElements", 4},
      {"HasOpenings", "IfcRelVoidsElement", "RelatingBuildingElement", 4},
      {"ReferencedBy", "IfcRelAssignsToProduct", "RelatingProduct", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inverse);
    const InverseDef* inv = wall.inverse(c.inverse);
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->name, c.inverse);
    EXPECT_EQ(inv->target, s.entity(c.target));
    EXPECT_EQ(inv->targetAttribute, c.attribute);
    EXPECT_EQ(inv->targetAttributeIndex, c.index);
    // True for any inverse declared as a SET, even one that can hold at most one element, such as
    // Decomposes with SET [0:1]. The flag tells the form of the declaration, not how many to
    // expect.
    EXPECT_TRUE(inv->aggregate);
  }
}

TEST(Inverse, SingleValuedInverse) {
  // IfcFeatureElementSubtraction.VoidsElements : IfcRelVoidsElement FOR RelatedOpeningElement (no SET).
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    // Looked up on IfcOpeningElement, which does not declare it, so this also covers an inherited
    // inverse that is not an aggregate.
    const InverseDef* inv = entityOf(*schema, "IfcOpeningElement").inverse("VoidsElements");
    ASSERT_NE(inv, nullptr);
    EXPECT_FALSE(inv->aggregate);
    EXPECT_EQ(inv->target, schema->entity("IfcRelVoidsElement"));
    // RelatingBuildingElement comes first at 4 and RelatedOpeningElement follows at 5, the end of
    // the relation this inverse reads.
    EXPECT_EQ(inv->targetAttributeIndex, 5);
  }
}

// --- named types ----------------------------------------------------------------------------

TEST(NamedTypes, DefinedTypes) {
  struct Case {
    const char* name;
    SimpleType simple;
  };
  // The rows keep close relatives apart: LOGICAL is not BOOLEAN, and NUMBER is neither REAL nor
  // INTEGER.
  const Case cases[] = {{"IfcLabel", SimpleType::String},         {"IfcGloballyUniqueId", SimpleType::String},
                        {"IfcLengthMeasure", SimpleType::Real},   {"IfcInteger", SimpleType::Integer},
                        {"IfcBoolean", SimpleType::Boolean},      {"IfcLogical", SimpleType::Logical},
                        {"IfcBinary", SimpleType::Binary},        {"IfcNumericMeasure", SimpleType::Number},
                        {"IfcTimeStamp", SimpleType::Integer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DefinedTypeDef* d = ifc4().definedType(upper(c.name));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, c.name);
    ASSERT_EQ(d->underlying->kind, TypeRef::Kind::Simple);
    EXPECT_EQ(d->underlying->simple, c.simple);
    const TypeRef* named = ifc4().namedType(c.name);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->kind, TypeRef::Kind::Defined);
    // Both lookups must end at the same definition, so code may hold on to either result and
    // compare pointers.
    EXPECT_EQ(named->defined, d);
  }
  // A defined type over another defined type, and one over an aggregate.
  const DefinedTypeDef* positive = ifc4().definedType("IfcPositiveLengthMeasure");
  ASSERT_NE(positive, nullptr);
  // Only one step is resolved. IfcPositiveLengthMeasure rests on IfcLengthMeasure, which in turn
  // rests on REAL, so code that needs the simple type has to follow underlying until the kind is
  // no longer Defined.
  ASSERT_EQ(positive->underlying->kind, TypeRef::Kind::Defined);
  EXPECT_EQ(positive->underlying->defined->name, "IfcLengthMeasure");
  const DefinedTypeDef* complex = ifc4().definedType("IfcComplexNumber");
  ASSERT_NE(complex, nullptr);
  ASSERT_EQ(complex->underlying->kind, TypeRef::Kind::Aggregate);
  // The bounds of an ARRAY are its first and last index. With [1:2] that makes two elements, and
  // the length is upper - lower + 1, not a range of allowed lengths.
  EXPECT_EQ(complex->underlying->aggregate, AggregateKind::Array);
  EXPECT_EQ(complex->underlying->lower, 1);
  EXPECT_EQ(complex->underlying->upper, 2);
  EXPECT_EQ(complex->underlying->element->simple, SimpleType::Real);
  EXPECT_EQ(ifc4().definedType("IfcWall"), nullptr);
}

TEST(NamedTypes, WallTypeEnumeration) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const EnumerationDef* e = schema->enumeration("IFCWALLTYPEENUM");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "IfcWallTypeEnum");
    // The views are copied into a vector for the matcher; their characters still belong to the
    // schema table.
    const std::vector<std::string_view> values(e->enumerators.begin(), e->enumerators.end());
    // A superset match, because the later schemas add wall types to these seven. The exact list,
    // in order, is checked below for IFC2X3 alone.
    EXPECT_THAT(values, IsSupersetOf({"STANDARD", "POLYGONAL", "SHEAR", "ELEMENTEDWALL", "PLUMBINGWALL",
                                      "USERDEFINED", "NOTDEFINED"}));
  }
  const std::vector<std::string_view> ifc2x3Values(ifc2x3().enumeration("IfcWallTypeEnum")->enumerators.begin(),
                                                   ifc2x3().enumeration("IfcWallTypeEnum")->enumerators.end());
  EXPECT_THAT(ifc2x3Values, ElementsAre("STANDARD", "POLYGONAL", "SHEAR", "ELEMENTEDWALL", "PLUMBINGWALL",
                                        "USERDEFINED", "NOTDEFINED"));
  EXPECT_EQ(ifc4().enumeration("IfcWall"), nullptr);
  const TypeRef* named = ifc4().namedType("ifcwalltypeenum");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->kind, TypeRef::Kind::Enumeration);
}

TEST(NamedTypes, ValueSelectMembers) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    const SelectDef* value = schema->select("IfcValue");
    ASSERT_NE(value, nullptr);
    const std::vector<std::string_view> members(value->members.begin(), value->members.end());
    // Members are stored as names and may be selects themselves, as all three are here. Deciding
    // whether IfcLabel is allowed as an IfcValue therefore means descending into IfcSimpleValue,
    // not just scanning this list.
    EXPECT_THAT(members, UnorderedElementsAre("IfcMeasureValue", "IfcSimpleValue", "IfcDerivedMeasureValue"));
    const SelectDef* simple = schema->select("ifcsimplevalue");
    ASSERT_NE(simple, nullptr);
    const std::vector<std::string_view> simpleMembers(simple->members.begin(), simple->members.end());
    EXPECT_THAT(simpleMembers, IsSupersetOf({"IfcInteger", "IfcReal", "IfcBoolean", "IfcIdentifier", "IfcText",
                                             "IfcLabel", "IfcLogical"}));
    // Being a member of a select does not make a type a select: IfcLabel is found only as a
    // defined type.
    EXPECT_EQ(schema->select("IfcLabel"), nullptr);
  }
}

// --- structural invariants ------------------------------------------------------------------

bool validType(const TypeRef* t, int depth = 0) {
  if (t == nullptr || depth > 8)
    return false;
  switch (t->kind) {
  case TypeRef::Kind::Simple: return true;
  case TypeRef::Kind::Entity: return t->entity != nullptr;
  case TypeRef::Kind::Defined: return t->defined != nullptr;
  case TypeRef::Kind::Select: return t->select != nullptr;
  case TypeRef::Kind::Enumeration: return t->enumeration != nullptr;
  case TypeRef::Kind::Aggregate:
    // Accepts [3:3] and the open [1:?], stored as 1 and -1, but rejects [3:2] and a negative lower
    // bound.
    return t->lower >= 0 && (t->upper == -1 || t->upper >= t->lower) && validType(t->element, depth + 1);
  }
  // Reached only when kind holds a value outside the enumeration, as every listed case returns.
  return false;
}

TEST(Invariants, SupertypeAttributesComeFirstAndReferencesResolve) {
  for (const Schema* schema : kAllSchemas) {
    SCOPED_TRACE(schema->name());
    for (const EntityDef& e : schema->entities()) {
      SCOPED_TRACE(e.name);
      if (e.supertype != nullptr) {
        const EntityDef& super = *e.supertype;
        // Fatal because the loop below indexes the subtype's attributes with positions taken from
        // the supertype.
        ASSERT_LE(super.attributes.size(), e.attributes.size());
        for (std::size_t i = 0; i < super.attributes.size(); ++i) {
          // The supertype's list is a prefix of the subtype's. An index found on the supertype
          // therefore stays valid further down: Name is at 2 on IfcRoot and also on IfcWall.
          EXPECT_EQ(e.attributes[i].name, super.attributes[i].name);
          EXPECT_EQ(e.attributes[i].declaredBy, super.attributes[i].declaredBy);
          // Derived stays derived further down.
          if (super.attributes[i].derived) {
            // The rule works in one direction. A subtype may turn a normal attribute into a
            // derived one, as IfcSIUnit does with Dimensions, but the reverse must not occur.
            EXPECT_TRUE(e.attributes[i].derived);
          }
        }
        for (const InverseDef& inv : super.inverses)
          EXPECT_NE(e.inverse(inv.name), nullptr) << inv.name;
      }
      for (const AttributeDef& a : e.attributes) {
        ASSERT_NE(a.declaredBy, nullptr);
        // The declaring entity must be this one or one of its ancestors.
        EXPECT_TRUE(e.isA(*a.declaredBy)) << a.name;
        EXPECT_TRUE(validType(a.type)) << a.name;
      }
      for (const InverseDef& inv : e.inverses) {
        ASSERT_NE(inv.target, nullptr) << inv.name;
        // Checked while the value is still signed: after the cast below, -1 would be a huge index.
        // Both range checks are fatal because the table is indexed next.
        ASSERT_GE(inv.targetAttributeIndex, 0);
        ASSERT_LT(static_cast<std::size_t>(inv.targetAttributeIndex), inv.target->attributes.size());
        // The name and the index are stored side by side and have to agree, otherwise an inverse
        // would read a different argument from the one it names.
        EXPECT_EQ(inv.target->attributes[static_cast<std::size_t>(inv.targetAttributeIndex)].name,
                  inv.targetAttribute);
      }
    }
    for (const DefinedTypeDef& d : schema->definedTypes()) {
      // The spelling is changed before each lookup in this loop and the next, so case is ignored
      // for these tables as it is for entities.
      EXPECT_EQ(schema->definedType(upper(d.name)), &d);
      EXPECT_TRUE(validType(d.underlying)) << d.name;
      // As with entities, the stored index must be the position in the table.
      EXPECT_EQ(&schema->definedTypes()[d.index], &d);
    }
    for (const SelectDef& sel : schema->selects()) {
      EXPECT_EQ(schema->select(lower(sel.name)), &sel);
      EXPECT_FALSE(sel.members.empty()) << sel.name;
      for (std::string_view m : sel.members) {
        // Members are bare names, so nothing but this check ties them to the tables. A member may
        // be of any named kind, including another select, but it has to exist in the same schema.
        const TypeRef* t = schema->namedType(m);
        ASSERT_NE(t, nullptr) << sel.name << " member " << m;
      }
    }
    for (const EnumerationDef& en : schema->enumerations()) {
      EXPECT_EQ(schema->enumeration(en.name), &en);
      EXPECT_FALSE(en.enumerators.empty()) << en.name;
      // Enumerators must already be in capitals, so they can be compared as they stand with values
      // written in capitals in a STEP file, such as .STANDARD. for a wall type.
      for (std::string_view v : en.enumerators)
        EXPECT_EQ(upper(v), v);
    }
  }
}

} // namespace
} // namespace ifclib::schema
