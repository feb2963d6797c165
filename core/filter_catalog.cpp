/*
 * Walks the products once and gathers which values occur under which group and property name, with
 * one value kind per property. buildFilterCatalog fills nested maps through the helpers, then
 * flattens them into sorted vectors and drops what has no values. Names and values that differ
 * only in case fall together at each level, since the maps and the value set share one comparator.
 */
#include "core/filter_catalog.h"

#include <map>
#include <set>

#include "core/property_filter.h"

namespace core {
namespace {

struct LessIgnoreCase {
  bool operator()(const std::string& a, const std::string& b) const { return lessIgnoreCase(a, b); }
};

struct PropertyValues {
  std::set<std::string, LessIgnoreCase> values;
  std::set<int> kinds;
};

using PropertyMap = std::map<std::string, PropertyValues, LessIgnoreCase>;
using GroupMap = std::map<std::string, PropertyMap, LessIgnoreCase>;

bool isBlank(const std::string& text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// The kind is recorded even when the value is blank, so blanks take part in mergedKind although
// they are never listed.
void addFilterCatalogValue(PropertyValues& entry, const std::string& value, int kind) {
  entry.kinds.insert(kind);
  if (!isBlank(value)) entry.values.insert(value); // a value equal without case keeps the first spelling
}

void collectFilterCatalogValues(GroupMap& catalog, const std::string& prefix,
                                const std::vector<ifc::PropertySet>& sets) {
  for (const ifc::PropertySet& set : sets) {
    // The prefix keeps a property set and a quantity set of the same name in separate groups;
    // same-named sets of different products share one.
    PropertyMap& group = catalog[prefix + set.name];
    for (const auto& [name, value] : set.items) {
      addFilterCatalogValue(group[name], value, classifyFilterCatalogValue(value));
    }
  }
}

// A single kind stays as it is, Integer with Number gives Number, and any other mix gives String:
// {Integer, String} ends as String.
int mergedKind(const std::set<int>& kinds) {
  constexpr int kString = static_cast<int>(PropertyFilterValueKind::String);
  if (kinds.empty()) return kString;
  if (kinds.size() == 1) return *kinds.begin();
  const std::set<int> numeric = {static_cast<int>(PropertyFilterValueKind::Integer),
                                 static_cast<int>(PropertyFilterValueKind::Number)};
  return kinds == numeric ? static_cast<int>(PropertyFilterValueKind::Number) : kString;
}

} // namespace

std::vector<FilterCatalogGroup> buildFilterCatalog(const std::unordered_map<int, ifc::ProductProperties>& products,
                                                   std::function<void()> notifier) {
  constexpr int kString = static_cast<int>(PropertyFilterValueKind::String);
  GroupMap catalog;
  std::size_t done = 0;
  for (const auto& [id, product] : products) {
    PropertyMap& own = catalog[std::string()];
    addFilterCatalogValue(own["Appearance"], product.appearanceName, kString);
    addFilterCatalogValue(own["ProductType"], product.ifcType, kString);
    addFilterCatalogValue(own["Storey"], product.storeyKey, kString);
    collectFilterCatalogValues(catalog, "pset:", product.propertySets);
    collectFilterCatalogValues(catalog, "qty:", product.quantitySets);
    ++done;
    // With 600 products the callback runs after 256, 512 and 600; with none it is not called.
    if (notifier && (done % 256 == 0 || done == products.size())) notifier();
  }

  std::vector<FilterCatalogGroup> result;
  for (const auto& [key, properties] : catalog) {
    FilterCatalogGroup group;
    group.key = key;
    for (const auto& [name, entry] : properties) {
      if (entry.values.empty()) continue;
      group.properties.push_back(
          FilterCatalogProperty{name, std::vector<std::string>(entry.values.begin(), entry.values.end()),
                                mergedKind(entry.kinds)});
    }
    if (!group.properties.empty()) result.push_back(std::move(group));
  }
  return result;
}

} // namespace core
