#pragma once
// The layout the generated tables fill in (ifclib/schema/generated/*.cpp); private to ifclib/schema.
//
// Named types share one index space: entities first, then defined types, selects and
// enumerations, each block sorted by upper-case name. `namedTypes[k]` is the TypeRef of named type
// k and `upperNames[k]` its name in upper case, which is what STEP files spell. `slots` is an open-addressing hash table (linear probing, power-of-two size, load at most one
// half) over the upper-case names: 0 is empty, otherwise named index + 1. The generator computes
// the slots with the same hash as nameHash() below, so both sides must stay in step.

#include "ifclib/schema/schema.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace ifclib::schema::detail {

struct SchemaTables {
  std::string_view name;
  std::span<const EntityDef> entities;
  std::span<const DefinedTypeDef> definedTypes;
  std::span<const SelectDef> selects;
  std::span<const EnumerationDef> enumerations;
  std::span<const TypeRef> namedTypes;
  std::span<const std::string_view> upperNames; // by named index, ASCII upper case
  std::span<const std::uint16_t> slots;
};

[[nodiscard]] constexpr char asciiUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Hash of a name that ignores ASCII case, for the slot table. It folds case by clearing bit 5 of
// every byte (exact for letters; digits fold onto control codes, which only costs a probe since
// the final comparison is exact) and mixes eight bytes per step, little-endian, so a 20-letter
// STEP name costs three multiplications. tools/schemagen computes the same function.
[[nodiscard]] inline std::uint64_t nameHash(std::string_view name) noexcept {
  constexpr std::uint64_t kFold = 0xDFDFDFDFDFDFDFDFull;
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  const char* p = name.data();
  std::size_t left = name.size();
  while (left > 0) {
    std::uint64_t word = 0;
    if (left >= 8 && std::endian::native == std::endian::little) {
      std::memcpy(&word, p, 8);
    } else {
      const std::size_t n = left < 8 ? left : 8;
      for (std::size_t k = 0; k < n; ++k)
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
    }
    const std::size_t step = left < 8 ? left : 8;
    p += step;
    left -= step;
    hash = (hash ^ (word & kFold)) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  hash ^= hash >> 29;
  hash *= 0x94D049BB133111EBull;
  hash ^= hash >> 32;
  return hash;
}

// Helpers that keep one generated line per record short.
[[nodiscard]] constexpr TypeRef simpleRef(SimpleType t) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Simple;
  r.simple = t;
  return r;
}
[[nodiscard]] constexpr TypeRef entityRef(const EntityDef* e) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Entity;
  r.entity = e;
  return r;
}
[[nodiscard]] constexpr TypeRef definedRef(const DefinedTypeDef* d) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Defined;
  r.defined = d;
  return r;
}
[[nodiscard]] constexpr TypeRef selectRef(const SelectDef* s) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Select;
  r.select = s;
  return r;
}
[[nodiscard]] constexpr TypeRef enumRef(const EnumerationDef* e) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Enumeration;
  r.enumeration = e;
  return r;
}
[[nodiscard]] constexpr TypeRef aggregateRef(AggregateKind k, std::int32_t lower, std::int32_t upper,
                                             const TypeRef* element) noexcept {
  TypeRef r;
  r.kind = TypeRef::Kind::Aggregate;
  r.aggregate = k;
  r.lower = lower;
  r.upper = upper;
  r.element = element;
  return r;
}

} // namespace ifclib::schema::detail

namespace ifclib::schema::generated {
extern const detail::SchemaTables kIfc2x3;
extern const detail::SchemaTables kIfc4;
extern const detail::SchemaTables kIfc4x3Add2;
} // namespace ifclib::schema::generated
