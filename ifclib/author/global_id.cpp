#include "ifclib/author/global_id.h"

namespace ifclib::author {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

} // namespace

std::string encodeGlobalId(const Bits128& bits) {
  std::string out;
  out.reserve(22);
  // The first byte gives the 2-bit digit and one full digit; the other 15 bytes split evenly
  // into 5 groups of 3 bytes = 4 digits each.
  out.push_back(kAlphabet[bits[0] >> 6]);
  out.push_back(kAlphabet[bits[0] & 0x3F]);
  for (int group = 0; group < 5; ++group) {
    const std::uint32_t n = (std::uint32_t{bits[1 + 3 * group]} << 16) | (std::uint32_t{bits[2 + 3 * group]} << 8) |
                            std::uint32_t{bits[3 + 3 * group]};
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 0x3F]);
  }
  return out;
}

RandomBits::RandomBits() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
  engine_.seed(seed);
}

Bits128 RandomBits::next() {
  Bits128 bits{};
  for (int half = 0; half < 2; ++half) {
    std::uint64_t word = engine_();
    for (int i = 0; i < 8; ++i) {
      bits[static_cast<std::size_t>(half * 8 + i)] = static_cast<std::uint8_t>(word >> 56);
      word <<= 8;
    }
  }
  return bits;
}

} // namespace ifclib::author
