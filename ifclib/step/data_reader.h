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

#include "ifclib/step/internal/byte_buffer.h"
#include "ifclib/step/header.h"
#include "ifclib/step/large_alloc.h"

namespace ifclib::step {

// Maps an entity name as written (e.g. "IFCWALL") to a number of the caller's choosing. Called
// from the reader's worker threads at once: implementations must be thread safe.
class ITypeResolver {
public:
  virtual std::uint32_t resolveType(std::string_view keyword) = 0;

protected:
  ~ITypeResolver() = default;
};

// One instance record: its express id, its resolved type and where its attribute list (an
// aggregate in the encoding of encoding.h) starts in its run's arena.
struct RecordRef {
  std::uint32_t id;
  std::uint32_t type;
  std::uint32_t offset;
};

struct DataRun {
  ByteBuffer values;
  std::vector<RecordRef, LargeAllocator<RecordRef>> records; // in file order
};

struct DataReadOptions {
  unsigned threads = 1;      // workers for the parse; 1 parses on the calling thread
  std::size_t runBytes = 0;  // target size of a run; 0 chooses from the size and the threads
};

// Reads from `dataStart` (just after the header's ENDSEC;) through END-ISO-10303-21;. Text after
// that is ignored. Returns false with `error` set at the first syntax error in file order.
// Complex (multi-leaf) entity instances are reported as errors. Every run's arena is smaller
// than 4 GiB (an instance that would not fit is an error).
[[nodiscard]] bool readData(std::string_view text, std::size_t dataStart, const DataReadOptions& options,
                            ITypeResolver& resolver, std::vector<DataRun>& runs, SyntaxError& error);

} // namespace ifclib::step
