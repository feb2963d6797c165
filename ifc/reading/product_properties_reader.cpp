/*
 * Reads the property and quantity sets of a product and of its type object into plain records.
 * gather finds the type object through findTypeObject, then collectSets walks the definitions of
 * both, and SetReader turns each definition into a named set using attribute positions that
 * buildSchemaLayouts looked up once. With a PropertyReadContext, several threads share this work:
 * SharedReads hands a set related to many objects, or the sets of a type with many occurrences,
 * from the first reader to the others. Without a context everything is read directly. The result
 * is the same either way; only the amount of reading differs.
 */
#include "ifc/reading/product_properties_reader.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/numtext.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/property_text.h"
#include "ifclib/schema/schema.h"

namespace ifc {
namespace {

using ifclib::schema::EntityDef;

// How one property or quantity class is read, and where its declaration keeps the attributes
// read; -1 where it has none.
enum class ReadAs : std::uint8_t { kSingleValue, kOtherProperty, kMeasure, kCount };

struct ClassLayout {
  // Null when the schema lacks the class; findLayout then never returns this layout.
  const EntityDef* declaration = nullptr;
  ReadAs readAs = ReadAs::kOtherProperty;
  std::int32_t name = -1;
  std::int32_t value = -1; // NominalValue, the measure's value or CountValue
  std::int32_t unit = -1;
};

// The attribute positions of everything read per property, looked up by name once per file
// instead of once per property: those lookups were the larger part of the reading.
struct SchemaLayouts {
  std::array<ClassLayout, 4> properties{};
  std::array<ClassLayout, 5> quantities{};
  const EntityDef* relDefinesByProperties = nullptr;
  std::int32_t relatedObjects = -1, relatingDefinition = -1;
  const EntityDef* propertySet = nullptr;
  std::int32_t propertySetName = -1, hasProperties = -1;
  const EntityDef* elementQuantity = nullptr;
  std::int32_t elementQuantityName = -1, quantityItems = -1;
};

// A null declaration gives -1, which valueAt turns into an unset value, so a class missing from
// the schema needs no special handling by the readers.
std::int32_t indexOf(const EntityDef* declaration, std::string_view attribute) {
  return declaration ? declaration->attributeIndex(attribute) : -1;
}

// An empty value or unit name means that the attribute is not read by position, and its index
// stays -1.
ClassLayout layoutOf(const ifclib::schema::Schema& schema, std::string_view className, ReadAs readAs,
                     std::string_view value, std::string_view unit) {
  ClassLayout layout;
  layout.declaration = schema.entity(className);
  layout.readAs = readAs;
  layout.name = indexOf(layout.declaration, "Name");
  if (!value.empty()) layout.value = indexOf(layout.declaration, value);
  if (!unit.empty()) layout.unit = indexOf(layout.declaration, unit);
  return layout;
}

// Without a file or schema the layouts keep null declarations and -1 positions. Readers that use
// them match no definition and produce no sets, rather than failing.
SchemaLayouts buildSchemaLayouts(const ifclib::File* file) {
  SchemaLayouts layouts;
  const ifclib::schema::Schema* schema = file ? file->schema() : nullptr;
  if (!schema) return layouts;
  // The classes read as kOtherProperty need only the position of their name, because
  // propertyValueText forms their value. A property class that is not in this table is left out by
  // readProperty, so supporting another one starts here.
  layouts.properties = {
      layoutOf(*schema, "IfcPropertySingleValue", ReadAs::kSingleValue, "NominalValue", "Unit"),
      layoutOf(*schema, "IfcPropertyEnumeratedValue", ReadAs::kOtherProperty, {}, {}),
      layoutOf(*schema, "IfcPropertyBoundedValue", ReadAs::kOtherProperty, {}, {}),
      layoutOf(*schema, "IfcPropertyListValue", ReadAs::kOtherProperty, {}, {}),
  };
  layouts.quantities = {
      layoutOf(*schema, "IfcQuantityLength", ReadAs::kMeasure, "LengthValue", "Unit"),
      layoutOf(*schema, "IfcQuantityArea", ReadAs::kMeasure, "AreaValue", "Unit"),
      layoutOf(*schema, "IfcQuantityVolume", ReadAs::kMeasure, "VolumeValue", "Unit"),
      layoutOf(*schema, "IfcQuantityWeight", ReadAs::kMeasure, "WeightValue", "Unit"),
      layoutOf(*schema, "IfcQuantityCount", ReadAs::kCount, "CountValue", {}),
  };
  layouts.relDefinesByProperties = schema->entity("IfcRelDefinesByProperties");
  layouts.relatedObjects = indexOf(layouts.relDefinesByProperties, "RelatedObjects");
  layouts.relatingDefinition = indexOf(layouts.relDefinesByProperties, "RelatingPropertyDefinition");
  layouts.propertySet = schema->entity("IfcPropertySet");
  layouts.propertySetName = indexOf(layouts.propertySet, "Name");
  layouts.hasProperties = indexOf(layouts.propertySet, "HasProperties");
  layouts.elementQuantity = schema->entity("IfcElementQuantity");
  layouts.elementQuantityName = indexOf(layouts.elementQuantity, "Name");
  layouts.quantityItems = indexOf(layouts.elementQuantity, "Quantities");
  return layouts;
}

// Compares declarations by address, not by name. This works only while the layouts come from the
// schema of the same file as the entity. The scan is linear over four or five elements.
template <std::size_t N>
const ClassLayout* findLayout(const std::array<ClassLayout, N>& layouts, const EntityDef* declaration) {
  if (!declaration) return nullptr;
  for (const ClassLayout& layout : layouts) {
    if (layout.declaration == declaration) return &layout;
  }
  return nullptr;
}

// As ifclib::attributeValue reads the attribute of that name, from its position.
ifclib::Value valueAt(const ifclib::Entity& entity, std::int32_t index) {
  if (index < 0) return ifclib::Value();
  return ifclib::unwrapped(entity.get(static_cast<std::size_t>(index)));
}

// As ifclib::textAttribute.
std::string textAt(const ifclib::Entity& entity, std::int32_t index) {
  const ifclib::Value value = valueAt(entity, index);
  if (value.kind() != ifclib::ValueKind::String && value.kind() != ifclib::ValueKind::Enumeration) return {};
  return std::string(value.asString());
}

// As ifclib::unitSuffix, which is only asked when the unit is set: the most values have none.
std::string unitSuffixAt(const ifclib::Entity& entity, std::int32_t index, std::string_view attribute) {
  if (!valueAt(entity, index).isEntity()) return {};
  return ifclib::unitSuffix(entity, attribute);
}

// Sets are kept after reading, some of them as shared copies, so spare capacity left by building a
// text would stay allocated with them.
void cutToSize(std::string& text) {
  if (text.capacity() != text.size()) text.shrink_to_fit();
}

// The members of an aggregate that are references to instances, as ifclib::entityMembers gives
// them, without collecting them first.
template <typename Visit>
void forEachEntityMember(const ifclib::Value& value, Visit visit) {
  if (!value.isList()) return;
  const ifclib::List list = value.asList();
  for (const ifclib::Value member : list) {
    const ifclib::Value inner = ifclib::unwrapped(member);
    if (!inner.isEntity()) continue;
    if (const ifclib::Entity target = inner.asEntity()) visit(target);
  }
}

// Counts members of any kind, including those forEachEntityMember passes over. It is therefore an
// upper bound on the visits, good for reserving and for announcing readers; a value that is no
// list counts 0.
std::size_t listSize(const ifclib::Value& value) { return value.isList() ? value.asList().size() : 0; }

// The texts of ifclib::propertyValueText and ifclib::quantityValueText: the classes whose
// attributes are at known positions are read from there, any other through those functions.
class SetReader {
public:
  // Keeps a reference, so the layouts must outlive the reader.
  explicit SetReader(const SchemaLayouts& layouts) : layouts_(layouts) {}

