// The type-group table and its two lookups.

#include <gtest/gtest.h>

#include <set>

#include "ui/spatial/product_type_groups.h"

namespace {

// The match is exact: a different case or a trailing space gives "Other", and a variant such as
// IfcWallStandardCase counts as a wall because the table lists it, not because of its prefix.
TEST(ProductTypeGroups, ClassesMapToTheirGroupOrOther) {
  struct Case {
    const char* ifcClass;
    const char* group;
  };
  for (const Case& c : {Case{"IfcWall", "Walls"}, Case{"IfcWallStandardCase", "Walls"},
                        Case{"IfcSlabElementedCase", "Slabs"}, Case{"IfcColumnStandardCase", "Columns"},
                        Case{"IfcBeam", "Beams"}, Case{"IfcDoorStandardCase", "Doors"}, Case{"IfcWindow", "Windows"},
                        Case{"IfcRailing", "Stairs"}, Case{"IfcStairFlight", "Stairs"}, Case{"IfcRoof", "Roofs"},
                        Case{"IfcSpace", "Spaces"}, Case{"IfcMember", "Other"}, Case{"IfcBuildingElementProxy", "Other"},
                        Case{"", "Other"}, Case{"ifcwall", "Other"}, Case{"IFCWALL", "Other"},
                        Case{"IfcWall ", "Other"}}) {
    // The quotes in the message make the empty class and the trailing space visible.
    EXPECT_EQ(ui::groupOfIfcClass(c.ifcClass), c.group) << "'" << c.ifcClass << "'";
  }
}

TEST(ProductTypeGroups, GroupsListTheirClassesInTableOrder) {
  EXPECT_EQ(ui::ifcClassesOfGroup("Stairs"), (std::vector<std::string>{"IfcStair", "IfcStairFlight", "IfcRailing"}));
  EXPECT_EQ(ui::ifcClassesOfGroup("Walls"), (std::vector<std::string>{"IfcWall", "IfcWallStandardCase"}));
  EXPECT_EQ(ui::ifcClassesOfGroup("Roofs"), (std::vector<std::string>{"IfcRoof"}));
  // "Other" is the fallback and not a table row, so it has no classes to list. Group names are
  // matched exactly too.
  for (const char* name : {"Other", "walls", "", "Wall"}) EXPECT_TRUE(ui::ifcClassesOfGroup(name).empty()) << name;
}

TEST(ProductTypeGroups, TheTableIsConsistentWithBothLookups) {
  const std::vector<ui::ProductTypeGroup>& table = ui::productTypeGroups();
  std::vector<std::string> names;
  for (const ui::ProductTypeGroup& row : table) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Walls", "Slabs", "Columns", "Beams", "Doors", "Windows", "Stairs",
                                             "Roofs", "Spaces"}));
  std::set<std::string> seen;
  for (const ui::ProductTypeGroup& row : table) {
    for (const std::string& ifcClass : row.ifcClasses) {
      // insert reports false for a class already seen. A class in two rows could map back to just
      // one of them, which would break the round trip checked below.
      EXPECT_TRUE(seen.insert(ifcClass).second) << ifcClass << " is listed twice";
      EXPECT_EQ(ui::groupOfIfcClass(ifcClass), row.name);
    }
    EXPECT_EQ(ui::ifcClassesOfGroup(row.name), row.ifcClasses);
  }
}

} // namespace
