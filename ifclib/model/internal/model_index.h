#pragma once
// The index stage of opening a file (private to ifclib/model): the reader's runs become the
// immutable model of model_data.h. File::load runs the jobs in this order, each on up to
// `threads` threads:
//
//   1. buildInstanceTable  the instance table in id order, duplicate ids rejected; the text
//                          may go after it, and then the id index is built (IdIndex::build)
//                          unless the table's sort built it on the way
//   2. resolveReferences   references in the arenas turned into instance positions, attribute
//                          counts checked, inverse entries sorted by target range
//   3. buildInverseIndex   the inverse index from those entries
//   4. buildTypeLists      the per-type lists
//
// Every job writes the model in place: the columns and arenas of a large file are hundreds of
// megabytes, and none of them is copied where the reader's own can serve.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ifclib/model/internal/model_data.h"
#include "ifclib/step/header.h"

namespace ifclib::detail {

// 1. Fills m.ids, m.types and m.offsets (one run) or m.pointers (several) from m.runs, in
// ascending id; the runs keep their arenas only. `text` is the file the runs were read from,
// needed only for the duplicate-id diagnostic. *idIndexBuilt tells whether the sort built
// m.idIndex on the way (ids out of order, dense enough for its rank table). Returns false with
// `error` set ("duplicate instance id #N" at the second definition, or "too many instances");
// the model is then unusable.
[[nodiscard]] bool buildInstanceTable(ModelData& m, std::string_view text, unsigned threads, bool* idIndexBuilt,
                                      step::SyntaxError& error);

// The inverse entries one worker of resolveReferences sends to one target range, appended in
// blocks that are never moved: growing a vector would copy every entry about once more and touch
// twice the memory. Blocks double from 256 entries up to 8192 (64 KiB, below where malloc maps
// each block on its own), so a small bucket costs little and a large one few allocations.
class EntryList {
public:
  void push(std::uint64_t v) {
    if (next_ == stop_) [[unlikely]]
      addBlock();
    *next_++ = v;
  }
  [[nodiscard]] std::size_t size() const noexcept {
    return blocks_.empty() ? 0 : filled_ + static_cast<std::size_t>(next_ - blocks_.back().get());
  }
  // body(v) for every entry, in the order pushed.
  template <class Body>
  void forEach(Body body) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::uint64_t* p = blocks_[b].get();
      const std::uint64_t* e = b + 1 < blocks_.size() ? p + capacityOf(b) : next_;
      for (; p < e; ++p) body(*p);
    }
  }
  void release() noexcept { *this = EntryList(); }

private:
  static std::size_t capacityOf(std::size_t block) noexcept {
    return std::size_t{256} << std::min<std::size_t>(block, 5);
  }
  void addBlock();
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::uint64_t* next_ = nullptr;
  std::uint64_t* stop_ = nullptr;
  std::size_t filled_ = 0; // entries in the blocks before the last
};

// What the open warns about, summed over the workers of resolveReferences.
struct ReferenceProblems {
  std::size_t missing = 0;                     // references whose id names no instance
  std::uint32_t firstMissingId = 0;            // of the first such reference in id order,
  std::uint32_t firstMissingSource = kNoIndex; // and the instance it is in
  std::vector<std::uint32_t> countMismatch;    // per type number: instances of another attribute count
};

// What resolveReferences leaves for buildInverseIndex: each worker's inverse entries as
// (target << 32) | ((source << m.attrBits) | attribute), in buckets of 2^bucketShift targets.
// A worker's buckets fill in ascending source order, and within one source in ascending
// attribute, which is the order of an inverse row.
struct ResolvedReferences {
  unsigned bucketShift = 12;
  std::size_t bucketCount = 1;
  std::vector<std::vector<EntryList>> buckets; // per worker, per bucket
  ReferenceProblems problems;
};

// 2. Over instance ranges: resolves the references of every record (passing by the records the
// parser found none in, and clearing that mark in m.types), sets m.attrBits and m.attrSaturated,
// counts the records whose attribute count is not their entity's and the references that name
// no instance.
[[nodiscard]] ResolvedReferences resolveReferences(ModelData& m, unsigned threads);

// 3. Over target ranges: m.inverseStart and m.inverseEntries by a counting sort of each bucket,
// the buckets released as they are taken. Returns false with `error` set ("too many
// references") when the entries do not fit 32-bit row starts.
[[nodiscard]] bool buildInverseIndex(ModelData& m, ResolvedReferences& references, unsigned threads,
                                     step::SyntaxError& error);

// 4. m.typeStart and m.typeMembers (a type's members in ascending id), and m.untyped.
void buildTypeLists(ModelData& m, unsigned threads);

} // namespace ifclib::detail