  // Leaves the set unchanged for a null property, a class outside the table or an empty name. A
  // property with a name but without a value is still added, with an empty text.
  void readProperty(records::PropertySet& set, const ifclib::Entity& property) const {
    if (!property) return;
    const ClassLayout* layout = findLayout(layouts_.properties, property.declaration());
    if (!layout) return;
    std::string name = textAt(property, layout->name);
    if (name.empty()) return;
    std::string value;
    if (layout->readAs == ReadAs::kSingleValue) {
      // propertyValueText gives nothing for a declaration without NominalValue.
      if (layout->value >= 0) {
        // The value is handed over as stored, not unwrapped as valueAt would do, so valueText sees
        // any type wrapped around it.
        value = ifclib::valueText(property.get(static_cast<std::size_t>(layout->value)));
        value += unitSuffixAt(property, layout->unit, "Unit");
      }
    } else {
      value = ifclib::propertyValueText(property);
    }
    cutToSize(value);
    set.items.emplace_back(std::move(name), std::move(value));
  }

  // Expects a non-null quantity, which forEachEntityMember ensures. Unlike a property, a
  // quantity's text repeats its name: an integer count of 3 named Doors gives the item Doors with
  // the text "Doors: 3". A number that is unset or of the wrong kind leaves the text empty, but
  // the item is still added.
  void readQuantity(records::PropertySet& set, const ifclib::Entity& quantity) const {
    const ClassLayout* layout = findLayout(layouts_.quantities, quantity.declaration());
    // Classes outside the table are not dropped, as they are for properties, but read by attribute
    // name.
    if (!layout) {
      std::string name = ifclib::textAttribute(quantity, "Name");
      if (!name.empty()) set.items.emplace_back(std::move(name), ifclib::quantityValueText(quantity));
      return;
    }
    std::string name = textAt(quantity, layout->name);
    if (name.empty()) return;
    std::string value;
    const ifclib::Value number = valueAt(quantity, layout->value);
    // A count stored as a real reads as the measures do, without a unit.
    const bool realCount = layout->readAs == ReadAs::kCount && number.kind() == ifclib::ValueKind::Real;
    if (layout->readAs == ReadAs::kMeasure || realCount) {
      if (ifclib::isNumber(number)) {
        const std::string measure = base::formatGeneral(number.asReal(), 6);
        const std::string unit = realCount ? std::string() : unitSuffixAt(quantity, layout->unit, "Unit");
        // The 2 is the length of the ": " between name and number, so the appends below fit
        // without growing the string.
        value.reserve(name.size() + 2 + measure.size() + unit.size());
        value += name;
        value += ": ";
        value += measure;
        value += unit;
      }
    } else if (number.kind() == ifclib::ValueKind::Integer) {
      value += name;
      value += ": ";
      value += base::formatInt(number.asInt());
    }
    cutToSize(value);
    set.items.emplace_back(std::move(name), std::move(value));
  }

