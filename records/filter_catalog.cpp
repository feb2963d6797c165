#include "records/filter_catalog.h"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "records/property_filter.h"

namespace records {
namespace {

struct LessIgnoreCase {
  bool operator()(const std::string& a, const std::string& b) const { return lessIgnoreCase(a, b); }
};

// One property's values. `seen` holds every exact spelling met so far, as views of the products'
// own texts: a spelling met again adds neither a value nor a kind, so only new spellings pay for
// the comparisons without case.
struct PropertyValues {
  std::set<std::string, LessIgnoreCase> values;
  std::set<int> kinds;
  std::unordered_set<std::string_view> seen;
  // The product (its position in the table, from 1) that last gave this property a value: the
  // filter reads only a product's first item of a name (compared without case) in the sets of one
  // name, so a later item of that name in the same product offers nothing it could match.
  std::size_t lastProduct = 0;
};

// The item at one position of the last set collected into a group: its name, its property and
// its value.
struct LastItem {
  std::string_view name;
  PropertyValues* property = nullptr;
  std::string_view value;
};

// A group's properties, with the same memory for the exact names met, and the items of the last
// set collected into it by position: sets of one name mostly list the same items in the same
// order, often with the same values, and comparing texts costs less than looking them up.
struct GroupEntry {
  std::map<std::string, PropertyValues, LessIgnoreCase> properties;
  std::unordered_map<std::string_view, PropertyValues*> byName;
  std::vector<LastItem> lastSet;

  // `name` must outlive the build: a product's text or a literal.
  PropertyValues& property(std::string_view name) {
    const auto [at, added] = byName.try_emplace(name, nullptr);
    if (added) at->second = &properties[std::string(name)];
    return *at->second;
  }
};

using GroupMap = std::map<std::string, GroupEntry, LessIgnoreCase>;

bool isBlank(const std::string& text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

void addFilterCatalogValue(PropertyValues& entry, const std::string& value, int kind) {
  entry.kinds.insert(kind);
  if (!isBlank(value)) entry.values.insert(value); // a value equal without case keeps the first spelling
}

void addFilterCatalogValue(PropertyValues& entry, const std::string& value) {
  if (!entry.seen.insert(value).second) return;
  addFilterCatalogValue(entry, value, classifyFilterCatalogValue(value));
}

// The groups of one prefix by the exact set names met (std::map nodes do not move).
class GroupsOfPrefix {
 public:
  GroupsOfPrefix(GroupMap& catalog, std::string prefix) : catalog_(catalog), prefix_(std::move(prefix)) {}

  // `product` numbers the products from 1 in table order.
  void collect(const std::vector<records::PropertySet>& sets, std::size_t product) {
    for (const records::PropertySet& set : sets) {
      const auto [at, added] = byName_.try_emplace(set.name, nullptr);
      if (added) at->second = &catalog_[prefix_ + set.name];
      GroupEntry& group = *at->second;
      auto& last = group.lastSet;
      if (last.size() < set.items.size()) last.resize(set.items.size());
      for (std::size_t i = 0; i < set.items.size(); ++i) {
        const auto& [name, value] = set.items[i];
        LastItem& item = last[i];
        const bool fresh = item.property == nullptr || item.name != name;
        if (fresh) item = {name, &group.property(name), {}};
        if (item.property->lastProduct == product) {
          // Not the first item of its name in this product; a fresh entry took no value.
          if (fresh) item.property = nullptr;
          continue;
        }
        item.property->lastProduct = product;
        if (!fresh && item.value == value) continue; // met just before in this property
        item.value = value;
        addFilterCatalogValue(*item.property, value);
      }
    }
  }

 private:
  GroupMap& catalog_;
  std::string prefix_;
  std::unordered_map<std::string_view, GroupEntry*> byName_;
};

int mergedKind(const std::set<int>& kinds) {
  constexpr int kString = static_cast<int>(PropertyFilterValueKind::String);
  if (kinds.empty()) return kString;
  if (kinds.size() == 1) return *kinds.begin();
  const std::set<int> numeric = {static_cast<int>(PropertyFilterValueKind::Integer),
                                 static_cast<int>(PropertyFilterValueKind::Number)};
  return kinds == numeric ? static_cast<int>(PropertyFilterValueKind::Number) : kString;
}

} // namespace

std::vector<FilterCatalogGroup> buildFilterCatalog(const std::unordered_map<int, records::ProductProperties>& products,
                                                   std::function<void()> notifier) {
  constexpr int kString = static_cast<int>(PropertyFilterValueKind::String);
  // The products' texts outlive the build, so the memories of spellings met hold views of them.
  GroupMap catalog;
  GroupsOfPrefix propertyGroups(catalog, "pset:");
  GroupsOfPrefix quantityGroups(catalog, "qty:");
  std::size_t done = 0;
  for (const auto& [id, product] : products) {
    GroupEntry& own = catalog[std::string()];
    const std::pair<std::string_view, const std::string*> ownValues[] = {
        {"Appearance", &product.appearanceName}, {"ProductType", &product.ifcType}, {"Storey", &product.storeyKey}};
    for (const auto& [name, value] : ownValues) {
      PropertyValues& entry = own.property(name);
      if (entry.seen.insert(*value).second) addFilterCatalogValue(entry, *value, kString);
    }
    ++done;
    propertyGroups.collect(product.propertySets, done);
    quantityGroups.collect(product.quantitySets, done);
    if (notifier && (done % 256 == 0 || done == products.size())) notifier();
  }

  std::vector<FilterCatalogGroup> result;
  for (auto& [key, entries] : catalog) {
    FilterCatalogGroup group;
    group.key = key;
    for (auto& [name, entry] : entries.properties) {
      if (entry.values.empty()) continue;
      FilterCatalogProperty property{name, {}, mergedKind(entry.kinds)};
      property.sampleValues.reserve(entry.values.size());
      while (!entry.values.empty())
        property.sampleValues.push_back(std::move(entry.values.extract(entry.values.begin()).value()));
      group.properties.push_back(std::move(property));
    }
    if (!group.properties.empty()) result.push_back(std::move(group));
  }
  return result;
}

} // namespace records
