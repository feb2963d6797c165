#include "base/unzeroed_allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr unsigned char kFill = 0xAB;

// Hands out storage already holding kFill in every byte, so that what construct() writes shows.
template <typename T>
struct FilledAllocator {
  using value_type = T;
  FilledAllocator() noexcept = default;
  template <typename U>
  FilledAllocator(const FilledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    std::memset(static_cast<void*>(p), kFill, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  bool operator==(const FilledAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using Buffer = std::vector<T, base::UnzeroedAllocator<FilledAllocator<T>>>;

// The shape of a vertex: an aggregate with default member initialisers.
struct Record {
  float x = 0.0f;
  std::int32_t id = 0;
};

struct Counted {
  Counted() : value(7) {}
  std::int32_t value;
};

struct Named {
  std::int32_t id = 5;
  std::string name;
};

bool allFill(const void* p, std::size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < bytes; ++i)
    if (b[i] != kFill) return false;
  return true;
}

} // namespace

// What resize() leaves: scalars and trivially copyable aggregates keep the allocation's bytes
// (default member initialisers are not run), any other type is default-initialised.
TEST(UnzeroedAllocator, ResizeLeavesOnlyImplicitLifetimeElementsAsAllocated) {
  Buffer<std::uint32_t> words;
  words.resize(64);
  EXPECT_TRUE(allFill(words.data(), words.size() * sizeof(std::uint32_t)));

  Buffer<Record> records;
  records.resize(64);
  EXPECT_TRUE(allFill(records.data(), records.size() * sizeof(Record)));

  Buffer<Counted> counted;
  counted.resize(3);
  for (const Counted& c : counted) EXPECT_EQ(c.value, 7);

  Buffer<Named> named;
  named.resize(3);
  for (const Named& n : named) {
    EXPECT_EQ(n.id, 5);
    EXPECT_TRUE(n.name.empty());
  }
}

// A value given is always written: resize with a value, assign, push_back, emplace with arguments.
TEST(UnzeroedAllocator, ElementsMadeWithAValueTakeIt) {
  Buffer<std::uint32_t> words;
  words.resize(16, 0u);
  for (std::uint32_t w : words) EXPECT_EQ(w, 0u);
  words.assign(8, 3u);
  words.push_back(4u);
  words.emplace_back(5u);
  EXPECT_EQ(words, (Buffer<std::uint32_t>{3, 3, 3, 3, 3, 3, 3, 3, 4, 5}));

  Buffer<Record> records;
  records.resize(4, Record{});
  for (const Record& r : records) EXPECT_EQ(r.id, 0);
  records.emplace_back(Record{1.5f, 9});
  EXPECT_EQ(records.back().id, 9);
}

// The adaptor rebinds to the same adaptor, as the containers' node and copy paths need.
TEST(UnzeroedAllocator, RebindsToItself) {
  using Words = base::UnzeroedAllocator<FilledAllocator<std::uint32_t>>;
  static_assert(std::is_same_v<std::allocator_traits<Words>::rebind_alloc<Record>,
                               base::UnzeroedAllocator<FilledAllocator<Record>>>);
  const Buffer<std::uint32_t> words(4, 1u);
  const Buffer<std::uint32_t> copy = words;
  EXPECT_EQ(copy.size(), 4u);
}
