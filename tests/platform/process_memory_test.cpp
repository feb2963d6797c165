#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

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

// Memory freed in the middle of the heap stays resident until it is handed back. Making room
// for what the peak still leaves room for keeps it; making room for more hands it back.
TEST(ProcessMemory, MakingRoomHandsTheFreeHeapBackOnlyBeyondThePeak) {
  constexpr std::size_t kBlock = 32u << 10, kBlocks = 2048; // 64 MiB in blocks the heap serves
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    blocks.push_back(std::make_unique<char[]>(kBlock));
    std::memset(blocks.back().get(), 1, kBlock);
  }
  const auto guard = std::make_unique<char[]>(kBlock); // keeps the blocks off the heap's top
  blocks.clear();
  const std::uint64_t freed = platform::currentResidentBytes();
  platform::makeRoomFor(0);
  EXPECT_GE(platform::currentResidentBytes() + kBlocks * kBlock / 4, freed) << "kept: the peak had room";
  platform::makeRoomFor(std::uint64_t{1} << 50);
  EXPECT_LE(platform::currentResidentBytes() + kBlocks * kBlock / 2, freed) << "handed back";
  EXPECT_EQ(guard[0], 0);
}
