#pragma once
// Process memory counters. The load timing log reports the peak working set; on Linux that is
// the peak resident set size.

#include <cstdint>

namespace platform {

// Peak resident set size of this process in bytes (VmHWM, else getrusage's ru_maxrss); 0 when
// neither can be read.
[[nodiscard]] std::uint64_t peakResidentBytes() noexcept;

// Current resident set size in bytes (VmRSS); 0 when it cannot be read.
[[nodiscard]] std::uint64_t currentResidentBytes() noexcept;

// Hands the allocator's free heap pages back to the system (every arena), so that memory freed in
// bulk stops counting towards the resident set. Does nothing where the allocator cannot.
void releaseFreeHeap() noexcept;

} // namespace platform
