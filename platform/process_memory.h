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
// bulk stops counting towards the resident set. Does nothing where the allocator cannot. The
// program hands it to its loads as their hook; libraries never call it on their own.
void releaseFreeHeap() noexcept;

// Makes room for `bytes` of fresh memory about to be filled: releaseFreeHeap when those bytes on
// top of the resident set would raise its peak, nothing when they stay within it. Handing the
// free heap back is not free: the large pages that memory still in use shares with free blocks
// are broken up, and reading that memory afterwards is slower. Releases when the counters cannot
// be read. From then on, until keepFreedHeapForReuse, an allocator heap whose free top outgrows
// 16 MiB gives the rest back as soon as it frees: the idle heaps of threads that have done their
// work (the extraction's, each holding tens of MiB) go back as soon as new threads take them over
// and free in them, rather than standing under the peak the fresh memory makes.
void makeRoomFor(std::uint64_t bytes) noexcept;

// Makes glibc's allocator keep freed memory for reuse instead of giving the top of the heap back
// to the system on every free; a program that converts geometry calls it once at start-up, before
// its threads start. OpenCASCADE's mesher and booleans allocate and free large zeroed blocks per
// face: with the default trim threshold each free gives the pages back and the next face faults
// them in again (milliseconds for meshing a plain box), the more so the more threads convert. The
// peak is not raised. Does nothing where the allocator has no such settings.
void keepFreedHeapForReuse() noexcept;

} // namespace platform
