#pragma once
// Transparent huge pages for the heap of glibc's allocator.
//
// Every fresh page a process touches costs a page fault, and on some systems (virtual machines
// whose guest page tables are kept by the host) a 4 KiB fault costs some ten microseconds: a load
// that fills a gigabyte of meshes spends seconds in faults alone, more the more threads fault at
// once. glibc's allocator can mark its heaps for transparent huge pages, one fault per 2 MiB, but
// reads that setting (the tunable glibc.malloc.hugetlb) only when a process starts.

namespace platform {

// Starts this program again, with the same arguments and environment, with glibc.malloc.hugetlb=1
// added to GLIBC_TUNABLES, from the program's file found through /proc/self/exe (so the process
// keeps its name). Returns, changing nothing, when GLIBC_TUNABLES already names that
// tunable (set by the user, or by an earlier start), when the system has no transparent huge
// pages or is not Linux with glibc, and when the restart fails. Call first thing in main, before
// any thread starts or any output is written; `argv` is main's, ending with a null pointer.
void restartWithHugePageHeap(char** argv) noexcept;

} // namespace platform
