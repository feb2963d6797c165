#pragma once
// Stages 1 and 2 of reading the DATA sections: split them into runs of whole records and parse
// every run's records into its own value arena, the runs in parallel.
//
// The split is speculative: a run starts at the first "#id=" that follows a ';' after an even
// offset of the section, without knowing whether that spot lies inside a string or a comment.
// Each run is scanned and parsed on its own; then the runs are checked in file order: a run is
// kept only when the run before it ended exactly where it began, otherwise it is scanned again
// from where the previous run really ended. So the result is the same as one sequential pass,
// including the first syntax error, whatever the text holds.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/unzeroed_allocator.h"
#include "ifclib/step/byte_buffer.h"
#include "ifclib/step/header.h"
#include "platform/memory_pages.h"

namespace ifclib::step {

// Maps an entity name as written (e.g. "IFCWALL") to a number of the caller's choosing, below
// kNoReferences (2^31). Called from the reader's worker threads at once: implementations must be
// thread safe.
class ITypeResolver {
public:
  virtual std::uint32_t resolveType(std::string_view keyword) = 0;

protected:
  ~ITypeResolver() = default;
};

// Set in a record's type when the record holds no reference at any depth, so resolving the
// references can pass it by (the model clears it then).
inline constexpr std::uint32_t kNoReferences = 0x80000000u;

// The records of one run in file order, as parallel columns: record k has the express id
// ids[k], the resolved type types[k] (with kNoReferences or-ed in when it holds no reference),
// and its attribute list (an aggregate in the encoding of encoding.h) starts at
// values.data() + offsets[k]. Columns rather than one array of records, so the model can take
// them over as its own instance table when one run holds the whole file.
struct DataRun {
  using Column = std::vector<std::uint32_t, base::UnzeroedAllocator<platform::LargeAllocator<std::uint32_t>>>;
  ByteBuffer values;
  Column ids;
  Column types;
  Column offsets;

  [[nodiscard]] std::size_t size() const noexcept { return ids.size(); }
};

struct DataReadOptions {
  unsigned threads = 1;      // workers for the parse; 1 parses on the calling thread
  std::size_t runBytes = 0;  // target size of a run; 0 chooses from the size and the threads
                             // (one run for a section up to 1 GiB on one thread)
  // The text is a read-only file mapping: its pages are given back once parsed, every few
  // megabytes on one thread, each run's when it is done on several (they are read from the
  // file again should a run be parsed again or an error message need them), so the text and
  // the arenas made of it are not both held in full.
  bool releaseParsedText = false;
};

// Reads from `dataStart` (just after the header's ENDSEC;) through END-ISO-10303-21;. Text after
// that is ignored. Returns false with `error` set at the first syntax error in file order.
// Complex (multi-leaf) entity instances are reported as errors. Every run's arena is smaller
// than 4 GiB (an instance that would not fit is an error).
[[nodiscard]] bool readData(std::string_view text, std::size_t dataStart, const DataReadOptions& options,
                            ITypeResolver& resolver, std::vector<DataRun>& runs, SyntaxError& error);

} // namespace ifclib::step
