/*
 * Exercises page-level memory handling: aligned large blocks, zeroed mappings, handing pages back
 * and faulting them in ahead. The tests fill memory with a known byte and read it back, so a page
 * that was dropped shows as zero and one that was kept shows the pattern. Offsets are built from
 * the page size asked at run time, not from a fixed 4096.
 */
#include "platform/memory_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

TEST(MemoryPages, PageSizeIsAPowerOfTwo) {
  const std::size_t page = platform::pageSize();
  ASSERT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u);
  EXPECT_EQ(platform::kHugePageBytes % page, 0u);
}

// Blocks from a huge page on start on a huge-page boundary; every byte asked for is there.
TEST(MemoryPages, LargeAllocationsFromAHugePageOnAreAlignedToOne) {
  const std::size_t huge = platform::kHugePageBytes;
  // The sizes sit on both sides of the huge-page boundary, where the alignment promise begins;
  // zero bytes must still give a pointer that can be freed.
  const std::size_t sizes[] = {0, 1, 4096, huge - 1, huge, huge + 1, 5 * huge / 2};
  for (const std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    void* p = platform::allocateLarge(bytes);
    ASSERT_NE(p, nullptr);
    if (bytes >= huge) {
      EXPECT_EQ(address(p) % huge, 0u);
    }
    std::memset(p, 0x5A, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(p)[bytes - 1], 0x5A);
    }
    platform::freeLarge(p, bytes);
  }
  // A size this close to the top of size_t would wrap to a small number if it were rounded up, so
  // it has to throw.
  EXPECT_THROW((void)platform::allocateLarge(static_cast<std::size_t>(-1) - 1), std::bad_alloc);
}

// Only the pages lying wholly in the range are given back (and read as zero); the bytes of the
// pages it only touches keep what they held.
TEST(MemoryPages, ReleaseGivesBackOnlyTheWholePagesInTheRange) {
  const std::size_t page = platform::pageSize();
  struct Case {
    std::size_t from, bytes;
    std::vector<bool> zeroed; // of the first six pages
  };
  // With a start of 100 and 3 pages, the range ends 100 bytes into page 3, so only pages 1 and 2
  // lie wholly inside.
  const Case cases[] = {
      {0, 6 * page, {true, true, true, true, true, true}},
      {100, 3 * page, {false, true, true, false, false, false}},
      {page, 2 * page, {false, true, true, false, false, false}},
      {page + 1, 2 * page - 2, {false, false, false, false, false, false}},
      {2 * page - 1, page + 2, {false, false, true, false, false, false}},
      {3 * page, 0, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << ", " << c.bytes << " bytes");
    platform::PageMapping mapping(6 * page);
    ASSERT_EQ(mapping.size(), 6 * page);
    std::memset(mapping.data(), 0x5A, mapping.size());
    platform::releasePages(mapping.data() + c.from, c.bytes);
    for (std::size_t k = 0; k < 6; ++k) {
      const unsigned char* first = reinterpret_cast<unsigned char*>(mapping.data() + k * page);
      // The first and last byte together show that a page was treated as a unit.
      EXPECT_EQ(first[0], c.zeroed[k] ? 0 : 0x5A) << "page " << k;
      EXPECT_EQ(first[page - 1], c.zeroed[k] ? 0 : 0x5A) << "page " << k;
    }
  }
}

TEST(MemoryPages, WholePagesInARange) {
  const std::size_t page = platform::pageSize();
  // The address is only computed with and never read, so no memory has to exist there.
  const auto* base = reinterpret_cast<const char*>(std::uintptr_t{64} * page);
  const platform::PageSpan inside = platform::wholePagesIn(base + 1, 3 * page);
  EXPECT_EQ(inside.first, address(base) + page);
  EXPECT_EQ(inside.last, address(base) + 3 * page);
  // One page's length from base + 1 covers no whole page: the start rounds up and the end rounds
  // down to the same boundary.
  const platform::PageSpan none = platform::wholePagesIn(base + 1, page);
  EXPECT_GE(none.first, none.last);
}

// A mapping starts on a huge-page boundary and reads zero; faulting its pages in ahead keeps what
// was written.
TEST(MemoryPages, AMappingIsAlignedFreshAndKeepsItsBytesWhenFaultedIn) {
  const std::size_t bytes = platform::kHugePageBytes + 12345;
  platform::PageMapping mapping(bytes);
  EXPECT_EQ(address(mapping.data()) % platform::kHugePageBytes, 0u);
  // The size reported is the one asked for, not one rounded up to pages.
  EXPECT_EQ(mapping.size(), bytes);
  EXPECT_EQ(mapping.data()[0], 0);
  EXPECT_EQ(mapping.data()[bytes - 1], 0);
  std::memset(mapping.data(), 0x33, platform::pageSize());
  platform::prefaultPages(mapping.data(), platform::kHugePageBytes);
  EXPECT_EQ(mapping.data()[0], 0x33);
  EXPECT_EQ(mapping.data()[platform::pageSize() - 1], 0x33);
  EXPECT_EQ(mapping.data()[platform::pageSize()], 0);
  mapping.data()[bytes - 1] = 1;
  EXPECT_EQ(mapping.data()[bytes - 1], 1);
}
