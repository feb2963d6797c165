/*
 * Keeps entity instances whose attributes are checked against the schema tables as they are
 * written. A Document makes a detached Instance from a declaration, and add() takes it over,
 * giving it its id and a pointer back to the document. From then on set() and append() can look up
 * referenced instances through that pointer, while a detached instance is checked without such a
 * lookup. Alongside the id-ordered map, add() also fills lists of ids per declaration, which the
 * queries by type read and sort when needed.
 */
#include "ifclib/edit/document.h"

#include <algorithm>
#include <chrono>

#include "base/numtext.h"
#include "ifclib/edit/internal/conform.h"
#include "ifclib/edit/timestamp.h"
#include "ifclib/error.h"
#include "ifclib/schema/schema.h"

namespace ifclib::edit {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Lookup callback for ConformContext, which carries the document as an untyped pointer. Null tells
// the check that the id is not in the document, as with a forward reference.
const schema::EntityDef* declarationOf(const void* document, std::int64_t id) {
  const Instance* instance = static_cast<const Document*>(document)->find(id);
  return instance ? &instance->declaration() : nullptr;
}

// Compares addresses, not names: the same entity name in two schemas has two declarations. The
// index is tested against the table size first, so a declaration from a larger schema cannot read
// past the end.
bool belongsTo(const schema::Schema& schema, const schema::EntityDef& declaration) {
  const auto entities = schema.entities();
  return declaration.index < entities.size() && &entities[declaration.index] == &declaration;
}

} // namespace

Instance::Instance(const schema::EntityDef& declaration) : declaration_(&declaration) {
  values_.resize(declaration.attributes.size());
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (declaration.attributes[i].derived) values_[i] = Value::derived();
}

std::string_view Instance::typeName() const noexcept { return declaration_->name; }

// Climbs the supertype chain from the instance's own declaration, so a type counts as itself and
// as each of its ancestors.
bool Instance::isA(std::string_view entityName) const {
  for (const schema::EntityDef* e = declaration_; e; e = e->supertype)
    if (upper(e->name) == upper(entityName)) return true;
  return false;
}

std::string Instance::label() const {
  std::string text(1, '#');
  text += base::formatInt(id_);
  text += '=';
  text += upper(declaration_->name);
  return text;
}

// Does not check the index itself; callers have already passed it through get() or taken it from a
// valid attribute.
std::string Instance::attributeLabel(std::size_t index) const {
  return label() + " attribute " + base::formatInt(static_cast<std::int64_t>(index)) + " (" +
         std::string(declaration_->attributes[index].name) + ")";
}

std::size_t Instance::attributeIndex(std::string_view name) const {
  const std::int32_t index = declaration_->attributeIndex(name);
  if (index < 0) throw Error(label() + " has no attribute " + std::string(name));
  return static_cast<std::size_t>(index);
}

const Value& Instance::get(std::size_t index) const {
  if (index >= values_.size())
    throw Error(label() + " has no attribute " + base::formatInt(static_cast<std::int64_t>(index)) + " (it has " +
                base::formatInt(static_cast<std::int64_t>(values_.size())) + ")");
  return values_[index];
}

// The call to get() is there for its range check. Every check comes before the assignment, so a
// throw leaves both the value and the revision as they were. The revision rises even when the new
// value equals the old one.
void Instance::set(std::size_t index, Value value) {
  (void)get(index);
  const schema::AttributeDef& attribute = declaration_->attributes[index];
  if (attribute.derived) throw Error(attributeLabel(index) + " is derived and cannot be set");
  if (!value.isNull()) {
    if (value.isDerived()) throw Error(attributeLabel(index) + " is not derived and cannot be '*'");
    // For an added instance this also tests a referenced id that is present in the document
    // against the attribute's type.
    const std::string error = conformErrorOf(*attribute.type, value);
    if (!error.empty()) throw Error(attributeLabel(index) + ": " + error);
  }
  values_[index] = std::move(value);
  ++revision_;
}

