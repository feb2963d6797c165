/*
 * Resolves a handle, which is a model pointer and an instance position, into names, attribute
 * values and inverse references. A lookup by name goes through the schema declaration to a
 * position, then walks the encoded record to that position and wraps the bytes found there in a
 * Value. Inverse lookups scan the instance's slice of packed entries and filter it by attribute
 * and by source type. The model is only read here, and the throwing accessors check the handle
 * before they touch it.
 */
#include "ifclib/model/entity.h"

#include "base/numtext.h"
#include "ifclib/error.h"
#include "ifclib/model/internal/model_data.h"
#include "ifclib/step/encoding.h"

namespace ifclib {
namespace {

namespace enc = step::enc;
using step::Tag;

// What a Value points at when the record has no such parameter: static, so the pointer stays
// valid, and read as an unset value.
constexpr std::uint8_t kNullByte = 0;

// True when the value at p is, or holds at any depth, a reference to `target`.
bool references(const std::uint8_t* p, std::uint32_t target) noexcept {
  switch (static_cast<Tag>(*p)) {
    case Tag::Ref: return enc::loadU32(p + 1) == target;
    case Tag::ListSmall:
    case Tag::ListLarge: {
      const enc::ListHeader h = enc::listHeader(p);
      // skipValue steps over a whole value, nested lists included, so the loop visits direct
      // members and the recursion goes into them.
      for (const std::uint8_t* q = h.begin; q < h.end; q = enc::skipValue(q))
        if (references(q, target)) return true;
      return false;
    }
    case Tag::Typed: return references(enc::typedInner(p), target);
    default: return false;
  }
}

// Values vary in length and have no position table, so the walk starts at the first one and its
// cost grows with index. Returns null when the record holds index values or fewer.
const std::uint8_t* attributeAt(const std::uint8_t* record, std::size_t index) noexcept {
  const enc::ListHeader h = enc::listHeader(record);
  if (index >= h.count) return nullptr;
  const std::uint8_t* p = h.begin;
  for (std::size_t i = 0; i < index; ++i) p = enc::skipValue(p);
  return p;
}

} // namespace

void Entity::requireLive() const {
  if (!model_) throw Error("null entity handle");
}

std::int32_t Entity::id() const {
  requireLive();
  return static_cast<std::int32_t>(model_->ids[index_]);
}

std::size_t Entity::index() const {
  requireLive();
  return index_;
}

const schema::EntityDef* Entity::declaration() const {
  requireLive();
  return model_->entityOf(index_);
}

std::string_view Entity::typeName() const {
  requireLive();
  if (const schema::EntityDef* decl = model_->entityOf(index_)) return decl->name;
  // Type numbers from entityTypes upwards belong to names the schema lacks: with 800 schema
  // entities, type 802 is untypedNames[2].
  return model_->untypedNames[model_->types[index_] - model_->entityTypes];
}

bool Entity::isA(std::string_view entityName) const {
  requireLive();
  const schema::EntityDef* decl = model_->entityOf(index_);
  if (!decl) return false;
  const schema::EntityDef* other = model_->schema->entity(entityName);
  return other && decl->isA(*other);
}

bool Entity::isA(const schema::EntityDef& entity) const {
  requireLive();
  const schema::EntityDef* decl = model_->entityOf(index_);
  return decl && decl->isA(entity);
}

std::size_t Entity::attributeCount() const {
  requireLive();
  if (const schema::EntityDef* decl = model_->entityOf(index_)) return decl->attributeCount();
  return enc::listHeader(model_->record(index_)).count;
}

std::string Entity::label() const {
  requireLive();
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "#" + std::string.
  std::string text = "#";
  text += base::formatInt(model_->ids[index_]);
  text += '=';
  for (char c : typeName()) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return text;
}

Value Entity::get(std::size_t index) const {
  // attributeCount() also rejects a null handle, so model_ can be used below without another
  // check.
  const std::size_t count = attributeCount();
  if (index >= count) {
    throw Error(label() + ": attribute index " + base::formatInt(static_cast<std::int64_t>(index)) +
                " out of range (" + std::string(typeName()) + " has " +
                base::formatInt(static_cast<std::int64_t>(count)) + ")");
  }
  const schema::EntityDef* decl = model_->entityOf(index_);
  const schema::TypeRef* type = decl ? decl->attributes[index].type : nullptr;
  // For a typed record the limit checked above is the declaration's count, and the record itself
  // may be shorter; p is then null and the value reads as unset.
  const std::uint8_t* p = attributeAt(model_->record(index_), index);
  return Value(model_, p ? p : &kNullByte, type, index_, static_cast<std::uint32_t>(index));
}

Value Entity::get(std::string_view name) const {
  requireLive();
  const schema::EntityDef* decl = model_->entityOf(index_);
  if (!decl) throw Error(label() + " is an untyped record: it has no attribute '" + std::string(name) + "'");
  const std::int32_t index = decl->attributeIndex(name);
  if (index < 0) throw Error(label() + ": " + std::string(decl->name) + " has no attribute '" + std::string(name) + "'");
  return get(static_cast<std::size_t>(index));
}

std::optional<Value> Entity::findAttribute(std::string_view name) const noexcept {
  if (!model_) return std::nullopt;
  const schema::EntityDef* decl = model_->entityOf(index_);
  if (!decl) return std::nullopt;
  const std::int32_t index = decl->attributeIndex(name);
  if (index < 0) return std::nullopt;
  const std::uint8_t* p = attributeAt(model_->record(index_), static_cast<std::size_t>(index));
  return Value(model_, p ? p : &kNullByte, decl->attributes[static_cast<std::size_t>(index)].type, index_,
               static_cast<std::uint32_t>(index));
}

std::vector<Entity> Entity::inverse(std::string_view name) const {
  requireLive();
  const schema::EntityDef* decl = model_->entityOf(index_);
  if (!decl) throw Error(label() + " is an untyped record: it has no inverse attribute '" + std::string(name) + "'");
  const schema::InverseDef* inv = decl->inverse(name);
  // inverseOf dereferences the target and casts the attribute position to unsigned, so a
  // definition lacking either must stop here.
  if (!inv || !inv->target || inv->targetAttributeIndex < 0)
    throw Error(label() + ": " + std::string(decl->name) + " has no inverse attribute '" + std::string(name) + "'");
  return inverseOf(*inv);
}

std::optional<std::vector<Entity>> Entity::findInverse(std::string_view name) const {
  if (!model_) return std::nullopt;
  const schema::EntityDef* decl = model_->entityOf(index_);
  if (!decl) return std::nullopt;
  const schema::InverseDef* inv = decl->inverse(name);
  if (!inv || !inv->target || inv->targetAttributeIndex < 0) return std::nullopt;
  return inverseOf(*inv);
}

// An entry packs the source instance above attrBits and the attribute position in the low bits.
// With attrBits 4 and attrSaturated 15, entry 0x123 means attribute 3 of instance 18. Callers must
// have checked that the definition has a target and a non-negative attribute position.
std::vector<Entity> Entity::inverseOf(const schema::InverseDef& definition) const {
  const schema::InverseDef* inv = &definition;
  const std::uint32_t k = static_cast<std::uint32_t>(inv->targetAttributeIndex);
  const std::uint32_t mask = model_->attrSaturated;
  // Positions that do not fit share the value mask: with mask 15, position 17 is stored as 15, and
  // so is position 15 itself.
  const std::uint32_t stored = k < mask ? k : mask;
  std::vector<Entity> out;
  const std::uint32_t* first = model_->inverseEntries.data() + model_->inverseStart[index_];
  const std::uint32_t* last = model_->inverseEntries.data() + model_->inverseStart[index_ + 1];
  for (const std::uint32_t* e = first; e < last; ++e) {
    if ((*e & mask) != stored) continue;
    const std::uint32_t source = *e >> model_->attrBits;
    const schema::EntityDef* sourceDecl = model_->entityOf(source);
    // The same position in an unrelated entity holds a different attribute, so the source's type
    // must match as well.
    if (!sourceDecl || !sourceDecl->isA(*inv->target)) continue;
    // A saturated entry does not tell which high position it came from, so the source record is
    // read again to see whether attribute k really refers to this instance.
    if (stored == mask) {
      const std::uint8_t* p = attributeAt(model_->record(source), k);
      if (!p || !references(p, index_)) continue;
    }
    out.push_back(Entity(model_, source));
  }
  return out;
}

} // namespace ifclib
