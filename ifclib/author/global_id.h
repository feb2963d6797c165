#pragma once
// GlobalIds: a 128-bit value as the 22 characters of IFC's base-64 alphabet
// ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"), most significant digit
// first. 22 digits of 6 bits hold 132 bits, so the first digit carries the top 2 bits only and
// is 0 to 3.

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace ifclib::author {

using Bits128 = std::array<std::uint8_t, 16>; // big-endian: [0] holds the most significant byte

[[nodiscard]] std::string encodeGlobalId(const Bits128& bits);

// Random 128-bit values from a generator seeded once from std::random_device. One object is
// not thread-safe; give each thread its own.
class RandomBits {
public:
  RandomBits();
  [[nodiscard]] Bits128 next();

private:
  std::mt19937_64 engine_;
};

} // namespace ifclib::author