void Instance::unset(std::size_t index) {
  (void)get(index);
  if (declaration_->attributes[index].derived) throw Error(attributeLabel(index) + " is derived and cannot be unset");
  values_[index] = Value();
  ++revision_;
}

// The normal path checks just the new member and appends in place. Other cases go through set()
// with the whole list.
void Instance::append(std::size_t index, Value member) {
  const Value& current = get(index);
  const schema::AttributeDef& attribute = declaration_->attributes[index];
  const bool aggregate = attribute.type->kind == schema::TypeRef::Kind::Aggregate;
  if (attribute.derived || !aggregate || !(current.isNull() || current.kind() == ValueKind::List) ||
      member.isDerived()) {
    // What is refused here, set() refuses with its own message.
    Value longer = current.kind() == ValueKind::List ? current : Value::list();
    // The member goes into a copy, so the stored value survives when set() throws.
    longer.append(std::move(member));
    set(index, std::move(longer));
    return;
  }
  if (!member.isNull()) {
    const std::string error = conformErrorOf(*attribute.type->element, member);
    if (!error.empty()) {
      // Positions count from 0: a refused fourth member of a list of three is reported as member
      // 3.
      const std::size_t position = current.isNull() ? 0 : current.size();
      throw Error(attributeLabel(index) + ": member " + base::formatInt(static_cast<std::int64_t>(position)) + ": " +
                  error);
    }
  }
  // Nothing can be refused from here on, so an unset slot becomes a list only once its first
  // member has been accepted.
  Value& slot = values_[index];
  if (slot.isNull()) slot = Value::list();
  slot.append(std::move(member));
  ++revision_;
}

std::string Instance::conformErrorOf(const schema::TypeRef& type, const Value& value) const {
  ConformContext context;
  context.schema = document_ ? &document_->schema() : nullptr;
  // Without a document there is nothing to look ids up in, so the callback stays null.
  context.lookup = document_ ? &declarationOf : nullptr;
  context.lookupContext = document_;
  // A detached instance has no document to name the schema; its declaration's own tables do,
  // and the select and defined-type lookups need them.
  if (!context.schema) {
    // Declarations are matched by address, so at most one schema can claim this one.
    for (const schema::Schema* s : {&schema::ifc2x3(), &schema::ifc4(), &schema::ifc4x3Add2()})
      if (belongsTo(*s, *declaration_)) context.schema = s;
  }
  if (!context.schema) throw Error(label() + " has a declaration of no known schema");
  return conformError(context, type, value);
}