  // An IfcPropertySet's or IfcElementQuantity's set; empty items for anything else.
  records::PropertySet readDefinition(const ifclib::Entity& definition) const {
    records::PropertySet set;
    if (!definition) return set;
    const EntityDef* declaration = definition.declaration();
    if (!declaration) return set;
    if (declaration == layouts_.propertySet) {
      set.name = textAt(definition, layouts_.propertySetName);
      // The fallback is a name like any other to dedupAndSortPropertySets: of several unnamed
      // property sets collected for one object, the first one stays.
      if (set.name.empty()) set.name = "PropertySet";
      const ifclib::Value properties = valueAt(definition, layouts_.hasProperties);
      set.items.reserve(listSize(properties));
      forEachEntityMember(properties, [&](const ifclib::Entity& property) { readProperty(set, property); });
    } else if (declaration == layouts_.elementQuantity) {
      set.name = textAt(definition, layouts_.elementQuantityName);
      if (set.name.empty()) set.name = "Quantities";
      const ifclib::Value quantities = valueAt(definition, layouts_.quantityItems);
      set.items.reserve(listSize(quantities));
      forEachEntityMember(quantities, [&](const ifclib::Entity& quantity) { readQuantity(set, quantity); });
    }
    // The reservation counted list members that may since have been skipped, for example for an
    // empty name.
    if (set.items.capacity() != set.items.size()) set.items.shrink_to_fit();
    return set;
  }

