/*
 * Flattens one product's facts into an ordered list of rows, in which a child names its group by
 * that group's index in the same list. buildPropertiesView chooses the state and the record, and
 * appendProductRows fixes the order of the groups. Rows are only appended at the end, so an index
 * returned by addGroup stays right while the rest is built.
 */
#include "ui/properties/properties_view_model.h"

#include <utility>

#include "records/storey_entry.h"

namespace ui {

namespace {

// Falls back step by step so that the Storey row is never blank: a storey without a name shows its
// key, and a key that matches no storey of the model is shown as it is.
std::string storeyText(const std::string& storeyKey, const ifc::LoadModelSnapshot& model) {
  if (storeyKey.empty()) return "(unknown)";
  if (storeyKey == records::kUnassignedStoreyKey) return "(unassigned)";
  for (const records::StoreyEntry& storey : model.storeys) {
    if (storey.key == storeyKey) return storey.name.empty() ? storey.key : storey.name;
  }
  return storeyKey;
}

void appendSets(PropertiesView& view, const std::vector<records::PropertySet>& sets, int parent,
                const std::string& keyPrefix) {
  for (const records::PropertySet& set : sets) {
    // A set named "Common" under the prefix "type-pset:" gets the key "type-pset:Common" but the
    // plain caption "Common".
    const int group = view.addGroup(keyPrefix + set.name, parent, set.name);
    for (const auto& [name, value] : set.items) view.addValue(group, name, value);
  }
}

} // namespace

int PropertiesView::addGroup(std::string key, int parent, std::string caption) {
  rows.push_back(PropertyRow{kPropertyGroupRow, std::move(key), parent, std::move(caption), {}});
  return static_cast<int>(rows.size()) - 1;
}

void PropertiesView::addValue(int parent, std::string name, std::string value) {
  rows.push_back(PropertyRow{kPropertyValueRow, {}, parent, std::move(name), std::move(value)});
}

void appendPropertySets(PropertiesView& view, const std::vector<records::PropertySet>& propertySets,
                        const std::vector<records::PropertySet>& quantitySets, int parent, const std::string& prefix) {
  // The two tags keep the keys of a property set and a quantity set of the same name apart.
  appendSets(view, propertySets, parent, prefix + "pset:");
  appendSets(view, quantitySets, parent, prefix + "qty:");
}

void appendProductRows(PropertiesView& view, const records::ProductRef& product, const records::ProductProperties& record,
                       const ifc::LoadModelSnapshot& model) {
  const int general = view.addGroup("general", -1, "General");
  view.addValue(general, "Type", product.ifcType);
  view.addValue(general, "GlobalId", product.globalId);
  view.addValue(general, "Express ID", std::to_string(product.expressId));
  view.addValue(general, "Storey", storeyText(record.storeyKey, model));
  if (!record.name.empty()) view.addValue(general, "Name", record.name);
  if (!record.appearanceName.empty()) view.addValue(general, "Appearance", record.appearanceName);
  appendPropertySets(view, record.propertySets, record.quantitySets, -1, {});
  // The type's sets hang below this group, so without a type name they are not shown either.
  if (!record.typeName.empty()) {
    const int type = view.addGroup("type", -1, "Type: " + record.typeName);
    appendPropertySets(view, record.typePropertySets, record.typeQuantitySets, type, "type-");
  }
}

PropertiesView buildPropertiesView(const std::vector<records::ProductRef>& selected, const ifc::LoadModelSnapshot& model) {
  PropertiesView view;
  view.selectedCount = static_cast<int>(selected.size());
  if (selected.empty()) return view;
  if (selected.size() > 1) {
    view.state = kManySelected;
    return view;
  }
  view.state = kOneSelected;
  const records::ProductRef& product = selected.front();
  const auto found = model.productsById.find(product.expressId);
  if (found != model.productsById.end()) {
    appendProductRows(view, product, found->second, model);
  } else {
    // Fields not set here keep their defaults; an empty storey key, for instance, reads
    // "(unknown)".
    records::ProductProperties standIn;
    standIn.expressId = product.expressId;
    standIn.globalId = product.globalId;
    standIn.ifcType = product.ifcType;
    appendProductRows(view, product, standIn, model);
  }
  return view;
}

} // namespace ui
