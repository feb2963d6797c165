#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(ProcessMemory, PeakGrowsWithTouchedMemoryAndBoundsCurrent) {
  const std::uint64_t before = platform::peakResidentBytes();
  ASSERT_GT(before, 0u);
  constexpr std::size_t kSize = 64u << 20;
  auto block = std::make_unique<char[]>(kSize);
  std::memset(block.get(), 1, kSize);
  const std::uint64_t after = platform::peakResidentBytes();
  EXPECT_GE(after, before + kSize / 2);
  EXPECT_LE(platform::currentResidentBytes(), after);
  EXPECT_EQ(block[kSize - 1], 1);
}
