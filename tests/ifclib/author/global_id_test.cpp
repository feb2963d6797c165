// GlobalIds against golden texts and an independent base-64 conversion of the 128-bit number.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ifclib/author/global_id.h"
#include "ifclib/author/hierarchy.h"

namespace {

using ifclib::author::Bits128;
using ifclib::author::encodeGlobalId;

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

// The 22 base-64 digits of the number, by repeated division: a different route from the
// encoder's byte groups.
std::string reference(const Bits128& bits) {
  unsigned __int128 n = 0;
  for (std::uint8_t b : bits) n = (n << 8) | b;
  std::string out(22, '?');
  for (int i = 21; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[static_cast<std::size_t>(n % 64)];
    n /= 64;
  }
  return out;
}

Bits128 filled(std::uint8_t byte) {
  Bits128 bits;
  bits.fill(byte);
  return bits;
}

TEST(GlobalId, GoldenValues) {
  EXPECT_EQ(encodeGlobalId(filled(0x00)), "0000000000000000000000");
  EXPECT_EQ(encodeGlobalId(filled(0xFF)), "3$$$$$$$$$$$$$$$$$$$$$");
  Bits128 one{};
  one[15] = 1;
  EXPECT_EQ(encodeGlobalId(one), "0000000000000000000001");
  Bits128 top{};
  top[0] = 0x80;
  EXPECT_EQ(encodeGlobalId(top), "2000000000000000000000");
  Bits128 counting{};
  for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(encodeGlobalId(counting), reference(counting));
}

TEST(GlobalId, RandomValuesAreWellFormedAndDistinct) {
  ifclib::author::RandomBits random;
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const Bits128 bits = random.next();
    const std::string id = encodeGlobalId(bits);
    ASSERT_EQ(id, reference(bits));
    ASSERT_EQ(id.size(), 22u);
    ASSERT_TRUE(id[0] >= '0' && id[0] <= '3') << id;
    for (char c : id) ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Two hierarchies without injected sources do not repeat each other.
  ifclib::author::Hierarchy a;
  ifclib::author::Hierarchy b;
  EXPECT_NE(a.newGlobalId(), b.newGlobalId());
}

} // namespace