  const SchemaLayouts& layouts() const noexcept { return layouts_; }

private:
  const SchemaLayouts& layouts_;
};

// Values read once for several readers, keyed by the express id of the instance they are read
// from. The first reader stores a copy for the `readers - 1` others; the last of them takes it
// over. A reader that comes while the first is still reading, or after the copy is gone, reads
// for itself: the value never depends on who read it.
template <typename T>
class SharedReads {
public:
  template <typename Read>
  T take(std::int32_t key, std::size_t readers, Read read) {
    if (readers <= 1) return read();
    // The cast to unsigned keeps the shard number in range for a negative key too, where a signed
    // remainder would be negative: -1 goes to shard 63, 130 to shard 2.
    Shard& shard = shards_[static_cast<std::uint32_t>(key) % kShards];
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      const auto found = shard.entries.find(key);
      if (found == shard.entries.end()) {
        // The entry is placed before the read begins, so that later readers can be counted while
        // it runs. With 3 readers left starts at 2: the second reader lowers it to 1 and copies
        // the value, the third lowers it to 0, moves the value out and erases the entry.
        shard.entries.emplace(key, Entry{readers - 1, false, T{}});
      } else {
        Entry& entry = found->second;
        // More readers may come than were announced; the test keeps the unsigned count from
        // wrapping below 0.
        if (entry.left > 0) --entry.left;
        if (entry.ready) {
          // The copy is made under the lock, because the last reader may move the value away as
          // soon as the lock is released.
          if (entry.left > 0) return entry.value;
          T value = std::move(entry.value);
          shard.entries.erase(found);
          return value;
        }
        // Being read by another thread: read here too rather than wait.
      }
    }
    // Read without the lock, so readers of other keys in this shard do not wait for it. Two
    // threads may read the same key at once; the first to finish stores its value and the other
    // finds the entry ready and leaves it alone.
    T value = read();
    std::lock_guard<std::mutex> lock(shard.mutex);
    // Looked up again, since the entry may have been erased, or the map rehashed, while the lock
    // was not held.
    const auto found = shard.entries.find(key);
    if (found != shard.entries.end() && !found->second.ready) {
      // With left at 0 the announced readers have all come while the value was being read and are
      // reading for themselves. Nobody would collect a copy, so the entry goes.
      if (found->second.left > 0) {
        // Copy-constructed, which sizes every container exactly; assignment may not.
        found->second.value = T(value);
        found->second.ready = true;
      } else {
        shard.entries.erase(found);
      }
    }
    return value;
  }

  // Locks one shard at a time, so it may run between the two locked parts of take: the reader then
  // finds its entry gone, stores nothing and returns its own value. It also drops copies whose
  // announced readers never came.
  void clear() {
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.entries = {};
    }
  }

private:
  struct Entry {
    std::size_t left = 0; // readers still to come
    bool ready = false;
    T value;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::int32_t, Entry> entries;
  };
  static constexpr std::size_t kShards = 64;
  std::array<Shard, kShards> shards_;
};

// The sets of one type object, already sorted and without duplicate names, as shared among its
// occurrences.
struct TypeSets {
  std::vector<records::PropertySet> propertySets;
  std::vector<records::PropertySet> quantitySets;
};

// The entity's sets as gatherProductProperties gathers them; with `shared`, the definitions
// related to several objects are taken from there.
void collectSets(const SetReader& reader, const ifclib::Entity& entity, std::vector<records::PropertySet>& propertySets,
                 std::vector<records::PropertySet>& quantitySets, SharedReads<records::PropertySet>* shared) {
  if (!entity) return;
  const SchemaLayouts& layouts = reader.layouts();
  const auto add = [&](records::PropertySet&& set, const ifclib::Entity& definition) {
    // Empty sets are dropped, which covers definitions of other classes as well, since
    // readDefinition gives those no items. What passes is a property set or an element quantity,
    // so the single test below tells them apart.
    if (set.items.empty()) return;
    const bool isQuantities = definition.declaration() == layouts.elementQuantity;
    (isQuantities ? quantitySets : propertySets).push_back(std::move(set));
  };
  // Type objects have no IsDefinedBy; their sets follow.
  if (const std::optional<std::vector<ifclib::Entity>> definedBy = entity.findInverse("IsDefinedBy")) {
    propertySets.reserve(definedBy->size());
    quantitySets.reserve(definedBy->size());
    for (const ifclib::Entity& relationship : *definedBy) {
      // In IFC2X3 IsDefinedBy also holds the type relationships, which this test leaves to
      // findTypeObject. The null test comes first, for a schema without the class.
      if (!layouts.relDefinesByProperties || relationship.declaration() != layouts.relDefinesByProperties) continue;
      // A set of definitions (allowed by later schemas) is no single definition: passed over.
      const ifclib::Value target = valueAt(relationship, layouts.relatingDefinition);
      if (!target.isEntity()) continue;
      const ifclib::Entity definition = target.asEntity();
      if (!definition) continue;
      // Runs only when no shared copy is available. A relationship with 200 objects announces 200
      // readers, so the first one leaves a copy for 199 others; with a single object take calls
      // this directly and locks nothing.
      const auto read = [&] { return reader.readDefinition(definition); };
      // Readers of a definition: the objects of the relationship that reached it.
      add(shared ? shared->take(definition.id(), listSize(valueAt(relationship, layouts.relatedObjects)), read)
                 : read(),
          definition);
    }
  }
  // Occurrences have no HasPropertySets.
  const std::optional<ifclib::Value> hasPropertySets = entity.findAttribute("HasPropertySets");
  // These definitions are read directly even when sharing is on, because the finished sets of a
  // type object are shared as a whole by gather.
  if (hasPropertySets) {
    forEachEntityMember(ifclib::unwrapped(*hasPropertySets),
                        [&](const ifclib::Entity& definition) { add(reader.readDefinition(definition), definition); });
  }
  // Has to follow both sources: sets from IsDefinedBy were added first and therefore win over sets
  // of the same name from HasPropertySets.
  dedupAndSortPropertySets(propertySets);
  dedupAndSortPropertySets(quantitySets);
}

