#pragma once
// The immutable model behind File, Entity and Value (private to ifclib/model).
//
// Instances are kept as parallel arrays in ascending express id; record(i) is instance i's
// attribute list in one of the parse arenas, with every reference already turned into an
// instance position (step::kMissingRef when its id names no instance). The per-type lists and
// the inverse index are compressed sparse rows: the members of row r are
// [start[r], start[r + 1]) of the member array.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unzeroed_allocator.h"
#include "ifclib/schema/schema.h"
#include "ifclib/step/data_reader.h"
#include "platform/memory_pages.h"

namespace ifclib::detail {

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// std::popcount without POPCNT in the target is a library call; the rank table below takes one
// per lookup, and there the few arithmetic steps in line are quicker.
[[nodiscard]] inline unsigned bitCount(std::uint64_t x) noexcept {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
  return static_cast<unsigned>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#endif
}

template <class T>
using LargeVector = std::vector<T, base::UnzeroedAllocator<platform::LargeAllocator<T>>>;

// Express id -> instance position, in one of four forms by how densely the ids fill [1, max]:
// arithmetic when they run without a gap; a direct table when they are dense; a rank table when they are sparse, as exporters that
// number every object they meet write them (a bit per id in blocks of 64, each block with the
// position of its first id, so a lookup is one block and a population count, at 2 bits per id
// slot); an open-addressing hash (linear probing; id 0 never occurs, so it marks an empty slot)
// beyond that, so a few huge ids cannot make the table huge.
class IdIndex {
public:
  // `sortedIds` ascend strictly; the direct table is filled on up to `threads` threads.
  void build(const LargeVector<std::uint32_t>& sortedIds, unsigned threads = 1);
  // The same for ids in any order, where the rank table can hold them: then find(id) is the
  // position of id in ascending order, the sort the caller still has to do. Returns false (and
  // builds nothing) for ids too sparse for it. *duplicate is set to the smallest id that occurs
  // more than once, or 0 (then the index is unusable and the file is rejected).
  [[nodiscard]] bool buildUnsorted(const LargeVector<std::uint32_t>& ids, std::uint32_t maxId, unsigned threads,
                                   std::uint32_t* duplicate);
  [[nodiscard, gnu::always_inline]] std::uint32_t find(std::uint32_t id) const noexcept {
    if (count_ != 0) return id - first_ < count_ ? id - first_ : kNoIndex;
    if (!dense_.empty()) return id < dense_.size() ? dense_[id] : kNoIndex;
    if (!rank_.empty()) {
      const std::size_t block = id >> 6;
      if (block >= rank_.size()) return kNoIndex;
      const RankBlock& r = rank_[block];
      const std::uint64_t bit = std::uint64_t{1} << (id & 63);
      if ((r.bits & bit) == 0) return kNoIndex;
      return r.first + bitCount(r.bits & (bit - 1));
    }
    if (keys_.empty()) return kNoIndex;
    std::size_t slot = hash(id);
    while (true) {
      const std::uint32_t k = keys_[slot];
      if (k == id) return positions_[slot];
      if (k == 0) return kNoIndex;
      slot = (slot + 1) & mask_;
    }
  }

private:
  struct RankBlock {
    std::uint64_t bits;  // bit k: id 64 * block + k is present
    std::uint32_t first; // position of the block's lowest present id
  };
  [[nodiscard]] std::size_t hash(std::uint32_t id) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  // Ids without gaps, as many writers number them: first_ .. first_ + count_ - 1 at positions
  // 0 .. count_ - 1, no table at all (count_ is 0 in the other forms).
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
  LargeVector<std::uint32_t> dense_;
  LargeVector<RankBlock> rank_;
  LargeVector<std::uint32_t> keys_;
  LargeVector<std::uint32_t> positions_;
  std::size_t mask_ = 0;
};

struct ModelData {
  const schema::Schema* schema = nullptr;
  std::uint32_t entityTypes = 0; // type numbers below this are schema entity indices

  std::vector<step::DataRun> runs; // owns the arenas
  LargeVector<std::uint32_t> ids;
  LargeVector<std::uint32_t> types;
  // Where each record starts: as an offset into `arena` when one run holds them all (four bytes
  // an instance, and the run's own column needs no copy), else as a pointer (`arena` null).
  const std::uint8_t* arena = nullptr;
  LargeVector<std::uint32_t> offsets;
  LargeVector<const std::uint8_t*> pointers;
  std::vector<std::string> untypedNames; // type number - entityTypes -> name as written
  IdIndex idIndex;

  LargeVector<std::uint32_t> typeStart; // per type number
  LargeVector<std::uint32_t> typeMembers;

  // Per referenced instance: (source position << attrBits) | attribute index, sorted; an
  // attribute index of attrSaturated or more is stored as attrSaturated (then the source's
  // attribute is checked when asked).
  LargeVector<std::uint32_t> inverseStart;
  LargeVector<std::uint32_t> inverseEntries;
  unsigned attrBits = 8;
  std::uint32_t attrSaturated = 255;

  std::size_t missingReferences = 0;
  std::size_t untyped = 0;

  [[nodiscard, gnu::always_inline]] const std::uint8_t* record(std::uint32_t index) const noexcept {
    return arena ? arena + offsets[index] : pointers[index];
  }

  [[nodiscard]] const schema::EntityDef* entityOf(std::uint32_t index) const noexcept {
    const std::uint32_t t = types[index];
    return t < entityTypes ? &schema->entities()[t] : nullptr;
  }
};

} // namespace ifclib::detail