// The schema pointer is tested before anything reads through it, and it stays the same for the
// document's lifetime.
Document::Document(std::string_view schemaName) : schema_(schema::schemaByIdentifier(schemaName)) {
  if (!schema_) throw Error("unknown schema '" + std::string(schemaName) + "'");
  header_.fileDescription.description = {"ViewDefinition [CoordinationView]"};
  header_.fileDescription.implementationLevel = "2;1";
  header_.fileName.timeStamp = isoTimeStamp(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // One empty string, not an empty list: the header's author and organization lists need at least
  // one member.
  header_.fileName.author = {""};
  header_.fileName.organization = {""};
  header_.fileName.preprocessorVersion = "Stelvane2 1.0";
  header_.fileName.originatingSystem = "Stelvane2 1.0";
  header_.fileSchema.identifiers = {std::string(schema_->name())};
}

Instance Document::make(std::string_view entityName) const {
  const schema::EntityDef* declaration = schema_->entity(entityName);
  if (!declaration)
    throw Error("unknown entity '" + std::string(entityName) + "' in schema " + std::string(schema_->name()));
  return Instance(*declaration);
}

// The map is ordered by id, so its last key is the highest. Gaps are not filled: with ids 1, 2 and
// 10 in use the next is 11.
std::int64_t Document::nextId() const noexcept { return instances_.empty() ? 1 : instances_.rbegin()->first + 1; }

Instance& Document::add(Instance instance) { return add(std::move(instance), nextId()); }

// Every check runs before the map is touched, so a refused instance changes nothing. A nonzero id
// marks an instance that was added before, and this includes copies made of an added one.
Instance& Document::add(Instance instance, std::int64_t id) {
  if (instance.id_ != 0) throw Error(instance.label() + " was already added to a document");
  if (!belongsTo(*schema_, *instance.declaration_))
    throw Error(std::string(instance.typeName()) + " is not a declaration of schema " + std::string(schema_->name()));
  if (id <= 0) throw Error("express id " + base::formatInt(id) + " is not positive");
  if (instances_.count(id) != 0)
    throw Error("express id " + base::formatInt(id) + " is already used by " + instances_.at(id).label());
  // Map nodes stay where they are when others are inserted, which keeps the returned reference
  // valid. The id and the back pointer are set on the stored instance, since the argument has been
  // moved from.
  auto [it, inserted] = instances_.emplace(id, std::move(instance));
  it->second.id_ = id;
  it->second.document_ = this;
  TypeList& list = byType_[it->second.declaration_];
  // Compares with the last id only. After 5 and 9, adding 7 clears the flag; a following 8 is
  // above 7 but leaves it cleared until the next query sorts the list.
  if (!list.ids.empty() && id < list.ids.back()) list.sorted = false;
  list.ids.push_back(id);
  return it->second;
}

Instance* Document::find(std::int64_t id) noexcept {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : &it->second;
}

const Instance* Document::find(std::int64_t id) const noexcept {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : &it->second;
}

Instance& Document::byId(std::int64_t id) {
  Instance* instance = find(id);
  if (!instance) throw Error("no instance #" + base::formatInt(id));
  return *instance;
}

const Instance& Document::byId(std::int64_t id) const {
  const Instance* instance = find(id);
  if (!instance) throw Error("no instance #" + base::formatInt(id));
  return *instance;
}

// The pointers come out in ascending id because the map is iterated in key order. The vector is a
// snapshot and does not pick up later additions.
std::vector<Instance*> Document::instances() {
  std::vector<Instance*> all;
  all.reserve(instances_.size());
  for (auto& [id, instance] : instances_) all.push_back(&instance);
  return all;
}

std::vector<const Instance*> Document::instances() const {
  std::vector<const Instance*> all;
  all.reserve(instances_.size());
  for (const auto& [id, instance] : instances_) all.push_back(&instance);
  return all;
}

// Gathers the lists of the matching declarations. It is const yet may sort them, which is why
// byType_ is mutable and why even reads must not run in parallel.
std::vector<std::int64_t> Document::idsOfType(std::string_view entityName, bool includeSubtypes) const {
  const schema::EntityDef* declaration = schema_->entity(entityName);
  if (!declaration)
    throw Error("unknown entity '" + std::string(entityName) + "' in schema " + std::string(schema_->name()));
  std::vector<std::int64_t> ids;
  std::size_t lists = 0;
  for (auto& [type, list] : byType_) {
    if (includeSubtypes ? !type->isA(*declaration) : type != declaration) continue;
    if (!list.sorted) {
      std::sort(list.ids.begin(), list.ids.end());
      list.sorted = true;
    }
    ids.insert(ids.end(), list.ids.begin(), list.ids.end());
    ++lists;
  }
  // Each list is sorted by itself, but joined ones may interleave: 1, 5 followed by 3 has to
  // become 1, 3, 5. A single list needs no second sort.
  if (lists > 1) std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<Instance*> Document::instancesOfType(std::string_view entityName, bool includeSubtypes) {
  const std::vector<std::int64_t> ids = idsOfType(entityName, includeSubtypes);
  std::vector<Instance*> found;
  found.reserve(ids.size());
  // The lookup finds each id, because add() records an id only after storing its instance and the
  // class has no way to remove one.
  for (std::int64_t id : ids) found.push_back(&instances_.at(id));
  return found;
}

std::vector<const Instance*> Document::instancesOfType(std::string_view entityName, bool includeSubtypes) const {
  const std::vector<std::int64_t> ids = idsOfType(entityName, includeSubtypes);
  std::vector<const Instance*> found;
  found.reserve(ids.size());
  for (std::int64_t id : ids) found.push_back(&instances_.at(id));
  return found;
}

} // namespace ifclib::edit
