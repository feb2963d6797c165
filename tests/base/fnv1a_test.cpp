#include "base/fnv1a.h"

#include <gtest/gtest.h>

// Published FNV-1a 64-bit test vectors.
TEST(Fnv1a, MatchesPublishedVectors) {
  EXPECT_EQ(base::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(base::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(base::fnv1a64("foobar"), 0x85944171f73967e8ull);
  // Hashing in pieces gives the hash of the whole.
  EXPECT_EQ(base::fnv1a64("bar", base::fnv1a64("foo")), base::fnv1a64("foobar"));
  static_assert(base::fnv1a64("a") == 0xaf63dc4c8601ec8cull);
}

TEST(Fnv1a, BytesAndTextAgree) {
  const unsigned char bytes[] = {'f', 'o', 'o'};
  EXPECT_EQ(base::fnv1a64Bytes(bytes, sizeof bytes), base::fnv1a64("foo"));
}