// What one gathering may draw on. Null pointers switch sharing off: definitions and type sets are
// then read directly, and without an index findTypeObject searches the relationships.
struct Gathering {
  const SetReader& reader;
  const TypeObjectIndex* typeIndex = nullptr;
  SharedReads<records::PropertySet>* definitions = nullptr;
  SharedReads<TypeSets>* typeSets = nullptr;
  const std::unordered_map<std::int32_t, std::size_t>* occurrences = nullptr;
};

void gather(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
            const Gathering& how) {
  TypeObjectResult found = findTypeObject(handle, expressId, how.typeIndex);
  // The product's sets are added to what the result already holds, and duplicates are removed over
  // the whole; the type's sets below replace the former ones.
  if (found.product) collectSets(how.reader, found.product, result.propertySets, result.quantitySets, how.definitions);
  if (!found.typeObject) return;
  result.typeName = std::move(found.typeName);
  cutToSize(result.typeName);
  const auto read = [&] {
    TypeSets sets;
    collectSets(how.reader, found.typeObject, sets.propertySets, sets.quantitySets, how.definitions);
    return sets;
  };
  // Stays 0 when the index does not know the type object, as when only IsTypedBy names it. take
  // then reads directly and stores nothing, since it has no number of readers to count down.
  std::size_t occurrences = 0;
  if (how.occurrences) {
    const auto counted = how.occurrences->find(found.typeObject.id());
    if (counted != how.occurrences->end()) occurrences = counted->second;
  }
  TypeSets sets = how.typeSets ? how.typeSets->take(found.typeObject.id(), occurrences, read) : read();
  result.typePropertySets = std::move(sets.propertySets);
  result.typeQuantitySets = std::move(sets.quantitySets);
}

} // namespace

// Members are initialised in the order they are declared: layouts has to stay before reader, which
// refers to it, and typeIndex is complete before the body counts its occurrences. The object is
// held by pointer, so that reference stays valid when the context's pointer changes hands.
struct PropertyReadContext::Impl {
  explicit Impl(const IfcFileHandle& handle)
      : typeIndex(buildTypeObjectIndex(handle)), layouts(buildSchemaLayouts(handle.file())), reader(layouts) {
    // Objects 10, 11 and 12 related to type object 50 make occurrences[50] equal to 3, the number
    // of readers gather announces for its sets.
    for (const auto& [object, typeObject] : typeIndex.typeByObjectId) ++occurrences[typeObject.id()];
  }

  TypeObjectIndex typeIndex;
  std::unordered_map<std::int32_t, std::size_t> occurrences; // objects per type object in the index
  SchemaLayouts layouts;
  SetReader reader;
  SharedReads<records::PropertySet> definitions;
  SharedReads<TypeSets> typeSets;
};

PropertyReadContext::PropertyReadContext(const IfcFileHandle& handle) : impl_(std::make_unique<Impl>(handle)) {}

PropertyReadContext::~PropertyReadContext() = default;

const TypeObjectIndex& PropertyReadContext::typeIndex() const noexcept { return impl_->typeIndex; }

// Only the stored copies go; the type index and the layouts stay. Products can still be gathered
// afterwards, and their sets are read again with the same result.
void PropertyReadContext::releaseSharedSets() {
  impl_->definitions.clear();
  impl_->typeSets.clear();
}

