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
  // The current size is read before the peak it is held to: another thread of the process (a
  // sanitizer's, a library's) may still grow the resident set between the two reads.
  const std::uint64_t current = platform::currentResidentBytes();
  EXPECT_LE(current, platform::peakResidentBytes());
  EXPECT_GE(current, kSize / 2);
  EXPECT_EQ(block[kSize - 1], 1);
}
