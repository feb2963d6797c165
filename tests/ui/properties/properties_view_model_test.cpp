/*
 * Exercises ui::buildPropertiesView, which turns a selection and a loaded model into a state, a
 * count and a flat list of rows. The helpers build small models and products, and refOf makes the
 * matching selection entry, so a test passes both through the function and compares what comes
 * back. Rows form a tree through parent indexes into the same list, so many checks depend on row
 * positions. The tests share no state, since each builds its own model.
 */
#include "ui/properties/properties_view_model.h"

#include <gtest/gtest.h>

#include "records/storey_entry.h"

namespace {

using ui::PropertyRow;

records::PropertySet set(std::string name, std::vector<std::pair<std::string, std::string>> items) {
  return records::PropertySet{std::move(name), std::move(items)};
}

// Keys the products by expressId. emplace keeps the first entry, so a second product with the same
// id would be dropped silently.
ifc::LoadModelSnapshot modelOf(std::vector<records::ProductProperties> products) {
  ifc::LoadModelSnapshot model;
  // The three storeys cover a named one, one with an empty name and the unassigned key, which
  // StoreyText relies on.
  model.storeys = {{"S1", "Ground", 0.0}, {"S2", "", 3.0}, {records::kUnassignedStoreyKey, "Unassigned", 1e300}};
  for (records::ProductProperties& p : products) model.productsById.emplace(p.expressId, std::move(p));
  return model;
}

records::ProductProperties product(int id, std::string storey) {
  records::ProductProperties p;
  p.expressId = id;
  p.globalId = "G" + std::to_string(id);
  p.ifcType = "IfcWall";
  p.storeyKey = std::move(storey);
  return p;
}

records::ProductRef refOf(const records::ProductProperties& p) { return {p.expressId, p.globalId, p.ifcType}; }

// Drops the value rows but keeps the row order, so comparing the result checks the order of the
// groups as well as their keys.
std::vector<std::string> groupKeys(const ui::PropertiesView& view) {
  std::vector<std::string> keys;
  for (const PropertyRow& row : view.rows)
    if (row.kind == ui::kPropertyGroupRow) keys.push_back(row.key);
  return keys;
}

TEST(PropertiesViewModel, SelectionCountsGiveTheState) {
  const ifc::LoadModelSnapshot model = modelOf({product(1, "S1")});
  const ui::PropertiesView none = ui::buildPropertiesView({}, model);
  EXPECT_EQ(none.state, ui::kNothingSelected);
  EXPECT_EQ(none.selectedCount, 0);
  EXPECT_TRUE(none.rows.empty());

  // The model holds product 1 alone, so a count of 3 has to come from the selection and not from
  // products found in the model.
  const ui::PropertiesView many =
      ui::buildPropertiesView({{1, "G1", "IfcWall"}, {2, "G2", "IfcSlab"}, {3, "G3", "IfcBeam"}}, model);
  EXPECT_EQ(many.state, ui::kManySelected);
  EXPECT_EQ(many.selectedCount, 3);
  EXPECT_TRUE(many.rows.empty());
}

TEST(PropertiesViewModel, UnknownProductShowsItsReferenceOnly) {
  // Id -5 is not in the empty model, so type, GlobalId and id come from the reference. Parent -1
  // marks a top-level row; the value rows point to row 0, the General group.
  const ui::PropertiesView view = ui::buildPropertiesView({{-5, "GX", "IfcColumn"}}, modelOf({}));
  EXPECT_EQ(view.state, ui::kOneSelected);
  EXPECT_EQ(view.rows, (std::vector<PropertyRow>{{0, "general", -1, "General", ""},
                                                 {1, "", 0, "Type", "IfcColumn"},
                                                 {1, "", 0, "GlobalId", "GX"},
                                                 {1, "", 0, "Express ID", "-5"},
                                                 {1, "", 0, "Storey", "(unknown)"}}));
}

TEST(PropertiesViewModel, StoreyText) {
  // S2 has an empty name and S9 is not in the model, so both fall back to the key. An empty key
  // has nothing to fall back to and gives "(unknown)".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"S1", "Ground"}, {"S2", "S2"}, {records::kUnassignedStoreyKey, "(unassigned)"}, {"", "(unknown)"}, {"S9", "S9"}};
  for (const auto& [key, text] : cases) {
    SCOPED_TRACE(key);
    const records::ProductProperties p = product(4, key);
    const ui::PropertiesView view = ui::buildPropertiesView({refOf(p)}, modelOf({p}));
    // Row 4 is the storey: the group row comes first, then Type, GlobalId and Express ID. The
    // assertion stops the test before the index could run past the end.
    ASSERT_GE(view.rows.size(), 5u);
    EXPECT_EQ(view.rows[4], (PropertyRow{1, "", 0, "Storey", text}));
  }
}

TEST(PropertiesViewModel, NameAndAppearanceOnlyWhenSet) {
  records::ProductProperties p = product(9, "S1");
  p.name = "Wall A";
  p.appearanceName = "Concrete";
  ui::PropertiesView view = ui::buildPropertiesView({refOf(p)}, modelOf({p}));
  // The General group row and its four fixed values make 5 rows; Name and Appearance bring them to
  // 7.
  ASSERT_EQ(view.rows.size(), 7u);
  EXPECT_EQ(view.rows[5], (PropertyRow{1, "", 0, "Name", "Wall A"}));
  EXPECT_EQ(view.rows[6], (PropertyRow{1, "", 0, "Appearance", "Concrete"}));

  p.name.clear();
  view = ui::buildPropertiesView({refOf(p)}, modelOf({p}));
  // Without a name no blank row is left behind: Appearance moves up from index 6 to 5.
  ASSERT_EQ(view.rows.size(), 6u);
  EXPECT_EQ(view.rows[5].label, "Appearance");
}

TEST(PropertiesViewModel, SetsAndTypeGroupsInOrderWithParents) {
  records::ProductProperties p = product(10, "S1");
  // The name "A" is used for a property set, a quantity set and a type property set, so the key
  // prefixes must keep the three groups apart.
  p.propertySets = {set("A", {{"x", "1"}, {"y", "2"}})};
  p.quantitySets = {set("B", {{"Length", "3.5"}}), set("A", {{"Area", "4"}})};
  p.typeName = "T-300";
  p.typePropertySets = {set("A", {{"z", "true"}})};
  p.typeQuantitySets = {set("Q", {{"Weight", "9"}})};
  const ui::PropertiesView view = ui::buildPropertiesView({refOf(p)}, modelOf({p}));
  EXPECT_EQ(groupKeys(view),
            (std::vector<std::string>{"general", "pset:A", "qty:B", "qty:A", "type", "type-pset:A", "type-qty:Q"}));

  int typeRow = -1;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    const PropertyRow& row = view.rows[i];
    if (row.kind == ui::kPropertyValueRow) {
      // Checked before the cast below, because a negative parent would turn into a huge unsigned
      // index.
      ASSERT_GE(row.parent, 0);
      ASSERT_LT(static_cast<std::size_t>(row.parent), i) << "a parent comes before its children";
      EXPECT_EQ(view.rows[static_cast<std::size_t>(row.parent)].kind, ui::kPropertyGroupRow);
    }
    if (row.key == "type") {
      typeRow = static_cast<int>(i);
      EXPECT_EQ(row.label, "Type: T-300");
      EXPECT_EQ(row.parent, -1);
    }
    // rfind with position 0 is a prefix test. It skips the "type" row itself and matches
    // "type-pset:A" and "type-qty:Q", whose parent must be the row index stored when the loop
    // passed "type".
    if (row.key.rfind("type-", 0) == 0) {
      EXPECT_EQ(row.parent, typeRow);
    }
    if (row.key == "pset:A" || row.key == "qty:A") {
      EXPECT_EQ(row.label, "A");
    }
  }
  // The property set's values follow its group in the set's order.
  const auto psetA = std::find_if(view.rows.begin(), view.rows.end(), [](const PropertyRow& r) { return r.key == "pset:A"; });
  ASSERT_NE(psetA, view.rows.end());
  // Indexing from the iterator reads the rows right after the group: x first, then y with the
  // value 2.
  EXPECT_EQ(psetA[1].label, "x");
  EXPECT_EQ(psetA[2].value, "2");
}

TEST(PropertiesViewModel, NoTypeGroupWithoutTypeName) {
  records::ProductProperties p = product(11, "S1");
  // The type has a property set but typeName stays empty, so neither the type group nor its sets
  // appear.
  p.typePropertySets = {set("Orphan", {{"a", "b"}})};
  const ui::PropertiesView view = ui::buildPropertiesView({refOf(p)}, modelOf({p}));
  EXPECT_EQ(groupKeys(view), std::vector<std::string>{"general"});
}

} // namespace
