#pragma once
// The properties panel's content as a flat, ordered list of rows: for a single selected product,
// a "General" group with its own facts, one group per property set and quantity set, and the
// type object's group with the type's sets as its children. Pure functions, no widget involved.

#include <string>
#include <vector>

#include "ifc/common/load_model_snapshot.h"
#include "records/product_ref.h"
#include "records/property_set.h"

namespace ui {

enum PropertyRowKind : int { kPropertyGroupRow = 0, kPropertyValueRow = 1 };

struct PropertyRow {
  int kind = kPropertyGroupRow;
  std::string key;   // group rows: unique within one view; empty for value rows
  int parent = -1;   // index of the owning group row, which always comes earlier; -1 at top level
  std::string label; // the group's caption or the property's name
  std::string value; // value rows only

  friend bool operator==(const PropertyRow&, const PropertyRow&) = default;
};

enum PropertiesViewState : int { kNothingSelected = 0, kOneSelected = 1, kManySelected = 2 };

struct PropertiesView {
  int state = kNothingSelected;
  int selectedCount = 0;
  std::vector<PropertyRow> rows; // only in state kOneSelected; every value row has a parent

  // Appends a group row and returns its index.
  int addGroup(std::string key, int parent, std::string caption);
  void addValue(int parent, std::string name, std::string value);
};

// The view of the selection (in selection order) against the committed model. A selected product
// the model does not know shows its General facts from the ProductRef alone.
[[nodiscard]] PropertiesView buildPropertiesView(const std::vector<records::ProductRef>& selected,
                                                 const ifc::LoadModelSnapshot& model);

// All rows of one product: "General" (Type, GlobalId, Express ID, Storey, then Name and
// Appearance when set), its property sets, its quantity sets, and, when it has a type name, the
// "type" group with the type's sets below it.
void appendProductRows(PropertiesView& view, const records::ProductRef& product, const records::ProductProperties& record,
                       const ifc::LoadModelSnapshot& model);

// One group per set under `parent`, keyed prefix + "pset:" + name or prefix + "qty:" + name,
// each followed by its values in the set's order; property sets first.
void appendPropertySets(PropertiesView& view, const std::vector<records::PropertySet>& propertySets,
                        const std::vector<records::PropertySet>& quantitySets, int parent, const std::string& prefix);

} // namespace ui