// try_emplace keeps the first type object met for an object. This matches the search in
// findTypeObject, which also stops at the first relationship with a type object, so both ways give
// the same answer.
TypeObjectIndex buildTypeObjectIndex(const IfcFileHandle& handle) {
  TypeObjectIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;
  for (const ifclib::Entity& relationship : file->findInstancesOfType("IfcRelDefinesByType")) {
    const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType");
    if (!typeObject) continue;
    for (const ifclib::Entity& object : ifclib::entityListAttribute(relationship, "RelatedObjects"))
      index.typeByObjectId.try_emplace(object.id(), typeObject);
  }
  return index;
}

bool relatedObjectsContain(const ifclib::Value& objects, std::int32_t expressId) {
  if (!objects.isList()) return false;
  for (const ifclib::Value member : objects.asList()) {
    if (!member.isEntity()) continue;
    const ifclib::Entity object = member.asEntity();
    if (object && object.id() == expressId) return true;
  }
  return false;
}

// Tries the product's own inverse first, then either the index or a search through the type
// relationships. With an index given, an object missing from it has no type; no search follows.
// The product handle is set even when no type object is found, so gather can still read the
// product's own sets.
TypeObjectResult findTypeObject(const IfcFileHandle& handle, std::int32_t expressId, const TypeObjectIndex* typeIndex) {
  TypeObjectResult result;
  const ifclib::File* file = handle.file();
  if (!file) return result;
  result.product = file->find(expressId);
  if (!result.product) return result;

  // IFC2X3 has no IsTypedBy: the relationships are searched below.
  if (const std::optional<std::vector<ifclib::Entity>> typedBy = result.product.findInverse("IsTypedBy")) {
    for (const ifclib::Entity& relationship : *typedBy) {
      if (!ifclib::isExactly(relationship, "IfcRelDefinesByType")) continue;
      if (const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType")) {
        result.typeObject = typeObject;
        break;
      }
    }
  }

  if (!result.typeObject) {
    if (typeIndex) {
      const auto found = typeIndex->typeByObjectId.find(expressId);
      if (found != typeIndex->typeByObjectId.end()) result.typeObject = found->second;
    } else {
      for (const ifclib::Entity& relationship : file->findInstancesOfType("IfcRelDefinesByType")) {
        if (!relatedObjectsContain(ifclib::attributeValue(relationship, "RelatedObjects"), expressId)) continue;
        if (const ifclib::Entity typeObject = ifclib::entityAttribute(relationship, "RelatingType")) {
          result.typeObject = typeObject;
          break;
        }
      }
    }
  }

  // A type object without a name is shown by its class name, so typeName is empty only when there
  // is no type object.
  if (result.typeObject) {
    result.typeName = ifclib::textAttribute(result.typeObject, "Name");
    if (result.typeName.empty()) result.typeName = std::string(result.typeObject.typeName());
  }
  return result;
}

// Builds the layouts anew on each call and shares nothing, which suits single products; for many
// products the overload with a context saves the repeated lookups and reads.
void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             const TypeObjectIndex* typeIndex) {
  const SchemaLayouts layouts = buildSchemaLayouts(handle.file());
  const SetReader reader(layouts);
  gather(handle, expressId, result, Gathering{reader, typeIndex});
}

void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             PropertyReadContext& context) {
  PropertyReadContext::Impl& impl = *context.impl_;
  // The pointers refer into the context, which therefore has to outlive the call.
  gather(handle, expressId, result,
         Gathering{impl.reader, &impl.typeIndex, &impl.definitions, &impl.typeSets, &impl.occurrences});
}

// Leaves one set per name, in ascending order of name. Sets named B, A, B sort to A, B, B and keep
// A and the first B; the items of the second B are dropped, not merged.
void dedupAndSortPropertySets(std::vector<records::PropertySet>& sets) {
  // Stable, so the first set of a name leads its run; std::string compares bytes as unsigned
  // values, the shorter name first on a common prefix.
  std::stable_sort(sets.begin(), sets.end(), [](const records::PropertySet& a, const records::PropertySet& b) { return a.name < b.name; });
  sets.erase(std::unique(sets.begin(), sets.end(), [](const records::PropertySet& a, const records::PropertySet& b) { return a.name == b.name; }),
             sets.end());
  if (sets.capacity() != sets.size()) sets.shrink_to_fit();
}

} // namespace ifc
