#pragma once
// The compact form in which parsed instance values are kept.
//
// A parsed instance is one aggregate (its attribute list) written as a byte sequence in an
// arena. Every value starts with a one-byte tag; what follows depends on the tag:
//
//   Null, Derived          nothing
//   Int32 / Int64          4 / 8 bytes, little-endian two's complement
//   Real                   8 bytes, IEEE double
//   RealSmall              1 byte, a signed integer that is the real's exact value
//   Enum                   u8 length, the enumerator name as written (no dots)
//   String                 varint length, the string decoded to UTF-8
//   Binary                 varint length, the hex digits as written (no quotes)
//   Ref                    u32: the express id while parsing, the instance index once resolved
//                          (kMissingRef when the id names no instance)
//   ListSmall              u8 count, u16 byte span of the elements; the elements follow
//   ListLarge              u32 count, u32 byte span; the elements follow
//   Typed                  u8 length, the type name as written, then exactly one value
//
// The byte span lets a reader skip a whole aggregate without walking it, so attribute k of an
// instance is found by skipping k values. Nothing here allocates; readers never fail on data the
// parser wrote (they do not validate: the arena is trusted).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ifclib::step {

enum class Tag : std::uint8_t {
  Null = 0,
  Derived,
  Int32,
  Int64,
  Real,
  RealSmall,
  Enum,
  String,
  Binary,
  Ref,
  ListSmall,
  ListLarge,
  Typed,
};

inline constexpr std::uint32_t kMissingRef = 0xFFFFFFFFu;

namespace enc {

// The bytes a value of a fixed-size tag takes, the tag included; 0 for the tags whose size the
// value itself gives. A constant expression for a constant tag, so the writer and the readers
// that switch on the tag keep their sizes as immediates.
[[nodiscard]] constexpr std::size_t fixedSize(Tag tag) noexcept {
  switch (tag) {
    case Tag::Null:
    case Tag::Derived: return 1;
    case Tag::Int32: return 5;
    case Tag::Int64:
    case Tag::Real: return 9;
    case Tag::RealSmall: return 2;
    case Tag::Ref: return 5;
    default: return 0;
  }
}

[[nodiscard]] inline std::uint32_t loadU32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
[[nodiscard]] inline std::uint16_t loadU16(const std::uint8_t* p) noexcept {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// LEB128, at most 5 bytes for the 32-bit lengths used here.
[[nodiscard]] inline const std::uint8_t* loadVarint(const std::uint8_t* p, std::uint32_t* out) noexcept {
  std::uint32_t v = 0;
  int shift = 0;
  while (true) {
    std::uint8_t b = *p++;
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
    shift += 7;
  }
  *out = v;
  return p;
}

// Header of an aggregate at `p` (its tag included): element count and where the elements begin
// and end.
struct ListHeader {
  std::uint32_t count;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

[[nodiscard]] inline ListHeader listHeader(const std::uint8_t* p) noexcept {
  if (static_cast<Tag>(*p) == Tag::ListSmall) {
    const std::uint8_t* b = p + 4;
    return {p[1], b, b + loadU16(p + 2)};
  }
  const std::uint8_t* b = p + 9;
  return {loadU32(p + 1), b, b + loadU32(p + 5)};
}

// The first byte after the value at `p`.
[[nodiscard]] inline const std::uint8_t* skipValue(const std::uint8_t* p) noexcept {
  switch (static_cast<Tag>(*p)) {
    case Tag::Null: return p + fixedSize(Tag::Null);
    case Tag::Derived: return p + fixedSize(Tag::Derived);
    case Tag::Int32: return p + fixedSize(Tag::Int32);
    case Tag::Int64: return p + fixedSize(Tag::Int64);
    case Tag::Real: return p + fixedSize(Tag::Real);
    case Tag::RealSmall: return p + fixedSize(Tag::RealSmall);
    case Tag::Enum: return p + 2 + p[1];
    case Tag::String:
    case Tag::Binary: {
      std::uint32_t n;
      const std::uint8_t* q = loadVarint(p + 1, &n);
      return q + n;
    }
    case Tag::Ref: return p + fixedSize(Tag::Ref);
    case Tag::ListSmall:
    case Tag::ListLarge: return listHeader(p).end;
    case Tag::Typed: return skipValue(p + 2 + p[1]);
  }
  return p + 1;
}

// Text payload of an Enum, String or Binary value.
[[nodiscard]] inline std::string_view textOf(const std::uint8_t* p) noexcept {
  if (static_cast<Tag>(*p) == Tag::Enum) return {reinterpret_cast<const char*>(p + 2), p[1]};
  std::uint32_t n;
  const std::uint8_t* q = loadVarint(p + 1, &n);
  return {reinterpret_cast<const char*>(q), n};
}

// Type name of a Typed value, and its wrapped value.
[[nodiscard]] inline std::string_view typedName(const std::uint8_t* p) noexcept {
  return {reinterpret_cast<const char*>(p + 2), p[1]};
}
[[nodiscard]] inline const std::uint8_t* typedInner(const std::uint8_t* p) noexcept { return p + 2 + p[1]; }

[[nodiscard]] inline std::int64_t intOf(const std::uint8_t* p) noexcept {
  if (static_cast<Tag>(*p) == Tag::Int32) {
    std::int32_t v;
    std::memcpy(&v, p + 1, 4);
    return v;
  }
  std::int64_t v;
  std::memcpy(&v, p + 1, 8);
  return v;
}

[[nodiscard]] inline double realOf(const std::uint8_t* p) noexcept {
  if (static_cast<Tag>(*p) == Tag::RealSmall) return static_cast<std::int8_t>(p[1]);
  double v;
  std::memcpy(&v, p + 1, 8);
  return v;
}

} // namespace enc
} // namespace ifclib::step
