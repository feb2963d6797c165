#pragma once
// 64-bit FNV-1a, the hash of geometry keys, change detection and fingerprints.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

// Continues a hash over more bytes; start with kFnv1aOffsetBasis. (A distinct name, so that a
// string literal never binds to the pointer overload with the seed taken for a size.)
[[nodiscard]] inline std::uint64_t fnv1a64Bytes(const void* data, std::size_t size,
                                              std::uint64_t hash = kFnv1aOffsetBasis) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= kFnv1aPrime;
  }
  return hash;
}

[[nodiscard]] constexpr std::uint64_t fnv1a64(std::string_view text,
                                              std::uint64_t hash = kFnv1aOffsetBasis) noexcept {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1aPrime;
  }
  return hash;
}

} // namespace base
